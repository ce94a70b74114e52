#!/usr/bin/python3
"""deploy/slurm/quorvel-array.sbatch run for real: a private single-node Slurm cluster
(tests/support/private_slurm.sh: its own munge, slurmctld and slurmd) and a private PostgreSQL
server, both in a temporary folder; one matter submitted as an array of 3 (0-4:2) with sbatch --wait.
The three tasks split the folder without overlap, every file gets one whole output, every
name one token, and the outputs restore from the store. Exits 77 (skipped) when Slurm, munge
or PostgreSQL are missing, or without root.

Usage: slurm_array_test.py QUORVEL
"""
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

QUORVEL = os.path.abspath(sys.argv[1])
SOURCE = Path(__file__).resolve().parents[2]
SUPPORT = SOURCE / "tests" / "support"
SCRIPT = SOURCE / "deploy" / "slurm" / "quorvel-array.sbatch"
PEOPLE = ["Halvard Ostrowe", "Maren Quistorp", "Tobias Wrenfield", "Quinby Marsh", "Ilse Vantongeren",
          "Sunniva Prokhorenko", "Tamsin Oyelaran", "Orla Brisk"]
FILES = 24
END = "End of memorandum."


def helper(script, *args):
    p = subprocess.run(["bash", str(SUPPORT / script), *map(str, args)], capture_output=True, text=True)
    if p.returncode == 77:
        print(p.stderr.strip() or f"SKIPPED: {script}")
        sys.exit(77)
    if p.returncode != 0:
        raise AssertionError(f"{script} {args[0]} failed: {p.stderr}")
    return p.stdout.strip()


def main():
    with tempfile.TemporaryDirectory(prefix="qvslurm") as tmp:
        root = Path(tmp)
        os.chmod(root, 0o755)
        uri = helper("private_postgres.sh", "start", root / "pg")
        try:
            conf = helper("private_slurm.sh", "start", root / "slurm")
            try:
                run_matter(root, uri, conf)
            finally:
                helper("private_slurm.sh", "stop", root / "slurm")
        finally:
            helper("private_postgres.sh", "stop", root / "pg")
    print("ok")


def run_matter(root, uri, conf):
    src = root / "matter" / "acme"
    (src / "letters").mkdir(parents=True)
    for i in range(FILES):
        people = [PEOPLE[(i * 3 + k) % len(PEOPLE)] for k in range(3)]
        lines = [f"MEMORANDUM {i}"] + [f"P{PEOPLE.index(n)}: Draft reviewed by {n} on Monday." for n in people]
        folder = src / "letters" if i % 2 else src
        (folder / f"memo{i:02}.txt").write_text("\n".join(lines + [END]) + "\n")
    out = root / "out"
    submit = root / "submit"
    submit.mkdir()
    passfile = root / "acme.pass"
    passfile.write_text("slurm matter passphrase")
    passfile.chmod(0o600)
    env = dict(os.environ, SLURM_CONF=conf, QUORVEL_BIN=QUORVEL, QUORVEL_INPUT=str(src), QUORVEL_OUTPUT=str(out),
               QUORVEL_STORE=uri, QUORVEL_MATTER="acme", QUORVEL_PASSPHRASE_FILE=str(passfile))
    env.pop("QUORVEL_SESSION_PASSPHRASE", None)
    # A range with a step (tasks 0, 2, 4): the shard is the task's place in the range.
    p = subprocess.run(["sbatch", "--wait", "--array=0-4:2", str(SCRIPT)], cwd=submit, env=env,
                       capture_output=True, text=True, timeout=600)
    logs = {f.name: f.read_text() for f in submit.glob("quorvel-*.log")}
    assert p.returncode == 0, f"sbatch exited {p.returncode}: {p.stdout}{p.stderr}\n{logs}"
    print(p.stdout.strip())
    assert len(logs) == 3, f"{len(logs)} task logs: {sorted(logs)}"
    # Three reports, disjoint, covering the folder.
    reports = sorted(submit.glob("quorvel-report-*.jsonl"))
    assert len(reports) == 3, sorted(map(str, reports))
    taken = []
    for r in reports:
        records = [json.loads(line) for line in r.read_text().splitlines()]
        assert records, f"{r.name} is empty: one task got no file"
        for rec in records:
            assert rec["error"] is None and rec["output"], f"{r.name}: {rec}"
            taken.append(rec["input"])
    assert len(taken) == FILES and len(set(taken)) == FILES, f"{len(taken)} files taken, {len(set(taken))} distinct"
    # Whole outputs, one token per name and one name per token.
    outputs = sorted(out.rglob("*.anonymized.txt"))
    assert len(outputs) == FILES
    tag_tokens, token_tags = {}, {}
    for path in outputs:
        text = path.read_text()
        assert text.rstrip("\n").endswith(END), f"half-written {path}"
        for m in re.finditer(r"^P(\d+): .*?(\[Person_\d+\])", text, re.M):
            tag_tokens.setdefault(m.group(1), set()).add(m.group(2))
            token_tags.setdefault(m.group(2), set()).add(m.group(1))
        for name in PEOPLE:
            assert name.split()[1] not in text, f"{name} left in {path}"
    assert len(tag_tokens) == len(PEOPLE), tag_tokens
    assert all(len(t) == 1 for t in tag_tokens.values()), tag_tokens
    assert all(len(t) == 1 for t in token_tags.values()), token_tags
    # The store restores what the array wrote.
    sample = outputs[0]
    p = subprocess.run([QUORVEL, "restore", "--session", uri, "--matter", "acme", "--out-dir", root / "back", sample],
                       capture_output=True, text=True,
                       env=dict(os.environ, QUORVEL_SESSION_PASSPHRASE=passfile.read_text()))
    assert p.returncode == 0, p.stderr
    original = src / sample.relative_to(out / "acme").parent / sample.name.replace(".anonymized", "")
    restored = root / "back" / sample.name.replace(".anonymized.txt", ".anonymized.restored.txt")
    assert restored.read_text() == original.read_text()


if __name__ == "__main__":
    main()
