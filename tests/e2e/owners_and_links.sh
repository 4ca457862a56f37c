#!/usr/bin/env bash
# Owners, set-id bits and links in the real program: F5 (Always, merge All) over an earlier copy
# replaces each link whatever the old one led to, as cp -a does; F6 of another user's directory and
# of nobody's set-user-id file to tmpfs leaves owners, groups and modes as mv leaves them; Ctrl-A that
# gives another user's set-id programs to root (every box at keep) leaves their set-id bits as chown
# leaves them, and the copy of id run by nobody is not root.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

SHM=$(mktemp -d /dev/shm/yv-e2e-XXXXXX)
trap 'rm -rf "$SHM"; e2e_cleanup' EXIT
A="$E2E_TMP/src"
B="$E2E_TMP/out"
mkdir -p "$A/L/sub" "$B"
echo data >"$A/L/f"
ln -s /usr "$A/L/lk"
ln -s sub "$A/L/lsub"
cp -a "$A/L" "$B/L"
ln -sfn /tmp "$B/L/lk"
ln -sfn /tmp "$B/L/lsub"

yv_start -l "$A" -r "$B"
wait_for 10 row_name_is 2 1 "L" || fail "L is not listed on row 2"
yv_keys End F5
wait_for 10 dump_has "Copy \"L\" to" || fail "F5 did not open the copy dialog"
yv_keys alt+a Return
wait_for 10 dump_has "merge with source?" || fail "no merge question"
yv_keys a
links_replaced() { [ "$(readlink "$B/L/lk")" = /usr ] && [ "$(readlink "$B/L/lsub")" = sub ]; }
wait_for 20 links_replaced || fail "F5 left lk -> $(readlink "$B/L/lk"), lsub -> $(readlink "$B/L/lsub")"
dump_lacks "Access Denied" || fail "F5 showed Access Denied"
wait_for 10 dump_lacks "Copying" || fail "the copy did not end"
yv_quit

# F6 to another file system of a directory of another user and group holding that user's file, and
# of nobody's set-user-id program; the same by mv.
M="$E2E_TMP/move"
mkdir -p "$M" "$SHM/ours" "$SHM/peer"
chmod 755 "$SHM" "$SHM/ours"
for who in ours peer; do
    mkdir -p "$M/$who/ugdir"
    echo secret >"$M/$who/ugdir/x"
    chmod 600 "$M/$who/ugdir/x"
    chmod 700 "$M/$who/ugdir"
    chown -R 12345:23456 "$M/$who/ugdir"
    cp /usr/bin/id "$M/$who/tool"
    chown nobody:nogroup "$M/$who/tool"
    chmod 4755 "$M/$who/tool"
done
mv "$M/peer/ugdir" "$M/peer/tool" "$SHM/peer/"
yv_start -l "$M/ours" -r "$SHM/ours"
wait_for 10 row_name_is 2 1 "ugdir" || fail "ugdir is not listed on row 2"
yv_keys Down Insert Insert F6
wait_for 10 dump_has "Move 2 files to" || fail "F6 did not open the move dialog"
yv_keys Return
moved() { [ -f "$SHM/ours/ugdir/x" ] && [ -f "$SHM/ours/tool" ] && [ ! -e "$M/ours/ugdir" ]; }
wait_for 20 moved || fail "F6 did not move both"
wait_for 10 dump_lacks "Moving" || fail "the move did not end"
for name in ugdir ugdir/x tool; do
    ours=$(stat -c '%u:%g %a' "$SHM/ours/$name")
    peer=$(stat -c '%u:%g %a' "$SHM/peer/$name")
    [ "$ours" = "$peer" ] || fail "F6 left $name $ours, mv $peer"
done
setpriv --reuid=12345 --regid=23456 --clear-groups cat "$SHM/ours/ugdir/x" >/dev/null ||
    fail "uid 12345 cannot read its own moved file"
yv_quit

# Ctrl-A on two set-id programs of nobody's, selected, Owner and Group root, every box at keep.
T="$E2E_TMP/attr"
mkdir -p "$T"
chmod 755 "$E2E_TMP" "$T"
for name in tool_sgid tool_suid peer_sgid peer_suid; do
    cp /usr/bin/id "$T/$name"
    chown nobody:nogroup "$T/$name"
done
chmod 2755 "$T/tool_sgid" "$T/peer_sgid"
chmod 4755 "$T/tool_suid" "$T/peer_suid"
chown root:root "$T/peer_sgid" "$T/peer_suid"
yv_start -l "$T" -r "$T"
wait_for 10 row_name_is 4 1 "tool_sgid" || fail "tool_sgid is not listed on row 4"
yv_keys Down Down Down Insert Insert
wait_for 10 dump_has "selected files" || fail "the two tools are not selected"
yv_keys ctrl+a
wait_for 10 dump_has " File  Attributes " || fail "Ctrl-A did not open the attributes dialog"
for i in $(seq 12); do yv_keys Tab; done
yv_keys r o o t Tab r o o t Return
wait_for 10 dump_lacks " File  Attributes " || fail "the attributes dialog did not close"
for kind in sgid suid; do
    ours=$(stat -c '%U:%G %A' "$T/tool_$kind")
    peer=$(stat -c '%U:%G %A' "$T/peer_$kind")
    [ "$ours" = "$peer" ] || fail "Ctrl-A left tool_$kind $ours, chown root:root $peer"
done
setpriv --reuid=65534 --regid=65534 --clear-groups "$T/tool_suid" | grep -q 'euid=0' &&
    fail "tool_suid run by nobody is root"
yv_quit
echo "owners_and_links: ok"
