#!/usr/bin/env bash
# Echo replies crafted as devices that are not Linux hosts send them, by forge.py in the mixed
# lab's hosts namespace for hosts that the kernel there does not hold (so only the crafted reply
# answers), one sweep on each echo path: ping sockets, raw sockets in the program (root) and
# through its helper (a user holding CAP_NET_RAW).
#   - never an answer: a bad checksum (200), a reply from another address (201), another
#     sequence number (202), replies that come after the exchange's 5 s time-out (203), another
#     identifier (205)
#   - an answer: a reply whose data are cut to nothing (204), as some systems send; data yes
#     by the device: cut to 8 (210), 16 (211) or 43 bytes, one short (212); 8 zero bytes (213) or
#     64 random bytes (214) added; the device's own pattern in their place (215)
# Each sweep: exit code 0, nothing on standard error, the lab's answering host 1 answered.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up mixed
HOSTS_NS=$(lab ns "$LAB" hosts)
# The helper's user writes its reports into folders of its own.
chmod 711 "$WORK"

# host | kind | an answer?
read -r -d '' plan <<'TABLE' || true
200 bad-checksum   no
201 elsewhere      no
202 other-sequence no
203 late           no
205 wrong-id       no
204 cut-0          yes
210 cut-8          yes
211 cut-16         yes
212 cut-43         yes
213 pad-8          yes
214 pad-64         yes
215 other-bytes    yes
TABLE
forged=()
while read -r host kind _; do forged+=(--host "$kind=$host"); done <<<"$plan"

FORGE=
trap 'if [[ -n $FORGE ]]; then kill "$FORGE" 2>/dev/null || true; fi; cleanup_test' EXIT
# A forge.py of its own for each sweep: its late replies are timed from the sweep's first requests.
start_forge() {
    ip netns exec "$HOSTS_NS" python3 "$LAB_DIR/forge.py" "${forged[@]}" --seconds 60 >"$1" 2>&1 &
    FORGE=$!
    wait_for 100 grep -q ready "$1" || fail "forge.py did not start: $(cat "$1")"
}
stop_forge() {
    kill "$FORGE"
    wait "$FORGE" 2>/dev/null || true
    FORGE=
}

# line N REPORT: host N's line of a full report, without its CR.
line() { grep "^$PREFIX\.$1:" "$2" | tr -d '\r'; }

for path in ping raw helper; do
    dir=$WORK/sweep-$path
    start_forge "$WORK/forge-$path.out"
    sweep_on "$LAB" "$path" "$dir"
    # Long enough for the late replies to have gone out during the sweep.
    stop_forge
    measured "crafted replies, $path" "$SWEEP_MS"
    expect "$path: exit code 0" 0 "$SWEEP_RC"
    expect "$path: nothing on standard error" "" "$(cat "$dir.err")"
    report=$dir/_$PREFIX.txt
    expect "$path: the lab's host 1 answers" "$PREFIX.1:	<ms>	host-1.lab.test" "$(line 1 "$report")"
    expect "$path: forge.py sent the late replies" 1 "$(grep -c 'sent late:' "$WORK/forge-$path.out")"
    while read -r host kind answer; do
        got=$(line "$host" "$report")
        case $answer in
        no) expect "$path: $kind ($host) is no answer" "$PREFIX.$host:	-1	???" "$got" ;;
        yes) expect "$path: $kind ($host) is an answer" "$PREFIX.$host:	<ms>	" "$got" ;;
        esac
    done <<<"$plan"
done

finish
