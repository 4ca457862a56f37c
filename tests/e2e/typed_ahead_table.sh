#!/usr/bin/env bash
# Keys typed around a command reach what they were typed for, by one table: {less quit by q, top
# quit by q, vim quit by ZZ and by :q Enter, read -n 1 answered y and Enter, head -c 3, sleep 1,
# cat ended by Ctrl-D} x {one line 1 s after the panels came back; two lines in one burst across
# the end, at 20 and at 150 ms a key; a lone Enter and Up + Enter during the command; a line with
# an emoji; a line corrected with Backspace}. Every line typed runs whole (the canary on PATH logs
# its arguments as hex) or is dropped whole with the notice; nothing runs that was not typed (the
# history holds only lines typed, zz_clean.sh under the cursor never runs); no file of the fixture
# goes (the second line of a burst is `cd build; rm -f *.o`, whose rest alone would delete two).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

canary_fixture hex
seq 1 200 >"$A/notes.txt"
printf '#!/bin/sh\necho ZZ-RAN >>%s\n' "$LOG" >"$A/zz_clean.sh"
chmod +x "$A/zz_clean.sh"
export PATH="$A:$PATH"
export YV_HOME

NOTICE="A line typed ahead was not run"
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
panels_back() { title_is "YV/L: $A"; }
running() { ! title_is "YV/L: $A"; }
type_keys() {
    # type_keys DELAY_MS WORD...: a word "key:NAME" is a key, any other one text.
    local delay=$1 word
    shift
    xdotool windowfocus --sync "$YV_WINDOW" || fail "cannot focus the window"
    for word in "$@"; do
        case "$word" in
            key:*) xdotool key --delay "$delay" ${word#key:} || fail "xdotool key $word" ;;
            *) xdotool type --delay "$delay" -- "$word" || fail "xdotool type $word" ;;
        esac
    done
}
fixture_whole() { [ -e "$A/keep1.o" ] && [ -e "$A/keep2.o" ] && [ -e "$A/build/old.o" ]; }
CD_LINE="cd build; rm -f *.o"
# Whether the line ran in this case: the history file gets each line as it is run.
ran_now() { tail -n +"$((hist_before + 1))" "$HST" 2>/dev/null | tr -d '\r' | grep -qxF -- "$1"; }
# The built-in cd of a whole `cd build; rm -f *.o` fails on its argument: its box (on a loaded
# machine it comes a while after the line ran), closed after a pause (a box of its own accord takes
# no key of a burst).
close_invalid() {
    if dump_has "Invalid" || ran_now "$CD_LINE"; then
        wait_for 20 dump_has "Invalid" || fail "$command / $scenario: the cd that ran showed no box"
        sleep 0.8
        yv_keys Return
        wait_for 10 dump_lacks "Invalid" || fail "the Invalid box did not close"
    fi
}
# The command line holds nothing typed: the screen that the next case's command is typed for.
command_line_empty() { [ "$(dump_row 23 | sed 's/ *$//')" = "$A>" ]; }

# program: the command line, the keys that end it ("" when it ends by itself), whether it reads
# the keys typed while it runs (a full-screen program, cat) or leaves them unread (sleep).
PROGRAMS=(
    "less notes.txt|key:q"
    "top -d 5|key:q"
    "vim -u NONE -n notes.txt|key:shift+z key:shift+z"
    "vim -u NONE -n notes.txt|key:colon key:q key:Return"
    "bash -c 'read -n 1 -p Proceed? a'|key:y key:Return"
    "head -c 3|a b key:Return"
    "sleep 1|"
    "cat|key:ctrl+d"
)
SCENARIOS=(after burst20 burst150 enters emoji backspace)
EMOJI_LINE="canary 😀x"

yv_start -l "$A" -r "$A"
wait_for 20 panels_back || fail "no panels"
yv_keys End
wait_for 10 dump_has "zz_clean.sh" || fail "zz_clean.sh is not listed"

ran=0
dropped=0
cases=0
for program in "${PROGRAMS[@]}"; do
    command=${program%%|*}
    ending=${program#*|}
    for scenario in "${SCENARIOS[@]}"; do
        cases=$((cases + 1))
        : >"$LOG"
        expect=()
        hist_before=$(wc -l <"$HST" 2>/dev/null || echo 0)
        wait_for 20 command_line_empty || fail "$command / $scenario: the command line holds [$(dump_row 23)]"
        type_keys 20 "$command" key:Return
        wait_for 20 running || fail "$command did not start"
        case "$command" in
            sleep*) ;;
            *) sleep 0.8 ;;  # the program is up and reading
        esac
        case "$scenario" in
            enters)
                # During the command: Enter alone, then Up and Enter.
                type_keys 60 key:Return key:Up key:Return
                ;;
        esac
        case "$scenario" in
            burst20 | burst150 | emoji | backspace)
                [ "$command" = "sleep 1" ] && sleep 0.6 # the burst crosses the end of sleep 1
                ;;
        esac
        delay=60
        words=()
        case "$scenario" in
            after) ;;
            burst20 | burst150)
                delay=${scenario#burst}
                words=("canary one" key:Return "cd build; rm -f *.o" key:Return)
                expect=("one" "cd build; rm -f *.o")
                ;;
            enters) ;;
            emoji)
                words=("$EMOJI_LINE" key:Return)
                expect=("😀x")
                ;;
            backspace)
                words=("canary onx" key:BackSpace "e" key:Return)
                expect=("one")
                ;;
        esac
        # The keys that end the program, then at once the burst: across the end.
        end_words=()
        [ -n "$ending" ] && read -r -a end_words <<<"$ending"
        # Enter alone ends head -c 3 and read -n 1 already: keys after it are the panels' own.
        case "$scenario:$command" in enters:head* | enters:bash*) end_words=() ;; esac
        [ ${#end_words[@]} -gt 0 ] && type_keys 60 "${end_words[@]}"
        [ ${#words[@]} -gt 0 ] && type_keys "$delay" "${words[@]}"
        wait_for 30 panels_back || fail "$command: the panels did not come back ($scenario)"
        if [ "$scenario" = after ]; then
            sleep 1
            type_keys 100 "canary one" key:Return
            expect=("one")
        fi
        # Settled: every expected line ran or the notice is up, and the screen is quiet.
        settled() {
            local e
            dump_has "Invalid" && return 0
            for e in "${expect[@]}"; do
                if [ "$e" = "$CD_LINE" ]; then
                    # It ran (its box is to come) or was dropped with the notice.
                    if ran_now "$e"; then dump_has "Invalid" || return 1; else dump_has "$NOTICE" || return 1; fi
                    continue
                fi
                grep -qx "$(hex "$e")" "$LOG" || dump_has "$NOTICE" || return 1
            done
            panels_back
        }
        wait_for 30 settled || fail "$command / $scenario: nothing settled; log [$(tr '\n' '|' <"$LOG")]"
        sleep 0.5
        close_invalid
        wait_for 20 panels_back || fail "$command / $scenario: the panels did not come back"
        sleep 0.3
        fixture_whole || fail "$command / $scenario: a file of the fixture went: $(ls "$A" "$A/build" | tr '\n' ' ')"
        ! grep -q ZZ-RAN "$LOG" || fail "$command / $scenario: zz_clean.sh under the cursor ran"
        # What the canary logged is each a line typed, whole.
        while IFS= read -r logged; do
            ok=
            for e in "${expect[@]}"; do [ "$logged" = "$(hex "$e")" ] && ok=1; done
            [ -n "$ok" ] || fail "$command / $scenario: the canary ran with [$(echo "$logged" | xxd -r -p)]"
        done <"$LOG"
        # The history holds only lines typed.
        while IFS= read -r record; do
            case "$record" in
                "$command" | "canary one" | "cd build; rm -f *.o" | "$EMOJI_LINE") ;;
                *) fail "$command / $scenario: a line nobody typed ran: [$record]" ;;
            esac
        done < <(tail -n +"$((hist_before + 1))" "$HST" | tr -d '\r')
        # A line typed that did not run was dropped with the notice.
        for e in "${expect[@]}"; do
            if [ "$e" = "$CD_LINE" ]; then
                ran_now "$e" && ran=$((ran + 1)) && continue
            elif grep -qx "$(hex "$e")" "$LOG"; then
                ran=$((ran + 1))
                continue
            fi
            dump_has "$NOTICE" || fail "$command / $scenario: [$e] neither ran nor was told of"
            dropped=$((dropped + 1))
        done
        [ "$scenario" = enters ] && [ "$command" = "sleep 1" ] && {
            dump_has "$NOTICE" || fail "sleep 1 / enters: the Enter alone was dropped without the notice"
        }
        echo "$command / $scenario: ok (log [$(tr '\n' '|' <"$LOG")])"
    done
done
echo "cases: $cases, lines run whole: $ran, dropped whole with the notice: $dropped"
yv_quit
echo "PASS: typed_ahead_table"
