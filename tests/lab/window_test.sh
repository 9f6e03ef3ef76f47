#!/usr/bin/env bash
# The real window on a virtual X display (Xvfb, no window manager), while Varkesh sweeps the
# lab from inside its scanner namespace (X's unix socket is a file, reachable from there):
#   - caption "Trelvano", client area 320 x 52, fixed size (minimum = maximum in its hints)
#   - the progress bar cycles: pictures of its row taken at different times differ
#   - the gauge over the bar's row while the reports are written, caught by making the short
#     report read-only mid-sweep: the window stays open behind the error box, the gauge at 99%
#   - without the right to ping, no window is ever created
#   - a sweep whose echoes cannot leave the scanner (an unrouted net): both reports, exit code 3
#   - a report that cannot be written: the error box names it before the window shows; OK ends
#     the program with exit code 2, the earlier report untouched
# The pictures stay in the build tree's lab artifacts for a person to look at.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
for tool in Xvfb xdotool xwininfo xprop xev import compare convert; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing (scripts/setup.sh installs it)"; exit 77; }
done
labs_up mixed all
lab_all=${LAB}_all
SHOTS=$ARTIFACTS/window
mkdir -p "$SHOTS"

APP_PID="" XEV_PID=""
trap 'stop_pid "$APP_PID"; stop_pid "$XEV_PID"; cleanup_test' EXIT

start_xvfb
export DISPLAY=$XVFB_DISPLAY

# start_app LAB DIR [CMD-PREFIX...]: Varkesh on the display, in the lab's scanner namespace.
start_app() {
    local lab_name=$1 dir=$2
    shift 2
    (exec "$LAB_DIR/lab.sh" exec "$lab_name" "$@" "$VARKESH" "$PREFIX" "$dir" \
        </dev/null >"$dir.out" 2>"$dir.err") &
    APP_PID=$!
}
# find_window TITLE: the id of the top-level window of that title, waiting up to 10 s.
# Only visible ones: Qt keeps hidden helper windows that may carry the program's name.
# Within 10 s, or the sanitizer's bound: a window's sweep under ThreadSanitizer outlasts 10 s.
find_window() { timeout $(($(bound_ms 10000) / 1000)) xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
# bar_of FILE.png: the progress bar's row (left 10, top 16, 300 x 20) cut out of FILE.png.
bar_of() { convert "$1" -crop 300x20+10+16 +repage "${1%.png}-bar.png"; }
differ() { [[ $(compare -metric AE "$1" "$2" null: 2>&1 || true) != 0 ]]; }
# grey_of FILE X Y W H: the mean grey level of a region, 0 (black) .. 100 (white).
grey_of() { convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace Gray -format '%[fx:int(100*mean)]' info:; }

# start_xev FILE: xev recording the root window's children into FILE, returning once it listens.
# It listens to the root's own properties too: a marker property set until xev reports it says
# it has selected its events, before the program may start.
start_xev() {
    xev -root -event substructure -event property >"$1" 2>&1 &
    XEV_PID=$!
    xev_ready() {
        xprop -root -f _TRELVANO_XEV_READY 8s -set _TRELVANO_XEV_READY 1 &&
            grep -q _TRELVANO_XEV_READY "$1"
    }
    wait_for 100 xev_ready "$1" || fail "xev did not start listening"
}

# --- No right to ping: no window is ever created ----------------------------------------------
lab pingsockets "$LAB" off
start_xev "$WORK/xev-noright"
mkdir "$WORK/noright"
# shellcheck disable=SC2016  # the inner shell expands them
start_app "$LAB" "$WORK/noright" capsh --drop=cap_net_raw -- -c 'exec "$0" "$@"'
rc=0; wait "$APP_PID" || rc=$?; APP_PID=""
if ((rc != 0)); then pass "no right to ping on a display: non-zero exit code ($rc)"; else fail "no right to ping: exit code 0"; fi
expect "no right to ping on a display: no window created" 0 "$(grep -c CreateNotify "$WORK/xev-noright" || true)"
stop_pid "$XEV_PID"; XEV_PID=""
lab pingsockets "$LAB" on

# --- A report that cannot be written: the box, before the window --------------------------------
dir=$WORK/refused
mkdir "$dir"
printf 'an earlier report\r\n' >"$dir/$SHORT"
chmod 444 "$dir/$SHORT"
start_app "$lab_all" "$dir"
box=$(find_window Varkesh) || true
if [[ -n $box ]]; then
    pass "unwritable report: the error box appears, titled Varkesh"
else
    fail "unwritable report: no error box titled Varkesh"; cat "$dir.err"
fi
expect "unwritable report: no window captioned Trelvano shows" "" \
    "$(xdotool search --onlyvisible --name '^Trelvano$' 2>/dev/null || true)"
import -window root "$SHOTS/screen-refused.png"
expect "unwritable report: the box has the keyboard focus" "$box" "$(xdotool getwindowfocus)"
xdotool key Return
rc=0; wait "$APP_PID" || rc=$?; APP_PID=""
expect "unwritable report: OK ends the program with exit code 2" 2 "$rc"
expect "unwritable report: unchanged" "an earlier report" "$(tr -d '\r' <"$dir/$SHORT")"
folder_holds "unwritable report: nothing else written" "$dir" "$SHORT"

# --- The sweeping window: caption, size, fixed size, the bar cycling --------------------------
start_xev "$WORK/xev-sweep"
mkdir "$WORK/sweep"
start=$(date +%s%N)
start_app "$LAB" "$WORK/sweep"
wid=$(find_window Trelvano) || true
if [[ -z $wid ]]; then
    fail "a window captioned Trelvano appears"; cat "$WORK/sweep.err"; finish
fi
pass "a window captioned Trelvano appears"
expect "caption" '_NET_WM_NAME(UTF8_STRING) = "Trelvano"' "$(xprop -id "$wid" _NET_WM_NAME)"
info=$(xwininfo -id "$wid")
geometry() { sed -n "s/^ *$1: *//p" <<<"$info"; }
expect "client area 320 x 52" "320 x 52" "$(geometry Width) x $(geometry Height)"
# No window manager: the window stands where the program put it.
expect "placed at 100, 100" "100, 100" "$(geometry 'Absolute upper-left X'), $(geometry 'Absolute upper-left Y')"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
expect "fixed size: minimum 320 by 52" "*program specified minimum size: 320 by 52*" "$hints"
expect "fixed size: maximum 320 by 52" "*program specified maximum size: 320 by 52*" "$hints"
import -window root "$SHOTS/screen-sweeping.png"

# The bar moves every 50 ms through 11 positions; pictures 130 ms apart must show at least
# two different rows while the sweep lasts (a slow build may hold the loop while it starts the
# probes).
distinct=0
for i in $(seq 1 30); do
    import -window "$wid" "$SHOTS/bar-$i.png"
    bar_of "$SHOTS/bar-$i.png"
    ((i > 1)) && differ "$SHOTS/bar-1-bar.png" "$SHOTS/bar-$i-bar.png" && distinct=$i && break
    sleep 0.13
done
if ((distinct)); then pass "the progress bar cycles (pictures 1 and $distinct differ in its row)"; else fail "the progress bar's row never changed"; fi

rc=0; wait "$APP_PID" || rc=$?; APP_PID=""
measured "window sweep of the mixed lab" $((($(date +%s%N) - start) / 1000000))
expect "the window's sweep: exit code 0" 0 "$rc"
check_report "the window's sweep: full report byte for byte" "$LAB_DIR/golden/mixed.txt" "$WORK/sweep/$FULL"
check_report "the window's sweep: short report byte for byte" "$LAB_DIR/golden/mixed.dat" "$WORK/sweep/$SHORT"
stop_pid "$XEV_PID"; XEV_PID=""
expect "the window was created (control for the no-window check)" "*CreateNotify*" "$(cat "$WORK/xev-sweep")"

# --- The gauge over the bar while writing, held there by a read-only short report --------------
# The report names are tried before the window shows; the short report turns read-only once the
# window is there, during the mixed lab's 6 s sweep, so writing it fails at the end.
dir=$WORK/gauge
mkdir "$dir"
printf 'an earlier report\r\n' >"$dir/$SHORT"
start_app "$LAB" "$dir"
wid=$(find_window Trelvano) || true
[[ -n $wid ]] || { fail "gauge: no window captioned Trelvano"; cat "$dir.err"; finish; }
chmod 444 "$dir/$SHORT"
box=$(find_window Varkesh) || true
if [[ -n $box ]]; then
    pass "the error box appears, titled Varkesh"
else
    fail "no error box titled Varkesh"; cat "$dir.err"; finish
fi
# The gauge, black on white at 99%, covers the row where the bar was (its left edge at 8): wait
# until the window behind the box shows it painted (the deadline only against a hang).
gauge_dark() { import -window "$wid" "$SHOTS/gauge.png" && (($(grey_of "$SHOTS/gauge.png" 12 20 280 12) < 35)); }
wait_for 100 gauge_dark || true
import -window root "$SHOTS/screen-gauge.png"
dark=$(grey_of "$SHOTS/gauge.png" 12 20 280 12)
if ((dark < 35)); then pass "the gauge shows, nearly full, over the bar's row (grey level $dark)"; else fail "the bar's row is not the nearly full gauge (grey level $dark)"; fi
check_report "gauge: the full report is complete" "$LAB_DIR/golden/mixed.txt" "$dir/$FULL"
expect "gauge: the read-only short report unchanged" "an earlier report" "$(tr -d '\r' <"$dir/$SHORT")"
# OK closes the box; the window stays open until the user closes it. The box has the focus;
# a key sent to its window id would outlive the window (the release arrives after it is gone).
expect "the error box has the keyboard focus" "$box" "$(xdotool getwindowfocus)"
xdotool key Return
box_gone() { ! xdotool search --onlyvisible --name '^Varkesh$' >/dev/null; }
if wait_for 50 box_gone; then pass "OK closes the error box"; else fail "the error box stays after OK"; fi
if kill -0 "$APP_PID" 2>/dev/null && xdotool search --onlyvisible --name '^Trelvano$' >/dev/null; then
    pass "after OK the window stays open"
    # The picture once the window has painted itself again where the box was.
    wait_for 100 gauge_dark || true
    import -window root "$SHOTS/screen-after-ok.png"
else
    fail "the window closed with the error box"
fi
kill -TERM "$APP_PID"
rc=0; wait "$APP_PID" || rc=$?; APP_PID=""
expect "closing the window after the error: exit code 0" 0 "$rc"

# --- Echoes that could not be sent: the window's sweep still writes its reports, and exits 3 -----
dir=$WORK/unsent
mkdir "$dir"
(exec "$LAB_DIR/lab.sh" exec "$LAB" "$VARKESH" 203.0.113 "$dir" </dev/null >"$dir.out" 2>"$dir.err") &
APP_PID=$!
rc=0; wait "$APP_PID" || rc=$?; APP_PID=""
expect "the window's sweep of an unrouted net: exit code 3" 3 "$rc"
folder_holds "the window's sweep of an unrouted net: both reports" "$dir" _203.0.113.txt _203.0.113.dat

echo "     pictures: $SHOTS"
finish
