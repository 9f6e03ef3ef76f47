#!/usr/bin/env bash
# SIGTERM or SIGINT at random moments of 50 sweeps: before the window, while the probes run, while
# the reports are written, and after. What the user sees: every run ends with exit code 0 and
# nothing on standard error, and no crash. What stays on disk: nothing, or both reports complete,
# or (killed between the two) a complete full report alone; never a partial or temporary file.
#
# A signal closes the window as its close button does, through the event loop, so it cannot cut
# into WriteResults: one that arrives while the reports are written is served after both are
# complete. The moment counts from when the process catches the signals (SigCgt); before that,
# some 20 ms after exec while libraries load and Qt starts, the kernel's default action applies.
#
#   most runs  all-alive lab: a sweep of about 1.1 s, random delays 0..1.2 s
#   some runs  half lab: 127 silent hosts keep the probes 5 s, random delays 0..7 s
#   three runs the signal as soon as the first temporary report file appears (inotify)
# FAULT_SEED=N repeats a run's random choices; the seed is printed. Under a sanitizer fewer runs.
# The first argument, K/N, keeps the runs whose number is K modulo N (ctest runs two halves side
# by side, each in labs of its own); every run's choices are drawn all the same, so a seed
# repeats the same runs in each part.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up all half
seed=${FAULT_SEED:-$(((RANDOM << 15) | RANDOM))}
RANDOM=$seed
echo "     random seed: $seed (FAULT_SEED=$seed repeats it, with the same argument $PART/$PARTS)"

# catching PID: the process is Varkesh itself and catches SIGINT (2) and SIGTERM (15). The pid
# first belongs to the shells and launchers that exec their way down to Varkesh, and this test's
# shell catches both signals for its EXIT trap: its forked child shows them caught until its
# exec resets them. A signal sent then meets Varkesh, or a launcher, with the default action.
catching() {
    local mask
    [[ $(readlink "/proc/$1/exe" 2>/dev/null) == "$VARKESH_EXE" ]] || return 1
    mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
    [[ -n $mask ]] && (((16#$mask & 0x4002) == 0x4002))
}
VARKESH_EXE=$(readlink -f "$VARKESH")

# until_catching PID: polls until PID catches the signals (0), ends (1), or the deadline passes
# (2). The deadline is only against a hang: even under a sanitizer on a busy machine the program
# catches them within a second of its start.
until_catching() {
    local deadline=$((SECONDS + 60))
    until catching "$1"; do
        kill -0 "$1" 2>/dev/null || return 1
        ((SECONDS < deadline)) || return 2
        sleep 0.01
    done
}

# signal_on_create DIR PID SIG: sends SIG to PID the moment a file appears in DIR.
signal_on_create() {
    python3 - "$@" <<'PY'
import ctypes, os, signal, sys
folder, pid, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(0)
if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), 0x100) < 0:  # IN_CREATE
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
print("watching", flush=True)
os.read(fd, 4096)
os.kill(pid, getattr(signal, "SIG" + name))
print("sent", flush=True)
PY
}

lab pingsockets "${LAB}_all" on
lab pingsockets "${LAB}_half" on
expected_reports "${LAB}_all" "$WORK/exp_all"
expected_reports "${LAB}_half" "$WORK/exp_half"

declare -A outcomes=()
# runs | lab suffix | longest delay in ms | moment
read -r -d '' table <<'TABLE' || true
39 _all  1200 random
8  _half 7000 random
3  _all  0    writing
TABLE
# Under a sanitizer (LAB_SANITIZER, set by its test preset) a third of the random runs, each
# kind still tried: the plain build's run keeps the test's strength, the sanitizer's looks for
# what it alone finds.
if [[ -n ${LAB_SANITIZER:-} ]]; then
    table=$(awk '$4 == "random" {$1 = int(($1 + 2) / 3)} 1' <<<"$table")
    echo "     under ${LAB_SANITIZER}: fewer runs, $(awk '{n += $1} END {print n}' <<<"$table") in all"
fi
HANG_MS=$(bound_ms 20000)
readonly HANG_MS
run=0
while read -r runs suffix longest moment; do
    for ((i = 0; i < runs; i++)); do
        run=$((run + 1))
        sig=$( ((RANDOM % 2)) && echo TERM || echo INT)
        delay=$((longest ? (RANDOM * 32768 + RANDOM) % (longest + 1) : 0))
        ((run % PARTS == PART % PARTS)) || continue
        what="run $run (${suffix#_}, SIG$sig, $([[ $moment == writing ]] && echo "at the first report file" || echo "$delay ms"))"
        dir=$WORK/run-$run
        mkdir "$dir"
        watcher=
        start=$(date +%s%N)
        run_varkesh "$LAB$suffix" "$dir" &
        pid=$!
        if [[ $moment == writing ]]; then
            signal_on_create "$dir" "$pid" "$sig" >"$dir.watch" 2>&1 &
            watcher=$!
            wait_for 100 grep -q watching "$dir.watch" || true
        fi
        # A process that ends before it catches anything shows in the checks below.
        caught=0
        until_catching "$pid" || caught=$?
        if ((caught == 2)); then
            fail "$what: Varkesh did not catch SIGINT and SIGTERM within 60 s of its start"
            kill -KILL "$pid" 2>/dev/null || true
        fi
        if [[ $moment == random ]]; then
            sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
            kill "-$sig" "$pid" 2>/dev/null && signalled=yes || signalled=no
        fi
        rc=0
        wait "$pid" || rc=$?
        echo "$rc" >"$dir.rc"
        if [[ -n $watcher ]]; then
            kill "$watcher" 2>/dev/null || true
            wait "$watcher" 2>/dev/null || true
        fi
        ms=$((($(date +%s%N) - start) / 1000000))
        [[ -n $watcher ]] && signalled=$(grep -q sent "$dir.watch" && echo yes || echo no)

        # What stayed: nothing, both complete, or the full report complete alone.
        left=$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd' ')
        case $left in
        "") outcome="nothing" ;;
        "$SHORT $FULL" | "$FULL $SHORT") outcome="both reports" ;;
        "$FULL") outcome="the full report alone" ;;
        *) outcome="unexpected: $left" ;;
        esac
        [[ $signalled == no ]] && outcome+=" (ended before the signal)"
        outcomes[$outcome]=$((${outcomes[$outcome]:-0} + 1))
        echo "     $what: exit code $rc after $ms ms, left $outcome"
        expect "$what: exit code 0" 0 "$rc"
        expect "$what: nothing on standard error" "" "$(cat "$dir.err")"
        case $outcome in
        nothing*) pass "$what: nothing written" ;;
        both*)
            check_report "$what: the full report is complete" "$WORK/exp$suffix/full" "$dir/$FULL"
            check_report "$what: the short report is complete" "$WORK/exp$suffix/short" "$dir/$SHORT"
            ;;
        "the full report alone"*)
            check_report "$what: the full report is complete" "$WORK/exp$suffix/full" "$dir/$FULL"
            ;;
        *) fail "$what: the folder holds $left" ;;
        esac
        # Upper bound only, against a hang: the half lab's silent hosts take 5 s, a signal ends a
        # sweep at once.
        if ((ms < HANG_MS)); then pass "$what: ends within $((HANG_MS / 1000)) s"; else fail "$what: took $ms ms"; fi
    done
done <<<"$table"

for outcome in "${!outcomes[@]}"; do
    echo "     outcome: ${outcomes[$outcome]} x $outcome"
    echo "outcome: ${outcomes[$outcome]} x $outcome" >>"$TIMINGS"
done
finish
