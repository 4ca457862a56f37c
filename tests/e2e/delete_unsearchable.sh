#!/usr/bin/env bash
# F8 of a tree holding a directory its owner may read but not search (mode 0400), run as that owner:
# an empty one goes with the tree, as rm -rf removes it; one that holds a file is refused, naming it,
# and stays with what holds it, as with rm -rf. Each result against rm -rf on a twin, as the owner.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ "$(id -u)" -eq 0 ] || { echo "delete_unsearchable: not root, skipped"; exit 0; }
F="$E2E_TMP/fix"
chmod 1777 "$E2E_TMP"  # the screen dump of a yv run as another user is written here
export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
for side in ours twin; do
    mkdir -p "$F/$side/a/e" "$F/$side/b/e"
    echo x >"$F/$side/b/e/f"
    echo y >"$F/$side/a/file"
done
chown -R 65534:65534 "$F" "$YV_HOME"
chmod 0400 "$F/ours/a/e" "$F/ours/b/e" "$F/twin/a/e" "$F/twin/b/e"
setpriv --reuid=65534 --regid=65534 --clear-groups rm -rf "$F/twin/a" "$F/twin/b" 2>/dev/null
[ ! -e "$F/twin/a" ] && [ -e "$F/twin/b/e" ] || fail "rm -rf did not give the expected reference"
if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
    cp "$XAUTHORITY" "$E2E_TMP/xauthority"
    chmod 644 "$E2E_TMP/xauthority"
    export XAUTHORITY="$E2E_TMP/xauthority"
fi
# box_row_is PATH: a row of a box holds PATH alone between its frame lines.
box_row_is() {
    python3 - "$YV_SCREEN_DUMP" "$1" <<'PY'
import re, sys
rows = open(sys.argv[1], encoding="utf-8").read().split("\n\n")[0].split("\n")
sys.exit(0 if any(re.search("\u2551 +" + re.escape(sys.argv[2]) + " +\u2551", r) for r in rows) else 1)
PY
}
YV_PREFIX=(setpriv --reuid=65534 --regid=65534 --clear-groups)
yv_start -l "$F/ours" -r "$F/ours"
wait_for 30 title_is "YV/L: $F/ours" || fail "title is '$(yv_title)'"
wait_for 10 listing_is .. a b || fail "the listing is not .. a b"

# a: its empty e goes with it.
yv_keys Down
wait_for 10 status_is a || fail "the cursor is not on a"
yv_keys F8
wait_for 10 dump_has "Do you wish to delete" || fail "F8 asked nothing for a"
yv_keys Return
wait_for 10 dump_has "Delete tree?" || fail "F8 did not ask about the non-empty a"
yv_keys y e s Return
wait_for 20 test ! -e "$F/ours/a" || fail "a was not deleted: $(ls -lR "$F/ours/a" 2>&1 | head -5)"
dump_lacks "Access Denied" || fail "F8 of a said Access Denied"

# b: e holds f, which neither rm -rf nor F8 can remove.
wait_for 10 listing_is .. b || fail "the listing is not .. b"
yv_keys Down
wait_for 10 status_is b || fail "the cursor is not on b"
yv_keys F8
wait_for 10 dump_has "Do you wish to delete" || fail "F8 asked nothing for b"
yv_keys Return
wait_for 10 dump_has "Delete tree?" || fail "F8 did not ask about the non-empty b"
yv_keys y e s Return
wait_for 20 dump_has "Access Denied" || fail "F8 of b did not say Access Denied"
wait_for 10 box_row_is "$F/ours/b/e" || fail "the box does not name b/e"
yv_keys Escape
wait_for 10 dump_lacks "Access Denied" || fail "the box stayed"
[ -f "$F/ours/b/e/f" ] && [ "$(ls -A "$F/ours/b")" = "$(ls -A "$F/twin/b")" ] ||
    fail "F8 left $(ls -A "$F/ours/b"), rm -rf $(ls -A "$F/twin/b")"
yv_quit
