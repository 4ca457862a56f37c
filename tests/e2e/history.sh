#!/usr/bin/env bash
# Histories in the real program: Alt-\ lists the directories the panel left and goes to the chosen
# one; a group-select pattern is appended to the history file (mode 0600) and offered again by the
# field's history list after a restart.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/files"
B="$E2E_TMP/other"
mkdir -p "$A/sub" "$B"
touch "$A/a.c" "$A/b.txt"
# Rows: 1 "..", 2 sub, 3 a.c, 4 b.txt
export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
HST="$YV_HOME/.yvl/yv.hst"

yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start in $A"
wait_for 10 row_name_is 2 1 "sub" || fail "the listing is not as expected"

yv_keys Down Return
wait_for 10 title_is "YV/L: $A/sub" || fail "Enter on sub did not go into it"
yv_keys Return
wait_for 10 title_is "YV/L: $A" || fail "Enter on .. did not go back"

yv_keys alt+backslash
wait_for 10 dump_has " Directory History " || fail "Alt-\\ did not show the directory history"
wait_for 10 dump_has "$A/sub" || fail "the directory history lacks $A/sub"
yv_keys Up Return
wait_for 10 title_is "YV/L: $A" || fail "the chosen directory $A is not shown (title '$(yv_title)')"
wait_for 10 dump_lacks " Directory History " || fail "the directory history stayed open"

yv_keys alt+backslash
wait_for 10 dump_has " Directory History " || fail "Alt-\\ did not show the directory history again"
yv_keys Return
wait_for 10 title_is "YV/L: $A/sub" || fail "Enter did not go to the newest entry, $A/sub"
yv_keys Return
wait_for 10 title_is "YV/L: $A" || fail "Enter on .. did not go back"

yv_keys KP_Add
wait_for 10 dump_has "Select the files" || fail "grey + did not open the Select Group dialog"
yv_keys asterisk period c Return
wait_for 10 bash -c 'grep -q "^4"$'"'"'\x19'"'"'"\*\.c"$'"'"'\r'"'"'"\$" "$0"' "$HST" ||
    fail "the history file lacks the pattern: $(od -c "$HST" 2>&1 | head -5)"
[ "$(stat -c %a "$HST")" = 600 ] || fail "the history file's mode is $(stat -c %a "$HST")"

yv_quit

# Started again with the same home: the pattern is in the field's history list.
printf 'ls -l\r\n' >>"$HST"
yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start again in $A"
yv_keys KP_Add
wait_for 10 dump_has "Select the files" || fail "grey + did not open the Select Group dialog"
wait_for 10 dump_lacks "*.c" || fail "the Select Group field starts with *.c already"
yv_keys alt+Down
wait_for 10 dump_has "*.c" || fail "the field's history list does not offer *.c"
yv_keys Escape Escape
wait_for 10 bash -c '! grep -qF "Select the files" "$YV_SCREEN_DUMP"' || fail "Esc did not close the dialog"
yv_keys alt+F8
wait_for 10 dump_has " History " || fail "Alt-F8 did not show the command history read from the file"
wait_for 10 dump_has "ls -l" || fail "the command history lacks ls -l"
yv_keys Escape
# Alt was released inside the browser: the key bar is the plain one again.
wait_for 10 row_has 24 "1Help" || fail "the key bar still shows the Alt labels"
yv_quit
echo "history: ok"
