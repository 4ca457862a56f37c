#!/usr/bin/env bash
# Ctrl-Shift-F5 makes a symbolic link to the current file in the other panel's directory, with its
# absolute path as the target; Alt-F6 writes a desktop launcher for an executable into ~/Desktop,
# and offers none for "..".
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
B="$E2E_TMP/right"
export YV_HOME="$E2E_TMP/home"
mkdir -p "$A" "$B" "$YV_HOME/Desktop"
echo x >"$A/a.txt"
printf '#!/bin/sh\n' >"$A/run me.sh"
chmod 755 "$A/run me.sh"
# Rows: 1 "..", 2 a.txt, 3 "run me.sh".

yv_start -l "$A" -r "$B"
wait_for 10 row_name_is 3 1 "run me.sh" || fail "the listing is not as expected"

link_made() { [ "$(readlink "$B/a.txt" 2>/dev/null)" = "$A/a.txt" ]; }
yv_keys Down ctrl+shift+F5
wait_for 10 dump_has 'Make symbolic link to "a.txt" as' || fail "Ctrl-Shift-F5 did not open the link dialog"
wait_for 10 dump_has "$B/a.txt" || fail "the link dialog does not propose the other panel"
yv_keys Return
wait_for 10 link_made || fail "no link $B/a.txt to $A/a.txt"
wait_for 10 row_has 2 "║a.txt »" || fail "the other panel does not show the new link"

launcher=$YV_HOME/Desktop/Run\ me.desktop
launcher_made() { grep -qxF "Exec=\"$A/run me.sh\"" "$launcher" 2>/dev/null; }
yv_keys Down alt+F6
wait_for 10 dump_has "Make an object for" || fail "Alt-F6 did not open the launcher dialog"
wait_for 10 dump_has "Terminal session" || fail "an executable's launcher dialog lacks the terminal switch"
yv_keys Return
wait_for 10 launcher_made || fail "no launcher with the quoted Exec line"
[ "$(stat -c %a "$launcher")" = 700 ] || fail "the launcher's mode is $(stat -c %a "$launcher")"
grep -qxF "Name=Run me" "$launcher" || fail "the launcher lacks its Name line"

# Alt-F6 on "..": no dialog (the next keys reach the command line), no launcher.
yv_keys Home
wait_for 10 status_is ".." || fail "the cursor is not on .."
yv_keys alt+F6 q z q
wait_for 10 row_has 23 "qzq" || fail "Alt-F6 on .. opened a dialog"
dump_lacks "Make an object for" || fail "Alt-F6 on .. offered a launcher"
yv_keys Escape
[ "$(ls -A "$YV_HOME/Desktop")" = "Run me.desktop" ] || fail "Alt-F6 on .. made $(ls -A "$YV_HOME/Desktop")"

yv_quit
echo "links: ok"
