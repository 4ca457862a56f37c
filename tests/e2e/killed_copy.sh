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

# Starts yv on the two directories, copies NAME (the last entry) with F5 and kills the program once
# the progress bar shows and PAUSE seconds more have passed.
kill_during_f5() {
    local name="$1" pause="$2"
    yv_start -l "$A" -r "$B"
    copy_last_entry 2 "$name"
    wait_for 20 dump_has "█" || fail "the progress bar did not show for $name"
    sleep "$pause"
    kill -9 "$YV_PID"
    wait_for 10 yv_ended || fail "yv did not end after kill -9 during $name"
    wait "$YV_PID" 2>/dev/null
    YV_PID=
}

kill_during_f5 big 0
[ -z "$(ls -A "$B")" ] || fail "the killed copy left: $(ls -lA "$B")"

# Killed while F5 copies a tree into a directory of its own making: every file that has its name
# there is whole, and nothing else is named.
rm -rf "$A" && mkdir -p "$A/tree/sub"
for i in $(seq 1 12); do
    head -c $(((i % 3 + 1) << 20)) /dev/urandom >"$A/tree/f$i"
    head -c $((i << 10)) /dev/urandom >"$A/tree/sub/s$i"
done
kill_during_f5 tree 1
[ -d "$B/tree" ] || fail "the tree copy had not begun"
whole=0
while IFS= read -r -d '' copy; do
    name="${copy#"$B"/}"
    [ -f "$A/$name" ] || fail "the killed tree copy left a name of its own: $name"
    cmp -s "$A/$name" "$copy" || fail "the killed tree copy left a partial file: $name"
    whole=$((whole + 1))
done < <(find "$B/tree" -type f -print0)
[ "$whole" -lt 24 ] || fail "the tree copy ended before the kill"

echo "killed_copy: ok"
