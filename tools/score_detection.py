#!/usr/bin/env python3
"""Scores `quorvel detect --json` findings against gold entity offsets.

    tools/score_detection.py GOLD_DIR PRED_DIR [--json OUT] [--name NAME]

GOLD_DIR is what `quorvel-nlp export` writes: doc-NNNN.txt files and gold.json
({file: [{start, end, label, text}]}, code points into the whole file). PRED_DIR holds
doc-NNNN.json, the output of `quorvel detect --json` on each file; its offsets count code
points inside a block ("line/N" for plain text) and are moved to file offsets here.

Per gold label (PER -> Person, ORG -> Company, LOC -> ADDRESS) it prints precision and recall:
- exact: a finding counts when a gold entity of the label has exactly its span;
- overlap: a gold entity is recalled when every one of its word tokens is covered by findings
  of the matching type (what a leak depends on); a finding is correct when it overlaps a gold
  entity of the label.
"""
import argparse
import json
import os
import re
import sys

TYPE_OF = {"PER": "Person", "ORG": "Company", "LOC": "ADDRESS"}
WORD = re.compile(r"\w+")


def line_starts(text):
    starts, pos = [0], 0
    for line in text.split("\n")[:-1]:
        pos += len(line) + 1
        starts.append(pos)
    return starts


def findings(pred, text):
    """(start, end, type) in file code points."""
    starts = line_starts(text)
    out = []
    for e in pred.get("entities", []):
        block = e.get("block_id", "")
        m = re.fullmatch(r"line/(\d+)", block)
        if not m or int(m.group(1)) >= len(starts):
            continue
        base = starts[int(m.group(1))]
        start, end = base + e["start"], base + e["end"]
        if "text" in e and text[start:end] != e["text"]:
            raise ValueError(f"finding {e['text']!r} does not sit at {block}:{e['start']}")
        out.append((start, end, e["type"]))
    return out


def covered(intervals, start, end):
    """True when [start, end) lies inside the union of the intervals."""
    pos = start
    for s, e in sorted(intervals):
        if s > pos:
            break
        pos = max(pos, e)
        if pos >= end:
            return True
    return pos >= end


def score(gold_dir, pred_dir):
    gold = json.load(open(os.path.join(gold_dir, "gold.json"), encoding="utf-8"))
    counts = {lab: dict(gold=0, pred=0, exact_tp_gold=0, exact_tp_pred=0, overlap_tp_gold=0, overlap_tp_pred=0)
              for lab in TYPE_OF}
    missing = 0
    for name, spans in sorted(gold.items()):
        text = open(os.path.join(gold_dir, name), encoding="utf-8").read()
        pred_path = os.path.join(pred_dir, name[:-4] + ".json")
        if not os.path.exists(pred_path):
            missing += 1
            continue
        found = findings(json.load(open(pred_path, encoding="utf-8")), text)
        for lab, typ in TYPE_OF.items():
            c = counts[lab]
            g = [(s["start"], s["end"]) for s in spans if s["label"] == lab]
            p = [(s, e) for s, e, t in found if t == typ]
            gs, ps = set(g), set(p)
            c["gold"] += len(g)
            c["pred"] += len(p)
            c["exact_tp_gold"] += sum(1 for x in g if x in ps)
            c["exact_tp_pred"] += sum(1 for x in p if x in gs)
            for s, e in g:
                words = [(s + m.start(), s + m.end()) for m in WORD.finditer(text[s:e])] or [(s, e)]
                if all(covered(p, ws, we) for ws, we in words):
                    c["overlap_tp_gold"] += 1
            c["overlap_tp_pred"] += sum(1 for s, e in p if any(gs_ < e and s < ge for gs_, ge in g))
    return counts, missing


def ratio(a, b):
    return a / b if b else 0.0


def summary(counts):
    out = {}
    for lab, c in counts.items():
        out[lab] = {
            "gold": c["gold"], "found": c["pred"],
            "exact_p": round(ratio(c["exact_tp_pred"], c["pred"]), 4),
            "exact_r": round(ratio(c["exact_tp_gold"], c["gold"]), 4),
            "overlap_p": round(ratio(c["overlap_tp_pred"], c["pred"]), 4),
            "overlap_r": round(ratio(c["overlap_tp_gold"], c["gold"]), 4),
        }
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("gold_dir")
    ap.add_argument("pred_dir")
    ap.add_argument("--json", help="write the summary here")
    ap.add_argument("--name", default="")
    args = ap.parse_args()
    counts, missing = score(args.gold_dir, args.pred_dir)
    res = summary(counts)
    if missing:
        print(f"warning: {missing} documents have no detection output", file=sys.stderr)
    print(f"{args.name:<28} {'label':<5} {'gold':>6} {'found':>6} {'exact P':>8} {'exact R':>8} {'ovl P':>7} {'ovl R':>7}")
    for lab, r in res.items():
        print(f"{args.name:<28} {lab:<5} {r['gold']:>6} {r['found']:>6} {r['exact_p']:>8.3f} {r['exact_r']:>8.3f} "
              f"{r['overlap_p']:>7.3f} {r['overlap_r']:>7.3f}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"name": args.name, "missing": missing, "labels": res}, f, indent=1)


if __name__ == "__main__":
    main()
