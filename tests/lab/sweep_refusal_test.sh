#!/usr/bin/env bash
# The real Varkesh, headless, where something refuses it:
#   - no right to ping (no ping sockets, CAP_NET_RAW dropped): it refuses before any window
#   - a read-only report in the folder: "File access denied", exit code 1, the file unchanged
#   - a report name that is a symbolic link: the link is replaced, its target untouched
#   - a DNS server that swallows every query: the sweep still ends, with empty names
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up mixed all
lab_all=${LAB}_all
hex() { od -An -tx1 | tr -d ' \n'; }

# --- No right to ping: refused before any window, nothing written -----------------------------
lab pingsockets "$LAB" off
mkdir "$WORK/noright"
# shellcheck disable=SC2016  # the inner shell expands them
sweep "$LAB" "$WORK/noright" capsh --drop=cap_net_raw -- -c 'exec "$0" "$@"'
if ((SWEEP_RC != 0)); then pass "no right to ping: non-zero exit code ($SWEEP_RC)"; else fail "no right to ping: exit code 0"; fi
expect "no right to ping: the message names both ways to allow pinging" \
    "Varkesh: This process may not send ICMP echo requests: the kernel refuses it both ping sockets and raw sockets. Either allow ping sockets for the user's group, for example with sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" (the range must include the user's group), or give the program the raw-socket right with setcap cap_net_raw+ep Varkesh (or run it as root)." \
    "$(cat "$WORK/noright.err")"
folder_holds "no right to ping: no file" "$WORK/noright"
# It ends before the window and the probes: no echo time-out, no poll.
if ((SWEEP_MS < $(bound_ms 3000))); then pass "no right to ping: refused at once"; else fail "no right to ping: took $SWEEP_MS ms"; fi

# The same namespace with CAP_NET_RAW kept sweeps: the refusal above came from the dropped right.
lab pingsockets "$lab_all" off
mkdir "$WORK/raw"
sweep "$lab_all" "$WORK/raw"
expect "ping sockets off, CAP_NET_RAW kept: the sweep runs (exit code 0)" 0 "$SWEEP_RC"
lab pingsockets "$lab_all" on

expected_reports "$lab_all" "$WORK/exp"

# --- An existing read-only report --------------------------------------------------------------
# read-only report | the other report afterwards: absent, or complete
read -r -d '' table <<'TABLE' || true
txt absent
dat complete
TABLE
while read -r which other; do
    dir=$WORK/readonly-$which
    mkdir "$dir"
    locked=_$PREFIX.$which
    printf 'an earlier report\r\n' >"$dir/$locked"
    chmod 444 "$dir/$locked"
    sweep "$lab_all" "$dir"
    expect "read-only $locked: exit code 1" 1 "$SWEEP_RC"
    expect "read-only $locked: the error on standard error" "Varkesh: File access denied." "$(cat "$dir.err")"
    expect "read-only $locked: unchanged, byte for byte" "$(printf 'an earlier report\r\n' | hex)" "$(hex <"$dir/$locked")"
    expect "read-only $locked: still read-only" "444" "$(stat -c %a "$dir/$locked")"
    if [[ $other == absent ]]; then
        folder_holds "read-only $locked: the short report is not attempted" "$dir" "$locked"
    else
        folder_holds "read-only $locked: the full report and the read-only one, no temporary file" \
            "$dir" "$FULL" "$SHORT"
        check_report "read-only $locked: the full report is complete" "$WORK/exp/full" "$dir/$FULL"
    fi
done <<<"$table"

# --- Report names that are symbolic links: replaced, not followed --------------------------------
dir=$WORK/links
mkdir -p "$dir" "$WORK/elsewhere"
for report in "$FULL" "$SHORT"; do
    printf 'not a report\n' >"$WORK/elsewhere/$report"
    ln -s "$WORK/elsewhere/$report" "$dir/$report"
done
sweep "$lab_all" "$dir"
expect "symbolic links: exit code 0" 0 "$SWEEP_RC"
for report in "$FULL" "$SHORT"; do
    expect "symbolic link $report: replaced by a plain file" "regular file" "$(stat -c %F "$dir/$report")"
    expect "symbolic link $report: its target unchanged" "not a report" "$(cat "$WORK/elsewhere/$report")"
done
check_report "symbolic links: the full report in place of the link" "$WORK/exp/full" "$dir/$FULL"
check_report "symbolic links: the short report in place of the link" "$WORK/exp/short" "$dir/$SHORT"

# --- A silent DNS server: the lookups run into the resolver's time-outs, names come out empty --
lab dns "$lab_all" off
expected_reports "$lab_all" "$WORK/exp-nodns" --no-names
mkdir "$WORK/nodns"
sweep "$lab_all" "$WORK/nodns"
lab dns "$lab_all" on
measured "all alive, silent DNS server" "$SWEEP_MS"
expect "silent DNS server: exit code 0" 0 "$SWEEP_RC"
check_report "silent DNS server: every host answers, every name empty" "$WORK/exp-nodns/full" "$WORK/nodns/$FULL"
check_report "silent DNS server: short report with empty names" "$WORK/exp-nodns/short" "$WORK/nodns/$SHORT"
# The resolver gives up after its own time-outs (5 s, two tries by default); the bound only
# catches a sweep that never ends.
if ((SWEEP_MS < 60000)); then pass "silent DNS server: the sweep ends within 60 s"; else fail "silent DNS server: took $SWEEP_MS ms"; fi

finish
