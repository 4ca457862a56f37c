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
# One directory that only its owner may write in, and one that its group may write in too.
chmod 755 "$A/tree"
chmod 775 "$A/tree/sub"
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

# F5 again, merging (All) and overwriting (All): every file is whole and each directory has its
# source's mode, whatever the killed copy had left them at.
unset YV_TEST_COPY_DELAY_MS
yv_start -l "$A" -r "$B"
copy_last_entry 2 tree
wait_for 10 dump_has "Directory already exists, merge with source?" || fail "no merge question"
yv_keys a
if [ "$whole" -gt 0 ]; then
    wait_for 20 dump_has "File already exists, Overwrite?" || fail "no overwrite question"
    yv_keys a
fi
wait_for 60 diff -r "$A/tree" "$B/tree" >/dev/null || fail "the second copy did not make the tree whole"
for directory in tree tree/sub; do
    wait_for 10 test "$(stat -c %a "$B/$directory")" = "$(stat -c %a "$A/$directory")" ||
        fail "$directory has mode $(stat -c %a "$B/$directory") after the second copy"
done
yv_quit

echo "killed_copy: ok"
