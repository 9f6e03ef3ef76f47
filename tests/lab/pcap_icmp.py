#!/usr/bin/env python3
"""Prints every ICMP and ICMPv6 packet of a pcap file (Ethernet link type), one line each:

    FAMILY SRC DST TTL SUM HEX

FAMILY is 4 or 6, TTL the time to live or hop limit, SUM "ok" when the message's checksum
verifies (RFC 1071; for ICMPv6 over the RFC 4443 pseudo-header) else "bad", and HEX the whole
ICMP message in lower-case hex. The lab tests read the fields they check from these lines.
With --times a seventh field follows: the packet's capture time in ms (with fractions).
"""
import ipaddress
import struct
import sys

ETH_IPV4, ETH_IPV6, ETH_VLAN = 0x0800, 0x86DD, 0x8100
PROTO_ICMP, PROTO_ICMPV6 = 1, 58


def ones_complement_sum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"  # an odd last byte is the high byte of a word
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total


def verifies(data: bytes) -> bool:
    return ones_complement_sum(data) == 0xFFFF


def packets(raw: bytes):
    magic = struct.unpack("<I", raw[:4])[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    linktype = struct.unpack(order + "I", raw[20:24])[0]
    if linktype != 1:
        sys.exit(f"pcap_icmp: link type {linktype}, expected Ethernet (1)")
    offset = 24
    while offset + 16 <= len(raw):
        seconds, fraction, caplen = struct.unpack(order + "III", raw[offset:offset + 12])
        # Microseconds, or nanoseconds in a file of that magic.
        scale = 1e-6 if magic in (0xA1B23C4D, 0x4D3CB2A1) else 1e-3
        yield seconds * 1000 + fraction * scale, raw[offset + 16:offset + 16 + caplen]
        offset += 16 + caplen


def describe(frame: bytes):
    ethertype, at = struct.unpack("!H", frame[12:14])[0], 14
    if ethertype == ETH_VLAN:
        ethertype, at = struct.unpack("!H", frame[16:18])[0], 18
    ip = frame[at:]
    if ethertype == ETH_IPV4 and len(ip) >= 20:
        header = (ip[0] & 0x0F) * 4
        total = struct.unpack("!H", ip[2:4])[0]
        if ip[9] != PROTO_ICMP or len(ip) < header:
            return None
        message = ip[header:total]
        src, dst = ipaddress.IPv4Address(ip[12:16]), ipaddress.IPv4Address(ip[16:20])
        return f"4 {src} {dst} {ip[8]} {'ok' if verifies(message) else 'bad'} {message.hex()}"
    if ethertype == ETH_IPV6 and len(ip) >= 40:
        if ip[6] != PROTO_ICMPV6:  # extension headers do not occur in the lab
            return None
        length = struct.unpack("!H", ip[4:6])[0]
        message = ip[40:40 + length]
        pseudo = ip[8:40] + struct.pack("!I", len(message)) + b"\0\0\0" + bytes([PROTO_ICMPV6])
        src, dst = ipaddress.IPv6Address(ip[8:24]), ipaddress.IPv6Address(ip[24:40])
        return f"6 {src} {dst} {ip[7]} {'ok' if verifies(pseudo + message) else 'bad'} {message.hex()}"
    return None


def main() -> None:
    args = sys.argv[1:]
    times = args[:1] == ["--times"]
    if times:
        args = args[1:]
    if len(args) != 1:
        sys.exit("usage: pcap_icmp.py [--times] FILE.pcap")
    with open(args[0], "rb") as f:
        raw = f.read()
    if len(raw) < 24:
        return  # the capture saw nothing yet
    for at, frame in packets(raw):
        line = describe(frame)
        if line:
            print(f"{line} {at:.3f}" if times else line)


if __name__ == "__main__":
    main()
