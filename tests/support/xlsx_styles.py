#!/usr/bin/python3
"""Prints the look of a workbook's first sheet as JSON, read by openpyxl:
{"title", "widths": {col: width}, "row1_height", "cells": {"A1": {"font", "size",
"bold", "color", "fill", "border", "border_color", "h", "v", "wrap", "type"}}}.
Only the cells of the first `rows` rows (argument 2, default 3)."""
import json
import sys

import openpyxl


def rgb(c):
    if c is None or c.rgb is None or not isinstance(c.rgb, str):
        return None
    return c.rgb[-6:]


def main():
    wb = openpyxl.load_workbook(sys.argv[1])
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    ws = wb.worksheets[0]
    out = {"title": ws.title, "sheets": len(wb.worksheets), "widths": {}, "cells": {},
           "row1_height": ws.row_dimensions[1].height}
    for k, d in ws.column_dimensions.items():
        out["widths"][k] = d.width
    for row in ws.iter_rows(min_row=1, max_row=rows):
        for c in row:
            fill = c.fill.fgColor if c.fill is not None and c.fill.fill_type == "solid" else None
            out["cells"][c.coordinate] = {
                "font": c.font.name, "size": c.font.sz, "bold": bool(c.font.b), "color": rgb(c.font.color),
                "fill": rgb(fill) if fill is not None else None,
                "bgfill": rgb(c.fill.bgColor) if fill is not None else None,
                "border": c.border.left.style, "border_color": rgb(c.border.left.color),
                "h": c.alignment.horizontal, "v": c.alignment.vertical, "wrap": bool(c.alignment.wrap_text),
                "type": c.data_type,
            }
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
