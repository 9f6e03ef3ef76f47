#!/usr/bin/env bash
# CTest fixture around the lab tests:
#   lab_fixture.sh up FILE     remove labs of runs that are gone, build this run's labs, and
#                              write their base name into FILE
#   lab_fixture.sh down FILE   remove this run's labs
# The labs belong to the ctest process that runs the fixture (our parent): if that run dies
# before its clean-up, the next run's "up" removes them.
set -euo pipefail
LAB_DIR=$(cd "$(dirname "$0")" && pwd)
if [[ $(id -u) != 0 ]]; then
    echo "skipped: the lab needs root (network namespaces)"
    exit 77
fi
action=${1:?up or down} file=${2:?state file}

case $action in
up)
    "$LAB_DIR/lab.sh" clean
    name=ct$PPID
    export LAB_OWNER=$PPID LAB_VERBOSE=1   # the transcript shows when set-up fails
    "$LAB_DIR/lab.sh" up "$name" --preset mixed
    "$LAB_DIR/lab.sh" up "${name}_all" --preset all-alive
    # One scanner, three /24s: half alive, all alive, all silent (three sweeps at once); and a
    # half-alive 10.77.1 for the prefix 010.77.1, read decimal.
    "$LAB_DIR/lab.sh" up "${name}_half" --preset half --extra 198.18.1=all-alive \
        --extra 198.18.2=silent --extra 10.77.1=half
    echo "$name" >"$file"
    ;;
down)
    [[ -f $file ]] || exit 0
    name=$(<"$file")
    for lab in "$name" "${name}_all" "${name}_half"; do "$LAB_DIR/lab.sh" down "$lab"; done
    rm -f "$file"
    ;;
*) echo "usage: lab_fixture.sh up|down FILE" >&2; exit 2 ;;
esac
