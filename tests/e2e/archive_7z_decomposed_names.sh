#!/usr/bin/env bash
# A 7z member named with a decomposed accent ("e" U+0301, as macOS writes names), by keys on the
# real 7z: the three members selected and extracted with F5 all arrive, the decomposed one byte for
# byte; a file of such a name packed into the archive with F5 is there as 7z lists it, and no box
# says "Not added".
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
D="$E2E_TMP/dest"
S="$E2E_TMP/src"
NFD=$(printf 'e\314\201')
NFD2=$(printf 'n\314\203o')
mkdir -p "$A" "$D" "$S" "$E2E_TMP/pack"
(cd "$S" && printf 'NFD\n' >"$NFD" && printf 'NFC\n' >"caf$(printf '\303\251')" && printf 'PLAIN\n' >plain &&
    7z a -bd "$A/t.7z" -- * >/dev/null) || fail "cannot make the fixture"
printf 'PACKED\n' >"$E2E_TMP/pack/$NFD2"

go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1"
}
names_in() { (cd "$1" && ls -A | grep -v '^YV#' | od -An -c | tr -s ' \n' ' '); }
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
no_extraction_left() { ! ls -A "$D" | grep -q '^YV#'; }
# The member paths as 7z stores them, byte for byte.
stored() { 7z l -slt "$1" | sed -n 's/^Path = //p' | tail -n +2 | sort | od -An -c | tr -s ' \n' ' '; }

yv_start -l "$A" -r "$D"
wait_for 30 listing_is .. t.7z || fail "the fixture directory is not listed"
go_to t.7z 1 || fail "cannot put the cursor on t.7z"
yv_keys Return
wait_for 30 title_is "YV/L: $A/t.7z" || fail "Enter on t.7z: title '$(yv_title)'"
wait_for 30 dump_has "plain" || fail "the members are not listed"
yv_keys KP_Add
wait_for 10 dump_has "Select the files" || fail "grey + did not open the Select Group dialog"
yv_keys Return
wait_for 10 dump_has "3 selected files" || fail "grey + did not select the 3 members"
yv_keys F5
wait_for 10 dump_has "Extract 3 files to" || fail "F5 shows no extract dialog"
yv_keys Return
wait_for 30 file_is "$D/plain" PLAIN || fail "F5 did not extract plain"
wait_for 30 file_is "$D/$NFD" NFD || fail "the decomposed name did not arrive as itself: $(names_in "$D")"
file_is "$D/caf$(printf '\303\251')" NFC || fail "café did not arrive: $(names_in "$D")"
[ "$(names_in "$D")" = "$(names_in "$S")" ] || fail "F5 brought other names: $(names_in "$D") for $(names_in "$S")"
wait_for 10 no_extraction_left || fail "an extraction directory stayed in $D"
dump_lacks "Not extracted" || fail "F5 said something was not extracted"

# F5 from a directory into the archive's root: the decomposed name is packed as it is.
yv_keys Tab
wait_for 10 title_is "YV/L: $D" || fail "Tab did not activate the right panel"
xdotool type --delay 20 "cd $E2E_TMP/pack" || fail "cannot type the cd"
yv_keys Return
wait_for 30 title_is "YV/L: $E2E_TMP/pack" || fail "cd into pack: title '$(yv_title)'"
wait_for 30 row_name_is 2 41 "$NFD2" || fail "pack is not listed: $(row_name 2 41 | od -c)"
yv_keys Home Down
yv_keys F5
wait_for 10 dump_has "Compress \"" || fail "F5 shows no compress dialog"
yv_keys Return
want="$(cd "$S" && (ls -A; echo "$NFD2") | sort | od -An -c | tr -s ' \n' ' ')"
wait_for 90 eval '[ "$(stored "$A/t.7z")" = "$want" ]' || fail "t.7z holds: $(stored "$A/t.7z") for $want"
sleep 1
dump_lacks "Not added" || fail "packing the decomposed name said Not added"
yv_quit
echo "PASS"
