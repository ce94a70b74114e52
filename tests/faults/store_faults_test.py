#!/usr/bin/python3
"""Faults of a matter shared through the PostgreSQL token store, against a private server this
test starts (initdb in a temporary folder, unix socket only): three workers take the three
shards of one folder at once; one is killed with SIGKILL mid-run and the database is
restarted mid-run; the files affected fail with a clear error and are done by the rerun
(--skip-existing). Afterwards every file has one complete output, no name has two tokens and
no token two names, the outputs are those of one unsharded run but for token numbers, the
database holds no name, and the store restores the outputs.
Exits 77 (skipped) when the PostgreSQL server programs are missing.

Usage: store_faults_test.py QUORVEL
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

QUORVEL = sys.argv[1]
HELPER = Path(__file__).resolve().parents[1] / "support" / "private_postgres.sh"
PASS = "faulty matter passphrase"
PEOPLE = ["Halvard Ostrowe", "Maren Quistorp", "Tobias Wrenfield", "Quinby Marsh", "Ilse Vantongeren",
          "Sunniva Prokhorenko", "Tamsin Oyelaran", "Yusra Kettleborough", "Ngaio Featherstone", "Orla Brisk",
          "Edwina Castellane", "Radomir Haskell"]
FILES = 90
LINES = 60  # person lines a file: enough work that the second pass takes a while
END = "End of memorandum."


def helper(*args):
    p = subprocess.run(["bash", str(HELPER), *map(str, args)], capture_output=True, text=True)
    if p.returncode == 77:
        print(p.stderr.strip() or "SKIPPED: PostgreSQL server programs missing")
        sys.exit(77)
    if p.returncode != 0:
        raise AssertionError(f"private_postgres.sh {args[0]} failed: {p.stderr}")
    return p.stdout


class Watcher:
    """One psql session kept open, for asking the server often without starting psql each time."""

    def __init__(self, pgdir):
        self.p = subprocess.Popen(["bash", str(HELPER), "psql", str(pgdir)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, bufsize=1)

    def rows(self, sql):
        self.p.stdin.write(sql + ";\n\\echo --end--\n")
        self.p.stdin.flush()
        rows = []
        while (line := self.p.stdout.readline().rstrip("\n")) != "--end--":
            if line:
                rows.append(line)
        return rows

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def start(uri, matter, src, out, shard=None, report=None):
    args = [QUORVEL, "anonymize", "--session", uri, "--matter", matter, "--out-dir", out, "--skip-existing",
            "--jobs", "1"]
    if shard:
        args += ["--shard", shard]
    if report:
        args += ["--report", report]
    env = dict(os.environ, QUORVEL_SESSION_PASSPHRASE=PASS)
    return subprocess.Popen([*map(str, args), str(src)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)


def finish(proc):
    out, err = proc.communicate()
    return proc.returncode, out + err


def lines_of(path):
    try:
        return path.read_text().splitlines()
    except FileNotFoundError:
        return []


def wait_for(condition, what, procs):
    """Polls until `condition` holds; fails when every worker has ended first."""
    while not condition():
        if all(p.poll() is not None for p in procs):
            said = "\n".join(finish(p)[1] for p in procs)
            raise AssertionError(f"the workers ended before {what}:\n{said}")
        time.sleep(0.005)


def make_folder(src):
    src.mkdir()
    for i in range(FILES):
        people = [PEOPLE[(i * 5 + k) % len(PEOPLE)] for k in range(LINES)]
        lines = [f"MEMORANDUM {i}"]
        lines += [f"P{PEOPLE.index(n)}: Draft reviewed by {n} on Monday." for n in people]
        lines += [END]
        (src / f"memo{i:03}.txt").write_text("".join(line + "\n" for line in lines))


def outputs(out):
    return sorted(out.rglob("*.anonymized.txt"))


def check_complete(out, src):
    """Every output visible under its name is whole; returns them."""
    found = outputs(out)
    for path in found:
        text = path.read_text()
        assert text.rstrip("\n").endswith(END), f"half-written output {path}: {text!r}"
    return found


def check_tokens(paths):
    """Each person (by its tag) has one token, each token one person."""
    tag_tokens, token_tags = {}, {}
    for path in paths:
        for line in path.read_text().splitlines():
            m = re.match(r"^P(\d+): (.*)$", line)
            if not m:
                continue
            tokens = re.findall(r"\[Person_\d+\]", m.group(2))
            assert len(tokens) == 1, f"{path}: {line!r}"
            tag_tokens.setdefault(m.group(1), set()).add(tokens[0])
            token_tags.setdefault(tokens[0], set()).add(m.group(1))
    for tag, tokens in tag_tokens.items():
        assert len(tokens) == 1, f"{PEOPLE[int(tag)]} has tokens {sorted(tokens)}"
    for token, tags in token_tags.items():
        assert len(tags) == 1, f"{token} stands for {sorted(PEOPLE[int(t)] for t in tags)}"
    assert len(tag_tokens) == len(PEOPLE), f"{len(tag_tokens)} people found of {len(PEOPLE)}"


def without_numbers(path):
    return re.sub(r"\[(\w+)_\d+\]", r"[\1]", path.read_text())


def main():
    with tempfile.TemporaryDirectory(prefix="qvsf") as tmp:
        root = Path(tmp)
        os.chmod(root, 0o755)
        pgdir = root / "pg"
        uri = helper("start", pgdir)
        uri = uri.strip()
        try:
            src = root / "matter"
            make_folder(src)
            out = root / "out"
            reports = [root / f"report{k}.jsonl" for k in (1, 2, 3)]
            # Workers 1 and 3 start; each is held as soon as it has opened the matter (its last
            # statement the matter's first read), while it reads its files and before it has
            # stored anything; the server restarts, so their first transaction meets a closed
            # connection. Worker 2 starts on the restarted server.
            procs = [start(f"{uri}&application_name=worker{k}", "sharded", src, out, f"{k}/3", reports[k - 1])
                     for k in (1, 3)]
            watcher = Watcher(pgdir)
            held = set()

            def hold_opened():
                for name in watcher.rows("SELECT application_name FROM pg_stat_activity WHERE state = 'idle'"
                                         " AND query LIKE 'SELECT ''k''%'"):
                    k = {"worker1": 0, "worker3": 1}.get(name)
                    if k is not None and k not in held:
                        procs[k].send_signal(signal.SIGSTOP)
                        held.add(k)
                return len(held) == 2

            wait_for(hold_opened, "workers 1 and 3 opened the matter", procs)
            watcher.close()
            assert not lines_of(reports[0]) and not lines_of(reports[2]), "a worker wrote files before the restart"
            helper("restart", pgdir)
            for p in procs:
                p.send_signal(signal.SIGCONT)
            procs.insert(1, start(uri, "sharded", src, out, "2/3", reports[1]))
            # Worker 2 dies by SIGKILL once it has written a file.
            wait_for(lambda: len(lines_of(reports[1])) >= 1, "worker 2 wrote a file", [procs[1]])
            procs[1].send_signal(signal.SIGKILL)
            results = [finish(p) for p in procs]
            assert results[1][0] == -signal.SIGKILL, f"worker 2 was not killed mid-run: {results[1]}"
            check_complete(out, src)
            # What failed says why, on one line, naming the token store: files of a run, or
            # the whole run when the restart met it while it opened the matter.
            failures = 0
            for k in (0, 2):
                status, text = results[k]
                assert status in (0, 1), f"worker {k + 1} exited {status}: {text}"
                errors = [line for line in text.splitlines() if line.strip().startswith("error:")]
                if status == 1 and not errors:
                    errors = [line for line in text.splitlines() if line.startswith("quorvel:")]
                    assert len(errors) == 1, f"worker {k + 1}: {text}"
                for line in errors:
                    failures += 1
                    assert "token store" in line, f"worker {k + 1}: unclear error {line!r}"
                assert errors, f"worker {k + 1} never met the restarted server: {text}"
            print(f"first round: {len(outputs(out))} of {FILES} written, {failures} failures with the restart")
            # Reruns of every shard finish the matter; the killed worker's left files to do.
            for k in (1, 2, 3):
                rerun_report = root / f"rerun{k}.jsonl"
                status, text = finish(start(uri, "sharded", src, out, f"{k}/3", rerun_report))
                assert status == 0, f"rerun of shard {k} exited {status}: {text}"
                written = [line for line in lines_of(rerun_report) if '"skipped":null' in line]
                if k == 2:
                    assert written, "worker 2 had finished its shard before it was killed: make the folder larger"

            done = check_complete(out, src)
            assert len(done) == FILES, f"{len(done)} outputs of {FILES}"
            check_tokens(done)
            # Sharding changes token numbers only.
            whole = root / "whole"
            status, text = finish(start(uri, "unsharded", src, whole))
            assert status == 0, text
            for path in done:
                twin = whole / path.relative_to(out)
                assert without_numbers(path) == without_numbers(twin), f"{path} differs from {twin}"
            # Nothing readable in the database; the store restores what the shards wrote.
            dump = helper("dump", pgdir)
            for name in PEOPLE:
                for word in name.split():
                    assert word not in dump and word.lower() not in dump, f"{word} is readable in the database"
            sample = done[len(done) // 2]
            env = dict(os.environ, QUORVEL_SESSION_PASSPHRASE=PASS)
            p = subprocess.run([QUORVEL, "restore", "--session", uri, "--matter", "sharded", "--out-dir",
                                str(root / "back"), str(sample)], capture_output=True, text=True, env=env)
            assert p.returncode == 0, p.stderr
            back = root / "back" / sample.name.replace(".anonymized.txt", ".anonymized.restored.txt")
            assert back.read_text() == (src / sample.name.replace(".anonymized", "")).read_text()
            # The store agrees: one key per token row is enforced; no token without a person.
            rows = helper("psql", pgdir, "SELECT count(*) FROM quorvel_tokens t WHERE NOT EXISTS"
                                         " (SELECT 1 FROM quorvel_surfaces s WHERE s.matter_id = t.matter_id"
                                         " AND s.token_type = t.token_type AND s.token_number = t.token_number)")
            assert rows.strip() == "0", f"{rows.strip()} tokens without a surface"
        finally:
            helper("stop", pgdir)
    print("ok")


if __name__ == "__main__":
    main()
