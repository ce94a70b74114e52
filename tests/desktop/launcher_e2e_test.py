#!/usr/bin/env python3
"""`quorvel desktop` with a fake browser opener: the backend starts as a child, the page
address reaches the opener, the page answers, and quitting the launcher (SIGTERM) closes the
backend's standard input: the backend ends and its upload directory goes. The
"quorvel://open-log" link opens the log folder."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

QUORVEL = sys.argv[1]


def fail(msg):
    print("FAIL:", msg, file=sys.stderr)
    sys.exit(1)


def wait_for(path, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path) and open(path).read().strip():
            return open(path).read().strip()
        time.sleep(0.05)
    return None


with tempfile.TemporaryDirectory() as work:
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    opened = os.path.join(work, "opened")
    opener = os.path.join(work, "fake-opener")
    with open(opener, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {opened}\n")
    os.chmod(opener, 0o755)
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "TMPDIR": tmp, "XDG_STATE_HOME": os.path.join(work, "state"),
           "QUORVEL_OPENER": opener, "LANG": "en_GB.UTF-8", "QUORVEL_SETTINGS_PATH": os.path.join(work, "s.json")}

    launcher = subprocess.Popen([QUORVEL, "desktop"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    url = wait_for(opened)
    if not url:
        launcher.kill()
        fail(f"the opener got no address: {launcher.stderr.read() if launcher.poll() is not None else ''}")
    m = re.match(r"^http://127\.0\.0\.1:(\d+)/\?t=[0-9a-f]+$", url)
    if not m:
        fail(f"opened {url!r}")
    with urllib.request.urlopen(url, timeout=20) as r:
        page = r.read().decode()
        if r.status != 200 or 'lang="en"' not in page:
            fail("the page did not answer in the session's language")
    uploads = [d for d in os.listdir(tmp) if d.startswith("quorvel-webapp-")]

    launcher.send_signal(signal.SIGTERM)  # the user quits
    try:
        code = launcher.wait(timeout=60)
    except subprocess.TimeoutExpired:
        launcher.kill()
        fail("the launcher did not end")
    if code != 0:
        fail(f"launcher exit {code}: {launcher.stderr.read()!r}")
    try:
        urllib.request.urlopen(url, timeout=5)
        fail("the backend still answers after the launcher quit")
    except (urllib.error.URLError, ConnectionError):
        pass
    if [d for d in os.listdir(tmp) if d.startswith("quorvel-webapp-")]:
        fail(f"upload directories left: {os.listdir(tmp)} (before: {uploads})")
    if not os.path.exists(os.path.join(work, "state", "quorvel", "logs", "backend.log")):
        fail("no backend log in the log folder")

    os.remove(opened)
    r = subprocess.run([QUORVEL, "desktop", "quorvel://open-log"], env=env, capture_output=True, timeout=30)
    folder = wait_for(opened)
    if r.returncode != 0 or folder != os.path.join(work, "state", "quorvel", "logs"):
        fail(f"open-log: exit {r.returncode}, opened {folder!r}")
    r = subprocess.run([QUORVEL, "desktop", "--bogus"], env=env, capture_output=True, timeout=30)
    if r.returncode != 2:
        fail("a bad argument is a usage error")
print("ok")
