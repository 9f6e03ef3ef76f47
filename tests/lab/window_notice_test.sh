#!/usr/bin/env bash
# What the desktop is told when a sweep in a window ends: one notification "N of 254 answered"
# with the folder of the reports, on the session bus, to the notification service; here a private
# bus (dbus-daemon) and a service of the test's own (notification_service.py) that records each
# Notify with what the reports held at that moment:
#   - a window sweep: one notification, the count of the short report, the folder (as a link),
#     sent after both reports were complete
#   - a headless sweep on the same bus: none
#   - a bus where nobody owns the name, one whose service never answers, and a bus socket that
#     never answers at all: no notification, and the sweep ends all the same, the reports written
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
for tool in Xvfb xdotool dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing (scripts/setup.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null ||
    { echo "skipped: python3-dbus or python3-gi missing (scripts/setup.sh installs them)"; exit 77; }
labs_up mixed
expected_reports "$LAB" "$WORK/exp"
mkdir -m 700 "$WORK/runtime"

BUS_PID="" SERVICE_PID=""
trap 'stop_pid "$SERVICE_PID"; stop_pid "$BUS_PID"; cleanup_test' EXIT

start_xvfb
display=$XVFB_DISPLAY

# A session bus of the test's own, on a socket file (reachable from the lab's namespace).
bus=unix:path=$WORK/bus
dbus-daemon --session --nofork --nopidfile --address="$bus" 2>"$WORK/bus.log" &
BUS_PID=$!
wait_for 100 test -S "$WORK/bus" || { cat "$WORK/bus.log"; fail "dbus-daemon did not start"; finish; }

# start_service FOLDER [--silent]: the notification service, recording into FOLDER.notices.
start_service() {
    stop_pid "$SERVICE_PID"
    DBUS_SESSION_BUS_ADDRESS=$bus /usr/bin/python3 "$LAB_DIR/notification_service.py" \
        "$1.notices" "$1" "$FULL" "$SHORT" "${@:2}" >"$1.service" 2>&1 &
    SERVICE_PID=$!
    wait_for 100 grep -q ready "$1.service" || { cat "$1.service"; fail "the service did not start"; }
}

# window_sweep DIR: the mixed lab swept in a window on the test's display and bus.
window_sweep() {
    local start
    mkdir "$1"
    start=$(date +%s%N)
    RC=0
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" \
        XDG_RUNTIME_DIR="$WORK/runtime" "$LAB_DIR/lab.sh" exec "$LAB" "$VARKESH" "$PREFIX" "$1" \
        </dev/null >"$1.out" 2>"$1.err" || RC=$?
    MS=$((($(date +%s%N) - start) / 1000000))
}
field() { /usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
# the reports' digests as the service saw them, and as they are
seen() { /usr/bin/python3 -c 'import json, sys; r = json.loads(sys.argv[1])["reports"]; print(r[sys.argv[2]])' "$1" "$2"; }
now() { sha256sum "$1" | cut -d' ' -f1; }

# --- A window sweep: one notification, after both reports --------------------------------------
dir=$WORK/window
start_service "$dir"
window_sweep "$dir"
expect "window sweep: exit code 0" 0 "$RC"
check_report "window sweep: full report" "$WORK/exp/full" "$dir/$FULL"
check_report "window sweep: short report" "$WORK/exp/short" "$dir/$SHORT"
expect "window sweep: one notification" 1 "$(wc -l <"$dir.notices" 2>/dev/null || echo 0)"
if [[ -s $dir.notices ]]; then
    note=$(head -1 "$dir.notices")
    answered=$(grep -c . "$dir/$SHORT")
    expect "the summary: the count of the short report" "$answered of 254 answered" "$(field "$note" summary)"
    expect "the body: the folder, as a link" "Reports in <a href=\"file://$dir\">$dir</a>" "$(field "$note" body)"
    expect "the application's name" "Trelvano" "$(field "$note" app_name)"
    expect "no action of its own (the program is gone by then)" "[]" "$(field "$note" actions)"
    expect "the full report was complete when it came" "$(now "$dir/$FULL")" "$(seen "$note" "$FULL")"
    expect "the short report was complete when it came" "$(now "$dir/$SHORT")" "$(seen "$note" "$SHORT")"
fi

# --- Headless on the same bus: none ---------------------------------------------------------------
dir=$WORK/headless
mkdir "$dir"
start_service "$dir"
RC=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS="$bus" \
    XDG_RUNTIME_DIR="$WORK/runtime" "$LAB_DIR/lab.sh" exec "$LAB" "$VARKESH" "$PREFIX" "$dir" \
    </dev/null >"$dir.out" 2>"$dir.err" || RC=$?
expect "headless: exit code 0" 0 "$RC"
check_report "headless: full report" "$WORK/exp/full" "$dir/$FULL"
expect "headless: no notification" 0 "$( (wc -l <"$dir.notices") 2>/dev/null || echo 0)"

# --- Nobody owns the name; a service that never answers -----------------------------------------
# The sweep ends as it would without a bus; the time it takes is measured, not asserted.
stop_pid "$SERVICE_PID"; SERVICE_PID=""
dir=$WORK/nobody
window_sweep "$dir"
measured "window sweep, no notification service" "$MS"
expect "no service: exit code 0" 0 "$RC"
check_report "no service: short report" "$WORK/exp/short" "$dir/$SHORT"
expect "no service: nothing on standard error" "" "$(cat "$dir.err")"

dir=$WORK/silent
start_service "$dir" --silent
window_sweep "$dir"
measured "window sweep, a service that never answers" "$MS"
expect "silent service: exit code 0" 0 "$RC"
check_report "silent service: short report" "$WORK/exp/short" "$dir/$SHORT"
expect "silent service: nothing recorded" 0 "$( (wc -l <"$dir.notices") 2>/dev/null || echo 0)"
stop_pid "$SERVICE_PID"; SERVICE_PID=""

# A bus socket that accepts and never answers (libdbus would wait on its greeting for ever).
/usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8)
held = []
while True:
    held.append(s.accept()[0])
' "$WORK/mute-bus" &
SERVICE_PID=$!
wait_for 100 test -S "$WORK/mute-bus" || fail "the mute bus did not start"
bus=unix:path=$WORK/mute-bus
dir=$WORK/mute-bus-sweep
window_sweep "$dir"
measured "window sweep, a bus that never answers" "$MS"
expect "mute bus: exit code 0" 0 "$RC"
check_report "mute bus: short report" "$WORK/exp/short" "$dir/$SHORT"
expect "mute bus: nothing on standard error" "" "$(cat "$dir.err")"

finish
