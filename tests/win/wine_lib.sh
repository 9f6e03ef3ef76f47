# shellcheck shell=bash disable=SC2034  # WINE_SERVER_PID is read by the tests that source this
# Helpers for running the Windows executables under Wine: a display, a prefix whose server lives
# in a given network namespace, and the check that it does. Sourced by the tests here.

# The lab tests' tally: one line per check, the counts for their last line.
PASSED=0 FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "ok   $*"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $*"; }

# start_xvfb: an X server of our own on a free display; sets DISPLAY and XVFB_PID.
start_xvfb() {
    local fifo display
    fifo=$(mktemp -u /tmp/trv-xvfb.XXXXXX)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    read -r display <"$fifo"
    rm -f "$fifo"
    export DISPLAY=:$display
}

stop_xvfb() { if [[ -n ${XVFB_PID:-} ]]; then kill "$XVFB_PID" 2>/dev/null || true; fi; XVFB_PID=; }

# wine_server_pid PREFIX: the pid of the wineserver of that prefix (its working directory is
# named after the prefix's device and inode).
wine_server_pid() {
    local want p
    want="server-$(stat -c %D "$1")-$(printf %x "$(stat -c %i "$1")")"
    for p in /proc/[0-9]*; do
        [[ $(readlink "$p/exe" 2>/dev/null) == */wineserver* ]] || continue
        [[ $(basename "$(readlink "$p/cwd" 2>/dev/null)") == "$want" ]] || continue
        echo "${p#/proc/}"
        return 0
    done
    return 1
}

# wine_up PREFIX [NETNS]: stops any server of the prefix, then makes the prefix's first Wine
# process (and so its server and device process) inside NETNS, or in our own namespace when
# none is given, and keeps the server running. With NETNS, fails unless the server really
# lives in that namespace: Wine's ICMP service sends from there.
wine_up() {
    local prefix=$1 netns=${2:-} pid
    export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
    mkdir -p "$prefix"
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if [[ -n $netns ]]; then
        ip netns exec "$netns" wineserver -p
        ip netns exec "$netns" wine cmd /c exit >/dev/null 2>&1
    else
        wineserver -p
        wine cmd /c exit >/dev/null 2>&1
    fi
    pid=$(wine_server_pid "$prefix") || { echo "no wineserver for $prefix" >&2; return 1; }
    if [[ -n $netns ]]; then
        local want have
        want=$(ip netns exec "$netns" readlink /proc/self/ns/net)
        have=$(readlink "/proc/$pid/ns/net")
        if [[ $want != "$have" ]]; then
            echo "wineserver $pid lives in $have, not in $netns ($want): refusing to go on" >&2
            return 1
        fi
    fi
    WINE_SERVER_PID=$pid
}

wine_down() { if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k 2>/dev/null || true; fi; wineserver -w 2>/dev/null || true; }
