#!/usr/bin/env bash
# The command line in the real program: typed text shows on it, Enter runs it through the shell in
# the built-in terminal (the panel re-read shows what it made), Ctrl-O shows the terminal and the
# panels again, Ctrl-B the scroll-back, recall, name insertion, completion, Enter on an executable
# script and cd.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/files"
B="$E2E_TMP/other"
mkdir -p "$A/sub" "$B"
printf '#!/bin/sh\necho ran > RAN\n' >"$A/run.sh"
chmod 755 "$A/run.sh"
export SHELL=/bin/sh

command_line_is() { [ "$(dump_row 23 | sed 's/ *$//')" = "$1" ]; }
panel_lists() { sed -n 2,21p "$YV_SCREEN_DUMP" | grep -qF -- "$1"; }
screen_line_is() { sed -n 1,25p "$YV_SCREEN_DUMP" | grep -qx -- "$1 *"; }
panels_off() { ! dump_row 0 | grep -q '═'; }
panels_on() { dump_row 0 | grep -q '═'; }

yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start in $A"
wait_for 10 row_name_is 3 1 "run.sh" || fail "the listing is not as expected"
PROMPT=$(dump_row 23 | sed 's/ *$//')

yv_type "echo hi > OUT"
wait_for 10 command_line_is "${PROMPT}echo hi > OUT" || fail "the typed text is not on the command line"
yv_keys Return
wait_for 10 bash -c '[ "$(cat "$0" 2>/dev/null)" = hi ]' "$A/OUT" || fail "the command did not make OUT with hi"
wait_for 10 panel_lists "OUT" || fail "the panel does not show OUT after the command"
wait_for 10 command_line_is "$PROMPT" || fail "the command line was not cleared"

# Enough output that the first line scrolls off the screen into the scroll-back.
yv_type "echo term-output; seq 101 130"
yv_keys Return
wait_for 10 title_is "YV/L: $A" || fail "the title did not come back after the command"
yv_keys ctrl+o
wait_for 10 panels_off || fail "Ctrl-O did not switch the panels off"
wait_for 10 screen_line_is "130" || fail "the terminal does not show the command's output"
yv_keys Up
wait_for 10 command_line_is "${PROMPT}echo term-output; seq 101 130" || fail "Up did not recall the command"
yv_keys Escape ctrl+o
wait_for 10 panels_on || fail "Ctrl-O did not bring the panels back"
wait_for 10 row_name_is 1 1 ".." || fail "the panel is not drawn again"

yv_keys ctrl+b Prior
wait_for 10 screen_line_is "term-output" || fail "Ctrl-B does not show the output in the scroll-back"
yv_keys Escape
wait_for 10 panels_on || fail "Esc did not leave the scroll-back"

yv_keys End ctrl+Return
wait_for 10 command_line_is "${PROMPT}run.sh" || fail "Ctrl-Enter did not insert the current name"
yv_keys Escape
wait_for 10 command_line_is "$PROMPT" || fail "Esc did not clear the command line"

yv_type "xdoto"
yv_keys ctrl+Tab
wait_for 10 command_line_is "${PROMPT}xdotool" || fail "Ctrl-Tab did not complete xdotool"
yv_keys Escape

yv_keys End Return
wait_for 10 bash -c '[ "$(cat "$0" 2>/dev/null)" = ran ]' "$A/RAN" || fail "Enter on run.sh did not run it"

# Background jobs that keep the terminal and keep writing (now and then, or as fast as they can) do
# not hold the program in the terminal once the shell has ended: the panels come back while the job
# still runs (yes ends on the write error of a terminal closed; the other loop goes on).
job_alive() { kill -0 "$(cat "$1" 2>/dev/null)" 2>/dev/null; }
# A job left by a failed check is ended with the test.
trap 'kill "$(cat "$E2E_TMP/job.pid" 2>/dev/null)" 2>/dev/null; e2e_cleanup' EXIT
for job in "while :; do echo tick; sleep 0.3; done" "exec yes"; do
    PIDS="$E2E_TMP/job.pid"
    rm -f "$PIDS"
    yv_type "setsid sh -c 'echo \$\$ > $PIDS; $job' & sleep 1; echo started"
    yv_keys Return
    wait_for 30 job_alive "$PIDS" || fail "the job ($job) did not start"
    wait_for 60 panels_on || fail "yv stays in the terminal while a job ($job) keeps writing to it"
    wait_for 10 title_is "YV/L: $A" || fail "the title did not come back after the job ($job)"
    if [ "$job" != "exec yes" ]; then
        job_alive "$PIDS" || fail "the job ($job) ended before the panels came back"
    fi
    kill "$(cat "$PIDS")" 2>/dev/null
    wait_for 10 command_line_is "$PROMPT" || fail "the command line was not cleared after the job ($job)"
done

yv_type "cd .."
yv_keys Return
wait_for 10 title_is "YV/L: $E2E_TMP" || fail "cd .. did not change the panel (title '$(yv_title)')"
yv_quit
echo "commands: ok"
