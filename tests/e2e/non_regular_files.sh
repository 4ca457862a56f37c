#!/usr/bin/env bash
# Files the program reads by its own choice, met as FIFOs: the settings file, the tree data, the
# history and a local menu. Start-up shows the settings file's error and then the panels, and F2
# skips the local menu that is a FIFO and shows the per-user one; Enter on an executable FIFO runs
# nothing: nothing ever waits for a writer.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
B="$E2E_TMP/right"
export YV_HOME="$E2E_TMP/home"
mkdir -p "$A" "$B" "$YV_HOME/.yvl"
touch "$A/afile" "$B/bfile"
for name in yv.ini yvtree.dat yv.hst; do mkfifo "$YV_HOME/.yvl/$name"; done
mkfifo "$A/yv.mnu"
mkfifo -m 755 "$A/pipe"
printf 'u: Per-user menu\n    echo per-user\n' >"$YV_HOME/.yvl/yv.mnu"

settings_error_shown() { dump_has "No such device or address (6)" && dump_has "$YV_HOME/.yvl/yv.ini"; }

yv_start -l "$A" -r "$B"
wait_for 10 settings_error_shown || fail "start-up did not report the settings file that is a FIFO"
yv_keys Escape
wait_for 10 row_name_is 2 1 "afile" || fail "the left panel does not list afile after the message"
wait_for 10 dump_lacks "No such device or address" || fail "Esc did not close the message"

yv_keys F2
wait_for 10 dump_has "Per-user menu" || fail "F2 did not show the per-user menu past the FIFO yv.mnu"
yv_keys Escape
wait_for 10 dump_lacks "Per-user menu" || fail "Esc did not close the user menu"

# Enter on an executable FIFO runs nothing: the panels stay and F2 still answers.
yv_keys Down Down
wait_for 10 status_is "pipe" || fail "the cursor did not reach the FIFO pipe"
yv_keys Return F2
wait_for 10 dump_has "Per-user menu" || fail "F2 did not answer after Enter on an executable FIFO"
yv_keys Escape
wait_for 10 dump_lacks "Per-user menu" || fail "Esc did not close the user menu"
wait_for 10 row_name_is 2 1 "afile" || fail "the panels did not come back after Enter on the FIFO"

yv_quit
echo "non_regular_files: ok"
