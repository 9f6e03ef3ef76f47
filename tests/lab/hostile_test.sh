#!/usr/bin/env bash
# Hostile packets: forge.py, in the mixed lab's hosts namespace, answers the echo requests for four
# silent hosts with forged packets only (and, as the control, a fifth with a genuine reply behind a
# 60-byte IPv4 header, which must count), and floods the scanner with unrelated ICMP (echo replies,
# timestamp requests and replies; 1000 a second). Then, on the raw path and on ping sockets:
#   - the echo tool, all forged hosts and one live host at once: the forged ones get no answer,
#     the control and the live one their replies, and every exchange ends within its time-out
#   - a sweep: exit code 0, nothing on standard error, both reports byte for byte as without the
#     forger (the forged hosts "-1 ???", every live and rejecting host as always) but for the
#     control, which answers without a name; the sweep ends at the first poll after the echo
#     time-out
# What the user sees: the reports of a quiet network. What stays: those two reports.
source "$(dirname "$0")/lib.sh"
source "$LAB_DIR/sweep_lib.sh"

# host | forgery (see forge.py)
read -r -d '' table <<'TABLE' || true
30 wrong-id
31 truncated
32 ihl15
33 foreign-error
TABLE
readonly CONTROL=34
forged=() plan=()
while read -r host kind; do
    forged+=("$PREFIX.$host")
    plan+=(--host "$kind=$host")
done <<<"$table"
plan+=(--host "honest-ihl15=$CONTROL")
readonly TIMEOUT_MS=2000 LIVE=$PREFIX.1

# The reports of the mixed lab, with the control answering (it has no name).
lab hosts "$LAB" | awk -F'\t' -v OFS='\t' -v h="$CONTROL" '$1 == h {$4 = "alive"} 1' >"$WORK/hosts.tsv"
python3 "$LAB_DIR/reports.py" expect "$WORK/hosts.tsv" "$PREFIX" "$WORK/exp"

FORGER=
stop_forger() {
    [[ -n $FORGER ]] || return 0
    kill "$FORGER" 2>/dev/null || true
    wait "$FORGER" 2>/dev/null || true
    FORGER=
}
trap 'stop_forger; cleanup_test' EXIT
# exec all the way down, so that the pid we keep is the forger's own.
(exec ip netns exec "$(lab ns "$LAB" hosts)" python3 "$LAB_DIR/forge.py" "${plan[@]}" \
    --flood 1000 --seconds 240 >"$WORK/forge.log" 2>&1) &
FORGER=$!
wait_for 100 grep -q '^ready' "$WORK/forge.log" || { cat "$WORK/forge.log"; exit 1; }

for path in off on; do
    lab pingsockets "$LAB" "$path"
    name="ping sockets $path"

    # --- One exchange each, all at once ---------------------------------------------------------
    start=$(date +%s%N)
    mapfile -t lines < <(in_scan "$TOOL" --timeout "$TIMEOUT_MS" --parallel "${forged[@]}" \
        "$PREFIX.$CONTROL" "$LIVE")
    ms=$((($(date +%s%N) - start) / 1000000))
    measured "echo tool, forged hosts under flood, time-out $TIMEOUT_MS ms, $name" "$ms"
    i=1
    while read -r host kind; do
        expect "$name: $kind forgeries are no answer" \
            "host=$PREFIX.$host ok=0 time=-1 from= type=0 code=0 error=IE_Other desc=\"Unknown error\" timeof=-1" \
            "${lines[i]:-<no line>}"
        i=$((i + 1))
    done <<<"$table"
    for host in "$PREFIX.$CONTROL" "$LIVE"; do
        expect "$name: the reply from $host gets through the flood" \
            "host=$host ok=1 time=<ms> from=$host type=0 code=0 error=IE_NoError desc=\"\" timeof=<ms>" \
            "${lines[i]:-<no line>}"
        i=$((i + 1))
    done
    # Packets that do not match must not stretch an exchange past its time-out; the margin is
    # for starting the tool on a slow machine.
    if ((ms < TIMEOUT_MS + 1500)); then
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
    if ((SWEEP_MS >= 5000 && SWEEP_MS < 12000)); then
        pass "$name: the sweep ends at the first poll after the echo time-out"
    else
        fail "$name: the sweep took $SWEEP_MS ms"
    fi
done

# --- The forger did its part ------------------------------------------------------------------
stop_forger
sed -n 's/^sent /     sent /p' "$WORK/forge.log"
while read -r host kind; do
    expect "forged $kind answers went out" "yes" \
        "$( (($(grep -c "^forged $kind for $PREFIX.$host\$" "$WORK/forge.log") >= 4)) && echo yes || echo no)"
done <<<"$table"
expect "the control's genuine answers went out" 4 "$(grep -c "^forged honest-ihl15 for $PREFIX.$CONTROL\$" "$WORK/forge.log")"
flooded=$(awk -F': ' '/^sent flood type/ {n += $2} END {print n + 0}' "$WORK/forge.log")
if ((${flooded:-0} >= 5000)); then pass "the flood: $flooded packets"; else fail "the flood: only ${flooded:-0} packets"; fi

finish
