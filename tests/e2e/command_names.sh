#!/usr/bin/env bash
# Names that hold the macro character, and user-menu entries with the name macro, act on the files
# meant: Ctrl-Tab puts photo!list.jpg on the command line so that rm removes that file and not the
# selection; an "rm !t" entry removes the selected files and not the one under the cursor. A
# variable's value is never run as code, and an empty PATH never finds a program in the current
# directory.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
B="$E2E_TMP/right"
mkdir -p "$A" "$B"
touch "$A/keep1" "$A/keep2" "$A/photo!list.jpg" "$B/sel-a" "$B/sel-b" "$B/stay"
printf 't: Remove the selected files\n    rm -f -- !t\n' >"$B/yv.mnu"
export SHELL=/bin/sh
export HOSTILE='$(touch PWNED)'

gone() { [ ! -e "$1" ]; }

yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start in $A"
wait_for 10 listing_is ".." "keep1" "keep2" || fail "the left panel is not as expected"
PROMPT=$(dump_row 23 | sed 's/ *$//')

# keep1 and keep2 selected: a "!l" read from the completed name would remove them.
yv_keys Home Down Insert Insert
yv_type "rm photo"
yv_keys ctrl+Tab
wait_for 10 row_has 23 "list.jpg" || fail "Ctrl-Tab did not complete the name"
line=$(dump_row 23 | sed 's/ *$//')
yv_keys Return
wait_for 10 bash -c '[ -z "$(ls "$0" | grep -v keep)" ]' "$A" || fail "rm did not remove photo!list.jpg (line '$line')"
[ -e "$A/keep1" ] && [ -e "$A/keep2" ] || fail "rm removed the selected files (line '$line')"
[ "$line" = "${PROMPT}rm photo\\!!list.jpg" ] || fail "the completed name is not quoted as inserted names are: '$line'"

# In the right panel sel-a and sel-b selected, the cursor on stay: the entry runs once per selected file.
yv_keys Tab
wait_for 10 title_is "YV/L: $B" || fail "Tab did not switch to the right panel"
wait_for 10 bash -c 'sed -n 2,21p "$0" | grep -qF "sel-a"' "$YV_SCREEN_DUMP" || fail "the right panel does not list sel-a"
yv_keys Home Down Insert Insert F2
wait_for 10 dump_has "Remove the selected files" || fail "F2 did not show the directory's menu"
yv_keys t
wait_for 10 gone "$B/sel-a" || fail "the entry did not remove sel-a"
wait_for 10 gone "$B/sel-b" || fail "the entry did not remove sel-b"
wait_for 10 title_is "YV/L: $B" || fail "the title did not come back after the entry"
[ -e "$B/stay" ] || fail "the entry removed stay, the unselected file under the cursor"

yv_type 'echo $HOSTILE > VALUE'
yv_keys Return
wait_for 10 test -s "$B/VALUE" || fail "echo did not write VALUE"
[ ! -e "$B/PWNED" ] || fail "the value of HOSTILE ran as a command"
[ "$(cat "$B/VALUE")" = '$(touch PWNED)' ] || fail "echo wrote '$(cat "$B/VALUE")', not the value"

printf '#!/bin/sh\n/usr/bin/touch PLANTED\n' >"$B/ls"
chmod 755 "$B/ls"
yv_type "set PATH="
yv_keys Return
yv_type "ls > LISTING"
yv_keys Return
wait_for 10 bash -c '[ -s "$0/LISTING" ] || [ -e "$0/PLANTED" ]' "$B" || fail "ls did not run"
[ ! -e "$B/PLANTED" ] || fail "with an empty PATH the ls of the current directory ran"
yv_quit
echo "command_names: ok"
