#!/usr/bin/env bash
# A second Ctrl-C typed for a command that has already ended does not open "Change case", and the
# Enter after it renames nothing.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/files"
mkdir -p "$A"
touch "$A/MixedCase.TXT"

yv_start -l "$A" -r "$A"
wait_for 20 title_is "YV/L: $A" || fail "no panels"
wait_for 10 row_name_is 2 1 "MixedCase.TXT" || fail "MixedCase.TXT is not listed"
yv_keys Down
xdotool windowfocus --sync "$YV_WINDOW"
xdotool type --delay 20 "sleep 2"
xdotool key Return
sleep 0.5
xdotool key ctrl+c
sleep 1.2
xdotool key ctrl+c
sleep 0.05
xdotool key Return
sleep 1.5
wait_for 20 title_is "YV/L: $A" || fail "the panels did not come back"
dump_lacks "Change case of" || fail "the second Ctrl-C opened Change case"
[ -e "$A/MixedCase.TXT" ] && [ ! -e "$A/mixedcase.txt" ] || fail "the file was renamed: $(ls "$A")"

# Ctrl-C long after a command's end is the panels' key again.
sleep 2
yv_keys ctrl+c
wait_for 10 dump_has "Change case of" || fail "Ctrl-C no longer opens Change case"
yv_keys Escape
wait_for 10 dump_lacks "Change case of" || fail "Esc did not close Change case"
[ -e "$A/MixedCase.TXT" ] || fail "the file was renamed: $(ls "$A")"
yv_quit
echo "PASS: typed_ahead_interrupt"
