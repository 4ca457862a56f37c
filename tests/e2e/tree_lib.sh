# Helpers of the end-to-end scripts about the saved directory tree, sourced after lib.sh: a private
# home whose tree data file is TREE, the file written for a fixture, and what the file and the disk
# hold, as paths below the fixture's folder F (set by the script before it calls them).
export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
TREE="$YV_HOME/.yvl/yvtree.dat"

# save_tree PATH...: the tree data file knows the way from / down to F, then each PATH below F
# ("a", "a/b"), in the order given: a path follows its parent (or another path below its parent).
save_tree() {
    write_tree_data "$TREE" "$F" || fail "the tree data file for $F was not written"
    python3 - "$TREE" "$@" <<'PY' || fail "the tree data file for $F was not written"
import sys
out, paths = sys.argv[1], sys.argv[2:]
records = open(out, "rb").read()[4:].split(b"\n")[:-1]
top = records[-1][0] - 48 + 1  # one level below F, the last record
stack, more = [], []
for path in paths:
    names = path.split("/")
    if "" in names or names[:-1] != stack[:len(names) - 1]:
        sys.exit("save_tree: %s does not follow its parent (given: %s)" % (path, " ".join(paths)))
    stack = names
    more.append(bytes([48 + top + len(names) - 1]) + names[-1].encode() + b"\n")
open(out, "ab").write(b"".join(more))
PY
}

# The paths below F that the saved tree data holds, one a line, sorted.
tree_paths() {
    python3 - "$TREE" "$F" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()[4:]
root = [p for p in sys.argv[2].split("/") if p]
stack, paths = [], []
for record in data.split(b"\n"):
    if not record:
        continue
    depth, name = record[0] - 48, record[1:].decode()
    del stack[depth:]
    stack.append(name)
    rest = stack[1:]
    if rest[:len(root)] == root and len(rest) > len(root):
        paths.append("/".join(rest[len(root):]))
print("\n".join(sorted(paths)))
PY
}
# The directories below F on the disk, one a line, sorted.
disk_paths() { (cd "$F" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort); }
# tree_is PATH... and disk_is PATH...: the saved tree, the disk, holds these directories below F
# and no other.
tree_is() { [ "$(tree_paths | LC_ALL=C sort)" = "$(printf '%s\n' "$@" | LC_ALL=C sort)" ]; }
disk_is() { [ "$(disk_paths)" = "$(printf '%s\n' "$@" | LC_ALL=C sort)" ]; }
# Every directory the saved tree knows is on disk.
tree_on_disk() { [ -z "$(comm -23 <(tree_paths | LC_ALL=C sort) <(disk_paths))" ]; }
# The saved tree knows every directory on disk, and no other.
tree_is_disk() { [ "$(tree_paths | LC_ALL=C sort)" = "$(disk_paths)" ]; }

# tree_cursor_to PATH: moves the tree cursor (left panel) to the line of the path below F, from the
# first line down: its full path shows on the panel's status row.
tree_cursor_to() {
    local want="$F/$1" i before
    yv_keys Home
    wait_for 5 row_has "$(status_row)" "║/ " ||
        fail "Home did not take the tree cursor to the first line"
    for i in $(seq 1 30); do
        row_has "$(status_row)" "║$want " && return 0
        before=$(dump_row "$(status_row)")
        yv_keys Down
        wait_for 5 eval '[ "$(dump_row "$(status_row)")" != "$before" ]' || fail "Down did not move the tree cursor"
    done
    fail "the tree cursor did not reach $1"
}
