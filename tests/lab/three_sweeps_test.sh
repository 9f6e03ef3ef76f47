#!/usr/bin/env bash
# Three sweeps at once from one scanner, all on the raw path (no ping sockets), in rounds: the
# half lab's own /24 (hosts 1-127 answer), 198.18.1.0/24 (all answer) and 198.18.2.0/24 (all
# silent, yet every address has a name). Every raw socket of the three processes reads the replies
# meant for the other two, whose identifiers are unique only inside their own process; so a reply
# is ours only when it comes from our target with our sequence number and tick.
# Each round: three exit codes 0, nothing on standard output or error, and the six reports byte
# for byte: no silent host reported alive, no live host lost, every name where it belongs.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up half

# Ten rounds, or the share of them that the first argument, K/N, names: ctest runs two halves
# side by side, each in labs of its own. Under a sanitizer (LAB_SANITIZER, set by its test
# preset) four rounds in all: the plain build's ten keep the test's strength.
ROUNDS=10
[[ -z ${LAB_SANITIZER:-} ]] || ROUNDS=4
ROUNDS=$(((ROUNDS + PARTS - PART) / PARTS))
readonly ROUNDS
echo "     $ROUNDS rounds"
readonly SWEPT=${LAB}_half
# prefix | what lives there (lab.sh --extra in the fixture)
read -r -d '' nets <<'TABLE' || true
198.51.100 half
198.18.1   all
198.18.2   silent
TABLE
mapfile -t prefixes < <(awk '{print $1}' <<<"$nets")

lab pingsockets "$SWEPT" off
for prefix in "${prefixes[@]}"; do
    SWEEP_PREFIX=$prefix expected_reports "$SWEPT" "$WORK/exp-$prefix"
done

# The hosts of the expected short report that are missing from the actual one, and the other way
# round: "LOST FALSE".
differences() {
    local expected actual
    expected=$(answering "$1" "$3" | tr ' ' '\n')
    actual=$(answering "$2" "$3" 2>/dev/null | tr ' ' '\n' || true)   # no report: all lost
    echo "$(comm -23 <(sort <<<"$expected") <(sort <<<"$actual") | grep -c . || true)" \
        "$(comm -13 <(sort <<<"$expected") <(sort <<<"$actual") | grep -c . || true)"
}

declare -A lost=() false_alive=() broken=()
for round in $(seq 1 "$ROUNDS"); do
    declare -A pid=()
    start=$(date +%s%N)
    for prefix in "${prefixes[@]}"; do
        mkdir "$WORK/r$round-$prefix"
        (SWEEP_PREFIX=$prefix run_varkesh "$SWEPT" "$WORK/r$round-$prefix") &
        pid[$prefix]=$!
    done
    line=""
    for prefix in "${prefixes[@]}"; do
        dir=$WORK/r$round-$prefix rc=0
        wait "${pid[$prefix]}" || rc=$?
        echo "$rc" >"$dir.rc"
        read -r l f < <(differences "$WORK/exp-$prefix/short" "$dir/_$prefix.dat" "$prefix")
        lost[$prefix]=$((${lost[$prefix]:-0} + l))
        false_alive[$prefix]=$((${false_alive[$prefix]:-0} + f))
        line+=" $prefix: $f false alive, $l lost;"
        # Anything else wrong with the round: exit code, output, or a report line (a name, a
        # line end) that differs.
        problem=""
        ((rc == 0)) || problem="exit code $rc"
        [[ -z $(cat "$dir.out" "$dir.err") ]] || problem+=" output: $(head -c 200 "$dir.out" "$dir.err")"
        for pair in "full txt" "short dat"; do
            read -r kind ext <<<"$pair"
            out=$(python3 "$LAB_DIR/reports.py" check "$WORK/exp-$prefix/$kind" "$dir/_$prefix.$ext" 2>&1) ||
                problem+=" $out"
        done
        if [[ -n $problem ]]; then
            broken[$prefix]=$((${broken[$prefix]:-0} + 1))
            echo "     round $round, $prefix:$problem"
        fi
    done
    echo "     round $round: $((($(date +%s%N) - start) / 1000000)) ms;$line"
done

while read -r prefix what; do
    expect "$prefix ($what): no silent host reported alive in $ROUNDS rounds" 0 "${false_alive[$prefix]}"
    expect "$prefix ($what): no live host lost in $ROUNDS rounds" 0 "${lost[$prefix]}"
    expect "$prefix ($what): exit code 0, no output, both reports byte for byte in every round" \
        0 "${broken[$prefix]:-0}"
done <<<"$nets"

finish
