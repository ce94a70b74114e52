#!/usr/bin/env python3
"""Faults around the command line: a full disk under the output directory, SIGKILL while
writing, an unreadable input, an output directory without write permission, damaged files
of supported types, and a garbage settings file at start-up.

    python3 tests/faults/cli_faults_test.py build/quorvel

The full disk is a 64 KiB tmpfs mounted in a private mount namespace (`unshare -rm`, which
needs no privileges where user namespaces are allowed); the permission cases run the program
as "nobody" when the test runs as root, since root reads and writes through any mode. A case
whose mechanism is unavailable is reported and skipped; exit status 77 when all are skipped.
"""
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

QUORVEL = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/quorvel")
failures = []
ran = 0


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(args, env=None, user=None, timeout=300):
    cmd = [QUORVEL] + args
    if user is not None:
        cmd = ["setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--"] + cmd
    return subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=timeout)


def no_crash(proc, what):
    """A clear error: exit status 1, the error line, no abort or uncaught exception."""
    check(proc.returncode == 1, f"{what}: exit status 1 (got {proc.returncode})")
    check("terminate called" not in proc.stderr and "Sanitizer" not in proc.stderr and proc.returncode >= 0,
          f"{what}: no crash")
    out = json.loads(proc.stdout) if proc.stdout.strip().startswith("{") else None
    err = out["files"][0]["error"] if out else None
    check(bool(err), f"{what}: error reported ({err!r})")
    return err or ""


def listing(d):
    return sorted(os.listdir(d))


def contract_text(paragraphs):
    rnd = random.Random(7)
    words = ["agreement", "party", "supplier", "delivery", "invoice", "schedule", "clause", "term", "notice"]
    lines = []
    for i in range(paragraphs):
        body = " ".join(rnd.choice(words) + str(rnd.randint(0, 99999)) for _ in range(30))
        lines.append(f"{i}. Contact john.smith{i % 7}@example.com about {body}.")
    return "\n".join(lines) + "\n"


def make_docx(path, text):
    """A minimal WordprocessingML package, written without any office library."""
    paras = "".join(f"<w:p><w:r><w:t xml:space=\"preserve\">{line}</w:t></w:r></w:p>" for line in text.splitlines())
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                   'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
                   'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override '
                   'PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.'
                   'wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
                   'officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
                   f'wordprocessingml/2006/main"><w:body>{paras}</w:body></w:document>')


work = tempfile.mkdtemp(prefix="quorvel-faults-")
os.chmod(work, 0o755)
env = dict(os.environ, QUORVEL_SETTINGS_PATH=os.path.join(work, "settings.json"))
try:
    text_in = os.path.join(work, "big.txt")
    with open(text_in, "w") as f:
        f.write(contract_text(1000))  # about 330 KB, far over the tmpfs below
    docx_in = os.path.join(work, "big.docx")
    make_docx(docx_in, contract_text(400))
    inputs = [text_in, docx_in]
    digests = {p: sha(p) for p in inputs}

    # 1. Full disk under the output directory.
    if shutil.which("unshare") and subprocess.run(
            ["unshare", "-rm", "sh", "-c", f"mount -t tmpfs -o size=64k none {work}"],
            capture_output=True).returncode == 0:
        ran += 1
        full = os.path.join(work, "full")
        os.mkdir(full)
        for src in inputs:
            script = (f'mount -t tmpfs -o size=64k,mode=755 none "{full}" && '
                      f'"{QUORVEL}" anonymize --json --out-dir "{full}" "{src}"; s=$?; '
                      f'echo "@@LISTING $(ls -A "{full}" | tr "\\n" " ")" >&2; exit $s')
            proc = subprocess.run(["unshare", "-rm", "sh", "-c", script], capture_output=True, text=True, env=env,
                                  timeout=300)
            what = f"full disk, {os.path.basename(src)}"
            err = no_crash(proc, what)
            check("No space left on device" in err or "no space" in err.lower(), f"{what}: the error names the cause")
            check(err.startswith(src) or src in err or "write" in err.lower(), f"{what}: the error says what failed")
            left = proc.stderr.split("@@LISTING", 1)[-1].split()
            check(left == [], f"{what}: nothing left in the output directory ({left})")
            check(sha(src) == digests[src], f"{what}: the input is untouched")
    else:
        print("skip full disk: cannot mount a tmpfs in a private mount namespace here")

    # 2. SIGKILL while writing: never a partial file under the output name; the next run works.
    out_dir = os.path.join(work, "killed")
    os.mkdir(out_dir)
    ran += 1
    for src in inputs:
        base = os.path.basename(src)
        stem, suffix = os.path.splitext(base)
        final = os.path.join(out_dir, f"{stem}.anonymized{suffix}")
        ref_dir = os.path.join(work, "ref-" + base)
        os.mkdir(ref_dir)
        t0 = time.monotonic()
        ref = run(["anonymize", "--out-dir", ref_dir, src], env=env)
        duration = time.monotonic() - t0
        check(ref.returncode == 0, f"reference run of {base}")
        reference = open(os.path.join(ref_dir, os.path.basename(final)), "rb").read()
        rnd = random.Random(11)
        seen_staging = 0
        for trial in range(10):
            if os.path.exists(final):
                os.remove(final)
            proc = subprocess.Popen([QUORVEL, "anonymize", "--out-dir", out_dir, src], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            start = time.monotonic()
            if trial % 2 == 0:  # the moment a staged file appears
                while proc.poll() is None and time.monotonic() - start < duration * 3:
                    if any(".partial-" in n for n in os.listdir(out_dir)):
                        seen_staging += 1
                        time.sleep(rnd.random() * 0.002)
                        break
            else:  # anywhere in the run
                time.sleep(rnd.random() * duration)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            if os.path.exists(final):
                check(open(final, "rb").read() == reference, f"kill {trial} of {base}: a file under the output name is complete")
            stale = [n for n in os.listdir(out_dir) if ".partial-" in n]
            for n in stale:  # what a killed process cannot clean up is only ever a hidden staging name
                check(n.startswith("."), f"kill {trial} of {base}: staging file {n} is hidden")
        print(f"info {base}: {seen_staging} of 5 staged-file kills caught the staging file", flush=True)
        again = run(["anonymize", "--out-dir", out_dir, src], env=env)
        check(again.returncode == 0, f"{base}: the run after the kills succeeds")
        check(open(final, "rb").read() == reference, f"{base}: and writes the same output")
        check(sha(src) == digests[src], f"{base}: input untouched by the kills")

    # 3. Unreadable input, output directory without write permission.
    user = None
    if os.geteuid() == 0:
        user = "65534" if shutil.which("setpriv") else None
    if os.geteuid() != 0 or user:
        ran += 1
        locked = os.path.join(work, "locked.txt")
        shutil.copy(text_in, locked)
        os.chmod(locked, 0o000)
        proc = run(["anonymize", "--json", "--out-dir", work, locked], env=env, user=user)
        err = no_crash(proc, "unreadable input")
        check(locked in err and "Permission denied" in err, "unreadable input: path and reason in the error")
        check(not os.path.exists(os.path.join(work, "locked.anonymized.txt")), "unreadable input: no output")
        os.chmod(locked, 0o644)
        readonly = os.path.join(work, "readonly")
        os.mkdir(readonly, 0o555)
        os.chmod(readonly, 0o555)
        open_in = os.path.join(work, "open.txt")
        with open(open_in, "w") as f:
            f.write("Write to john@example.com.\n")
        os.chmod(open_in, 0o644)
        proc = run(["anonymize", "--json", "--out-dir", readonly, open_in], env=env, user=user)
        err = no_crash(proc, "read-only output directory")
        check("Permission denied" in err and readonly in err, "read-only output directory: path and reason in the error")
        check(listing(readonly) == [], "read-only output directory: nothing written")
    else:
        print("skip permissions: running as root without setpriv")

    # 4. Damaged files of supported types: a clear error, never a crash, no output.
    ran += 1
    rnd = random.Random(5)
    damaged_dir = os.path.join(work, "damaged")
    os.mkdir(damaged_dir)
    pdf = (b"%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] "
           b"/Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\n"
           b"endobj\n4 0 obj\n<< /Length 44 >>\nstream\nBT /F1 12 Tf 72 720 Td (John Smith) Tj ET\nendstream\nendobj\n")
    damaged = {
        "random.docx": bytes(rnd.randrange(256) for _ in range(4096)),
        "random.xlsx": bytes(rnd.randrange(256) for _ in range(4096)),
        "truncated.pdf": pdf[:150],
        "garbage.pdf": b"%PDF-1.4\n" + bytes(rnd.randrange(256) for _ in range(2048)),
        "truncated.docx": open(docx_in, "rb").read()[:3000],
        "empty.docx": b"",
        "zip_without_document.docx": b"",
    }
    with zipfile.ZipFile(os.path.join(damaged_dir, "zip_without_document.docx"), "w") as z:
        z.writestr("hello.txt", "hello")
    for name, data in damaged.items():
        path = os.path.join(damaged_dir, name)
        if name != "zip_without_document.docx":
            with open(path, "wb") as f:
                f.write(data)
        proc = run(["anonymize", "--json", path], env=env)
        err = no_crash(proc, f"damaged {name}")
        check(err.startswith(path), f"damaged {name}: the error begins with the path ({err[:80]!r})")
        check(not [n for n in listing(damaged_dir) if "anonymized" in n or ".partial-" in n],
              f"damaged {name}: no output")
        text = run(["anonymize", path], env=env)
        check(text.returncode == 1 and "  error: " + path in text.stdout, f"damaged {name}: the text report shows it")

    # 5. A garbage settings file at start-up: defaults, the file kept aside, a warning.
    ran += 1
    settings_dir = os.path.join(work, "state")
    os.mkdir(settings_dir)
    settings = os.path.join(settings_dir, "settings.json")
    with open(settings, "wb") as f:
        f.write(b'{"strict_mode": tru')
    server = subprocess.Popen([QUORVEL, "serve", "--no-browser", "--port", "0"],
                              env=dict(env, QUORVEL_SETTINGS_PATH=settings), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        check("Quorvel is running at" in line, "serve starts despite a garbage settings file")
    finally:
        server.send_signal(signal.SIGTERM)
        _, err = server.communicate(timeout=30)
    aside = [n for n in listing(settings_dir) if n.startswith("settings.json.corrupt-")]
    check(len(aside) == 1 and open(os.path.join(settings_dir, aside[0]), "rb").read() == b'{"strict_mode": tru',
          "the garbage settings file is kept aside unchanged")
    check("warning" in err and "settings" in err, "a warning names the settings file")
finally:
    for root, dirs, _ in os.walk(work):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print(f"{len(failures)} fault check(s) failed")
    sys.exit(1)
if ran == 0:
    sys.exit(77)
print("fault checks: ok")
