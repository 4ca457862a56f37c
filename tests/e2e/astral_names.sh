#!/usr/bin/env bash
# Characters above U+FFFF typed into a field make the name typed: F7 with a family emoji (three
# such characters joined by two U+200D, read late), Shift-F6 with one astral character; the command
# line takes them too.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/files"
mkdir -p "$A"
touch "$A/plain"

yv_start -l "$A" -r "$A"
wait_for 20 title_is "YV/L: $A" || fail "no panels"

FAMILY=$'\U0001F468\u200D\U0001F469\u200D\U0001F466'
yv_keys F7
wait_for 10 dump_has "Create the directory" || fail "F7 did not ask"
# Typed while yv is stopped, as on a machine so loaded that yv reads every key of them late: each
# character still arrives as itself.
kill -STOP "$YV_PID"
yv_type "d$FAMILY"
kill -CONT "$YV_PID"
yv_keys Return
wait_for 10 test -d "$A/d$FAMILY" || fail "F7 made [$(ls "$A" | od -c | head -3)]"
[ "$(ls "$A" | wc -l)" -eq 2 ] || fail "F7 made another name: $(ls "$A")"

wait_for 10 row_name_is 2 1 "plain" || wait_for 10 dump_has "plain" || fail "plain is not listed"
yv_keys End
wait_for 10 status_is "plain" || fail "the cursor is not on plain"
yv_keys shift+F6
wait_for 10 dump_has "Move/Rename \"plain\" to" || fail "Shift-F6 did not ask"
yv_type $'p\U0001F600q'
yv_keys Return
wait_for 10 test -e "$A/p"$'\U0001F600'"q" || fail "Shift-F6 made [$(ls "$A")]"
[ ! -e "$A/plain" ] || fail "plain is still there"

yv_type $'echo \U0001F600 > out'
yv_keys Return
wait_for 20 test -s "$A/out" || fail "the command line did not run"
[ "$(cat "$A/out")" = $'\U0001F600' ] || fail "the command line ran with [$(cat "$A/out")]"
yv_quit
echo "PASS: astral_names"
