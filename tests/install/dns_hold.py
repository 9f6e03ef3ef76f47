#!/usr/bin/env python3
"""A name server on 127.0.0.1:53 that holds the queries of a sweep until the test lets them go.

It writes "ready" to HELD_FIFO once it listens, and "held" when the first query arrives (a probe is then inside its reverse
lookup, so the sweep is in full swing) and keeps every query unanswered until a byte can be
read from RELEASE_FIFO; from then on each query, held or new, gets NXDOMAIN.

Usage: dns_hold.py HELD_FIFO RELEASE_FIFO
"""
import socket
import struct
import sys
import threading


def nxdomain(query: bytes) -> bytes:
    """The query's header and question, marked as an answer that the name does not exist."""
    if len(query) < 12:
        return b""
    end = 12
    while end < len(query) and query[end] != 0:
        end += 1 + query[end]
    end += 1 + 4  # the root label, type and class
    ident, flags = struct.unpack("!HH", query[:4])
    header = struct.pack("!HHHHHH", ident, 0x8000 | (flags & 0x0100) | 0x0080 | 3, 1, 0, 0, 0)
    return header + query[12:end]


def main() -> None:
    held_fifo, release_fifo = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    with open(held_fifo, "w") as out:
        out.write("ready\n")
    lock = threading.Lock()
    held = []
    released = False

    def wait_for_release() -> None:
        nonlocal released
        with open(release_fifo, "rb") as release:
            release.read(1)
        with lock:
            released = True
            for query, sender in held:
                server.sendto(nxdomain(query), sender)
            held.clear()

    threading.Thread(target=wait_for_release, daemon=True).start()
    told = False
    while True:
        query, sender = server.recvfrom(4096)
        with lock:
            if released:
                server.sendto(nxdomain(query), sender)
                continue
            held.append((query, sender))
        if not told:
            told = True
            with open(held_fifo, "w") as out:
                out.write("held\n")


if __name__ == "__main__":
    main()
