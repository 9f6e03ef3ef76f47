#!/usr/bin/env bash
# Repeats and the kernel's times, on the all-alive lab, on each echo path: ping sockets, the raw
# path in the program (root) and through its helper (a user with CAP_NET_RAW, ambient).
#   - the router lets through 1000 echo requests a second, burst 100: all 254 hosts answer;
#   - the router drops every tenth echo request (10 % loss, by a counter, so that no run can
#     lose a host by chance: a host is lost only if all five of its requests are each the tenth,
#     which the repeats' shrinking rounds cannot line up): no host lost in 5 sweeps;
#   - replies delayed on the way by 0, 50 and 4500 ms (netem, ten hosts each for 50 and 4500):
#     every reported time at least its delay (exact), the median within 3 ms above it, and the
#     median of the undelayed hosts 0 or 1 ms.
# Each sweep ends at its usual first poll after the last answer (bounds generous, as elsewhere).
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up all
ALL=${LAB}_all
RTR=$(lab ns "$ALL" rtr)
expected_reports "$ALL" "$WORK/expected"
# The helper's user writes its reports into folders of its own.
chmod 711 "$WORK"

# sweep_on PATH DIR: one sweep of the all-alive lab on PATH (ping, raw, helper).
sweep_on() {
    local path=$1 dir=$2
    mkdir -m 777 "$dir"
    case $path in
    ping) lab pingsockets "$ALL" on; sweep "$ALL" "$dir" ;;
    raw) lab pingsockets "$ALL" off; sweep "$ALL" "$dir" ;;
    helper)
        lab pingsockets "$ALL" off
        sweep "$ALL" "$dir" setpriv --reuid=65534 --regid=65534 --clear-groups \
            --inh-caps=+net_raw --ambient-caps=+net_raw -- ;;
    esac
}

# whole DESC DIR: exit code 0, nothing on standard error, every host answering.
whole() {
    expect "$1: exit code 0" 0 "$SWEEP_RC"
    expect "$1: nothing on standard error" "" "$(cat "$2.err")"
    check_report "$1: all 254 hosts answer" "$WORK/expected/full" "$2/_$PREFIX.txt"
}

# --- A router that rate-limits echo requests ------------------------------------------------
ip netns exec "$RTR" nft -f - <<'NFT'
table ip trv_repeat {
    chain forward {
        type filter hook forward priority 0;
        icmp type echo-request limit rate over 1000/second burst 100 packets drop
    }
}
NFT
for path in ping raw helper; do
    sweep_on "$path" "$WORK/limit-$path"
    whole "1000/s burst 100, $path" "$WORK/limit-$path"
    measured "rate-limited, $path" "$SWEEP_MS"
    if ((SWEEP_MS <= 8000)); then pass "rate-limited, $path: the sweep ends by 8 s"; else fail "rate-limited, $path: ${SWEEP_MS} ms"; fi
done
ip netns exec "$RTR" nft delete table ip trv_repeat

# --- Every tenth request lost --------------------------------------------------------------
ip netns exec "$RTR" nft -f - <<'NFT'
table ip trv_repeat {
    chain forward {
        type filter hook forward priority 0;
        icmp type echo-request numgen inc mod 10 == 0 counter drop
    }
}
NFT
for path in ping raw; do
    for round in 1 2 3 4 5; do
        sweep_on "$path" "$WORK/loss-$path-$round"
        whole "10 % loss, $path, sweep $round" "$WORK/loss-$path-$round"
    done
done
dropped=$(ip netns exec "$RTR" nft list table ip trv_repeat | sed -n 's/.*packets \([0-9]*\).*/\1/p')
if ((dropped >= 250)); then pass "the router dropped $dropped requests"; else fail "the router dropped only ${dropped:-none}"; fi
ip netns exec "$RTR" nft delete table ip trv_repeat

# --- Delays: ten hosts 50 ms, ten 4500 ms, the rest none --------------------------------------
tc() { ip netns exec "$RTR" tc "$@"; }
tc qdisc add dev to-hosts root handle 1: prio bands 5
tc qdisc add dev to-hosts parent 1:4 handle 40: netem delay 50ms limit 10000
tc qdisc add dev to-hosts parent 1:5 handle 50: netem delay 4500ms limit 10000
for h in 10 11 12 13 14 15 16 17 18 19; do
    tc filter add dev to-hosts parent 1: protocol ip prio 1 u32 match ip dst "$PREFIX.$h/32" flowid 1:4
done
for h in 30 31 32 33 34 35 36 37 38 39; do
    tc filter add dev to-hosts parent 1: protocol ip prio 1 u32 match ip dst "$PREFIX.$h/32" flowid 1:5
done
for path in ping raw helper; do
    sweep_on "$path" "$WORK/delay-$path"
    whole "delays, $path" "$WORK/delay-$path"
    # delay ms: the hosts' times; each at least the delay, the median at most 3 ms above.
    while read -r delay hosts; do
        read -r least median < <(tr -d '\r' <"$WORK/delay-$path/_$PREFIX.txt" |
            awk -F'\t' -v hosts=" $hosts " '{ split($1, a, "."); n = a[4] + 0 }
                hosts ~ " " n " " || (hosts == " rest " && (n < 10 || n > 39 || (n > 19 && n < 30))) { print $2 }' |
            sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }')
        measured "delay $delay, $path: least, median" "$least, $median"
        low=$([[ $delay == rest ]] && echo 0 || echo "$delay")
        if ((least >= low && median >= low && median <= low + 3)) && { [[ $delay != rest ]] || ((median <= 1)); }; then
            pass "delay $delay ms, $path: least $least, median $median"
        else
            fail "delay $delay ms, $path: least $least, median $median (at least $low, median at most $((low + 3)); undelayed 0 or 1)"
        fi
    done <<'DELAYS'
50 10 11 12 13 14 15 16 17 18 19
4500 30 31 32 33 34 35 36 37 38 39
rest rest
DELAYS
done

((FAILED == 0)) || show_program_runs
finish
