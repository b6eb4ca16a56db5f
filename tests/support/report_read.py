#!/usr/bin/python3
"""Reads an HTML analysis report with html5lib (a browser's parsing rules) and
prints what a reader sees as JSON: the head, the header, each card with its
heading, paragraphs, summary boxes, weather items and tables, the footer, and
the tags found anywhere (so markup smuggled in through a name shows up)."""

import json
import sys

import html5lib

NS = "{http://www.w3.org/1999/xhtml}"


def tag(el):
    return el.tag[len(NS):] if isinstance(el.tag, str) and el.tag.startswith(NS) else el.tag


def text(el):
    return "".join(el.itertext())


def classes(el):
    return (el.get("class") or "").split()


def kids(el, name=None, cls=None):
    out = []
    for c in el:
        if name and tag(c) != name:
            continue
        if cls and cls not in classes(c):
            continue
        out.append(c)
    return out


def table_of(t):
    rows = []
    for tr in t.iter(NS + "tr"):
        row = []
        for c in tr:
            if tag(c) not in ("td", "th"):
                continue
            row.append({"tag": tag(c), "text": text(c), "class": c.get("class"),
                        "strong": [text(s) for s in c.iter(NS + "strong")]})
        rows.append(row)
    return {"style": t.get("style"), "rows": rows}


def card_of(div):
    h2 = kids(div, "h2")
    card = {"heading": text(h2[0]) if h2 else None,
            "first_is_h2": len(div) > 0 and tag(div[0]) == "h2",
            "paragraphs": [text(p) for p in kids(div, "p")],
            "tables": [table_of(t) for t in div.iter(NS + "table")],
            "boxes": [], "weather": []}
    for grid in kids(div, "div", "summary-grid"):
        for box in kids(grid, "div", "summary-box"):
            v = kids(box, "div", "value")
            l = kids(box, "div", "label")
            card["boxes"].append([text(v[0]) if v else None, text(l[0]) if l else None])
    for info in kids(div, "div", "weather-info"):
        for item in kids(info, "div", "weather-item"):
            em = kids(item, "span", "emoji")
            st = kids(item, "strong")
            card["weather"].append({"emoji": text(em[0]) if em else None, "text": text(item),
                                    "strong": text(st[0]) if st else None})
    return card


def main(path):
    with open(path, "rb") as f:
        doc = html5lib.parse(f, transport_encoding="utf-8")
    html = doc
    head = html.find(NS + "head")
    body = html.find(NS + "body")
    title = head.find(NS + "title")
    metas = [{k: v for k, v in m.items()} for m in head.iter(NS + "meta")]
    styles = [text(s) for s in head.iter(NS + "style")]
    containers = kids(body, "div", "container")
    out = {"lang": html.get("lang"), "title": text(title) if title is not None else None,
           "metas": metas, "style": styles, "containers": len(containers), "cards": [],
           "tags": sorted({tag(e) for e in html.iter() if isinstance(e.tag, str)})}
    if containers:
        c = containers[0]
        out["order"] = [" ".join(classes(d)) for d in kids(c, "div")]
        header = kids(c, "div", "header")
        if header:
            h = header[0]
            out["h1"] = text(kids(h, "h1")[0])
            out["subtitle"] = text(kids(h, "div", "subtitle")[0])
            out["date"] = text(kids(h, "div", "date")[0])
        out["cards"] = [card_of(d) for d in kids(c, "div", "card")]
        footer = kids(c, "div", "footer")
        out["footer"] = text(footer[0]) if footer else None
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
