#!/usr/bin/env bash
# CTest fixture before the lab tests: removes the labs of test runs that are gone (a test killed
# at its time-out cannot remove its own). Each test builds and removes its own labs (lib.sh).
set -euo pipefail
if [[ $(id -u) != 0 ]]; then
    echo "skipped: the lab needs root (network namespaces)"
    exit 77
fi
exec "$(dirname "$0")/lab.sh" clean
