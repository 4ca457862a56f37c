#!/usr/bin/env bash
# F6 of a directory into an existing directory moves its node and subtree under that directory's
# node in the tree, on screen and in the saved tree data; F6 under a new name there alike.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

F="$E2E_TMP/t"
mkdir -p "$F/b/b_in/b_deep" "$F/c" "$F/d/d_in"

export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
TREE="$YV_HOME/.yvl/yvtree.dat"
python3 - "$TREE" "$F" <<'PY'
import sys
out, root = sys.argv[1], sys.argv[2]
parts = [p for p in root.split("/") if p]
records = [b"0/\n"] + [bytes([48 + i + 1]) + p.encode() + b"\n" for i, p in enumerate(parts)]
top = len(parts) + 1
for depth, name in ((0, "b"), (1, "b_in"), (2, "b_deep"), (0, "c"), (0, "d"), (1, "d_in")):
    records.append(bytes([48 + top + depth]) + name.encode() + b"\n")
open(out, "wb").write(b"\0\0\0\0" + b"".join(records))
PY

# The paths below the fixture that the saved tree data holds, one a line.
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
tree_is() { [ "$(tree_paths)" = "$1" ]; }

yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
yv_keys F9 Return t
wait_for 10 row_has 0 " TREE " || fail "no TREE in the left frame"
wait_for 10 dump_has "─b_deep" || fail "the tree does not show b/b_in/b_deep"

# The right panel: .., b, c, d. F6 on b, destination c.
yv_keys Tab Down
wait_for 10 status_is "b" 41 || fail "the cursor is not on b"
yv_keys F6
wait_for 10 dump_has 'Rename "b" to' || fail "F6 opened no dialog"
yv_keys c Return
wait_for 20 test -d "$F/c/b/b_in/b_deep" || fail "b was not moved into c"
wait_for 10 tree_is $'c\nc/b\nc/b/b_in\nc/b/b_in/b_deep\nd\nd/d_in' || fail "the saved tree holds: $(echo $(tree_paths))"
wait_for 10 dump_has "─b_deep" || fail "the tree no longer shows b_deep"

# d into c under a new name.
yv_keys Down
wait_for 10 status_is "d" 41 || fail "the cursor is not on d"
yv_keys F6
wait_for 10 dump_has 'Rename "d" to' || fail "F6 opened no dialog"
yv_keys c slash d d Return
wait_for 20 test -d "$F/c/dd/d_in" || fail "d was not moved to c/dd"
wait_for 10 tree_is $'c\nc/b\nc/b/b_in\nc/b/b_in/b_deep\nc/dd\nc/dd/d_in' || fail "the saved tree holds: $(echo $(tree_paths))"
wait_for 10 dump_has "─d_in" || fail "the tree no longer shows d_in"
yv_quit
