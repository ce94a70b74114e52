#!/usr/bin/env python3
"""The updater against a local manifest on a loopback HTTP server, with a fake installer and
a fake relaunch command: a good package, a bad digest, a redirect to plain http, a failing
upgrade, a missing installer and a missing program to relaunch."""
import hashlib
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

QUORVEL = sys.argv[1]
PACKAGE = b"!<arch>\nfake quorvel package for the updater test\n"
DIGEST = hashlib.sha256(PACKAGE).hexdigest()
failures = []


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        port = self.server.server_address[1]
        base = f"http://127.0.0.1:{port}"
        manifests = {
            "/good.json": {"version": "9.0.0", "deb": {"url": f"{base}/pkg.deb", "sha256": DIGEST}},
            "/bad-digest.json": {"version": "9.0.0", "deb": {"url": f"{base}/pkg.deb", "sha256": "0" * 64}},
            "/redirect.json": {"version": "9.0.0", "deb": {"url": f"{base}/moved.deb", "sha256": DIGEST}},
        }
        if self.path in manifests:
            body = json.dumps(manifests[self.path]).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
        elif self.path == "/pkg.deb":
            body = PACKAGE
            self.send_response(200)
        elif self.path == "/moved.deb":
            body = b""
            self.send_response(302)
            self.send_header("Location", f"{base}/pkg.deb")  # plain http: must not be followed
        else:
            body = b""
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def check(name, cond, detail=""):
    if not cond:
        failures.append(f"{name}: {detail}")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = f"http://127.0.0.1:{server.server_address[1]}"

with tempfile.TemporaryDirectory() as work:
    installer = os.path.join(work, "fake-installer")
    with open(installer, "w") as f:
        f.write("#!/bin/sh\n"
                "sha256sum \"$1\" | cut -d' ' -f1 > \"$FAKE_LOG\"\n"
                "if [ \"$FAKE_EXIT\" != 0 ]; then\n"
                "  printf 'E: dpkg was interrupted %0600d' 0 >&2\n"
                "fi\n"
                "exit \"$FAKE_EXIT\"\n")
    relauncher = os.path.join(work, "fake-relaunch")
    with open(relauncher, "w") as f:
        f.write("#!/bin/sh\necho relaunched >> \"$FAKE_RELAUNCHED\"\n")
    os.chmod(installer, 0o755)
    os.chmod(relauncher, 0o755)

    cases = [
        # name, manifest, installer command, relaunch, fake exit, expected status, reason pattern, installer ran
        ("good package", "/good.json", [installer, "{deb}"], [relauncher], "0", 0, None, True),
        ("bad digest", "/bad-digest.json", [installer, "{deb}"], [relauncher], "0", 1,
         r"^package digest mismatch: expected 0{64}, got " + DIGEST + "$", False),
        ("redirect to plain http", "/redirect.json", [installer, "{deb}"], [relauncher], "0", 1,
         r"^package download failed: .+", False),
        ("failing upgrade", "/good.json", [installer, "{deb}"], [relauncher], "100", 100,
         r"^" + re.escape(installer) + r" \S+quorvel-update\.deb failed: E: dpkg was interrupted 0+$", True),
        ("missing installer", "/good.json", [os.path.join(work, "no-such-apt-get"), "{deb}"], [relauncher], "0", 1,
         r"^/\S*/no-such-apt-get not found; .+", False),
        ("missing program to relaunch", "/good.json", [installer, "{deb}"], [os.path.join(work, "gone")], "0", 1,
         r"^upgrade completed but `.+gone` is not on PATH; .+", True),
        ("no manifest", "/missing.json", [installer, "{deb}"], [relauncher], "0", 1,
         r"^update manifest unavailable: HTTP 404$", False),
    ]
    for name, manifest, inst, rel, fake_exit, want_status, want_reason, want_ran in cases:
        home = tempfile.mkdtemp(dir=work)
        marker = os.path.join(home, ".quorvel", "last_update_failure.json")
        os.makedirs(os.path.dirname(marker))
        with open(marker, "w") as f:  # left by an earlier failed attempt
            json.dump({"timestamp": "2020-01-01T00:00:00.000000+00:00", "reason": "old failure: x"}, f)
        log = os.path.join(home, "installer.log")
        relaunched = os.path.join(home, "relaunched")
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "TMPDIR": home,
               "QUORVEL_VERSION_URL": base + manifest,
               "QUORVEL_UPDATE_INSTALLER": json.dumps(inst), "QUORVEL_UPDATE_RELAUNCH": json.dumps(rel),
               "FAKE_LOG": log, "FAKE_EXIT": fake_exit, "FAKE_RELAUNCHED": relaunched}
        r = subprocess.run([QUORVEL, "updater", "--start-delay", "0"], env=env, capture_output=True, timeout=60)
        check(name, r.returncode == want_status, f"exit {r.returncode}, want {want_status}; {r.stderr!r}")
        ran = os.path.exists(log)
        check(name, ran == want_ran, f"installer ran: {ran}")
        if ran:
            with open(log) as f:
                check(name, f.read().strip() == DIGEST, "the installer got another file")
        if rel == [relauncher]:
            # Relaunched after success and failure alike (detached: give it a moment).
            for _ in range(100):
                if os.path.exists(relaunched):
                    break
                threading.Event().wait(0.05)
            check(name, os.path.exists(relaunched), "not relaunched")
        if want_reason is None:
            check(name, not os.path.exists(marker), "a marker remains after a good upgrade")
        else:
            with open(marker, encoding="utf-8") as f:
                text = f.read()
            data = json.loads(text)
            check(name, sorted(data) == ["reason", "timestamp"], text)
            check(name, re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$", data["timestamp"]), text)
            check(name, re.match(want_reason, data["reason"]), data["reason"])
            check(name, text.startswith('{\n  "timestamp"'), "marker layout: " + text)
            if name == "failing upgrade":
                detail = data["reason"].split(" failed: ", 1)[1]
                check(name, len(detail) == 500 - 0, f"{len(detail)} characters of output kept")
        leftovers = [d for d in os.listdir(home) if d.startswith("quorvel-update-")]
        check(name, not leftovers, f"download directory left: {leftovers}")

server.shutdown()
if failures:
    print("\n".join("FAIL: " + f for f in failures), file=sys.stderr)
    sys.exit(1)
print("ok")
