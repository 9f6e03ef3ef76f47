# shellcheck shell=bash disable=SC2034
# Sourced by the lab tests: the test's own labs, skipping without root, captures, and checks that
# count.
#
# Every test is a world of its own. Whatever it makes that others could see (namespaces, the
# labs' state under /run, /etc/netns entries, work and runtime folders, users, X displays) is
# named after TAG, unique to this run of this test, and goes when the test ends; so tests run in
# parallel, and two copies of one test never meet. A test calls labs_up with the labs it needs:
#   labs_up mixed all half    builds LAB (mixed), ${LAB}_all (all-alive) and ${LAB}_half (half,
#                             with 198.18.1 all alive and 198.18.2 all silent), at once; ref:
#                             ${LAB}_ref, mixed with 198.18.3 refused by the router (prohibited)
# and names anything else of its own with "$TAG" (a user: trelvano-$TAG).
set -euo pipefail
shopt -s extglob

if [[ $(id -u) != 0 ]]; then
    echo "skipped: the lab needs root (network namespaces)"
    exit 77
fi

# The tools the tests run are Debian's, installed by scripts/setup.sh: a shim that a user's set-up
# puts earlier on PATH (pyenv's python3 runs a dozen shell processes on every start, 0.4 s) must
# neither replace nor slow them.
PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH

LAB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/poll.sh
source "$LAB_DIR/poll.sh"

# lab_tag: the script's name without _test and underscores (8 letters at most), then the pid:
# sweep_signal_test.sh run as pid 4711 is sweepsig4711. With _half added it stays within
# lab.sh's 20 characters.
lab_tag() {
    local base
    base=$(basename "$0" .sh)
    base=${base%_test}
    base=${base//_/}
    echo "${base:0:8}$$"
}
TAG=$(lab_tag)
LAB=$TAG
TOOL=${LAB_ECHO_TOOL:?LAB_ECHO_TOOL must name lab_echo_tool}
WORK=$(mktemp -d "/tmp/trelvano-$TAG.XXXXXX")
CAPTURE_PID=
XVFB_PID=
LABS=()

# stop_pid PID: ends a process that the test started in the background and waits for it;
# nothing for an empty PID.
stop_pid() {
    [[ -n $1 ]] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

cleanup_test() {
    local lab_name
    [[ -n $CAPTURE_PID ]] && kill "$CAPTURE_PID" 2>/dev/null && wait "$CAPTURE_PID" 2>/dev/null
    stop_pid "$XVFB_PID"
    for lab_name in ${LABS[@]+"${LABS[@]}"}; do "$LAB_DIR/lab.sh" down "$lab_name" || true; done
    rm -rf "$WORK"
}
trap cleanup_test EXIT

# bound_ms MS: a test's upper bound on a time it measures. Under a sanitizer (LAB_SANITIZER, set
# by its test preset) a sweep's 254 threads start many times slower (ThreadSanitizer beside
# other tests: all alive in 5-6 s, a signal served in 3.4 s, measured), so the time no longer
# tells one poll from another: there the bound only catches a hang. The plain build keeps it.
bound_ms() { if [[ -n ${LAB_SANITIZER:-} ]]; then echo 90000; else echo "$1"; fi; }

# labs_up mixed|all|half...: this test's labs, built side by side; each set-up's transcript is
# shown when it fails. They are removed when the test ends (and by "lab.sh clean" when a killed
# test could not).
labs_up() {
    local which name opts pids=() names=() i failed=0
    for which in "$@"; do
        case $which in
        mixed) name=$LAB opts=(--preset mixed) ;;
        all) name=${LAB}_all opts=(--preset all-alive) ;;
        # One scanner, four /24s: half alive, all alive, all silent (three sweeps at once), and a
        # half-alive 10.77.1 for the prefix 010.77.1, read decimal.
        half) name=${LAB}_half opts=(--preset half --extra 198.18.1=all-alive --extra 198.18.2=silent --extra 10.77.1=half) ;;
        ref) name=${LAB}_ref opts=(--preset mixed --extra 198.18.3=prohibited) ;;
        *) echo "labs_up: mixed, all, half or ref, not $which" >&2; exit 2 ;;
        esac
        LABS+=("$name")
        names+=("$name")
        LAB_OWNER=$$ LAB_VERBOSE=1 "$LAB_DIR/lab.sh" up "$name" "${opts[@]}" \
            >"$WORK/lab-$name.log" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        if ! wait "${pids[i]}"; then
            failed=1
            echo "the lab ${names[i]} did not come up:"
            sed 's/^/     | /' "$WORK/lab-${names[i]}.log"
        fi
    done
    ((failed == 0)) || exit 1
}

lab() { "$LAB_DIR/lab.sh" "$@"; }
# in_scan [LAB] -- CMD...: run CMD in a lab's scanner namespace (default: the mixed lab).
in_scan() { lab exec "$LAB" "$@"; }
# start_xvfb [OPTION...]: an X server of the test's own (no window manager), with the options
# added, on a display that Xvfb picks itself and writes once it is ready for clients; sets
# XVFB_PID and XVFB_DISPLAY (":N"). It ends with the test.
# shellcheck disable=SC2120  # the options are optional
start_xvfb() {
    Xvfb -displayfd 3 "$@" -screen 0 640x360x24 -nolisten tcp -noreset \
        3>"$WORK/display" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    wait_for 100 test -s "$WORK/display" || { cat "$WORK/xvfb.log"; fail "Xvfb did not start"; finish; }
    XVFB_DISPLAY=:$(<"$WORK/display")
}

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
