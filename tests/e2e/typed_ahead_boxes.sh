#!/usr/bin/env bash
# Boxes that come while keys wait do not take them. Another program holds the history file
# (`flock yv.hst sleep 60`): the lock's box comes a second after the first Enter of a burst (15 ms a
# key), and the lines typed behind it run whole once it is closed. A built-in cd that fails shows
# its error while the next line waits; that line also runs whole.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

canary_fixture
: >"$HST"

burst() {
    local line
    xdotool windowfocus --sync "$YV_WINDOW" || fail "cannot focus the window"
    for line in "$@"; do
        xdotool type --delay 15 "$line" || fail "xdotool type $line"
        xdotool key --delay 15 Return || fail "xdotool key Return"
    done
}
fixture_whole() { [ -e "$A/keep1.o" ] && [ -e "$A/keep2.o" ] && [ -e "$A/build/old.o" ]; }
logged() { [ "$(tr '\n' '|' <"$LOG")" = "$1" ]; }

yv_start -l "$A" -r "$A"
wait_for 20 title_is "YV/L: $A" || fail "no panels"

setsid flock "$HST" sleep 60 >/dev/null 2>&1 &
HOLDER=$!
holder_cleanup() { kill -- -"$HOLDER" 2>/dev/null; wait "$HOLDER" 2>/dev/null; e2e_cleanup; }
trap holder_cleanup EXIT
wait_for 10 grep -q " FLOCK .*WRITE $HOLDER " /proc/locks || fail "the holder did not take the lock"

burst "./canary one" "cd build; rm -f *.o" "./canary two"
wait_for 30 dump_has "History file locked by another program" || fail "no word of the held lock"
sleep 0.8
dump_has "History file locked by another program" || fail "the keys typed before the box closed it"
[ ! -s "$LOG" ] || fail "a command ran while the box was up: $(cat "$LOG")"
yv_keys Return
# The cd of the second line is built in and fails on its whole argument.
wait_for 30 dump_has "Invalid" || fail "the second line did not run whole: log [$(tr '\n' '|' <"$LOG")]"
sleep 0.8
dump_has "Invalid" || fail "the keys typed before the error box closed it"
fixture_whole || fail "a file of the fixture went: $(ls "$A" "$A/build" | tr '\n' ' ')"
logged "one|" || fail "the canary ran with [$(tr '\n' '|' <"$LOG")] before the error box closed"
yv_keys Return
wait_for 30 logged "one|two|" || fail "the third line did not run whole: [$(tr '\n' '|' <"$LOG")]"
# F10 typed while the canary still runs would be its key (dropped on its end, not a line of text).
wait_for 20 title_is "YV/L: $A" || fail "the panels did not come back"
fixture_whole || fail "a file of the fixture went: $(ls "$A" "$A/build" | tr '\n' ' ')"
while IFS= read -r record; do
    case "$record" in
        "./canary one" | "cd build; rm -f *.o" | "./canary two") ;;
        *) fail "the history records a line nobody typed: [$record]" ;;
    esac
done < <(tr -d '\r' <"$HST")
kill -- -"$HOLDER"
wait "$HOLDER" 2>/dev/null

# A line begun at a box of its own accord a second after it came (150 ms a key) is typing, not an
# answer: the box acts on none of it and stays up, the line is dropped whole, and only a single key
# after a pause closes the box; the last row says meanwhile that a line typed at a box was not run.
: >"$LOG"
xdotool windowfocus --sync "$YV_WINDOW" || fail "cannot focus the window"
xdotool type --delay 30 "cd nosuch" || fail "xdotool type"
xdotool key Return || fail "xdotool key Return"
wait_for 30 dump_has "Invalid" || fail "cd nosuch showed no error box"
sleep 1
xdotool type --delay 150 "cd build; rm -f *.o" || fail "xdotool type"
xdotool key Return || fail "xdotool key Return"
sleep 1.5
fixture_whole || fail "a line typed at the box ran: $(ls "$A" "$A/build" | tr '\n' ' ')"
dump_has "Invalid" || fail "a key of the line typed at the box closed it"
wait_for 20 dump_has "A line typed at a box was not run" || fail "no word, under the box, of the line typed at it"
YV_KEYS_DONE=$(date +%s%N)
yv_keys Return
wait_for 20 dump_lacks "Invalid" || fail "a single key after a pause did not close the box"
sleep 1
fixture_whole || fail "a file of the fixture went: $(ls "$A" "$A/build" | tr '\n' ' ')"
[ ! -s "$LOG" ] || fail "something ran: $(cat "$LOG")"
yv_quit
echo "PASS: typed_ahead_boxes"
