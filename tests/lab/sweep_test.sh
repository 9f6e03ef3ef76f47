#!/usr/bin/env bash
# The real Varkesh, headless, sweeping the lab on one echo path:
#   sweep_test.sh on    the kernel's ping sockets serve as the system's echo service
#   sweep_test.sh off   no ping sockets: every probe takes the raw-socket path
# Mixed lab: both reports byte for byte against the golden files (times by pattern), and the
# reverse lookups on the wire, only for hosts that answered. All-alive and half labs: the
# reports follow the host table exactly, and the sweep ends at the first poll after the last
# probe reported. The prefix 010.77.1 is read decimal, as the report labels it: the half lab's
# 10.77.1.0/24 (hosts 1-127 answer, each named), not 8.77.1, which the lab does not route.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up mixed all half
path=${1:?on or off}

# --- Mixed: named, unnamed, silent, each rejection, one hop too far --------------------------
lab pingsockets "$LAB" "$path"
# The golden files describe the mixed preset; the lab's own table must say the same, so
# neither can drift alone.
expected_reports "$LAB" "$WORK/mixed"
for pair in "full mixed.txt" "short mixed.dat"; do
    read -r mine golden <<<"$pair"
    if cmp -s "$WORK/mixed/$mine" "$LAB_DIR/golden/$golden"; then
        pass "golden/$golden says what the mixed lab's host table says"
    else
        fail "golden/$golden differs from the mixed lab's host table:"
        diff "$LAB_DIR/golden/$golden" "$WORK/mixed/$mine" | head -8 || true
    fi
done

mkdir "$WORK/out"
dns_before=$(lab dnslog "$LAB" | wc -l)
capture_start "$WORK/mixed.pcap"
sweep "$LAB" "$WORK/out"
capture_stop "$WORK/mixed.pcap" 1
measured "mixed, ping sockets $path" "$SWEEP_MS"

expect "mixed: exit code 0" 0 "$SWEEP_RC"
expect "mixed: nothing on standard output or error (not a terminal)" "" \
    "$(cat "$WORK/out.out" "$WORK/out.err")"
folder_holds "mixed: the two reports, named after the prefix, and nothing else" \
    "$WORK/out" "$FULL" "$SHORT"
check_report "mixed: full report byte for byte" "$LAB_DIR/golden/mixed.txt" "$WORK/out/$FULL"
check_report "mixed: short report byte for byte" "$LAB_DIR/golden/mixed.dat" "$WORK/out/$SHORT"

# A reverse lookup for every answering host and for no other: not for .20, which is silent
# yet has a name, nor for the rejecting and the too-far hosts. Once from the wire, once from
# the DNS server's own log.
# The host number of each name asked for; a name outside the lab's zone stays whole and shows.
ptr_hosts() {
    sed -n 's/.*PTR? \([^ ]*\).*/\1/p' | sed -E 's/^([0-9]+)\.100\.51\.198\.in-addr\.arpa\.?$/\1/' |
        sort -u | sort -n | paste -sd' '
}
expect "mixed: PTR queries on the wire for exactly the answering hosts" \
    "$(answering "$LAB_DIR/golden/mixed.dat")" \
    "$(tcpdump -n -r "$WORK/mixed.pcap" 'udp dst port 53' 2>/dev/null | ptr_hosts)"
logged_since() { lab dnslog "$LAB" | tail -n +$((dns_before + 1)); }
# The server writes its log on its own; wait until the seven queries are in.
all_logged() { (($(logged_since | grep -c 'query\[PTR\]') >= 7)); }
wait_for 20 all_logged || true
expect "mixed: the DNS server saw PTR queries for exactly the answering hosts" \
    "$(answering "$LAB_DIR/golden/mixed.dat")" \
    "$(logged_since | sed -n 's/.*query\[PTR\] \([^ ]*\) .*/PTR? \1/p' | ptr_hosts)"
# Silent hosts wait out the 5 s echo time-out; the first poll after that ends the sweep.
if ((SWEEP_MS >= 5000 && SWEEP_MS < $(bound_ms 12000))); then
    pass "mixed: the sweep waits for the silent hosts and ends in time"
else
    fail "mixed: the sweep took $SWEEP_MS ms"
fi

# --- All alive and half silent: 254 and 127 answering lines, exact names ----------------------
# lab suffix | answering | lower bound ms | upper bound ms | what bounds the time
# All answer at once: the sweep ends at the first poll, one second after it started. With
# silent hosts, the first poll after their time-out. Upper bounds only catch a hang.
read -r -d '' table <<'TABLE' || true
_all  254 1000 4000  all alive: the first poll
_half 127 5000 12000 half silent: the first poll after the echo time-out
TABLE
while read -r suffix count low high desc; do
    high=$(bound_ms "$high")
    name=${suffix#_}
    lab pingsockets "$LAB$suffix" "$path"
    expected_reports "$LAB$suffix" "$WORK/exp$suffix"
    mkdir "$WORK/out$suffix"
    sweep "$LAB$suffix" "$WORK/out$suffix"
    measured "$name, ping sockets $path" "$SWEEP_MS"
    expect "$name: exit code 0" 0 "$SWEEP_RC"
    folder_holds "$name: the two reports and nothing else" "$WORK/out$suffix" "$FULL" "$SHORT"
    check_report "$name: full report byte for byte" "$WORK/exp$suffix/full" "$WORK/out$suffix/$FULL"
    check_report "$name: short report byte for byte" "$WORK/exp$suffix/short" "$WORK/out$suffix/$SHORT"
    expect "$name: $count answering lines" "$count" "$(grep -c . "$WORK/out$suffix/$SHORT" || true)"
    if ((SWEEP_MS >= low && SWEEP_MS < high)); then
        pass "$name: ends at $desc (within $low..$high ms)"
    else
        fail "$name: $desc: took $SWEEP_MS ms, not within $low..$high"
    fi
done <<<"$table"

# --- 010.77.1: ten, not eight -------------------------------------------------------------------
given=010.77.1
lab pingsockets "${LAB}_half" "$path"
lab hosts "${LAB}_half" 10.77.1 >"$WORK/decimal.tsv"
python3 "$LAB_DIR/reports.py" expect "$WORK/decimal.tsv" "$given" "$WORK/exp-decimal"
mkdir "$WORK/out-decimal"
SWEEP_PREFIX=$given sweep "${LAB}_half" "$WORK/out-decimal"
measured "$given, ping sockets $path" "$SWEEP_MS"
expect "$given: exit code 0" 0 "$SWEEP_RC"
expect "$given: nothing on standard output or error" "" "$(cat "$WORK/out-decimal.out" "$WORK/out-decimal.err")"
folder_holds "$given: the two reports, named as given" "$WORK/out-decimal" "_$given.txt" "_$given.dat"
check_report "$given: full report, 10.77.1's hosts and names labelled as given" \
    "$WORK/exp-decimal/full" "$WORK/out-decimal/_$given.txt"
check_report "$given: short report" "$WORK/exp-decimal/short" "$WORK/out-decimal/_$given.dat"

finish
