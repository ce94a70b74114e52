#!/usr/bin/env python3
"""The desktop backend started as a launcher starts it: pipes, one ready line, a request
with the token, standard input closed -> exit 0 and the upload directory gone. Then real
failures read back from the sanitised log: no message text, no document text."""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import uuid

QUORVEL, CONFIG = sys.argv[1], sys.argv[2]
READY = re.compile(r'^\{"event": "ready", "url": "http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]+)"\}$')


def fail(msg):
    print("FAIL:", msg, file=sys.stderr)
    sys.exit(1)


def request(url, data=None, headers=None, method=None):
    req = urllib.request.Request(url, data=data, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def multipart(filename, content):
    boundary = uuid.uuid4().hex
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{filename}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


def start(env, config=CONFIG):
    return subprocess.Popen([QUORVEL, "backend", "--config", config], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)


with tempfile.TemporaryDirectory() as work:
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    log_path = os.path.join(work, "logs", "backend.log")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "TMPDIR": tmp,
           "QUORVEL_MAC_LOG_PATH": log_path, "QUORVEL_SYSTEM_UI_LANGUAGE": "ru",
           "QUORVEL_MODEL_DIR": os.path.join(work, "models")}
    # Left behind by a backend that died (no process has this id).
    orphan = os.path.join(tmp, "quorvel-webapp-99999999999-zz")
    os.makedirs(orphan)

    # Usage errors.
    for args in (["backend"], ["backend", "--smoke-check"], ["backend", "--config"], ["backend", "--bogus", "x"]):
        r = subprocess.run([QUORVEL] + args, capture_output=True, env=env)
        if r.returncode != 2 or b"usage:" not in r.stderr:
            fail(f"{args}: exit {r.returncode}, stderr {r.stderr!r}")

    proc = start(env)
    line = proc.stdout.readline().decode()
    m = READY.match(line.rstrip("\n"))
    if not m:
        proc.kill()
        fail(f"ready line: {line!r}")
    port, token = m.group(1), m.group(2)
    base = f"http://127.0.0.1:{port}"
    if os.path.exists(orphan):
        fail("the orphaned upload directory was not swept before the ready line")

    status, page = request(f"{base}/?t={token}")
    if status != 200 or b"csrf-token" not in page:
        fail(f"GET / with the token: {status}")
    if request(f"{base}/session/status")[0] != 401:
        fail("a request without the token was admitted")
    csrf = re.search(rb'name="csrf-token" content="([0-9a-f]+)"', page).group(1).decode()

    # A document whose name and text are personal data, that fails to parse.
    body, ctype = multipart("Margaret-Thornton.docx", b"Margaret Thornton lives at 5 Baker Street")
    status, answer = request(f"{base}/upload?t={token}", body, {"Content-Type": ctype, "X-CSRF-Token": csrf})
    if status != 200:
        fail(f"upload: {status} {answer!r}")
    doc_id = json.loads(answer)["doc_id"]
    uploads = [d for d in os.listdir(tmp) if d.startswith(f"quorvel-webapp-{proc.pid}-")]
    if len(uploads) != 1:
        fail(f"upload directory of this process: {os.listdir(tmp)}")
    request(f"{base}/process/{doc_id}/start?t={token}", b"", {"X-CSRF-Token": csrf}, "POST")
    for _ in range(200):
        status, answer = request(f"{base}/process/{doc_id}/completion?t={token}")
        if status == 200:
            break
        time.sleep(0.1)
    else:
        fail(f"processing did not fail: {answer!r}")

    proc.stdin.close()  # the launcher quits
    try:
        code = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("the backend did not stop when its standard input closed")
    rest = proc.stdout.read()
    if code != 0:
        fail(f"exit status {code}")
    if rest:
        fail(f"more than the ready line on standard output: {rest!r}")
    if os.path.exists(os.path.join(tmp, uploads[0])):
        fail("the upload directory is still there")
    if proc.stderr.read():
        fail("the error stream was not replaced by the log")

    log = open(log_path, encoding="utf-8").read()
    for secret in ("Thornton", "Baker", "Margaret"):
        if secret in log:
            fail(f"{secret!r} in the sanitised log:\n{log}")
    if not re.search(r"^quorvel: processing failed: \w+: message_sha256=[0-9a-f]{64}$", log, re.M):
        fail(f"the processing failure left no shape in the log:\n{log}")

    # A failed start: another distribution. Exit 1, no ready line, a report of shape only.
    general = os.path.join(work, "general.toml")
    with open(general, "w") as f:
        f.write('distribution = "package-index"\n')
    proc = start(env, general)
    out, err = proc.communicate(timeout=60)
    if proc.returncode != 1 or out:
        fail(f"wrong distribution: exit {proc.returncode}, stdout {out!r}")
    lines = open(log_path, encoding="utf-8").read().splitlines()
    message = "Mac app requires distribution 'rov-oza-dov', got 'package-index'"
    expected_error = "UnsupportedFormatError: message_sha256=" + hashlib.sha256(message.encode()).hexdigest()
    if lines[0] != "Error report:" or not re.match(r"^  at quorvel/desktop/backend\.cc:\d+ in \S+$", lines[1]) \
            or lines[2] != expected_error:
        fail(f"failure report in the log: {lines}")
print("ok")
