# shellcheck shell=bash disable=SC2034  # its variables are read by the tests that source it
# Sourced after lib.sh by the tests that run the real Varkesh in the lab: one sweep of the
# lab's prefix, the reports it is expected to write, and the checks on what it left behind.
# Every sweep runs inside a lab's scanner namespace and targets the lab's own /24, or the /24
# that SWEEP_PREFIX names: another one of the lab's (see lab.sh).

VARKESH=${LAB_VARKESH:?LAB_VARKESH must name the Varkesh executable}
readonly PREFIX=198.51.100
readonly FULL=_$PREFIX.txt SHORT=_$PREFIX.dat
# Measured figures (sweep times) and pictures go here, for the log and the report; the tests
# never assert them tightly.
ARTIFACTS=${LAB_ARTIFACTS:-$WORK/artifacts}
mkdir -p "$ARTIFACTS"
# A test run in parts takes K/N as its first argument: PART of PARTS (1 of 1 otherwise), with a
# timings file per part (timings-sweep_kill_test-1of2.txt).
PART=1 PARTS=1
if [[ ${1:-} =~ ^([0-9]+)/([0-9]+)$ ]]; then PART=${BASH_REMATCH[1]} PARTS=${BASH_REMATCH[2]}; fi
readonly PART PARTS
TIMINGS=$ARTIFACTS/timings-$(basename "$0" .sh)${1:+-${1//\//of}}.txt
: >"$TIMINGS"

# run_varkesh LAB DIR [CMD-PREFIX...]: becomes Varkesh, headless, sweeping the lab's prefix
# (or SWEEP_PREFIX) into DIR from inside the lab's scanner namespace; its output goes to DIR.out
# and DIR.err.
# A command prefix (such as capsh) goes between the namespace and the program. It execs all
# the way down, so that a caller who runs it in the background holds Varkesh's own pid.
run_varkesh() {
    local lab_name=$1 dir=$2
    shift 2
    # A runtime folder of its own, as a login session has; without one Qt warns on stderr.
    mkdir -p "$WORK/runtime" && chmod 700 "$WORK/runtime"   # -p: sweeps may start at once
    exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/runtime" \
        "$LAB_DIR/lab.sh" exec "$lab_name" "$@" "$VARKESH" "${SWEEP_PREFIX:-$PREFIX}" "$dir" \
        </dev/null >"$dir.out" 2>"$dir.err"
}

# on_terminal LAB PROGRAM DIR TRANSCRIPT: as run_varkesh (PROGRAM in Varkesh's place), but with
# standard output and error on a pseudo-terminal (script), whose transcript goes to TRANSCRIPT.
# Sets SWEEP_RC and SWEEP_MS.
on_terminal() {
    local command start
    [[ -d $WORK/runtime ]] || mkdir -m 700 "$WORK/runtime"
    command=$(printf '%q ' env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        XDG_RUNTIME_DIR="$WORK/runtime" "$LAB_DIR/lab.sh" exec "$1" "$2" "${SWEEP_PREFIX:-$PREFIX}" "$3")
    start=$(date +%s%N)
    SWEEP_RC=0
    script -qec "$command" /dev/null </dev/null >"$4" || SWEEP_RC=$?
    SWEEP_MS=$((($(date +%s%N) - start) / 1000000))
}

# screens TRANSCRIPT: what the terminal showed, one line per carriage return or line feed,
# without the erase-to-end-of-line sequences.
screens() { tr '\r' '\n' <"$1" | sed 's/\x1b\[K//g; /^$/d'; }

# probes_running PID: the process is sweeping (its probe threads exist), so its command line has
# been read long ago.
probes_running() { (($(find "/proc/$1/task" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l) >= 100)); }

# sweep_until_probes LAB DIR: run_varkesh in the background, its pid in SWEEP_PID, and back once
# its probes run. False, with the process killed and reaped, when they never show (the deadline
# is only against a hang; under a sanitizer on a busy machine they show within seconds).
sweep_until_probes() {
    run_varkesh "$@" &
    SWEEP_PID=$!
    wait_for 300 probes_running "$SWEEP_PID" && return 0
    kill -KILL "$SWEEP_PID" 2>/dev/null || true
    wait "$SWEEP_PID" 2>/dev/null || true
    return 1
}

# sweep LAB DIR [CMD-PREFIX...]: run_varkesh to its end. Sets SWEEP_RC (exit code) and
# SWEEP_MS (wall time in milliseconds).
sweep() {
    local start
    start=$(date +%s%N)
    SWEEP_RC=0
    (run_varkesh "$@") || SWEEP_RC=$?
    SWEEP_MS=$((($(date +%s%N) - start) / 1000000))
    echo "$SWEEP_RC" >"$2.rc"
}

# sweep_on LAB PATH DIR: one sweep of LAB on an echo path: ping (ping sockets), raw (raw sockets
# in the program, as root) or helper (raw sockets through its helper, as a user holding only
# CAP_NET_RAW). DIR is made writable for that user; the test's WORK must let it pass (711).
sweep_on() {
    local lab_name=$1 path=$2 dir=$3
    mkdir -m 777 "$dir"
    case $path in
    ping) lab pingsockets "$lab_name" on; sweep "$lab_name" "$dir" ;;
    raw) lab pingsockets "$lab_name" off; sweep "$lab_name" "$dir" ;;
    helper)
        lab pingsockets "$lab_name" off
        sweep "$lab_name" "$dir" setpriv --reuid=65534 --regid=65534 --clear-groups \
            --inh-caps=+net_raw --ambient-caps=+net_raw -- ;;
    esac
}
# Shown when a test fails: every run of the program that ended with an exit code other than 0
# or wrote to standard error (run_varkesh's DIR.err, the exit code in DIR.rc).
show_program_runs() {
    local err rc shown=0
    for err in "$WORK"/*.err "$WORK"/*/*.err; do
        [[ -f $err ]] || continue
        rc=$(cat "${err%.err}.rc" 2>/dev/null || echo "not recorded")
        [[ $rc == 0 && ! -s $err ]] && continue
        echo "     program run ${err%.err}: exit code $rc, standard error:"
        head -n 40 "$err" | sed 's/^/       | /'
        shown=$((shown + 1))
    done
    ((shown)) || echo "     every program run ended with exit code 0 and an empty standard error"
}

# ended_at_first_poll DESC: the last sweep ended before its probes could have waited out the
# 5 s echo time-out, so at its first poll (only a hang under a sanitizer: bound_ms).
ended_at_first_poll() {
    if ((SWEEP_MS < $(bound_ms 5000))); then
        pass "$1: the sweep ends at the first poll ($SWEEP_MS ms)"
    else
        fail "$1: the sweep took $SWEEP_MS ms: its probes waited out the echo time-out"
    fi
}

# measured WHAT MS: a figure for the report, also kept in the artifacts' timings files.
measured() {
    echo "     measured: $1: $2 ms"
    echo "$1: $2 ms" >>"$TIMINGS"
}

# expected_reports LAB DIR [--no-names]: DIR/full and DIR/short from the lab's host table (of
# SWEEP_PREFIX, when set).
expected_reports() {
    local lab_name=$1 dir=$2 prefix=${SWEEP_PREFIX:-$PREFIX}
    shift 2
    lab hosts "$lab_name" "$prefix" >"$dir.hosts.tsv"
    python3 "$LAB_DIR/reports.py" expect "$dir.hosts.tsv" "$prefix" "$dir" "$@"
}

# check_report DESC EXPECTED ACTUAL: byte for byte, times matched by pattern.
check_report() {
    local out
    if out=$(python3 "$LAB_DIR/reports.py" check "$2" "$3" 2>&1); then
        pass "$1"
    else
        fail "$1"
        while IFS= read -r line; do echo "     $line"; done <<<"$out"
    fi
}

# folder_holds DESC DIR NAME...: DIR holds exactly these names (hidden ones count: a
# temporary report left behind would start with a dot).
folder_holds() {
    local desc=$1 dir=$2
    shift 2
    expect "$desc" "$(printf '%s\n' "$@" | sed '/^$/d' | sort | paste -sd' ')" \
        "$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd' ')"
}

# answering LINES-FILE [PREFIX]: the host numbers with a line in a short report, ascending.
answering() { sed -n "s/^${2:-$PREFIX}\.\([0-9]*\):.*/\1/p" "$1" | paste -sd' '; }
