#!/usr/bin/env bash
# Sweep benchmark: Varkesh against fping and nmap on the same lab network, several rounds each,
# interleaved; prints one table (median and spread of wall time, CPU time, peak RSS, hosts
# found, our ratio to each peer). Not a test: it asserts nothing, it measures. Run as root.
#
# Usage: bench/sweep-bench.sh [--rounds N] [--scenarios S0,S1,S2,S3,S4,S5,S6]
#                             [--paths ping,raw,helper]
#                             [--tools varkesh,varkesh-window,fping,nmap,fping-default,nmap-default,
#                                      nmap-echo,design-floor]
#                             [--varkesh BINARY] [--alt BINARY] [--raw FILE] [--slow]
#   S0  start-up: Varkesh without parameters (it ends at once); no lab, no peers
#   S1  254 hosts alive, all named          S3  all silent
#   S2  1-127 alive and named, 128-254 silent   S4  254 alive and named, 20 ms away
#   S5  254 alive and named behind a router that forwards at most 100 echo requests a second,
#       burst 20 (nft limit; the rest dropped)     S6  the same at 50 a second, burst 10
#   (S5 and S6 are not in the default list: they measure what a sweep finds, see "hosts found".)
#   varkesh: headless (no display variables); varkesh-window: the same binary with a window on
#         an Xvfb server of the benchmark's own (no window manager).
#   ping: unprivileged ICMP sockets allowed in the scanner namespace (Varkesh's service path)
#   raw:  not allowed, so Varkesh takes its raw-socket path. fping and nmap, run as root, open
#         raw sockets on every path.
#   helper: not allowed either, and Varkesh runs as nobody with CAP_NET_RAW as an ambient
#         capability, so that its helper holds the raw sockets (as an installed copy with the
#         file capability, started by a user, does).
#   design-floor: not run unless named; bench/design-floor.c, the least the design costs (a
#         thread per address, a socket per echo, the system's resolver, each probe's result
#         handed to the main thread while the probe waits) with nothing else. Ping path only.
#   --varkesh: measure this binary instead of building build-bench/ (Release).
#   --alt: a second Varkesh, as the tools varkesh-alt and varkesh-alt-window (for before and
#         after, interleaved).
#   --raw: also keep one line per run (tab-separated) in FILE.
#   --slow: also run nmap-default on S3, which takes about 200 s a run.
#
# Every sweep runs inside the lab's scanner namespace and targets only 198.51.100.0/24, which
# exists only inside the lab. The lab and the delayed responder are removed on every exit.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
LABSH=$ROOT/tests/lab/lab.sh
ROUNDS=5
SCENARIOS=S0,S1,S2,S3,S4
PATHS=ping,raw
TOOLS=varkesh,varkesh-window,fping,nmap,fping-default,nmap-default
VARKESH=
ALT=
RAW_COPY=
SLOW=

die() { echo "sweep-bench: $*" >&2; exit 1; }
say() { echo "sweep-bench: $*" >&2; }

while (($#)); do
    case $1 in
    --rounds) ROUNDS=$2; shift ;;
    --scenarios) SCENARIOS=$2; shift ;;
    --paths) PATHS=$2; shift ;;
    --tools) TOOLS=$2; shift ;;
    --varkesh) VARKESH=$(realpath "$2"); shift ;;
    --alt) ALT=$(realpath "$2"); shift ;;
    --raw) RAW_COPY=$2; shift ;;
    --slow) SLOW=1 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
    shift
done
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "--rounds: a positive number"
[[ -n $ALT && ,$TOOLS, != *,varkesh-alt,* ]] && TOOLS+=,varkesh-alt
[[ -n $ALT && ,$TOOLS, == *,varkesh-window,* && ,$TOOLS, != *,varkesh-alt-window,* ]] &&
    TOOLS+=,varkesh-alt-window
[[ $(id -u) == 0 ]] || die "needs root (the lab builds network namespaces; the peers use raw sockets)"

# --- what it needs ------------------------------------------------------------------------------

# shellcheck source=scripts/setup.sh
source "$ROOT/scripts/setup.sh"
# shellcheck disable=SC2034  # read by ensure_packages
packages=(
    g++ cmake make pkg-config qt6-base-dev libgtest-dev   # the build
    iproute2 procps dnsmasq-base nftables iputils-ping    # the lab
    python3                                               # S4's responder, the table
)
# Only what the chosen tools need: the peers, the window's display.
[[ ,$TOOLS, == *,fping* ]] && packages+=(fping)
[[ ,$TOOLS, == *,nmap* ]] && packages+=(nmap)
[[ ,$TOOLS, == *-window,* ]] && packages+=(xvfb)
# shellcheck disable=SC2119  # it takes no arguments
ensure_packages

if [[ -z $VARKESH ]]; then
    say "building build-bench (Release)"
    cmake -S "$ROOT" -B "$ROOT/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$ROOT/build-bench" -j"$(nproc)" --target Varkesh varkesh_window >/dev/null
    VARKESH=$ROOT/build-bench/app/Varkesh
fi
[[ -x $VARKESH ]] || die "no executable at $VARKESH"

# --- the lab, and leaving nothing behind ----------------------------------------------------------

LAB=bench$$
WORK=$(mktemp -d /tmp/sweep-bench.XXXXXX)
chmod 711 "$WORK"   # the helper path's user writes into $WORK/out
RESPONDER_PID=
XVFB_PID=

stop_responder() {
    if [[ -n $RESPONDER_PID ]]; then
        kill "$RESPONDER_PID" 2>/dev/null || true
        wait "$RESPONDER_PID" 2>/dev/null || true
        RESPONDER_PID=
    fi
}
cleanup() {
    stop_responder
    if [[ -n $XVFB_PID ]]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
    "$LABSH" down "$LAB" >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# lab_up SCENARIO: the lab for one scenario; S4's delay comes from a responder of our own,
# since netem is not in every kernel (and not in this one).
lab_up() {
    stop_responder
    "$LABSH" down "$LAB" >/dev/null 2>&1 || true
    [[ $1 == S0 ]] && return 0
    local preset limit=()
    case $1 in
    S1 | S4) preset=all-alive ;;
    S2) preset=half ;;
    S3) preset=silent ;;
    S5) preset=all-alive limit=(--echo-limit 100/20) ;;
    S6) preset=all-alive limit=(--echo-limit 50/10) ;;
    *) die "unknown scenario $1" ;;
    esac
    LAB_OWNER=$$ "$LABSH" up "$LAB" --preset "$preset" "${limit[@]}" >/dev/null 2>&1 ||
        die "the lab did not come up (run: $LABSH up test --preset $preset ${limit[*]})"
    if [[ $1 == S4 ]]; then
        local hosts
        hosts=$("$LABSH" ns "$LAB" hosts)
        ip netns exec "$hosts" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
        ip netns exec "$hosts" python3 "$ROOT/bench/delayed-echo.py" 20 >"$WORK/responder.out" 2>&1 &
        RESPONDER_PID=$!
        local tries=50
        until grep -q ready "$WORK/responder.out" 2>/dev/null; do
            ((tries-- > 0)) || die "the delayed responder did not start"
            sleep 0.1
        done
    fi
}

expected_alive() { case $1 in S1 | S4 | S5 | S6) echo 254 ;; S2) echo 127 ;; S0 | S3) echo 0 ;; esac; }

# --- one run ------------------------------------------------------------------------------------

RANGE_FIRST=198.51.100.1
RANGE_LAST=198.51.100.254
NMAP_RANGE=198.51.100.1-254   # the same 254 addresses, not the /24's .0 and .255
LAB_DNS=192.0.2.1

command_of() {   # TOOL SCENARIO -> the command line, one word per line
    if [[ $2 == S0 ]]; then
        case $1 in
        varkesh | varkesh-window) echo "$VARKESH" ;;
        varkesh-alt | varkesh-alt-window) echo "$ALT" ;;
        esac
        return
    fi
    case $1 in
    varkesh | varkesh-window) printf '%s\n' "$VARKESH" 198.51.100 "$WORK/out" ;;
    varkesh-alt | varkesh-alt-window) printf '%s\n' "$ALT" 198.51.100 "$WORK/out" ;;
    # One echo per host, 5000 ms, reverse lookups of the answering hosts.
    fping) printf '%s\n' fping -a -d -r 0 -t 5000 -g "$RANGE_FIRST" "$RANGE_LAST" ;;
    # nmap also held to all 254 at once: otherwise its congestion control, seeing no answers,
    # probes silent hosts a few at a time (S3 took 130 s).
    nmap) printf '%s\n' nmap -sn -PE --max-retries 0 --initial-rtt-timeout 5000ms \
        --min-rtt-timeout 5000ms --max-rtt-timeout 5000ms --min-hostgroup 254 \
        --min-parallelism 254 --dns-servers "$LAB_DNS" "$NMAP_RANGE" ;;
    # Their own timing defaults (fping: 3 retries from 500 ms; nmap: adaptive, four probe kinds).
    fping-default) printf '%s\n' fping -a -d -g "$RANGE_FIRST" "$RANGE_LAST" ;;
    nmap-default) printf '%s\n' nmap -sn "$NMAP_RANGE" ;;
    # nmap's own timing, but ICMP echo alone: its default also sends TCP probes, which pass a
    # limit on echo requests (S5, S6) and tell nothing about echoes.
    nmap-echo) printf '%s\n' nmap -sn -PE "$NMAP_RANGE" ;;
    design-floor) printf '%s\n' "$WORK/design-floor" 198.51.100 ;;
    *) die "unknown tool $1" ;;
    esac
}

# count_found TOOL STDOUT -> "alive named"
count_found() {
    case $1 in
    varkesh*)
        local report=$WORK/out/_198.51.100.dat
        [[ -f $report ]] || { echo "0 0"; return; }
        awk -F'\t' '{ n++ } $2 != "" { named++ } END { printf "%d %d\n", n, named }' "$report" ;;
    fping | fping-default)
        awk '{ n++ } !/^[0-9.]+$/ { named++ } END { printf "%d %d\n", n, named }' "$2" ;;
    nmap | nmap-default | nmap-echo)
        awk '/^Nmap scan report for/ { n++; if ($0 ~ /\(/) named++ } END { printf "%d %d\n", n, named }' "$2" ;;
    design-floor)
        awk -F'\t' '{ n++ } $2 != "" { named++ } END { printf "%d %d\n", n, named }' "$2" ;;
    esac
}

# run_one SCENARIO PATH TOOL ROUND: one sweep, its figures appended to the raw table.
run_one() {
    local scenario=$1 path=$2 tool=$3 round=$4 cmd
    mapfile -t cmd < <(command_of "$tool" "$scenario")
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    local status=0 display=() where=("$LABSH" exec "$LAB") as=()
    # Headless: no display variables. A window: the benchmark's Xvfb.
    [[ $tool == *-window ]] && display=(DISPLAY="$XVFB_DISPLAY")
    # Without parameters nothing is sent: no lab.
    [[ $scenario == S0 ]] && where=()
    # Through the helper: Varkesh as a user holding only CAP_NET_RAW, the peers as root.
    if [[ $path == helper && $tool == varkesh* ]]; then
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+net_raw
            --ambient-caps=+net_raw --)
        chmod 777 "$WORK/out"
    fi
    # Measured inside the namespace: the tool alone, from its start to its exit.
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/xdg" "${display[@]}" \
        "${where[@]}" "$WORK/measure" "$WORK/time" \
        "${as[@]}" "${cmd[@]}" >"$WORK/stdout" 2>"$WORK/stderr" || status=$?
    local wall user sys rss alive named
    read -r wall user sys rss <"$WORK/time" || die "$tool: no timing (exit $status)"
    read -r alive named < <(count_found "$tool" "$WORK/stdout")
    # fping ends with 1 when some host did not answer; anything else non-zero is a failure.
    if ((status != 0)) && ! [[ $tool == fping* && $status == 1 ]]; then
        say "$scenario $path $tool round $round: exit $status: $(head -c 300 "$WORK/stderr")"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scenario" "$path" "$tool" "$round" \
        "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.4f", u + s }')" "$rss" \
        "$alive" "$named" "$(expected_alive "$scenario")" "$status" >>"$WORK/raw.tsv"
}

# --- the rounds ---------------------------------------------------------------------------------

IFS=, read -ra scenario_list <<<"$SCENARIOS"
IFS=, read -ra path_list <<<"$PATHS"
IFS=, read -ra tool_list <<<"$TOOLS"
mkdir -m 0700 "$WORK/xdg"
chmod 711 "$WORK" # the helper path's user writes into $WORK/out
if [[ ,$TOOLS, == *-window,* ]]; then
    # An X server of our own, on the first free display it finds; no window manager.
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$WORK/display" 2>/dev/null &
    XVFB_PID=$!
    for ((tries = 200; tries > 0; tries--)); do [[ -s $WORK/display ]] && break; sleep 0.1; done
    [[ -s $WORK/display ]] || die "Xvfb did not start"
    XVFB_DISPLAY=:$(<"$WORK/display")
fi
gcc -O2 -static -o "$WORK/measure" "$ROOT/bench/measure.c" || die "cannot build the measuring launcher"
if [[ ,$TOOLS, == *,design-floor,* ]]; then
    gcc -O2 -pthread -o "$WORK/design-floor" "$ROOT/bench/design-floor.c" ||
        die "cannot build the design's floor"
fi
: >"$WORK/raw.tsv"

{
    echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
        "kernel $(uname -r), $(awk '{ print $1 / 1024 " MiB" }' <<<"$(grep MemTotal /proc/meminfo | awk '{ print $2 }')")"
    echo "Varkesh: $VARKESH${ALT:+; varkesh-alt: $ALT}${XVFB_DISPLAY:+; window on Xvfb $XVFB_DISPLAY}"
    command -v fping >/dev/null && echo "fping: $(fping --version 2>&1 | head -1)"
    command -v nmap >/dev/null && echo "nmap: $(nmap --version | head -1)"
    echo "rounds: $ROUNDS, interleaved (tool order rotates each round)"
} >"$WORK/header"
cat "$WORK/header" >&2

for scenario in "${scenario_list[@]}"; do
    lab_up "$scenario"
    paths_here=("${path_list[@]}")
    [[ $scenario == S0 ]] && paths_here=(-)   # no echo at all
    for path in "${paths_here[@]}"; do
        case $path in
        -) ;;
        ping) "$LABSH" pingsockets "$LAB" on ;;
        raw | helper) "$LABSH" pingsockets "$LAB" off ;;
        *) die "unknown path $path" ;;
        esac
        echo "$scenario $path: load before $(cut -d' ' -f1-3 /proc/loadavg)" >>"$WORK/loads"
        for ((round = 1; round <= ROUNDS; round++)); do
            n=${#tool_list[@]}
            for ((i = 0; i < n; i++)); do
                tool=${tool_list[(i + round - 1) % n]}
                # Start-up is ours alone: the peers have no run without parameters.
                [[ $scenario == S0 && $tool != varkesh* ]] && continue
                [[ $tool == design-floor && $path != ping ]] && continue
                [[ $path == helper && $tool != varkesh* ]] && continue
                # nmap's default timing on an all-silent /24 took 204 s per run here.
                if [[ $scenario == S3 && $tool == nmap-default && -z $SLOW ]]; then
                    ((round == 1)) && say "S3: nmap-default skipped (about 200 s a run; --slow runs it)"
                    continue
                fi
                run_one "$scenario" "$path" "$tool" "$round"
            done
            say "$scenario $path round $round/$ROUNDS done (load $(cut -d' ' -f1 /proc/loadavg))"
        done
    done
done
stop_responder
echo "end: load $(cut -d' ' -f1-3 /proc/loadavg)" >>"$WORK/loads"

[[ -n $RAW_COPY ]] && cp "$WORK/raw.tsv" "$RAW_COPY"
cat "$WORK/header"
sed 's/^/load: /' "$WORK/loads"
python3 "$ROOT/bench/summarise.py" "$WORK/raw.tsv"
