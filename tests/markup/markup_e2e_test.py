"""End to end through the quorvel binary: HTML pages anonymised in place (cp1251 stays
cp1251), RTF read in its code page and written as DOCX that python-docx reads, and no
replaced surface left anywhere in the outputs (every DOCX member inflated and searched)."""
import json
import shutil
import subprocess
import sys
import tempfile
import zipfile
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

    # Strict mode withholds a page whose scan found risky or unsafe content.
    risky = work / "risky.html"
    risky.write_text("<p>x</p><script>track('a@b.cd')</script>")
    status, report = run("anonymize", "--json", "--strict", str(risky))
    assert status == 1 and report["files"][0]["output"] is None, report
    assert not (work / "risky.anonymized.html").exists()

print("markup end-to-end: ok")
