#!/usr/bin/env bash
# End to end under Wine, in the network lab: Varkesh.exe sweeps the lab's /24 from inside the
# scanner namespace and writes the same reports as the Linux build (times matched by pattern);
# its window appears with caption "Trelvano" and a 320 x 52 client area; an output folder that
# cannot be written to is refused before the sweep: the error box names the report ("cannot
# write ...: File access denied."), and closing it ends the program with exit code 2.
#
# Usage: lab_sweep_test.sh WINDOWS_EXE LINUX_EXE   (as root: the lab needs network namespaces)
#
# Network safety: every echo leaves from the lab's scanner namespace. Wine sends them from its
# device process, which lives in the namespace of the prefix's first Wine process: the prefix is
# started inside the lab (wine_up), and the test stops unless the server is really there.
set -euo pipefail

WIN_EXE=$(realpath "$1")
LINUX_EXE=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_SH=$HERE/../lab/lab.sh
# shellcheck source=SCRIPTDIR/wine_lib.sh
source "$HERE/wine_lib.sh"

LAB=trvw$$
WORK=$(mktemp -d /tmp/trv-win-e2e.XXXXXX)
PASSED=0 FAILED=0
pass() { PASSED=$((PASSED + 1)); echo "ok   $*"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $*"; }

cleanup() {
    chattr -i "$WORK/locked" 2>/dev/null || true
    wine_down
    stop_xvfb
    "$LAB_SH" down "$LAB" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

"$LAB_SH" up "$LAB" --preset mixed
NS=$("$LAB_SH" ns "$LAB" scan)
start_xvfb
# The prefix is made inside the lab, with the display known from its first process on.
wine_up "$WORK/prefix" "$NS"
pass "wineserver $WINE_SERVER_PID lives in the lab's namespace $NS"

winpath() { echo "Z:${1//\//\\}"; }   # a Unix path as Wine's drive Z: shows it

# --- reference: the Linux build in the same lab, without a display -----------------------------
mkdir -p "$WORK/linux" "$WORK/windows"
env -u DISPLAY ip netns exec "$NS" "$LINUX_EXE" 198.51.100 "$WORK/linux"

# --- the Windows build: the window while it sweeps, then the reports ----------------------------
ip netns exec "$NS" wine "$WIN_EXE" 198.51.100 "$(winpath "$WORK/windows")" &
exe=$!
# Only a shown window: Wine makes the X window when the form is created, captioned and 320 x 121
# as designed, before the creation handler shrinks it and the application shows it.
window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Trelvano$' 2>/dev/null | head -1) && [[ -n $window ]] && break
    kill -0 "$exe" 2>/dev/null || break
    sleep 0.1
done
if [[ -n $window ]]; then
    pass "a window captioned Trelvano appears"
    size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    if [[ $size == 320x52 ]]; then pass "client area 320 x 52"; else fail "client area is $size, not 320x52"; fi
else
    fail "no window captioned Trelvano"
fi
rc=0
wait "$exe" || rc=$?
if [[ $rc == 0 ]]; then pass "exit code 0 after the reports"; else fail "exit code $rc"; fi

normalise() { sed -E 's/^([^\t]*:\t)[0-9]+\t/\1TIME\t/' "$1"; }
for ext in txt dat; do
    linux=$WORK/linux/_198.51.100.$ext
    windows=$WORK/windows/_198.51.100.$ext
    if [[ ! -f $windows ]]; then
        fail "no $ext report from the Windows build"
        continue
    fi
    if [[ $ext == dat ]]; then
        if cmp -s "$linux" "$windows"; then
            pass "short report byte for byte as on Linux"
        else
            fail "short reports differ"; diff "$linux" "$windows" | head
        fi
    else
        if diff <(normalise "$linux") <(normalise "$windows") >/dev/null; then
            pass "full report as on Linux, times matched by pattern"
        else
            fail "full reports differ"; diff <(normalise "$linux") <(normalise "$windows") | head
        fi
        # Times: decimal without leading zeros, or -1 with "???".
        bad=$(grep -cvP '^198\.51\.100\.[0-9]+:\t((0|[1-9][0-9]*)\t[^\t\r]*|-1\t\?\?\?)\r$' "$windows" || true)
        if [[ $bad == 0 ]]; then pass "every full report line has its form"; else fail "$bad malformed lines"; fi
    fi
done
lines=$(wc -l <"$WORK/windows/_198.51.100.txt" 2>/dev/null || echo 0)
if [[ $lines == 254 ]]; then pass "254 lines"; else fail "$lines lines in the full report"; fi

# --- a folder nobody may write to: refused before the sweep, the box names the report -----------
mkdir -p "$WORK/locked"
if chattr +i "$WORK/locked" 2>/dev/null; then
    WINEDEBUG=trace+msgbox ip netns exec "$NS" wine "$WIN_EXE" 198.51.100 "$(winpath "$WORK/locked")" \
        2>"$WORK/msgbox.log" &
    exe=$!
    box=
    for _ in $(seq 200); do
        box=$(xdotool search --onlyvisible --name '^Varkesh$' 2>/dev/null | head -1) && [[ -n $box ]] && break
        kill -0 "$exe" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -n $box ]]; then pass "an error box titled Varkesh appears"; else fail "no error box"; fi
    if grep -q 'cannot write .*locked.*_198\.51\.100\.txt: File access denied\.' "$WORK/msgbox.log"; then
        pass "the box names the full report: File access denied."
    else
        fail "the box's text: $(grep -i -m3 msgbox "$WORK/msgbox.log")"
    fi
    if xdotool search --onlyvisible --name '^Trelvano$' >/dev/null 2>&1; then
        fail "the window shows behind the refusal"
    else
        pass "no window shows: refused before the sweep"
    fi
    if [[ -z $(ls -A "$WORK/locked") ]]; then pass "nothing written"; else fail "files in the locked folder"; fi
    # A polite close of the box (WM_CLOSE to every window of the process) ends the program.
    ip netns exec "$NS" wine taskkill /im Varkesh.exe >/dev/null 2>&1 || true
    rc=0
    for _ in $(seq 50); do kill -0 "$exe" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$exe" 2>/dev/null; then
        fail "still running after the box was closed"
        kill "$exe" 2>/dev/null || true
    else
        wait "$exe" || rc=$?
        if [[ $rc == 2 ]]; then pass "the box closed: exit code 2, a refusal"; else fail "exit code $rc after the box"; fi
    fi
else
    echo "skip: chattr +i is not available here"
fi

echo "passed $PASSED, failed $FAILED"
((FAILED == 0))
