#!/usr/bin/env bash
# Code the user chooses never runs with a right the user lacks. Qt loads plugins named by its
# environment and by its own options; the program started through the file capability
# cap_net_raw must load none of them while it holds the right:
#   foreign_code_test.sh VARKESH PLUGINS
# PLUGINS holds real plugins (probe_plugin/) whose load-time code records the process's
# capability sets and whether it could open a packet socket (AF_PACKET sees every frame of the
# host) and how many raw sockets it holds. As an unprivileged test user, in network namespaces of the test's own, sweeping loopback:
# - the control: the plain program, with ping sockets, loads the style plugin that
#   QT_PLUGIN_PATH and QT_STYLE_OVERRIDE offer, so the plugins are real;
# - the capability copy, with ping sockets refused, is started with each variable and each of
#   Qt's options that name a plugin: no plugin runs with a capability, and no packet socket
#   opens and no raw socket is held (the plugin never loads, or loads with CapEff and CapPrm 0
#   and raw=0; the raw sockets are the helper's); Qt's options are words of
#   the folder's name, where the reports land; the reports are right on the raw path.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
require_root
make_copies "$1"
# The test user's own copy of the plugins: whoever starts the program may write them.
P=$WORK/plugins
cp -r "$2" "$P"
chown -R "$TEST_USER:$TEST_USER" "$P"
find "$P" -name '*.ran' -delete

records() { find "$P" -name '*.ran' -printf '%P: ' -exec cat {} \; 2>/dev/null; }

# Without a display the program loads no Qt at all; QT_QPA_PLATFORM=offscreen (which counts as a
# display) makes every run below load the window module and Qt with it, so each plugin has its
# chance. The control offers the style alone: the platform plugin would replace Qt's own and end
# the program before it sweeps.
say "control: the plain program loads the style plugin that QT_PLUGIN_PATH offers"
mkdir "$WORK/control-plugins"
cp -r "$P/styles" "$WORK/control-plugins/"
chown -R "$TEST_USER:$TEST_USER" "$WORK/control-plugins"
sweep "$WORK/Varkesh-plain" "$PING_SOCKETS_ON" control QT_QPA_PLATFORM=offscreen \
    QT_PLUGIN_PATH="$WORK/control-plugins" QT_STYLE_OVERRIDE=probe
record=$(cat "$WORK/control-plugins/styles/libprobe.so.ran" 2>/dev/null) ||
    fail "the probe plugin never loaded"
say "loaded without any right: $record"

passed=0
# name | variables and options that point Qt at the probe plugins
while IFS='|' read -r name setting; do
    [ -n "$name" ] || continue
    read -r -a words <<<"$setting"
    settings=(QT_QPA_PLATFORM=offscreen) options=()
    for word in "${words[@]}"; do
        word=${word//@P@/$P}
        if [[ $word == -* || ${#options[@]} -gt 0 ]]; then options+=("$word"); else settings+=("$word"); fi
    done
    sweep "$WORK/Varkesh" "$PING_SOCKETS_OFF" "$name" "${settings[@]}" -- "${options[@]}"
    expect_capabilities "$WORK/$name" 0000000000000000
    expect_raw_sockets "$WORK/$name" helper
    expect_reports "$WORK/$name"
    while IFS= read -r record; do
        [ -n "$record" ] || continue
        [[ $record == *"CapEff=0000000000000000 CapPrm=0000000000000000 packet="*" raw=0" &&
            $record != *"packet=opened"* ]] || fail "$name: a plugin ran with rights: $record"
    done < <(find "$P" -name '*.ran' -exec cat {} \;)
    say "$name: no plugin ran with a right (loaded: $(records))"
    find "$P" -name '*.ran' -delete
    passed=$((passed + 1))
done <<'CASES'
QT_PLUGIN_PATH|QT_PLUGIN_PATH=@P@
QT_QPA_PLATFORM_PLUGIN_PATH|QT_QPA_PLATFORM_PLUGIN_PATH=@P@/platforms
QT_STYLE_OVERRIDE|QT_PLUGIN_PATH=@P@ QT_STYLE_OVERRIDE=probe
QT_QPA_PLATFORMTHEME|QT_PLUGIN_PATH=@P@ QT_QPA_PLATFORMTHEME=probe
QT_QPA_GENERIC_PLUGINS|QT_PLUGIN_PATH=@P@ QT_QPA_GENERIC_PLUGINS=probe
QT_IM_MODULE|QT_PLUGIN_PATH=@P@ QT_IM_MODULE=probe
option-platformpluginpath|-platformpluginpath @P@/platforms
option-platform|-platformpluginpath @P@/platforms -platform offscreen
option-plugin|QT_PLUGIN_PATH=@P@ -plugin probe
option-style|QT_PLUGIN_PATH=@P@ -style probe
CASES
echo "foreign code: $((passed + 1)) passed, 0 failed"
