#!/usr/bin/env bash
# Save Setup never loses the settings file: one that exists but cannot be read (yv run as an
# ordinary user) is left as it is with a message, and a save under a file-size limit reports the
# error, keeps the old file and the program running.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
mkdir -p "$A"
chmod 1777 "$E2E_TMP"  # the screen dump of a yv run as another user is written here
export YV_HOME="$E2E_TMP/home"
INI="$YV_HOME/.yvl/yv.ini"
mkdir -p "$YV_HOME/.yvl"

no_leftovers() { [ "$(ls -A "$YV_HOME/.yvl")" = yv.ini ]; }

# 1. An unreadable yv.ini, yv run as uid 65534 (the tests run as root, who reads every file).
if [ "$(id -u)" -eq 0 ]; then
    printf 'Hidden=on\r\n[Associations]\r\n*.x: keep me\r\n' >"$INI"
    cp "$INI" "$E2E_TMP/ini.before"
    chmod 000 "$INI"
    chown -R 65534:65534 "$YV_HOME"
    chmod 755 "$A"
    if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
        cp "$XAUTHORITY" "$E2E_TMP/xauthority"
        chmod 644 "$E2E_TMP/xauthority"
        export XAUTHORITY="$E2E_TMP/xauthority"
    fi
    YV_PREFIX=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    yv_start -l "$A" -r "$A"
    wait_for 20 dump_has "Permission denied (13)" || fail "the unreadable settings file was not reported"
    yv_keys Return
    wait_for 10 dump_lacks "Permission denied (13)" || fail "the box did not close"
    yv_keys shift+F9
    wait_for 10 dump_has "Settings not saved" || fail "Save Setup did not say why it saved nothing"
    yv_keys Return
    wait_for 10 dump_lacks "Settings not saved" || fail "the box did not close"
    # Both boxes again on the way out with AutoSave off: none; the file is as it was, mode 000.
    yv_keys F10
    wait_for 10 dump_has "Are you sure you want to exit YV/L ?" || fail "F10 did not ask"
    yv_keys Return
    yv_wait_exit 20
    [ "$(stat -c %a "$INI")" = 0 ] || fail "the settings file's mode changed: $(stat -c %a "$INI")"
    chmod 600 "$INI"
    cmp -s "$INI" "$E2E_TMP/ini.before" || fail "the unreadable settings file was overwritten"
    no_leftovers || fail "files were left beside yv.ini: $(ls -A "$YV_HOME/.yvl")"
    chown -R 0:0 "$YV_HOME"
    unset YV_PREFIX
else
    echo "settings_guard: not root, the unreadable-file case is skipped"
fi

# 2. A file-size limit below the size of the settings file: EFBIG is shown, yv goes on.
{
    printf '[Environment]\nBIG='
    head -c 60000 /dev/zero | tr '\0' 'b'
    printf '\n\n[General Options]\r\nHidden=on\r\n'
} >"$INI"
cp "$INI" "$E2E_TMP/ini.before"
YV_PREFIX=(bash -c 'ulimit -f 40 && exec "$@"' limited)
yv_start -l "$A" -r "$A"
unset YV_PREFIX
wait_for 20 title_is "YV/L: $A" || fail "yv did not start under the limit"
yv_keys shift+F9
wait_for 10 dump_has "File too large" || fail "the failed save was not reported"
yv_ended && fail "yv ended on the save"
yv_keys Return
wait_for 10 dump_lacks "File too large" || fail "the box did not close"
cmp -s "$INI" "$E2E_TMP/ini.before" || fail "the settings file changed on a failed save"
no_leftovers || fail "files were left beside yv.ini: $(ls -A "$YV_HOME/.yvl")"
yv_quit
echo "settings_guard: ok"
