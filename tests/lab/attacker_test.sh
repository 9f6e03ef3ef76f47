#!/usr/bin/env bash
# A hostile host on the scanner's LAN (lan_attacker.py in the router's namespace) that learns
# only from the echo requests to its own addresses (hosts 200-207, silent in the lab), as on a
# switched network, and a name server that stalls. Each attack against a real sweep:
#   1. ping sockets, forged replies: from one seen request, echo replies for every other
#      address with guessed identifiers and sequence numbers, with the seen data and without
#   2. ping sockets, forged silence: host unreachables quoting every guess, while 20 hosts
#      (160-179, silent in the lab, answered by lan_attacker.py late-reply in the hosts
#      namespace) answer 1.5 s late
#   3. raw path, predicted numbers: from 8 seen requests, replies with identifiers and
#      sequence numbers around the seen ones, with and without data, checksum 0
#   4. raw path, a flood of 20,000 host unreachables a second about UDP datagrams nobody sent,
#      during three sweeps of the half lab (its 127 silent hosts keep every probe's raw socket
#      open for the whole 5 s time-out, under the flood)
#   5. a name server that answers every query "truncated", then holds the TCP connection
#   6. a name server that answers every query 30 ms late (the lookups must not queue up)
# Each: exit code 0, nothing on standard error, both reports byte for byte as on a quiet network
# (no silent host alive, no live host lost); the flood costs at most 3 times the CPU time of
# the same sweep without it (plus 0.5 s, against noise on a busy machine); the stalled sweep
# ends within 20 s with every live host and no name.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up mixed half

readonly OWN=200-207 LATE=160-179
lab_half=${LAB}_half

declare -A HELPER=()
stop_helpers() {
    local name
    for name in "${!HELPER[@]}"; do
        kill "${HELPER[$name]}" 2>/dev/null || true
        wait "${HELPER[$name]}" 2>/dev/null || true
        unset "HELPER[$name]"
    done
}
undo_stall() { ip netns exec "$(lab ns "$LAB" rtr)" nft delete table ip stall 2>/dev/null || true; }
undo_slow() { ip netns exec "$(lab ns "$lab_half" rtr)" nft delete table ip slow 2>/dev/null || true; }
trap 'stop_helpers; undo_stall; undo_slow; lab pingsockets "$LAB" on; lab pingsockets "$lab_half" on; cleanup_test' EXIT

# helper NAME LAB PIECE SCRIPT ARGS...: a python helper in a lab's namespace, until stop_helpers.
helper() {
    local name=$1 lab_name=$2 piece=$3 script=$4
    shift 4
    # exec all the way down, so that the pid we keep is the helper's own.
    (exec ip netns exec "$(lab ns "$lab_name" "$piece")" python3 "$LAB_DIR/$script" "$@" \
        --seconds 240 >"$WORK/$name.log" 2>&1) &
    HELPER[$name]=$!
    wait_for 100 grep -q '^ready' "$WORK/$name.log" || { cat "$WORK/$name.log"; exit 1; }
}

# count LOG WHAT: the attacker's count of what it sent.
count() { sed -n "s/^sent $2: //p" "$1" | head -1; }

# cpu_seconds FILE: user + system seconds that /usr/bin/time wrote.
cpu_seconds() { awk '{printf "%.2f", $1 + $2}' "$1"; }

# quiet_sweep NAME SLUG LAB EXPECTED-DIR: a sweep into WORK/SLUG that must end as on a quiet
# network; its CPU time goes to WORK/SLUG.time.
quiet_sweep() {
    local name=$1 lab_name=$3 expected=$4 dir=$WORK/$2
    mkdir "$dir"
    sweep "$lab_name" "$dir" /usr/bin/time -o "$dir.time" -f "%U %S"
    measured "$name: sweep" "$SWEEP_MS"
    expect "$name: exit code 0" 0 "$SWEEP_RC"
    expect "$name: nothing on standard output or error" "" "$(cat "$dir.out" "$dir.err")"
    check_report "$name: full report as on a quiet network" "$expected/full" "$dir/$FULL"
    check_report "$name: short report as on a quiet network" "$expected/short" "$dir/$SHORT"
}

expected_reports "$LAB" "$WORK/quiet"

# --- 1. Ping sockets: forged replies from one seen request -------------------------------------
lab pingsockets "$LAB" on
helper attack1 "$LAB" rtr lan_attacker.py replies --own "$OWN"
quiet_sweep "1. forged replies (ping sockets)" replies "$LAB" "$WORK/quiet"
stop_helpers
if grep -q '^learnt' "$WORK/attack1.log"; then
    pass "1. the attacker saw a request to its own address"
else
    fail "1. the attacker saw no request"
fi
echo "     sent: $(count "$WORK/attack1.log" "forged reply") forged replies with the seen data," \
    "$(count "$WORK/attack1.log" "forged reply without data") without"

# --- 2. Ping sockets: forged unreachables before late genuine replies --------------------------
lab hosts "$LAB" | awk -F'\t' -v OFS='\t' '$1 >= 160 && $1 <= 179 {$4 = "alive"} 1' >"$WORK/late.tsv"
python3 "$LAB_DIR/reports.py" expect "$WORK/late.tsv" "$PREFIX" "$WORK/quiet-late"
helper late "$LAB" hosts lan_attacker.py late-reply --own "$LATE" --delay 1500
helper attack2 "$LAB" rtr lan_attacker.py unreachables --own "$OWN"
quiet_sweep "2. forged unreachables, replies 1.5 s late (ping sockets)" unreachables "$LAB" "$WORK/quiet-late"
stop_helpers
echo "     sent: $(count "$WORK/attack2.log" "forged unreachable") forged unreachables," \
    "$(count "$WORK/late.log" "late reply") late replies"

# --- 3. Raw path: numbers predicted from 8 seen requests ---------------------------------------
lab pingsockets "$LAB" off
helper attack3 "$LAB" rtr lan_attacker.py predict --own "$OWN" --range 8
quiet_sweep "3. predicted numbers (raw)" predicted "$LAB" "$WORK/quiet"
stop_helpers
# It attacks once it has seen 8 requests; its 8 silent addresses get up to five each (repeats
# every second within the time-out), all of which it sees.
learnt=$(grep -c '^learnt' "$WORK/attack3.log" || true)
if ((learnt >= 8 && learnt <= 40)); then
    pass "3. the attacker learnt from $learnt requests (8 to 40: 8 addresses, five requests at most)"
else
    fail "3. the attacker learnt from $learnt requests (8 to 40)"
fi
echo "     sent: $(count "$WORK/attack3.log" "predicted reply") with the seen data," \
    "$(count "$WORK/attack3.log" "predicted reply without data") without," \
    "$(count "$WORK/attack3.log" "predicted reply, tick only, checksum 0") tick only, checksum 0"
lab pingsockets "$LAB" on

# --- 4. Raw path: a flood of unrelated errors --------------------------------------------------
lab pingsockets "$lab_half" off
expected_reports "$lab_half" "$WORK/quiet-half"
quiet_sweep "4. without the flood (raw)" calm "$lab_half" "$WORK/quiet-half"
baseline=$(cpu_seconds "$WORK/calm.time")
measured "4. CPU time without the flood" "$(awk -v s="$baseline" 'BEGIN {print int(s * 1000)}')"
helper flood "$lab_half" rtr lan_attacker.py flood --own "$OWN" --rate 20000
for round in 1 2 3; do
    name="4. under the flood, sweep $round (raw)"
    quiet_sweep "$name" "flood-$round" "$lab_half" "$WORK/quiet-half"
    cpu=$(cpu_seconds "$WORK/flood-$round.time")
    measured "$name: CPU time" "$(awk -v s="$cpu" 'BEGIN {print int(s * 1000)}')"
    if awk -v c="$cpu" -v b="$baseline" 'BEGIN {exit !(c <= 3 * b + 0.5)}'; then
        pass "$name: CPU time ${cpu} s, without the flood ${baseline} s"
    else
        fail "$name: CPU time ${cpu} s, without the flood ${baseline} s"
    fi
done
stop_helpers
lab pingsockets "$lab_half" on
sed -n 's/^\(flood rate\|sent flood\)/     \1/p' "$WORK/flood.log"
flooded=$(count "$WORK/flood.log" flood)
if ((${flooded:-0} >= 20000)); then pass "4. the flood: $flooded reports"; else fail "4. the flood: only ${flooded:-0} reports"; fi

# --- 5. A name server that stalls ----------------------------------------------------------------
helper dns "$LAB" rtr stalling_dns.py 5353
ip netns exec "$(lab ns "$LAB" rtr)" nft -f - <<'EOF'
table ip stall {
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        iifname "to-scan" udp dport 53 redirect to :5353
        iifname "to-scan" tcp dport 53 redirect to :5353
    }
}
EOF
expected_reports "$LAB" "$WORK/no-names" --no-names
dir=$WORK/stall
mkdir "$dir"
sweep "$LAB" "$dir"
undo_stall
stop_helpers
measured "5. sweep against a stalling name server" "$SWEEP_MS"
expect "5. exit code 0" 0 "$SWEEP_RC"
expect "5. nothing on standard output or error" "" "$(cat "$dir.out" "$dir.err")"
check_report "5. full report: every live host, no names" "$WORK/no-names/full" "$dir/$FULL"
check_report "5. short report: every live host, no names" "$WORK/no-names/short" "$dir/$SHORT"
if ((SWEEP_MS < $(bound_ms 20000))); then pass "5. the sweep ended in time"; else fail "5. the sweep took $SWEEP_MS ms"; fi
held=$(sed -n 's/^connections held: //p' "$WORK/dns.log")
if ((${held:-0} >= 1)); then
    pass "5. the resolver went to TCP and was held ($held connections)"
else
    fail "5. no TCP connection was held: $(cat "$WORK/dns.log")"
fi

# --- 6. A name server that answers, slowly -------------------------------------------------------
# 127 names at 30 ms each: on one lookup worker alone they would take almost 4 s, far past the
# first poll. A request that waits 50 ms in the queue starts one more worker, so within the
# first second the lookups run side by side; without that rule only the one for a stall would
# add workers, and only after a second. How many at once depends on how fast the probes ask:
# under a sanitizer they may ask too slowly for a queue to form (under ThreadSanitizer 4 were
# seen once), so there the count is only shown.
helper slowdns "$lab_half" rtr slow_dns.py 5354 --delay 30
ip netns exec "$(lab ns "$lab_half" rtr)" nft -f - <<'EOF2'
table ip slow {
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        iifname "to-scan" udp dport 53 redirect to :5354
    }
}
EOF2
quiet_sweep "6. a name server 30 ms away" slow "$lab_half" "$WORK/quiet-half"
undo_slow
stop_helpers
most=$(sed -n 's/^most at once early: //p' "$WORK/slowdns.log")
if [[ -n ${LAB_SANITIZER:-} ]]; then
    echo "     under ${LAB_SANITIZER}: ${most:-0} queries at once in the first 0.9 s"
elif ((${most:-0} > 4)); then
    pass "6. the lookups ran side by side: $most queries at once in the first 0.9 s"
else
    fail "6. at most ${most:-0} queries at once in the first 0.9 s: $(tr '\n' ' ' <"$WORK/slowdns.log")"
fi

finish
