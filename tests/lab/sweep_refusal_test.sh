#!/usr/bin/env bash
# The real Varkesh, headless, where something refuses it:
#   - no right to ping (no ping sockets, CAP_NET_RAW dropped): it refuses before any window
#   - a report that cannot be written (read-only, another user's, a read-only or sticky folder,
#     a prefix that names no file): refused before any echo, exit code 2, the file named
#   - a report name that is a symbolic link: the link is replaced, its target untouched
#   - a DNS server that swallows every query: the sweep still ends, with empty names
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up mixed all
lab_all=${LAB}_all
trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }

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

# --- Reports that cannot be written: refused before any echo ------------------------------------
# Found out when the folder is opened, without changing anything there: exit code 2, one line
# that names the file, no echo on the lab's link, whatever was in the folder untouched. The
# user's cases run as a test user of their own: root may write where they may not. A prefix
# that could name no file (a "/", 300 characters) is no network, refused with the command line
# (lab_command_line).
user=trelvano-$TAG
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    --user-group "$user"
trap 'userdel "$user" 2>/dev/null || true; cleanup_test' EXIT
chmod 711 "$WORK"
lab pingsockets "$lab_all" on
# shellcheck disable=SC2034  # the table's commands use it, through eval
readonly EARLIER=$'an earlier report\r\n'
# name | who sweeps | the prefix | how the folder is made (in $d, as root) | the file named | reason
read -r -d '' table <<'TABLE' || true
readonly-txt    | root | -          | printf %s "$EARLIER" >"$d/$FULL"; chmod 444 "$d/$FULL"               | $FULL           | File access denied
readonly-dat    | root | -          | printf %s "$EARLIER" >"$d/$SHORT"; chmod 444 "$d/$SHORT"             | $SHORT          | File access denied
others-report   | user | -          | chown "$user:" "$d"; printf %s "$EARLIER" >"$d/$FULL"                | $FULL           | File access denied
readonly-folder | user | -          | chown "$user:" "$d"; chmod 555 "$d"                                  | $FULL           | File access denied
sticky-folder   | user | -          | chmod 1777 "$d"; printf %s "$EARLIER" >"$d/$FULL"; chmod 666 "$d/$FULL" | $FULL        | File access denied
TABLE
capture_start "$WORK/refusals.pcap" "$lab_all"
while IFS='|' read -r name who prefix make file reason; do
    name=$(trim "$name") who=$(trim "$who") prefix=$(trim "$prefix") reason=$(trim "$reason")
    d=$WORK/refused-$name
    mkdir "$d"
    eval "$make"
    file=$(eval echo "$(trim "$file")")
    before=$(cd "$d" && find . -mindepth 1 -printf '%p %u %m\n' -exec sha256sum {} + 2>/dev/null | sort)
    as=()
    [[ $who == user ]] && as=(setpriv --reuid="$user" --regid="$user" --clear-groups --)
    [[ $prefix != - ]] && export SWEEP_PREFIX=$prefix
    sweep "$lab_all" "$d" "${as[@]}"
    unset SWEEP_PREFIX
    expect "$name: exit code 2" 2 "$SWEEP_RC"
    expect "$name: one line naming the file" "Varkesh: cannot write $d/$file: $reason." "$(cat "$d.err")"
    expect "$name: the folder as it was" "$before" \
        "$(cd "$d" && find . -mindepth 1 -printf '%p %u %m\n' -exec sha256sum {} + 2>/dev/null | sort)"
    # Before the window and the probes: no echo time-out, no poll.
    if ((SWEEP_MS < $(bound_ms 3000))); then pass "$name: refused at once"; else fail "$name: took $SWEEP_MS ms"; fi
done <<<"$table"
sleep 0.5
capture_stop "$WORK/refusals.pcap" 0
expect "refused sweeps: no echo on the link" 0 "$(icmp_of "$WORK/refusals.pcap" | wc -l)"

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
