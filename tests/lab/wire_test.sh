#!/usr/bin/env bash
# The echo requests as they appear on the scanner's link, captured and read byte by byte.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
labs_up mixed

# requests FILE DST: the captured ICMP lines of echo requests to DST (type 8 or 128).
requests() { icmp_of "$1" | awk -v d="$2" '$3 == d && ($6 ~ /^08/ || $6 ~ /^80/)'; }
field() { cut -d' ' -f"$2" <<<"$1"; }
sevens() { printf '37%.0s' $(seq 1 "$1"); }

# two_raw_requests NAME PCAP DST WHAT HEADER TYPE: the two requests that --twice sent to DST, left
# in req[]: each with the IP fields HEADER (family, source, destination, time to live, checksum),
# type TYPE with code 0, sequence numbers s and s + 1 (low byte first) from a random s, and 44
# bytes: header, tick, 32 of '7'.
two_raw_requests() {
    local name=$1 pcap=$2 dst=$3 what=$4 header=$5 type=$6 i n line hex seqs=()
    mapfile -t req < <(requests "$pcap" "$dst")
    expect "two $name requests to $dst" 2 "${#req[@]}"
    for i in 0 1; do
        line=${req[i]:-${header%% *} - - 0 bad 00}
        hex=$(field "$line" 6)
        n=$((i + 1))
        expect "$name request $n: $what" "$header" "$(cut -d' ' -f1-5 <<<"$line")"
        expect "$name request $n: type $((16#$type)), code 0" "${type}00" "${hex:0:4}"
        expect "$name request $n: 44 bytes: header, tick, 32 of '7'" \
            "88 $(sevens 32)" "${#hex} ${hex:24}"
        seqs[i]=$(le16 "$hex" 6)
    done
    expect "$name: the second request's sequence number follows the first's (low byte first)" \
        $(((seqs[0] + 1) & 0xFFFF)) "${seqs[1]}"
}

# --- Raw path, IPv4: two Pings on one object, then odd and empty payloads --------------------
lab pingsockets "$LAB" off
capture_start "$WORK/raw4.pcap"
in_scan "$TOOL" --twice --timeout 2000 198.51.100.1 >"$WORK/raw4.out"
in_scan "$TOOL" --size 33 --timeout 2000 198.51.100.3 >>"$WORK/raw4.out"
in_scan "$TOOL" --size 0 --ttl 1 --timeout 2000 198.51.100.3 >>"$WORK/raw4.out"
capture_stop "$WORK/raw4.pcap" 8
two_raw_requests raw "$WORK/raw4.pcap" 198.51.100.1 "from the scanner, time to live 128, checksum" \
    "4 192.0.2.2 198.51.100.1 128 ok" 08
for i in 0 1; do
    hex=$(field "${req[i]:-4 - - 0 bad 00}" 6)
    seq=$((i + 1))
    id=$(le16 "$hex" 4)
    if ((id >= 1 && id <= 32766)); then pass "raw request $seq: identifier $id in 1..32766"; else fail "raw request $seq: identifier $id"; fi
    ticks[i]=$(le32 "$hex" 8)
    # The host echoes the identifier back untouched.
    reply=$(icmp_of "$WORK/raw4.pcap" | awk -v i="${hex:8:8}" \
        '$2 == "198.51.100.1" && substr($6,1,2) == "00" && substr($6,9,8) == i' | head -1)
    if [[ -n $reply ]]; then pass "raw request $seq: echo reply carries its identifier"; else fail "raw request $seq: no reply with its identifier"; fi
done
gap=$(( (ticks[1] - ticks[0]) & 0xFFFFFFFF ))
if ((gap <= 10000)); then pass "the tick, read low byte first, advances between the requests ($gap ms)"; else fail "tick gap $gap"; fi

mapfile -t req < <(requests "$WORK/raw4.pcap" 198.51.100.3)
expect "odd payload: 45 bytes, 33 of '7' after the tick, valid checksum" "ok 90 $(sevens 33)" \
    "$(field "${req[0]:-}" 5) $(hex=$(field "${req[0]:-}" 6); echo "${#hex} ${hex:24}")"
expect "empty payload: 12 bytes, valid checksum, time to live 1" "1 ok 24" \
    "$(field "${req[1]:-}" 4) $(field "${req[1]:-}" 5) $(hex=$(field "${req[1]:-}" 6); echo "${#hex}")"
expect "time to live 1 runs out at the first router" \
    "host=198.51.100.3 ok=1 time=<ms> from=192.0.2.1 type=11 code=0 error=IE_TTLExceed desc=\"TTL Exceeded\" timeof=-1" \
    "$(tail -1 "$WORK/raw4.out")"

# --- Raw path, IPv6: type 128; our ChecksumV6 equals the one the kernel writes ----------------
capture_start "$WORK/raw6.pcap"
in_scan "$TOOL" --twice --timeout 2000 2001:db8:100::1 >"$WORK/raw6.out"
capture_stop "$WORK/raw6.pcap" 4
two_raw_requests "raw IPv6" "$WORK/raw6.pcap" 2001:db8:100::1 "hop limit 128, RFC 4443 checksum" \
    "6 2001:db8:a::2 2001:db8:100::1 128 ok" 80
hex=$(field "${req[0]:-6 - - 0 bad 00000000}" 6)
ours=$(in_scan "$TOOL" --timeout 2000 --v6sum "$hex" 2001:db8:100::1 | sed -n 's/^v6sum=//p')
expect "ChecksumV6 of the captured request equals the wire checksum" "${hex:4:4}" "$ours"

# --- Service path (ping sockets): 44 bytes of '7', time to live 128 ---------------------------
lab pingsockets "$LAB" on
capture_start "$WORK/svc.pcap"
in_scan "$TOOL" --timeout 2000 198.51.100.1 2001:db8:100::1 >"$WORK/svc.out"
capture_stop "$WORK/svc.pcap" 4
for target in 198.51.100.1 2001:db8:100::1; do
    line=$(requests "$WORK/svc.pcap" "$target" | head -1)
    hex=$(field "$line" 6)
    expect "service request to $target: time to live 128, checksum" "128 ok" "$(cut -d' ' -f4-5 <<<"$line")"
    expect "service request to $target: 44 data bytes of '7'" \
        "88 $(sevens 44)" "$((${#hex} - 16)) ${hex:16}"
done

# --- Repeats: only to an address that has not answered, a second apart, none after the time-out -
# .20 is silent, .1 answers; time-out 2500 ms: requests to .20 at 0, 1 and 2 s (each after .20's
# share of the second, 50 ms), each with its own sequence number, and one request to .1. Request
# k leaves no sooner than k seconds after the wall clock the tool read just before the exchange (less 2 ms: the exchange counts
# whole milliseconds from a truncated start), as the capture's times show, and no later than a
# second after that (a probe thread woken that late would be a fault, not load). Measured from
# the start, not from the request before: a loaded machine may send one late, and the next keeps
# its own second (seen: 822 ms between two).
for path in off on; do
    lab pingsockets "$LAB" "$path"
    capture_start "$WORK/repeat-$path.pcap"
    in_scan "$TOOL" --began --timeout 2500 198.51.100.20 198.51.100.1 >"$WORK/repeat-$path.out"
    began=$(sed -n 's/^host=198\.51\.100\.20 .* began=\([0-9.]*\)$/\1/p' "$WORK/repeat-$path.out")
    capture_stop "$WORK/repeat-$path.pcap" 5
    mapfile -t req < <(python3 "$LAB_DIR/pcap_icmp.py" --times "$WORK/repeat-$path.pcap" |
        awk '$3 == "198.51.100.20" && $6 ~ /^08/')
    expect "ping sockets $path: requests to the silent .20 within 2.5 s" 3 "${#req[@]}"
    expect "ping sockets $path: requests to the answering .1" 1 "$(requests "$WORK/repeat-$path.pcap" 198.51.100.1 | wc -l)"
    seen=" "
    for i in "${!req[@]}"; do
        hex=$(field "${req[i]}" 6)
        key="${hex:12:4}"
        if [[ $seen == *" $key "* ]]; then
            fail "ping sockets $path: request $((i + 1)) repeats a sequence number ($key)"
        else
            pass "ping sockets $path: request $((i + 1)) has its own sequence number"
        fi
        seen+="$key "
        at=$(awk -v a="$began" -v b="$(field "${req[i]}" 7)" 'BEGIN { printf "%d", b - a }')
        if [[ -n $began ]] && ((at >= i * 1000 - 2 && at <= i * 1000 + 1000)); then
            pass "ping sockets $path: request $((i + 1)) left ${at} ms into the exchange"
        else
            fail "ping sockets $path: request $((i + 1)) left ${at} ms into the exchange ($((i * 1000 - 2)) to $((i * 1000 + 1000)); began at '$began')"
        fi
    done
done

# --- A name that does not resolve sends nothing: only the marker host that follows it shows ---
for path in off on; do
    lab pingsockets "$LAB" "$path"
    capture_start "$WORK/noname-$path.pcap"
    in_scan "$TOOL" --timeout 500 nohost.lab.test >/dev/null
    in_scan "$TOOL" --timeout 2000 198.51.100.3 >/dev/null
    capture_stop "$WORK/noname-$path.pcap" 2
    expect "ping sockets $path: unresolvable name sends no ICMP" \
        "192.0.2.2 198.51.100.3" "$(icmp_of "$WORK/noname-$path.pcap" | cut -d' ' -f3 | sort -u | paste -sd' ')"
done

finish
