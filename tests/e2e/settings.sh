#!/usr/bin/env bash
# Settings, help and user menus in the real program with a fresh HOME: a Configuration change saved
# with Shift-F9 is in yv.ini and in effect after a restart; F1 shows the main screen's help and Esc
# closes it; F2 runs an entry of the panel directory's yv.mnu; Options, Colours opens its dialog.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
B="$E2E_TMP/right"
mkdir -p "$A" "$B"
touch -d "2020-01-02 15:30" "$A/afile"
printf 'w: Write a file\n    touch %s/made-by-menu\n' "$A" >"$A/yv.mnu"
export YV_HOME="$E2E_TMP/home"
INI="$YV_HOME/.yvl/yv.ini"

# Opens the Options drop-down (F9, then right to Options) and goes down to its item number N.
options_item() {
    yv_keys F9
    wait_for 10 row_has 0 "    Left    Files    Commands    Options    Right  " || fail "F9 did not open the menu bar"
    yv_keys Right Right Right Down
    wait_for 10 dump_has "Configuration" || fail "the Options drop-down did not open"
    local i
    for ((i = 1; i < $1; i++)); do yv_keys Down; done
    yv_keys Return
}

yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start in $A"
wait_for 10 row_has 2 " 3:30p" || fail "the 12-hour time of afile is not shown"

# Options, Configuration: Tab to the Time Mode group, Down to "24 HR", OK.
options_item 1
wait_for 10 dump_has " Configuration " || fail "Options, Configuration did not open the dialog"
wait_for 10 dump_has "Separate Session Prefix:" || fail "the Configuration dialog misses its fields"
yv_keys Tab Tab Tab Tab Tab Down Return
wait_for 10 bash -c '! grep -qF "Separate Session Prefix:" "$YV_SCREEN_DUMP"' || fail "OK did not close the dialog"
wait_for 10 row_has 2 "15:30" || fail "24-hour times are not shown after OK"

[ ! -e "$INI" ] || fail "yv.ini was written before Save Setup"
yv_keys shift+F9
wait_for 10 test -s "$INI" || fail "Shift-F9 wrote no yv.ini"
wait_for 10 grep -q "^TimeMode=24" "$INI" || fail "yv.ini does not hold TimeMode=24"
[ "$(stat -c %a "$YV_HOME/.yvl")" = 700 ] || fail "the per-user directory is not private"

# F1: the main screen's help topic; Esc closes it.
yv_keys F1
wait_for 10 dump_has "MAIN SCREEN: two file panels" || fail "F1 did not show the main screen's help"
wait_for 10 dump_has " Esc to Exit " || fail "the help window misses its bottom line"
yv_keys Escape
wait_for 10 bash -c '! grep -qF "MAIN SCREEN" "$YV_SCREEN_DUMP"' || fail "Esc did not close the help"

# F2: the local menu; its key runs the entry.
yv_keys F2
wait_for 10 dump_has "W Write a file" || fail "F2 did not show the local user menu"
yv_keys w
wait_for 20 test -e "$A/made-by-menu" || fail "the menu entry did not run"

# Options, Colours.
options_item 2
wait_for 10 dump_has " YV/L Colours " || fail "Options, Colours did not open the dialog"
wait_for 10 dump_has "F=Foreground B=Background" || fail "the Colours dialog misses its hint"
yv_keys Escape
wait_for 10 bash -c '! grep -qF "YV/L Colours" "$YV_SCREEN_DUMP"' || fail "Esc did not close the Colours dialog"

yv_quit

# The restart reads yv.ini: 24-hour times from the start.
yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start again in $A"
wait_for 10 row_has 2 "15:30" || fail "the saved TimeMode is not in effect after a restart"
yv_quit
echo "settings: ok"
