#!/usr/bin/env bash
# Qt also loads plugins from the program's own folder and reads a qt.conf beside it, whatever
# the environment says. A user who gives their own copy the capability may put anything there,
# and the program loads it: in a process that holds no capability and no raw socket, since the
# raw sockets are its helper's.
#   plugin_folder_test.sh VARKESH PLUGINS
# As an unprivileged test user, with the test user's own copy given cap_net_raw+ep in a folder
# of theirs, the probe plugins (probe_plugin/) of a platform theme and an input context beside it
# and a qt.conf of theirs, sweeping loopback on the raw path (ping sockets refused), without a
# display and on an X display (Xvfb):
# - on the X display at least one probe plugin loads, and every load records CapEff and CapPrm 0,
#   no packet socket and no raw socket; without a display none loads (no Qt is loaded at all);
# - the program itself holds no raw socket, its helper does, with no capability;
# - the reports are right.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
require_root
command -v Xvfb >/dev/null || fail "Xvfb missing (scripts/setup.sh installs it)"
make_test_user
make_work
app=$WORK/app
mkdir "$app"
install -m 755 "$1" "$app/Varkesh"
cp -r "$2/platformthemes" "$2/platforminputcontexts" "$app/"
find "$app" -name '*.ran' -delete
# The system's plugins stay reachable, so the program still finds its platform; the file is the
# user's, and Qt reads it.
system_plugins=$(dirname "$(dirname "$(find /usr/lib -path '*/qt6/plugins/platforms/libqoffscreen.so' | head -n1)")")
printf '[Paths]\nPlugins = %s\n' "$system_plugins" >"$app/qt.conf"
# The user's folder and files; the capability last, as chown takes it away.
chown -R "$TEST_USER:$TEST_USER" "$app"
setcap cap_net_raw+ep "$app/Varkesh"
say "the user's copy: $(getcap "$app/Varkesh"), beside it: $(cd "$app" && find . -mindepth 1 -not -name Varkesh | sort | tr '\n' ' ')"

Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp -noreset -ac 3>"$WORK/display" 2>"$WORK/xvfb.log" &
xvfb=$!
CLEANUP+=("kill $xvfb")
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
display=":$(cat "$WORK/display")"

passed=0
for mode in headless xvfb; do
    settings=()
    [ "$mode" = xvfb ] && settings=(DISPLAY="$display")
    sweep "$app/Varkesh" "$PING_SOCKETS_OFF" "$mode" "${settings[@]}"
    expect_capabilities "$WORK/$mode" 0000000000000000
    expect_raw_sockets "$WORK/$mode" helper
    expect_reports "$WORK/$mode"
    records=$(find "$app" -name '*.ran' -printf '%P: ' -exec cat {} \;)
    # Without a display the program loads no Qt, so nothing in its folder can load.
    if [ "$mode" = headless ]; then
        [ -z "$records" ] || fail "headless: a plugin loaded without a display: $records"
        records="none (no Qt without a display)"
    else
        [ -n "$records" ] || fail "$mode: no probe plugin loaded from the program's folder"
    fi
    while IFS= read -r record; do
        [[ $record == *"CapEff=0000000000000000 CapPrm=0000000000000000 packet="*" raw=0" &&
            $record != *"packet=opened"* ]] || fail "$mode: a plugin ran with rights: $record"
    done < <(find "$app" -name '*.ran' -exec cat {} \;)
    say "$mode: loaded without any right or raw socket: $(tr '\n' ' ' <<<"$records")"
    find "$app" -name '*.ran' -delete
    passed=$((passed + 1))
done
echo "plugin folder: $passed passed, 0 failed"
