#!/usr/bin/python3
"""Matter terms and pipelines through the command line: mask and keep terms from files and
remembered by the session, standard input for anonymize and detect, an output folder made
when missing, one-line usage errors.

Usage: terms_and_pipes_test.py QUORVEL
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

QUORVEL = sys.argv[1]
LETTER = ("Project Falcon: Big Tony called Orla Brisk of Acme Law LLP about FAL-2024.\n"
          "John Smith agreed; the falcon flew.\n")


def run(*args, env=None, input=None, check=True):
    p = subprocess.run([QUORVEL, *map(str, args)], capture_output=True, text=True, env=env, input=input)
    if check and p.returncode != 0:
        raise AssertionError(f"quorvel {' '.join(map(str, args))} exited {p.returncode}\n{p.stdout}\n{p.stderr}")
    return p


def check_terms_and_session(work):
    (work / "mask.txt").write_text("Falcon\nPerson\tBig Tony\nre:FAL-\\d{4}\n")
    (work / "keep.txt").write_text("Acme Law LLP\nOrla Brisk\n")
    (work / "letter.txt").write_text(LETTER)
    env = dict(os.environ, QUORVEL_SESSION_PASSPHRASE="terms pass")
    session = work / "matter.qvsession"
    p = run("anonymize", "--json", "--session", session, "--mask-terms", work / "mask.txt",
            "--keep-terms", work / "keep.txt", work / "letter.txt", env=env)
    summary = json.loads(p.stdout)["token_mapping_summary"]
    out = (work / "letter.anonymized.txt").read_text()
    for gone in ("Falcon", "falcon", "Big Tony", "FAL-2024", "John Smith"):
        assert gone not in out, (gone, out)
    for kept in ("Orla Brisk", "Acme Law LLP", "Project"):
        assert kept in out, (kept, out)
    assert summary["[Custom_1]"] == ["Falcon", "falcon"], summary
    assert any(t.startswith("[Person_") and s == ["Big Tony"] for t, s in summary.items()), summary
    raw = session.read_bytes()
    assert b"Falcon" not in raw and b"Orla" not in raw, "the session must not hold its terms in clear"

    # A later run of the matter applies the remembered lists without the options.
    (work / "later.txt").write_text("Falcon closed; Orla Brisk of Acme Law LLP signed for Big Tony.\n")
    run("anonymize", "--session", session, work / "later.txt", env=env)
    later = (work / "later.anonymized.txt").read_text()
    assert "Falcon" not in later and "Big Tony" not in later and "Orla Brisk" in later, later
    assert "[Custom_1]" in later, later

    # A bad terms file: one line naming the file and line; nothing written, the session kept.
    (work / "bad.txt").write_text("fine\nre:(unclosed\n")
    saved = session.read_bytes()
    (work / "later.anonymized.txt").unlink()
    p = run("anonymize", "--session", session, "--mask-terms", work / "bad.txt", work / "later.txt", env=env,
            check=False)
    assert p.returncode == 1 and p.stderr.count("\n") == 1, (p.returncode, p.stderr)
    assert f"{work / 'bad.txt'}:2: invalid pattern" in p.stderr, p.stderr
    assert not (work / "later.anonymized.txt").exists() and session.read_bytes() == saved


def check_pipes(work):
    p = run("anonymize", "-", input=LETTER)
    assert "John Smith" not in p.stdout and "Orla Brisk" not in p.stdout and "] agreed" in p.stdout, p.stdout
    assert p.stdout.count("\n") == 2, p.stdout
    assert "1 written" in p.stderr and "<- John Smith" in p.stderr, p.stderr
    p = run("anonymize", "--json", "-", input=LETTER)
    report = json.loads(p.stderr)
    assert report["files"][0]["input"] == "-" and report["summary"]["succeeded"] == 1, report
    p = run("detect", "--json", "-", input="Mary Jones wrote to mary.jones@example.com.\n")
    found = {(e["type"], e["text"]) for e in json.loads(p.stdout)["entities"]}
    assert ("Person", "Mary Jones") in found and ("EMAIL", "mary.jones@example.com") in found, found
    assert not list(Path(tempfile.gettempdir()).glob("quorvel-stdin-*")), "standard input was left on disk"


def check_friendlier(work):
    (work / "a.txt").write_text("Mary Jones wrote.\n")
    run("anonymize", "--out-dir", work / "new" / "deep", work / "a.txt")
    assert "Mary" not in (work / "new" / "deep" / "a.anonymized.txt").read_text()
    for args in (["anonymize", "--bogus"], ["anonymize"], ["detect"], ["restore", "--nope"], ["frobnicate"]):
        p = run(*args, check=False)
        assert p.returncode == 2, (args, p.returncode)
        lines = p.stderr.splitlines()
        assert len(lines) == 2 and lines[0].startswith("quorvel: ") and lines[1] == "Try 'quorvel --help'", \
            (args, p.stderr)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for check in (check_terms_and_session, check_pipes, check_friendlier):
            sub = work / check.__name__
            sub.mkdir()
            check(sub)
            print(f"{check.__name__}: ok")


if __name__ == "__main__":
    main()
