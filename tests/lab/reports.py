#!/usr/bin/env python3
"""The two sweep reports, as the lab expects them and as Varkesh wrote them.

    reports.py expect HOSTS_TSV PREFIX DIR [--no-names]
        writes DIR/full and DIR/short: the expected reports of a sweep of the lab whose host
        table is HOSTS_TSV, one line per report line, LF line ends, "<ms>" where a round-trip
        time stands. An answering host ("alive") gives its time and its name (empty without
        one, or with --no-names, when the resolver stays silent); every other host gives
        "-1" and "???" and has no short line, whatever name the lab's DNS holds for it.
    reports.py check EXPECTED ACTUAL
        compares ACTUAL byte for byte with EXPECTED: each expected line followed by CR LF,
        "<ms>" matching a decimal number without leading zeros. Prints the differing lines
        and exits 1 on a mismatch.
"""
import re
import sys
from pathlib import Path

TIME = "<ms>"


def expect(hosts_tsv: str, prefix: str, out_dir: str, names: bool) -> None:
    full, short = [], []
    for row in Path(hosts_tsv).read_text().splitlines():
        number, _v4, _v6, role, name = row.split("\t")
        address = f"{prefix}.{number}:"
        if role == "alive":
            shown = name if names and name != "-" else ""
            full.append(f"{address}\t{TIME}\t{shown}")
            short.append(f"{address}\t{shown}")
        else:
            full.append(f"{address}\t-1\t???")
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    (out / "full").write_text("".join(line + "\n" for line in full))
    (out / "short").write_text("".join(line + "\n" for line in short))


def line_pattern(line: str) -> "re.Pattern[bytes]":
    pieces = [re.escape(piece.encode()) for piece in line.split(TIME)]
    return re.compile(rb"(?:0|[1-9][0-9]*)".join(pieces) + rb"\r\n")


def check(expected_file: str, actual_file: str) -> int:
    expected = Path(expected_file).read_text().splitlines()
    actual = Path(actual_file).read_bytes()
    # Split after each LF so that a missing CR or a last line without its end shows up.
    actual_lines = actual.splitlines(keepends=True)
    wrong = []
    for i in range(max(len(expected), len(actual_lines))):
        want = expected[i] if i < len(expected) else None
        got = actual_lines[i] if i < len(actual_lines) else None
        if want is None or got is None or not line_pattern(want).fullmatch(got):
            wrong.append((i + 1, want, got))
    if not wrong:
        return 0
    print(f"{actual_file}: {len(wrong)} lines differ from {expected_file}"
          f" ({len(actual_lines)} lines, {len(expected)} expected); the first:")
    for number, want, got in wrong[:8]:
        print(f"  line {number}: expected {want!r} + CR LF, got {got!r}")
    return 1


def main() -> int:
    args = sys.argv[1:]
    if len(args) >= 4 and args[0] == "expect":
        expect(args[1], args[2], args[3], names="--no-names" not in args[4:])
        return 0
    if len(args) == 3 and args[0] == "check":
        return check(args[1], args[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
