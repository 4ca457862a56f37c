#!/usr/bin/env bash
# The program killed (kill -9) while F5 copies a large file to a new name: the other panel's
# directory holds no partial file under any name (one left under the final name would count as
# newer to a later "If Older" copy and stay).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/from"
B="$E2E_TMP/to"
mkdir -p "$A" "$B"
head -c $((48 << 20)) /dev/urandom >"$A/big"

export YV_TEST_COPY_DELAY_MS=100
yv_start -l "$A" -r "$B"
wait_for 10 row_name_is 2 1 "big" || fail "the listing is not as expected"
yv_keys End F5
wait_for 10 dump_has "Copy \"big\" to" || fail "F5 did not open the copy dialog"
yv_keys Return
wait_for 20 dump_has "█" || fail "the progress bar did not show"
kill -9 "$YV_PID"
wait_for 10 yv_ended || fail "yv did not end after kill -9"
wait "$YV_PID" 2>/dev/null
YV_PID=
[ -z "$(ls -A "$B")" ] || fail "the killed copy left: $(ls -lA "$B")"

echo "killed_copy: ok"
