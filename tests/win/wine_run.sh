#!/usr/bin/env bash
# ctest's way into a Windows test executable: runs it under Wine, its output after it ends.
# Twice in four runs of the unit tests (some 400 launches) a Wine launch ended in 0.02 s with a
# failure code and not one byte of output, never again in 1,400 launches since. The executables
# print a line before anything else (GoogleTest's main), so no output at all means the program
# never started: that launch is reported here with what is known of it and made once more. A
# program that started and failed is never run again.
set -uo pipefail
out=$(mktemp /tmp/trv-wine-run.XXXXXX)
trap 'rm -f "$out"' EXIT
start=$(date +%s%N)
wine "$@" >"$out" 2>&1
status=$?
if ((status != 0)) && [[ ! -s $out ]]; then
    echo "wine_run: Wine ended $1 with exit code $status after $((($(date +%s%N) - start) / 1000000)) ms, before it printed anything (wineserver: $(pgrep -c wineserver) running); once more" >&2
    wine "$@" >"$out" 2>&1
    status=$?
fi
cat "$out"
exit "$status"
