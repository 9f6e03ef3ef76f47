#!/usr/bin/env bash
# Under Wine, in the all-alive lab behind a router that drops echo requests: Varkesh.exe on the
# echo service finds all 254 live hosts, as its repeats get the dropped requests through. Once
# with the limit routers use (1000 a second, burst 100), once with every tenth request dropped.
# Prints what it measured: the hosts found, the requests dropped, the sweep's duration.
#
# Usage: lab_rate_limit_test.sh WINDOWS_EXE   (as root: the lab needs network namespaces)
#
# Network safety: as in lab_sweep_test.sh, the prefix's first Wine process starts inside the lab,
# and the test stops unless the server is really there.
set -euo pipefail

WIN_EXE=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_SH=$HERE/../lab/lab.sh
# shellcheck source=SCRIPTDIR/wine_lib.sh
source "$HERE/wine_lib.sh"

LAB=trvr$$
WORK=$(mktemp -d /tmp/trv-win-limit.XXXXXX)

cleanup() {
    wine_down
    stop_xvfb
    "$LAB_SH" down "$LAB" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

"$LAB_SH" up "$LAB" --preset all-alive
NS=$("$LAB_SH" ns "$LAB" scan)
RTR=$("$LAB_SH" ns "$LAB" rtr)
start_xvfb
wine_up "$WORK/prefix" "$NS"
pass "wineserver $WINE_SERVER_PID lives in the lab's namespace $NS"

# sweep_behind DESC RULE: one sweep with RULE in the router's forward chain: all 254 live hosts
# found; prints the requests the rule dropped and the sweep's duration.
sweep_behind() {
    local desc=$1 rule=$2 out start took dropped found rc=0
    out=$(mktemp -d "$WORK/out.XXXXXX")
    ip netns exec "$RTR" nft -f - <<NFT
table ip trv_win_limit {
    chain forward {
        type filter hook forward priority 0;
        $rule
    }
}
NFT
    start=$(date +%s%N)
    ip netns exec "$NS" wine "$WIN_EXE" 198.51.100 "Z:${out//\//\\}" || rc=$?
    took=$((($(date +%s%N) - start) / 1000000))
    dropped=$(ip netns exec "$RTR" nft list table ip trv_win_limit | sed -nE 's/.*counter packets ([0-9]+).*/\1/p')
    ip netns exec "$RTR" nft delete table ip trv_win_limit
    if [[ $rc == 0 ]]; then pass "$desc: exit code 0"; else fail "$desc: exit code $rc"; fi
    found=$(grep -c . "$out/_198.51.100.dat" 2>/dev/null || true)
    echo "measured, $desc: ${found:-0} of 254 live hosts found, ${dropped:-?} echo requests dropped, sweep $took ms"
    if [[ $found == 254 ]]; then
        pass "$desc: all 254 live hosts found"
    else
        fail "$desc: ${found:-0} of 254 live hosts found; silent: $(grep -P '\t-1\t' "$out/_198.51.100.txt" | cut -f1 | tr -d '\r' | tr '\n' ' ')"
    fi
    DROPPED=${dropped:-0}
}

# The routers' usual limit. Wine's service sends more slowly than its bursts allow, so this may
# drop nothing here; what it dropped is printed.
sweep_behind "1000/s burst 100" "icmp type echo-request limit rate over 1000/second burst 100 packets counter drop"
# Every tenth echo request dropped, by a counter, so that no run can go without losses: a host
# is found only through its repeats when its first request is one of those.
sweep_behind "every tenth dropped" "icmp type echo-request numgen inc mod 10 == 0 counter drop"
if ((DROPPED >= 25)); then pass "every tenth dropped: $DROPPED requests dropped"; else fail "every tenth dropped: only $DROPPED requests dropped"; fi

echo "passed $PASSED, failed $FAILED"
((FAILED == 0))
