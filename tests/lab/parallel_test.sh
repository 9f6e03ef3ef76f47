#!/usr/bin/env bash
# 254 raw-path exchanges at once (ping sockets off): every raw socket sees every reply, so only
# unique identifiers and each socket's kernel filter keep the answers apart.
#   all-alive lab: 254 answers;  half lab: exactly hosts 1-127, each answered by itself.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
labs_up all half

mapfile -t all_hosts < <(seq -f '198.51.100.%g' 1 254)

# sweep LAB PATH: "host ok from" of each exchange, in host order
sweep() {
    lab pingsockets "$1" "$2"
    in_scan_of "$1" "$TOOL" --parallel --timeout 3000 "${all_hosts[@]}" |
        sed -n 's/^host=\([^ ]*\) ok=\([01]\) time=[-0-9]* from=\([^ ]*\) .*/\1 \2 \3/p'
}

expected_all=$(for h in "${all_hosts[@]}"; do echo "$h 1 $h"; done)
expected_half=$(for i in $(seq 1 254); do
    if ((i <= 127)); then echo "198.51.100.$i 1 198.51.100.$i"; else echo "198.51.100.$i 0 "; fi
done)

# lab suffix | ping sockets | expected | what it shows. Raw runs twice: a lost reply is a matter
# of chance, so one clean run proves little.
read -r -d '' runs <<'TABLE' || true
_all  off all  raw path, all alive: 254 of 254 answered, each by its own host
_half off half raw path, half silent: exactly hosts 1-127 answered, each by its own host
_all  off all  raw path, all alive, again
_half off half raw path, half silent, again
_all  on  all  service path, all alive: 254 of 254
_half on  half service path, half silent: exactly hosts 1-127
TABLE

while read -r suffix path which desc; do
    [[ $which == all ]] && want=$expected_all || want=$expected_half
    start=$SECONDS
    got=$(sweep "$LAB$suffix" "$path")
    if [[ $got == "$want" ]]; then
        pass "$desc"
    else
        fail "$desc: $(diff <(echo "$want") <(echo "$got") | grep -c '^>') hosts wrong, for example:"
        diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -6 || true
    fi
    # Answers come in well under the 3 s time-out; the bound only catches a hang.
    ((SECONDS - start < 60)) || fail "$desc: took $((SECONDS - start)) s"
done <<<"$runs"

finish
