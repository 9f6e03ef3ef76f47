#!/usr/bin/env python3
"""Prints, for the end of a log, the name and the whole output of every test that failed in the
last ctest run of a build folder:  failed-tests.py BUILD_DIR"""
import pathlib
import re
import sys

temporary = pathlib.Path(sys.argv[1]) / "Testing" / "Temporary"
try:
    failed = [line.split(":", 1)[1].strip()
              for line in (temporary / "LastTestsFailed.log").read_text().splitlines() if ":" in line]
except FileNotFoundError:
    sys.exit(0)
log = (temporary / "LastTest.log").read_text(errors="replace")
# One section per test: "N/M Testing: NAME", the command, "Output:", dashes, the output,
# "<end of output>", the time, dashes, the verdict ("Test Failed.", "Test time out" ...).
sections = {}
for match in re.finditer(r"^\d+/\d+ Testing: (.+?)\n(.*?)^<end of output>\n(.*?)^\".*?\" end time",
                         log, re.S | re.M):
    name, body, outcome = match.groups()
    command = re.search(r"^Command: (.*)$", body, re.M)
    output = body.split("Output:\n", 1)[-1].split("\n", 1)[-1]
    verdict = [line for line in outcome.splitlines() if line and not line.startswith("---")]
    sections[name] = ((f"command: {command.group(1)}\n" if command else "") + output +
                      "\n".join(verdict))

print("=" * 100)
print(f"{len(failed)} failed test(s): {', '.join(failed)}")
for name in failed:
    print("=" * 100)
    print(f"FAILED: {name}")
    print("-" * 100)
    print(sections.get(name, "(no output recorded: the test may have timed out or not run)").rstrip())
print("=" * 100)
