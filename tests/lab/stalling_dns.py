#!/usr/bin/env python3
"""A name server that stalls every resolver, for the lab: each UDP query gets an empty answer
marked truncated, which sends the resolver to TCP, where the connection is accepted and then
never answered (nor closed).

    stalling_dns.py PORT [--seconds S]

Listens on PORT (UDP and TCP) on every address of its namespace; the test redirects the lab's
DNS traffic there. Prints "ready", then the counts at the end (SIGTERM or --seconds).
"""
import argparse
import select
import signal
import socket
import sys
import time


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", type=int)
    parser.add_argument("--seconds", type=float, default=120)
    options = parser.parse_args()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("0.0.0.0", options.port))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("0.0.0.0", options.port))
    tcp.listen(512)
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    held, truncated = [], 0
    deadline = time.monotonic() + options.seconds
    print("ready", flush=True)
    while not stopped and time.monotonic() < deadline:
        try:
            ready, _, _ = select.select([udp, tcp], [], [], 0.2)
        except InterruptedError:
            continue
        if udp in ready:
            query, peer = udp.recvfrom(4096)
            if len(query) >= 12:
                # Same id and question; QR, TC, RA, and RD as asked; no answers. (Without RA,
                # AA or a record glibc takes it for a lame server and never tries TCP.)
                flags = 0x8280 | (query[2] << 8 & 0x0100)
                end = 12  # the question: the name's labels, then type and class
                while end < len(query) and query[end] != 0:
                    end += query[end] + 1
                question = query[12:end + 5]
                answer = query[:2] + flags.to_bytes(2, "big") + b"\0\1" + bytes(6) + question
                udp.sendto(answer, peer)
                truncated += 1
        if tcp in ready:
            connection, _ = tcp.accept()
            held.append(connection)  # read nothing, answer nothing, close nothing
    print(f"truncated answers: {truncated}", flush=True)
    print(f"connections held: {len(held)}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
