#!/usr/bin/env python3
"""Reads a Google Benchmark JSON report and fails when a case that names its
scene ("scene=A read=B" in its label) read another raster, or failed."""
import json
import sys


def main(path):
    with open(path, encoding="utf-8") as f:
        runs = json.load(f).get("benchmarks", [])
    checked, bad = 0, []
    for r in runs:
        label = r.get("label", "")
        if r.get("run_type") == "aggregate" or not (label.startswith("scene=") or r.get("error_occurred")):
            continue
        checked += 1
        fields = dict(p.split("=", 1) for p in label.split() if "=" in p)
        if r.get("error_occurred"):
            bad.append(f"{r['name']}: {r.get('error_message', 'failed')}")
        elif fields.get("scene") != fields.get("read"):
            bad.append(f"{r['name']}: names {fields.get('scene')}, read {fields.get('read')}")
    for b in bad:
        print("scene check:", b)
    if checked == 0:
        print("scene check: no case reported its scene")
        return 1
    print(f"scene check: {checked} runs, {len(bad)} failed or on another scene than named")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
