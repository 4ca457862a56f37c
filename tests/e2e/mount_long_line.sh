#!/usr/bin/env bash
# A mount whose table line passes 1024 bytes (an overlay with 14 lower directories, as container
# roots have) keeps its place: the INFO view names its mount point and type, and Alt-F1 lists it.
# Skipped where an overlay cannot be mounted (not root, no overlay support).
# Shares: mounts
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

M="$E2E_TMP/merged"
mkdir -p "$M" "$E2E_TMP/upper" "$E2E_TMP/work"
lower=
for i in $(seq 10 23); do
    d="$E2E_TMP/lower_$(printf 'x%.0s' $(seq 1 60))_$i"
    mkdir -p "$d"
    lower="$lower${lower:+:}$d"
done
if ! mount -t overlay overlay -o "lowerdir=$lower,upperdir=$E2E_TMP/upper,workdir=$E2E_TMP/work" "$M" 2>/dev/null; then
    echo "mount_long_line: skipped (no overlay mount here)"
    exit 0
fi
# yv's directory is in the mount: it ends before the mount goes, and the mount before the files.
trap '[ -n "$YV_PID" ] && kill "$YV_PID" 2>/dev/null && wait "$YV_PID" 2>/dev/null; umount "$M"; e2e_cleanup' EXIT
length=$(awk -v m="$M" '$2 == m { print length($0) }' /proc/self/mounts)
[ "${length:-0}" -gt 1024 ] || fail "the overlay's table line has ${length:-no} bytes, not more than 1024"
echo data >"$M/file"

yv_start -l "$M" -r "$E2E_TMP"
wait_for 10 title_is "YV/L: $M" || fail "yv did not start in $M"
yv_keys ctrl+l
wait_for 10 row_has 0 " INFO " || fail "Ctrl-L did not show the INFO view"
wait_for 10 dump_has "File System : overlay" || fail "the INFO view does not credit the overlay"
# The mount point is cut to the panel's width.
dump_has "Mount Point : ${M:0:24}" || fail "the INFO view names another mount point"
yv_keys ctrl+l
wait_for 10 dump_lacks "File System :" || fail "Ctrl-L again did not end the INFO view"

yv_keys alt+F1
wait_for 10 dump_has " Mount Points " || fail "Alt-F1 did not show the mount points"
wait_for 10 dump_has "$M" || fail "the mount points do not list the overlay"
yv_keys Escape
wait_for 10 dump_lacks " Mount Points " || fail "Esc did not close the mount points"

yv_quit
echo "mount_long_line: ok"
