#!/usr/bin/env bash
# A signal in the middle of a sweep closes the window as the user would: the process ends at
# once with exit code 0 and writes nothing, however many probes still wait for their echo.
# The half lab's 127 silent hosts keep their probes waiting 5 s, long enough to be caught.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up half
lab_half=${LAB}_half


# signal | ping sockets
read -r -d '' table <<'TABLE' || true
TERM on
TERM off
INT  on
HUP  off
TABLE
while read -r sig path; do
    lab pingsockets "$lab_half" "$path"
    dir=$WORK/$sig-$path
    mkdir "$dir"
    if ! sweep_until_probes "$lab_half" "$dir"; then
        fail "SIG$sig, ping sockets $path: the sweep never showed its probes"
        continue
    fi
    pid=$SWEEP_PID
    start=$(date +%s%N)
    kill "-$sig" "$pid"
    rc=0
    wait "$pid" || rc=$?
    echo "$rc" >"$dir.rc"
    ms=$((($(date +%s%N) - start) / 1000000))
    measured "SIG$sig to exit, ping sockets $path" "$ms"
    expect "SIG$sig mid-sweep, ping sockets $path: exit code 0" 0 "$rc"
    if ((ms < $(bound_ms 3000))); then pass "SIG$sig, ping sockets $path: ends at once"; else fail "SIG$sig, ping sockets $path: ended $ms ms after the signal"; fi
    folder_holds "SIG$sig, ping sockets $path: no report and no temporary file" "$dir"
    expect "SIG$sig, ping sockets $path: nothing on standard error" "" "$(cat "$dir.err")"
done <<<"$table"

finish
