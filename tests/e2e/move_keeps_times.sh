#!/usr/bin/env bash
# F6 of a tree dated 2001 to another file system (/tmp to /dev/shm) keeps the times of everything it
# moves, as mv does: the directories, a link and a FIFO too, to the nanosecond; and F5 keeps them as
# cp -a does. Each result is compared with the tool's on a twin of the tree.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

F="$E2E_TMP/src"
SHM=$(mktemp -d /dev/shm/yv-e2e-times-XXXXXX)
trap 'rm -rf "$SHM"; e2e_cleanup' EXIT
[ "$(stat -c %d "$E2E_TMP")" != "$(stat -c %d "$SHM")" ] || fail "/tmp and /dev/shm are one file system"
mkdir -p "$F" "$SHM/ours" "$SHM/tools"

# dated_tree DIR: a directory, a file in it, a link and a FIFO, each with its own times of 2001.
dated_tree() {
    mkdir -p "$1/sub/deeper"
    echo text >"$1/sub/file"
    echo plain >"$1/plain"
    ln -s plain "$1/link"
    ln -s ../missing "$1/sub/dangling"
    mkfifo "$1/fifo"
    python3 - "$1" <<'PY'
import os, sys
top = sys.argv[1]
entries = []
for here, dirs, files in os.walk(top, topdown=False):
    entries += [os.path.join(here, n) for n in files + dirs]
entries.append(top)
for i, path in enumerate(entries):
    base = 978307200 + 86400 * i
    os.utime(path, ns=(base * 10**9 + 123456789 + i, (base + 3600) * 10**9 + 987654321 - i),
             follow_symlinks=False)
PY
}
# Each entry's type, modification and access time: the directories' too (the size count before the
# copy reads each of them, and must leave the access time the copy then keeps).
# The walk reads each directory without touching its access time (as its owner may), so that a
# comparison repeated while the copy finishes sees what the copy left.
times_of() {
    python3 - "$1" <<'PY'
import os, stat, sys
def walk(fd, prefix, out):
    for entry in os.scandir(fd):
        st = entry.stat(follow_symlinks=False)
        kind = "d" if stat.S_ISDIR(st.st_mode) else "l" if stat.S_ISLNK(st.st_mode) else \
            "p" if stat.S_ISFIFO(st.st_mode) else "f"
        out.append("%s %s %d %d" % (prefix + entry.name, kind, st.st_mtime_ns, st.st_atime_ns))
        if kind == "d":
            inner = os.open(entry.name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOATIME, dir_fd=fd)
            walk(inner, prefix + entry.name + "/", out)
            os.close(inner)
top = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY | os.O_NOATIME)
st = os.fstat(top)
out = [". d %d %d" % (st.st_mtime_ns, st.st_atime_ns)]
walk(top, "", out)
print("\n".join(sorted(out)))
PY
}

dated_tree "$F/t"
dated_tree "$E2E_TMP/twin-t"
dated_tree "$F/u"
dated_tree "$E2E_TMP/twin-u"
mv "$E2E_TMP/twin-t" "$SHM/tools/t"
cp -a "$E2E_TMP/twin-u" "$SHM/tools/u"

yv_start -l "$F" -r "$SHM/ours"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
wait_for 10 listing_is .. t u || fail "the listing is not .. t u"

yv_keys Down
wait_for 10 status_is t || fail "the cursor is not on t"
yv_keys F6
wait_for 10 dump_has 'Move/Rename "t" to' || fail "F6 opened no dialog"
yv_keys Return
wait_for 30 test ! -e "$F/t" || fail "t was not moved"
same_times() { [ "$(times_of "$SHM/ours/$1")" = "$(times_of "$SHM/tools/$1")" ]; }
wait_for 10 same_times t ||
    fail "F6 and mv differ in times: $(diff <(times_of "$SHM/ours/t") <(times_of "$SHM/tools/t"))"

wait_for 10 listing_is .. u || fail "the listing is not .. u after the move"
yv_keys Home Down
wait_for 10 status_is u || fail "the cursor is not on u"
yv_keys F5
wait_for 10 dump_has 'Copy "u" to' || fail "F5 opened no dialog"
yv_keys Return
wait_for 30 test -p "$SHM/ours/u/fifo" || fail "u was not copied"
wait_for 10 same_times u ||
    fail "F5 and cp -a differ in times: $(diff <(times_of "$SHM/ours/u") <(times_of "$SHM/tools/u"))"
yv_quit
