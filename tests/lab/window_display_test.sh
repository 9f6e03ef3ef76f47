#!/usr/bin/env bash
# Displays that cannot be used: each would end Qt in abort() (exit code 134, no report), so the
# window module asks first and the program sweeps without a window, telling a terminal why:
#   - DISPLAY naming no server (a stale ssh session)
#   - an Xvfb that demands a cookie we lack (sudo or su from a user's desktop); with the cookie,
#     the same server shows the window (the control)
#   - WAYLAND_DISPLAY with no compositor, with a socket whose server never answers, or with a
#     compositor that answers but no Qt Wayland plugin installed
#   - QT_QPA_PLATFORM naming a platform that does not exist, xcb with no DISPLAY, or eglfs (its
#     plugin is there, and ends Qt in abort() without a DRM device)
# Each: exit code 0, the one line of notice, both reports complete.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
for tool in Xvfb xauth xdotool script; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing (scripts/setup.sh installs it)"; exit 77; }
done
labs_up all
lab_all=${LAB}_all
expected_reports "$lab_all" "$WORK/exp"
mkdir -m 700 "$WORK/runtime"

SILENT_PID=""
trap 'stop_pid "$SILENT_PID"; cleanup_test' EXIT

# An X server that admits only the holder of its cookie.
xauth -f "$WORK/cookie" add :0 . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" 2>"$WORK/xauth.log"
start_xvfb -auth "$WORK/cookie"
cookie_display=$XVFB_DISPLAY
# The cookie was made for :0; xauth keys it by display number.
xauth -f "$WORK/cookie" list | awk '{print $3}' | head -1 >"$WORK/cookie.hex"
xauth -f "$WORK/cookie" add "$cookie_display" . "$(<"$WORK/cookie.hex")"

# A display number that nobody serves.
dead=$((200 + $$ % 500))
while [[ -e /tmp/.X11-unix/X$dead ]]; do dead=$((dead + 1)); done

# Two sockets where a compositor would listen: one that never answers, and one that answers a
# wl_display.sync as a compositor does (wl_callback.done), for a session whose compositor is
# there but Qt's Wayland plugin is not (Debian's qt6-wayland, not installed here).
/usr/bin/python3 -c '
import socket, struct, sys, threading
def serve(path, answer):
    s = socket.socket(socket.AF_UNIX); s.bind(path); s.listen(8)
    while True:
        c, _ = s.accept()
        if answer:
            c.recv(12)
            c.sendall(struct.pack("=III", 2, (12 << 16) | 0, 1))
        conns.append(c)
conns = []
threading.Thread(target=serve, args=(sys.argv[1], False), daemon=True).start()
threading.Thread(target=serve, args=(sys.argv[2], True), daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
' "$WORK/runtime/wayland-mute" "$WORK/runtime/wayland-answering" >"$WORK/mute.out" &
SILENT_PID=$!
wait_for 100 test -S "$WORK/runtime/wayland-answering" || fail "the compositors' sockets did not start"
wayland_plugin=$(find /usr/lib/*/qt6/plugins/platforms -name 'libqwayland*' 2>/dev/null | head -1)

# run_on_terminal NAME VAR=VALUE...: a sweep of the all-alive lab on a pseudo-terminal, with
# only these display variables; sets RC and leaves the terminal's lines in $WORK/NAME.screen.
run_on_terminal() {
    local name=$1 command
    shift
    mkdir "$WORK/$name"
    command=$(printf '%q ' env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XAUTHORITY \
        -u XDG_SESSION_TYPE -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$WORK/runtime" \
        XAUTHORITY="$WORK/no-cookie" "$@" "$LAB_DIR/lab.sh" exec "$lab_all" "$VARKESH" "$PREFIX" "$WORK/$name")
    RC=0
    script -qec "$command" /dev/null </dev/null >"$WORK/$name.tty" || RC=$?
    screens "$WORK/$name.tty" >"$WORK/$name.screen"
}

trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }
notice() { echo "Varkesh: no window ($1); running without one"; }
# name | variables | the reason in the notice (a pattern)
read -r -d '' table <<TABLE || true
dead-display   | DISPLAY=:$dead                         | X display :$dead: no X server answers
no-cookie      | DISPLAY=$cookie_display                | X display $cookie_display: *uthoriz*
no-compositor  | WAYLAND_DISPLAY=wayland-none           | Wayland display wayland-none: no compositor (No such file or directory)
mute-socket    | WAYLAND_DISPLAY=wayland-mute           | Wayland display wayland-mute: the compositor does not answer
no-plugin      | WAYLAND_DISPLAY=wayland-answering      | Qt has no platform plugin "wayland"
no-platform    | QT_QPA_PLATFORM=trelvano-none          | Qt's platform "trelvano-none" is not one of xcb, wayland, offscreen, minimal
xcb-no-display | QT_QPA_PLATFORM=xcb                    | DISPLAY names no X display
eglfs          | QT_QPA_PLATFORM=eglfs                  | Qt's platform "eglfs" is not one of xcb, wayland, offscreen, minimal
both-dead      | DISPLAY=:$dead WAYLAND_DISPLAY=wayland-none | Wayland display wayland-none: no compositor (No such file or directory); X display :$dead: no X server answers
TABLE
while IFS='|' read -r name variables reason; do
    name=$(trim "$name") reason=$(trim "$reason")
    if [[ $name == no-plugin && -n $wayland_plugin ]]; then
        echo "     $name: skipped, Qt's Wayland plugin is installed ($wayland_plugin)"
        continue
    fi
    # shellcheck disable=SC2086  # the variables are words
    run_on_terminal "$name" $variables
    expect "$name: exit code 0, no abort" 0 "$RC"
    expect "$name: the notice, first of the terminal's lines" "$(notice "$reason")" "$(head -1 "$WORK/$name.screen")"
    expect "$name: then the sweep's last line" "Varkesh done: 254 addresses (254 answered) swept in *" "$(tail -1 "$WORK/$name.screen")"
    check_report "$name: full report" "$WORK/exp/full" "$WORK/$name/$FULL"
    check_report "$name: short report" "$WORK/exp/short" "$WORK/$name/$SHORT"
done <<<"$table"

# The control: with the cookie the same server shows the window, and the terminal is told
# nothing but what a window sweep tells it (nothing).
mkdir "$WORK/with-cookie"
(exec env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$cookie_display" XAUTHORITY="$WORK/cookie" \
    XDG_RUNTIME_DIR="$WORK/runtime" "$LAB_DIR/lab.sh" exec "$lab_all" "$VARKESH" "$PREFIX" "$WORK/with-cookie" \
    </dev/null >"$WORK/with-cookie.out" 2>"$WORK/with-cookie.err") &
app=$!
wid=$(DISPLAY=$cookie_display XAUTHORITY=$WORK/cookie timeout 10 xdotool search --sync --onlyvisible --name '^Trelvano$' 2>/dev/null | head -1) || true
rc=0; wait "$app" || rc=$?
echo "$rc" >"$WORK/with-cookie.rc"
if [[ -n $wid ]]; then pass "with the cookie: the window appears"; else fail "with the cookie: no window"; fi
expect "with the cookie: exit code 0" 0 "$rc"
expect "with the cookie: nothing on standard error" "" "$(cat "$WORK/with-cookie.err")"
check_report "with the cookie: full report" "$WORK/exp/full" "$WORK/with-cookie/$FULL"

finish
