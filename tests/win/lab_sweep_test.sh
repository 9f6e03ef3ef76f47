#!/usr/bin/env bash
# End to end under Wine, in the network lab: Varkesh.exe sweeps the lab's /24 from inside the
# scanner namespace and writes the same reports as the Linux build (times matched by pattern);
# its window appears with caption "Trelvano" and a 320 x 52 client area, 640 x 104 at 192 dots
# per inch; an output folder that cannot be written to is refused before the sweep: the error box
# names the report ("cannot write ...: File access denied."), and closing it ends the program
# with exit code 2. Then the library planting attack: a library that records its loading
# (PLANTED_DLL), copied under the name of every library the program loads into the executable's
# folder and into the current folder, Wine told to prefer such copies: none is loaded, and the
# sweep is the same.
#
# Usage: lab_sweep_test.sh WINDOWS_EXE LINUX_EXE PLANTED_DLL   (as root: the lab needs network
# namespaces). With SCREENSHOTS=DIR set, the window at 96 and 192 dots per inch is saved there
# (window-96dpi.png, window-192dpi.png).
#
# Network safety: every echo leaves from the lab's scanner namespace. Wine sends them from its
# device process, which lives in the namespace of the prefix's first Wine process: the prefix is
# started inside the lab (wine_up), and the test stops unless the server is really there.
set -euo pipefail

WIN_EXE=$(realpath "$1")
LINUX_EXE=$(realpath "$2")
PLANTED_DLL=$(realpath "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_SH=$HERE/../lab/lab.sh
# shellcheck source=SCRIPTDIR/wine_lib.sh
source "$HERE/wine_lib.sh"

LAB=trvw$$
WORK=$(mktemp -d /tmp/trv-win-e2e.XXXXXX)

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

normalise() { sed -E 's/^([^\t]*:\t)[0-9]+\t/\1TIME\t/' "$1"; }

# same_reports DESC DIR: the reports in DIR as the Linux build's.
same_reports() {
    local ext linux windows bad lines
    for ext in txt dat; do
        linux=$WORK/linux/_198.51.100.$ext
        windows=$2/_198.51.100.$ext
        if [[ ! -f $windows ]]; then
            fail "$1: no $ext report from the Windows build"
            continue
        fi
        if [[ $ext == dat ]]; then
            if cmp -s "$linux" "$windows"; then
                pass "$1: short report byte for byte as on Linux"
            else
                fail "$1: short reports differ"; diff "$linux" "$windows" | head
            fi
        else
            if diff <(normalise "$linux") <(normalise "$windows") >/dev/null; then
                pass "$1: full report as on Linux, times matched by pattern"
            else
                fail "$1: full reports differ"; diff <(normalise "$linux") <(normalise "$windows") | head
            fi
            # Times: decimal without leading zeros, or -1 with "???".
            bad=$(grep -cvP '^198\.51\.100\.[0-9]+:\t((0|[1-9][0-9]*)\t[^\t\r]*|-1\t\?\?\?)\r$' "$windows" || true)
            if [[ $bad == 0 ]]; then pass "$1: every full report line has its form"; else fail "$1: $bad malformed lines"; fi
        fi
    done
    lines=$(wc -l <"$2/_198.51.100.txt" 2>/dev/null || echo 0)
    if [[ $lines == 254 ]]; then pass "$1: 254 lines"; else fail "$1: $lines lines in the full report"; fi
}

# sweep_with_window DESC DPI DIR [EXE]: a sweep into DIR (EXE, or the built one, started from
# the current folder) whose window shows the design's client area scaled to DPI; with
# +loaddll's trace of every module mapped in DIR.log. Then its reports as the Linux build's.
sweep_with_window() {
    local desc=$1 dpi=$2 dir=$3 exe=${4:-$WIN_EXE} window='' size want rc=0
    mkdir -p "$dir"
    ip netns exec "$NS" wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
        /d "$dpi" /f >/dev/null 2>&1
    WINEDEBUG=-all,+loaddll ip netns exec "$NS" wine "$exe" 198.51.100 "$(winpath "$dir")" \
        2>"$dir.log" &
    local pid=$!
    # Only a shown window: Wine makes the X window when the form is created, captioned and
    # 320 x 121 as designed, before the creation handler shrinks it and the application shows it.
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --name '^Trelvano$' 2>/dev/null | head -1) && [[ -n $window ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    want="$((320 * dpi / 96))x$((52 * dpi / 96))"
    if [[ -n $window ]]; then
        pass "$desc: a window captioned Trelvano appears"
        size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
        if [[ $size == "$want" ]]; then pass "$desc: client area $want at $dpi dpi"; else fail "$desc: client area is $size, not $want at $dpi dpi"; fi
        if [[ -n ${SCREENSHOTS:-} ]]; then
            sleep 1.5   # the answers of the first second on the bar
            import -window "$window" "$SCREENSHOTS/window-${dpi}dpi.png" 2>/dev/null || echo "no screenshot at $dpi dpi"
        fi
    else
        fail "$desc: no window captioned Trelvano"
    fi
    wait "$pid" || rc=$?
    if [[ $rc == 0 ]]; then pass "$desc: exit code 0 after the reports"; else fail "$desc: exit code $rc"; fi
    same_reports "$desc" "$dir"
}

# --- the Windows build: the window while it sweeps, then the reports ----------------------------
sweep_with_window "96 dpi" 96 "$WORK/windows"
sweep_with_window "192 dpi" 192 "$WORK/windows-192"
ip netns exec "$NS" wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f \
    >/dev/null 2>&1

# --- libraries planted beside the program and in the current folder ------------------------------
# Every library the first sweep mapped (+loaddll names each, wherever it came from), and those
# that the program's earlier builds imported or loaded by bare name: a copy of the recording
# library under each name, beside the program and in the current folder.
mapfile -t libraries < <({
    sed -nE 's/.*Loaded L"([^"]*)".*/\1/p' "$WORK/windows.log" | sed 's/.*\\//'
    printf '%s\n' iphlpapi.dll bcrypt.dll wsock32.dll ws2_32.dll comctl32.dll wship6.dll
} | tr '[:upper:]' '[:lower:]' | grep '\.dll$' | sort -u)
mkdir -p "$WORK/planted/app" "$WORK/planted/cwd"
cp "$WIN_EXE" "$WORK/planted/app/Varkesh.exe"
for library in "${libraries[@]}"; do
    cp "$PLANTED_DLL" "$WORK/planted/app/$library"
    cp "$PLANTED_DLL" "$WORK/planted/cwd/$library"
done
# Wine is told to prefer the copies, as Windows does for every library except its known ones:
# those, and what they import, Windows maps from the system folder whatever lies beside a program.
# Wine keeps no such rule, so for them it keeps its own (kernelbase, win32u, ucrtbase, zlib1 and
# version are what Wine's own user32, gdi32 and sechost import).
known=" advapi32 combase comdlg32 gdi32 imm32 kernel32 msvcrt normaliz nsi ole32 oleaut32 psapi
    rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32 ntdll kernelbase win32u
    ucrtbase zlib1 version "
preferred=()
for library in "${libraries[@]}"; do
    [[ $known == *[[:space:]]${library%.dll}[[:space:]]* ]] || preferred+=("${library%.dll}")
done
echo "planted ${#libraries[@]} libraries: ${libraries[*]}; Wine prefers the copies of: ${preferred[*]}"
overrides=$(printf '%s,' "${preferred[@]}")
export WINEDLLOVERRIDES="${overrides%,}=n,b"
cd "$WORK/planted/cwd"
sweep_with_window "planted" 96 "$WORK/planted/out" "$WORK/planted/app/Varkesh.exe"
cd "$HERE"
unset WINEDLLOVERRIDES
# Wine names the planted file it looked at also where it then took its own copy ("builtin").
mapped=$(grep -E 'Loaded L"[^"]*planted[^"]*" at [0-9A-Fa-f]+: native' "$WORK/planted/out.log" |
    grep -v 'Varkesh\.exe' || true)
if [[ -z $mapped ]]; then pass "planted: no planted library mapped (+loaddll)"; else fail "planted: mapped $mapped"; fi
ran=$(find "$WORK/planted/app" "$WORK/planted/cwd" -name "*.ran")
if [[ -z $ran ]]; then pass "planted: no planted library's code ran"; else fail "planted: code ran from $ran"; fi
for library in iphlpapi ws2_32 bcrypt comctl32; do
    if grep -qiE "Loaded L\"C:[^\"]*$library\.dll\"" "$WORK/planted/out.log"; then
        pass "planted: $library.dll from the system"
    else
        fail "planted: no $library.dll from the system in the trace"
    fi
done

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
