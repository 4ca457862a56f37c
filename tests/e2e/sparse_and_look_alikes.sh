#!/usr/bin/env bash
# F5 of a sparse file keeps its holes (a 200 MB file of 4 KB on the disk stays 4 KB), and F5 over an
# existing file leaves the user's own files beside it whatever they are named.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/from"
B="$E2E_TMP/to"
mkdir -p "$A" "$B"
truncate -s 200M "$A/f"
echo tail >>"$A/f"
echo old >"$B/f"
names=('todo.urgent!!!' 'photo.2024ab!!!' 'aged.things!!!' 'report.backup.yvsave' 'Makefile.orig12.yvsave'
    'notes.draft1.yv@@@.tmp' 'backup.2024ab.yvsave' 'photo.yv-Summer.tmp' '.yv-Holidays.tmp'
    'x.yv-abcdef.yvsave' 'f.yv-Ab12Cd.tmp' 'f.yv-abcdef!!!')
for name in "${names[@]}"; do echo "mine $name" >"$B/$name"; done
touch -d '2 years ago' "$B/aged.things!!!"

yv_start -l "$A" -r "$B"
copy_last_entry 2 f
wait_for 10 dump_has "File already exists, Overwrite?" || fail "no overwrite question"
yv_keys Return
wait_for 30 bash -c "[ \$(stat -c %s '$B/f') -eq $((200 * 1048576 + 5)) ]" || fail "the copy did not arrive"
yv_quit
cmp -s "$A/f" "$B/f" || fail "the copy differs"
used=$(du -k "$B/f" | cut -f1)
[ "$used" -le 64 ] || fail "the sparse copy takes $used KB"
for name in "${names[@]}"; do
    [ "$(cat "$B/$name" 2>/dev/null)" = "mine $name" ] || fail "the user's $name was lost"
done

echo "sparse_and_look_alikes: ok"
