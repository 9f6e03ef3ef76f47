#!/usr/bin/env bash
# What one Ping reports for each kind of host of the mixed lab, IPv4 and IPv6, on one path:
#   outcomes_test.sh on    the kernel's ping sockets serve as the system's echo service
#   outcomes_test.sh off   no ping sockets: every echo takes the raw-socket path
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
labs_up mixed
path=${1:?on or off}
lab pingsockets "$LAB" "$path"

# host | replying node | type | code | outcome | description [| outcome on the service path]
# Type and code are the raw path's; the service path leaves both 0 and, where the last column
# says so, maps the code through its status number to another outcome. Each host is pinged
# once; the lines must match whole.
read -r -d '' table <<'EOF' || true
198.51.100.1     | 198.51.100.1     | 0   | 0  | IE_NoError      |
198.51.100.3     | 198.51.100.3     | 0   | 0  | IE_NoError      |
host-7.lab.test  | 198.51.100.7     | 0   | 0  | IE_NoError      |
198.51.100.10    | 192.0.2.1        | 3   | 0  | IE_UnreachRoute | No route to destination
198.51.100.11    | 192.0.2.1        | 3   | 1  | IE_UnreachAddr  | Address unreachable
198.51.100.12    | 198.51.100.12    | 3   | 3  | IE_UnreachPort  | Port unreachable
198.51.100.13    | 192.0.2.1        | 3   | 13 | IE_UnreachAdmin | Administratively prohibited
198.51.100.14    | 192.0.2.6        | 11  | 0  | IE_TTLExceed    | TTL Exceeded
2001:db8:100::1  | 2001:db8:100::1  | 129 | 0  | IE_NoError      |
v6only.lab.test  | 2001:db8:100::2  | 129 | 0  | IE_NoError      |
2001:db8:100::10 | 2001:db8:a::1    | 1   | 0  | IE_UnreachRoute | No route to destination
2001:db8:100::11 | 2001:db8:a::1    | 1   | 3  | IE_UnreachAddr  | Address unreachable
2001:db8:100::12 | 2001:db8:100::12 | 1   | 4  | IE_UnreachPort  | Port unreachable
2001:db8:100::13 | 2001:db8:a::1    | 1   | 1  | IE_UnreachAdmin | Administratively prohibited
2001:db8:100::14 | 2001:db8:b::2    | 3   | 0  | IE_TTLExceed    | TTL Exceeded
198.51.100.15    | 192.0.2.1        | 3   | 2  | IE_UnreachOther | Unknown unreachable | IE_UnreachAdmin
2001:db8:100::15 | 2001:db8:a::1    | 1   | 5  | IE_UnreachOther | Unknown unreachable | IE_UnreachAdmin
EOF

hosts=() expected=()
declare -A description=(
    [IE_UnreachAdmin]="Administratively prohibited"
)
while IFS='|' read -r host from type code error desc service; do
    read -r host <<<"$host"; read -r from <<<"$from"; read -r type <<<"$type"
    read -r code <<<"$code"; read -r error <<<"$error"
    # Blanks around a word and runs of blanks inside it go, as in the table's alignment.
    read -r -a words <<<"$desc"; desc=${words[*]}
    read -r service <<<"$service"
    if [[ $path == on ]]; then
        type=0 code=0
        [[ -n $service ]] && error=$service desc=${description[$service]}
    fi
    timeof=-1
    [[ $error == IE_NoError ]] && timeof='<ms>'
    hosts+=("$host")
    expected+=("host=$host ok=1 time=<ms> from=$from type=$type code=$code error=$error desc=\"$desc\" timeof=$timeof")
done <<<"$table"

mapfile -t lines < <(in_scan "$TOOL" --timeout 3000 "${hosts[@]}")
expect "service flags with ping sockets $path" \
    "service v4=$([[ $path == on ]] && echo 1 || echo 0) v6=$([[ $path == on ]] && echo 1 || echo 0)" \
    "${lines[0]}"
for i in "${!hosts[@]}"; do
    expect "${hosts[i]}" "${expected[i]}" "${lines[i + 1]:-<no line>}"
done

# Silent hosts (no address, blackholed) and a name that does not resolve: false with the reset
# outcome. Four exchanges of 300 ms each must be over well within 15 s.
silent=(198.51.100.4 198.51.100.200 2001:db8:100::4 nohost.lab.test)
start=$SECONDS
mapfile -t lines < <(in_scan "$TOOL" --timeout 300 "${silent[@]}")
for i in "${!silent[@]}"; do
    expect "${silent[i]} gives no answer" \
        "host=${silent[i]} ok=0 time=-1 from= type=0 code=0 error=IE_Other desc=\"Unknown error\" timeof=-1" \
        "${lines[i + 1]:-<no line>}"
done
if ((SECONDS - start < 15)); then pass "silent hosts end within their time-out"; else fail "silent hosts took $((SECONDS - start)) s"; fi

finish
