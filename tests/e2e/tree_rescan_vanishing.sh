#!/usr/bin/env bash
# Ctrl-R in the Directory Tree dialog scans the whole file system while processes come and go: their
# directories under /proc, listed and gone before the scan reaches them, are left out quietly, with
# no box for the keys typed next to land in.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Short-lived processes while the scan runs, so that /proc holds directories that vanish.
( while [ -d "$E2E_TMP" ]; do
      for i in 1 2 3 4 5 6 7 8 9 10; do sleep 0.001 & done
      wait
  done ) 2>/dev/null &
churn=$!
trap 'kill $churn 2>/dev/null; e2e_cleanup' EXIT

yv_start
yv_keys alt+F10
wait_for 10 dump_has " Directory Tree " || fail "Alt-F10 did not open the tree dialog"
yv_keys ctrl+r
wait_for 10 dump_has "Scanning directories" || fail "Ctrl-R did not start a scan"
wait_for 240 dump_lacks "Scanning directories" || fail "the scan did not end"
wait_for 10 dump_has " Directory Tree " || fail "the dialog is not back after the scan"
kill $churn 2>/dev/null
# The box would follow the scan at once; give a slow machine time to draw it.
sleep 1
dump_lacks "could not be read" || fail "a box named directories that had gone: $(grep -A1 'could not be read' "$YV_SCREEN_DUMP" | tail -1)"
[ -s "$HOME/.yvl/yvtree.dat" ] || fail "the scanned tree was not saved"
grep -qa "proc" "$HOME/.yvl/yvtree.dat" || fail "the saved tree lacks /proc"
yv_keys Escape
yv_quit
echo "tree_rescan_vanishing: ok"
