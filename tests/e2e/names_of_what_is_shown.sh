#!/usr/bin/env bash
# Commands name what the panels show. In Tree mode the node under the cursor is named by its full
# path, never by its name in the other panel's directory, where a look-alike file of that name
# lies: Ctrl-Enter on a typed line, and every naming macro of a user-menu entry. With the panels
# switched off (Ctrl-O) a typed line that names a file, the name macro included, is refused with
# a message, with and without a selection, and no file is touched.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

F="$E2E_TMP/fix"
mkdir -p "$F/a/notes"
echo LOOK-ALIKE >"$F/notes"
touch "$F/a/notes/INSIDE"
ARGS="$E2E_TMP/args"
cat >"$E2E_TMP/args.sh" <<EOF
#!/bin/sh
for a; do printf '[%s]' "\$a"; case \$a in */YV#*) cat "\$a";; esac; done >"$ARGS.part"
mv "$ARGS.part" "$ARGS"
EOF
chmod 755 "$E2E_TMP/args.sh"
printf 'n: names\n    %s ! !f !x !l !lf !@ !t !p\n' "$E2E_TMP/args.sh" >"$F/yv.mnu"
export SHELL=/bin/sh
export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
write_tree_data "$YV_HOME/.yvl/yvtree.dat" "$F" a notes


yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
yv_keys F9 Return t
wait_for 10 row_has 0 " TREE " || fail "no TREE in the left frame"
wait_for 10 dump_has "─notes" || fail "the tree does not show a/notes"
yv_keys Down Down Down
wait_for 10 dump_has "$F/a/notes" || fail "the cursor is not on a/notes"

# Ctrl-Enter puts the node's path on the line, which runs in the right panel's directory.
yv_type "ls "
yv_keys ctrl+Return
wait_for 10 row_has 23 "ls $F/a/notes" || fail "Ctrl-Enter did not insert the node's path: '$(dump_row 23)'"
yv_type "> LISTED"
yv_keys Return
wait_for 10 test -s "$F/LISTED" || fail "the line did not run"
[ "$(cat "$F/LISTED")" = INSIDE ] || fail "ls listed '$(cat "$F/LISTED")', not the node's contents"

# The user-menu entry on the tree: every macro names the node (the list file holds it too).
yv_keys F2
wait_for 10 dump_has "names" || fail "F2 did not show the menu"
yv_keys n
wait_for 10 test -s "$ARGS" || fail "the entry did not run"
N="$F/a/notes"
expected="[$N][$N][$N][$N][$N][*]$N"$'\r\n'"[$N][$N]"
got=$(sed -E 's/\[[^]]*\/YV#[0-9]+\.[0-9]+\]/[*]/' "$ARGS")
[ "$got" = "$expected" ] || fail "the entry got '$got', not '$expected'"
[ "$(cat "$F/notes")" = LOOK-ALIKE ] || fail "the look-alike changed"
yv_quit

# Ctrl-O: aa.txt bb.txt cc.txt, the cursor on bb.txt; rm !t and rm ! are refused and remove nothing.
O="$E2E_TMP/off"
mkdir -p "$O"
touch "$O/aa.txt" "$O/bb.txt" "$O/cc.txt"
yv_start -l "$O" -r "$O"
wait_for 30 title_is "YV/L: $O" || fail "title is '$(yv_title)'"
wait_for 10 listing_is ".." "aa.txt" "bb.txt" "cc.txt" || fail "the left panel is not as expected"
yv_keys Down Down
wait_for 10 status_is "bb.txt" || fail "the cursor is not on bb.txt"
refused() {
    yv_type "$1"
    yv_keys Return
    wait_for 10 dump_has "The panel shows no files" || fail "'$1' behind Ctrl-O was not refused"
    yv_keys Return
    wait_for 10 dump_lacks "The panel shows no files" || fail "the message stayed"
    [ -e "$O/aa.txt" ] && [ -e "$O/bb.txt" ] && [ -e "$O/cc.txt" ] || fail "'$1' behind Ctrl-O removed: $(ls "$O" | tr '\n' ' ')"
}
yv_keys ctrl+o
wait_for 10 dump_lacks "bb.txt" || fail "Ctrl-O did not switch the panels off"
refused "rm -v !t"
refused "rm -v !tx.txt"
refused "rm -v !"
# With aa.txt and cc.txt selected the line is not run once per hidden selected entry either.
yv_keys ctrl+o
wait_for 10 dump_has "bb.txt" || fail "Ctrl-O did not switch the panels on"
yv_keys Up Insert Down Insert
yv_keys ctrl+o
wait_for 10 dump_lacks "bb.txt" || fail "Ctrl-O did not switch the panels off again"
refused "rm -v !t"
yv_quit
echo "names_of_what_is_shown: ok"
