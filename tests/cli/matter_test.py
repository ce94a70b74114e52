#!/usr/bin/python3
"""A matter through the command line: a folder tree in one run, parallel and serial runs
alike, resuming with --skip-existing, progress and Ctrl-C, the encrypted session file, and
restoring tokens to names (DOCX read with python-docx, PDF with pdftotext).

Usage: matter_test.py QUORVEL
"""
import json
import os
import pty
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import docx  # python-docx, an independent reader and writer of DOCX

QUORVEL = sys.argv[1]
REPORT_KEYS = ["input", "output", "format", "entities", "warnings", "duration_ms", "error", "skipped"]


def run(*args, env=None, check=True, input=None):
    p = subprocess.run([QUORVEL, *map(str, args)], capture_output=True, text=True, env=env, input=input)
    if check and p.returncode != 0:
        raise AssertionError(f"quorvel {' '.join(map(str, args))} exited {p.returncode}\n{p.stdout}\n{p.stderr}")
    return p


def write_docx(path, paragraphs):
    d = docx.Document()
    for text in paragraphs:
        d.add_paragraph(text)
    d.save(path)


def token_of(summary, surface):
    hits = [t for t, surfaces in summary.items() if surface in surfaces]
    assert len(hits) == 1, (surface, summary)
    return hits[0]


def folder_tree(work):
    """Nested folders, two files sharing people, an unsupported file and a link out."""
    m = work / "matter"
    (m / "pleadings" / "2024").mkdir(parents=True)
    (work / "elsewhere").mkdir()
    (m / "engagement.txt").write_text(
        "Engagement letter between John Smith and Mary Jones, signed in London.\n"
        "Contact Mary Jones at mary.jones@example.com.\n")
    (m / "pleadings" / "2024" / "claim.md").write_text(
        "# Claim\n\nMary Jones brings this claim against Peter Brown.\n"
        "John Smith is a witness.\n")
    write_docx(m / "pleadings" / "statement.docx",
               ["Witness statement of Peter Brown.", "I have known Mary Jones since 2019."])
    (m / "scan.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 32)
    (work / "elsewhere" / "private.txt").write_text("Diary of Zachary Quibble, not part of the matter.\n")
    os.symlink(work / "elsewhere" / "private.txt", m / "pleadings" / "private.txt")
    return m


def check_folder(work):
    m = folder_tree(work)
    out = work / "out"
    out.mkdir()
    report = work / "report.jsonl"
    p = run("anonymize", "--json", "--jobs", "2", "--out-dir", out, "--report", report, m)
    data = json.loads(p.stdout)
    summary = data["token_mapping_summary"]

    root = out / "matter"
    outputs = sorted(str(f.relative_to(root)) for f in root.rglob("*") if f.is_file())
    assert outputs == ["engagement.anonymized.txt", "pleadings/2024/claim.anonymized.md",
                       "pleadings/statement.anonymized.docx"], outputs

    claim = (root / "pleadings" / "2024" / "claim.anonymized.md").read_text()
    letter = (root / "engagement.anonymized.txt").read_text()
    statement = "\n".join(p.text for p in docx.Document(root / "pleadings" / "statement.anonymized.docx").paragraphs)
    mary, john, peter = (token_of(summary, n) for n in ("Mary Jones", "John Smith", "Peter Brown"))
    for text, tokens in ((letter, [mary, john]), (claim, [mary, john, peter]), (statement, [mary, peter])):
        for t in tokens:
            assert t in text, (t, text)
        for name in ("Mary Jones", "John Smith", "Peter Brown"):
            assert name not in text, (name, text)
    everything = "".join(f.read_text(errors="replace") for f in out.rglob("*.txt"))
    assert "Zachary" not in everything and "Quibble" not in everything, "the link out of the folder was followed"
    assert not any("private" in str(f) for f in out.rglob("*")), "the link out of the folder was followed"

    lines = [json.loads(line) for line in report.read_text().splitlines()]
    assert all(list(r) == REPORT_KEYS for r in lines), lines
    by_input = {Path(r["input"]).relative_to(m).as_posix(): r for r in lines}
    assert sorted(by_input) == ["engagement.txt", "pleadings/2024/claim.md", "pleadings/private.txt",
                                "pleadings/statement.docx", "scan.png"], sorted(by_input)
    assert by_input["scan.png"]["skipped"] == "unsupported"
    assert by_input["pleadings/private.txt"]["skipped"] == "link outside the folder"
    claim_record = by_input["pleadings/2024/claim.md"]
    assert claim_record["format"] == "md" and claim_record["error"] is None and claim_record["skipped"] is None
    assert claim_record["entities"].get("Person", 0) >= 3, claim_record
    assert isinstance(claim_record["duration_ms"], int)
    assert data["summary"]["skipped_unsupported"] == 1 and data["summary"]["succeeded"] == 3, data["summary"]

    # Resuming: everything already written is left alone.
    before = {f: f.read_bytes() for f in out.rglob("*") if f.is_file()}
    os.utime(root / "engagement.anonymized.txt", (0, 0))
    p = run("anonymize", "--json", "--skip-existing", "--out-dir", out, m)
    again = json.loads(p.stdout)
    assert [f["error"] for f in again["files"]] == [None] * 3, again
    assert again["summary"]["skipped_existing"] == 3, again["summary"]
    assert {f: f.read_bytes() for f in out.rglob("*") if f.is_file()} == before
    assert (root / "engagement.anonymized.txt").stat().st_mtime == 0

    # A folder needs an output folder.
    p = run("anonymize", m, check=False)
    assert p.returncode == 2 and "--out-dir" in p.stderr, p.stderr


def check_parallel_equals_serial(work):
    """Files that share people in different orders: token numbers depend on file order only."""
    m = work / "many"
    m.mkdir()
    people = ["Alice Walker", "Bruno Keller", "Clara Novak", "David Osei", "Erin Fox", "Frank Moreau"]
    for i in range(12):
        names = [people[(i * 5 + k * 7) % len(people)] for k in range(3)]
        body = (f"Memo {i}. {names[0]} met {names[1]} on 3 March 2024.\n"
                f"{names[2]} wrote to {names[0].split()[0].lower()}@example.org about it.\n")
        sub = m / f"group{i % 3}"
        sub.mkdir(exist_ok=True)
        if i % 4 == 0:
            write_docx(sub / f"memo{i:02}.docx", body.splitlines())
        else:
            (sub / f"memo{i:02}.txt").write_text(body)
    results = {}
    for jobs in (1, 4):
        out = work / f"jobs{jobs}"
        out.mkdir()
        run("anonymize", "--jobs", jobs, "--out-dir", out, m)
        results[jobs] = {f.relative_to(out): f.read_bytes() for f in sorted(out.rglob("*")) if f.is_file()}
    assert len(results[1]) == 12, sorted(results[1])
    assert results[1].keys() == results[4].keys()
    differing = [str(f) for f in results[1] if results[1][f] != results[4][f]]
    assert not differing, f"parallel and serial outputs differ: {differing}"


def check_shards(work):
    """Shards of one folder: the shards of N split the files without overlap or gap, each
    output is the unsharded run's (no session: tokens are per run, so compare without token
    numbers), and --shard auto takes the same shard from a Kubernetes Indexed Job or a Slurm
    array (numbered from 1 here)."""
    m = work / "box"
    many_memos(m, 30)
    run("anonymize", "--out-dir", work / "whole", m)
    plain = lambda f: re.sub(r"_\d+\]", "]", f.read_text())
    whole = {f.relative_to(work / "whole"): plain(f) for f in (work / "whole").rglob("*.txt")}
    assert len(whole) == 30
    envs = {
        3: lambda k: {"JOB_COMPLETION_INDEX": str(k - 1)},
        4: lambda k: {"SLURM_ARRAY_TASK_ID": str(k), "SLURM_ARRAY_TASK_MIN": "1", "SLURM_ARRAY_TASK_COUNT": "4"},
    }
    for n in (1, 3, 4):
        seen = {}
        for k in range(1, n + 1):
            out = work / f"shard{k}of{n}"
            run("anonymize", "--shard", f"{k}/{n}", "--out-dir", out, m)
            files = {f.relative_to(out): plain(f) for f in out.rglob("*.txt")}
            assert n == 1 or len(files) < 30, f"shard {k}/{n} took every file"
            overlap = set(files) & set(seen)
            assert not overlap, f"shard {k}/{n} repeats {sorted(map(str, overlap))}"
            seen.update(files)
            if n in envs:
                auto = work / f"auto{k}of{n}"
                extra = ["--shards", n] if n == 3 else []
                run("anonymize", "--shard", "auto", *extra, "--out-dir", auto, m, env=dict(os.environ, **envs[n](k)))
                assert sorted(f.relative_to(auto) for f in auto.rglob("*.txt")) == sorted(files), f"auto {k}/{n}"
        assert seen == whole, f"the shards of {n} differ from the whole run"


def many_memos(folder, count):
    folder.mkdir()
    people = ["Alice Walker", "Bruno Keller", "Clara Novak", "David Osei"]
    for i in range(count):
        a, b = people[i % 4], people[(i + 1) % 4]
        (folder / f"memo{i:03}.txt").write_text(f"Memo {i}: {a} called {b} about the lease.\n" * 20)


def check_progress_only_on_a_terminal(work):
    m = work / "memos"
    many_memos(m, 6)
    out = work / "out"
    out.mkdir()
    master, slave = pty.openpty()
    p = subprocess.Popen([QUORVEL, "anonymize", "--jobs", "2", "--out-dir", str(out), str(m)],
                         stdout=subprocess.PIPE, stderr=slave, text=True)
    os.close(slave)
    drawn = bytearray()

    def drain():
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                return
            if not chunk:
                return
            drawn.extend(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    stdout, _ = p.communicate(timeout=300)
    reader.join(timeout=10)
    os.close(master)
    assert p.returncode == 0, stdout
    screen = drawn.decode("utf-8", "replace")
    assert "\r\x1b[K" in screen and "/6 files" in screen and "MB/s" in screen, repr(screen[:400])
    assert "\n" not in screen.replace("\r\n", "\n").strip("\n"), "the line must be redrawn in place, not scrolled"
    assert screen.endswith("\r\x1b[K"), "the line must be erased at the end"
    assert "memos/memo000.txt" in stdout  # per-file results still go to standard output


def check_interrupt(work):
    """Ctrl-C: files under way are finished whole, nothing partial is left, exit 130."""
    m = work / "memos"
    many_memos(m, 80)
    full = work / "full"
    full.mkdir()
    run("anonymize", "--jobs", "1", "--out-dir", full, m)
    out = work / "out"
    out.mkdir()
    report = work / "report.jsonl"
    p = subprocess.Popen([QUORVEL, "anonymize", "--jobs", "2", "--out-dir", str(out), "--report", str(report),
                          str(m)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 120
    while time.time() < deadline and (not report.exists() or len(report.read_text().splitlines()) < 2):
        time.sleep(0.01)
    p.send_signal(signal.SIGINT)
    _, err = p.communicate(timeout=120)
    assert p.returncode == 130, (p.returncode, err)
    assert "interrupted" in err, err
    written = sorted(f for f in out.rglob("*") if f.is_file())
    assert 0 < len(written) < 80, len(written)
    assert not [f for f in written if ".partial-" in f.name], written
    for f in written:
        assert f.read_bytes() == (full / f.relative_to(out)).read_bytes(), f"{f} is not the whole output"
    lines = report.read_text().splitlines()
    assert len(lines) == len(written), (len(lines), len(written))


def check_session(work):
    """Tokens kept across runs in an encrypted session file; a wrong passphrase or a damaged
    file is refused and changes nothing."""
    env = dict(os.environ, QUORVEL_SESSION_PASSPHRASE="monday matter pass")
    session = work / "matter.qvsession"
    (work / "monday.txt").write_text("Mary Jones instructed us. Peter Brown is the other side.\n")
    (work / "tuesday.txt").write_text("Olga Berg joined. Mary Jones called again.\n")
    p = run("anonymize", "--json", "--session", session, work / "monday.txt", env=env)
    monday = json.loads(p.stdout)["token_mapping_summary"]
    assert session.stat().st_mode & 0o777 == 0o600, oct(session.stat().st_mode)
    raw = session.read_bytes()
    assert b"Mary" not in raw and b"Person_" not in raw, "the session file must not hold originals in clear"

    p = run("anonymize", "--json", "--session", session, work / "tuesday.txt", env=env)
    tuesday = json.loads(p.stdout)["token_mapping_summary"]
    assert token_of(tuesday, "Mary Jones") == token_of(monday, "Mary Jones")
    new_tokens = set(tuesday) - set(monday)
    assert token_of(tuesday, "Olga Berg") in new_tokens
    text = (work / "tuesday.anonymized.txt").read_text()
    assert token_of(monday, "Mary Jones") in text and "Mary" not in text

    saved = session.read_bytes()
    (work / "tuesday.anonymized.txt").unlink()
    bad = [("wrong passphrase", saved, "tuesday pass"),
           ("truncated", saved[: len(saved) // 2], "monday matter pass"),
           ("flipped byte", saved[:100] + bytes([saved[100] ^ 1]) + saved[101:], "monday matter pass")]
    for what, content, passphrase in bad:
        session.write_bytes(content)
        p = run("anonymize", "--session", session, work / "tuesday.txt", check=False,
                env=dict(env, QUORVEL_SESSION_PASSPHRASE=passphrase))
        assert p.returncode == 1, (what, p.returncode, p.stderr)
        assert ("wrong passphrase" in p.stderr) if what == "wrong passphrase" else ("damaged" in p.stderr), \
            (what, p.stderr)
        assert session.read_bytes() == content, f"{what}: the session file was changed"
        assert not (work / "tuesday.anonymized.txt").exists(), f"{what}: a document was written"
    session.write_bytes(saved)


def make_pdf(path, lines):
    """One page of 12-point Helvetica on 16-point leading: the smallest PDF pdftotext reads,
    set as tightly as ordinary documents, so a token drawn off its line would join another."""
    content = "BT /F1 12 Tf 72 720 Td 16 TL\n" + "".join(f"({line}) Tj T*\n" for line in lines) + "ET\n"
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>"
               " /Contents 4 0 R >>",
               f"<< /Length {len(content)} >>\nstream\n{content}endstream",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    out, offsets = b"%PDF-1.4\n", []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{body}\nendobj\n".encode("latin-1")
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    Path(path).write_bytes(out)


def pdf_lines(path):
    """pdftotext -layout, white space collapsed: the lines as a reader sees them. A token is
    narrower than the words it replaces and leaves a gap before the punctuation after them,
    which pdftotext reads as a space: that space is dropped too."""
    text = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [re.sub(r" (?=[.,])", "", " ".join(line.split())) for line in text.splitlines() if line.strip()]


def pdf_words(path):
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return sorted(w.strip(".,") for w in text.split() if w.strip(".,"))


def check_round_trip(work):
    """Anonymise with --session, restore, and read the text back with independent readers."""
    env = dict(os.environ, QUORVEL_SESSION_PASSPHRASE="round trip")
    session = work / "matter.qvsession"
    lines = ["Services agreement between Mary Jones and Peter Brown.",
             "Mary Jones may be reached at mary.jones@example.com.",
             "Peter Brown signs on behalf of the buyer."]
    write_docx(work / "contract.docx", lines)
    make_pdf(work / "contract.pdf", lines)
    (work / "contacts.csv").write_text("name,email,role\nMary Jones,mary.jones@example.com,seller\n"
                                       "Peter Brown,peter.brown@example.org,buyer\n")
    inputs = [work / "contract.docx", work / "contract.pdf", work / "contacts.csv"]
    run("anonymize", "--session", session, *inputs, env=env)
    anonymized = [work / "contract.anonymized.docx", work / "contract.anonymized.pdf", work / "contacts.anonymized.csv"]
    assert "Mary Jones" not in (work / "contacts.anonymized.csv").read_text()
    assert "Mary" not in " ".join(pdf_words(work / "contract.anonymized.pdf"))
    out = work / "restored"
    out.mkdir()
    p = run("restore", "--json", "--session", session, "--out-dir", out, *anonymized, env=env)
    files = json.loads(p.stdout)["files"]
    assert [f["error"] for f in files] == [None] * 3, files
    assert all(f["restored"] >= 4 for f in files), files

    docx_text = [p.text for p in docx.Document(out / "contract.anonymized.restored.docx").paragraphs]
    assert docx_text == lines, docx_text
    assert (out / "contacts.anonymized.restored.csv").read_text() == (work / "contacts.csv").read_text()
    # The PDF's tokens are painted on the lines of the words they replace, and the names on
    # the lines of the tokens: every line reads as it did.
    # The DOCX of the same lines, anonymised in the same session, has the same tokens.
    docx_tokens = [p.text for p in docx.Document(work / "contract.anonymized.docx").paragraphs]
    assert pdf_lines(work / "contract.anonymized.pdf") == docx_tokens, \
        (pdf_lines(work / "contract.anonymized.pdf"), docx_tokens)
    assert pdf_lines(out / "contract.anonymized.restored.pdf") == lines, \
        pdf_lines(out / "contract.anonymized.restored.pdf")

    # A reviewer's note with a token the session does not know: restored where known, listed.
    (work / "review.md").write_text("[Person_1] accepts. [Person_77] is unknown.\n")
    p = run("restore", "--json", "--session", session, work / "review.md", env=env)
    record = json.loads(p.stdout)["files"][0]
    assert (work / "review.restored.md").read_text() == "Mary Jones accepts. [Person_77] is unknown.\n"
    assert [w["code"] for w in record["warnings"]] == ["TOKEN_UNKNOWN"], record
    assert "[Person_77]" in record["warnings"][0]["message"]
    p = run("restore", "--session", work / "missing.qvsession", work / "review.md", env=env, check=False)
    assert p.returncode == 1 and "no such session file" in p.stderr, p.stderr


def main():
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for check in (check_folder, check_parallel_equals_serial, check_progress_only_on_a_terminal,
                      check_interrupt, check_session, check_round_trip, check_shards):
            sub = work / check.__name__
            sub.mkdir()
            check(sub)
            print(f"{check.__name__}: ok")


if __name__ == "__main__":
    main()
