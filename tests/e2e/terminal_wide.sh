#!/usr/bin/env bash
# Wide and combining characters in the built-in terminal take the cells the programs count them
# by (wcwidth), as in other terminals: a cursor move after CJK text lands where the program meant,
# a decomposed accent stays in its letter's cell, a wide character that does not fit in the last
# column starts the next line, and bash's line editing over CJK text shows the line it holds.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/files"
mkdir -p "$A"
export SHELL=/bin/bash
cat >"$E2E_TMP/wide.sh" <<'SCRIPT'
printf 'e\xcc\x81|wide:\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9eX\n\033[A\033[14C!\n'
printf '%077d\xe6\x97\xa5\xe6\x97\xa5|\n' 0
SCRIPT

screen_line_is() { sed -n 1,25p "$YV_SCREEN_DUMP" | grep -qx -- "$1 *"; }

yv_start -l "$A" -r "$A"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start in $A"
yv_type "bash --norc -i"
yv_keys Return
wait_for 10 dump_has "bash-" || fail "bash did not start"
yv_type "bash $E2E_TMP/wide.sh"
yv_keys Return
wait_for 10 screen_line_is "é|wide:日本語X!" || fail "the cursor move after wide characters landed elsewhere"
ZEROS=$(printf '%077d' 0)
wait_for 10 screen_line_is "${ZEROS}日" || fail "the wide character before the last column is not where it belongs"
wait_for 10 screen_line_is "日|" || fail "the wide character that does not fit did not start the next line"
yv_type "echo 日本語日本語"
yv_keys Left Left Left BackSpace
wait_for 10 dump_has "# echo 日本日本語" || fail "bash's line editing over wide characters shows another line"
yv_keys Return
wait_for 10 screen_line_is "日本日本語" || fail "the edited line did not run"
yv_type "exit"
yv_keys Return
wait_for 20 bash -c "dump_row() { sed -n \"\$((\$1 + 1))p\" \"$YV_SCREEN_DUMP\"; }; dump_row 0 | grep -q '═'" ||
    fail "the panels did not come back"
yv_quit
echo "terminal_wide: ok"
