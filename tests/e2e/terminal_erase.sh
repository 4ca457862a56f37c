#!/usr/bin/env bash
# Backspace at a program's plain line prompt in the built-in terminal erases, as in any terminal:
# the line discipline's erase character is the byte the key sends, and it erases a whole UTF-8
# character. Each case types a line with a mistake mended by Backspace and checks what the program
# got; bash's own line editor (which reads the erase character too) must still erase, and so must
# the line discipline after `stty sane`, `tset` or `reset` set the erase character again.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/files"
mkdir -p "$A"
export SHELL=/bin/bash

panels_on() { dump_row 0 | grep -q '═'; }
prompt_shown() { grep -q "^$1 " "$YV_SCREEN_DUMP" 2>/dev/null; }
holds() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

yv_start -l "$A" -r "$A"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start in $A"

# name | command line | what to type at its prompt (xdotool key names; "type:" types text) | result
cases=(
    "read|printf 'name? '; read x; printf %s \"\$x\" > made_read|a b c BackSpace d Return|abd"
    "cat|printf 'text? '; cat > made_cat|a b c BackSpace d Return ctrl+d|abd"
    "password|printf 'pass? '; read -s x; printf %s \"\$x\" > made_password|a b c BackSpace d Return|abd"
    "utf8|printf 'word? '; read x; printf %s \"\$x\" > made_utf8|type:é BackSpace d Return|d"
    # Characters above U+FFFF arrive as their bytes, whatever their number (U+10044 is F10's key
    # code, U+10000 that of no key), and Backspace erases one whole.
    "astral|printf 'wide? '; read x; printf %s \"\$x\" > made_astral|type:𐁄😀𐀀 BackSpace d Return|𐁄😀d"
    "readline|bash --norc -i -c 'read -e -p \"edit? \" x; printf %s \"\$x\" > made_readline'|a b c BackSpace d Return|abd"
    # Programs that set the erase character afresh take it from TERM's terminfo (kbs): the key
    # must send that byte.
    "sane|stty sane; printf 'sane? '; read x; printf %s \"\$x\" > made_sane|a b c BackSpace d Return|abd"
    "tset|tset 2>/dev/null; printf 'tset? '; read x; printf %s \"\$x\" > made_tset|a b c BackSpace d Return|abd"
    "reset|reset 2>/dev/null; printf 'reset? '; read -s x; printf %s \"\$x\" > made_reset|a b c BackSpace d Return|abd"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name command keys expected <<<"$entry"
    yv_type "$command"
    yv_keys Return
    prompt=$(printf '%s' "$command" | sed -n "s/.*printf '\([a-z]*?\) '.*/\1/p; s/.*-p \"\([a-z]*?\) \".*/\1/p")
    # At the start of a row: the command line, which shows the command, holds the text too.
    wait_for 10 prompt_shown "$prompt" || fail "$name: the prompt '$prompt' did not show"
    for key in $keys; do
        case "$key" in
            type:*) yv_type "${key#type:}" ;;
            *) yv_keys "$key" ;;
        esac
    done
    wait_for 10 holds "$A/made_$name" "$expected" ||
        fail "$name: the program got '$(od -c "$A/made_$name" 2>/dev/null | head -2)' instead of $expected"
    wait_for 20 panels_on || fail "$name: the panels did not come back"
done
yv_quit
echo "terminal_erase: ok"
