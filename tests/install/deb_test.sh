#!/usr/bin/env bash
# The Debian package, built with cpack from a build and installed on this machine with dpkg
# (removed again at the end):
#   deb_test.sh BUILD_DIR VERSION
# - lintian finds no error and no warning in it; hardening-check passes on its program;
# - its control fields: name, library dependencies found by dpkg-shlibdeps, setcap recommended;
#   project()'s VERSION in the package, its changelog and its man page;
# - its postinst gives cap_net_raw+ep to /usr/bin/Varkesh exactly where ping sockets are not
#   open to every group (installed inside network namespaces whose ping_group_range differs);
# - the installed program sweeps loopback as a test user in a namespace, on the raw path, with
#   no capability left while the probes run;
# - dpkg --purge leaves nothing behind.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
require_root
command -v dpkg-deb >/dev/null || skip "no dpkg"
command -v lintian >/dev/null || fail "lintian missing (scripts/setup.sh installs it)"
version=$2
# The machine's one /usr: a run of this test from another build waits for this one.
exec {system_lock}>/run/lock/trelvano-system-packages.lock
flock "$system_lock"
if dpkg-query -W -f='${Status}' trelvano 2>/dev/null | grep -q 'ok installed' || [ -e /usr/bin/Varkesh ]; then
    skip "trelvano is installed on this machine already; the test would replace it"
fi
make_test_user
make_work

cpack -G DEB -B "$WORK/cpack" --config "$1/CPackConfig.cmake" >"$WORK/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$WORK/cpack.log")"
deb=$(echo "$WORK"/cpack/trelvano_*.deb)
[ -f "$deb" ] || fail "no package in $WORK/cpack"
[ "$(dpkg-deb -f "$deb" Package)" = trelvano ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6core6 libqt6dbus6 libqt6gui6 libqt6widgets6 libstdc++6 libxcb1; do
    tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -q -x -F "$library" ||
        fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = libcap2-bin ] || fail "Recommends"
say "$(basename "$deb"): Depends $depends; Recommends libcap2-bin"

# Info tags are shown, each explained in packaging/CMakeLists.txt; errors and warnings fail.
lintian --display-info --fail-on error,warning "$deb" >"$WORK/lintian.log" 2>&1 ||
    fail "lintian: $(grep -v 'running with root privileges' "$WORK/lintian.log")"
tags=$(grep -E '^[EWIXP]: ' "$WORK/lintian.log" || true)
say "lintian: ${tags:-no tags}"

# One version, project()'s: in the package, at the top of its changelog, in its man page.
mkdir "$WORK/unpacked"
dpkg-deb -x "$deb" "$WORK/unpacked"
docs="$WORK/unpacked/usr/share/doc/trelvano"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
zcat "$docs/changelog.gz" >"$WORK/changelog"
[ "$(dpkg-parsechangelog -l "$WORK/changelog" -S Version)" = "$version" ] ||
    fail "changelog version: $(head -1 "$WORK/changelog")"
[ "$(dpkg-parsechangelog -l "$WORK/changelog" -S Maintainer)" = "$(dpkg-deb -f "$deb" Maintainer)" ] ||
    fail "changelog and package name different maintainers"
# The program may carry cap_net_raw: it is built as Debian hardens its own packages.
command -v hardening-check >/dev/null || fail "hardening-check missing (devscripts; scripts/setup.sh installs it)"
# Control-flow protection is asked for (-fcf-protection) but not required: the linker keeps its
# mark only when every object of the link has it.
hardening-check --nocfprotection "$WORK/unpacked/usr/bin/Varkesh" >"$WORK/hardening.log" 2>&1 ||
    fail "hardening-check: $(cat "$WORK/hardening.log")"
say "hardening-check: $(grep -c ': yes' "$WORK/hardening.log") checks yes, none failed"
title=$(zcat "$WORK/unpacked/usr/share/man/man1/Varkesh.1.gz" | grep '^\.TH ' || true)
[[ $title == '.TH VARKESH 1 '*" \"Trelvano $version\" "* ]] || fail "man page: $title"
say "version $version in the package, its changelog and its man page"

# install_with RANGE: installs the package with the postinst seeing RANGE as ping_group_range.
install_with() {
    CLEANUP+=("dpkg --purge trelvano >/dev/null 2>&1")
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare -n bash -c 'echo "$1" >/proc/sys/net/ipv4/ping_group_range && dpkg -i "$2"' \
        _ "$1" "$deb" >"$WORK/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$WORK/dpkg.log")"
}
# expect_capability RANGE TEXT: after installing with RANGE, getcap prints TEXT.
expect_capability() {
    install_with "$1"
    local got
    got=$(getcap /usr/bin/Varkesh)
    [ "$got" = "$2" ] || fail "ping_group_range \"$1\": getcap gave \"$got\", expected \"$2\""
    say "ping_group_range \"$1\": ${2:-no capability}"
}

FILES=(/usr/bin/Varkesh /usr/share/man/man1/Varkesh.1.gz /usr/share/applications/trelvano.desktop
    /usr/share/icons/hicolor/scalable/apps/trelvano.svg /usr/share/doc/trelvano/copyright
    /usr/share/doc/trelvano/changelog.gz)
expect_capability "$PING_SOCKETS_OFF" "/usr/bin/Varkesh cap_net_raw=ep"
for file in "${FILES[@]}"; do
    [ -f "$file" ] || fail "$file not installed"
done
! ldd /usr/bin/Varkesh | grep 'not found' || fail "a library is missing"
[ "$(man -w Varkesh)" = /usr/share/man/man1/Varkesh.1.gz ] || fail "man -w Varkesh: $(man -w Varkesh)"
say "installed files in place, man finds Varkesh(1)"

say "the installed program as a user, ping sockets refused"
sweep /usr/bin/Varkesh "$PING_SOCKETS_OFF" installed
expect_capabilities "$WORK/installed" 0000000000000000
expect_raw_sockets "$WORK/installed" helper
expect_reports "$WORK/installed"

# Reinstalling where every group may use ping sockets takes the capability away again.
expect_capability "$PING_SOCKETS_ON" ""
expect_capability "0 4294967294" ""
expect_capability "100 60000" "/usr/bin/Varkesh cap_net_raw=ep"
expect_capability "1 2147483647" "/usr/bin/Varkesh cap_net_raw=ep"

dpkg --purge trelvano >"$WORK/dpkg.log" 2>&1 || fail "dpkg --purge: $(cat "$WORK/dpkg.log")"
for file in "${FILES[@]}"; do
    [ ! -e "$file" ] || fail "$file left after purge"
done
! dpkg-query -W -f='${Status}' trelvano 2>/dev/null | grep -q installed || fail "still installed"
say "purged: nothing left"
echo "deb: 7 passed, 0 failed"
