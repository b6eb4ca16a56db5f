#!/usr/bin/env python3
"""Reads ThreadSanitizer logs and prints the reports that count.

Mesa's software GL driver is not built with the sanitizer and orders its own
state with locks the sanitizer does not see, so its copies between its own
threads look like races. It cannot be suppressed by name in the suppressions
file: a `race:` line matches a frame anywhere in either stack, so it would also
hide a race whose other side is the program's own code. Here a data race is
left out only when no side of it was reached from the program's code closer
than the driver: each access's stack is read from the access outwards, and the
first frame that is the driver's or the program's decides that side.

Usage: tsan_reports.py ROOT LOG...   prints the counted reports, then
"ThreadSanitizer reports: N (left out as the driver's own: M)"; exits 0.
"""
import re
import sys

DRIVER_MODULES = ("swrast_dri.so",)
PROGRAM_DIRS = ("src", "peer", "tests", "bench")

ACCESS = re.compile(r"^  (Previous )?(atomic )?(read|write) of size", re.IGNORECASE)
FRAME = re.compile(r"^\s+#\d+ (?P<func>.*?) (?P<file>\S+) \((?P<module>[^+()]+)\+0x[0-9a-f]+\)")
SEPARATOR = "=================="


def split_reports(text):
    reports, current = [], None
    for line in text.splitlines():
        if line.startswith(SEPARATOR):
            if current is not None and any("WARNING: ThreadSanitizer" in l for l in current):
                reports.append(current)
            current = []
        elif current is not None:
            current.append(line)
    if current and any("WARNING: ThreadSanitizer" in l for l in current):
        reports.append(current)
    return reports


def access_stacks(report):
    stacks, current = [], None
    for line in report:
        if ACCESS.match(line):
            current = []
            stacks.append(current)
        elif current is not None:
            m = FRAME.match(line)
            if m:
                current.append(m)
            elif not line.strip() or not line.startswith("    "):
                current = None
    return stacks


def side(stack, root):
    program_prefixes = tuple(f"{root.rstrip('/')}/{d}/" for d in PROGRAM_DIRS)
    for frame in stack:
        if frame.group("module") in DRIVER_MODULES:
            return "driver"
        if frame.group("file").startswith(program_prefixes):
            return "program"
    return "other"


def drivers_own(report, root):
    if not any("WARNING: ThreadSanitizer: data race" in l for l in report):
        return False
    sides = [side(s, root) for s in access_stacks(report)]
    return "driver" in sides and "program" not in sides


def main(argv):
    if len(argv) < 2:
        print("usage: tsan_reports.py ROOT LOG...", file=sys.stderr)
        return 2
    root, logs = argv[0], argv[1:]
    counted, left_out = [], 0
    for path in logs:
        with open(path, encoding="utf-8", errors="replace") as f:
            for report in split_reports(f.read()):
                if drivers_own(report, root):
                    left_out += 1
                else:
                    counted.append(report)
    for report in counted:
        print(SEPARATOR)
        print("\n".join(report))
    print(f"ThreadSanitizer reports: {len(counted)} (left out as the driver's own: {left_out})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
