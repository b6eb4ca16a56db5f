#!/usr/bin/env python3
"""The sanitizer's report filter against reports the sanitizer really wrote:
a stand-in library named as Mesa's driver, uninstrumented, racing with itself
on two threads, and racing with the program's own code."""
import subprocess
import sys
from pathlib import Path

source = Path(sys.argv[1])
filt = source / "scripts" / "tsan_reports.py"
data = source / "tests" / "data" / "tsan"
# The fixtures were recorded with the program's sources under this root.
root = "/srv/tarvisk"

cases = [
    # log, counted, left out
    ("driver_alone.log", 0, 1),
    ("driver_and_program.log", 1, 0),
    (("driver_alone.log", "driver_and_program.log"), 1, 1),
]
failed = 0
for logs, counted, left_out in cases:
    logs = (logs,) if isinstance(logs, str) else logs
    out = subprocess.run([sys.executable, str(filt), root, *(str(data / l) for l in logs)],
                         capture_output=True, text=True, check=True).stdout
    want = f"ThreadSanitizer reports: {counted} (left out as the driver's own: {left_out})"
    last = out.strip().splitlines()[-1]
    if last != want:
        print(f"{'+'.join(logs)}: {last!r}, wanted {want!r}")
        failed += 1
    elif counted and "program_writes()" not in out:
        print(f"{'+'.join(logs)}: the counted report is not printed")
        failed += 1
# Read from another root, the program's frames are nobody's: the driver's side alone decides.
out = subprocess.run([sys.executable, str(filt), "/elsewhere", str(data / "driver_and_program.log")],
                     capture_output=True, text=True, check=True).stdout
if not out.strip().endswith("reports: 0 (left out as the driver's own: 1)"):
    print("another root:", out.strip().splitlines()[-1])
    failed += 1
print(f"report filter: {len(cases) + 1 - failed} of {len(cases) + 1} cases right")
sys.exit(1 if failed else 0)
