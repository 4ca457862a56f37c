#!/usr/bin/env bash
# A name that ends in a blank, beside one that ends in a backslash instead: every way of putting the
# name on a command line (Ctrl-Enter, Ctrl-F, an association with the name macro and a trailing &,
# a typed & after Ctrl-Enter) hands the program the name with its blank, never the other file.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/names"
mkdir -p "$D" "$E2E_TMP/other"
printf 'keep' >"$D/trail "
printf 'victim' >"$D/trail\\"
ARGS="$E2E_TMP/args.sh"
OUT="$E2E_TMP/arguments"
printf '#!/bin/sh\nprintf "[%%s]\\n" "$@" >"%s.part"\nmv "%s.part" "%s"\n' "$OUT" "$OUT" "$OUT" >"$ARGS"
chmod 755 "$ARGS"
export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
printf '[Associations]\n*: %s ! &\n' "$ARGS" >"$YV_HOME/.yvl/yv.ini"
export SHELL=/bin/sh

# run_case HOW EXPECTED KEYS...: each KEY is a key name, or text to type after "type:".
run_case() {
    local how=$1 expected=$2 key
    shift 2
    rm -f "$OUT"
    wait_for 10 title_is "YV/L: $D" || fail "$how: the panel is not back on $D"
    yv_keys Home Down
    wait_for 10 status_is "trail" || fail "$how: the cursor is not on 'trail '"
    for key in "$@"; do
        case $key in
        type:*) yv_type "${key#type:}" ;;
        *) yv_keys "$key" ;;
        esac
    done
    wait_for 20 test -e "$OUT" || fail "$how: args.sh did not run"
    [ "$(cat "$OUT")" = "$expected" ] || fail "$how: the program got '$(cat "$OUT")', not '$expected'"
}

yv_start -l "$D" -r "$E2E_TMP/other"
wait_for 10 title_is "YV/L: $D" || fail "yv did not start in $D"
wait_for 10 listing_is ".." "trail" "trail\\" || fail "the left panel does not list the two names"

run_case "Ctrl-Enter" "[trail ]" "type:$ARGS " ctrl+Return Return
run_case "Ctrl-F" "[$D/trail ]" "type:$ARGS " ctrl+f Return
run_case "an association with ! and &" "[trail ]" Return
run_case "a typed & after Ctrl-Enter" "[trail ]" "type:$ARGS " ctrl+Return "type:&" Return
[ "$(cat "$D/trail ")" = keep ] && [ "$(cat "$D/trail\\")" = victim ] || fail "a file changed"
yv_quit
echo "names_ending_in_blanks: ok"
