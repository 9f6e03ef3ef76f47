#!/usr/bin/env bash
# The real Varkesh, headless, with its standard error on a terminal (a pseudo-terminal from
# script) and on a pipe:
#   - the progress line counts "writing reports" once from 0 to 100%, and the run ends with one
#     line: how many of the 254 addresses answered, how long the sweep took, and the absolute
#     paths of both reports, however the folder was named
#   - a folder that does not exist: a notice says so, and where the reports go instead (the
#     executable's folder)
#   - a prefix of four parts (an address): refused at once, the reason and the usage on the
#     terminal and on a pipe alike, exit code 2, no file
#   - no parameters: the usage, exit code 0
#   - on a pipe the same sweeps say nothing at all
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up all half
lab_half=${LAB}_half
lab_all=${LAB}_all

# A sweep on a terminal that begins with a notice: exit code 0, the notice as its first line and
# the last line. Arguments: what is checked, the lab, the program, the folder, a name for the
# recording, the notice, what the last line shows and that line.
notice_and_last_line() {
    local what=$1 lab=$2 program=$3 folder=$4 name=$5 notice=$6 shows=$7 last=$8
    on_terminal "$lab" "$program" "$folder" "$WORK/$name.tty"
    screens "$WORK/$name.tty" >"$WORK/$name.screens"
    expect "$what, terminal: exit code 0" 0 "$SWEEP_RC"
    expect "$what, terminal: the notice comes first" "$notice" "$(head -n 1 "$WORK/$name.screens")"
    expect "$what, terminal: $shows" "$last" "$(tail -n 1 "$WORK/$name.screens")"
}

# --- A folder given as a relative name through a symbolic link: the half lab -------------------
lab pingsockets "$lab_half" on
expected_reports "$lab_half" "$WORK/exp-half"
mkdir "$WORK/out"
ln -s out "$WORK/via-link"
cd "$WORK"
on_terminal "$lab_half" "$VARKESH" via-link "$WORK/half.tty"
cd - >/dev/null
measured "half, on a terminal" "$SWEEP_MS"
screens "$WORK/half.tty" >"$WORK/half.screens"

expect "terminal: exit code 0" 0 "$SWEEP_RC"
check_report "terminal: full report byte for byte" "$WORK/exp-half/full" "$WORK/out/$FULL"
check_report "terminal: short report byte for byte" "$WORK/exp-half/short" "$WORK/out/$SHORT"
expect "terminal: writing reports counts once from 0 to 100%" "$(seq 0 100 | paste -sd' ')" \
    "$(sed -n 's/^writing reports \([0-9]*\)%$/\1/p' "$WORK/half.screens" | paste -sd' ')"
expect "terminal: the last line, with the folder's absolute path" \
    "Varkesh done: 254 addresses (127 answered) swept in <ms>.<ms> s; reports $WORK/out/$FULL and $WORK/out/$SHORT" \
    "$(tail -n 1 "$WORK/half.screens")"
expect "terminal: nothing but the progress and the last line" "" \
    "$(grep -Ev '^(probes reported [0-9]+/254|writing reports [0-9]+%|Varkesh done: .*)$' "$WORK/half.screens" || true)"
# The silent hosts wait out the 5 s echo time-out; the sweep cannot have taken longer than
# the whole run.
seconds=$(tail -n 1 "$WORK/half.screens" | sed -n 's/.* swept in \([0-9]*\)\.\([0-9]\) s;.*/\1\2/p')
if [[ -n $seconds ]] && ((seconds >= 50 && seconds * 100 <= SWEEP_MS + 50)); then
    pass "terminal: the time given lies between the echo time-out and the run's own ($seconds/10 s, run $SWEEP_MS ms)"
else
    fail "terminal: time given ${seconds:-none}/10 s, run $SWEEP_MS ms"
fi

# --- A folder that does not exist: the executable's folder, and the terminal says so -----------
# A copy of the program, so that its folder is one of this test's.
mkdir "$WORK/bin"
cp "$VARKESH" "$WORK/bin/Varkesh"
lab pingsockets "$lab_all" on
expected_reports "$lab_all" "$WORK/exp-all"
notice_and_last_line "missing folder" "$lab_all" "$WORK/bin/Varkesh" "$WORK/missing" missing \
    "Varkesh: no folder \"$WORK/missing\"; the reports go to $WORK/bin" \
    "the last line names the executable's folder" \
    "Varkesh done: 254 addresses (254 answered) swept in <ms>.<ms> s; reports $WORK/bin/$FULL and $WORK/bin/$SHORT"
folder_holds "missing folder: the reports are in the executable's folder" "$WORK/bin" \
    Varkesh "$FULL" "$SHORT"
check_report "missing folder: full report byte for byte" "$WORK/exp-all/full" "$WORK/bin/$FULL"

# --- The same on a pipe: not a word ----------------------------------------------------------
rm "$WORK/bin/$FULL" "$WORK/bin/$SHORT"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/runtime" \
    "$LAB_DIR/lab.sh" exec "$lab_all" "$WORK/bin/Varkesh" "$PREFIX" "$WORK/missing" </dev/null 2>&1 |
    cat >"$WORK/pipe.out"
statuses=${PIPESTATUS[*]}
set -e
expect "missing folder, pipe: exit code 0" "0 0" "$statuses"
expect "missing folder, pipe: standard output and error stay empty" "" "$(cat "$WORK/pipe.out")"
folder_holds "missing folder, pipe: the reports are in the executable's folder" "$WORK/bin" \
    Varkesh "$FULL" "$SHORT"

# --- A prefix of four parts: an address, refused before anything starts -----------------------
four=198.51.100.1
refusal="Varkesh: \"$four\" is an address, not a network: give its first three parts, 198.51.100"
mkdir "$WORK/four"
SWEEP_PREFIX=$four on_terminal "$lab_all" "$VARKESH" "$WORK/four" "$WORK/four.tty"
expect "four parts, terminal: exit code 2" 2 "$SWEEP_RC"
expect "four parts, terminal: the reason, then the usage" \
    "$refusal usage: Varkesh prefix \[folder ...\]" "$(screens "$WORK/four.tty" | head -n 2 | paste -sd' ')"
folder_holds "four parts, terminal: no file" "$WORK/four"
mkdir "$WORK/four-pipe"
SWEEP_PREFIX=$four sweep "$lab_all" "$WORK/four-pipe"
expect "four parts, pipe: exit code 2" 2 "$SWEEP_RC"
expect "four parts, pipe: the reason on standard error all the same" "$refusal" "$(head -n 1 "$WORK/four-pipe.err")"
expect "four parts, pipe: nothing on standard output" "" "$(cat "$WORK/four-pipe.out")"
folder_holds "four parts, pipe: no file" "$WORK/four-pipe"

# --- No parameters: the usage, and exit code 0 ------------------------------------------
bare=$(printf '%q ' env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    XDG_RUNTIME_DIR="$WORK/runtime" "$LAB_DIR/lab.sh" exec "$lab_all" "$VARKESH")
rc=0
script -qec "$bare" /dev/null </dev/null >"$WORK/bare.tty" || rc=$?
expect "no parameters, terminal: exit code 0" 0 "$rc"
expect "no parameters, terminal: the usage" "usage: Varkesh prefix \[folder ...\]" \
    "$(screens "$WORK/bare.tty" | head -n 1)"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/runtime" \
    "$LAB_DIR/lab.sh" exec "$lab_all" "$VARKESH" </dev/null 2>&1 | cat >"$WORK/bare.out"
statuses=${PIPESTATUS[*]}
set -e
expect "no parameters, pipe: exit code 0" "0 0" "$statuses"
expect "no parameters, pipe: nothing at all" "" "$(cat "$WORK/bare.out")"

finish
