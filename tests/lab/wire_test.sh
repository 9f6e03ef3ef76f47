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
# type TYPE with code 0, sequence 1 then 2 (low byte first), and 44 bytes, 32 of them '7'.
two_raw_requests() {
    local name=$1 pcap=$2 dst=$3 what=$4 header=$5 type=$6 i seq line hex
    mapfile -t req < <(requests "$pcap" "$dst")
    expect "two $name requests to $dst" 2 "${#req[@]}"
    for i in 0 1; do
        line=${req[i]:-${header%% *} - - 0 bad 00}
        hex=$(field "$line" 6)
        seq=$((i + 1))
        expect "$name request $seq: $what" "$header" "$(cut -d' ' -f1-5 <<<"$line")"
        expect "$name request $seq: type $((16#$type)), code 0, sequence $seq, low byte first" \
            "${type}00 0${seq}00" "${hex:0:4} ${hex:12:4}"
        expect "$name request $seq: 44 bytes, 32 of them '7'" "$(sevens 32)" "${hex:24}"
    done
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
expect "odd payload: 45 bytes, valid checksum" "ok $(sevens 33)" \
    "$(field "${req[0]:-}" 5) $(hex=$(field "${req[0]:-}" 6); echo "${hex:24}")"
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
    expect "service request to $target: 44 bytes of '7'" "$(sevens 44)" "${hex:16}"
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
