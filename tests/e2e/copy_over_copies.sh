#!/usr/bin/env bash
# Copies and moves over what an earlier copy left, in the real program: F5 of a tree with hard-link
# groups twice (merge All, overwrite All) keeps the groups as cp -a run twice does, and so does an
# F6 from another file system that merges into the earlier copy; descript.ion lines come out in the
# source's order by F5, by F6 on one file system and across file systems; another user's link
# planted at the destination's name in a sticky directory is refused by one box naming it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/from"
B="$E2E_TMP/to"
R="$E2E_TMP/reference"
SHM=$(mktemp -d /dev/shm/yv-e2e-XXXXXX)
trap 'rm -rf "$SHM"; e2e_cleanup' EXIT
mkdir -p "$A/tree/sub" "$B" "$R"

# f01 with two more names, two groups of five names over two directories, and twenty small files
# (copied together, several at once).
echo "three names" >"$A/tree/f01"
ln "$A/tree/f01" "$A/tree/f01b"
ln "$A/tree/f01" "$A/tree/sub/f01c"
for group in g h; do
    echo "group $group" >"$A/tree/${group}0"
    for i in 1 2 3 4; do
        if [ $((i % 2)) = 1 ]; then ln "$A/tree/${group}0" "$A/tree/sub/$group$i"; else ln "$A/tree/${group}0" "$A/tree/$group$i"; fi
    done
done
for i in $(seq 1 20); do echo "small $i" >"$A/tree/s$i"; done

# The names of each file of several names, one line per group.
link_groups() {
    (cd "$1" && find . -type f -links +1 -printf '%i %p\n' | sort -k2 |
        awk '{g[$1] = g[$1] " " $2} END {for (i in g) print g[i]}' | sort)
}
cp -a "$A/tree" "$R/tree"
cp -a "$A/tree/." "$R/tree"
expected=$(link_groups "$R/tree")
[ -n "$expected" ] || fail "cp -a kept no link group"

# f5_item ROW NAME: F5 of the entry NAME on ROW, every question answered All, until WHOLE succeeds.
answer_all_until() {
    local deadline=$((SECONDS + 60))
    until "$@" && dump_lacks "Copying" && dump_lacks "Moving"; do
        [ $SECONDS -ge $deadline ] && fail "the command did not end as expected ($*)"
        if dump_has "merge with source?" || dump_has "File already exists, Overwrite?"; then
            yv_keys a
            sleep 0.3
        fi
        sleep 0.05
    done
}
same_tree() { diff -r "$A/tree" "$B/tree" >/dev/null 2>&1; }

yv_start -l "$A" -r "$B"
copy_last_entry 2 tree
wait_for 30 same_tree || fail "the first F5 did not copy the tree"
[ "$(link_groups "$B/tree")" = "$expected" ] || fail "the first F5 split link groups: $(link_groups "$B/tree")"
copy_last_entry 2 tree
# The trees are alike already: the command has begun only once it asks about the merge.
wait_for 30 dump_has "merge with source?" || fail "the second F5 did not ask about the merge"
answer_all_until same_tree
sleep 0.5
[ "$(link_groups "$B/tree")" = "$expected" ] ||
    fail "F5 over the earlier copy split link groups: $(link_groups "$B/tree") against cp -a: $expected"
yv_quit

# F6 of the tree from tmpfs into the earlier copy (another file system): merged, the groups kept.
cp -a "$A/tree" "$SHM/tree"
moved() { [ ! -e "$SHM/tree" ] && same_tree; }
yv_start -l "$SHM" -r "$B"
wait_for 10 row_name_is 2 1 "tree" || fail "tree is not listed in $SHM"
yv_keys End F6
wait_for 10 dump_has "Move/Rename \"tree\" to" || fail "F6 did not open the move dialog"
yv_keys Return
answer_all_until moved
[ "$(link_groups "$B/tree")" = "$expected" ] ||
    fail "F6 onto the earlier copy split link groups: $(link_groups "$B/tree") against cp -a: $expected"
yv_quit

# descript.ion: made in one order, described in another.
make_described() {
    rm -rf "$1/d" && mkdir -p "$1/d"
    for i in $(seq 1 24); do echo "$i" >"$1/d/n$i"; done
    : >"$1/d/descript.ion"
    for start in 3 1 2; do
        for i in $(seq "$start" 3 24); do printf 'n%s number %s\r\n' "$i" "$i" >>"$1/d/descript.ion"; done
    done
}
make_described "$A"
cp "$A/d/descript.ion" "$E2E_TMP/lines"
lines_kept() { [ -f "$1" ] && cmp -s "$1" "$E2E_TMP/lines"; }
yv_start -l "$A" -r "$B"
wait_for 10 row_name_is 2 1 "d" || fail "d is not listed on row 2"
yv_keys Home Down F5
wait_for 10 dump_has "Copy \"d\" to" || fail "F5 did not open the copy dialog for d"
yv_keys Return
wait_for 30 lines_kept "$B/d/descript.ion" || fail "F5 changed the lines' order: $(cat -A "$B/d/descript.ion")"
yv_quit

rm -rf "$B/d"
yv_start -l "$A" -r "$B"
wait_for 10 row_name_is 2 1 "d" || fail "d is not listed on row 2"
yv_keys Home Down F6
wait_for 10 dump_has "Move/Rename \"d\" to" || fail "F6 did not open the move dialog for d"
yv_keys Return
wait_for 30 lines_kept "$B/d/descript.ion" || fail "F6 changed the lines' order"
yv_quit

rm -rf "$B/d"
make_described "$SHM"
yv_start -l "$SHM" -r "$B"
wait_for 10 row_name_is 2 1 "d" || fail "d is not listed in $SHM"
yv_keys Home Down F6
wait_for 10 dump_has "Move/Rename \"d\" to" || fail "F6 did not open the move dialog for d"
yv_keys Return
wait_for 30 lines_kept "$B/d/descript.ion" ||
    fail "F6 across file systems changed the lines' order: $(cat -A "$B/d/descript.ion" 2>&1)"
[ ! -e "$SHM/d" ] || fail "F6 across file systems left $SHM/d"
yv_quit

# Another user's link at the destination's name in a sticky directory.
S="$E2E_TMP/shared"
mkdir -p "$S" "$E2E_TMP/src"
chmod 1777 "$S"
echo "root's secret" >"$E2E_TMP/src/secret"
chmod 600 "$E2E_TMP/src/secret"
echo "theirs" >"$E2E_TMP/theirs"
chmod 666 "$E2E_TMP/theirs"
ln -s "$E2E_TMP/theirs" "$S/secret"
chown -h 12345:12345 "$S/secret"
yv_start -l "$E2E_TMP/src" -r "$S"
copy_last_entry 2 secret
wait_for 10 dump_has "Access Denied" || fail "the planted link was not refused"
dump_has "$S/secret" || fail "the refusal does not name the destination"
dump_lacks "File already exists" || fail "the planted link was asked about"
dump_has "Retry" || fail "root, who may remove the link, is offered no Retry"
yv_keys r
sleep 0.5
wait_for 10 dump_has "Access Denied" || fail "Retry with the link still there did not refuse again"
rm "$S/secret"
yv_keys r
wait_for 20 bash -c "[ -f '$S/secret' ] && [ ! -L '$S/secret' ]" || fail "Retry after the link went did not copy"
[ "$(cat "$E2E_TMP/theirs")" = "theirs" ] || fail "the link's target changed"
yv_quit

echo "copy_over_copies: ok"
