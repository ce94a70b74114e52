#!/usr/bin/python3
"""Restore as a property: documents of six formats in the five languages go through
`anonymize` with one session file and come back through `restore`; each restored document
reads as its input (python-docx, openpyxl, the text itself), and no anonymised one holds a
name, e-mail or number of its input. Every value has one spelling across the matter (a token
that stands for several spellings restores to its first, as documented).

Usage: round_trip_test.py QUORVEL
"""
import html
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import docx
import openpyxl

QUORVEL = sys.argv[1]
LINES = {
    "en": ["Agreement between Halvard Ostrowe and Vector Holdings LLC.",
           "Contact: h.ostrowe@example.com, +44 20 7946 0958.", "Signed in London on 5 March 2024."],
    "ru": ["Договор между Кравцовым Игорем Семёновичем и ООО «Вектор».",
           "Телефон: +7 495 123-45-67, ИНН 7707083893.", "Подписано в Москве 6 марта 2023 года."],
    "de": ["Vertrag zwischen Anna Brandauer und der Falkenrath GmbH.",
           "E-Mail: anna.brandauer@example.de, Telefon +49 30 90182000.", "Berlin, den 7. April 2022."],
    "es": ["Contrato entre Lucía Villanueva y Castellanos S.L.",
           "Correo: lucia.villanueva@example.es, teléfono +34 91 123 4567.", "Madrid, 8 de mayo de 2021."],
    "it": ["Contratto tra Giulia Santangelo e Bellucci S.r.l.",
           "Email: giulia.santangelo@example.it, telefono +39 06 6988 1234.", "Roma, 9 giugno 2020."],
}
SECRETS = {
    "en": ["Ostrowe", "h.ostrowe@example.com", "7946 0958"],
    "ru": ["Кравцовым", "7707083893", "123-45-67"],
    "de": ["Brandauer", "anna.brandauer@example.de", "90182000"],
    "es": ["Villanueva", "lucia.villanueva@example.es", "123 4567"],
    "it": ["Santangelo", "giulia.santangelo@example.it", "6988 1234"],
}


def write(path, lines):
    if path.suffix == ".docx":
        d = docx.Document()
        for line in lines:
            d.add_paragraph(line)
        d.save(path)
    elif path.suffix == ".xlsx":
        wb = openpyxl.Workbook()
        for line in lines:
            wb.active.append([line])
        wb.save(path)
    elif path.suffix == ".html":
        body = "".join(f"<p>{html.escape(line)}</p>" for line in lines)
        path.write_text(f"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Note</title></head><body>{body}</body></html>")
    elif path.suffix == ".csv":
        path.write_text("text\n" + "".join('"' + line.replace('"', '""') + '"\n' for line in lines))
    elif path.suffix == ".md":
        path.write_text("# Note\n\n" + "\n\n".join(lines) + "\n")
    else:
        path.write_text("\n".join(lines) + "\n")


def text(path):
    if path.suffix == ".docx":
        return "\n".join(p.text for p in docx.Document(path).paragraphs)
    if path.suffix == ".xlsx":
        wb = openpyxl.load_workbook(path)
        return "\n".join(str(c.value) for ws in wb for row in ws.iter_rows() for c in row if c.value is not None)
    t = path.read_text(encoding="utf-8")
    return html.unescape(re.sub(r"<[^>]+>", " ", t)) if path.suffix == ".html" else t


def norm(t):
    return re.sub(r"\s+", " ", t).strip()


def main():
    env = dict(os.environ, QUORVEL_SESSION_PASSPHRASE="round trip")
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        matter = work / "matter"
        matter.mkdir()
        for lang, lines in LINES.items():
            for ext in (".txt", ".md", ".csv", ".html", ".docx", ".xlsx"):
                write(matter / f"{lang}{ext}", lines)
        session = work / "matter.qvsession"
        subprocess.run([QUORVEL, "anonymize", "--session", session, "--out-dir", work / "out", matter], env=env,
                       check=True, capture_output=True)
        anonymised = sorted((work / "out" / "matter").iterdir())
        assert len(anonymised) == 30, anonymised
        subprocess.run([QUORVEL, "restore", "--session", session, "--out-dir", work / "back", *anonymised], env=env,
                       check=True, capture_output=True)
        failures = []
        for source in sorted(matter.iterdir()):
            lang = source.stem
            out = work / "out" / "matter" / f"{source.stem}.anonymized{source.suffix}"
            back = work / "back" / f"{source.stem}.anonymized.restored{source.suffix}"
            leaked = [s for s in SECRETS[lang] if s in text(out)]
            if leaked:
                failures.append(f"{out.name} holds {leaked}")
            if norm(text(back)) != norm(text(source)):
                failures.append(f"{back.name} reads\n  {norm(text(back))}\nnot\n  {norm(text(source))}")
        assert not failures, "\n".join(failures)
        print("30 documents: anonymised without their secrets, restored to their text")


if __name__ == "__main__":
    main()
