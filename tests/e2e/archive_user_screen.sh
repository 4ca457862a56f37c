#!/usr/bin/env bash
# An outside program run from under a dialog (the archiver after Shift-F7, F5 and F8 in an archive,
# a user-menu entry) writes into the terminal's user screen, and that screen holds only what the
# program and the shell wrote: after each, Ctrl-O shows no cell of the panels or of the dialog
# among the terminal's lines.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/files"
B="$E2E_TMP/out"
mkdir -p "$A" "$B"
printf one >"$A/f1.txt"
printf two >"$A/f2.txt"
printf 'r: Report the time\n    echo menu-ran; date\n' >"$A/yv.mnu"
mkdir -p "$E2E_TMP/m"
printf three >"$E2E_TMP/m/m1.txt"
printf four >"$E2E_TMP/m/m2.txt"
(cd "$E2E_TMP/m" && zip -q "$B/t.zip" m1.txt m2.txt) || fail "cannot make the fixture"
export SHELL=/bin/sh

panels_off() { ! dump_row 0 | grep -q '═'; }
panels_on() { dump_row 0 | grep -q '═'; }
members() { unzip -Z1 "$1" 2>/dev/null | sort | tr '\n' ' '; }
members_are() { [ "$(members "$1")" = "$2" ]; }
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
# The rows above the command line (the last two rows are the command line and the key bar).
rows=
user_rows() { sed -n "1,$((rows - 2))p" "$YV_SCREEN_DUMP"; }
shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/$1.png"; return 0; }

# clear_screen: the user screen holds the prompt alone, then the panels come back.
clear_screen() {
    yv_type "clear"
    yv_keys Return
    wait_for 20 panels_on || fail "$1: the panels did not come back after clear"
}
# user_screen_is_clean NAME: Ctrl-O shows the user screen without a panel's or a frame's line.
user_screen_is_clean() {
    wait_for 20 panels_on || fail "$1: the panels did not come back"
    yv_keys ctrl+o
    wait_for 10 panels_off || fail "$1: Ctrl-O did not switch the panels off"
    shot "$1"
    if user_rows | grep -q '[║│]'; then
        echo "--- the user screen after $1:" >&2
        user_rows >&2
        fail "$1: panel cells were painted into the user screen"
    fi
    user_rows | grep -q "$2" || fail "$1: the user screen does not show the program's output '$2'"
    yv_keys ctrl+o
    wait_for 10 panels_on || fail "$1: Ctrl-O did not bring the panels back"
}
panel_lists() { sed -n 2,21p "$YV_SCREEN_DUMP" | grep -qF -- "$1"; }
# go_to NAME ROWS [COLUMN]: Home, then Down ROWS times, until the status row names NAME (the right
# panel's names start at column 41).
go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1" "${3:-1}"
}

yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start in $A"
wait_for 10 listing_is .. f1.txt f2.txt yv.mnu || fail "the left panel does not list the fixture"
rows=$(awk '$0 == "" { print NR - 1; exit }' "$YV_SCREEN_DUMP")
[ "$rows" -gt 5 ] || fail "cannot tell the screen's rows from the dump"

# Shift-F7 on f1.txt: its archive goes to the other panel's directory.
clear_screen compress
go_to f1.txt 1 || fail "cannot put the cursor on f1.txt"
yv_keys shift+F7
wait_for 10 dump_has " Compress Files " || fail "Shift-F7 shows no Compress Files dialog"
yv_keys Return
wait_for 30 members_are "$B/f1.zip" "f1.txt " || fail "Shift-F7 made no archive of f1.txt: $(members "$B/f1.zip")"
user_screen_is_clean compress "adding: f1.txt"

# A user-menu entry, chosen from the menu's list.
clear_screen "user menu"
yv_keys F2
wait_for 10 dump_has "Report the time" || fail "F2 did not show the directory's menu"
yv_keys r
user_screen_is_clean "user menu" "menu-ran"

# F5 and F8 on a member of t.zip in the right panel.
yv_keys Tab
wait_for 10 title_is "YV/L: $B" || fail "Tab did not switch to the right panel"
wait_for 10 panel_lists t.zip || fail "the right panel does not list t.zip"
clear_screen extract
go_to t.zip 2 41 || fail "cannot put the cursor on t.zip"
yv_keys Return
wait_for 30 title_is "YV/L: $B/t.zip" || fail "Enter on t.zip: title '$(yv_title)'"
go_to m2.txt 2 41 || fail "cannot put the cursor on m2.txt in the archive"
yv_keys F5
wait_for 10 dump_has "Extract \"m2.txt\" to" || fail "F5 shows no extract dialog"
yv_keys Return
wait_for 30 file_is "$A/m2.txt" four || fail "F5 did not extract m2.txt"
user_screen_is_clean extract "m2.txt"

clear_screen delete
go_to m2.txt 2 41 || fail "cannot put the cursor on m2.txt in the archive"
yv_keys F8
wait_for 10 dump_has "Delete" || fail "F8 asks nothing"
yv_keys Return
wait_for 30 members_are "$B/t.zip" "m1.txt " || fail "F8 left the member: $(members "$B/t.zip")"
user_screen_is_clean delete "deleting: m2.txt"

yv_quit
echo "archive_user_screen: ok"
