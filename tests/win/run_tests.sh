#!/usr/bin/env bash
# Runs the Windows build's tests: the unit tests under Wine through ctest in a prefix of their
# own (they send nothing but echoes to 127.0.0.1), the ZIP package's test, then, as root, the
# lab's end-to-end test, which makes its own prefix inside the lab.
#
# Usage: tests/win/run_tests.sh BUILD_DIR [ctest options]
set -euo pipefail
BUILD=$(realpath "$1")
shift
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/wine_lib.sh
source "$HERE/wine_lib.sh"

cleanup() { wine_down; stop_xvfb; }
trap cleanup EXIT

# A display before the prefix's first process, or windows cannot be made later.
start_xvfb
# A warm server: otherwise every test waits for the last one's server to go.
wine_up "$BUILD/wine-unit"
ctest --test-dir "$BUILD" -L unit --output-on-failure "$@"
wine_down
ctest --test-dir "$BUILD" -L install --output-on-failure "$@"
lab_tests=$(ctest --test-dir "$BUILD" -N -L lab)
if [[ $(id -u) == 0 && $lab_tests == *win_lab_sweep* ]]; then
    ctest --test-dir "$BUILD" -L lab --output-on-failure "$@"
fi
