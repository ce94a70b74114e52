#!/usr/bin/env python3
"""Legal documents through the quorvel binary (detect and anonymize): contracts with defined
parties and court decisions with titles, initials and case numbers, in five languages and
three formats (plain text, Markdown, DOCX built here with python-docx from a text fixture).

For every fixture:
- no role noun or defined term is found as a person, company or address, and each stays in
  clear text in the output as often as in the input;
- every listed person or company surface is gone from the output (each occurrence masked);
- every listed case number is gone from the output;
- every listed court, registry, heading, dispositive or signature-role phrase is still there, as
  often as in the input;
- surfaces listed together share one token; those listed under one_token (names written
  with and without a title) appear under that token only.
Parties registers (CSV, Markdown, HTML, DOCX and XLSX tables, English and German) keep their
header row and total row; their contact persons are masked.
Usage: legal_e2e_test.py QUORVEL_BINARY
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import docx
import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
MASKED_TYPES = {"Person", "Company", "ADDRESS"}

# name -> (source fixture, expectations)
CASES = {
    "services_agreement_en.docx": ("services_agreement_en.txt", dict(
        roles=["Provider", "Client", "Agreement", "Party", "Services", "Notices"],
        masked=["Daniel Carter", "Carter", "Emily Watson", "Robert Lang", "Northwind Data Solutions LLC",
                "Northwind", "Harbor Freight Logistics Inc"],
        titles=["Mr"],
        same_token=[["Northwind Data Solutions LLC", "Northwind"]],
        one_token=[["Daniel Carter", "Carter"]])),
    "nda_en.md": ("nda_en.md", dict(
        roles=["Disclosing Party", "Recipient", "Notices", "Counsel", "Agreement"],
        masked=["Sarah O'Brien", "O'Brien", "Martin Hughes", "Hughes", "Blue Ocean Consulting Ltd"],
        same_token=[["Sarah O'Brien", "O'Brien"], ["Martin Hughes", "Hughes"]])),
    "supply_contract_ru.txt": ("supply_contract_ru.txt", dict(
        roles=["Поставщик", "Поставщика", "Покупатель", "Покупателю", "Спецификации", "Устава", "Клиент"],
        masked=["Смирнова Алексея Петровича", "Смирнов", "Смирнову", "Воронцова", "Воронцовой",
                "Ольга Петровна", "«Вектор»", "Вектор"],
        same_token=[["Смирнов А.П.", "Смирнову"], ["Воронцова Ольга Петровна", "Воронцовой"],
                    ["Общество с ограниченной ответственностью «Вектор»", "ООО «Вектор»", "Вектор"]])),
    "court_decision_en.txt": ("court_decision_en.txt", dict(
        roles=["Court"],
        masked=["K.", "Turner", "Gibson", "Hale", "W."],
        numbers=["41238/05", "41239/05"],
        same_token=[])),
    "court_decision_ru.txt": ("court_decision_ru.txt", dict(
        roles=[],
        masked=["Лебедев", "Лебедева", "Соколова Марина Игоревна", "Соколовой", "К."],
        numbers=["А40-12345/2023"],
        same_token=[["Соколова Марина Игоревна", "Соколовой"]])),
    "werkvertrag_de.txt": ("werkvertrag_de.txt", dict(
        roles=["Auftraggeber", "Auftragnehmer"],
        masked=["Krüger", "Dietrich Weber", "Weber", "M."],
        numbers=["5 U 123/19"],
        titles=["Herr", "Herrn", "Frau", "Dr"],
        one_token=[["Dietrich Weber", "Weber"], ["Krüger"]])),
    "contrato_es.docx": ("contrato_es.md", dict(
        roles=["Proveedor", "Cliente"],
        masked=["Lucía Fernández", "Fernández", "Javier Morales Ruiz", "Morales", "J."],
        numbers=["123/2020"],
        titles=["Sra", "D"],
        one_token=[["Lucía Fernández", "Fernández"], ["Javier Morales Ruiz", "Morales"]])),
    "contratto_it.txt": ("contratto_it.txt", dict(
        roles=["Fornitore", "Cliente"],
        masked=["Rossi", "Bianchi", "R."],
        numbers=["12345/2019"],
        titles=["avv", "sig.ra"],
        one_token=[["Rossi"], ["Bianchi"]])),
    # Court and case numbering of each jurisdiction, in the format such decisions usually come in.
    "judgment_echr_en.docx": ("judgment_echr_en.txt", dict(
        numbers=["12345/04", "23456/05", "34567/06", "HQ20X01234", "654321/2019"])),
    "sentenza_it.docx": ("sentenza_it.txt", dict(
        numbers=["1234/2024", "5678/2023", "910/2022", "4321/21"])),
    "auto_es.docx": ("auto_es.txt", dict(
        numbers=["567/2023", "45/2021", "89/2022", "1234/2019"])),
    "reshenie_ru.docx": ("reshenie_ru.txt", dict(
        numbers=["2-1234/2024", "77RS0012-01-2024-001234-56", "13-45/2024"])),
    # Courts, registries, headings, dispositive and signature-role words stay; the names beside them go.
    "urteil_de.docx": ("urteil_de.txt", dict(
        masked=["Thomas Becker", "Becker", "Sabine Hartmann", "Vogel"],
        kept=["Amtsgericht Pankow", "IM NAMEN DES VOLKES", "Urteil", "für Recht erkannt", "Handelsregister",
              "Landgericht München I", "Richterin am Amtsgericht"])),
    "sentencia_es.txt": ("sentencia_es.txt", dict(
        masked=["Carmen Ruiz Herrera", "Alberto Gómez Vidal", "Pablo Ortega Sanz", "Jorge Navarro Pérez"],
        kept=["JUZGADO DE PRIMERA INSTANCIA N.º 3 DE MADRID", "SENTENCIA", "ANTECEDENTES DE HECHO", "FALLO",
              "CONDENO", "Admitida", "Letrado", "Magistrada-Juez", "Audiencia Provincial de Madrid",
              "Juzgado de lo Social n.º 2 de Sevilla"])),
    "sentenza_milano_it.docx": ("sentenza_milano_it.txt", dict(
        masked=["Marco Bellini", "Giulia Ferraro", "Luca Moretti"],
        kept=["REPUBBLICA ITALIANA", "IN NOME DEL POPOLO ITALIANO", "TRIBUNALE ORDINARIO DI MILANO", "P.Q.M.",
              "Foro di Milano", "Corte d'Appello di Milano", "Tribunale di Roma", "Registro delle Imprese di Milano",
              "Il Giudice"])),
    "reshenie_hamovniki_ru.txt": ("reshenie_hamovniki_ru.txt", dict(
        masked=["Петровой Анны Сергеевны", "Кузнецова Игоря Владимировича", "Орлову Павлу Андреевичу",
                "Орлова Павла Андреевича", "Петрова"],
        kept=["Именем Российской Федерации", "Хамовнический районный суд города Москвы",
              "Арбитражный суд города Москвы", "РЕШИЛ", "Судья"])),
    # An ECHR-style judgment: every person mention goes, in the title in capitals, beside roles,
    # after titles, as a bare initial; the court and headings stay.
    "judgment_echr_facts_en.docx": ("judgment_echr_facts_en.txt", dict(
        masked=["VORONTSEV", "Vorontsev", "Kirill Andreyevich Vorontsev", "Yelena Vorontseva", "Aleksey Vorontsev",
                "Oksana Preobrazhenskaya", "Georgy Matyushkin", "Josep Casadevall", "Alvina Gyulumyan",
                "Egbert Myjer", "Luis López Guerra", "Santiago Quesada", "Ryabinin", "Shcherbakova", "Nikitina",
                "P.", "P"],
        numbers=["28714/09"],
        titles=["Mr", "Ms", "Judge"],
        kept=["European Court of Human Rights", "THE FACTS", "PROCEDURE", "FOR THESE REASONS", "Registrar",
              "President"],
        one_token=[["Kirill Andreyevich Vorontsev"], ["Santiago Quesada"]])),
    "judgment_court_en.md": ("judgment_court_en.txt", dict(
        masked=["John Whitaker", "Margaret Ellison", "Daniel Reeves", "Helen Carter"],
        kept=["IN THE HIGH COURT OF JUSTICE", "High Court of Justice", "Court of Appeal",
              "European Court of Human Rights", "Companies House"])),
}


# Parties registers as tables in every format that has them: the header row and a total row
# come out as they went in, the contact persons are masked.
REGISTERS = {
    "en": dict(rows=[["No.", "Party", "Role", "Contact person", "Phone", "Registered office"],
                     ["1", "Northwind Data Solutions LLC", "Provider", "Daniel Carter", "+44 20 7946 0000", "London"],
                     ["2", "Harbor Freight Logistics Inc", "Client", "Emily Watson", "+44 20 7946 0001", "Leeds"],
                     ["Total", "", "", "", "", ""]],
               names=["Daniel Carter", "Emily Watson"]),
    "de": dict(rows=[["Nr.", "Partei", "Rolle", "Kontaktperson", "Telefon", "Sitz"],
                     ["1", "Muster Bau GmbH", "Auftragnehmer", "Julia Fischer", "030 1234567", "Berlin"],
                     ["2", "Alpha Handel AG", "Auftraggeber", "Stefan Koch", "030 7654321", "München"],
                     ["Summe", "", "", "", "", ""]],
               names=["Julia Fischer", "Stefan Koch"]),
}


def write_register(path, rows):
    ext = os.path.splitext(path)[1]
    if ext == ".csv":
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write("\n".join(",".join(r) for r in rows) + "\n")
    elif ext == ".md":
        lines = ["| " + " | ".join(rows[0]) + " |", "|" + "---|" * len(rows[0])]
        lines += ["| " + " | ".join(c or " " for c in r) + " |" for r in rows[1:]]
        with open(path, "w", encoding="utf-8") as f:
            f.write("# Parties\n\n" + "\n".join(lines) + "\n")
    elif ext == ".html":
        body = "<tr>" + "".join(f"<th>{c}</th>" for c in rows[0]) + "</tr>"
        body += "".join("<tr>" + "".join(f"<td>{c}</td>" for c in r) + "</tr>" for r in rows[1:])
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"<html><body><h1>Parties</h1><table>{body}</table></body></html>")
    elif ext == ".docx":
        d = docx.Document()
        d.add_paragraph("Parties")
        t = d.add_table(rows=len(rows), cols=len(rows[0]))
        for i, r in enumerate(rows):
            for j, c in enumerate(r):
                t.cell(i, j).text = c
        d.save(path)
    else:
        wb = openpyxl.Workbook()
        for r in rows:
            wb.active.append([c or None for c in r])
        wb.save(path)


def register_cells(path):
    """The cell texts of the register as the output has them."""
    ext = os.path.splitext(path)[1]
    if ext == ".docx":
        return [c.text for t in docx.Document(path).tables for row in t.rows for c in row.cells]
    if ext == ".xlsx":
        ws = openpyxl.load_workbook(path).active
        return [str(c.value) for row in ws.iter_rows() for c in row if c.value is not None]
    text = open(path, encoding="utf-8").read()
    return [c.strip() for c in re.split(r"[,|\n]|</?t[hd]>|</?tr>", text) if c.strip()]


def check_registers(quorvel, work, failures):
    inputs = []
    for lang, reg in REGISTERS.items():
        for ext in (".csv", ".md", ".html", ".docx", ".xlsx"):
            path = os.path.join(work, f"register_{lang}{ext}")
            write_register(path, reg["rows"])
            inputs.append((path, reg))
    out_dir = os.path.join(work, "registers")
    os.mkdir(out_dir)
    run = subprocess.run([quorvel, "anonymize", "--json", "--out-dir", out_dir] + [p for p, _ in inputs],
                         capture_output=True, text=True)
    if run.returncode != 0:
        failures.append("anonymize of the registers failed: " + run.stdout + run.stderr)
        return
    outputs = {os.path.basename(f["input"]): f["output"] for f in json.loads(run.stdout)["files"]}
    for path, reg in inputs:
        name = os.path.basename(path)
        cells = register_cells(outputs[name])
        for label in reg["rows"][0] + [reg["rows"][-1][0]]:
            if label not in cells:
                failures.append(f"{name}: header or total cell {label!r} masked")
        for person in reg["names"]:
            if any(person in c for c in cells):
                failures.append(f"{name}: {person!r} left in clear text")


def whole(surface):
    return re.compile(r"(?<![\w])" + re.escape(surface) + r"(?![\w])")


def count(surface, text):
    return len(whole(surface).findall(text))


def docx_text(path):
    return "\n".join(p.text for p in docx.Document(path).paragraphs)


def build_inputs(work):
    inputs = {}
    for name, (source, _) in CASES.items():
        src = os.path.join(FIXTURES, source)
        dst = os.path.join(work, name)
        with open(src, encoding="utf-8") as f:
            text = f.read()
        if name.endswith(".docx"):
            d = docx.Document()
            for line in text.splitlines():
                d.add_paragraph(line)
            d.save(dst)
        else:
            with open(dst, "w", encoding="utf-8") as f:
                f.write(text)
        inputs[name] = (dst, text)
    return inputs


def main():
    quorvel = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        inputs = build_inputs(work)
        out_dir = os.path.join(work, "out")
        os.mkdir(out_dir)
        run = subprocess.run([quorvel, "anonymize", "--json", "--out-dir", out_dir] + [p for p, _ in inputs.values()],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("anonymize failed: " + run.stdout + run.stderr)
        result = json.loads(run.stdout)
        outputs = {os.path.basename(f["input"]): f["output"] for f in result["files"]}
        summary = result["token_mapping_summary"]

        for name, (_, exp) in CASES.items():
            path, original = inputs[name]
            detected = json.loads(subprocess.run([quorvel, "detect", "--json", path], capture_output=True,
                                                 text=True, check=True).stdout)
            roles = set(exp.get("roles", []))
            for e in detected["entities"]:
                bare = re.sub(r"^(?:the|el|la|il|der|die|das)\s+", "", e["text"].strip(" *|\"'“”«»„"), flags=re.I)
                if e["type"] in MASKED_TYPES and bare in roles:
                    failures.append(f"{name}: role {e['text']!r} detected as {e['type']}")
            out = outputs[name]
            anonymized = docx_text(out) if out.endswith(".docx") else open(out, encoding="utf-8").read()
            for role in roles:
                if count(role, anonymized) != count(role, original):
                    failures.append(f"{name}: role {role!r} masked ({count(role, original)} in input, "
                                    f"{count(role, anonymized)} in output)")
            for surface in exp.get("masked", []) + exp.get("numbers", []):
                if count(surface, original) == 0:
                    failures.append(f"{name}: fixture lacks {surface!r}")
                elif count(surface, anonymized):
                    failures.append(f"{name}: {surface!r} left in clear text")
            for surface in exp.get("kept", []):
                if count(surface, original) == 0:
                    failures.append(f"{name}: fixture lacks {surface!r}")
                elif count(surface, anonymized) != count(surface, original):
                    failures.append(f"{name}: {surface!r} masked ({count(surface, original)} in input, "
                                    f"{count(surface, anonymized)} in output)")
            for group in exp.get("same_token", []) + exp.get("one_token", []):
                if not any(all(s in surfaces for s in group) for surfaces in summary.values()):
                    failures.append(f"{name}: {group} do not share one token")
            for group in exp.get("one_token", []):
                tokens = [t for t, surfaces in summary.items() if any(s in surfaces for s in group)]
                if len(tokens) != 1:
                    failures.append(f"{name}: {group} under several tokens {tokens}")
            for title in exp.get("titles", []):
                if count(title, anonymized) != count(title, original):
                    failures.append(f"{name}: title {title!r} masked")
        check_registers(quorvel, work, failures)
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print(f"{len(CASES)} legal fixtures and {len(REGISTERS) * 5} parties registers ok")


if __name__ == "__main__":
    main()
