#!/usr/bin/env bash
# Ctrl-V in the editor of another client's text (xclip owning the CLIPBOARD selection): NUL bytes
# and a text large enough for INCR steps arrive byte for byte (checked on disk after F2), and a text
# too big for the address space left to yv is refused with "out of memory", the program alive and
# its text as it was.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

command -v xclip >/dev/null || fail "xclip is not installed (./dev installs it)"
command -v prlimit >/dev/null || fail "prlimit is not installed"

D="$E2E_TMP/files"
mkdir -p "$D"
XCLIP_PID=
end_xclip() {
    if [ -n "$XCLIP_PID" ]; then
        kill "$XCLIP_PID" 2>/dev/null
        wait "$XCLIP_PID" 2>/dev/null
        XCLIP_PID=
    fi
}
trap 'end_xclip; e2e_cleanup' EXIT

# offer FILE: xclip serves the file's bytes on the CLIPBOARD selection until it is ended.
offer() {
    end_xclip
    xclip -quiet -selection clipboard -i "$1" </dev/null >/dev/null 2>&1 &
    XCLIP_PID=$!
    wait_for 60 xclip_serves "$1" || fail "xclip did not take the selection"
}
xclip_serves() { [ "$(xclip -selection clipboard -o 2>/dev/null | head -c 64 | od -An -tx1)" = "$(head -c 64 "$1" | od -An -tx1)" ]; }
same_bytes() { cmp -s "$1" "$2"; }

# Pasted into an empty file and saved: the file holds the other client's bytes (2.6 MB of lines come
# in INCR steps).
printf 'a\0b\n\0\nc\xff\xfed\n' >"$D/nul.clip"
awk 'BEGIN { for (i = 0; i < 100000; i++) { printf "line %06d of the text", i; if (i % 9 == 4) printf "%c", 0; print "" } }' \
    >"$D/incr.clip"
for clip in nul incr; do
    : >"$D/$clip.txt"
    offer "$D/$clip.clip"
    yv_start -e "$D/$clip.txt"
    wait_for 30 row_has 0 "Edit: " || fail "the editor did not open"
    yv_keys ctrl+v
    wait_for 30 row_has 0 "Line " || fail "no status line after Ctrl-V"
    yv_keys F2
    wait_for 30 same_bytes "$D/$clip.txt" "$D/$clip.clip" ||
        fail "after Ctrl-V and F2 $clip.txt differs from the selection: $(cmp "$D/$clip.txt" "$D/$clip.clip" 2>&1)"
    yv_keys Escape
    yv_wait_exit 30
done

# 100 MB of text lines; yv's address space may grow by half of that once it runs.
head -c 100M <(yes 'a line of the text on the selection, long enough to be like a line of prose') >"$D/big.clip"
printf 'keep\n' >"$D/small.txt"
offer "$D/big.clip"
YV_ASAN_BEFORE=${ASAN_OPTIONS:-}
# The sanitizer's allocator answers a failed allocation with NULL, as glibc's does.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1"
yv_start -e "$D/small.txt"
export ASAN_OPTIONS=$YV_ASAN_BEFORE
wait_for 30 row_has 1 "keep" || fail "the editor does not show small.txt"
mapped=$(awk '/^VmSize:/ { print $2 }' "/proc/$YV_PID/status")
prlimit --pid "$YV_PID" --as=$(((mapped + 50 * 1024) * 1024)) || fail "cannot limit yv's address space"
yv_keys ctrl+v
wait_for 60 dump_has "out of memory" || yv_ended || fail "Ctrl-V of 100 MB under the limit said nothing"
yv_ended && fail "yv ended on Ctrl-V of 100 MB with its address space limited"
yv_keys Return
wait_for 30 dump_lacks "out of memory" || fail "the message did not go"
wait_for 30 row_has 1 "keep" || fail "the text changed: '$(dump_row 1)'"
row_lacks 2 "a line of the text" || fail "a part of the selection was pasted"
dump_row 0 | grep -q "^Edit: .* U    Line" || fail "the text is marked modified"
yv_keys Escape
yv_wait_exit 30
[ "$(cat "$D/small.txt")" = keep ] || fail "small.txt changed"
echo ok
