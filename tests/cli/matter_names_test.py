#!/usr/bin/python3
"""Names across a matter: a person found in any file of a run, or of an earlier run of the
same session, is masked in every file, with one token, even where the models miss the name
(read back with python-docx for DOCX, as text for the others).

Usage: matter_names_test.py QUORVEL
"""
import html
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import docx  # python-docx, an independent reader and writer of DOCX

QUORVEL = sys.argv[1]
PEOPLE = ["Halvard Ostrowe", "Maren Quistorp", "Tobias Wrenfield", "Quinby Marsh", "Ilse Vantongeren",
          "Sunniva Prokhorenko", "Tamsin Oyelaran", "Yusra Kettleborough", "Ngaio Featherstone", "Orla Brisk"]
# Sentence shapes in which the models, reading one file alone, often miss a name.
WEAK = ["Thanks, {} Lease Team", "The {} file is closed.", "Per the {} schedule, rent rises."]
STRONG = "Draft reviewed by {} on Monday."


def run(*args, env=None, check=True):
    p = subprocess.run([QUORVEL, *map(str, args)], capture_output=True, text=True, env=env)
    if check and p.returncode != 0:
        raise AssertionError(f"quorvel {' '.join(map(str, args))} exited {p.returncode}\n{p.stdout}\n{p.stderr}")
    return p


def write(path, lines):
    """The same lines as TXT, Markdown, DOCX or HTML, by the file's extension."""
    if path.suffix == ".docx":
        d = docx.Document()
        for line in lines:
            d.add_paragraph(line)
        d.save(path)
    elif path.suffix == ".html":
        body = "".join(f"<p>{html.escape(line)}</p>\n" for line in lines)
        path.write_text(f"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n{body}</body></html>\n")
    else:
        path.write_text("".join(line + "\n" for line in lines))


def read(path):
    if path.suffix == ".docx":
        return "\n".join(p.text for p in docx.Document(path).paragraphs)
    text = path.read_text()
    return html.unescape(re.sub(r"<[^>]+>", " ", text)) if path.suffix == ".html" else text


def matter(folder, count=32):
    """File i names three people: one plainly, two in weak shapes only. Every person is named
    plainly in some file, often after files that name them only weakly."""
    folder.mkdir()
    formats = [".txt", ".docx", ".html", ".md"]
    for i in range(count):
        strong, weak1, weak2 = PEOPLE[i % 10], PEOPLE[(i + 3) % 10], PEOPLE[(i + 7) % 10]
        lines = ["MEMORANDUM", f"Memo {i}.", STRONG.format(strong), WEAK[i % 3].format(weak1),
                 WEAK[(i + 1) % 3].format(weak2), "Privileged and Confidential"]
        write(folder / f"memo{i:02}{formats[i % 4]}", lines)


def leaks(text):
    return sorted({w for name in PEOPLE for w in name.split() if re.search(rf"\b{w}\b", text)})


def check_one_run(work):
    m = work / "matter"
    matter(m)
    # The fixture shows the fault: read alone, the weak mentions leak.
    alone = work / "alone"
    alone.mkdir()
    weak_only = work / "weak.txt"
    weak_only.write_text("".join(shape.format(name) + "\n" for shape in WEAK for name in PEOPLE[:5]))
    run("anonymize", "--out-dir", alone, weak_only)
    assert leaks((alone / "weak.anonymized.txt").read_text()), "the weak shapes no longer leak alone: make them harder"

    outputs = {}
    for jobs in (1, 2):
        out = work / f"out{jobs}"
        out.mkdir()
        p = run("anonymize", "--json", "--jobs", jobs, "--out-dir", out, m)
        summary = json.loads(p.stdout)["token_mapping_summary"]
        outputs[jobs] = {f.relative_to(out): f.read_bytes() for f in sorted(out.rglob("*")) if f.is_file()}
        for f in sorted(out.rglob("*")):
            if f.is_file():
                assert not leaks(read(f)), (f.name, leaks(read(f)), read(f))
                assert "MEMORANDUM" in read(f) and "Privileged and Confidential" in read(f), read(f)
        # One person, one token, in every file.
        for name in PEOPLE:
            tokens = [t for t, surfaces in summary.items() if name in surfaces]
            assert len(tokens) == 1, (name, tokens)
    assert len(outputs[1]) == 32
    differing = [str(f) for f in outputs[1] if outputs[1][f] != outputs[2][f]]
    assert not differing, f"outputs differ between one and two jobs: {differing}"


def check_across_runs(work):
    env = dict(os.environ, QUORVEL_SESSION_PASSPHRASE="names across runs")
    session = work / "matter.qvsession"
    (work / "monday.txt").write_text("".join(STRONG.format(n) + "\n" for n in PEOPLE[:5]))
    (work / "tuesday.txt").write_text("".join(WEAK[k % 3].format(n) + "\n" for k, n in enumerate(PEOPLE[:5])))
    monday = json.loads(run("anonymize", "--json", "--session", session, work / "monday.txt", env=env).stdout)
    p = run("anonymize", "--json", "--session", session, work / "tuesday.txt", env=env)
    tuesday = json.loads(p.stdout)
    text = (work / "tuesday.anonymized.txt").read_text()
    assert not leaks(text), (leaks(text), text)
    for name in PEOPLE[:5]:
        token = next(t for t, s in monday["token_mapping_summary"].items() if name in s)
        assert token in text, (name, token, text)
    assert set(tuesday["token_mapping_summary"]) == set(monday["token_mapping_summary"]), "no new token"


def check_shared_surname(work):
    """A surname two known people share is masked, under neither person's token."""
    m = work / "keller"
    m.mkdir()
    (m / "a.txt").write_text("Draft reviewed by Anna Keller on Monday.\nDraft reviewed by Bruno Keller on Friday.\n")
    (m / "b.txt").write_text("Keller agreed to the rent review.\n")
    out = work / "out"
    out.mkdir()
    summary = json.loads(run("anonymize", "--json", "--out-dir", out, m).stdout)["token_mapping_summary"]
    text = (out / "keller" / "b.anonymized.txt").read_text()
    assert "Keller" not in text, text
    anna = next(t for t, s in summary.items() if "Anna Keller" in s)
    bruno = next(t for t, s in summary.items() if "Bruno Keller" in s)
    assert anna != bruno and anna not in text and bruno not in text, (summary, text)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for check in (check_one_run, check_across_runs, check_shared_surname):
            sub = work / check.__name__
            sub.mkdir()
            check(sub)
            print(f"{check.__name__}: ok")


if __name__ == "__main__":
    main()
