# shellcheck shell=bash disable=SC2034
# Sourced by the lab tests: which lab, skipping without root, captures, and checks that count.
# The lab's base name comes from LAB_NAME or the file LAB_NAME_FILE that the set-up fixture wrote;
# its presets run as NAME (mixed), NAME_all (all-alive) and NAME_half (half).
set -euo pipefail
shopt -s extglob

if [[ $(id -u) != 0 ]]; then
    echo "skipped: the lab needs root (network namespaces)"
    exit 77
fi

LAB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/poll.sh
source "$LAB_DIR/poll.sh"
LAB=${LAB_NAME:-$(cat "${LAB_NAME_FILE:?LAB_NAME or LAB_NAME_FILE must be set}")}
TOOL=${LAB_ECHO_TOOL:?LAB_ECHO_TOOL must name lab_echo_tool}
WORK=$(mktemp -d /tmp/trelvano-labtest.XXXXXX)
CAPTURE_PID=

cleanup_test() {
    [[ -n $CAPTURE_PID ]] && kill "$CAPTURE_PID" 2>/dev/null && wait "$CAPTURE_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup_test EXIT

lab() { "$LAB_DIR/lab.sh" "$@"; }
# in_scan [LAB] -- CMD...: run CMD in a lab's scanner namespace (default: the mixed lab).
in_scan() { lab exec "$LAB" "$@"; }
in_scan_of() { local l=$1; shift; lab exec "$l" "$@"; }

PASSED=0 FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "ok   $*"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $*"; }

# expect DESC PATTERN ACTUAL: ACTUAL must match PATTERN whole; "<ms>" in PATTERN stands for a
# round-trip time (digits), everything else is literal.
expect() {
    local desc=$1 pattern=$2 actual=$3 glob
    glob=${pattern//<ms>/+([0-9])}
    # shellcheck disable=SC2053  # the pattern is meant as a glob
    if [[ $actual == $glob ]]; then
        pass "$desc"
    else
        fail "$desc"
        echo "     expected: $pattern"
        echo "     actual:   $actual"
    fi
}

# The closing line that test runners read; exit status follows it.
finish() {
    if ((FAILED)) && declare -F show_program_runs >/dev/null; then
        show_program_runs
    fi
    echo "$PASSED passed, $FAILED failed"
    ((FAILED == 0))
}

# capture_start FILE [LAB]: record the ICMP and DNS traffic of the scanner's only link.
capture_start() {
    local file=$1 lab_name=${2:-$LAB}
    # exec all the way down, so that the pid we keep is tcpdump's own.
    (exec "$LAB_DIR/lab.sh" exec "$lab_name" tcpdump -Z root -U -n -i to-rtr -w "$file" \
        'icmp or icmp6 or port 53' 2>"$file.log") &
    CAPTURE_PID=$!
    wait_for 100 grep -q "listening on" "$file.log" || { cat "$file.log"; return 1; }
}

# capture_stop FILE MIN: wait until at least MIN ICMP packets are in the file, then stop.
capture_stop() {
    local file=$1 min=$2
    wait_for 50 capture_has "$file" "$min" || true
    kill -INT "$CAPTURE_PID"
    wait "$CAPTURE_PID" 2>/dev/null || true
    CAPTURE_PID=
}
capture_has() { (($(python3 "$LAB_DIR/pcap_icmp.py" "$1" | wc -l) >= $2)); }
icmp_of() { python3 "$LAB_DIR/pcap_icmp.py" "$1"; }

# Little-endian 16- and 32-bit fields of a hex message, at a byte offset.
le16() { echo $((16#${1:$(($2 * 2 + 2)):2}${1:$(($2 * 2)):2})); }
le32() {
    local h=$1 o=$(($2 * 2))
    echo $((16#${h:o+6:2}${h:o+4:2}${h:o+2:2}${h:o:2}))
}
