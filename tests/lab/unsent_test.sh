#!/usr/bin/env bash
# Requests that cannot leave the scanner: to 203.0.113.0/24, for which the scanner holds no route
# (an unreachable route: EHOSTUNREACH), and to 198.18.255.0/24, which its own firewall drops
# (EPERM). A send that fails has nothing to wait for. On the raw path and on ping sockets:
#   - the echo tool, the 254 addresses of the net at once with a 20 s time-out: every exchange
#     false with the reset outcome, and the run over before the time-out could pass
#   - a sweep: both reports written, "-1 ???" for every address, exit code 3 (the reports are
#     written, but a silent host may be a live one: not a result a script may take as one),
#     nothing on standard output or error, and the sweep ends at the first poll, before the 5 s
#     echo time-out could pass
#   - the same sweep on a terminal: the same reports and exit code, and the last line says how
#     many echoes could not be sent and why, in the system's words
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up mixed

readonly TOOL_TIMEOUT_MS=20000
# prefix | why nothing leaves | what the system says (strerror of the send's errno)
read -r -d '' nets <<'TABLE' || true
203.0.113  unrouted            No route to host
198.18.255 refused-by-firewall Operation not permitted
TABLE

for i in $(seq 1 254); do printf '%s\t-\t-\tsilent\t-\n' "$i"; done >"$WORK/silent.tsv"

for path in off on; do
    lab pingsockets "$LAB" "$path"
    while read -r prefix why reason; do
        name="$why, ping sockets $path"
        mapfile -t hosts < <(seq -f "$prefix.%g" 1 254)

        start=$(date +%s%N)
        mapfile -t lines < <(in_scan "$TOOL" --timeout "$TOOL_TIMEOUT_MS" --parallel "${hosts[@]}")
        ms=$((($(date +%s%N) - start) / 1000000))
        measured "echo tool, 254 at once, $name" "$ms"
        wrong=0
        for i in "${!hosts[@]}"; do
            [[ ${lines[i + 1]:-} == "host=${hosts[i]} ok=0 time=-1 from= type=0 code=0 error=IE_Other desc=\"Unknown error\" timeof=-1" ]] ||
                wrong=$((wrong + 1))
        done
        expect "$name: echo tool, 254 exchanges false with the reset outcome" 0 "$wrong"
        if ((ms < TOOL_TIMEOUT_MS)); then
            pass "$name: echo tool, over before the time-out ($ms ms)"
        else
            fail "$name: echo tool, $ms ms: the exchanges waited out their time-out"
        fi

        dir=$WORK/sweep-$prefix-$path
        mkdir "$dir"
        python3 "$LAB_DIR/reports.py" expect "$WORK/silent.tsv" "$prefix" "$dir.exp"
        SWEEP_PREFIX=$prefix sweep "$LAB" "$dir"
        measured "sweep, $name" "$SWEEP_MS"
        expect "$name: sweep exit code 3" 3 "$SWEEP_RC"
        expect "$name: nothing on standard output or error" "" "$(cat "$dir.out" "$dir.err")"
        folder_holds "$name: the two reports and nothing else" "$dir" "_$prefix.txt" "_$prefix.dat"
        check_report "$name: full report, every host -1 ???" "$dir.exp/full" "$dir/_$prefix.txt"
        check_report "$name: short report empty" "$dir.exp/short" "$dir/_$prefix.dat"
        ended_at_first_poll "$name"

        mkdir "$dir-tty"
        SWEEP_PREFIX=$prefix on_terminal "$LAB" "$VARKESH" "$dir-tty" "$dir.tty"
        expect "$name, terminal: exit code 3" 3 "$SWEEP_RC"
        expect "$name, terminal: the last line says how many echoes could not be sent and why" \
            "Varkesh done: 254 addresses (0 answered) swept in <ms>.<ms> s; reports $dir-tty/_$prefix.txt and $dir-tty/_$prefix.dat; 254 echoes could not be sent: $reason" \
            "$(screens "$dir.tty" | tail -n 1)"
        check_report "$name, terminal: full report unchanged" "$dir.exp/full" "$dir-tty/_$prefix.txt"
        check_report "$name, terminal: short report unchanged" "$dir.exp/short" "$dir-tty/_$prefix.dat"
    done <<<"$nets"
done

finish
