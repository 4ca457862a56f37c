#!/usr/bin/env bash
# Ctrl-B: the scroll-back viewer takes the whole screen with what lies under the panels (here the
# blank screen the program started on), not a copy of the panels and their frames over it;
# Esc shows the panels again.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
B="$E2E_TMP/right"
mkdir -p "$A/somedir" "$B"
touch "$A/somefile" "$B/otherfile"

frame_shown() { dump_has "╔" || dump_has "║"; }
no_frame() { ! frame_shown; }
listed() { dump_has "somedir" && dump_has "somefile" && dump_has "otherfile"; }
# Every row of the viewer in one colour, the command line's, and blank.
viewer_shown() {
    local r
    for r in $(seq 0 24); do
        [ -z "$(dump_row "$r" | tr -d ' ')" ] || return 1
        [ "$(dump_colour "$r" 0)" = "$command_colour" ] || return 1
        [ "$(dump_colour "$r" 79)" = "$command_colour" ] || return 1
    done
}

yv_start -l "$A" -r "$B"
wait_for 30 listed || fail "the panels do not list the fixture"
# The prompt row has the command line's colour.
command_colour=$(dump_colour 23 0)

yv_keys ctrl+b
wait_for 30 no_frame || fail "Ctrl-B still shows the panel frame"
wait_for 30 viewer_shown || fail "Ctrl-B does not show the screen under the panels"

yv_keys Escape
wait_for 30 frame_shown || fail "Esc did not show the panels again"
wait_for 30 listed || fail "the panels do not list the fixture after Esc"

# A second time: the buffer holds exactly what it held before, so the view is the same again.
yv_keys ctrl+b
wait_for 30 viewer_shown || fail "the second Ctrl-B differs"
yv_keys Escape
wait_for 30 listed || fail "the panels are not back after the second Esc"
yv_quit
echo "scroll_back: ok"
