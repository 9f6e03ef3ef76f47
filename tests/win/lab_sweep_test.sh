#!/usr/bin/env bash
# End to end under Wine, in the network lab: Varkesh.exe sweeps the lab's /24 from inside the
# scanner namespace and writes the same reports as the Linux build (times matched by pattern);
# its window appears with caption "Trelvano" and a 320 x 52 client area, 640 x 104 at 192 dots
# per inch; after the window has closed, a balloon from an icon in the notification area says
# "N of 254 answered" and "Reports in <folder>" (Wine's +tooltips trace of its desktop process,
# which the first window of the prefix starts with that sweep's standard error), the icon stays
# while the balloon shows and is taken down within a bound (+systray with +timestamp); a click
# on the icon opens the folder in Explorer and ends the program; every sweep ends on its own.
# An output folder that cannot be written to is refused before the sweep: the error box names
# the report ("cannot write ...: File access denied."), no notification is made, and closing the
# box ends the program with exit code 2. Then the library planting attack: a library that records its loading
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

# The traces of every windowed sweep: the modules mapped (+loaddll), the program's calls of
# Shell_NotifyIconW (+systray: "dwMessage = 0" adds the icon, 1 modifies it, 2 deletes it) and
# of ShellExecuteEx (+exec), each line with Wine's clock in seconds (+timestamp); and, where
# the sweep starts the prefix's desktop process, the balloon's texts (+tooltips).
TRACES=-all,+loaddll,+timestamp,+systray,+exec,+tooltips

# A sweep's window is gone within seconds of its reports and the balloon within 10 s of that:
# a sweep still running this long after its window appeared does not end on its own.
ENDS_WITHIN=120

# wine_pids PATTERN: the processes of this test's prefix whose command line matches PATTERN.
wine_pids() {
    local p
    for p in /proc/[0-9]*; do
        tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -qE "$1" && echo "${p#/proc/}"
    done
    return 0
}

# A desktop process of the prefix ends once its last program has; a sweep started while it
# shuts down may find no desktop to activate its window. So each sweep starts once the last
# one's is gone, and starts a desktop process of its own, which traces into its log.
await_no_desktop() {
    for _ in $(seq 300); do
        [[ -z $(wine_pids 'explorer\.exe /desktop') ]] && return 0
        sleep 0.1
    done
    echo "the prefix's desktop process is still there after 30 s"
}

# sweep_with_window DESC DPI DIR [EXE [WHILE_RUNNING]]: a sweep into DIR (EXE, or the built one,
# started from the current folder) whose window shows the design's client area scaled to DPI;
# with the TRACES in DIR.log. WHILE_RUNNING, a function given DESC and DIR, runs once the window
# was looked for, while the sweep may still run. Then the sweep ends on its own, and its reports
# are the Linux build's.
sweep_with_window() {
    local desc=$1 dpi=$2 dir=$3 exe=${4:-$WIN_EXE} while_running=${5:-} window='' size want rc=0
    mkdir -p "$dir"
    ip netns exec "$NS" wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
        /d "$dpi" /f >/dev/null 2>&1
    await_no_desktop
    WINEDEBUG=$TRACES ip netns exec "$NS" wine "$exe" 198.51.100 "$(winpath "$dir")" \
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
    if [[ -n $while_running ]]; then "$while_running" "$desc" "$dir"; fi
    for _ in $(seq $((ENDS_WITHIN * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        fail "$desc: still running ${ENDS_WITHIN} s after its window appeared"
        kill "$pid" 2>/dev/null || true
    fi
    wait "$pid" || rc=$?
    if [[ $rc == 0 ]]; then pass "$desc: exit code 0 after the reports"; else fail "$desc: exit code $rc"; fi
    same_reports "$desc" "$dir"
}

# notify_calls LOG: the program's Shell_NotifyIconW calls in LOG, one "SECONDS MESSAGE" a line.
notify_calls() {
    sed -nE 's/^([0-9.]+):[0-9a-f]+:trace:systray:Shell_NotifyIconW dwMessage = ([0-9]+),.*/\1 \2/p' "$1"
}

# escaped TEXT: TEXT as Wine's traces quote it (each backslash doubled).
escaped() { local text=$1; echo "${text//\\/\\\\}"; }

# notice_made DESC DIR: the sweep into DIR showed one balloon with the count of its short report
# and the folder; the icon stayed while the balloon showed and was taken down within a bound.
notice_made() {
    local desc=$1 dir=$2 log=$2.log answered calls stay
    answered=$(grep -c . "$dir/_198.51.100.dat" 2>/dev/null || true)
    if grep -qF "title = L\"${answered:-?} of 254 answered\"" "$log"; then
        pass "$desc: the balloon's title is \"$answered of 254 answered\", as many as the short report's lines"
    else
        fail "$desc: no balloon titled \"${answered:-?} of 254 answered\": $(grep -m3 'TOOLTIPS_SetTitle' "$log")"
    fi
    if grep -qF "Show tooltip 0, L\"Reports in $(escaped "$(winpath "$dir")")\"" "$log"; then
        pass "$desc: the balloon shows \"Reports in $(winpath "$dir")\""
    else
        fail "$desc: no balloon with the folder: $(grep -m3 'Show tooltip' "$log")"
    fi
    calls=$(notify_calls "$log" | cut -d' ' -f2 | tr '\n' ' ')
    # Added, told to speak version 4, the balloon, deleted: one icon, one balloon.
    if [[ $calls == "0 4 1 2 " ]]; then
        pass "$desc: one icon added, its balloon shown, the icon deleted"
    else
        fail "$desc: Shell_NotifyIconW calls (0 add, 1 modify, 2 delete, 4 version): $calls"
    fi
    stay=$(notify_calls "$log" | awk '$2 == 1 {shown = $1} $2 == 2 {gone = $1}
        END {if (shown != "" && gone != "") printf "%.3f", gone - shown}')
    if [[ -n $stay ]]; then
        echo "measured, $desc: the icon stayed $stay s after its balloon was shown"
        # Wine's balloons time out after 10 s at the earliest and nothing else ends this one:
        # the icon goes at the program's own bound, 10 s, not with the window.
        if awk -v s="$stay" 'BEGIN {exit !(s >= 3)}'; then pass "$desc: the icon stays while the balloon shows"; else fail "$desc: the icon went $stay s after its balloon"; fi
        if awk -v s="$stay" 'BEGIN {exit !(s <= 30)}'; then pass "$desc: the icon is taken down within 30 s"; else fail "$desc: the icon stayed $stay s"; fi
    fi
}

# click_icon DESC DIR: once the balloon shows, a click on the icon in Wine's stand-in for the
# notification area (its balloons take no clicks); the folder opens in Explorer.
click_icon() {
    local desc=$1 dir=$2 tray='' height opened=''
    for _ in $(seq 600); do
        notify_calls "$dir.log" | grep -q ' 1$' && break
        sleep 0.1
    done
    for _ in $(seq 100); do
        tray=$(xdotool search --onlyvisible --name '^Wine System Tray$' 2>/dev/null | head -1) && [[ -n $tray ]] && break
        sleep 0.1
    done
    if [[ -z $tray ]]; then
        fail "$desc: no notification area to click in"
        return
    fi
    # The first icon sits at the left end, as high as the area.
    height=$(xwininfo -id "$tray" | awk '/Height:/ {print $2}')
    xdotool mousemove --window "$tray" $((height / 2)) $((height / 2)) click 1
    for _ in $(seq 600); do
        opened=$(xdotool search --onlyvisible --name "^$(basename "$dir")\$" 2>/dev/null | head -1) && [[ -n $opened ]] && break
        sleep 0.1
    done
    if [[ -n $opened ]]; then pass "$desc: a click opens the folder in Explorer"; else fail "$desc: no Explorer window for the folder"; fi
    # Closed again, or the desktop process would stay for it.
    local explorer
    for explorer in $(wine_pids "explorer\.exe .*$(basename "$dir")"); do kill "$explorer" 2>/dev/null || true; done
    if grep -qF "verb=L\"explore\" file=L\"$(escaped "$(winpath "$dir")\\")\" parm=(null)" "$dir.log"; then
        pass "$desc: the folder alone, with its closing backslash, handed to ShellExecuteEx, verb explore"
    else
        fail "$desc: ShellExecuteEx: $(grep -m2 'SHELL_execute' "$dir.log")"
    fi
}

# --- the Windows build: the window while it sweeps, then the reports ----------------------------
sweep_with_window "96 dpi" 96 "$WORK/windows"
notice_made "96 dpi" "$WORK/windows"
sweep_with_window "192 dpi" 192 "$WORK/windows-192" "$WIN_EXE" click_icon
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
    WINEDEBUG=trace+msgbox,trace+systray ip netns exec "$NS" wine "$WIN_EXE" 198.51.100 "$(winpath "$WORK/locked")" \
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
    if ! grep -q 'Shell_NotifyIconW' "$WORK/msgbox.log"; then pass "no notification from a refused sweep"; else fail "a refused sweep made a notification"; fi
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
