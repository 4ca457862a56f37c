#!/usr/bin/env bash
# Attributes, file information, the INFO view and mount points in the real program: Ctrl-A changes
# a permission on disk, Ctrl-I shows the information box, Ctrl-L the INFO view in the other panel,
# and Alt-F1 lists the mount points and goes to "/".
# Shares: mounts
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
B="$E2E_TMP/right"
mkdir -p "$A" "$B"
echo text >"$A/afile"
chmod 0644 "$A/afile"
echo "About this directory" >"$A/dirinfo"
# Rows: 1 "..", 2 afile, 3 dirinfo.

yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start in $A"
wait_for 10 row_name_is 2 1 "afile" || fail "the left listing is not as expected"

# Ctrl-A on afile: the User row's X box is the third control; x sets it, Enter applies.
yv_keys Down ctrl+a
wait_for 10 dump_has " File  Attributes " || fail "Ctrl-A did not open the attributes dialog"
wait_for 10 dump_has "Owner" || fail "the attributes dialog lacks its Owner field"
yv_keys x Return
wait_for 10 dump_lacks " File  Attributes " || fail "the attributes dialog did not close"
wait_for 10 bash -c '[ "$(stat -c %a "$0")" = 744 ]' "$A/afile" || fail "afile's mode is $(stat -c %a "$A/afile"), not 744"

# Ctrl-I: the information box of afile.
yv_keys ctrl+i
wait_for 10 dump_has " File Information " || fail "Ctrl-I did not show the information box"
wait_for 10 dump_has "Type: Regular file" || fail "the information box lacks the type"
wait_for 10 dump_has "Mode: rwxr--r--" || fail "the information box lacks the new mode"
yv_keys Return
wait_for 10 dump_lacks " File Information " || fail "the information box did not close"

# Ctrl-L: the right panel shows the INFO view about the left one, with its dirinfo text.
yv_keys ctrl+l
wait_for 10 row_has 0 " INFO " || fail "Ctrl-L did not show the INFO view"
wait_for 10 dump_has "total physical memory" || fail "the INFO view lacks the memory rows"
wait_for 10 dump_has " Dir Info " || fail "the INFO view lacks the dirinfo heading"
wait_for 10 dump_has "About this directory" || fail "the INFO view lacks the dirinfo text"
yv_keys ctrl+l
wait_for 10 dump_lacks "total physical memory" || fail "Ctrl-L again did not end the INFO view"

# Alt-F1: the mount points; "/" is in the list, and choosing it takes the left panel there.
yv_keys alt+F1
wait_for 10 dump_has " Mount Points " || fail "Alt-F1 did not show the mount points"
wait_for 10 dump_has "Mount Point" || fail "the mount point dialog lacks its headings"
root_row=$(python3 -c 'import sys
rows = open(sys.argv[1], encoding="utf-8").read().split("\n")[:25]
top = next(i for i, r in enumerate(rows) if "Mount Point" in r and "Device" in r)
for i in range(top + 1, 25):
    fields = rows[i].replace("\u2551", " ").replace("\u2502", " ").split()
    if len(fields) >= 2 and fields[1] == "/":
        print(i - top - 1)
        break' "$YV_SCREEN_DUMP")
[ -n "$root_row" ] || fail "the mount points do not list /"
for _ in $(seq 1 "$root_row"); do yv_keys Down; done
yv_keys Return
wait_for 10 title_is "YV/L: /" || fail "Enter on / did not take the panel there (title '$(yv_title)')"

yv_quit
echo "file_info: ok"
