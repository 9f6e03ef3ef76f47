# shellcheck shell=bash
# Sourced by lab.sh and lib.sh: waiting on a condition with a bound instead of a fixed sleep.

# wait_for TRIES CMD...: polls CMD, 0.1 s apart, up to TRIES times; 0 as soon as it succeeds.
wait_for() {
    local tries=$1; shift
    while ((tries-- > 0)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
