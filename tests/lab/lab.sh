#!/usr/bin/env bash
# The network lab: a small routed network inside network namespaces, to sweep and ping without
# touching any real network. Every address lives only inside these namespaces.
#
#   scan                      rtr                          hosts                     far
#   192.0.2.2/30  ---veth---  192.0.2.1/30                 lo: 198.51.100.N/32 for
#   2001:db8:a::2/64          2001:db8:a::1/64             each answering host N
#                             dnsmasq :53                  (2001:db8:100::N/128)
#                             192.0.2.5/30  ---veth---     192.0.2.6/30
#                             2001:db8:b::1/64             2001:db8:b::2/64
#                                                          192.0.2.9/30  ---veth---  192.0.2.10/30
#                                                          2001:db8:c::1/64          2001:db8:c::2/64
#                                                                                    lo: the host
#                                                                                    behind one hop
#
# The swept /24 is 198.51.100.0/24 (IPv6: 2001:db8:100::/64), routed scan -> rtr -> hosts, so the
# scanner's own address is outside it and a dead host is plain silence (the hosts namespace
# blackholes every address it does not hold) rather than a local ARP failure.
#   answering host N      address on lo in hosts
#   silent host N         no address: blackholed in hosts
#   net unreachable       rtr rejects: ICMP 3/0        (IPv6: 1/0, route unreachable)
#   host unreachable      rtr rejects: ICMP 3/1        (IPv6: 1/3, address unreachable)
#   admin prohibited      rtr rejects: ICMP 3/13       (IPv6: 1/1)
#   port unreachable      the host itself rejects: 3/3 (IPv6: 1/4), sent from its own address
#   other unreachable     rtr rejects: ICMP 3/2 protocol unreachable (IPv6: 1/5 policy failed)
#   time exceeded         rtr sets TTL/hop limit 1 towards it; hosts forwards to far and
#                         reports 11/0 (IPv6: 3/0) from 192.0.2.6 / 2001:db8:b::2
# Each namespace allows ICMP errors without rate limit, so a sweep sees every one of them.
#
# More /24s behind the same scanner (--extra), for several sweeps at once: each 198.18.X.0/24
# is routed scan -> rtr -> hosts like the main one, with its hosts all alive, half alive (1-127)
# or all silent; or rtr refuses it whole (prohibited: ICMP 3/13 from 192.0.2.1, as a firewall
# that rejects). Every host N of such a net has a name, host-N.net-X.lab.test, the silent ones
# too: a silent host reported alive would show with a name, as on a LAN whose DNS knows every
# address. Any other 198.18.X.0/24 reaches rtr, which has no route for it: it says so (ICMP 3/0
# from 192.0.2.1) only to the first few requests of a sweep, as the kernel limits these errors per
# destination (net.ipv4.route.error_cost, not a namespace's setting); the rest is silence. A 10.77.X.0/24 (for a prefix written 010.77.X, which the classic reading takes for
# 8.77.X, a net the lab does not route) is made the same way, its names host-N.net-10-77-X.
# Two /24s that no request reaches, in every lab, for sends that fail at once:
#   203.0.113.0/24    unrouted: the scanner holds an unreachable route for it (EHOSTUNREACH)
#   198.18.255.0/24   refused: the scanner's own firewall drops requests to it (EPERM)
#
# Usage:
#   lab.sh up NAME [--preset mixed|all-alive|half|silent] [host options] [--ping-sockets on|off]
#   lab.sh down NAME                 remove the lab and everything it made
#   lab.sh run NAME [up options] -- CMD...   up, CMD in the scanner namespace, down (also on failure)
#   lab.sh exec NAME CMD...          run CMD in the scanner namespace
#   lab.sh pingsockets NAME on|off   the kernel's unprivileged ICMP sockets in the scanner namespace
#   lab.sh dns NAME on|off           off: the resolver swallows every query (a silent DNS server)
#   lab.sh echolimit NAME RATE/BURST|off   rtr's limit on forwarded echo requests (--echo-limit)
#   lab.sh echodrops NAME            how many echo requests that limit has dropped
#   lab.sh ns NAME scan|rtr|hosts|far   print a namespace's name
#   lab.sh hosts NAME [PREFIX]       print the host table of the main /24 or of an extra one:
#                                    number, IPv4, IPv6, role, name
#   lab.sh dnslog NAME               print the queries the lab's DNS server has seen
#   lab.sh clean                     remove labs left behind by runs that are gone
# Host options (LIST is like 1-127,200): --alive LIST (answer, no name), --named LIST (answer,
# name host-N.lab.test), --name N=FQDN (PTR/A record for N, whatever its role), --silent LIST,
# --unreach-net N, --unreach-host N, --unreach-port N, --unreach-other N, --prohibit N,
# --ttl-exceeded N,
# --v6 LIST (hosts that also get their IPv6 role), --delay MS (needs the kernel's netem),
# --extra 198.18.X=all-alive|half|silent|prohibited (X 1-254; or 10.77.X),
# --echo-limit RATE/BURST (rtr forwards at most RATE IPv4 echo requests a second, bursts of
# BURST, and drops the rest, as a firewall's or a control plane's limit does; nft's limit).
# Later options override earlier ones and the preset.
set -euo pipefail

readonly STATE_ROOT=/run/trelvano-lab
readonly V4_NET=198.51.100
readonly V6_NET=2001:db8:100:
readonly UNROUTED_NET=203.0.113
readonly REFUSED_NET=198.18.255
readonly DOMAIN=lab.test
readonly DNS4=192.0.2.1
readonly DNS6=2001:db8:a::1

# shellcheck source=SCRIPTDIR/poll.sh
source "$(dirname "${BASH_SOURCE[0]}")/poll.sh"

VERBOSE=${LAB_VERBOSE:-0}
say() { echo "lab: $*" >&2; }
die() { say "$*"; exit 1; }

# --- names and the per-namespace helper -------------------------------------------------------

ns_of() { echo "trv-$1-$2"; }                 # lab name, piece
state_of() { echo "$STATE_ROOT/$1"; }

# n PIECE CMD...: run CMD inside the lab's namespace PIECE, echoing it first when verbose, so a
# failed run's log reads as a transcript. Only the network namespace: cheaper than ip netns exec
# (no mount namespace, no fresh /sys), which matters when many tests build labs at once; what
# needs the lab's /etc/netns files runs through "lab.sh exec".
n() {
    local piece=$1; shift
    ((VERBOSE)) && echo "[$piece] $*" >&2
    nsenter --net="/run/netns/$(ns_of "$LAB" "$piece")" "$@"
}

# "1-3,7" -> 1 2 3 7
expand_list() {
    local part out=()
    IFS=, read -ra parts <<<"$1"
    for part in "${parts[@]}"; do
        if [[ $part =~ ^([0-9]+)-([0-9]+)$ ]]; then
            mapfile -t -O "${#out[@]}" out < <(seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
        elif [[ $part =~ ^[0-9]+$ ]]; then
            out+=("$part")
        else
            die "bad host list: $1"
        fi
    done
    for part in "${out[@]}"; do
        ((part >= 1 && part <= 254)) || die "host number out of 1..254: $part"
    done
    echo "${out[@]}"
}

# Host N's addresses are $V4_NET.N and $V6_NET:N (host 14 -> 2001:db8:100::14, the digits read
# as hex), written out in place: a command substitution per host costs a fork each, 254 times.
v6() { echo "$V6_NET:$1"; }

# --- the host table ---------------------------------------------------------------------------

declare -A ROLE=() NAME=() V6=()
EXTRA_RECORDS=()   # dnsmasq host records beyond one name per host
DELAY_MS=0
PING_SOCKETS=off
ECHO_LIMIT=
declare -A EXTRA=()   # extra /24 prefix -> preset

set_role() {   # role LIST
    local h
    for h in $(expand_list "$2"); do ROLE[$h]=$1; done
}

apply_preset() {
    case $1 in
    mixed)
        # Named and unnamed answering hosts, silence, each rejection once, one hop too far.
        set_role alive "1,2,7,100,254"
        set_role alive "3,50"
        local h
        for h in 1 2 7 100 254; do NAME[$h]=host-$h.$DOMAIN; done
        NAME[20]=ghost.$DOMAIN            # silent, yet has a name: no lookup may ask for it
        set_role unreach-net 10
        set_role unreach-host 11
        set_role unreach-port 12
        set_role prohibit 13
        set_role ttl-exceeded 14
        set_role unreach-other 15
        for h in 1 2 4 10 11 12 13 14 15; do V6[$h]=1; done
        EXTRA_RECORDS+=("--host-record=v6only.$DOMAIN,$(v6 2)")   # a name with no IPv4 address
        ;;
    all-alive)
        set_role alive 1-254
        local h
        for ((h = 1; h <= 254; h++)); do NAME[$h]=host-$h.$DOMAIN; done
        ;;
    half)
        set_role alive 1-127
        local h
        for ((h = 1; h <= 127; h++)); do NAME[$h]=host-$h.$DOMAIN; done
        ;;
    silent) ;;
    *) die "unknown preset: $1" ;;
    esac
}

parse_up_options() {
    local h
    while (($#)); do
        case $1 in
        --preset) apply_preset "$2"; shift ;;
        --alive) set_role alive "$2"; shift ;;
        --named)
            set_role alive "$2"
            for h in $(expand_list "$2"); do NAME[$h]=host-$h.$DOMAIN; done
            shift ;;
        --name)
            [[ $2 =~ ^([0-9]+)=([A-Za-z0-9.-]+)$ ]] || die "bad --name: $2"
            NAME[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
            shift ;;
        --silent)
            for h in $(expand_list "$2"); do unset "ROLE[$h]"; done
            shift ;;
        --unreach-net | --unreach-host | --unreach-port | --unreach-other | --prohibit | --ttl-exceeded)
            set_role "${1#--}" "$2"; shift ;;
        --v6)
            for h in $(expand_list "$2"); do V6[$h]=1; done
            shift ;;
        --delay) [[ $2 =~ ^[0-9]+$ ]] || die "bad --delay: $2"; DELAY_MS=$2; shift ;;
        --extra)
            if ! [[ $2 =~ ^((198\.18|10\.77)\.([0-9]+))=(all-alive|half|silent|prohibited)$ ]] ||
                ((BASH_REMATCH[3] < 1 || BASH_REMATCH[3] > 254)) ||
                [[ ${BASH_REMATCH[1]} == "$REFUSED_NET" ]]; then
                die "bad --extra: $2 (198.18.X or 10.77.X=all-alive|half|silent|prohibited, X 1-254, not the refused net)"
            fi
            EXTRA[${BASH_REMATCH[1]}]=${BASH_REMATCH[4]}
            shift ;;
        --echo-limit)
            [[ $2 =~ ^[1-9][0-9]*/[1-9][0-9]*$ ]] || die "bad --echo-limit: $2 (RATE/BURST, such as 100/20)"
            ECHO_LIMIT=$2
            shift ;;
        --ping-sockets) PING_SOCKETS=$2; shift ;;
        *) die "unknown option: $1" ;;
        esac
        shift
    done
}

write_host_table() {   # number, IPv4, IPv6 or -, role, name or -
    local h role net a6
    for ((h = 1; h <= 254; h++)); do
        role=${ROLE[$h]:-silent}
        a6=-
        if [[ -n ${V6[$h]:-} ]]; then a6=$V6_NET:$h; fi
        printf '%s\t%s\t%s\t%s\t%s\n' "$h" "$V4_NET.$h" "$a6" "$role" "${NAME[$h]:--}"
    done >"$STATE/hosts.tsv"
    for net in "${!EXTRA[@]}"; do
        for ((h = 1; h <= 254; h++)); do
            if extra_alive "$net" "$h"; then role=alive
            elif [[ ${EXTRA[$net]} == prohibited ]]; then role=prohibit
            else role=silent; fi
            printf '%s\t%s\t-\t%s\t%s\n' "$h" "$net.$h" "$role" "$(extra_name "$net" "$h")"
        done >"$STATE/hosts-$net.tsv"
    done
}

# The name of host N of an extra /24: host-N.net-X.lab.test in 198.18.X, host-N.net-10-77-X in
# 10.77.X.
extra_name() {
    local net=$1 label
    if [[ $net == 198.18.* ]]; then label=${net##*.}; else label=${net//./-}; fi
    echo "host-$2.net-$label.$DOMAIN"
}

# The reverse zone of a /24: 198.18.1 -> 1.18.198.in-addr.arpa
reverse_zone() {
    local a b c
    IFS=. read -r a b c <<<"$1"
    echo "$c.$b.$a.in-addr.arpa"
}

# Whether host N of an extra /24 answers. Every host N of it is named (extra_name).
extra_alive() {
    case ${EXTRA[$1]} in
    all-alive) return 0 ;;
    half) (($2 <= 127)) ;;
    *) return 1 ;;
    esac
}

# --- the pieces -------------------------------------------------------------------------------

make_namespaces() {
    local piece
    for piece in scan rtr hosts far; do
        ip netns add "$(ns_of "$LAB" "$piece")"
        n "$piece" ip link set lo up
        # Errors are what the lab is for: never let the kernel throttle them.
        n "$piece" sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_ratemask=0 \
            net.ipv4.icmp_msgs_per_sec=100000 net.ipv4.icmp_msgs_burst=100000 \
            net.ipv6.icmp.ratelimit=0
        n "$piece" sysctl -qw net.ipv6.icmp.ratemask=255 2>/dev/null || true   # only type 255 limited
        # No router solicitations: captures show only what a test sent and what answered.
        n "$piece" sysctl -qw net.ipv6.conf.default.router_solicitations=0
    done
}

mac_of() { n "$1" ip -o link show dev "$2" | sed -n 's|.* link/ether \([0-9a-f:]*\) .*|\1|p'; }

# link A-PIECE A-IF A-ADDR4 A-ADDR6 B-PIECE B-IF B-ADDR4 B-ADDR6
link() {
    ip -n "$(ns_of "$LAB" "$1")" link add "$2" type veth peer name "$6" netns "$(ns_of "$LAB" "$5")"
    n "$1" ip addr add "$3" dev "$2"
    n "$1" ip -6 addr add "$4" dev "$2" nodad
    n "$5" ip addr add "$7" dev "$6"
    n "$5" ip -6 addr add "$8" dev "$6" nodad
    n "$1" ip link set "$2" up
    n "$5" ip link set "$6" up
    # Fixed neighbours: a burst of 254 packets towards an unresolved neighbour overflows its
    # queue (unres_qlen) while ARP or ND is still asking, and those echoes vanish.
    local mac1 mac2
    mac1=$(mac_of "$1" "$2")
    mac2=$(mac_of "$5" "$6")
    n "$1" ip neigh replace "${7%/*}" lladdr "$mac2" nud permanent dev "$2"
    n "$1" ip -6 neigh replace "${8%/*}" lladdr "$mac2" nud permanent dev "$2"
    n "$5" ip neigh replace "${3%/*}" lladdr "$mac1" nud permanent dev "$6"
    n "$5" ip -6 neigh replace "${4%/*}" lladdr "$mac1" nud permanent dev "$6"
}

make_links() {
    link scan to-rtr 192.0.2.2/30 2001:db8:a::2/64 rtr to-scan 192.0.2.1/30 2001:db8:a::1/64
    link rtr to-hosts 192.0.2.5/30 2001:db8:b::1/64 hosts to-rtr 192.0.2.6/30 2001:db8:b::2/64
    link hosts to-far 192.0.2.9/30 2001:db8:c::1/64 far to-hosts 192.0.2.10/30 2001:db8:c::2/64

    n scan ip route add default via 192.0.2.1
    n scan ip -6 route add default via 2001:db8:a::1
    n rtr ip route add $V4_NET.0/24 via 192.0.2.6
    n rtr ip -6 route add $V6_NET:/64 via 2001:db8:b::2
    n hosts ip route add default via 192.0.2.5
    n hosts ip -6 route add default via 2001:db8:b::1
    n far ip route add default via 192.0.2.9
    n far ip -6 route add default via 2001:db8:c::1
    n rtr sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    n hosts sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    # Whatever hosts does not hold or forward to far vanishes: a silent host.
    n hosts ip route add blackhole $V4_NET.0/24
    n hosts ip -6 route add blackhole $V6_NET:/64
    local net
    for net in "${!EXTRA[@]}"; do
        n rtr ip route add "$net.0/24" via 192.0.2.6
        n hosts ip route add blackhole "$net.0/24"
    done
    # No way out for the unrouted net: sends to it fail in the scanner itself.
    n scan ip route add unreachable $UNROUTED_NET.0/24
}

add_hosts() {   # the answering hosts, and the hosts that reject on their own
    local h net
    # One batch: one ip(8) per address would take seconds.
    {
        for h in "${!ROLE[@]}"; do
            case ${ROLE[$h]} in
            alive | unreach-port)
                echo "addr add $V4_NET.$h/32 dev lo"
                if [[ -n ${V6[$h]:-} ]]; then echo "addr add $V6_NET:$h/128 dev lo"; fi
                ;;
            esac
        done
        for net in "${!EXTRA[@]}"; do
            for ((h = 1; h <= 254; h++)); do
                if extra_alive "$net" "$h"; then echo "addr add $net.$h/32 dev lo"; fi
            done
        done
    } | n hosts ip -batch -
}

# The router's rejections and the time-to-live trick, one nft table per namespace.
route_errors() {
    local h rules_rtr="" rules_hosts="" a4 a6
    for h in "${!ROLE[@]}"; do
        a4=$V4_NET.$h
        a6=""
        if [[ -n ${V6[$h]:-} ]]; then a6=$V6_NET:$h; fi
        case ${ROLE[$h]} in
        unreach-net)
            rules_rtr+="ip daddr $a4 reject with icmp type net-unreachable"$'\n'
            [[ -n $a6 ]] && rules_rtr+="ip6 daddr $a6 reject with icmpv6 type no-route"$'\n' ;;
        unreach-host)
            rules_rtr+="ip daddr $a4 reject with icmp type host-unreachable"$'\n'
            [[ -n $a6 ]] && rules_rtr+="ip6 daddr $a6 reject with icmpv6 type addr-unreachable"$'\n' ;;
        unreach-other)
            rules_rtr+="ip daddr $a4 reject with icmp type prot-unreachable"$'\n'
            [[ -n $a6 ]] && rules_rtr+="ip6 daddr $a6 reject with icmpv6 type policy-fail"$'\n' ;;
        prohibit)
            rules_rtr+="ip daddr $a4 reject with icmp type admin-prohibited"$'\n'
            [[ -n $a6 ]] && rules_rtr+="ip6 daddr $a6 reject with icmpv6 type admin-prohibited"$'\n' ;;
        unreach-port)
            rules_hosts+="ip daddr $a4 meta l4proto icmp reject with icmp type port-unreachable"$'\n'
            [[ -n $a6 ]] && rules_hosts+="ip6 daddr $a6 meta l4proto ipv6-icmp reject with icmpv6 type port-unreachable"$'\n' ;;
        ttl-exceeded)
            # The host lives in far; rtr lets the packet leave with TTL 1, so hosts, the next
            # router, reports that the time to live ran out.
            n far ip addr add "$a4/32" dev lo
            n hosts ip route add "$a4/32" via 192.0.2.10
            rules_rtr+="ip daddr $a4 ip ttl set 1"$'\n'
            if [[ -n $a6 ]]; then
                n far ip -6 addr add "$a6/128" dev lo
                n hosts ip -6 route add "$a6/128" via 2001:db8:c::2
                rules_rtr+="ip6 daddr $a6 ip6 hoplimit set 1"$'\n'
            fi ;;
        esac
    done
    local net
    for net in "${!EXTRA[@]}"; do
        [[ ${EXTRA[$net]} == prohibited ]] &&
            rules_rtr+="ip daddr $net.0/24 reject with icmp type admin-prohibited"$'\n'
    done
    # The hop limit is set after rtr's own decrement (postrouting), rejections before forwarding;
    # the echo limit (set_echo_limit) before both, as a limiter in front of the network sees
    # every request.
    n rtr nft -f - <<EOF
table inet lab {
    chain echo_limit {
        type filter hook forward priority -10; policy accept;
    }
    chain forward {
        type filter hook forward priority 0; policy accept;
$(grep reject <<<"$rules_rtr" || true)
    }
    chain postrouting {
        type filter hook postrouting priority 0; policy accept;
$(grep -v reject <<<"$rules_rtr" || true)
    }
    chain input {
        type filter hook input priority 0; policy accept;
        udp dport 53 iifname "to-scan" jump dns
        tcp dport 53 iifname "to-scan" jump dns
    }
    chain dns {
    }
}
EOF
    n hosts nft -f - <<EOF
table inet lab {
    chain input {
        type filter hook input priority 0; policy accept;
$rules_hosts
    }
}
EOF
    # The scanner's own firewall refuses requests to the refused net: the send fails.
    n scan nft -f - <<EOF
table inet lab {
    chain output {
        type filter hook output priority 0; policy accept;
        ip daddr $REFUSED_NET.0/24 drop
    }
}
EOF
}

add_delay() {
    ((DELAY_MS > 0)) || return 0
    # Delay the requests on their way to the hosts; the answers come back at full speed.
    n rtr tc qdisc add dev to-hosts root netem delay "${DELAY_MS}ms" limit 10000 ||
        die "--delay needs the kernel's netem queueing discipline (sch_netem)"
}

make_dns() {
    local h net records=("${EXTRA_RECORDS[@]}") zones=()
    for h in "${!NAME[@]}"; do
        if [[ -n ${V6[$h]:-} ]]; then
            records+=("--host-record=${NAME[$h]},$V4_NET.$h,$V6_NET:$h")
        else
            records+=("--host-record=${NAME[$h]},$V4_NET.$h")
        fi
    done
    for net in "${!EXTRA[@]}"; do
        zones+=("--local=/$(reverse_zone "$net")/")
        for ((h = 1; h <= 254; h++)); do records+=("--host-record=$(extra_name "$net" "$h"),$net.$h"); done
    done
    # Authoritative for the lab's names and its reverse zones, no upstream: whatever has no
    # record gets NXDOMAIN at once.
    n rtr dnsmasq --conf-file=/dev/null --no-hosts --no-resolv \
        --listen-address="$DNS4,$DNS6" --bind-interfaces \
        --local=/$DOMAIN/ --local=/100.51.198.in-addr.arpa/ \
        --local=/0.0.0.0.0.0.0.0.0.0.1.0.8.b.d.0.1.0.0.2.ip6.arpa/ ${zones[@]+"${zones[@]}"} --bogus-priv \
        --pid-file="$STATE/dnsmasq.pid" --user=root --group=root \
        --log-queries --log-facility="$STATE/dnsmasq.log" "${records[@]}" </dev/null
    wait_for 50 dns_answers || die "dnsmasq did not come up (see $STATE/dnsmasq.log)"

    local etc
    etc=/etc/netns/$(ns_of "$LAB" scan)
    mkdir -p "$etc"
    printf 'nameserver %s\n' "$DNS4" >"$etc/resolv.conf"
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"$etc/hosts"
}

dns_answers() {   # dnsmasq listens and answers (anything, NXDOMAIN included)
    n rtr ss -lnu | grep -q "$DNS4:53"
}

set_ping_sockets() {
    case $1 in
    on) n scan sysctl -qw net.ipv4.ping_group_range="0 2147483647" ;;
    off) n scan sysctl -qw net.ipv4.ping_group_range="1 0" ;;
    *) die "pingsockets: on or off, not $1" ;;
    esac
}

# set_echo_limit RATE/BURST|off: rtr forwards at most RATE IPv4 echo requests a second (bursts of
# BURST) and drops the rest, counted.
set_echo_limit() {
    n rtr nft flush chain inet lab echo_limit
    case $1 in
    off) ;;
    [1-9]*/[1-9]*)
        [[ $1 =~ ^[1-9][0-9]*/[1-9][0-9]*$ ]] || die "echolimit: RATE/BURST or off, not $1"
        n rtr nft add rule inet lab echo_limit icmp type echo-request \
            limit rate over "${1%/*}/second" burst "${1#*/}" packets counter drop ;;
    *) die "echolimit: RATE/BURST or off, not $1" ;;
    esac
}

set_dns() {
    n rtr nft flush chain inet lab dns
    case $1 in
    on) ;;
    off) n rtr nft add rule inet lab dns drop ;;
    *) die "dns: on or off, not $1" ;;
    esac
}

# --- whole labs -------------------------------------------------------------------------------

# Quiet: from a private mount namespace, namespaces added since it was made cannot be opened.
lab_exists() { ip netns list 2>/dev/null | grep -q "^$(ns_of "$1" scan)\b"; }

teardown() {   # everything this lab made; safe on a half-built lab
    local lab=$1 st piece pid
    st=$(state_of "$lab")
    if [[ -f $st/dnsmasq.pid ]]; then
        pid=$(<"$st/dnsmasq.pid")
        if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
    fi
    for piece in scan rtr hosts far; do
        ip netns del "$(ns_of "$lab" "$piece")" 2>/dev/null || true
    done
    rm -rf "/etc/netns/$(ns_of "$lab" scan)" "$st"
}

up() {
    LAB=$1; shift
    [[ $LAB =~ ^[A-Za-z0-9_]{1,20}$ ]] || die "lab name: 1-20 letters, digits or _"
    [[ $(id -u) == 0 ]] || die "the lab needs root (network namespaces)"
    OWNER=${LAB_OWNER:-$PPID}
    parse_up_options "$@"
    lab_exists "$LAB" && teardown "$LAB"   # a crashed earlier run of the same name
    STATE=$(state_of "$LAB")
    mkdir -p "$STATE"
    # The owner first: "clean" leaves alone a lab whose owner lives, or that has none yet.
    echo "$OWNER" >"$STATE/owner"
    trap 'teardown "$LAB"' EXIT   # a half-built lab is removed whole
    make_namespaces
    make_links
    add_hosts
    route_errors
    add_delay
    make_dns
    set_ping_sockets "$PING_SOCKETS"
    if [[ -n $ECHO_LIMIT ]]; then set_echo_limit "$ECHO_LIMIT"; fi
    write_host_table
    wait_for 50 n scan ping -c1 -W1 192.0.2.1 || die "scanner cannot reach the router"
    trap - EXIT
    say "up: $LAB (scanner namespace $(ns_of "$LAB" scan))"
}

clean() {   # labs whose owner process is gone
    local st lab owner
    for st in "$STATE_ROOT"/*/; do
        [[ -d $st ]] || continue
        lab=$(basename "$st")
        # No owner yet: being built, by a process that is there.
        owner=$(cat "$st/owner" 2>/dev/null) || continue
        if [[ -n $owner ]] && ! kill -0 "$owner" 2>/dev/null; then
            say "removing stale lab $lab"
            teardown "$lab"
        fi
    done
}

need_lab() { LAB=$1; lab_exists "$LAB" || die "no lab named $LAB"; STATE=$(state_of "$LAB"); }

main() {
    local cmd=${1:-}
    (($#)) && shift
    case $cmd in
    up) (($#)) || die "usage: lab.sh up NAME [options]"; up "$@" ;;
    down) (($#)) || die "usage: lab.sh down NAME"; teardown "$1" ;;
    run)
        local opts=()
        RUN_LAB=$1
        shift
        while (($#)) && [[ $1 != -- ]]; do opts+=("$1"); shift; done
        (($#)) || die "usage: lab.sh run NAME [options] -- CMD..."
        shift
        LAB_OWNER=$$ up "$RUN_LAB" "${opts[@]}"
        trap 'teardown "$RUN_LAB"' EXIT
        # Through ip netns exec: the command resolves with the lab's /etc/netns files.
        ip netns exec "$(ns_of "$RUN_LAB" scan)" "$@"
        ;;
    exec) need_lab "$1"; shift; exec ip netns exec "$(ns_of "$LAB" scan)" "$@" ;;   # keeps the pid
    pingsockets) need_lab "$1"; set_ping_sockets "$2" ;;
    dns) need_lab "$1"; set_dns "$2" ;;
    echolimit) need_lab "$1"; set_echo_limit "$2" ;;
    echodrops)   # how many echo requests the limit has dropped so far
        need_lab "$1"
        n rtr nft list chain inet lab echo_limit | sed -n 's/.* counter packets \([0-9]*\) .*/\1/p' |
            awk '{ n += $1 } END { print n + 0 }' ;;
    ns) ns_of "$1" "$2" ;;
    hosts)
        need_lab "$1"
        if [[ -n ${2:-} && $2 != "$V4_NET" ]]; then
            [[ -f $STATE/hosts-$2.tsv ]] || die "no extra net $2 in lab $1"
            cat "$STATE/hosts-$2.tsv"
        else
            cat "$STATE/hosts.tsv"
        fi ;;
    dnslog) need_lab "$1"; grep -F 'query[' "$STATE/dnsmasq.log" || true ;;
    clean) clean ;;
    *) sed -n '/^# Usage:/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
}

main "$@"
