#!/usr/bin/env bash
# The program killed (strace's fault injection) at chosen system calls of F5 of a tree whose
# directories are made beside their names (mode 775: not their mode while they are filled): at the
# mkdirat of one, at its first and second fsetxattr (the first is its mark), at its rename into
# place, and at the making of a directory inside it. The next F5 there (merge All, overwrite All)
# makes the tree whole, with its modes, leaves nothing beside any name and no record of the copy,
# and never touches a look-alike of the user's (an empty 0700 directory of the same form of name).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/from"
B="$E2E_TMP/to"
mkdir -p "$A/t/sub" "$B"
for i in 1 2 3; do
    echo "file $i" >"$A/t/f$i"
    echo "inner $i" >"$A/t/sub/s$i"
done
chmod 775 "$A/t" "$A/t/sub"
export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME"
RECORDS="$YV_HOME/.yvl/copying"

# Beside the name, of the user's: stays whatever the copies do.
mkdir -m 700 "$B/.t.yv-abcdefgh.tmp" "$B/.yv-ijklmnop.tmp"

# The names beside t and sub that are not the user's look-alikes.
leftovers() {
    find "$B" -name '*.yv-*' ! -name '.t.yv-abcdefgh.tmp' ! -name '.yv-ijklmnop.tmp' -printf '%P %m\n'
}
records() { ls -A "$RECORDS" 2>/dev/null | wc -l; }
tracer_of() { awk '/^TracerPid:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# kill_at CALL N: F5 of t into B, yv killed at the Nth CALL after the dialog's Enter. The killed
# call must be one of the copy's own (its log names a name beside t or sub).
kill_at() {
    local call="$1" n="$2" log="$E2E_TMP/strace.$1.$2"
    yv_start -l "$A" -r "$B"
    wait_for 10 row_name_is 2 1 "t" || fail "t is not listed on row 2"
    yv_keys End F5
    wait_for 10 dump_has "Copy \"t\" to" || fail "F5 did not open the copy dialog"
    strace -f -p "$YV_PID" -o "$log" -e trace="$call" -e inject="$call":signal=SIGKILL:when="$n" &
    local tracer=$!
    wait_for 20 bash -c "[ \"\$(awk '/^TracerPid:/ { print \$2 }' /proc/$YV_PID/status)\" != 0 ]" ||
        fail "strace did not attach"
    yv_keys Return
    wait_for 30 yv_ended || fail "yv was not killed at $call #$n"
    wait "$tracer" 2>/dev/null
    wait "$YV_PID" 2>/dev/null
    YV_PID=
    grep -q 'killed by SIGKILL' "$log" || fail "no $call #$n was killed: $(cat "$log")"
    grep -E "^([0-9]+ +)?$call\\(" "$log" | tail -1 | grep -qE '\.(t|sub)\.yv-|[0-9]+, *"user\.yorvane|renameat2' ||
        fail "the killed $call was not the copy's: $(cat "$log")"
}

# copy_again: F5 of t again, every question answered All, until the copy is whole.
copy_again() {
    yv_start -l "$A" -r "$B"
    wait_for 10 row_name_is 2 1 "t" || fail "t is not listed on row 2"
    yv_keys End F5
    wait_for 10 dump_has "Copy \"t\" to" || fail "F5 did not open the copy dialog"
    yv_keys Return
    local deadline=$((SECONDS + 60))
    until diff -r "$A/t" "$B/t" >/dev/null 2>&1 && dump_lacks "Copying"; do
        [ $SECONDS -ge $deadline ] && fail "the copy again did not make t whole: $(diff -r "$A/t" "$B/t" 2>&1)"
        if dump_has "merge with source?" || dump_has "File already exists, Overwrite?"; then
            yv_keys a
            sleep 0.3
        fi
        sleep 0.05
    done
    yv_quit
}

for point in "mkdirat 1" "fsetxattr 1" "fsetxattr 2" "renameat2 1" "mkdirat 2" "fsetxattr 3"; do
    rm -rf "$B/t"
    set -- $point
    kill_at "$1" "$2"
    echo "killed_at_calls: at $1 #$2 left: $(leftovers | tr '\n' ' ')and $(records) record(s)"
    copy_again
    [ -z "$(leftovers)" ] || fail "after the kill at $1 #$2 the next copy left: $(leftovers)"
    [ "$(records)" -eq 0 ] || fail "after the kill at $1 #$2 records stayed: $(ls -A "$RECORDS")"
    for directory in t t/sub; do
        [ "$(stat -c %a "$B/$directory")" = 775 ] ||
            fail "after the kill at $1 #$2 $directory has mode $(stat -c %a "$B/$directory")"
    done
    [ -d "$B/.t.yv-abcdefgh.tmp" ] && [ -d "$B/.yv-ijklmnop.tmp" ] || fail "a look-alike of the user's went"
done

echo "killed_at_calls: ok"
