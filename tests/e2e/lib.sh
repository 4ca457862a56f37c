# Shared helpers of the end-to-end tests: start an X server of the script's own, start the real yv
# under it with a private HOME and a screen dump, find its window, send keys, and poll for conditions.
set -u

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TMP=$(mktemp -d /tmp/yv-e2e-XXXXXX)
YV_PID=
YV_WINDOW=
XVFB_PID=
trap 'e2e_cleanup' EXIT

# A script's own traps call this last: it ends yv, then the X server (after every client of it).
e2e_cleanup() {
    if [ -n "$YV_PID" ] && kill -0 "$YV_PID" 2>/dev/null; then
        kill "$YV_PID" 2>/dev/null
        kill -CONT "$YV_PID" 2>/dev/null # a script that stopped it failed before it went on
        wait "$YV_PID" 2>/dev/null
    fi
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
        XVFB_PID=
    fi
    [ -n "${E2E_KEEP:-}" ] || rm -rf "$E2E_TMP"
}

fail() {
    echo "FAIL: $*" >&2
    if [ -n "$YV_PID" ]; then
        if kill -0 "$YV_PID" 2>/dev/null; then
            echo "--- yv (pid $YV_PID) is running: $(tr '\0' ' ' <"/proc/$YV_PID/cmdline" 2>/dev/null)" >&2
            echo "--- its state: $(awk '{ print $3 }' "/proc/$YV_PID/stat" 2>/dev/null), windows: $(xdotool search --pid "$YV_PID" 2>/dev/null | tr '\n' ' ')" >&2
        else
            echo "--- yv (pid $YV_PID) has ended" >&2
        fi
    fi
    if [ -s "$E2E_TMP/stderr" ]; then
        echo "--- yv's standard error (last lines):" >&2
        tail -20 "$E2E_TMP/stderr" >&2
    fi
    if [ -n "${YV_SCREEN_DUMP:-}" ] && [ -f "$YV_SCREEN_DUMP" ]; then
        echo "--- last screen:" >&2
        sed -n "1,25p" "$YV_SCREEN_DUMP" >&2
    fi
    exit 1
}

# wait_for SECONDS COMMAND...: polls the command every 50 ms until it succeeds. The words are
# expanded once, by the caller: a check that reads the disk with "$(...)" goes in a function or in
# eval '...', or it compares what was there before the first poll for the whole wait.
wait_for() {
    [ -n "${E2E_TRACE:-}" ] && echo "$(date +%s.%N | cut -c1-14) wait_for $*" >&2
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    while ! "$@"; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.05
    done
    return 0
}

# The script's own X server on a free display (Xvfb picks it and writes its number to the file
# once it takes connections), so that scripts run side by side: each has its own keyboard focus,
# pointer and selections. DISPLAY names it for yv and for every client the script starts.
e2e_start_x() {
    command -v Xvfb >/dev/null || fail "Xvfb is not installed (./dev installs it)"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -noreset -nolisten tcp \
        3>"$E2E_TMP/display" >"$E2E_TMP/xvfb.log" 2>&1 </dev/null &
    XVFB_PID=$!
    wait_for 60 x_ready_or_ended || fail "the X server did not start"
    grep -qx '[0-9][0-9]*' "$E2E_TMP/display" 2>/dev/null ||
        fail "the X server ended before it was ready: $(tail -5 "$E2E_TMP/xvfb.log")"
    export DISPLAY=":$(cat "$E2E_TMP/display")"
}
x_ready_or_ended() { grep -qx '[0-9][0-9]*' "$E2E_TMP/display" 2>/dev/null || ! kill -0 "$XVFB_PID" 2>/dev/null; }

# yv_start ARGS...: starts yv with a fresh HOME (or the one in YV_HOME) and screen dump, waits for
# its window and first screen. The words of the array YV_PREFIX, when set, run yv (they must end
# by exec-ing it, so that its process id stays the one waited for).
yv_start() {
    [ -n "${YV:-}" ] && [ -x "$YV" ] || fail "YV does not name the built program"
    export HOME="${YV_HOME:-$E2E_TMP/home.$RANDOM}"
    mkdir -p "$HOME"
    export YV_SCREEN_DUMP="$E2E_TMP/screen.$RANDOM"
    export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC
    ${YV_PREFIX[@]+"${YV_PREFIX[@]}"} "$YV" "$@" >"$E2E_TMP/stdout" 2>"$E2E_TMP/stderr" &
    YV_PID=$!
    wait_for 60 yv_window_or_end || fail "no window of yv appeared"
    yv_find_window || fail "yv ended before its window appeared"
    wait_for 60 test -s "$YV_SCREEN_DUMP" || fail "no screen dump appeared"
}

yv_window_or_end() { yv_find_window || yv_ended; }
yv_find_window() {
    YV_WINDOW=$(xdotool search --onlyvisible --pid "$YV_PID" 2>/dev/null | head -1)
    [ -n "$YV_WINDOW" ]
}

# yv_keys KEY...: real key events (XTEST) to yv's window. Like a user who reads the screen before
# answering it, each call leaves a pause of at least 700 ms after the keys of the call before: a box
# of the program's own accord takes only a key typed after a pause of 400 ms, and a loaded machine
# delivers keys late by up to a few hundred milliseconds.
YV_KEYS_DONE=0
yv_keys() {
    local now wait
    now=$(date +%s%N)
    wait=$(((YV_KEYS_DONE + 700000000 - now) / 1000000))
    [ "$wait" -gt 0 ] && sleep "$(printf '0.%03d' "$wait")"
    xdotool windowfocus --sync "$YV_WINDOW" || fail "cannot focus the window"
    xdotool key --delay 30 "$@" || fail "xdotool key $*"
    YV_KEYS_DONE=$(date +%s%N)
}

# yv_type TEXT: types the text into yv's window. xdotool types a character that no key of the
# keyboard map has by binding it to a spare key for the moment, then the next such character to the
# same key; yv reads the map when it gets to the key's event, and on a loaded machine it got there
# after the key was bound again (another character typed, or none). keymap.py first gives each such
# character of the text a key of its own for the rest of the server's life.
yv_type() {
    xdotool windowfocus --sync "$YV_WINDOW" || fail "cannot focus the window"
    case $1 in
        *[![:ascii:]]*) python3 "$E2E_DIR/keymap.py" "$1" || fail "cannot give the characters of $1 keys" ;;
    esac
    xdotool type --delay 30 "$1" || fail "xdotool type $1"
}

yv_title() { xdotool getwindowname "$YV_WINDOW" 2>/dev/null; }
title_is() { [ "$(yv_title)" = "$1" ]; }

# Text of screen row N (from 0) of the last dump.
dump_row() { sed -n "$(($1 + 1))p" "$YV_SCREEN_DUMP"; }
# The colour byte (two hex digits) of cell COLUMN on ROW: the colour part follows the text rows
# and an empty line.
dump_colour() {
    awk -v row="$1" -v col="$2" 'BEGIN { part = 0 } part == 0 && $0 == "" { part = 1; n = 0; next }
        part == 1 { if (n == row) { print substr($0, col * 2 + 1, 2); exit } n++ }' "$YV_SCREEN_DUMP"
}
dump_has() { grep -qF -- "$1" "$YV_SCREEN_DUMP" 2>/dev/null; }
dump_lacks() { [ -f "$YV_SCREEN_DUMP" ] && ! dump_has "$1"; }
row_has() { dump_row "$1" | grep -qF -- "$2"; }
row_lacks() { ! row_has "$1" "$2"; }
# The name in the first field of a panel row: the text from the character column (1 for the left
# panel, 41 for the right) up to the first column line, trailing blanks dropped.
row_name() {
    dump_row "$1" | python3 -c 'import sys; r = sys.stdin.read().rstrip("\n"); c = int(sys.argv[1])
print(r[c:].split("\u2502")[0].split("\u2551")[0].rstrip())' "$2"
}
row_name_is() { [ "$(row_name "$1" "$2")" = "$3" ]; }
colour_is() { [ "$(dump_colour "$1" "$2")" = "$3" ]; }
colour_is_not() { [ "$(dump_colour "$1" "$2")" != "$3" ]; }
# colours_differ ROW1 COLUMN1 ROW2 COLUMN2: the two cells (of one dump) have different colours.
colours_differ() {
    local both
    both=$(awk -v r1="$1" -v c1="$2" -v r2="$3" -v c2="$4" 'BEGIN { part = 0 }
        part == 0 && $0 == "" { part = 1; n = 0; next }
        part == 1 { if (n == r1) a = substr($0, c1 * 2 + 1, 2); if (n == r2) b = substr($0, c2 * 2 + 1, 2); n++ }
        END { print a " " b }' "$YV_SCREEN_DUMP")
    [ "${both% *}" != "${both#* }" ] && [ -n "${both% *}" ]
}

# yv_wait_exit SECONDS: waits for yv to end and sets YV_STATUS to its exit code.
yv_wait_exit() {
    local pid=$YV_PID
    wait_for "$1" yv_ended || fail "yv did not end"
    wait "$pid"
    YV_STATUS=$?
    YV_PID=
}
yv_ended() { [ ! -d "/proc/$YV_PID" ] || [ "$(awk '{ print $3 }' "/proc/$YV_PID/stat" 2>/dev/null)" = Z ]; }

# yv_quit: F10, the question answered with Enter, and yv must end with exit code 0.
yv_quit() {
    yv_keys F10
    wait_for 10 dump_has "Are you sure you want to exit YV/L ?" || fail "F10 did not ask"
    yv_keys Return
    yv_wait_exit 20
    [ "$YV_STATUS" -eq 0 ] || fail "exit code $YV_STATUS after F10"
}

# copy_last_entry ROW NAME: NAME, the panel's last entry, listed on ROW, is copied with F5 to the
# other panel (the copy dialog taken as it opens, with Enter).
copy_last_entry() {
    wait_for 10 row_name_is "$1" 1 "$2" || fail "$2 is not listed on row $1"
    yv_keys End F5
    wait_for 10 dump_has "Copy \"$2\" to" || fail "F5 did not open the copy dialog for $2"
    yv_keys Return
}

close_window() { python3 "$E2E_DIR/close_window.py" "$YV_WINDOW"; }

# The panel's status row (the first row after the separator line), the name on it (in the given
# column, 1 by default), and the listing's names from its first row on.
status_row() { echo $(($(grep -n '^╟' "$YV_SCREEN_DUMP" | head -1 | cut -d: -f1))); }
status_is() { row_name_is "$(status_row)" "${2:-1}" "$1"; }
listing_is() {
    local i=1 name
    for name in "$@"; do
        row_name_is "$i" 1 "$name" || return 1
        i=$((i + 1))
    done
}

# write_tree_data FILE ROOT [NAME...]: a directory-tree data file that knows the way from / down to
# ROOT, then each NAME one level below the one before it.
write_tree_data() {
    python3 - "$@" <<'PY'
import sys
out, root, names = sys.argv[1], sys.argv[2], sys.argv[3:]
parts = [p for p in root.split("/") if p]
records = [b"0/\n"] + [bytes([48 + i + 1]) + p.encode() + b"\n" for i, p in enumerate(parts)]
records += [bytes([48 + len(parts) + 1 + i]) + n.encode() + b"\n" for i, n in enumerate(names)]
open(out, "wb").write(b"\0\0\0\0" + b"".join(records))
PY
}

# canary_fixture [hex]: files A (a build directory and .o files that must stay), a canary script
# there that logs what it is run with to LOG (with hex, as the hex of its bytes, one line a run),
# and a private home whose history file is HST.
canary_fixture() {
    A="$E2E_TMP/files"
    mkdir -p "$A/build"
    touch "$A/keep1.o" "$A/keep2.o" "$A/build/old.o"
    LOG="$E2E_TMP/canary.log"
    if [ "${1:-}" = hex ]; then
        printf '#!/bin/sh\nprintf %%s "$*" | od -An -tx1 | tr -d " \\n" >>%s\necho >>%s\n' "$LOG" "$LOG" >"$A/canary"
    else
        printf '#!/bin/sh\necho "$*" >>%s\n' "$LOG" >"$A/canary"
    fi
    chmod +x "$A/canary"
    : >"$LOG"
    export YV_HOME="$E2E_TMP/home"
    mkdir -p "$YV_HOME/.yvl"
    HST="$YV_HOME/.yvl/yv.hst"
}

e2e_start_x

# start_at_root_off: in the find dialog, turns "Start at Root" off (the walk starts in the panel's
# directory). Alt-R toggles the box; only if it merely went to it does Space toggle it (the screen
# may show the toggle late: looking at once and pressing Space turned it back on).
start_at_root_off() {
    dump_has "[X]  Start at Root" || return 0
    yv_keys alt+r
    wait_for 10 dump_has "[ ]  Start at Root" || yv_keys space
    wait_for 30 dump_has "[ ]  Start at Root" || fail "Start at Root stays on"
}
