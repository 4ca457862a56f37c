#!/usr/bin/env bash
# The history file held locked by another program for good (`flock yv.hst sleep 60`): yv starts
# with its panels after a bounded wait, says so once, leaves the file uncompacted, and a typed
# command is still appended whole; once the lock is let go, appends take it again.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"


A="$E2E_TMP/files"
mkdir -p "$A"
export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
HST="$YV_HOME/.yvl/yv.hst"
for i in $(seq 1 600); do printf 'old command %d\r\n' "$i"; done >"$HST"
cp "$HST" "$E2E_TMP/before.hst"

# In a session of its own, so that the lock's holder (flock and the sleep that inherits the lock)
# goes as one.
setsid flock "$HST" sleep 60 >/dev/null 2>&1 &
HOLDER=$!
holder_cleanup() { kill -- -"$HOLDER" 2>/dev/null; wait "$HOLDER" 2>/dev/null; e2e_cleanup; }
trap holder_cleanup EXIT
wait_for 10 grep -q " FLOCK .*WRITE $HOLDER " /proc/locks || fail "the holder did not take the lock"

yv_start -l "$A" -r "$A"
wait_for 60 dump_has "History file locked by another program" || fail "no word of the held lock"
yv_keys Return
wait_for 20 title_is "YV/L: $A" || fail "the panels did not come while the lock is held"
cmp -s "$HST" "$E2E_TMP/before.hst" || fail "the file was changed without the lock"

yv_type "echo mine > OUT1"
yv_keys Return
wait_for 30 test -s "$A/OUT1" || fail "the typed command did not run while the lock is held"
wait_for 10 bash -c '[ "$(tail -c 18 "$0")" = "$(printf "echo mine > OUT1\r\n")" ]' "$HST" ||
    fail "the typed command is not the file's last record: $(tail -c 40 "$HST" | od -c | head -3)"
dump_lacks "History file locked by another program" || fail "the held lock was reported again"

kill -- -"$HOLDER"
wait "$HOLDER" 2>/dev/null
wait_for 10 bash -c '! grep -q ":$0 " /proc/locks' "$(stat -c %i "$HST")" || fail "the holder's lock stayed"
yv_type "echo second > OUT2"
yv_keys Return
wait_for 30 test -s "$A/OUT2" || fail "the second command did not run"
wait_for 10 bash -c '[ "$(tail -c 20 "$0")" = "$(printf "echo second > OUT2\r\n")" ]' "$HST" ||
    fail "the second command is not the file's last record"
[ "$(tr -d '\r' <"$HST" | grep -c .)" -eq 602 ] || fail "records were lost or doubled: $(wc -l <"$HST")"
[ "$(tr -cd '\000' <"$HST" | wc -c)" -eq 0 ] || fail "the file holds NUL bytes"
yv_quit
echo "PASS: history_lock"
