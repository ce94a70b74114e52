"""End to end through the quorvel binary: HTML pages anonymised in place (cp1251 stays
cp1251; the title and text meta of the head too, checked with Python's HTML parser and,
when installed, Chromium), Markdown tables read by column, RTF read in its code page and
written as DOCX that python-docx reads, and no replaced surface left anywhere in the
outputs (every DOCX member inflated and searched)."""
import json
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from html.parser import HTMLParser
from pathlib import Path

import docx

QUORVEL = sys.argv[1]
EMAIL = "ivan.petrov@example.com"


def run(*args):
    done = subprocess.run([QUORVEL, *args], capture_output=True, text=True)
    return done.returncode, json.loads(done.stdout) if "--json" in args else done.stdout


with tempfile.TemporaryDirectory() as tmp:
    work = Path(tmp)
    page = work / "page.HTM"
    page.write_bytes(
        ("<!DOCTYPE html><html><head><meta charset=\"windows-1251\"><title>Контакты</title></head><body>"
         f"<p>Пишите: <a href=\"mailto:{EMAIL}\">{EMAIL}</a></p><p hidden>Скрыто</p></body></html>").encode("cp1251"))
    letter = work / "letter.rtf"
    letter.write_bytes(
        b"{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}}{\\info{\\author Ivan}}"
        b"\\pard\\f0 \xcf\xe8\xf8\xe8\xf2\xe5: " + EMAIL.encode() + b"\\par\r\n"
        b"\\u1050?\\u1086?\\u1087?\\u1080?\\u1103?  \\par {\\pict\\pngblip 00}  \\par " + EMAIL.encode() + b"\\par}")
    original = page.read_bytes(), letter.read_bytes()

    status, report = run("anonymize", "--json", str(page), str(letter))
    assert status == 0, report
    html_file, rtf_file = report["files"]
    assert html_file["format"] == "html" and html_file["output"].endswith("page.anonymized.htm"), html_file
    assert rtf_file["format"] == "rtf" and rtf_file["output"].endswith("letter.anonymized.docx"), rtf_file
    assert (page.read_bytes(), letter.read_bytes()) == original, "an input was modified"
    assert [w["code"] for w in html_file["warnings"]][:1] == ["HTML_HIDDEN_TEXT"], html_file["warnings"]
    assert [w["code"] for w in rtf_file["warnings"]][:2] == ["RTF_CONVERTED_TO_DOCX", "RTF_OBJECT_DROPPED"]
    token = next(t for t, surfaces in report["token_mapping_summary"].items() if EMAIL in surfaces)

    out_html = Path(html_file["output"]).read_bytes()
    text = out_html.decode("cp1251")  # still cp1251
    assert EMAIL not in text, text
    assert f"Пишите: <a href=\"mailto:" in text and f">{token}</a>" in text, text
    assert "<title>Контакты</title>" in text and text.startswith("<!DOCTYPE html>"), text

    out_docx = Path(rtf_file["output"])
    paragraphs = [p.text for p in docx.Document(out_docx).paragraphs]
    assert paragraphs == [f"Пишите: {token}", "Копия", token], paragraphs
    with zipfile.ZipFile(out_docx) as package:
        for name in package.namelist():
            data = package.read(name).decode("utf-8", "replace")
            assert EMAIL not in data and "Ivan" not in data, name

    # LibreOffice, when installed, opens the DOCX made from RTF and sees the same paragraphs.
    soffice = shutil.which("soffice")
    if soffice:
        converted = work / "lo"
        subprocess.run([soffice, "--headless", "--norestore", f"-env:UserInstallation=file://{work}/lo-profile",
                        "--convert-to", "txt:Text", "--outdir", str(converted), str(out_docx)],
                       capture_output=True, timeout=300, check=True)
        lines = (converted / "letter.anonymized.txt").read_text(encoding="utf-8-sig").splitlines()
        assert lines == paragraphs, lines
    else:
        print("LibreOffice not installed: DOCX opened with python-docx only")

    # The head of a witness statement: the title and the text meta are anonymised with the
    # body's tokens, other meta is kept, and no meta warning is left for what was cleaned.
    witness, author, witness_mail = "Mary Jones", "Peter Smith", "mary.jones@example.org"
    statement = work / "statement.html"
    statement.write_text(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        f"<title>Witness statement of {witness}</title>"
        f"<meta name=\"author\" content=\"{author}\">"
        f"<meta name=\"description\" content=\"Statement given by {witness} ({witness_mail})\">"
        f"<meta property=\"og:title\" content=\"Statement of {witness}\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "</head><body>"
        f"<p>I, {witness}, of 12 Church Lane, Oxford, make this statement. Witnessed by {author}.</p>"
        f"<p>Contact: {witness_mail}</p></body></html>", encoding="utf-8")
    status, report = run("anonymize", "--json", "--strict", str(statement))
    assert status == 0, report
    entry = report["files"][0]
    assert not [w for w in entry["warnings"] if w["code"].startswith("HTML_META")], entry["warnings"]
    out_page = Path(entry["output"]).read_text(encoding="utf-8")
    for surface in (witness, "Jones", author, "Smith", witness_mail):
        assert surface not in out_page, (surface, out_page)

    class Head(HTMLParser):
        def __init__(self):
            super().__init__()
            self.title, self.meta, self._in_title = "", {}, False

        def handle_starttag(self, tag, attrs):
            attrs = dict(attrs)
            self._in_title = tag == "title"
            if tag == "meta" and ("name" in attrs or "property" in attrs):
                self.meta[attrs.get("name") or attrs["property"]] = attrs.get("content")

        def handle_endtag(self, tag):
            self._in_title = False

        def handle_data(self, data):
            if self._in_title:
                self.title += data

    head = Head()
    head.feed(out_page)
    person = next(t for t, surfaces in report["token_mapping_summary"].items() if witness in surfaces)
    assert head.title == f"Witness statement of {person}", head.title
    assert head.meta["og:title"] == f"Statement of {person}", head.meta
    assert head.meta["author"].startswith("[Person_"), head.meta
    assert head.meta["viewport"] == "width=device-width, initial-scale=1", head.meta

    # A browser, when installed, opens the page and shows the anonymised title.
    chromium = shutil.which("chromium")
    if chromium:
        dom = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                              "--disable-component-update", "--disable-sync", "--no-first-run",
                              f"--user-data-dir={work}/chromium-profile", "--dump-dom", Path(entry["output"]).as_uri()],
                             capture_output=True, text=True, timeout=120)
        assert f"<title>Witness statement of {person}</title>" in dom.stdout, dom.stdout[:2000] + dom.stderr[-2000:]
    else:
        print("Chromium not installed: HTML checked with Python's parser only")

    # A Markdown parties table is read by column: the Name header types the unusual names
    # below it, the header row stays as it was, and the table keeps its shape.
    parties = work / "parties.md"
    parties.write_text("# Parties\n\n| Role | Name | E-mail |\n|------|:-----|--------|\n"
                       "| Claimant | Zorina Quell | zq@firm.example |\n| Respondent | Odo Brandt | odo@corp.example |\n\n"
                       "Signed for Zorina Quell.\n", encoding="utf-8")
    status, report = run("anonymize", "--json", str(parties))
    assert status == 0, report
    lines = Path(report["files"][0]["output"]).read_text(encoding="utf-8").splitlines()
    assert lines[2:4] == ["| Role | Name | E-mail |", "|------|:-----|--------|"], lines
    rows = [[c.strip() for c in line.strip("|").split("|")] for line in lines[4:6]]
    assert [r[0] for r in rows] == ["Claimant", "Respondent"], rows
    # Every cell below Name and E-mail is a token (a detector may claim a name as another type
    # before the column does: "Odo Brandt" reads like a company to one of them).
    for name_cell, mail_cell in (r[1:] for r in rows):
        assert re.fullmatch(r"\[\w+_\d+\]", name_cell) and re.fullmatch(r"\[EMAIL_\d+\]", mail_cell), rows
    assert re.fullmatch(r"\[Person_\d+\]", rows[0][1]), rows
    quell = next(t for t, surfaces in report["token_mapping_summary"].items() if "Zorina Quell" in surfaces)
    assert rows[0][1] == quell, (quell, rows)
    text = "\n".join(lines)
    for surface in ("Zorina", "Quell", "Odo", "Brandt", "zq@", "odo@"):
        assert surface not in text, (surface, text)

    # Strict mode withholds a page whose scan found risky or unsafe content.
    risky = work / "risky.html"
    risky.write_text("<p>x</p><script>track('a@b.cd')</script>")
    status, report = run("anonymize", "--json", "--strict", str(risky))
    assert status == 1 and report["files"][0]["output"] is None, report
    assert not (work / "risky.anonymized.html").exists()

print("markup end-to-end: ok")
