#!/usr/bin/python3
"""deploy/kubernetes/quorvel-job.yaml checked and its pods' command run for real, without a
cluster: the Job is an Indexed Job whose completions equal its --shards, and the container's
command, run once for every completion index with the Job's environment and its volume and
Secret paths moved into a temporary folder, anonymises the matter against a private
PostgreSQL server: every file once, whole, one token per name. Exits 77 (skipped) when the
PostgreSQL server programs are missing.

Usage: kubernetes_job_test.py QUORVEL
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import yaml  # python3-yaml

QUORVEL = os.path.abspath(sys.argv[1])
SOURCE = Path(__file__).resolve().parents[2]
MANIFEST = SOURCE / "deploy" / "kubernetes" / "quorvel-job.yaml"
HELPER = SOURCE / "tests" / "support" / "private_postgres.sh"
PEOPLE = ["Halvard Ostrowe", "Maren Quistorp", "Tobias Wrenfield", "Quinby Marsh", "Ilse Vantongeren"]


def helper(*args):
    p = subprocess.run(["bash", str(HELPER), *map(str, args)], capture_output=True, text=True)
    if p.returncode == 77:
        print(p.stderr.strip() or "SKIPPED: PostgreSQL server programs missing")
        sys.exit(77)
    if p.returncode != 0:
        raise AssertionError(f"private_postgres.sh {args[0]} failed: {p.stderr}")
    return p.stdout.strip()


def main():
    job = yaml.safe_load(MANIFEST.read_text())
    spec = job["spec"]
    assert job["kind"] == "Job" and spec["completionMode"] == "Indexed", "not an Indexed Job"
    pod = spec["template"]["spec"]
    (container,) = pod["containers"]
    command = container["command"] + container["args"]
    assert command[:2] == ["/bin/sh", "-c"], command
    script = command[2]
    shards = int(re.search(r"--shards (\d+)", script).group(1))
    assert spec["completions"] == shards, f"completions {spec['completions']} but --shards {shards}"
    assert "--shard auto" in script and "--skip-existing" in script, script
    assert "password" not in script.lower(), "a password in the command line"
    mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
    volumes = {v["name"]: v for v in pod["volumes"]}
    assert set(mounts) == set(volumes), f"mounts {sorted(mounts)} and volumes {sorted(volumes)} differ"
    env = {e["name"]: e for e in container["env"]}
    store_key = env["QUORVEL_STORE"]["valueFrom"]["secretKeyRef"]
    pgpass = Path(env["PGPASSFILE"]["value"])

    with tempfile.TemporaryDirectory(prefix="qvk8s") as tmp:
        root = Path(tmp)
        os.chmod(root, 0o755)
        uri = helper("start", root / "pg")
        try:
            # The pod's paths, moved under the temporary folder.
            place = {path: root / "pod" / path.lstrip("/") for path in mounts.values()}
            for path in place.values():
                path.mkdir(parents=True)
            matter = re.search(r" (/input/\S+)\s*$", script).group(1)
            src = Path(str(place[mounts["input"]]) + matter[len(mounts["input"]):])
            src.mkdir(parents=True)
            for i in range(16):
                names = [PEOPLE[(i + k) % len(PEOPLE)] for k in range(3)]
                text = "".join(f"P{PEOPLE.index(n)}: Draft reviewed by {n} on Monday.\n" for n in names)
                (src / f"memo{i:02}.txt").write_text(text + "End.\n")
            passphrase = place[mounts["passphrase"]] / "passphrase"
            passphrase.write_text("kubernetes matter passphrase")
            (place[mounts["store"]] / pgpass.name).write_text("")
            local = script
            for path in sorted(mounts.values(), key=len, reverse=True):
                local = local.replace(path, str(place[path]))
            local = re.sub(r"\bexec quorvel\b", f"exec {QUORVEL}", local)
            for index in range(spec["completions"]):
                pod_env = dict(os.environ, JOB_COMPLETION_INDEX=str(index), QUORVEL_STORE=uri,
                               PGPASSFILE=str(place[mounts["store"]] / pgpass.name))
                pod_env.pop("QUORVEL_SESSION_PASSPHRASE", None)
                assert store_key["name"] == "quorvel-store"
                p = subprocess.run(["/bin/sh", "-c", local], env=pod_env, capture_output=True, text=True)
                assert p.returncode == 0, f"pod {index} exited {p.returncode}: {p.stdout}{p.stderr}"
            out = place[mounts["output"]]
            outputs = sorted(out.rglob("*.anonymized.txt"))
            assert len(outputs) == 16, f"{len(outputs)} outputs"
            reports = sorted((out / ".reports").glob("shard-*.jsonl"))
            assert len(reports) == spec["completions"], [r.name for r in reports]
            taken = [line for r in reports for line in r.read_text().splitlines()]
            assert len(taken) == 16, f"{len(taken)} files in the reports"
            tokens = {}
            for path in outputs:
                text = path.read_text()
                assert text.endswith("End.\n"), f"half-written {path}"
                for tag, token in re.findall(r"^P(\d+): .*?(\[Person_\d+\])", text, re.M):
                    tokens.setdefault(tag, set()).add(token)
            assert len(tokens) == len(PEOPLE) and all(len(t) == 1 for t in tokens.values()), tokens
            assert len({next(iter(t)) for t in tokens.values()}) == len(PEOPLE), tokens
        finally:
            helper("stop", root / "pg")
    print("ok")


if __name__ == "__main__":
    main()
