#!/usr/bin/env python3
"""Writes the seed corpora: real packets for the packet target, command lines for the
command-line target. Run it again after changing a seed; the files are kept in git."""

import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
IDENT, SEQ = 0x1234, 1


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"<{len(data) // 2}H", data))
    while total >> 16:
        total = (total >> 16) + (total & 0xFFFF)
    return ~total & 0xFFFF


def icmp(kind: int, code: int, ident: int = IDENT, seq: int = SEQ, rest: bytes = b"") -> bytes:
    head = struct.pack("<BBHHH", kind, code, 0, ident, seq) + rest
    return head[:2] + struct.pack("<H", checksum(head)) + head[4:]


# The fuzz target's request goes from the scanner to the target; packets come from the target
# unless the seed's flags say otherwise (bit 2).
SCANNER, TARGET, OTHER = bytes([10, 0, 0, 1]), bytes([10, 0, 0, 7]), bytes([10, 0, 0, 8])
SCANNER6, TARGET6 = b"\0" * 15 + b"\1", b"\0" * 15 + b"\2"
FROM_OTHER = 4


def ipv4(message: bytes, words: int = 5, source: bytes = TARGET, destination: bytes = SCANNER) -> bytes:
    header = bytearray(4 * words)
    header[0] = 0x40 | words
    header[8], header[9] = 64, 1  # time to live, protocol ICMP
    struct.pack_into(">H", header, 2, len(header) + len(message))
    header[12:16], header[16:20] = source, destination
    return bytes(header) + message


def ipv6_header(payload_length: int) -> bytes:
    return struct.pack(">IHBB", 0x60000000, payload_length, 58, 64) + SCANNER6 + TARGET6


def packet_seed(packet: bytes, flags: int = 0) -> bytes:
    return struct.pack("<BHHH", flags, IDENT, SEQ, CKS) + packet


TICK = struct.pack("<I", 123456)
SECRET = bytes([0x5E, 0xC2, 0xE7, 0x00, 0x01, 0xFF, 0x80, 0x3C])  # the fuzz target's secret
PAYLOAD = TICK + SECRET + b"7" * 24
CKS = checksum(struct.pack("<BBHHH", 8, 0, 0, IDENT, SEQ) + PAYLOAD)  # the IPv4 request's
REQUEST_V4 = struct.pack("<BBHHH", 8, 0, CKS, IDENT, SEQ) + PAYLOAD
REQUEST_V6 = struct.pack("<BBHHH", 128, 0, CKS, IDENT, SEQ) + PAYLOAD
# A router's quote: the request's IP header, towards the target, and its first 8 bytes.
QUOTE_V4 = ipv4(REQUEST_V4, source=SCANNER, destination=TARGET)[:28]
QUOTE_V6 = ipv6_header(len(REQUEST_V6)) + REQUEST_V6
ROUTER = bytes([10, 0, 0, 254])

# name: (packet, flags)
PACKETS = {
    "ipv4-echo-reply-20": (ipv4(icmp(0, 0, rest=PAYLOAD)), 0),
    "ipv4-echo-reply-24": (ipv4(icmp(0, 0, rest=PAYLOAD), words=6), 0),
    "ipv4-echo-reply-from-another-address": (ipv4(icmp(0, 0, rest=PAYLOAD), source=OTHER), FROM_OTHER),
    "ipv4-echo-reply-other-sequence": (ipv4(icmp(0, 0, seq=2, rest=PAYLOAD)), 0),
    "ipv4-echo-reply-no-data": (ipv4(icmp(0, 0)), 0),
    "ipv4-echo-reply-zeroed-data": (ipv4(icmp(0, 0, rest=b"\0" * len(PAYLOAD))), 0),
    "ipv4-echo-reply-guessed-secret": (ipv4(icmp(0, 0, rest=TICK + b"\0" * 8 + b"7" * 24)), 0),
    "ipv4-echo-reply-wrong-checksum": (ipv4(icmp(0, 0, rest=PAYLOAD)[:2] + b"\xff\xff" + icmp(0, 0, rest=PAYLOAD)[4:]), 0),
    "ipv4-own-request-looped": (ipv4(REQUEST_V4), 0),
    "ipv4-echo-reply-other-id": (ipv4(icmp(0, 0, ident=0x4321, rest=PAYLOAD)), 0),
    "ipv4-unreachable-quoting-request": (ipv4(icmp(3, 1, 0, 0, QUOTE_V4), source=ROUTER), FROM_OTHER),
    "ipv4-time-exceeded-quoting-request": (ipv4(icmp(11, 0, 0, 0, QUOTE_V4), source=ROUTER), FROM_OTHER),
    "ipv4-parameter-problem-quoting-request": (ipv4(icmp(12, 0, 0, 0, QUOTE_V4), source=ROUTER), FROM_OTHER),
    "ipv4-redirect-quoting-request": (ipv4(icmp(5, 1, 0, 0, QUOTE_V4), source=ROUTER), FROM_OTHER),
    "ipv4-source-quench-quoting-request": (ipv4(icmp(4, 0, 0, 0, QUOTE_V4), source=ROUTER), FROM_OTHER),
    "ipv4-type-14-with-id": (ipv4(icmp(14, 0, rest=b"\0" * 12)), 0),
    "ipv6-echo-reply": (icmp(129, 0, rest=PAYLOAD), 0),
    "ipv6-echo-reply-from-another-address": (icmp(129, 0, rest=PAYLOAD), FROM_OTHER),
    "ipv6-unreachable-port-quoting-request": (icmp(1, 4, 0, 0, QUOTE_V6), FROM_OTHER),
    "ipv6-redirect": (icmp(137, 0, 0, 0, TARGET6 + TARGET6 + bytes([4, 6]) + b"\0" * 6 + QUOTE_V6), FROM_OTHER),
    "ipv6-packet-too-big": (icmp(2, 0, 0, 0, b"\0" * 4), 0),
    "short-ipv4-header-length-15": (ipv4(b"")[:1].replace(b"\x45", b"\x4f") + b"\0" * 29, 0),
    "short-ipv4-header-length-3": (b"\x43" + b"\0" * 30, 0),
    "short-ipv4-no-message": (ipv4(b"\0\0\0\0\0"), 0),
    "short-ipv6-5-bytes": (b"\x81\0\0\0\x34", 0),
    "short-1-byte": (b"\x45", 0),
    "short-empty": (b"", 0),
}

COMMAND_LINES = {
    "prefix": ["192.168.1"],
    "prefix-dots": ["192.168.1..."],
    "prefix-only-dots": ["..."],
    "empty-quotes-then-prefix": ["", "10.0.0"],
    "folder": ["10.0.0", "/tmp"],
    "folder-words": ["10.0.0", "/tmp/My", "Results"],
    "folder-two-blanks-quoted": ["10.0.0", "/tmp/My  Results"],
    "folder-trailing-delimiters": ["10.0.0", "/tmp//"],
    "folder-root": ["10.0.0", "/"],
    "folder-relative": ["10.0.0", "."],
    "folder-missing": ["10.0.0", "/nonexistent/missing"],
    "no-parameters": [""],
    "only-empty-quotes": ["", ""],
    "help": ["-h"],
    "help-long": ["--help", "/tmp"],
    "version": ["--version"],
    "unknown-option": ["-x", "10.0.0"],
    "prefix-cidr": ["10.88.1.0/24", "/tmp"],
    "prefix-not-24": ["10.88.1.0/23"],
    "prefix-leading-zeros": ["010.088.001"],
    "prefix-typo": ["10.88.1.x"],
    "address": ["1.2.3.4"],
}


def main() -> None:
    for name, (packet, flags) in PACKETS.items():
        (HERE / "corpus" / "packet" / name).write_bytes(packet_seed(packet, flags))
    for name, words in COMMAND_LINES.items():
        (HERE / "corpus" / "command_line" / name).write_bytes(b"\0".join(w.encode() for w in words))


if __name__ == "__main__":
    main()
