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

# killed_tree_copy NAME FILES PAUSE: yv killed PAUSE seconds into F5 of the tree NAME (FILES files
# in all) into a directory of its own making: every file that has its name there is whole, and
# nothing else is named. Then F5 again, merging (All) and overwriting (All): every file is whole and
# each directory has its source's mode, whatever the killed copy had left them at.
killed_tree_copy() {
    local name="$1" files="$2" pause="$3"
    rm -rf "$B" && mkdir -p "$B"
    kill_during_f5 "$name" "$pause"
    [ -d "$B/$name" ] || fail "the copy of $name had not begun"
    whole=0
    while IFS= read -r -d '' copy; do
        local entry="${copy#"$B"/}"
        [ -f "$A/$entry" ] || fail "the killed copy of $name left a name of its own: $entry"
        cmp -s "$A/$entry" "$copy" || fail "the killed copy of $name left a partial file: $entry"
        whole=$((whole + 1))
    done < <(find "$B/$name" -type f -print0)
    [ "$whole" -lt "$files" ] || fail "the copy of $name ended before the kill"
    echo "killed_copy: $whole of the $files files of $name were whole at the kill, and nothing else named"

    local delay="${YV_TEST_COPY_DELAY_MS:-}"
    unset YV_TEST_COPY_DELAY_MS
    yv_start -l "$A" -r "$B"
    copy_last_entry 2 "$name"
    wait_for 10 dump_has "Directory already exists, merge with source?" || fail "no merge question for $name"
    yv_keys a
    if [ "$whole" -gt 0 ]; then
        wait_for 20 dump_has "File already exists, Overwrite?" || fail "no overwrite question for $name"
        yv_keys a
    fi
    wait_for 60 diff -r "$A/$name" "$B/$name" >/dev/null || fail "the second copy did not make $name whole"
    for directory in "$name" "$name/sub"; do
        wait_for 10 eval '[ "$(stat -c %a "$B/$directory")" = "$(stat -c %a "$A/$directory")" ]' ||
            fail "$directory has mode $(stat -c %a "$B/$directory") after the second copy"
    done
    yv_quit
    export YV_TEST_COPY_DELAY_MS="$delay"
}

# A tree of larger files, copied one by one. One directory that only its owner may write in, and
# one that its group may write in too.
rm -rf "$A" && mkdir -p "$A/tree/sub"
for i in $(seq 1 12); do
    head -c $(((i % 3 + 1) << 20)) /dev/urandom >"$A/tree/f$i"
    head -c $((i << 10)) /dev/urandom >"$A/tree/sub/s$i"
done
chmod 755 "$A/tree"
chmod 775 "$A/tree/sub"
killed_tree_copy tree 24 1

# A tree of many small files, which the copy takes several at once.
rm -rf "$A" && mkdir -p "$A/many/sub"
for i in $(seq 1 300); do head -c $((4096 + i)) /dev/urandom >"$A/many/f$i"; done
for i in $(seq 1 100); do head -c $((1024 + i)) /dev/urandom >"$A/many/sub/s$i"; done
chmod 775 "$A/many"
chmod 750 "$A/many/sub"
export YV_TEST_COPY_DELAY_MS=20
killed_tree_copy many 400 0.5

echo "killed_copy: ok"
