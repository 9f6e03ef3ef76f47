#!/usr/bin/env bash
# The real Varkesh's command line, as users of fping and nmap try it, and host names as their
# owner with bad intent writes them:
#   - a table of first words: the exit code, the first line printed (standard output for the
#     usage and the version, standard error for a refusal, with the usage after it), no file, and
#     nothing sent or looked up (no packet on the scanner's link, no query in the lab's DNS log);
#   - on a display (Xvfb) a refusal shows a message box as well, and ends with 2 once it is
#     closed;
#   - the networks in each way they may be written sweep the same /24 (the half lab's 10.77.1,
#     which the lab routes, stands in for any other), and the reports keep the prefix as written;
#   - a hosts file of hostile names (escape sequences, backspaces, cursor moves, invalid UTF-8,
#     "???"), the scanner's own in its private mount namespace: every report line is its fields
#     of printable ASCII, separated by TABs, and no answering host reads as the silent "???".
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up all half
lab_all=${LAB}_all lab_half=${LAB}_half

# run_words LAB DIR WORD...: Varkesh with exactly these words, headless, in the lab's scanner;
# output in DIR.out and DIR.err, exit code in RC.
run_words() {
    local lab_name=$1 dir=$2
    shift 2
    RC=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/runtime" \
        "$LAB_DIR/lab.sh" exec "$lab_name" "$VARKESH" "$@" </dev/null >"$dir.out" 2>"$dir.err" || RC=$?
    echo "$RC" >"$dir.rc"
}
mkdir -m 700 "$WORK/runtime"

# --- First words that start no sweep ---------------------------------------------------------
usage='usage: Varkesh prefix \[folder ...\]'
# word | exit code | stream | its first line (a glob) | for a refusal, the second line
read -r -d '' table <<'TABLE' || true
-h|0|out|usage: Varkesh prefix \[folder ...\]|
--help|0|out|usage: Varkesh prefix \[folder ...\]|
--version|0|out|Varkesh +([0-9]).+([0-9]).+([0-9])|
-x|2|err|Varkesh: unknown option "-x"|usage
10.88.1.x|2|err|Varkesh: "10.88.1.x" is not a network to sweep: give the first three parts of an IPv4 network, three numbers 0-255 such as 192.168.1 (or 192.168.1.0/24)|usage
10.88.1.0/23|2|err|Varkesh: "10.88.1.0/23" is not a /24 network: *|usage
10.88.1.5/24|2|err|Varkesh: "10.88.1.5/24" is an address, not a network's first: give 10.88.1 (or 10.88.1.0/24)|usage
256.1.1|2|err|Varkesh: "256.1.1" is not a network to sweep: *|usage
1.2|2|err|Varkesh: "1.2" is not a network to sweep: *|usage
1.2.3.4|2|err|Varkesh: "1.2.3.4" is an address, not a network: give its first three parts, 1.2.3|usage
TABLE
dns_before=$(lab dnslog "$lab_all" | wc -l)
capture_start "$WORK/refusals.pcap" "$lab_all"
n=0
while IFS='|' read -r word code stream first second; do
    n=$((n + 1))
    dir=$WORK/word-$n
    mkdir "$dir"
    run_words "$lab_all" "$dir" "$word" "$dir"
    expect "$word: exit code $code" "$code" "$RC"
    other=err
    [[ $stream == err ]] && other=out
    expect "$word: first line on standard $stream" "$first" "$(head -n 1 "$dir.$stream")"
    if [[ -n $second ]]; then
        expect "$word: the usage follows" "$usage" "$(sed -n 2p "$dir.$stream")"
    fi
    expect "$word: nothing on standard $other" "" "$(cat "$dir.$other")"
    folder_holds "$word: no file" "$dir"
done <<<"$table"
# Without a word (a pair of empty quotes is none): nothing to do, exit code 0, silent off a
# terminal.
mkdir "$WORK/empty"
run_words "$lab_all" "$WORK/empty" ""
expect "empty: exit code 0" 0 "$RC"
expect "empty: nothing printed off a terminal" "" "$(cat "$WORK/empty.out" "$WORK/empty.err")"
capture_stop "$WORK/refusals.pcap" 0
expect "none of these sent a packet" "" "$(tcpdump -n -r "$WORK/refusals.pcap" 2>/dev/null)"
expect "none of these asked the name server" "$dns_before" "$(lab dnslog "$lab_all" | wc -l)"

# --- A refusal on a display: the message box too ---------------------------------------------
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    start_xvfb
    mkdir "$WORK/boxed"
    (exec env DISPLAY="$XVFB_DISPLAY" XDG_RUNTIME_DIR="$WORK/runtime" \
        "$LAB_DIR/lab.sh" exec "$lab_all" "$VARKESH" 10.88.1.x "$WORK/boxed" \
        </dev/null >"$WORK/boxed.out" 2>"$WORK/boxed.err") &
    app=$!
    box=$(DISPLAY="$XVFB_DISPLAY" timeout 20 xdotool search --sync --onlyvisible --name '^Varkesh$' 2>/dev/null | head -1) || true
    if [[ -n $box ]]; then pass "display: the refusal shows a box titled Varkesh"; else fail "display: no box"; fi
    DISPLAY="$XVFB_DISPLAY" xdotool key Return 2>/dev/null || true
    ended() { ! kill -0 "$app" 2>/dev/null; }
    wait_for 100 ended || kill -KILL "$app" 2>/dev/null || true
    rc=0; wait "$app" || rc=$?
    expect "display: OK ends it with exit code 2" 2 "$rc"
    expect "display: standard error says why as well" 'Varkesh: "10.88.1.x" is not a network to sweep: *' \
        "$(head -n 1 "$WORK/boxed.err")"
    folder_holds "display: no file" "$WORK/boxed"
    stop_pid "$XVFB_PID"; XVFB_PID=""
else
    fail "Xvfb or xdotool missing (scripts/setup.sh installs them)"
fi

# --- The ways of writing one network ---------------------------------------------------------
lab hosts "$lab_half" 10.77.1 >"$WORK/half.tsv"
# word | the reports' prefix
read -r -d '' table <<'TABLE' || true
10.77.1|10.77.1
10.77.1.|10.77.1
010.077.001|010.077.001
10.77.1.0/24|10.77.1
TABLE
pids=() n=0
while IFS='|' read -r word label; do
    n=$((n + 1))
    mkdir "$WORK/net-$n"
    # Side by side: each takes one echo time-out for its silent hosts.
    (SWEEP_PREFIX=$word sweep "$lab_half" "$WORK/net-$n") &
    pids+=($!)
done <<<"$table"
wait "${pids[@]}"
n=0
while IFS='|' read -r word label; do
    n=$((n + 1))
    dir=$WORK/net-$n
    expect "$word: exit code 0" 0 "$(cat "$dir.rc")"
    expect "$word: nothing printed off a terminal" "" "$(cat "$dir.out" "$dir.err")"
    folder_holds "$word: the reports named after $label" "$dir" "_$label.txt" "_$label.dat"
    python3 "$LAB_DIR/reports.py" expect "$WORK/half.tsv" "$label" "$WORK/exp-net-$n"
    check_report "$word: the full report, labelled $label" "$WORK/exp-net-$n/full" "$dir/_$label.txt"
    check_report "$word: the short report, labelled $label" "$WORK/exp-net-$n/short" "$dir/_$label.dat"
done <<<"$table"

# --- Hostile names from the hosts file -------------------------------------------------------
# The scanner reads /etc/netns/<its namespace>/hosts as /etc/hosts (ip netns exec mounts it in a
# mount namespace of its own); the lab's DNS names every other host.
hosts_file=/etc/netns/$(lab ns "$lab_all" scan)/hosts
long=$(printf 'a%.0s' {1..254})
{
    printf '198.51.100.1\tclear\e[2J\e[Hscreen\n'
    printf '198.51.100.2\tback\b\b\bspace\n'
    printf '198.51.100.3\tup\e[1A\e[2Kline\n'
    printf '198.51.100.4\tbad\xff\xfe\xc3utf8\n'
    printf '198.51.100.5\t???\n'
    printf '198.51.100.6\t%s\n' "$long"
    printf '198.51.100.7\tcaf\xc3\xa9.lab.test\n'
    printf '198.51.100.8\t\abell\xc2\x9b31mcsi\n'
    printf '198.51.100.9\t%s\n' "${long:1}"
} >>"$hosts_file"
mkdir "$WORK/hostile"
sweep "$lab_all" "$WORK/hostile"
expect "hostile names: exit code 0" 0 "$SWEEP_RC"
full=$WORK/hostile/$FULL short=$WORK/hostile/$SHORT
# Every line: printable ASCII in its TAB-separated fields, CR LF; no answering host named ???.
shape() {
    python3 - "$1" "$2" <<'PY'
import re, sys
path, fields = sys.argv[1], int(sys.argv[2])
bad = []
for number, line in enumerate(open(path, "rb").read().split(b"\r\n")[:-1], 1):
    parts = line.split(b"\t")
    if len(parts) != fields or not re.fullmatch(rb"[\x20-\x7e\t]*", line):
        bad.append(f"line {number}: {line!r}")
    elif parts[-1] == b"???" and (fields == 2 or parts[1] != b"-1"):
        bad.append(f"line {number}: an answering host reads as silent: {line!r}")
print("\n".join(bad[:5]) or "ok")
PY
}
expect "hostile names: full report, three fields of printable ASCII on every line" ok "$(shape "$full" 3)"
expect "hostile names: short report, two fields of printable ASCII on every line" ok "$(shape "$short" 2)"
expect "hostile names: 254 lines in each report" "254 254" "$(wc -l <"$full") $(wc -l <"$short")"
# Each name, as the reports show it: letters, digits, "." "-" "_" kept, any other byte "*"; a
# name longer than 253 bytes none.
line() { sed -n "${1}p" "$short" | tr -d '\r'; }
expect "escape sequences (clear the screen, cursor home)" "$PREFIX.1:	clear**2J**Hscreen" "$(line 1)"
expect "backspaces" "$PREFIX.2:	back***space" "$(line 2)"
expect "cursor up, erase the line" "$PREFIX.3:	up**1A**2Kline" "$(line 3)"
expect "invalid UTF-8" "$PREFIX.4:	bad***utf8" "$(line 4)"
expect "a live host named ??? is not the silent marker" "$PREFIX.5:	***" "$(line 5)"
expect "a name of 254 bytes: none" "$PREFIX.6:	" "$(line 6)"
expect "UTF-8 letters" "$PREFIX.7:	caf**.lab.test" "$(line 7)"
expect "a bell and C1 control bytes" "$PREFIX.8:	*bell**31mcsi" "$(line 8)"
expect "a name of 253 bytes: kept" "$PREFIX.9:	${long:1}" "$(line 9)"
expect "the lab's DNS names the rest" "$PREFIX.10:	host-10.lab.test" "$(line 10)"

finish
