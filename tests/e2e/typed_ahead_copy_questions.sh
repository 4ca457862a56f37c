#!/usr/bin/env bash
# A copy's questions come of the program's own accord: the line typed while the copy runs
# (`canary -la` Enter, 150 ms a key, begun as the copy starts) never answers them, whether the
# question comes before, during or after the typing (a first file of 100, 250 and 500 MB, sparse).
# Overwrite: b_file and c_file stand at the destination as PRECIOUS; merge: m_dir does. Each
# question is answered Skip after a pause; the destination keeps its text, and the typed line runs
# whole once the copy is over, as in a terminal.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

canary_fixture hex
export PATH="$A:$PATH"
FROM="$E2E_TMP/from"
TO="$E2E_TMP/to"

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
panels_back() { title_is "YV/L: $FROM"; }
precious() {
    local f
    for f in "$@"; do [ "$(cat "$f" 2>/dev/null)" = PRECIOUS ] || return 1; done
}
burst() {
    xdotool windowfocus --sync "$YV_WINDOW" || fail "cannot focus the window"
    xdotool type --delay 150 -- "canary -la" || fail "xdotool type"
    xdotool key --delay 150 Return || fail "xdotool key Return"
}
# answer_skip QUESTION DETAIL LABEL: the question (its second line holding DETAIL) is up and stays
# up while the burst goes by; then Skip after a pause.
answer_skip() {
    wait_for 60 both_shown "$1" "$2" || fail "$3: no question \"$1\" ($2)"
    sleep 1.8  # the rest of the burst arrives meanwhile
    both_shown "$1" "$2" || fail "$3: a key typed before the question answered it"
    yv_keys s
    wait_for 20 dump_lacks "$2" || fail "$3: Skip after a pause did not answer \"$1\" ($2)"
}
both_shown() { dump_has "$1" && dump_has "$2"; }

# A fresh pair of directories: the big first item, and the ones that stand at the destination.
setup() {
    rm -rf "$FROM" "$TO"
    mkdir -p "$FROM" "$TO"
    if [ "$1" = overwrite ]; then
        truncate -s "${2}M" "$FROM/a_big"
        for f in b_file c_file; do
            echo "new $f" >"$FROM/$f"
            echo PRECIOUS >"$TO/$f"
        done
    else
        mkdir -p "$FROM/a_dir" "$FROM/m_dir" "$TO/m_dir"
        truncate -s "${2}M" "$FROM/a_dir/big"
        echo "new" >"$FROM/m_dir/inside"
        echo PRECIOUS >"$TO/m_dir/inside"
    fi
}

[ "$(df --output=avail -m "$E2E_TMP" | tail -1)" -gt 2000 ] || fail "less than 2 GB free for the copies"
setup overwrite 1
yv_start -l "$FROM" -r "$TO"
wait_for 20 panels_back || fail "no panels"

for kind in overwrite merge; do
    for size in 100 250 500; do
        setup "$kind" "$size"
        : >"$LOG"
        yv_keys ctrl+r ctrl+KP_Subtract
        if [ "$kind" = overwrite ]; then
            wait_for 10 row_name_is 4 1 "c_file" || fail "the files are not listed"
            yv_keys Home Down Insert Insert Insert
        else
            wait_for 10 row_name_is 3 1 "m_dir" || fail "the directories are not listed"
            yv_keys Home Down Insert Insert
        fi
        count=3
        [ "$kind" = merge ] && count=2
        wait_for 10 dump_has "Selected: " || true
        yv_keys F5
        wait_for 10 dump_has "Copy $count files to" || fail "$kind $size MB: F5 did not open the copy dialog"
        yv_keys Return
        burst &
        typist=$!
        if [ "$kind" = overwrite ]; then
            answer_skip "File already exists, Overwrite?" "to/b_file" "$kind $size MB, b_file"
            precious "$TO/b_file" "$TO/c_file" || fail "$kind $size MB: a destination file lost its text"
            answer_skip "File already exists, Overwrite?" "to/c_file" "$kind $size MB, c_file"
        else
            answer_skip "merge with source?" "to/m_dir" "$kind $size MB"
        fi
        wait "$typist"
        wait_for 60 panels_back || fail "$kind $size MB: the panels did not come back"
        wait_for 30 grep -qx "$(hex -la)" "$LOG" || fail "$kind $size MB: the line typed did not run whole: log [$(cat "$LOG")]"
        wait_for 30 panels_back || fail "$kind $size MB: the panels did not come back after the line"
        if [ "$kind" = overwrite ]; then
            precious "$TO/b_file" "$TO/c_file" || fail "$kind $size MB: a destination file lost its text"
            [ "$(stat -c %s "$TO/a_big")" = $((size * 1024 * 1024)) ] || fail "$kind $size MB: a_big was not copied"
        else
            precious "$TO/m_dir/inside" || fail "$kind $size MB: the merged directory's file lost its text"
        fi
        [ "$(grep -c . "$LOG")" = 1 ] || fail "$kind $size MB: the canary ran more than once: $(cat "$LOG")"
        echo "$kind $size MB: ok"
    done
done
# F5 Enter Enter at 20 ms onto an executable that stands at the destination: the second Enter is
# held back from the Overwrite question; answered after a pause, the question closes and the held
# Enter (no line of text) is dropped, never running the file under the cursor.
rm -rf "$FROM" "$TO"
mkdir -p "$FROM" "$TO"
printf '#!/bin/sh\necho zz_clean ran >>%s\n' "$LOG" >"$FROM/zz_clean.sh"
chmod +x "$FROM/zz_clean.sh"
echo PRECIOUS >"$TO/zz_clean.sh"
: >"$LOG"
yv_keys ctrl+r
wait_for 10 row_name_is 2 1 "zz_clean.sh" || fail "zz_clean.sh is not listed"
yv_keys Home Down
yv_keys F5 Return Return  # 30 ms a key
wait_for 60 dump_has "File already exists, Overwrite?" || fail "no Overwrite question for zz_clean.sh"
sleep 1
yv_keys Return
wait_for 60 panels_back || fail "the panels did not come back after the Overwrite question"
wait_for 20 dump_lacks "File already exists" || fail "the question stayed"
sleep 1.5
[ ! -s "$LOG" ] || fail "an Enter held back from the question ran the file under the cursor: $(cat "$LOG")"
rm -rf "$FROM" "$TO"
yv_quit
echo "PASS: typed_ahead_copy_questions"
