#!/usr/bin/env bash
# The Mount Points dialog keeps every column inside its frame when names are long: a tmpfs whose
# device name has 23 characters and two bind mounts of 93-character paths that differ only near
# their ends. Ctrl-Shift-M lists them all; the two long mount points are cut in the middle and can
# still be told apart. Skipped where nothing can be mounted (not root).
# Shares: mounts
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

long="$E2E_TMP/$(printf 'd%.0s' $(seq 1 80))"
base=$(printf '%s' "$long" | head -c 88)
A="${base}_aaaa"
B="${base}_bbbb"
mkdir -p "$A" "$B" "$E2E_TMP/src" "$E2E_TMP/t"
[ ${#A} -ge 90 ] || fail "the mount point has ${#A} characters"
mounted=()
cleanup_mounts() {
    [ -n "$YV_PID" ] && kill "$YV_PID" 2>/dev/null && wait "$YV_PID" 2>/dev/null
    local m
    for m in "${mounted[@]}"; do umount "$m" 2>/dev/null; done
    e2e_cleanup
}
trap cleanup_mounts EXIT
if ! mount --bind "$E2E_TMP/src" "$A" 2>/dev/null; then
    echo "mount_long_names: skipped (cannot mount here)"
    exit 0
fi
mounted+=("$A")
mount --bind "$E2E_TMP/src" "$B" && mounted+=("$B") || fail "the second bind mount failed"
mount -t tmpfs -o size=1m device-name-23-letters "$E2E_TMP/t" && mounted+=("$E2E_TMP/t") || fail "tmpfs mount failed"

yv_start -l "$E2E_TMP" -r "$E2E_TMP"
yv_keys ctrl+shift+m
wait_for 10 dump_has " Mount Points " || fail "Ctrl-Shift-M did not show the mount points"
# The new mounts are the last ones of the table.
yv_keys End
wait_for 10 dump_has "device-name-23-lett" || fail "the tmpfs is not listed"
wait_for 10 dump_has "_aaaa" || fail "the first bind mount's end is not shown"
wait_for 10 dump_has "_bbbb" || fail "the second bind mount's end is not shown"
import -window root "$E2E_TMP/mounts.png" 2>/dev/null || true
[ -n "${E2E_KEEP:-}" ] && echo "screenshot: $E2E_TMP/mounts.png"
# Every row from the dialog's top frame to its bottom one has its frame lines in the same two
# columns, and the headings stand whole between them.
python3 - "$YV_SCREEN_DUMP" <<'PY' || fail "the dialog's columns are not inside its frame"
import sys
rows = open(sys.argv[1], encoding="utf-8").read().split("\n\n")[0].split("\n")
top = next(i for i, r in enumerate(rows) if " Mount Points " in r)
left = rows[top].index("\u2554")
right = rows[top].index("\u2557", left)
bottom = next(i for i in range(top + 1, len(rows)) if rows[i][left] == "\u255a")
for r in rows[top + 1:bottom]:
    if r[left] != "\u2551" or r[right] != "\u2551":
        sys.exit("frame broken on row: " + r)
heading = rows[top + 1][left + 1:right]
for word in ("Device", "Mount Point", "File System"):
    if word not in heading:
        sys.exit("heading lacks " + word + ": " + heading)
names = [r[left + 1:right] for r in rows[top + 2:bottom] if "_aaaa" in r or "_bbbb" in r]
if len(names) != 2 or "..." not in names[0]:
    sys.exit("the long mount points are not cut in the middle: %r" % names)
PY
yv_keys Escape
wait_for 10 dump_lacks " Mount Points " || fail "Esc did not close the mount points"
yv_quit
echo "mount_long_names: ok"
