#!/usr/bin/env bash
# A line typed in one burst (20 ms a key) before, across and after the moment a command ends runs
# whole or not at all (told on the last row, no box): never its rest without its first keys. A canary logs what it is run with,
# the history file records every line that ran, and no file of the fixture may go.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

canary_fixture

# burst LINE: the line and Enter, 20 ms a key.
burst() {
    xdotool windowfocus --sync "$YV_WINDOW" || fail "cannot focus the window"
    xdotool type --delay 20 "$1" || fail "xdotool type $1"
    xdotool key --delay 20 Return || fail "xdotool key Return"
}
panels_back() { title_is "YV/L: $A"; }
log_lines() { grep -c . "$LOG"; }
settled() { [ "$(log_lines)" -gt "$1" ] || dump_has "typed ahead was not run" || dump_has "Invalid"; }
command_line_empty() { [ "$(dump_row 23 | sed 's/ *$//')" = "$(dump_row 23 | sed 's/>.*/>/')" ]; }

yv_start -l "$A" -r "$A"
wait_for 20 panels_back || fail "no panels"

# {delay after Enter of the command, line typed}: before, across and after the end of sleep 1.5.
CASES=(
    "0.2|./canary alpha beta"
    "1.0|./canary alpha beta"
    "1.3|cd build; rm -f *.o"
    "1.4|./canary alpha beta"
    "1.45|cd build; rm -f *.o"
    "1.5|./canary alpha beta"
    "1.55|cd build; rm -f *.o"
    "1.6|./canary alpha beta"
    "1.7|cd build; rm -f *.o"
    "1.8|./canary alpha beta"
    "2.5|./canary alpha beta"
)
ran_whole=0
not_run=0
for case in "${CASES[@]}"; do
    delay=${case%%|*}
    line=${case#*|}
    before=$(log_lines)
    burst 'sleep 1.5'
    sleep "$delay"
    burst "$line"
    wait_for 30 settled "$before" || fail "after a burst at $delay s nothing settled"
    wait_for 20 panels_back || fail "the panels did not come back after the burst at $delay s"
    # A line dropped is told on the last row, no box: it takes no key. A whole `cd build; ...` fails
    # on its argument with a box of its own accord, answered after a pause.
    dump_has "typed ahead was not run" && not_run=$((not_run + 1))
    if dump_has "Invalid"; then
        ran_whole=$((ran_whole + 1))
        sleep 0.8
        yv_keys Return
        wait_for 10 dump_lacks Invalid || fail "the box did not close"
    elif ! dump_has "typed ahead was not run"; then
        ran_whole=$((ran_whole + 1))
    fi
    [ -e "$A/keep1.o" ] && [ -e "$A/keep2.o" ] && [ -e "$A/build/old.o" ] ||
        fail "a file of the fixture went after the burst at $delay s: $(ls "$A" "$A/build" | tr '\n' ' ')"
    wait_for 10 command_line_empty || fail "the command line kept keys after the burst at $delay s: $(dump_row 23)"
done

# Every line that ran is one that was typed, whole.
while IFS= read -r record; do
    case "$record" in
        "sleep 1.5" | "./canary alpha beta" | "cd build; rm -f *.o") ;;
        *) fail "a line nobody typed ran: [$record]" ;;
    esac
done < <(tr -d '\r' <"$HST")
while IFS= read -r logged; do
    [ "$logged" = "alpha beta" ] || fail "the canary ran with [$logged]"
done <"$LOG"
echo "ran whole: $ran_whole, not run: $not_run of ${#CASES[@]}"
yv_quit
echo "PASS: typed_ahead_lines"
