#!/usr/bin/env bash
# Repeats and the kernel's times, on the all-alive lab, on each echo path: ping sockets, the raw
# path in the program (root) and through its helper (a user with CAP_NET_RAW, ambient).
#   - the router lets through 1000 echo requests a second, burst 100: all 254 hosts answer;
#   - the router drops every tenth echo request (10 % loss, by a counter, so that no run can
#     lose a host by chance: a host is lost only if all five of its requests are each the tenth,
#     which the repeats' shrinking rounds cannot line up): no host lost in 5 sweeps;
#   - replies delayed by 0, 50 and 4500 ms (a responder for ten hosts each of 50 and 4500 ms):
#     every reported time at least its delay (exact) and its real hold (less 1, truncation),
#     the median excess over the hold at most 3 ms, and the median of the hosts answered at
#     once 0 or 1 ms.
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
    sweep_on "$ALL" "$path" "$WORK/limit-$path"
    whole "1000/s burst 100, $path" "$WORK/limit-$path"
    measured "rate-limited, $path" "$SWEEP_MS"
    if ((SWEEP_MS <= $(bound_ms 8000))); then pass "rate-limited, $path: the sweep ends in time"; else fail "rate-limited, $path: ${SWEEP_MS} ms"; fi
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
        sweep_on "$ALL" "$path" "$WORK/loss-$path-$round"
        whole "10 % loss, $path, sweep $round" "$WORK/loss-$path-$round"
    done
done
dropped=$(ip netns exec "$RTR" nft list table ip trv_repeat | sed -n 's/.*packets \([0-9]*\).*/\1/p')
if ((dropped >= 250)); then pass "the router dropped $dropped requests"; else fail "the router dropped only ${dropped:-none}"; fi
ip netns exec "$RTR" nft delete table ip trv_repeat

# --- Delays: ten hosts 50 ms, ten 4500 ms, the rest none --------------------------------------
# The kernel has no netem here: a responder in the hosts namespace answers for the delayed hosts
# (bench/delayed-echo.py), each reply after its host's delay, counted from its read of the
# request, marked DSCP CS1; the hosts' firewall drops the kernel's own replies for them. The
# responder tells how long it really held each reply (a loaded machine makes it late by some
# ms); a reported time must be at least the delay, and at most a few ms above the hold.
HOSTS_NS=$(lab ns "$ALL" hosts)
delays=()
delayed=()
for h in 10 11 12 13 14 15 16 17 18 19; do delays+=("$h=50"); delayed+=("$PREFIX.$h"); done
for h in 30 31 32 33 34 35 36 37 38 39; do delays+=("$h=4500"); delayed+=("$PREFIX.$h"); done
ip netns exec "$HOSTS_NS" nft -f - <<NFT
table ip trv_repeat {
    chain output {
        type filter hook output priority 0;
        ip saddr { $(IFS=,; echo "${delayed[*]}") } icmp type echo-reply ip dscp != cs1 drop
    }
}
NFT
# A responder of its own for each sweep: replies still held from the sweep before (to the
# 4500 ms hosts' repeats) would otherwise be told as this sweep's.
RESPONDER=
trap 'if [[ -n $RESPONDER ]]; then kill "$RESPONDER" 2>/dev/null || true; fi; cleanup_test' EXIT
start_responder() {
    ip netns exec "$HOSTS_NS" python3 "$LAB_DIR/../../bench/delayed-echo.py" 0 "${delays[@]}" \
        >"$1" 2>&1 &
    RESPONDER=$!
    wait_for 100 grep -q ready "$1" || fail "the delayed responder did not start"
}
stop_responder() {
    kill "$RESPONDER"
    wait "$RESPONDER" 2>/dev/null || true
    RESPONDER=
}
for path in ping raw helper; do
    start_responder "$WORK/responder-$path.out"
    sweep_on "$ALL" "$path" "$WORK/delay-$path"
    stop_responder
    whole "delays, $path" "$WORK/delay-$path"
    # N TIME HELD for each delayed host: its reported time, and how long the responder held the
    # reply to its first request (the one the time is measured from), in ms.
    awk '$1 == "held" && !seen[$2]++ { print $2, $3 }' "$WORK/responder-$path.out" |
        sort -k1,1 >"$WORK/held-$path"
    tr -d '\r' <"$WORK/delay-$path/_$PREFIX.txt" | awk -F'\t' '{ split($1, a, "."); print a[4] + 0, $2 }' |
        sort -k1,1 >"$WORK/times-$path"
    # A time is at least its delay, and at least what the reply was held (truncated: less 1);
    # beyond the hold only the links' own sub-ms transit and the kernel: the median of the
    # excess at most 3 ms. Hosts answered at once by the kernel: median 0 or 1 ms.
    join "$WORK/times-$path" "$WORK/held-$path" |
        awk '{ print $1, $2, ($1 < 20) ? 50 : 4500, $2 - $3 }' >"$WORK/checked-$path"
    below=$(awk '$2 < $3 || $4 < -1' "$WORK/checked-$path" | wc -l)
    least50=$(awk '$3 == 50 { print $2 }' "$WORK/checked-$path" | sort -n | head -1)
    least4500=$(awk '$3 == 4500 { print $2 }' "$WORK/checked-$path" | sort -n | head -1)
    excess=$(awk '{ print $4 }' "$WORK/checked-$path" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 999) }')
    rest=$(awk '($1 < 10 || $1 > 39 || ($1 > 19 && $1 < 30)) { print $2 }' "$WORK/times-$path" |
        sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    measured "delays, $path: least of 50 ms, least of 4500 ms, median excess over the hold, median of the rest" \
        "$least50, $least4500, $excess, $rest"
    expect "delays, $path: the 20 delayed hosts told by the responder" 20 "$(wc -l <"$WORK/held-$path")"
    expect "delays, $path: no time below its delay or its hold" 0 "$below"
    if awk -v e="$excess" 'BEGIN { exit !(e >= -1 && e <= 3) }'; then
        pass "delays, $path: median time $excess ms above the hold (at most 3)"
    else
        fail "delays, $path: median time $excess ms above the hold (at most 3)"
    fi
    if ((rest <= 1)); then pass "delays, $path: undelayed median $rest ms"; else fail "delays, $path: undelayed median $rest ms (0 or 1)"; fi
done

((FAILED == 0)) || show_program_runs
finish
