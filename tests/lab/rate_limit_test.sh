#!/usr/bin/env bash
# Routers that limit echo requests at the rates real ones use, and the requests' pacing on the
# wire, on one path: rate_limit_test.sh ping|raw|helper (three tests side by side).
#   - the all-alive lab behind a router that forwards at most 100 echo requests a second, bursts
#     of 20 (nft limit, the rest dropped): every one of the 254 hosts found in each of 3 sweeps
#     on every path (ping sockets; raw sockets in the program, as root; through its helper, as a
#     user holding CAP_NET_RAW)
#   - behind 50 a second, bursts of 10: on every path at least 150 hosts, far more than
#     requests sent a round at a time find (53 to 110); fping's count in the same lab is shown
#   - on the wire (the half lab: 1-127 alive, 128-254 silent, no limit; ping sockets and raw):
#     the first requests to the 254 addresses spread over at least half a second; the second
#     requests to the silent ones (128-254, whose share of the second is its later half) over
#     at least 0.3 s; each silent address gets 2 to 5 requests, about a
#     second apart (0.5 to 2 s: a loaded machine may send one late), the last less than 5 s
#     after its first, so none at or after its time-out
# Lower bounds on spread and counts only: a slow machine spreads requests more, never less.
# Under a sanitizer, whose sweeps a loaded machine slows many times over (a sweep of 45 s seen,
# its paced rounds bunched), behind 100/s the floor of 50/s holds for the count: at least 150
# hosts, where requests sent a round at a time find 108 to 118.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
path=$1
[[ $path == @(ping|raw|helper) ]] || { echo "usage: $0 ping|raw|helper" >&2; exit 2; }
# The measuring stick behind 50/s (scripts/setup.sh installs it).
command -v fping >/dev/null || { echo "skipped: fping missing (apt-get install fping)"; exit 77; }
if [[ $path == helper ]]; then labs_up all; else labs_up all half; fi
ALL=${LAB}_all
HALF=${LAB}_half
expected_reports "$ALL" "$WORK/expected"
# The helper's user writes its reports into folders of its own.
chmod 711 "$WORK"

found() { if [[ -f $1/$SHORT ]]; then wc -l <"$1/$SHORT"; else echo 0; fi; }

# --- 100 a second, bursts of 20: every host, every time ----------------------------------------
lab echolimit "$ALL" 100/20
for round in 1 2 3; do
    dir=$WORK/limit100-$round
    sweep_on "$ALL" "$path" "$dir"
    ours=$(found "$dir")
    measured "100/s burst 20, $path, sweep $round ($ours found)" "$SWEEP_MS"
    expect "100/s burst 20, $path, sweep $round: exit code 0" 0 "$SWEEP_RC"
    if ((ours == 254)); then
        check_report "100/s burst 20, $path, sweep $round: all 254 hosts found" \
            "$WORK/expected/full" "$dir/$FULL"
    elif [[ -n ${LAB_SANITIZER:-} ]] && ((ours >= 150)); then
        pass "100/s burst 20, $path, sweep $round: $ours hosts found (under a sanitizer)"
    else
        fail "100/s burst 20, $path, sweep $round: $ours hosts found, not 254"
    fi
done
drops=$(lab echodrops "$ALL")
# Under a sanitizer the sweeps may be too slow to meet the limit at all: then only shown.
if ((drops > 0)); then
    pass "the limit dropped $drops requests"
elif [[ -n ${LAB_SANITIZER:-} ]]; then
    echo "     shown: the limit dropped nothing (under a sanitizer)"
else
    fail "the limit dropped nothing"
fi

# --- 50 a second, bursts of 10: far more than one burst a round -------------------------------
# The bucket passes about 260 requests in 5 s for 254 hosts, so every count here moves by a few
# hosts from run to run, fping's too (234 to 249 measured, more on a loaded machine, which
# spreads its requests). A fixed floor then: requests sent a round at a time found 53 to 110
# here, paced ones 203 to 254 (the least through the helper on a loaded machine, whose 25 ms
# slots bunch when it wakes late). fping's count is shown beside ours.
lab echolimit "$ALL" 50/10
theirs=$(in_scan_of "$ALL" fping -a -g "$PREFIX.1" "$PREFIX.254" 2>/dev/null | grep -c '' || true)
dir=$WORK/limit50
sweep_on "$ALL" "$path" "$dir"
ours=$(found "$dir")
measured "50/s burst 10, $path: $ours found, fping $theirs" "$SWEEP_MS"
expect "50/s burst 10, $path: exit code 0" 0 "$SWEEP_RC"
if ((ours >= 150)); then
    pass "50/s burst 10, $path: $ours hosts found (fping $theirs)"
else
    fail "50/s burst 10, $path: $ours hosts found (fping $theirs)"
fi
lab echolimit "$ALL" off

# --- The wire: rounds spread over their second, one address's requests a second apart ----------
if [[ $path != helper ]]; then
    pcap=$WORK/wire-$path.pcap
    capture_start "$pcap" "$HALF"
    sweep_on "$HALF" "$path" "$WORK/wire-$path"
    capture_stop "$pcap" 254
    # address, capture time (ms) of each echo request, in order
    python3 "$LAB_DIR/pcap_icmp.py" --times "$pcap" |
        awk -v p="$PREFIX." '$2 == "192.0.2.2" && index($3, p) == 1 && $6 ~ /^08/ { print $3, $7 }' \
        >"$WORK/requests-$path"
    # SPREAD K: from the first to the last of the K-th requests to the addresses that got one
    spread() {
        awk -v k="$1" '{ n[$1]++ } n[$1] == k { if (!seen++ || $2 < lo) lo = $2; if ($2 > hi) hi = $2 }
            END { printf "%d %d\n", seen, hi - lo }' "$WORK/requests-$path"
    }
    read -r many ms < <(spread 1)
    expect "$path: a first request to each of the 254 addresses" 254 "$many"
    if ((ms >= 500)); then pass "$path: the first round spread over $ms ms"; else fail "$path: the first round left within $ms ms"; fi
    read -r many ms < <(spread 2)
    if ((many >= 127 && ms >= 300)); then
        pass "$path: the second round ($many addresses) spread over $ms ms"
    else
        fail "$path: the second round: $many addresses within $ms ms"
    fi
    # Per silent address: its count, its least and greatest gap, first to last.
    awk '{ split($1, a, "."); h = a[4] + 0 } h >= 128 {
            if (n[h]++) { g = $2 - last[h]; if (!(h in lo) || g < lo[h]) lo[h] = g; if (g > hi[h]) hi[h] = g }
            else first[h] = $2
            last[h] = $2 }
        END { for (h in n) print h, n[h], lo[h] + 0, hi[h] + 0, last[h] - first[h] }' \
        "$WORK/requests-$path" | sort -n >"$WORK/per-address-$path"
    expect "$path: requests to each of the 127 silent addresses" 127 "$(grep -c '' "$WORK/per-address-$path")"
    odd=$(awk '$2 < 2 || $2 > 5 || $3 < 500 || $4 > 2000 || $5 >= 5000' "$WORK/per-address-$path")
    expect "$path: each silent address 2 to 5 requests, 0.5 to 2 s apart, all within 5 s" "" "$odd"
    measured "$path: silent address 128: requests, least and greatest gap, first to last" \
        "$(awk '$1 == 128 { print $2 ", " $3 ", " $4 ", " $5 }' "$WORK/per-address-$path")"
fi

finish
