#!/usr/bin/env python3
"""Load on the web application through HTTP only, as the page would drive it.

    python3 tests/load/web_load_test.py build/quorvel [documents=50] [parallel=8]

One session receives documents of every supported format, `parallel` at a time: each is
uploaded, its progress stream read to the end, its preview read, some tokens unmasked, and
its output downloaded and opened with an independent reader. Meanwhile slow-loris uploads
drip bytes on their own connections, and oversized uploads must be refused with 413 without
leaving a partial file. Checked: no request fails, every download opens, a surface keeps
one token across all documents, the server's peak memory stays under QUORVEL_LOAD_MAX_RSS_MB
(default 2048; the peak is printed either way).
"""
import concurrent.futures
import csv
import http.client
import io
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET
import zipfile

QUORVEL = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/quorvel")
DOCUMENTS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
PARALLEL = int(sys.argv[3]) if len(sys.argv) > 3 else 8
MAX_RSS_MB = int(os.environ.get("QUORVEL_LOAD_MAX_RSS_MB", "2048"))
LIMIT_MB = 2

failures = []
lock = threading.Lock()


def check(cond, what):
    with lock:
        if not cond:
            failures.append(what)
            print("FAIL " + what, flush=True)
    return cond


# ---- documents ------------------------------------------------------------------------
SHARED = ["John Smith", "john.smith@example.com", "+1 212 555 0100"]


def body_lines(i):
    return [f"Services agreement No. {1000 + i}",
            "Between John Smith (e-mail john.smith@example.com, phone +1 212 555 0100)",
            f"and the buyer, contact buyer{i}@example.org.",
            "Signed on 5 March 2024."]


def make_pdf(lines):
    content = "BT /F1 11 Tf 72 720 Td " + " ".join(
        "(" + l.replace("(", "\\(").replace(")", "\\)") + ") Tj 0 -16 Td" for l in lines) + " ET"
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
            "/Contents 5 0 R >>", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            f"<< /Length {len(content)} >>\nstream\n{content}\nendstream"]
    out = b"%PDF-1.7\n"
    offsets = []
    for n, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += f"{n} 0 obj\n{o}\nendobj\n".encode("latin-1")
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return out


def make_docx(lines):
    esc = lambda s: s.replace("&", "&amp;").replace("<", "&lt;")
    paras = "".join(f"<w:p><w:r><w:t xml:space=\"preserve\">{esc(l)}</w:t></w:r></w:p>" for l in lines)
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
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
    return b.getvalue()


def make_xlsx(lines):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, l in enumerate(lines, 1):
        ws.cell(row=r, column=1, value=l)
    b = io.BytesIO()
    wb.save(b)
    return b.getvalue()


def make_document(i):
    lines = body_lines(i)
    kind = ["txt", "md", "csv", "html", "docx", "xlsx", "rtf", "pdf"][i % 8]
    if kind == "txt":
        data = "\n".join(lines).encode()
    elif kind == "md":
        data = ("# Agreement\n\n" + "\n\n".join(lines)).encode()
    elif kind == "csv":
        b = io.StringIO()
        w = csv.writer(b)
        w.writerow(["party", "email", "phone"])
        w.writerow(["John Smith", "john.smith@example.com", "+1 212 555 0100"])
        w.writerow(["buyer", f"buyer{i}@example.org", ""])
        data = b.getvalue().encode()
    elif kind == "html":
        data = ("<!DOCTYPE html><html><body>" + "".join(f"<p>{l}</p>" for l in lines) + "</body></html>").encode()
    elif kind == "docx":
        data = make_docx(lines)
    elif kind == "xlsx":
        data = make_xlsx(lines)
    elif kind == "rtf":
        data = ("{\\rtf1\\ansi " + "".join(l + "\\par " for l in lines) + "}").encode()
    else:
        data = make_pdf(lines)
    return f"doc{i:02d}.{kind}", kind, data


def opened_text(kind, data):
    """The text of a downloaded output, read by a reader that is not Quorvel's."""
    if kind in ("txt", "md", "html"):
        return data.decode("utf-8")
    if kind == "csv":
        return "\n".join(",".join(r) for r in csv.reader(io.StringIO(data.decode("utf-8"))))
    if kind in ("docx", "rtf"):  # RTF comes back as DOCX
        import docx
        return "\n".join(p.text for p in docx.Document(io.BytesIO(data)).paragraphs)
    if kind == "xlsx":
        import openpyxl
        wb = openpyxl.load_workbook(io.BytesIO(data))
        return "\n".join(str(c.value) for ws in wb for row in ws.iter_rows() for c in row if c.value is not None)
    if kind == "pdf":
        p = subprocess.run(["pdftotext", "-", "-"], input=data, capture_output=True, timeout=60)
        if p.returncode != 0:
            raise ValueError("pdftotext: " + p.stderr.decode(errors="replace"))
        return p.stdout.decode("utf-8")
    raise ValueError(kind)


# ---- HTTP -----------------------------------------------------------------------------
class Client:
    def __init__(self, port, token, csrf):
        self.port, self.token, self.csrf = port, token, csrf

    def url(self, path):
        return path + ("&" if "?" in path else "?") + "t=" + self.token

    def request(self, method, path, body=None, headers=None, timeout=120):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        h = {"X-CSRF-Token": self.csrf}
        h.update(headers or {})
        c.request(method, self.url(path), body=body, headers=h)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, dict(r.getheaders()), data

    def upload(self, name, data):
        boundary = "----quorvelload" + os.urandom(8).hex()
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
                f"Content-Type: application/octet-stream\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
        return self.request("POST", "/upload", body, {"Content-Type": "multipart/form-data; boundary=" + boundary})

    def stream(self, doc_id):
        """Reads the progress stream to its end; returns the event names."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
        c.request("GET", self.url("/process/" + doc_id), headers={"Accept": "text/event-stream"})
        r = c.getresponse()
        events = []
        if r.status != 200:
            c.close()
            return r.status, events
        while True:
            line = r.fp.readline()
            if not line:
                break
            line = line.decode("utf-8", "replace").rstrip("\r\n")
            if line.startswith("event: "):
                events.append(line[7:])
                if events[-1] in ("done", "failed"):
                    break
        c.close()
        return 200, events


def start_server(env, log_path):
    log = open(log_path, "w")
    proc = subprocess.Popen([QUORVEL, "serve", "--no-browser", "--port", "0"], env=env, stdout=subprocess.PIPE,
                            stderr=log, text=True)
    line = proc.stdout.readline()
    m = re.search(r"http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{32})", line)
    if not m:
        proc.kill()
        raise SystemExit("server did not start: " + line + open(log_path).read())
    port, token = int(m.group(1)), m.group(2)
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", "/?t=" + token)
    page = c.getresponse().read().decode()
    csrf = re.search(r'<meta name="csrf-token" content="([0-9a-f]+)"', page).group(1)
    return proc, Client(port, token, csrf)


def rss_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


# ---- slow loris -----------------------------------------------------------------------
class SlowLoris(threading.Thread):
    """An upload whose head promises 5 MB and whose body arrives a byte at a time."""

    def __init__(self, client, stop):
        super().__init__(daemon=True)
        self.client, self.stop_event, self.sent = client, stop, 0
        self.sock = socket.create_connection(("127.0.0.1", client.port))
        boundary = "----slowloris"
        self.sock.sendall((f"POST {client.url('/upload')} HTTP/1.1\r\nHost: 127.0.0.1:{client.port}\r\n"
                           f"X-CSRF-Token: {client.csrf}\r\nContent-Type: multipart/form-data; boundary={boundary}\r\n"
                           f"Content-Length: 5000000\r\n\r\n--{boundary}\r\nContent-Disposition: form-data; "
                           f"name=\"file\"; filename=\"slow.txt\"\r\n\r\n").encode())

    def run(self):
        try:
            while not self.stop_event.wait(0.5):
                self.sock.sendall(b"a")
                self.sent += 1
        except OSError:
            pass  # the server may give up on it; that is its right
        finally:
            self.sock.close()


# ---- run ------------------------------------------------------------------------------
def main():
    work = tempfile.mkdtemp(prefix="quorvel-load-")
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp)
    env = dict(os.environ, TMPDIR=tmp, QUORVEL_SETTINGS_PATH=os.path.join(work, "settings.json"),
               QUORVEL_MAX_UPLOAD_MB=str(LIMIT_MB), QUORVEL_NO_UPDATE_CHECK="1")
    server_log = os.path.join(work, "server.log")
    proc, client = start_server(env, server_log)
    peak_sample = 0
    sampling = threading.Event()

    def sample():
        nonlocal peak_sample
        while not sampling.wait(0.2):
            try:
                peak_sample = max(peak_sample, rss_kb(proc.pid, "VmRSS"))
            except OSError:
                return

    threading.Thread(target=sample, daemon=True).start()
    stop_loris = threading.Event()
    loris = [SlowLoris(client, stop_loris) for _ in range(4)]
    for l in loris:
        l.start()
    results = {}
    requests = {"count": 0}

    def counted(status, what, ok=(200,)):
        with lock:
            requests["count"] += 1
        return check(status in ok, f"{what}: status {status}")

    def one(i):
        name, kind, data = make_document(i)
        status, _, body = client.upload(name, data)
        if not counted(status, f"upload {name}"):
            return
        doc_id = json.loads(body)["doc_id"]
        status, _, _ = client.request("POST", f"/process/{doc_id}/start")
        if not counted(status, f"start {name}"):
            return
        status, events = client.stream(doc_id)
        counted(status, f"stream {name}")
        check(events and events[-1] == "done", f"{name}: the stream ends with done ({events[-3:]})")
        check("stage" in events, f"{name}: stages were streamed")
        status, _, body = client.request("GET", f"/preview/{doc_id}")
        if not counted(status, f"preview {name}"):
            return
        preview = json.loads(body)
        unmasked = None
        if i % 5 == 0:  # unmask the per-document e-mail
            for token, surfaces in preview["mapping_summary"].items():
                if f"buyer{i}@example.org" in surfaces:
                    status, _, body = client.request("POST", f"/preview/{doc_id}/token/{token.strip('[]')}/unmask")
                    if counted(status, f"unmask {token} in {name}"):
                        preview = json.loads(body)
                        unmasked = f"buyer{i}@example.org"
        status, headers, out = client.request("GET", f"/download/{doc_id}")
        if not counted(status, f"download {name}"):
            return
        try:
            text = opened_text(kind, out)
        except Exception as e:  # noqa: BLE001 - any reader failure is the finding
            check(False, f"{name}: the download opens ({e})")
            return
        check("john.smith@example.com" not in text, f"{name}: the shared e-mail is masked in the download")
        if unmasked:
            check(unmasked in text, f"{name}: the unmasked e-mail is back in the download")
        tokens_in_text = set(re.findall(r"\[[A-Za-z]+_\d+\]", text))
        check(tokens_in_text <= set(preview["mapping_summary"]),
              f"{name}: every token in the download is in the mapping ({tokens_in_text - set(preview['mapping_summary'])})")
        results[name] = preview["mapping_summary"]

    def server_error_stream():
        with open(server_log, errors="replace") as f:
            return f.read()

    t0 = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
        for f in [pool.submit(one, i) for i in range(DOCUMENTS)]:
            try:
                f.result()
            except Exception as e:  # noqa: BLE001
                check(False, f"request failed: {e!r}")
    elapsed = time.monotonic() - t0
    if proc.poll() is not None:
        print(f"server exited with {proc.returncode}; its error stream ends with:\n" + server_error_stream()[-6000:])
        print(f"whole error stream: {server_log}")
        sys.exit(1)

    # Requests still answer while the slow uploads hold their connections.
    status, _, body = client.request("GET", "/session/status", timeout=30)
    counted(status, "status during slow uploads")
    check(json.loads(body).get("document_count") == DOCUMENTS, f"all {DOCUMENTS} documents are in the session")
    check(all(l.is_alive() for l in loris), "the slow uploads were still being received meanwhile")

    # A surface has one token across documents, and a token names one kind of thing.
    token_of = {}
    for name, summary in results.items():
        for token, surfaces in summary.items():
            for s in surfaces:
                token_of.setdefault(s, set()).add(token)
    for s in SHARED:
        check(len(token_of.get(s, ())) == 1, f"'{s}' has one token in all documents ({token_of.get(s)})")
    check(all(len(t) == 1 for t in token_of.values()),
          "no surface has two tokens: " + str({s: t for s, t in token_of.items() if len(t) > 1}))
    check(len(results) == DOCUMENTS, f"{len(results)} of {DOCUMENTS} documents went all the way through")

    # Oversized uploads: 413 and no partial file.
    upload_dirs = [os.path.join(tmp, d) for d in os.listdir(tmp) if d.startswith("quorvel-webapp-")]
    big = b"x" * (LIMIT_MB * 1048576 + 65536)
    for n in range(2):
        try:
            status, _, body = client.upload(f"oversized{n}.txt", big)
            counted(status, f"oversized upload {n}", ok=(413,))
        except (BrokenPipeError, ConnectionResetError) as e:
            check(False, f"oversized upload {n}: the refusal arrives as an answer, not a reset ({e!r})")
    leftovers = [f for d in upload_dirs for f in os.listdir(d) if "oversized" in f]
    check(leftovers == [], f"no partial oversized upload is left ({leftovers})")

    stop_loris.set()
    for l in loris:
        l.join(5)
    for _ in range(50):  # the server notices the closed connections
        slow = [f for d in upload_dirs for f in os.listdir(d) if "slow" in f]
        if not slow:
            break
        time.sleep(0.1)
    check(slow == [], f"abandoned slow uploads are deleted ({slow})")

    peak = rss_kb(proc.pid, "VmHWM")
    sampling.set()
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        check(False, "the server stops on SIGTERM")
    check(all(not os.path.exists(d) for d in upload_dirs), "the upload directory is removed at exit")
    if failures:
        print("server error stream ends with:\n" + server_error_stream()[-3000:])
    shutil.rmtree(work, ignore_errors=True)

    print(f"documents: {DOCUMENTS}, {PARALLEL} at a time, {requests['count']} requests, {elapsed:.1f} s")
    print(f"server peak RSS: {peak / 1024:.0f} MB (VmHWM; sampled VmRSS peak {peak_sample / 1024:.0f} MB)")
    print(f"slow-loris bytes dripped: {[l.sent for l in loris]}")
    check(peak / 1024 < MAX_RSS_MB, f"peak RSS under {MAX_RSS_MB} MB")
    if failures:
        print(f"{len(failures)} load check(s) failed")
        sys.exit(1)
    print("load checks: ok")


main()
