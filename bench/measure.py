#!/usr/bin/env python3
"""measure.py OUT CMD...: runs CMD and writes "wall user sys maxrss_kib" to OUT.

Wall time from just before the fork to the child's exit; CPU time and peak RSS from wait4's
resource usage of that child, to the microsecond rather than GNU time's hundredths.
Exits with the child's exit status.
"""
import os
import sys
import time


def main() -> int:
    out, command = sys.argv[1], sys.argv[2:]
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    with open(out, "w", encoding="ascii") as f:
        f.write(f"{wall:.4f} {usage.ru_utime:.4f} {usage.ru_stime:.4f} {usage.ru_maxrss}\n")
    return os.waitstatus_to_exitcode(status) & 0xFF


if __name__ == "__main__":
    sys.exit(main())
