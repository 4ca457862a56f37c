#!/usr/bin/env bash
# Ctrl-V in the editor when the clipboard's text cannot be had: the read of another client's 100 MB
# stopped by Esc (the owner held still meanwhile), an owner with no text form, one that went silent, one that was killed. Nothing is
# pasted: neither the editor's own earlier copy nor the removal of a marked block (checked on disk
# after F2). And a line's own CR goes whole from one yv window to another.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

command -v xclip >/dev/null || fail "xclip is not installed (./dev installs it)"

D="$E2E_TMP/files"
mkdir -p "$D"
XCLIP_PID=
end_xclip() {
    if [ -n "$XCLIP_PID" ]; then
        kill -CONT "$XCLIP_PID" 2>/dev/null
        kill "$XCLIP_PID" 2>/dev/null
        wait "$XCLIP_PID" 2>/dev/null
        XCLIP_PID=
    fi
}
trap 'end_xclip; e2e_cleanup' EXIT

# offer FILE [TARGET]: xclip serves the file's bytes on the CLIPBOARD selection (as TARGET only,
# when given) until it is ended.
offer() {
    end_xclip
    xclip -quiet -selection clipboard ${2:+-t "$2"} -i "$1" </dev/null >/dev/null 2>&1 &
    XCLIP_PID=$!
    wait_for 60 xclip_serves "$1" "${2:-UTF8_STRING}" || fail "xclip did not take the selection"
}
xclip_serves() {
    [ "$(xclip -selection clipboard -t "$2" -o 2>/dev/null | head -c 64 | od -An -tx1)" = "$(head -c 64 "$1" | od -An -tx1)" ]
}
same_bytes() { cmp -s "$1" "$2"; }

head -c 100M <(yes 'a line of the text on the selection, long enough to be like a line of prose') >"$D/big.clip"
printf 'pixels' >"$D/image.clip"

# case NAME HOW FILE-TEXT WHERE KEYS-BEFORE...: the editor on the text, the keys, then HOW takes the
# selection (big-esc: 100 MB, its owner held still, Ctrl-V and Esc 0.3 s later; image: a non-text form only; silent: a
# stopped owner; killed: an owner that is gone), then F2 and Esc: the file is as it was. WHERE is the status line's position once the keys are read.
run_case() {
    local name=$1 how=$2 text=$3 where=$4
    shift 4
    printf "$text" >"$D/$name.txt"
    cp "$D/$name.txt" "$D/$name.orig"
    end_xclip
    yv_start -e "$D/$name.txt"
    wait_for 30 row_has 0 "Edit: " || fail "$name: the editor did not open"
    yv_keys "$@"
    # The keys are read (and a copy of ours owns the selection) before another client takes it.
    wait_for 30 row_has 0 "$where" || fail "$name: the editor did not take the keys before Ctrl-V"
    case $how in
    big-esc)
        # Stopped before Ctrl-V, so that the Esc finds the read still waiting on any machine.
        offer "$D/big.clip"
        kill -STOP "$XCLIP_PID"
        ;;
    image) offer "$D/image.clip" image/png ;;
    silent)
        offer "$D/image.clip"
        kill -STOP "$XCLIP_PID"
        ;;
    killed)
        offer "$D/image.clip"
        kill -9 "$XCLIP_PID"
        wait "$XCLIP_PID" 2>/dev/null
        XCLIP_PID=
        ;;
    esac
    yv_keys ctrl+v
    if [ "$how" = big-esc ]; then
        sleep 0.3
        yv_keys Escape
    fi
    # The paste has ended once a key after it is seen: Ctrl-Home goes to the first line.
    yv_keys ctrl+Home
    wait_for 30 row_has 0 "Line 1     Col 1 " || fail "$name: the editor did not take a key after Ctrl-V"
    yv_keys F2
    sleep 0.5
    yv_keys Escape
    yv_wait_exit 30
    same_bytes "$D/$name.txt" "$D/$name.orig" ||
        fail "$name: the file changed: $(od -c "$D/$name.txt" | head -5)"
}

# Fault shapes: an earlier copy of ours in the store (AAA), and an empty store with a marked block.
run_case copy-esc big-esc 'AAA\nline2\n' "Line 2     Col 6 " Home shift+End ctrl+c Down End
run_case block-esc big-esc 'keep1\nkeep2\nkeep3\n' "Line 2     Col 1 " Home shift+Down
for how in image silent killed; do
    run_case "copy-$how" "$how" 'AAA\nline2\n' "Line 2     Col 6 " Home shift+End ctrl+c Down End
    run_case "block-$how" "$how" 'keep1\nkeep2\nkeep3\n' "Line 2     Col 1 " Home shift+Down
done
end_xclip

# A CR of a line's own in an LF text, copied whole in one yv window and pasted in another.
printf 'lf\nthen\r\ncrlf\r\n' >"$D/crs.txt"
cp "$D/crs.txt" "$D/crs.orig"
yv_start -e "$D/crs.txt"
wait_for 30 row_has 0 "Edit: " || fail "the first editor did not open"
yv_keys ctrl+a ctrl+c
FIRST_PID=$YV_PID
FIRST_WINDOW=$YV_WINDOW
: >"$D/pasted.txt"
YV_PID=
yv_start -e "$D/pasted.txt"
wait_for 30 row_has 0 "Edit: " || fail "the second editor did not open"
yv_keys ctrl+v
wait_for 30 row_has 0 "Line 4" || fail "the paste did not arrive"
yv_keys F2
wait_for 30 same_bytes "$D/pasted.txt" "$D/crs.orig" ||
    fail "the pasted text differs: $(od -c "$D/pasted.txt" | head -3)"
yv_keys Escape
yv_wait_exit 30
YV_PID=$FIRST_PID
YV_WINDOW=$FIRST_WINDOW
yv_keys Escape
yv_wait_exit 30
echo ok
