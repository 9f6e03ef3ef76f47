#!/usr/bin/env python3
"""A name server that answers, but slowly, for the lab: each UDP query is passed on to the lab's
own server after a delay, and its answer back, as a resolver across a WAN would take.

    slow_dns.py PORT --delay MS [--upstream ADDRESS] [--seconds S]

Listens on PORT (UDP) on every address of its namespace; the test redirects the lab's DNS
traffic there. Prints "ready", then at the end (SIGTERM or --seconds) how many queries it
passed on, the most it held at once, and the most it held at once within EARLY seconds of the
first query (before a client's own time-outs could have added queries).
"""
import argparse
import heapq
import select
import signal
import socket
import sys
import time


def key(message: bytes) -> bytes:
    """The id and the question: an answer carries both of its query's."""
    end = 12
    while end < len(message) and message[end] != 0:
        end += message[end] + 1
    return message[:2] + message[12:end + 5]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", type=int)
    parser.add_argument("--delay", type=float, required=True, help="milliseconds")
    parser.add_argument("--upstream", default="192.0.2.1")
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--early", type=float, default=0.9, help="seconds")
    options = parser.parse_args()
    delay = options.delay / 1000
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("0.0.0.0", options.port))
    upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    upstream.connect((options.upstream, 53))
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    due = []        # (when, order, query, asker): held for the delay
    asked = {}      # key of the query -> asker, passed on and not yet answered
    order = passed = most = most_early = 0
    first = None
    deadline = time.monotonic() + options.seconds
    print("ready", flush=True)
    while not stopped and time.monotonic() < deadline:
        wait = max(0.0, due[0][0] - time.monotonic()) if due else 0.2
        try:
            ready, _, _ = select.select([listener, upstream], [], [], wait)
        except InterruptedError:
            continue
        if listener in ready:
            query, asker = listener.recvfrom(4096)
            if len(query) >= 12:
                order += 1
                now = time.monotonic()
                heapq.heappush(due, (now + delay, order, query, asker))
                held = len(due) + len(asked)
                most = max(most, held)
                if first is None:
                    first = now
                if now - first < options.early:
                    most_early = max(most_early, held)
        if upstream in ready:
            answer = upstream.recv(4096)
            asker = asked.pop(key(answer), None)
            if asker is not None:
                listener.sendto(answer, asker)
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, query, asker = heapq.heappop(due)
            asked[key(query)] = asker
            upstream.send(query)
            passed += 1
    print(f"queries passed on: {passed}", flush=True)
    print(f"most at once: {most}", flush=True)
    print(f"most at once early: {most_early}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
