#!/usr/bin/python3
"""The PostgreSQL token store through the binary: `anonymize` and `restore` with
--session postgresql://... --matter NAME against a private server this test starts (initdb in
a temporary folder, unix socket only). Runs of one matter share tokens and names, whether one
after the other or at once; nothing readable reaches the database; every refusal is one line
before any output. Exits 77 (skipped) when the PostgreSQL server programs are missing.

Usage: session_store_test.py QUORVEL
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

QUORVEL = sys.argv[1]
HELPER = Path(__file__).resolve().parents[1] / "support" / "private_postgres.sh"
PASS = "matter passphrase 7"
PEOPLE = ["Halvard Ostrowe", "Maren Quistorp", "Tobias Wrenfield", "Quinby Marsh", "Ilse Vantongeren",
          "Sunniva Prokhorenko"]


def helper(*args):
    p = subprocess.run(["bash", str(HELPER), *map(str, args)], capture_output=True, text=True)
    if p.returncode == 77:
        print(p.stderr.strip() or "SKIPPED: PostgreSQL server programs missing")
        sys.exit(77)
    if p.returncode != 0:
        raise AssertionError(f"private_postgres.sh {args[0]} failed: {p.stderr}")
    return p.stdout


def run(*args, passphrase=PASS, check=True, wait=True):
    env = dict(os.environ, QUORVEL_SESSION_PASSPHRASE=passphrase)
    cmd = [QUORVEL, *map(str, args)]
    if not wait:
        return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if check and p.returncode != 0:
        raise AssertionError(f"quorvel {' '.join(map(str, args))} exited {p.returncode}\n{p.stdout}\n{p.stderr}")
    return p


def folder(root, name, files):
    d = root / name
    d.mkdir()
    for i, lines in enumerate(files):
        (d / f"doc{i}.txt").write_text("".join(line + "\n" for line in lines))
    return d


def tokens_of(outputs):
    """name -> set of tokens it stands beside, read from "NAME ([Person_n])" pairs the
    fixtures write: each line names one person and gives the token it expects nothing about."""
    found = {}
    for path in outputs:
        for line in path.read_text().splitlines():
            m = re.match(r"^(\w+): (.*)$", line)
            if m:
                found.setdefault(m.group(1), set()).update(re.findall(r"\[Person_\d+\]", m.group(2)))
    return found


def person_lines(people, shape="{tag}: Draft reviewed by {name} on Monday."):
    # A tag before each line says which person it holds, so outputs can be matched up.
    return [shape.format(tag=f"P{PEOPLE.index(n)}", name=n) for n in people]


def check_runs_share_tokens(work, uri):
    """A second run, and three runs at once, get the tokens the first issued; a name the
    matter learnt is masked where the models would miss it."""
    first = folder(work, "first", [person_lines(PEOPLE[:3])])
    run("anonymize", "--session", uri, "--matter", "shared", "--out-dir", work / "out1", first)
    # Weak shapes: read alone, the models often miss these names.
    later = folder(work, "later", [[f"P0: Thanks, {PEOPLE[0]} Lease Team"], [f"P1: The {PEOPLE[1]} file is closed."]])
    run("anonymize", "--session", uri, "--matter", "shared", "--out-dir", work / "out2", later)
    for out in (work / "out2" / "later").iterdir():
        text = out.read_text()
        for name in PEOPLE[:2]:
            for word in name.split():
                assert word not in text, f"{word} left in {out}: {text}"
    # Three workers at once on three folders naming overlapping people, new ones included.
    procs = []
    for w in range(3):
        d = folder(work, f"worker{w}", [person_lines([PEOPLE[(w + k) % 6] for k in range(4)]) for _ in range(3)])
        procs.append(run("anonymize", "--session", uri, "--matter", "shared", "--jobs", "1",
                         "--out-dir", work / f"outw{w}", d, wait=False))
    for p in procs:
        out, err = p.communicate()
        assert p.returncode == 0, f"a worker failed: {out}\n{err}"
    outputs = [p for p in work.glob("out*/**/*.txt")]
    found = tokens_of(outputs)
    for tag, tokens in found.items():
        assert len(tokens) == 1, f"{tag} has tokens {tokens}"
    by_token = {}
    for tag, tokens in found.items():
        by_token.setdefault(next(iter(tokens)), set()).add(tag)
    for token, tags in by_token.items():
        assert len(tags) == 1, f"{token} stands for {tags}"
    assert len(found) == 6, found
    # Restore turns every output back into its input (one call a folder).
    for folder_name in sorted({out.parent.name for out in outputs}):
        run("restore", "--session", uri, "--matter", "shared", "--out-dir", work / "back" / folder_name,
            *[out for out in outputs if out.parent.name == folder_name])
    for out in outputs:
        back = work / "back" / out.parent.name / out.name.replace(".anonymized.txt", ".anonymized.restored.txt")
        source = work / out.parent.name / out.name.replace(".anonymized", "")
        assert back.read_text() == source.read_text(), f"{back}: {back.read_text()!r}"
    # The database shows counts, not names.
    dump = helper("dump", work.parent / "pg")
    assert "quorvel_keys" in dump
    for name in PEOPLE + ["shared"]:
        for word in name.split():
            assert word not in dump and word.lower() not in dump, f"{word} is readable in the database"


def check_refusals(work, uri, pgdir):
    """Each refusal is one line on standard error, before any output is written; a password
    in the URI is never shown."""
    src = folder(work, "refused", [person_lines(PEOPLE[:2])])
    run("anonymize", "--session", uri, "--matter", "kept", "--out-dir", work / "kept", src)
    with_password = uri.replace("postgresql://", "postgresql://nobody:Sup3rSecret@").replace("&user=nobody", "")
    cases = [
        # (command, extra arguments, passphrase, expected exit status, message part)
        ("anonymize", ["--session", uri, "--matter", "kept"], "not the passphrase", 1, "wrong passphrase"),
        ("restore", ["--session", uri, "--matter", "never made"], PASS, 1, "no such matter"),
        ("anonymize", ["--session", f"postgresql:///postgres?host={pgdir}/nowhere&password=Sup3rSecret",
                       "--matter", "kept"], PASS, 1, "cannot reach the token store"),
        ("anonymize", ["--session", "postgresql://nobody:Sup3rSecret@[::1/postgres", "--matter", "kept"], PASS, 1,
         "invalid connection URI"),
        ("anonymize", ["--session", uri], PASS, 2, "needs --matter"),
        ("anonymize", ["--session", str(work / "x.qvsession"), "--matter", "kept"], PASS, 2, "--matter goes with"),
        ("restore", ["--session", with_password, "--matter", "kept"], "not the passphrase", 1, "wrong passphrase"),
    ]
    for i, (command, extra, passphrase, status, part) in enumerate(cases):
        out_dir = work / f"refused-out{i}"
        target = src if command == "anonymize" else work / "kept" / "refused" / "doc0.anonymized.txt"
        p = run(command, *extra, "--out-dir", out_dir, target, passphrase=passphrase, check=False)
        assert p.returncode == status, f"case {i}: exit {p.returncode}\n{p.stdout}\n{p.stderr}"
        lines = [line for line in p.stderr.splitlines() if line and not line.startswith("Try ")]
        assert len(lines) == 1 and part in lines[0], f"case {i}: {p.stderr!r}"
        assert "Sup3rSecret" not in p.stdout + p.stderr, f"case {i} shows the password: {p.stderr!r}"
        assert not out_dir.exists(), f"case {i} wrote {out_dir}"
    # With the password given (and ignored by the server's trust rule), it is not shown either.
    p = run("anonymize", "--session", with_password, "--matter", "kept", "--out-dir", work / "kept2", src)
    assert "Sup3rSecret" not in p.stdout + p.stderr


def check_export_import(work, uri):
    """A matter goes to a session file and back into a new matter with the same tokens."""
    src = folder(work, "moved", [person_lines(PEOPLE[:4]) + ["Mail h.ostrowe@example.com today."]])
    run("anonymize", "--session", uri, "--matter", "to move", "--out-dir", work / "a", src)
    out = work / "a" / "moved" / "doc0.anonymized.txt"
    file = work / "matter.qvsession"
    run("session", "export", "--session", uri, "--matter", "to move", file)
    assert oct(file.stat().st_mode & 0o777) == "0o600"
    # The file restores what the store's tokens wrote.
    run("restore", "--session", file, "--out-dir", work / "from-file", out)
    assert (work / "from-file" / "doc0.anonymized.restored.txt").read_text() == (src / "doc0.txt").read_text()
    # Back into a new matter: it anonymises the same input to the same output.
    run("session", "import", "--session", uri, "--matter", "moved back", file)
    run("anonymize", "--session", uri, "--matter", "moved back", "--out-dir", work / "b", src)
    assert (work / "b" / "moved" / "doc0.anonymized.txt").read_text() == out.read_text()
    # Refusals: one line, nothing changed.
    before = helper("dump", work.parent.parent / "pg")
    cases = [
        (["export", "--session", uri, "--matter", "to move", file], PASS, "exists"),
        (["import", "--session", uri, "--matter", "to move", file], PASS, "already holds tokens"),
        (["import", "--session", uri, "--matter", "never made", file], "not the passphrase", "wrong passphrase"),
        (["export", "--session", uri, "--matter", "never made", work / "none.qvsession"], PASS, "no such matter"),
        (["import", "--session", uri, "--matter", "x", work / "missing.qvsession"], PASS, "no such session file"),
    ]
    for args, passphrase, part in cases:
        p = run("session", *args, passphrase=passphrase, check=False)
        assert p.returncode == 1, f"{args}: exit {p.returncode} {p.stderr}"
        assert len(p.stderr.splitlines()) == 1 and part in p.stderr, f"{args}: {p.stderr!r}"
    assert not (work / "none.qvsession").exists()
    assert helper("dump", work.parent.parent / "pg") == before, "a refused command changed the store"


def main():
    with tempfile.TemporaryDirectory(prefix="qvst") as tmp:
        root = Path(tmp)
        os.chmod(root, 0o755)
        pgdir = root / "pg"
        uri = helper("start", pgdir).strip()
        try:
            work = root / "work"
            work.mkdir()
            check_runs_share_tokens(work, uri)
            refusals = root / "refusals"
            refusals.mkdir()
            check_refusals(refusals, uri, pgdir)
            moved = root / "work" / "moved-matter"
            moved.mkdir()
            check_export_import(moved, uri)
        finally:
            helper("stop", pgdir)
    print("ok")


if __name__ == "__main__":
    main()
