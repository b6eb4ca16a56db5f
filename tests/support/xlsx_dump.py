#!/usr/bin/python3
"""Prints a workbook as JSON, read by openpyxl (a reader independent of ours).

{"sheets": [{"name": ..., "rows": [[[type, value], ...], ...]}]} where type is
"n" (number), "s" (text), "b" (boolean), "f" (formula, kept as its text) or
"" (empty cell). Texts are unescaped as a spreadsheet program reads them (a
control character is stored as "_x0001_").
"""
import json
import sys

import openpyxl
from openpyxl.utils.escape import unescape


def cell(c):
    v = c.value
    if v is None:
        return ["", None]
    if c.data_type == "f":
        return ["f", str(v)]
    if isinstance(v, bool):
        return ["b", v]
    if isinstance(v, (int, float)):
        return ["n", v]
    return ["s", unescape(str(v))]


def main():
    wb = openpyxl.load_workbook(sys.argv[1], read_only=False)
    out = {"sheets": []}
    for ws in wb.worksheets:
        rows = [[cell(c) for c in row] for row in ws.iter_rows()]
        out["sheets"].append({"name": ws.title, "rows": rows})
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
