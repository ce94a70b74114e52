#!/usr/bin/env python3
"""How many gold persons, organisations and places of the NER dev corpora end up masked.

For each gold entity: is every character of it covered by entities of the matching type,
(a) among the raw model's spans (`quorvel-nlp tag`) and (b) among the findings of the whole
detection pipeline (`quorvel detect --json`: pack filters, fallbacks, conflict resolution).
The difference shows what the packs' filters and patterns add or remove.

    tools/ner_recall_report.py --corpora ../shared/corpora [--build build] [--limit 3000]
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

PIPE_TYPE = {"PER": "Person", "ORG": "Company", "LOC": "ADDRESS"}
MODEL_LABELS = {"PER": {"PER"}, "ORG": {"ORG"}, "LOC": {"LOC"}}
NEREL = {"PERSON": "PER", "ORGANIZATION": "ORG", "CITY": "LOC", "STATE_OR_PROVINCE": "LOC",
         "LOCATION": "LOC", "DISTRICT": "LOC", "FACILITY": "LOC", "COUNTRY": "COUNTRY"}


def conll_lines(path, limit):
    """Sentences of a CoNLL file as (text, [(start, end, label)]) in code points."""
    lines, tokens, tags = [], [], []

    def flush():
        if not tokens:
            return
        text, spans, pos, cur = "", [], 0, None
        for i, (tok, tag) in enumerate(zip(tokens, tags)):
            if i:
                text += " "
            start = len(text)
            text += tok
            kind = tag.split("-", 1)[-1] if tag != "O" else None
            begins = tag.startswith("B-") or (kind and (cur is None or cur[2] != kind))
            if cur and (kind is None or begins):
                spans.append(tuple(cur))
                cur = None
            if kind:
                if cur is None:
                    cur = [start, len(text), kind]
                else:
                    cur[1] = len(text)
        if cur:
            spans.append(tuple(cur))
        lines.append((text, [s for s in spans if s[2] in PIPE_TYPE]))
        tokens.clear()
        tags.clear()

    for raw in open(path, encoding="utf-8"):
        parts = raw.split()
        if not parts or parts[0] == "-DOCSTART-":
            flush()
            if len(lines) >= limit:
                break
            continue
        tokens.append(parts[0])
        tags.append(parts[-1])
    flush()
    return lines[:limit]


def nerel_lines(folder, limit):
    out = []
    for txt in sorted(glob.glob(os.path.join(folder, "*.txt"))):
        text = open(txt, encoding="utf-8").read()
        gold = []
        for raw in open(txt[:-4] + ".ann", encoding="utf-8"):
            if not raw.startswith("T"):
                continue
            _, info, _surface = raw.rstrip("\n").split("\t", 2)
            kind, rest = info.split(" ", 1)
            if ";" in rest or kind not in NEREL:
                continue
            s, e = map(int, rest.split())
            gold.append((s, e, NEREL[kind]))
        offset = 0
        for line in text.split("\n"):
            end = offset + len(line)
            spans = [(s - offset, e - offset, k) for s, e, k in gold if s >= offset and e <= end]
            if line.strip():
                out.append((line, spans))
            offset = end + 1
        if len(out) >= limit:
            break
    return out[:limit]


def covered(span, predicted):
    s, e = span
    chars = set(range(s, e))
    for ps, pe in predicted:
        chars -= set(range(ps, pe))
        if not chars:
            return True
    return not chars


def report(name, lines, build, model_dir):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "dev.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(text for text, _ in lines) + "\n")
        det = json.loads(subprocess.run([os.path.join(build, "quorvel"), "detect", "--json", path],
                                        check=True, capture_output=True, text=True).stdout)
        raw = subprocess.run([os.path.join(build, "core/nlp/quorvel-nlp"), "tag", "--model", model_dir],
                             input=open(path, encoding="utf-8").read(), check=True, capture_output=True,
                             text=True).stdout
    found = {}
    for e in det["entities"]:
        line = int(e["block_id"].split("/")[1])
        found.setdefault((line, e["type"]), []).append((e["start"], e["end"]))
    starts, pos = [], 0
    for text, _ in lines:
        starts.append(pos)
        pos += len(text) + 1
    model = {}
    import bisect
    for row in raw.splitlines():
        fields = row.split("\t")
        if len(fields) < 3 or not fields[0].isdigit() or not fields[1].isdigit():
            continue  # continuation of an entity text that spans lines
        s, e, label = fields[:3]
        s, e = int(s), int(e)
        line = bisect.bisect_right(starts, s) - 1
        model.setdefault((line, label), []).append((s - starts[line], e - starts[line]))

    print(f"\n{name}: {len(lines)} lines, hint {det['language_hint']}")
    print(f"{'label':8} {'gold':>6} {'model':>8} {'pipeline':>9}")
    for label in ("PER", "ORG", "LOC", "COUNTRY"):
        gold = [(i, s, e) for i, (_, spans) in enumerate(lines) for s, e, k in spans if k == label]
        if not gold:
            continue
        kinds = MODEL_LABELS.get(label, {"LOC"})
        ptype = PIPE_TYPE.get(label, "ADDRESS")
        m = sum(covered((s, e), [x for k in kinds for x in model.get((i, k), [])]) for i, s, e in gold)
        p = sum(covered((s, e), found.get((i, ptype), [])) for i, s, e in gold)
        print(f"{label:8} {len(gold):6d} {m / len(gold):8.3f} {p / len(gold):9.3f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpora", default="../shared/corpora")
    ap.add_argument("--build", default="build")
    ap.add_argument("--limit", type=int, default=3000)
    a = ap.parse_args()
    models = os.path.join(a.build, "share/quorvel/models")
    report("English CoNLL-2003 valid", conll_lines(os.path.join(a.corpora, "en/conll2003/valid.txt"), a.limit),
           a.build, os.path.join(models, "en_core_web_lg"))
    report("Russian NEREL dev", nerel_lines(os.path.join(a.corpora, "ru/nerel/dev"), a.limit), a.build,
           os.path.join(models, "ru_news_ner"))


if __name__ == "__main__":
    sys.exit(main())
