#!/usr/bin/env bash
# The program's rights, as an unprivileged user made for the test, in network namespaces of the
# test's own, sweeping loopback:
#   privilege_test.sh VARKESH
# - with cap_net_raw as a file capability and ping sockets refused, it sweeps on raw sockets that
#   it opened at start-up, holding no capability at all in any thread while the probes run;
# - with the file capability and ping sockets allowed, it sweeps holding no capability at all;
# - without the capability and with ping sockets refused, it refuses to start: exit code 2, the
#   message that says how to allow it, no report.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
require_root
make_copies "$1"
say "copies: $(getcap "$WORK/Varkesh")"

say "file capability, ping sockets refused: raw sockets opened at start, no capability kept"
sweep "$WORK/Varkesh" "$PING_SOCKETS_OFF" raw
expect_capabilities "$WORK/raw" 0000000000000000
expect_reports "$WORK/raw"

say "file capability, ping sockets allowed: no capability at all"
sweep "$WORK/Varkesh" "$PING_SOCKETS_ON" ping
expect_capabilities "$WORK/ping" 0000000000000000
expect_reports "$WORK/ping"

say "no capability, ping sockets refused: refuses to start"
mkdir -p "$WORK/none/out"
chown "$TEST_USER:$TEST_USER" "$WORK/none/out"
status=0
unshare -n env -i PATH=/usr/bin:/bin HOME=/nonexistent \
    setpriv --reuid="$TEST_USER" --regid="$TEST_USER" --clear-groups \
    "$WORK/Varkesh-plain" 127.0.0 "$WORK/none/out" >"$WORK/none/stdout" 2>"$WORK/none/stderr" ||
    status=$?
[ "$status" -eq 2 ] || fail "exit code $status, expected 2"
# Told as "<the program's title>: <message>"; this copy's title is its file name's.
[ "$(cat "$WORK/none/stderr")" = "Varkesh-plain: $NO_RIGHT_MESSAGE" ] ||
    fail "message: $(cat "$WORK/none/stderr")"
[ ! -s "$WORK/none/stdout" ] || fail "standard output: $(cat "$WORK/none/stdout")"
[ -z "$(ls -A "$WORK/none/out")" ] || fail "reports written: $(ls -A "$WORK/none/out")"
say "exit code 2 with the message, nothing written"
echo "privilege: 3 passed, 0 failed"
