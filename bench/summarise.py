#!/usr/bin/env python3
"""Turns sweep-bench.sh's runs into one Markdown table.

Input lines (tab-separated): scenario, path, tool, round, wall s, CPU s, max RSS KiB, alive,
named, alive expected, exit status. Per scenario, path and tool: the median and the range of
wall time, CPU time and peak RSS, the hosts found (range over the rounds), and for the peers
our median divided by theirs.
"""
import statistics
import sys
from collections import defaultdict

OURS = "varkesh"


def span(values, fmt):
    med = statistics.median(values)
    return f"{fmt(med)} ({fmt(min(values))}-{fmt(max(values))})", med


def main(path):
    runs = defaultdict(list)
    order = []
    for line in open(path, encoding="utf-8"):
        f = line.rstrip("\n").split("\t")
        if len(f) < 11:
            continue
        key = (f[0], f[1], f[2])
        if key not in runs:
            order.append(key)
        runs[key].append({
            "wall": float(f[4]), "cpu": float(f[5]), "rss": int(f[6]) / 1024,
            "alive": int(f[7]), "named": int(f[8]), "expected": int(f[9]),
        })

    medians = {}
    rows = []
    for key in sorted(order, key=lambda k: (k[0], k[1], k[2] != OURS, order.index(k))):
        r = runs[key]
        wall, wm = span([x["wall"] for x in r], lambda v: f"{v:.2f}")
        cpu, cm = span([x["cpu"] for x in r], lambda v: f"{v:.3f}")
        rss, rm = span([x["rss"] for x in r], lambda v: f"{v:.1f}")
        medians[key] = (wm, cm, rm)
        alive = sorted({x["alive"] for x in r})
        named = sorted({x["named"] for x in r})
        expected = r[0]["expected"]
        found = "/".join(map(str, alive)) + f" of {expected}"
        if alive != [expected]:
            found += " (!)"
        found += ", named " + "/".join(map(str, named))
        rows.append((key, len(r), wall, cpu, rss, found))

    def ratio(a, b):
        return f"{a / b:.2f}" if b > 0 else "-"

    print("| scenario | path | tool | runs | wall s: median (min-max) | CPU s (user+sys) "
          "| peak RSS MiB | hosts found | ours / this: wall, CPU, RSS |")
    print("|---|---|---|---|---|---|---|---|---|")
    for key, n, wall, cpu, rss, found in rows:
        ours = medians.get((key[0], key[1], OURS))
        versus = ""
        if key[2] != OURS and ours:
            w, c, m = medians[key]
            versus = f"{ratio(ours[0], w)}, {ratio(ours[1], c)}, {ratio(ours[2], m)}"
        print(f"| {key[0]} | {key[1]} | {key[2]} | {n} | {wall} | {cpu} | {rss} | {found} "
              f"| {versus} |")


if __name__ == "__main__":
    main(sys.argv[1])
