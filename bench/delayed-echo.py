#!/usr/bin/env python3
"""Answers ICMP echo requests for 198.51.100.0/24 after a fixed delay, in place of the kernel.

Runs inside the lab's hosts namespace, where net.ipv4.icmp_echo_ignore_all=1 keeps the kernel
quiet: a lab host then answers like one behind a slow link, on kernels without netem.
Usage: delayed-echo.py DELAY_MS   (ends on SIGTERM)
"""
import heapq
import select
import signal
import socket
import struct
import sys
import time

PREFIX = bytes([198, 51, 100])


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
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(message), 0, 0, 64,
                         socket.IPPROTO_ICMP, 0, destination, source)
    return header + bytes(message), socket.inet_ntoa(source)


def main() -> None:
    delay = int(sys.argv[1]) / 1000.0
    listen = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    listen.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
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
                    packet = listen.recv(65535, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    break
                answer = reply_for(packet)
                if answer:
                    order += 1
                    heapq.heappush(due, (time.monotonic() + delay, order, *answer))
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, datagram, address = heapq.heappop(due)
            send.sendto(datagram, (address, 0))


if __name__ == "__main__":
    main()
