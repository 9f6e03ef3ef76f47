#!/usr/bin/env bash
# Hostile packets: forge.py, in the mixed lab's hosts namespace, answers the echo requests for four
# silent hosts with forged packets only (and, as the control, a fifth with a genuine reply behind a
# 60-byte IPv4 header, which must count), and floods the scanner with unrelated ICMP (echo replies,
# timestamp requests and replies; 1000 a second). A second forge.py, in the router's namespace on
# the scanner's own link, plays the LAN: for one silent host it answers from its own address with
# a reply right in every byte (a LAN host making silent addresses alive), and for three more it
# sends, before the host's genuine reply, such a reply from its own address, a redirect, or a
# source quench, each quoting the request. Then, on the raw path and on ping sockets:
#   - the echo tool, all forged hosts and one live host at once: the forged ones get no answer,
#     the control, the three with a decoy before their reply, and the live one their replies,
#     each from the host itself, and every exchange ends within its time-out
#   - a sweep: exit code 0, nothing on standard error, both reports byte for byte as without the
#     forgers (the forged hosts "-1 ???", every live and rejecting host as always) but for the
#     control and the three with a decoy, which answer without a name; the sweep ends at the
#     first poll after the echo time-out
# What the user sees: the reports of a quiet network. What stays: those two reports.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up mixed

# host | where the forger runs | forgery (see forge.py) | whether the host's genuine reply
# comes (after the forgery) and must count
read -r -d '' table <<'TABLE' || true
30 hosts wrong-id             no
31 hosts truncated            no
32 hosts ihl15                no
33 hosts foreign-error        no
34 hosts honest-ihl15         yes
35 rtr   elsewhere            no
36 rtr   elsewhere-then-reply yes
37 rtr   redirect-then-reply  yes
38 rtr   quench-then-reply    yes
TABLE
declare -A plan=([hosts]="" [rtr]="")
targets=() answering=()
while read -r host place kind answered; do
    targets+=("$PREFIX.$host")
    plan[$place]+=" --host $kind=$host"
    if [[ $answered == yes ]]; then answering+=("$host"); fi
done <<<"$table"
readonly TIMEOUT_MS=2000 LIVE=$PREFIX.1

# The reports of the mixed lab, with the hosts whose genuine reply comes answering (they have no
# name).
lab hosts "$LAB" | awk -F'\t' -v OFS='\t' -v hs=" ${answering[*]} " \
    'index(hs, " " $1 " ") {$4 = "alive"} 1' >"$WORK/hosts.tsv"
python3 "$LAB_DIR/reports.py" expect "$WORK/hosts.tsv" "$PREFIX" "$WORK/exp"

declare -A FORGER=()
stop_forgers() {
    local place
    for place in "${!FORGER[@]}"; do
        kill "${FORGER[$place]}" 2>/dev/null || true
        wait "${FORGER[$place]}" 2>/dev/null || true
        unset "FORGER[$place]"
    done
}
trap 'stop_forgers; cleanup_test' EXIT
for place in hosts rtr; do
    flood=()
    [[ $place == hosts ]] && flood=(--flood 1000)
    # exec all the way down, so that the pid we keep is the forger's own.
    # shellcheck disable=SC2086  # the plan is a list of words
    (exec ip netns exec "$(lab ns "$LAB" "$place")" python3 "$LAB_DIR/forge.py" ${plan[$place]} \
        "${flood[@]}" --seconds 240 >"$WORK/forge-$place.log" 2>&1) &
    FORGER[$place]=$!
    wait_for 100 grep -q '^ready' "$WORK/forge-$place.log" || { cat "$WORK/forge-$place.log"; exit 1; }
done

for path in off on; do
    lab pingsockets "$LAB" "$path"
    name="ping sockets $path"

    # --- One exchange each, all at once ---------------------------------------------------------
    start=$(date +%s%N)
    mapfile -t lines < <(in_scan "$TOOL" --timeout "$TIMEOUT_MS" --parallel "${targets[@]}" "$LIVE")
    ms=$((($(date +%s%N) - start) / 1000000))
    measured "echo tool, forged hosts under flood, time-out $TIMEOUT_MS ms, $name" "$ms"
    i=1
    while read -r host _ kind answered; do
        if [[ $answered == yes ]]; then
            expect "$name: $kind: the reply from $PREFIX.$host itself counts" \
                "host=$PREFIX.$host ok=1 time=<ms> from=$PREFIX.$host type=0 code=0 error=IE_NoError desc=\"\" timeof=<ms>" \
                "${lines[i]:-<no line>}"
        else
            expect "$name: $kind forgeries are no answer" \
                "host=$PREFIX.$host ok=0 time=-1 from= type=0 code=0 error=IE_Other desc=\"Unknown error\" timeof=-1" \
                "${lines[i]:-<no line>}"
        fi
        i=$((i + 1))
    done <<<"$table"
    expect "$name: the reply from $LIVE gets through the flood" \
        "host=$LIVE ok=1 time=<ms> from=$LIVE type=0 code=0 error=IE_NoError desc=\"\" timeof=<ms>" \
        "${lines[i]:-<no line>}"
    # Packets that do not match must not stretch an exchange past its time-out; the margin is
    # for starting the tool on a slow machine.
    if ((ms < $(bound_ms $((TIMEOUT_MS + 1500))))); then
        pass "$name: every exchange ends within its time-out (+1.5 s to start)"
    else
        fail "$name: the exchanges took $ms ms, time-out $TIMEOUT_MS ms"
    fi

    # --- A sweep -------------------------------------------------------------------------------
    dir=$WORK/sweep-$path
    mkdir "$dir"
    sweep "$LAB" "$dir"
    measured "sweep under forged answers and flood, $name" "$SWEEP_MS"
    expect "$name: sweep exit code 0" 0 "$SWEEP_RC"
    expect "$name: nothing on standard output or error" "" "$(cat "$dir.out" "$dir.err")"
    folder_holds "$name: the two reports and nothing else" "$dir" "$FULL" "$SHORT"
    check_report "$name: full report as on a quiet network" "$WORK/exp/full" "$dir/$FULL"
    check_report "$name: short report as on a quiet network" "$WORK/exp/short" "$dir/$SHORT"
    # The 5 s echo time-out, then the next poll; the upper bound only catches a hang.
    if ((SWEEP_MS >= 5000 && SWEEP_MS < $(bound_ms 12000))); then
        pass "$name: the sweep ends at the first poll after the echo time-out"
    else
        fail "$name: the sweep took $SWEEP_MS ms"
    fi
done

# --- The forgers did their part -----------------------------------------------------------------
stop_forgers
sed -n 's/^sent /     sent /p' "$WORK/forge-hosts.log" "$WORK/forge-rtr.log"
while read -r host place kind answered; do
    count=$(grep -c "^forged $kind for $PREFIX.$host\$" "$WORK/forge-$place.log" || true)
    if [[ $answered == yes ]]; then
        # One request per exchange: two exchanges on each path, each answered once.
        expect "$kind: the forger answered each of the 4 requests" 4 "$count"
    else
        expect "forged $kind answers went out" "yes" "$( ((count >= 4)) && echo yes || echo no)"
    fi
done <<<"$table"
flooded=$(awk -F': ' '/^sent flood type/ {n += $2} END {print n + 0}' "$WORK/forge-hosts.log")
if ((${flooded:-0} >= 5000)); then pass "the flood: $flooded packets"; else fail "the flood: only ${flooded:-0} packets"; fi

finish
