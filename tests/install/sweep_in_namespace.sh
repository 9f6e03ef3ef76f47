#!/usr/bin/env bash
# Runs inside a fresh network and mount namespace (see sweep in lib.sh):
#   sweep_in_namespace.sh PROGRAM USER PING_GROUP_RANGE DIR [VAR=VALUE...] [-- WORD...]
# Sweeps 127.0.0 as USER with its reports in DIR/out, the variables added to its environment and
# the words after its folder argument. Reverse lookups go to a name server of the
# test's own that holds them: while it does, the sweep is surely running, and the capabilities of
# each of the program's threads are copied to DIR/capabilities, the raw sockets of the program
# and of its helper process to DIR/raw. Then the lookups are let go and
# the program's exit code is checked. Standard error of the program: DIR/stderr.
set -euo pipefail
program=$1 user=$2 range=$3 dir=$4
shift 4
settings=()
while (($#)) && [ "$1" != -- ]; do settings+=("$1"); shift; done
(($#)) && shift
here=$(cd "$(dirname "$0")" && pwd)

ip link set lo up
echo "$range" >/proc/sys/net/ipv4/ping_group_range
echo "nameserver 127.0.0.1" >"$dir/resolv.conf"
mount --bind "$dir/resolv.conf" /etc/resolv.conf

mkfifo "$dir/events" "$dir/release"
# Opened for reading and writing, so that neither side ever blocks in open.
exec 3<>"$dir/events" 4<>"$dir/release"
python3 "$here/dns_hold.py" "$dir/events" "$dir/release" &
dns=$!
trap 'kill "$dns" 2>/dev/null || true' EXIT
read -r event <&3
[ "$event" = ready ] || { echo "FAIL: the name server said $event" >&2; exit 1; }

# The program loads its window module from the path fixed when it was built, in the build
# tree. A clone in a folder that USER may not enter (root's home, mode 0700) hides the module
# from USER, and the program would run without a window. In this mount namespace alone, the
# first such folder on the path is covered by a tmpfs of root's that holds the module at the
# same path: the program loads it from where it always does, and nobody but root can change it.
# TRELVANO_WINDOW_MODULE names the module; without it nothing changes. After the name server has
# started: its script may lie in the folder that is covered.
module=${TRELVANO_WINDOW_MODULE:-}
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }
if [ -n "$module" ] && [ -f "$module" ] && ! as_user test -r "$module"; then
    hidden=/
    while as_user test -x "$hidden"; do
        next=${module#"${hidden%/}/"}
        hidden=${hidden%/}/${next%%/*}
    done
    [ "$hidden" != "$module" ] || { echo "FAIL: $module is not readable by $user" >&2; exit 1; }
    exec 5<"$module"
    mount -t tmpfs -o mode=0755,size=64m trelvano-module "$hidden"
    (umask 022 && mkdir -p "$(dirname "$module")")
    cat <&5 >"$module"
    exec 5<&-
    chmod 0644 "$module"
    as_user test -r "$module" || { echo "FAIL: $module still hidden from $user" >&2; exit 1; }
fi

(
    env -i PATH=/usr/bin:/bin HOME="$dir/home" "${settings[@]}" \
        setpriv --reuid="$user" --regid="$user" --clear-groups \
        "$program" 127.0.0 "$dir/out" "$@" 2>"$dir/stderr" &
    echo "$!" >"$dir/pid"
    status=0
    wait "$!" || status=$?
    echo "ended $status" >&3
) &

read -r event <&3
[ "$event" = held ] || { echo "FAIL: the program $event before any lookup:" >&2; cat "$dir/stderr" >&2; exit 1; }
pid=$(cat "$dir/pid")
name=$(basename "$program")
[ "$(cat "/proc/$pid/comm")" = "${name:0:15}" ] || { echo "FAIL: pid $pid is not the program" >&2; exit 1; }
# Held lookups are given up after a while, and the sweep then ends: the program is stopped while
# it is looked at, so a slow look on a busy machine still sees it whole. Its helper runs on.
trap 'kill -CONT "$pid" 2>/dev/null || true; kill "$dns" 2>/dev/null || true' EXIT
# Not before every echo has ended: the requests leave over the first second, and a probe stopped
# before its request went out would find its time-out over when it goes on. An exchange on ping
# sockets holds its socket until it ends (the helper's raw sockets are not listed here).
for ((i = 0; i < 1000; i++)); do
    [ "$(awk 'FNR > 1' /proc/net/icmp /proc/net/icmp6 2>/dev/null | wc -l)" = 0 ] && break
    sleep 0.01
done
kill -STOP "$pid" 2>/dev/null ||
    { echo "FAIL: the program ended before it could be looked at (a held lookup is given up after 8 s)" >&2; exit 1; }
state() { awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || echo gone; }
for ((i = 0; i < 6000; i++)); do
    [ "$(state)" = T ] && break
    [ "$(state)" = gone ] && { echo "FAIL: the program ended before it could be looked at" >&2; exit 1; }
    sleep 0.01
done
[ "$(state)" = T ] || { echo "FAIL: the program did not stop within 60 s" >&2; exit 1; }
# A probe that has finished may leave between the listing and the reading.
for task in /proc/"$pid"/task/*; do
    grep -E '^(Cap|NoNewPrivs)' "$task/status" 2>/dev/null || true
done >"$dir/capabilities"

# Raw sockets (by inode, /proc/net/raw and raw6 of this namespace): none in the program itself;
# the helper, its child of the same name where there is one, holds them.
declare -A raw_inode=()
while read -r inode; do
    raw_inode[$inode]=1
done < <(awk 'FNR > 1 {print $10}' /proc/net/raw /proc/net/raw6 2>/dev/null)
# Quick: the lookups are held only as long as the resolver waits.
raw_sockets_of() {
    local n=0 target
    while read -r target; do
        [[ $target =~ ^socket:\[([0-9]+)\]$ ]] && [ -n "${raw_inode[${BASH_REMATCH[1]}]:-}" ] &&
            n=$((n + 1))
    done < <(find /proc/"$1"/fd -mindepth 1 -printf '%l\n' 2>/dev/null)
    echo "$n"
}
{
    echo "program $(raw_sockets_of "$pid")"
    # shellcheck disable=SC2013  # the children files hold pids separated by blanks
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "${name:0:15}" ] || continue
        echo "helper $(raw_sockets_of "$child") $(grep -E '^(CapEff|CapPrm|NoNewPrivs):' "/proc/$child/status" | tr -s '\t\n' '  ')"
    done
} >"$dir/raw"

kill -CONT "$pid"
echo go >&4
read -r event <&3
[ "$event" = "ended 0" ] || { echo "FAIL: the program $event:" >&2; cat "$dir/stderr" >&2; exit 1; }
