#!/usr/bin/env bash
# Networks that refuse the sweep's echoes with ICMP error reports quoting them: an answer, not
# a failure. On a terminal (script) and on each echo path: ping sockets, raw sockets in the
# program (root) and through its helper (a user holding CAP_NET_RAW):
#   - 198.18.3.0/24, which the router rejects (administratively prohibited, 3/13): both reports
#     with "-1 ???" for every address, exit code 0, the sweep over at its first poll (an error
#     ends the exchange: nobody waits for the time-out), and the last line names the router and
#     the reason: "254 refused by 192.0.2.1: Administratively prohibited"
#   - the mixed lab's own /24, whose six rejecting hosts are refused by the router, by the host
#     itself (port unreachable) and by the next router (time exceeded): the last line counts
#     them by sender and reason, the commonest first
#   - on a pipe (ping sockets) the refused /24 says nothing and exits 0
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up ref
REF=${LAB}_ref
# The helper's user writes its reports into folders of its own, and runs through this wrapper.
chmod 711 "$WORK"
cat >"$WORK/varkesh-as-user" <<EOF
#!/bin/sh
exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+net_raw \
    --ambient-caps=+net_raw -- "$VARKESH" "\$@"
EOF
chmod 755 "$WORK/varkesh-as-user"

for i in $(seq 1 254); do printf '%s\t-\t-\tsilent\t-\n' "$i"; done >"$WORK/silent.tsv"

# on_path PATH: the lab's ping sockets for PATH; sets PROGRAM.
on_path() {
    case $1 in
    ping) lab pingsockets "$REF" on; PROGRAM=$VARKESH ;;
    raw) lab pingsockets "$REF" off; PROGRAM=$VARKESH ;;
    helper) lab pingsockets "$REF" off; PROGRAM=$WORK/varkesh-as-user ;;
    esac
}

# prefix | what | paths | the refusals on the last line
read -r -d '' nets <<'TABLE' || true
198.18.3 prohibited ping,raw,helper 254 refused by 192.0.2.1: Administratively prohibited
TABLE

while read -r prefix what paths refusals; do
    python3 "$LAB_DIR/reports.py" expect "$WORK/silent.tsv" "$prefix" "$WORK/exp-$prefix"
    IFS=, read -ra path_list <<<"$paths"
    for path in "${path_list[@]}"; do
        name="$what ($prefix), $path"
        dir=$WORK/$prefix-$path
        mkdir -m 777 "$dir"
        on_path "$path"
        SWEEP_PREFIX=$prefix on_terminal "$REF" "$PROGRAM" "$dir" "$dir.tty"
        measured "sweep, $name" "$SWEEP_MS"
        expect "$name: exit code 0" 0 "$SWEEP_RC"
        expect "$name: the last line names the router and the reason" \
            "Varkesh done: 254 addresses (0 answered) swept in <ms>.<ms> s; reports $dir/_$prefix.txt and $dir/_$prefix.dat; $refusals" \
            "$(screens "$dir.tty" | tail -n 1)"
        check_report "$name: full report, every host -1 ???" "$WORK/exp-$prefix/full" "$dir/_$prefix.txt"
        check_report "$name: short report empty" "$WORK/exp-$prefix/short" "$dir/_$prefix.dat"
        ended_at_first_poll "$name"
    done
done <<<"$nets"

# On a pipe: nothing said, and the exit code of an answer.
on_path ping
dir=$WORK/pipe
mkdir "$dir"
SWEEP_PREFIX=198.18.3 sweep "$REF" "$dir"
expect "prohibited, pipe: exit code 0" 0 "$SWEEP_RC"
expect "prohibited, pipe: nothing on standard output or error" "" "$(cat "$dir.out" "$dir.err")"
check_report "prohibited, pipe: full report" "$WORK/exp-198.18.3/full" "$dir/_198.18.3.txt"

# The mixed /24: 10 net, 11 host unreachable, 13 prohibited and 15 protocol unreachable from the
# router, 12 port unreachable from the host, 14 time exceeded from the next router. The two
# paths name protocol unreachable as the outcome codes do: the echo service's status makes it
# "Administratively prohibited", the raw path's type and code "Unknown unreachable".
expected_reports "$REF" "$WORK/exp-mixed"
for path in ping raw; do
    dir=$WORK/mixed-$path
    mkdir "$dir"
    on_path "$path"
    on_terminal "$REF" "$PROGRAM" "$dir" "$dir.tty"
    case $path in
    ping) refusals="6 refused by 192.0.2.1: Administratively prohibited (2), by 192.0.2.1: Address unreachable (1), by 192.0.2.1: No route to destination (1), and 2 more" ;;
    raw) refusals="6 refused by 192.0.2.1: Address unreachable (1), by 192.0.2.1: Administratively prohibited (1), by 192.0.2.1: No route to destination (1), and 3 more" ;;
    esac
    expect "mixed, $path: exit code 0" 0 "$SWEEP_RC"
    expect "mixed, $path: the last line counts the refusals by sender and reason" \
        "Varkesh done: 254 addresses (7 answered) swept in <ms>.<ms> s; reports $dir/$FULL and $dir/$SHORT; $refusals" \
        "$(screens "$dir.tty" | tail -n 1)"
    check_report "mixed, $path: full report" "$WORK/exp-mixed/full" "$dir/$FULL"
done

finish
