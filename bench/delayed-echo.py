#!/usr/bin/env python3
"""Answers ICMP echo requests for 198.51.100.0/24 after a fixed delay, in place of the kernel.

Runs inside the lab's hosts namespace, where net.ipv4.icmp_echo_ignore_all=1 keeps the kernel
quiet: a lab host then answers like one behind a slow link, on kernels without netem.
Usage: delayed-echo.py DELAY_MS [N=MS ...]   (ends on SIGTERM)
N=MS gives host N of the /24 a delay of its own; given any, only those hosts are answered, and
the kernel (not told to ignore echoes) answers the others at once (the lab tests' table of
reply delays). The replies carry DSCP CS1, so that a firewall can drop the kernel's own replies
for the delayed hosts and keep these. Then each reply is also told on standard output,
"held N MS": how long it was held, from the kernel's arrival stamp of its request to just
before its send.
"""
import heapq
import select
import signal
import socket
import struct
import sys
import time

PREFIX = bytes([198, 51, 100])
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # SCM_TIMESTAMPNS is the same number


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def reply_for(packet: bytes):
    """The IP datagram that answers an echo request to one of the swept addresses, or None."""
    ihl = (packet[0] & 0x0F) * 4
    if len(packet) < ihl + 8 or packet[9] != socket.IPPROTO_ICMP:
        return None
    source, destination = packet[12:16], packet[16:20]
    if destination[:3] != PREFIX or packet[ihl] != 8 or packet[ihl + 1] != 0:
        return None
    message = bytearray(packet[ihl:])
    message[0] = 0          # echo reply; identifier, sequence and data stay
    message[2:4] = b"\0\0"
    message[2:4] = struct.pack("!H", checksum(bytes(message)))
    # With IPPROTO_RAW the kernel fills in the identification and the header checksum.
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0x20, 20 + len(message), 0, 0, 64,
                         socket.IPPROTO_ICMP, 0, destination, source)
    return header + bytes(message), socket.inet_ntoa(source), destination[3]


def main() -> None:
    delay = int(sys.argv[1]) / 1000.0
    delays = {int(n): int(ms) / 1000.0 for n, ms in (arg.split("=") for arg in sys.argv[2:])}
    listen = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    listen.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    listen.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    send = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    due = []   # (time, order, datagram, address)
    order = 0
    while True:
        timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
        readable, _, _ = select.select([listen], [], [], timeout)
        if readable:
            while True:
                try:
                    packet, control, _, _ = listen.recvmsg(65535, 64, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    break
                arrived = time.time_ns()
                for level, kind, data in control:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
                        seconds, nanoseconds = struct.unpack("qq", data[:16])
                        arrived = seconds * 1_000_000_000 + nanoseconds
                answer = reply_for(packet)
                if answer and (not delays or answer[2] in delays):
                    order += 1
                    datagram, address, host = answer
                    heapq.heappush(due, (time.monotonic() + delays.get(host, delay), order,
                                         datagram, address, host, arrived))
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, datagram, address, host, arrived = heapq.heappop(due)
            # Read before the send: the reply may reach its receiver within the call.
            held = time.time_ns() - arrived
            send.sendto(datagram, (address, 0))
            if delays:
                print(f"held {host} {held / 1e6:.3f}", flush=True)


if __name__ == "__main__":
    main()
