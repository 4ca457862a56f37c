#!/usr/bin/env bash
# Option errors end before any window appears: the texts and exit codes.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
export HOME="$E2E_TMP"

out=$("$YV" -e 2>/dev/null)
status=$?
[ $status -eq 1 ] || fail "yv -e ended with $status"
[ "$out" = "No file specified" ] || fail "yv -e wrote '$out'"

out=$("$YV" -l /tmp -q 2>/dev/null)
status=$?
[ $status -eq 1 ] || fail "yv -q ended with $status"
expected=$(printf 'Usage:\tyv [ini_file] [-v|-e file_name] [-l|-r directory]\n\t-v: invoke internal viewer\n\t-e: invoke internal editor\n\t-l: specify left panel'"'"'s directory\n\t-r: specify right panel'"'"'s directory')
[ "$out" = "$expected" ] || fail "usage text differs: '$out'"
[ ! -e "$E2E_TMP/.yvl" ] || fail "an option error created the per-user directory"
echo "options: ok"
