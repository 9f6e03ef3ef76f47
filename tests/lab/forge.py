#!/usr/bin/env python3
"""Hostile ICMP for the lab: watches the echo requests that reach a lab namespace and answers
some of them with forged packets, and floods the scanner with unrelated ICMP.

    forge.py --host KIND=N ... [--flood PPS] [--seconds S]

Runs only inside a lab's hosts namespace (it checks for the link to-rtr with 192.0.2.6) or its
router namespace (the link to-scan with 192.0.2.1, the scanner's own LAN), and sends only to the
lab's scanner, 192.0.2.2, as raw IPv4 frames on that link to the next node's MAC address, so that
it can write any IPv4 header. Its own address is 192.0.2.6 or 192.0.2.1. The forged hosts are
silent hosts of the lab (blackholed in hosts), so the kernel never answers them itself. KIND, one
per forged host:

    wrong-id      an echo reply, right in every byte but the identifier
    truncated     the echo reply cut to 0..7 bytes of ICMP, shorter than its header (from 6 bytes
                  on with our identifier)
    ihl15         IPv4 header length 15 (40 bytes of NOP options) followed by 0..7 bytes of the
                  reply, and by the whole reply with another identifier; and one frame whose
                  header claims 60 bytes in a packet of 24
    honest-ihl15  the control: the echo reply as it should be, behind a header of length 15; it
                  must count as the host's answer
    foreign-error destination unreachable (3/1) and time exceeded (11/0) from the host, quoting
                  an echo request that nobody sent (identifier and sequence changed)
    elsewhere     the echo reply, right in every byte, from our own address: a host on the LAN
                  that answers for addresses that are silent
    elsewhere-then-reply
                  the same, then the echo reply from the host: the second one must count
    redirect-then-reply
                  a redirect (5/1, host; the gateway is our own address) from our own address
                  quoting the request, then the echo reply from the host
    quench-then-reply
                  a source quench (4/0) from our own address quoting the request, then the echo
                  reply from the host

Devices that alter their echo: the reply from the host with the request's identifier and
sequence number, its data changed as real devices change them:

    cut-0, cut-8, cut-16, cut-43
                  the data cut to that many bytes (the program's requests carry 44)
    pad-8, pad-64 the data followed by 8 zero bytes, or by 64 random ones
    other-bytes   data of the request's length, but the device's own pattern (0, 1, 2, ...)

and replies that must never count:

    bad-checksum  the echo reply, right but for its checksum
    other-sequence
                  the echo reply with another sequence number (bit 15 flipped)
    late          the echo reply to every request, each sent 5.5 s after the host's first
                  request was seen, so after the exchange's 5 s time-out

The flood: echo replies (type 0) and timestamp requests and replies (13, 14) from random lab
addresses, PPS per second from the first request seen until the end. Their identifiers have bit 7
of byte 5 set (little-endian, 32768 and up: never a raw-socket identifier of ours, which stay below
32767) and their sequence numbers bit 7 of byte 6 (big-endian, 32768 and up: a process's ping
sockets number their requests from 1). So the flood can reach a socket but never match it.

Prints "ready" once it listens, one line per forged answer, and the counts at the end (SIGTERM
or --seconds, 120 by default).
"""
import argparse
import os
import random
import signal
import socket
import struct
import sys
import threading
import time

SCANNER = "192.0.2.2"
# Where it may run: (interface towards the scanner, own address, next node towards the scanner).
PLACES = (("to-rtr", "192.0.2.6", "192.0.2.5"),   # hosts, behind the router
          ("to-scan", "192.0.2.1", SCANNER))      # the router, on the scanner's LAN
PREFIX = "198.51.100."
ETH_P_IP = 0x0800
PACKET_OUTGOING = 4
KINDS = ("wrong-id", "truncated", "ihl15", "honest-ihl15", "foreign-error", "elsewhere",
         "elsewhere-then-reply", "redirect-then-reply", "quench-then-reply",
         "cut-0", "cut-8", "cut-16", "cut-43", "pad-8", "pad-64", "other-bytes",
         "bad-checksum", "other-sequence", "late")
LATE_S = 5.5
LATE_TIMERS = []  # sent before the counts are told, however busy the machine


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def with_checksum(message: bytearray) -> bytes:
    message[2:4] = b"\0\0"
    if len(message) >= 4:
        message[2:4] = struct.pack("!H", checksum(bytes(message)))
    return bytes(message)


def ip_header(source: str, destination: str, total: int, ihl: int = 5, options: bytes = b"") -> bytes:
    header = bytearray(struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, 0, total, random.randrange(65536),
                                   0, 64, 1, 0, socket.inet_aton(source),
                                   socket.inet_aton(destination)))
    header += options
    header[10:12] = struct.pack("!H", checksum(bytes(header)))
    return bytes(header)


def ipv4(source: str, payload: bytes, options: bytes = b"", claimed_ihl: int = 0) -> bytes:
    """An IPv4 packet to the scanner, ICMP inside; claimed_ihl overrides the header length."""
    return ip_header(source, SCANNER, 20 + len(options) + len(payload),
                     claimed_ihl or 5 + len(options) // 4, options) + payload


def neighbour_mac(iface: str, neighbour: str) -> bytes:
    with open("/proc/net/arp") as table:
        for row in table.read().splitlines()[1:]:
            fields = row.split()
            if fields[0] == neighbour and fields[5] == iface:
                return bytes.fromhex(fields[3].replace(":", ""))
    sys.exit(f"forge: no neighbour entry for {neighbour} on {iface}")


def lab_place():
    """The place in the lab this namespace is, or None outside a lab's hosts or router."""
    for iface, own, neighbour in PLACES:
        with os.popen(f"ip -4 -o addr show dev {iface} 2>/dev/null") as out:
            if f" {own}/30 " in out.read():
                return iface, own, neighbour
    return None


def listen(place) -> socket.socket:
    """A packet socket on the lab link of `place` that sees every IPv4 frame, listening now."""
    listener = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
    listener.bind((place[0], ETH_P_IP))
    listener.settimeout(0.2)
    return listener


def scanner_requests(listener: socket.socket, stop: threading.Event, deadline: float):
    """Yields (IP header, target, ICMP message) of each echo request the scanner sends past the
    listener, until `stop` is set or the monotonic `deadline` passes."""
    while not stop.is_set() and time.monotonic() < deadline:
        try:
            frame, address = listener.recvfrom(65535)
        except socket.timeout:
            continue
        if address[2] == PACKET_OUTGOING or len(frame) < 28 or frame[9] != 1:
            continue
        ihl = 4 * (frame[0] & 0x0F)
        source, target = socket.inet_ntoa(frame[12:16]), socket.inet_ntoa(frame[16:20])
        request = frame[ihl:]
        if source == SCANNER and len(request) >= 8 and request[0] == 8:
            yield frame[:ihl], target, request


class Sender:
    def __init__(self, iface: str, own: str, neighbour: str):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
        self.iface, self.own = iface, own
        self.mac = neighbour_mac(iface, neighbour)
        self.lock = threading.Lock()
        self.counts = {}

    def send(self, what: str, packet: bytes) -> None:
        # Nothing leaves for any address but the lab's scanner.
        assert packet[16:20] == socket.inet_aton(SCANNER), "forge: not to the scanner"
        with self.lock:
            self.sock.sendto(packet, (self.iface, ETH_P_IP, 0, 0, self.mac))
            self.counts[what] = self.counts.get(what, 0) + 1


def forge(kind: str, sender: Sender, target: str, request_ip: bytes, request: bytes,
          first_seen: dict) -> None:
    """Answers one echo request (its ICMP message, behind its IP header) sent to target.
    first_seen: when each target's first request was seen (monotonic s), for the late ones: one
    sweep's (a forge.py per sweep)."""
    reply = bytearray(request)
    reply[0] = 0
    honest = with_checksum(bytearray(reply))
    header, data = bytes(reply[:8]), bytes(reply[8:])
    if kind.startswith("cut-"):
        sender.send(kind, ipv4(target, with_checksum(bytearray(header + data[:int(kind[4:])]))))
        return
    if kind in ("pad-8", "pad-64"):
        more = bytes(8) if kind == "pad-8" else os.urandom(64)
        sender.send(kind, ipv4(target, with_checksum(bytearray(header + data + more))))
        return
    if kind == "other-bytes":
        pattern = bytes(i & 0xFF for i in range(len(data)))
        sender.send(kind, ipv4(target, with_checksum(bytearray(header + pattern))))
        return
    if kind == "bad-checksum":
        broken = bytearray(honest)
        broken[2] ^= 0x5A
        sender.send(kind, ipv4(target, bytes(broken)))
        return
    if kind == "other-sequence":
        changed = bytearray(honest)
        changed[6] ^= 0x80
        sender.send(kind, ipv4(target, with_checksum(changed)))
        return
    if kind == "late":
        first = first_seen.setdefault(target, time.monotonic())
        wait = max(0.0, first + LATE_S - time.monotonic())
        timer = threading.Timer(wait, sender.send, args=(kind, ipv4(target, honest)))
        timer.start()
        LATE_TIMERS.append(timer)
        return
    reply[5] ^= 0x80  # an identifier that none of our exchanges holds
    stranger = with_checksum(reply)
    # What a router quotes of the request: its IP header and its first 8 bytes.
    quote = request_ip + request[:8]
    if kind == "wrong-id":
        sender.send(kind, ipv4(target, stranger))
    elif kind == "truncated":
        for length in range(8):
            sender.send(kind, ipv4(target, honest[:length]))
    elif kind == "ihl15":
        nops = b"\x01" * 40
        for length in range(8):
            sender.send(kind, ipv4(target, honest[:length], options=nops))
        sender.send(kind, ipv4(target, stranger, options=nops))
        sender.send(kind, ipv4(target, honest[:4], claimed_ihl=15))
    elif kind == "honest-ihl15":
        sender.send(kind, ipv4(target, honest, options=b"\x01" * 40))
    elif kind == "foreign-error":
        quoted = bytearray(request[:8])
        quoted[5] ^= 0x80  # an identifier that none of our exchanges holds
        quoted[6] ^= 0x80  # and a sequence number that none has sent
        quoted_ip = ip_header(SCANNER, target, 20 + len(request))
        for icmp_type, code in ((3, 1), (11, 0)):
            report = bytearray([icmp_type, code, 0, 0, 0, 0, 0, 0]) + quoted_ip + quoted
            sender.send(kind, ipv4(target, with_checksum(report)))
    elif kind in ("elsewhere", "elsewhere-then-reply"):
        sender.send(kind, ipv4(sender.own, honest))
    elif kind == "redirect-then-reply":
        advice = bytearray([5, 1, 0, 0]) + socket.inet_aton(sender.own) + quote
        sender.send(kind, ipv4(sender.own, with_checksum(advice)))
    elif kind == "quench-then-reply":
        advice = bytearray([4, 0, 0, 0, 0, 0, 0, 0]) + quote
        sender.send(kind, ipv4(sender.own, with_checksum(advice)))
    if kind.endswith("-then-reply"):
        sender.send(kind, ipv4(target, honest))


def flood(sender: Sender, per_second: int, stop: threading.Event) -> None:
    period = 0.05
    batch = max(1, per_second * period)
    while not stop.is_set():
        for _ in range(int(batch)):
            kind = random.choice((0, 0, 13, 14))
            header = bytearray([kind, 0, 0, 0, random.randrange(256), random.randrange(128, 256),
                                random.randrange(128, 256), random.randrange(256)])
            body = os.urandom(12) if kind in (13, 14) else os.urandom(random.randrange(0, 57))
            source = PREFIX + str(random.randrange(1, 255))
            sender.send(f"flood type {kind}", ipv4(source, with_checksum(header + body)))
        stop.wait(period)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", action="append", default=[], metavar="KIND=N")
    parser.add_argument("--flood", type=int, default=0, metavar="PPS")
    parser.add_argument("--seconds", type=float, default=120)
    options = parser.parse_args()
    plan = {}
    for item in options.host:
        kind, _, number = item.partition("=")
        if kind not in KINDS or not number.isdigit() or not 1 <= int(number) <= 254:
            parser.error(f"--host {item}: KIND=N with KIND one of {', '.join(KINDS)}")
        plan[PREFIX + number] = kind
    place = lab_place()
    if place is None:
        sys.exit("forge: not in a lab's hosts or router namespace"
                 " (no to-rtr with 192.0.2.6, no to-scan with 192.0.2.1)")

    listener = listen(place)
    sender = Sender(*place)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    flooder = None
    deadline = time.monotonic() + options.seconds
    print("ready", flush=True)
    first_seen = {}
    for request_ip, target, request in scanner_requests(listener, stop, deadline):
        if options.flood and flooder is None:
            flooder = threading.Thread(target=flood, args=(sender, options.flood, stop))
            flooder.start()
        if target in plan:
            forge(plan[target], sender, target, request_ip, request, first_seen)
            print(f"forged {plan[target]} for {target}", flush=True)
    stop.set()
    if flooder:
        flooder.join()
    for timer in LATE_TIMERS:
        timer.join()
    for what, count in sorted(sender.counts.items()):
        print(f"sent {what}: {count}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
