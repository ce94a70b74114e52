"""End-to-end check of DOCX and XLSX anonymisation against independent readers.

Runs `quorvel anonymize` on fixtures made by python-docx and openpyxl (plus hand-made
parts those libraries cannot write: notes, tracked changes, text boxes), opens the outputs
with python-docx and openpyxl (text boxes with lxml), and scans every inflated member of
each output package for replaced text. Hostile
packages must fail with clear errors and leave no output. Usage: office_e2e_test.py QUORVEL
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures as fx  # noqa: E402

import docx  # noqa: E402
import openpyxl  # noqa: E402

QUORVEL = None


def run(*args):
    proc = subprocess.run([QUORVEL, *args], capture_output=True, text=True, timeout=120)
    return proc


def all_member_text(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n).decode("utf-8", "replace") for n in z.namelist()}


class OfficeRoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.docx_in = os.path.join(d, "contract.docx")
        cls.xlsx_in = os.path.join(d, "schedule.xlsx")
        fx.make_docx(cls.docx_in)
        fx.make_xlsx(cls.xlsx_in)
        with open(cls.docx_in, "rb") as f:
            cls.docx_bytes = f.read()
        out = os.path.join(d, "out")
        os.mkdir(out)
        proc = run("anonymize", "--json", "--out-dir", out, cls.docx_in, cls.xlsx_in)
        if proc.returncode != 0:
            raise AssertionError(proc.stdout + proc.stderr)
        cls.report = json.loads(proc.stdout)
        cls.docx_out = os.path.join(out, "contract.anonymized.docx")
        cls.xlsx_out = os.path.join(out, "schedule.anonymized.xlsx")
        cls.tokens = {t: s for t, s in cls.report["token_mapping_summary"].items()}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def token_for(self, surface):
        for token, surfaces in self.tokens.items():
            if surface in surfaces:
                return token
        self.fail("no token for " + surface)

    def test_input_untouched(self):
        with open(self.docx_in, "rb") as f:
            self.assertEqual(f.read(), self.docx_bytes)

    def test_docx_tokens_in_place(self):
        iban, inn, inn2, card = (self.token_for(s) for s in (fx.IBAN, fx.INN, fx.INN2, fx.CARD))
        d = docx.Document(self.docx_out)
        paras = d.paragraphs
        # Other detectors (names, dates, ...) may add tokens around these, so the checks look
        # for each token where its finding was rather than at whole paragraph texts.
        def has(text, token, surface):
            self.assertIn(token, text)
            self.assertNotIn(surface, text)

        # Tracked insertion kept, deletion and comment markers gone.
        self.assertIn("inserted", paras[0].text)
        self.assertNotIn(fx.DELETED, paras[0].text)
        # The token lands in the bold run where the finding started; the crossed run is emptied.
        runs = paras[1].runs
        at = [i for i, r in enumerate(runs) if r.text == iban]
        self.assertEqual(len(at), 1, [r.text for r in runs])
        self.assertTrue(runs[at[0]].bold)
        self.assertEqual(runs[at[0] + 1].text, "")
        self.assertTrue(runs[at[0] + 2].text.endswith(", thanks"))
        self.assertEqual(len(runs), 4)
        has(paras[2].text, inn, fx.INN)
        has(paras[2].text, card, fx.CARD)
        has(d.tables[0].cell(0, 0).text, inn2, fx.INN2)
        has(d.tables[0].cell(1, 2).tables[0].cell(0, 0).text, inn, fx.INN)
        s0, s1 = d.sections
        has(s0.header.paragraphs[0].text, inn, fx.INN)
        has(s0.footer.paragraphs[0].text, card, fx.CARD)
        has(s1.first_page_header.paragraphs[0].text, inn2, fx.INN2)
        members = all_member_text(self.docx_out)
        self.assertIn(card + "</w:t>", members["word/footnotes.xml"])
        self.assertIn(inn2 + "</w:t>", members["word/footnotes.xml"])
        self.assertIn('w:type="separator"', members["word/footnotes.xml"])
        rels = members["word/_rels/document.xml.rels"]
        self.assertIn("https://registry.example/?inn=" + inn, rels)

    def test_docx_package_holds_no_trace(self):
        members = all_member_text(self.docx_out)
        for gone in ("word/comments.xml", "word/people.xml", "customXml/item1.xml", "docProps/thumbnail.jpeg"):
            self.assertFalse(gone in members, gone + " must be removed")
        for surface in (fx.INN, fx.INN2, fx.IBAN, "DE89 37", fx.CARD, fx.DELETED, fx.COMMENT_TEXT, fx.AUTHOR,
                        "Sidorov", "Loan to", "confidential"):
            for name, text in members.items():
                self.assertFalse(surface in text, "%r survives in %s" % (surface, name))
        self.assertFalse("comments" in members["[Content_Types].xml"])
        self.assertFalse("comments.xml" in members["word/_rels/document.xml.rels"])
        props = docx.Document(self.docx_out).core_properties
        self.assertEqual((props.author, props.last_modified_by, props.title, props.keywords), ("", "", "", ""))
        core = all_member_text(self.docx_out)["docProps/core.xml"]
        self.assertIn('<dcterms:created xsi:type="dcterms:W3CDTF"/>', core)

    def test_docx_photo_keeps_its_pixels_and_loses_its_exif(self):
        with zipfile.ZipFile(self.docx_in) as z:
            original = [n for n in z.namelist() if n.startswith("word/media/")]
            self.assertTrue(original and fx.AUTHOR.encode() in z.read(original[0]))
        with zipfile.ZipFile(self.docx_out) as z:
            self.assertEqual(z.read(original[0]), fx.photo_with_exif(fx.AUTHOR)[1])
        self.assertEqual(len(docx.Document(self.docx_out).inline_shapes), 1)

    def test_docx_warnings(self):
        files = {os.path.basename(f["input"]): f for f in self.report["files"]}
        codes = [w["code"] for w in files["contract.docx"]["warnings"]]
        # The photograph's pixels are not read: it stays reported.
        self.assertEqual(codes[:3], ["DOCX_CUSTOMXML_UNSUPPORTED", "DOCX_SHAPE_UNSUPPORTED", "DOCX_HYPERLINK_PII_IN_URL"])

    def test_xlsx_cells(self):
        inn, inn2, card, iban = (self.token_for(s) for s in (fx.INN, fx.INN2, fx.CARD, fx.IBAN))
        wb = openpyxl.load_workbook(self.xlsx_out)
        self.assertEqual(wb.sheetnames, ["Clients", "Q1 2024", "Empty"])
        ws = wb["Clients"]
        for ref, token in (("A2", inn), ("A3", inn), ("A4", card), ("A6", inn2)):
            self.assertIn(token, ws[ref].value, ref)
        # A number cell with a finding becomes a text cell holding the token.
        self.assertEqual(ws["B2"].value, self.token_for("79161234567"))
        # The date cell reads as "2024-03-05", which the date detector finds: it becomes a text cell.
        self.assertEqual(ws["C2"].value, self.token_for("2024-03-05"))
        self.assertEqual(ws["D2"].value, 1.5)  # untouched cells keep value and type
        self.assertIs(ws["E2"].value, True)
        self.assertIsNone(ws["F2"].value)  # formula cleared
        self.assertIn("A6:B7", [str(r) for r in ws.merged_cells.ranges])
        for row in ws.iter_rows():
            for c in row:
                self.assertIsNone(c.comment, c.coordinate)
                self.assertIsNone(c.hyperlink, c.coordinate)
        self.assertIn(iban, wb["Q1 2024"]["A1"].value)

    def test_xlsx_package_holds_no_trace(self):
        members = all_member_text(self.xlsx_out)
        self.assertFalse([n for n in members if "comment" in n.lower()])
        for surface in (fx.INN, fx.INN2, fx.IBAN, fx.CARD, fx.AUTHOR):
            for name, text in members.items():
                self.assertFalse(surface in text, "%r survives in %s" % (surface, name))
        self.assertFalse(openpyxl.load_workbook(self.xlsx_out).properties.creator)

    def test_libreoffice_reads_the_outputs(self):
        soffice = shutil.which("soffice")
        if not soffice:
            self.skipTest("LibreOffice not installed")
        inn, card = self.token_for(fx.INN), self.token_for(fx.CARD)
        converted = []
        with tempfile.TemporaryDirectory() as work:
            # Writer converts the DOCX; the XLSX only when LibreOffice Calc is installed too.
            jobs = [(self.docx_out, "txt:Text", "contract.anonymized.txt")]
            if os.path.exists("/usr/lib/libreoffice/program/libsclo.so"):
                jobs.append((self.xlsx_out, "csv", "schedule.anonymized.csv"))
            for path, target, out in jobs:
                subprocess.run([soffice, "--headless", "--norestore", "-env:UserInstallation=file://%s/lo" % work,
                                "--convert-to", target, "--outdir", work, path],
                               capture_output=True, timeout=300)
                if os.path.exists(os.path.join(work, out)):
                    with open(os.path.join(work, out), encoding="utf-8-sig", errors="replace") as f:
                        converted.append(f.read())
        # Plain lower-case words that no detector touches show that Writer read the body.
        self.assertTrue(converted and " and card " in converted[0], "LibreOffice could not open the DOCX output")
        for text in converted:
            self.assertIn(inn, text)
            self.assertIn(card, text)
            for surface in (fx.INN, fx.CARD, fx.DELETED):
                self.assertNotIn(surface, text)


def docx_with(members_override, drop=()):
    """A python-docx document with some members replaced or added."""
    buf = io.BytesIO()
    d = docx.Document()
    d.add_paragraph("hello")
    d.sections[0].footer.paragraphs[0].text = "footer"
    d.save(buf)
    src = zipfile.ZipFile(io.BytesIO(buf.getvalue()))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            if info.filename in drop or info.filename in members_override:
                continue
            z.writestr(info.filename, src.read(info.filename))
        for name, data in members_override.items():
            z.writestr(name, data)
    return out.getvalue()


class TablesReadByColumn(unittest.TestCase):
    """A column's header types its cells: names, addresses, and tax numbers whose check
    digit is wrong (found only through the header that labels them)."""

    def test_sheet_and_word_table_columns(self):
        with tempfile.TemporaryDirectory() as d:
            xlsx_in, docx_in = os.path.join(d, "staff.xlsx"), os.path.join(d, "parties.docx")
            wb = openpyxl.Workbook()
            ws = wb.active
            ws.title = "Staff"
            ws.append(["ФИО", "ИНН", "Отдел"])
            ws.append(["Иванова Мария Петровна", "1234567890", "Бухгалтерия"])
            ws.append(["Смирнов Олег", "7707083893", "Юридический"])
            wb.save(xlsx_in)
            doc = docx.Document()
            doc.add_paragraph("Parties")
            t = doc.add_table(rows=3, cols=2)
            for r, row in enumerate((("Name", "Address"), ("Jane Roe", "12 High Street, London"),
                                     ("John Smith", "5 Baker St, Flat 2"))):
                for c, text in enumerate(row):
                    t.cell(r, c).text = text
            doc.save(docx_in)
            out = os.path.join(d, "out")
            os.mkdir(out)
            proc = run("anonymize", "--json", "--out-dir", out, xlsx_in, docx_in)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)

            sheet = openpyxl.load_workbook(os.path.join(out, "staff.anonymized.xlsx"))["Staff"]
            self.assertEqual([c.value for c in sheet[1]], ["ФИО", "ИНН", "Отдел"])
            for ref, prefix in (("A2", "[Person_"), ("A3", "[Person_"), ("B2", "[NUMBER_"), ("B3", "[NUMBER_")):
                self.assertTrue(sheet[ref].value.startswith(prefix), (ref, sheet[ref].value))
            self.assertEqual((sheet["C2"].value, sheet["C3"].value), ("Бухгалтерия", "Юридический"))

            table = docx.Document(os.path.join(out, "parties.anonymized.docx")).tables[0]
            self.assertEqual((table.cell(0, 0).text, table.cell(0, 1).text), ("Name", "Address"))
            for r in (1, 2):
                self.assertRegex(table.cell(r, 0).text, r"^\[Person_\d+\]$")
                self.assertRegex(table.cell(r, 1).text, r"^\[ADDRESS_\d+\]$")


class SheetNamesAndPrintHeaders(unittest.TestCase):
    """A sheet named after a client, her name in the printed header and footer: the name
    becomes a token everywhere, the sheet a legal name that every reference follows, and the
    header codes (sections, fields, fonts, "&&") stay."""

    def test_sheet_name_header_footer_and_references(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "clients.xlsx")
            fx.make_person_xlsx(src)
            out = os.path.join(d, "out")
            os.mkdir(out)
            proc = run("anonymize", "--json", "--out-dir", out, src)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            report = json.loads(proc.stdout)
            token = next(t for t, s in report["token_mapping_summary"].items() if fx.SHEET_PERSON in s)
            self.assertRegex(token, r"^\[Person_\d+\]$")
            sheet_name = "(" + token[1:-1] + ")"  # brackets are not allowed in sheet names
            path = os.path.join(out, "clients.anonymized.xlsx")

            wb = openpyxl.load_workbook(path)
            self.assertEqual(wb.sheetnames, [sheet_name, "Summary"])
            ws = wb[sheet_name]
            self.assertEqual(ws["A2"].value, token)
            self.assertEqual((ws.oddHeader.left.text, ws.oddHeader.left.font), ("Prepared for " + token, "Arial,Bold"))
            self.assertEqual(ws.oddHeader.right.text, "Page &P of &N")
            self.assertEqual(ws.oddFooter.center.text, "Confidential - " + token)
            self.assertEqual(ws.evenFooter.right.text, "Q&&A with " + token)
            refs = {n.name: n.attr_text for n in wb.defined_names.definedName}
            self.assertEqual(refs["clients"], "'%s'!$A$2:$A$3" % sheet_name)
            self.assertEqual(refs["client_name"], '"%s"' % token)
            self.assertNotIn("Holloway_clients", refs)  # a name holding a finding: neutral, and called so
            self.assertEqual(refs["Name_1"], "'%s'!$A$2:$A$3" % sheet_name)
            self.assertEqual(wb["Summary"].data_validations.dataValidation[1].formula1, "Name_1")
            self.assertEqual(wb["Summary"].data_validations.dataValidation[0].formula1, "'%s'!$A$2:$A$3" % sheet_name)
            self.assertEqual(ws.print_area, ["$A$1:$B$3"])

            members = all_member_text(path)
            self.assertIn("<f>'%s'!$B$2:$B$3</f>" % sheet_name, members["xl/charts/chart1.xml"])
            for surface in (fx.SHEET_PERSON, "Margaret", "Holloway", "Derek Banks"):
                for name, text in members.items():
                    self.assertNotIn(surface, text, "%r survives in %s" % (surface, name))
            warnings = [w["code"] for w in report["files"][0]["warnings"]]
            self.assertNotIn("XLSX_SHEET_NAME_KEPT", warnings)


def libreoffice_convert(path, target, work):
    """The file LibreOffice writes converting `path` to `target`, or None when it cannot."""
    soffice = shutil.which("soffice")
    if not soffice or not os.path.exists("/usr/lib/libreoffice/program/libsclo.so"):
        return None
    subprocess.run([soffice, "--headless", "--norestore", "-env:UserInstallation=file://%s/lo" % work,
                    "--convert-to", target, "--outdir", work, path], capture_output=True, timeout=300)
    out = os.path.join(work, os.path.splitext(os.path.basename(path))[0] + "." + target.split(":")[0])
    return out if os.path.exists(out) else None


class WorkbookPartsAroundTheSheets(unittest.TestCase):
    """A shape with a name and an e-mail, a chart titled after a client with her name in an
    axis title and in its cached labels, a pivot table whose cache keeps the clients and
    their e-mails: all get the workbook's tokens in place, the parts stay where they were,
    openpyxl and LibreOffice read the result, and no drawing, chart or pivot warning stays."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.src = os.path.join(d, "fees.xlsx")
        fx.make_parts_xlsx(cls.src)
        out = os.path.join(d, "out")
        os.mkdir(out)
        proc = run("anonymize", "--json", "--strict", "--out-dir", out, cls.src)
        if proc.returncode != 0:
            raise AssertionError(proc.stdout + proc.stderr)
        cls.report = json.loads(proc.stdout)
        cls.out = os.path.join(out, "fees.anonymized.xlsx")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def token(self, surface):
        return next(t for t, s in self.report["token_mapping_summary"].items() if surface in s)

    def test_tokens_in_every_part(self):
        wb = openpyxl.load_workbook(self.out)
        ws = wb["Fees"]
        client, email = self.token(fx.PART_CLIENTS[0]), self.token(fx.PART_EMAILS[0])
        self.assertEqual((ws["A2"].value, ws["C2"].value), (client, email))
        cache = ws._pivots[0].cache
        items = [[s.v for s in f.sharedItems._fields] for f in cache.cacheFields]
        self.assertEqual([f.name for f in cache.cacheFields], ["Client", "Fee", "Contact"])
        self.assertEqual(items[0], [ws["A2"].value, ws["A3"].value])  # the cache agrees with the cells
        self.assertEqual([r._fields[2].v for r in cache.records.r], [ws["C2"].value, ws["C3"].value])
        members = all_member_text(self.out)
        chart = members["xl/charts/chart1.xml"]
        self.assertIn("<a:t>Fees billed to %s</a:t>" % client, chart)
        self.assertIn("<v>%s</v>" % client, chart)  # the cached category label
        self.assertIn("<f>'Fees'!$A$2:$A$3</f>", chart)  # the reference itself is kept
        self.assertIn("<a:t>%s</a:t>" % self.token(fx.SHAPE_EMAIL), members["xl/drawings/drawing1.xml"])
        drawing = members["xl/drawings/drawing1.xml"]
        self.assertIn('descr="Note for %s" title="%s"' % (client, self.token(fx.PART_EMAILS[1])), drawing)
        for surface in fx.PART_CLIENTS + fx.PART_EMAILS + (fx.SHAPE_NAME, fx.SHAPE_EMAIL, "Whitcombe", "Banks",
                                                           fx.AUTHOR):
            for name, text in members.items():
                self.assertNotIn(surface, text, "%r survives in %s" % (surface, name))
        self.assertEqual(sorted(members), sorted(all_member_text(self.src)))  # no part lost or added
        codes = [w["code"] for w in self.report["files"][0]["warnings"]]
        for gone in ("XLSX_CHART_UNSUPPORTED", "XLSX_DRAWING_UNSUPPORTED", "XLSX_PIVOT_CACHE_UNSUPPORTED"):
            self.assertNotIn(gone, codes)

    def test_libreoffice_keeps_the_pivot_table_and_chart(self):
        with tempfile.TemporaryDirectory() as work:
            converted = libreoffice_convert(self.out, "xlsx", work)
            if converted is None:
                self.skipTest("LibreOffice Calc not installed")
            members = all_member_text(converted)
            self.assertTrue([n for n in members if n.startswith("xl/pivotTables/")], sorted(members))
            self.assertTrue([n for n in members if n.startswith("xl/charts/")], sorted(members))
            self.assertIn(self.token(fx.PART_CLIENTS[0]),
                          next(t for n, t in members.items() if n.startswith("xl/pivotCache/pivotCacheDefinition")))
            for surface in fx.PART_CLIENTS + fx.PART_EMAILS:
                for name, text in members.items():
                    self.assertNotIn(surface, text, "%r survives in %s" % (surface, name))


class PictureDescriptions(unittest.TestCase):
    """The alternative text and title of a photograph name the witness: both get the
    document's tokens, the picture stays, and python-docx still reads the document."""

    def test_docx_picture_description_and_title(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "statement.docx")
            fx.make_described_photo_docx(src)
            out = os.path.join(d, "out")
            os.mkdir(out)
            proc = run("anonymize", "--json", "--out-dir", out, src)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            report = json.loads(proc.stdout)
            token = {s: t for t, ss in report["token_mapping_summary"].items() for s in ss}
            path = os.path.join(out, "statement.anonymized.docx")
            document = docx.Document(path)
            self.assertEqual(len(document.inline_shapes), 1)
            doc_pr = document.inline_shapes[0]._inline.docPr
            self.assertEqual(doc_pr.get("descr"), "Photograph of %s outside her home" % token[fx.PHOTO_SUBJECT])
            self.assertEqual(doc_pr.get("title"), "Sent by " + token[fx.PHOTO_EMAIL])
            for surface in (fx.PHOTO_SUBJECT, "Whitcombe", fx.PHOTO_EMAIL):
                for name, text in all_member_text(path).items():
                    self.assertNotIn(surface, text, "%r survives in %s" % (surface, name))


class NamesOfThings(unittest.TestCase):
    """A bookmark and a document variable named after the witness get neutral names that
    their REF and DOCVARIABLE fields and the hyperlink follow; document variables holding her
    name and e-mail get their tokens."""

    def test_bookmark_and_document_variables(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "statement.docx")
            fx.make_named_docx(src)
            out = os.path.join(d, "out")
            os.mkdir(out)
            proc = run("anonymize", "--json", "--out-dir", out, src)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            report = json.loads(proc.stdout)
            token = {s: t for t, ss in report["token_mapping_summary"].items() for s in ss}
            path = os.path.join(out, "statement.anonymized.docx")
            document = docx.Document(path)
            self.assertTrue(document.paragraphs[0].text.startswith("Statement of " + token[fx.PHOTO_SUBJECT]))
            body = document.element.body
            marks = [b.get(W_NS + "name") for b in body.iter(W_NS + "bookmarkStart")]
            anchors = [h.get(W_NS + "anchor") for h in body.iter(W_NS + "hyperlink")]
            fields = ["".join(t.text for t in body.iter(W_NS + "instrText"))]
            self.assertEqual(len(marks), 1)
            self.assertRegex(marks[0], r"^Bookmark\d+$")
            self.assertEqual(anchors, marks)
            self.assertEqual(fields, [" REF %s \\h " % marks[0]])
            settings = document.settings.element
            variables = {v.get(W_NS + "name"): v.get(W_NS + "val") for v in settings.iter(W_NS + "docVar")}
            self.assertEqual(variables, {"WitnessName": token[fx.PHOTO_SUBJECT], "WitnessMail": token[fx.PHOTO_EMAIL],
                                         "Variable1": "on file"})
            simple = [f.get(W_NS + "instr") for f in body.iter(W_NS + "fldSimple")]
            self.assertEqual(simple, [" DOCVARIABLE Variable1 "])
            for surface in (fx.PHOTO_SUBJECT, "Whitcombe", fx.PHOTO_EMAIL):
                for name, text in all_member_text(path).items():
                    self.assertNotIn(surface, text, "%r survives in %s" % (surface, name))
            codes = [w["code"] for w in report["files"][0]["warnings"]]
            self.assertNotIn("DOCX_BOOKMARK_PII_IN_NAME", codes)


def nested_members(data, name=""):
    """Every member of a package and of the packages embedded in it, at any depth, by path."""
    out = {}
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for member in z.namelist():
            payload = z.read(member)
            out[name + member] = payload
            if member.endswith((".docx", ".xlsx")):
                out.update(nested_members(payload, name + member + "!"))
    return out


class EmbeddedDocuments(unittest.TestCase):
    """A letter holding a workbook holding a note holding another workbook, and an OLE
    binary: the workbook and the note are anonymised as documents of their own with the
    letter's tokens and lose their metadata; the workbook three levels down and the binary
    are removed with their preview pictures and relationships, and the warnings say which."""

    def test_embedded_documents(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "letter.docx")
            fx.make_embedding_docx(src)
            out = os.path.join(d, "out")
            os.mkdir(out)
            proc = run("anonymize", "--json", "--strict", "--out-dir", out, src)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            report = json.loads(proc.stdout)
            token = {s: t for t, ss in report["token_mapping_summary"].items() for s in ss}
            path = os.path.join(out, "letter.anonymized.docx")
            with open(path, "rb") as f:
                members = nested_members(f.read())

            letter = docx.Document(path)
            self.assertIn(token[fx.EMBED_CLIENT], letter.paragraphs[0].text)
            schedule_part = "word/embeddings/Microsoft_Excel_Worksheet1.xlsx"
            schedule = openpyxl.load_workbook(io.BytesIO(members[schedule_part]))
            self.assertEqual([c.value for c in schedule["Fees"][2]], [token[fx.EMBED_CLIENT], token[fx.EMBED_EMAIL]])
            self.assertFalse(schedule.properties.creator)
            note_part = schedule_part + "!xl/embeddings/Microsoft_Word_Document2.docx"
            note = docx.Document(io.BytesIO(members[note_part]))
            self.assertEqual(note.paragraphs[0].text, "Note by %s, %s" % (token[fx.NOTE_AUTHOR], token[fx.NOTE_EMAIL]))
            self.assertEqual(note.core_properties.author, "")

            # Removed: the binary and the workbook inside the note, each with its preview,
            # relationship and object.
            for gone in ("word/embeddings/oleObject1.bin", "word/media/preview3.jpeg",
                         note_part + "!word/embeddings/Microsoft_Excel_Worksheet9.xlsx",
                         note_part + "!word/media/preview9.jpeg"):
                self.assertNotIn(gone, members)
            self.assertIn("word/media/preview1.jpeg", members)  # the kept workbook keeps its preview
            self.assertEqual(members["word/document.xml"].count(b"<w:object"), 1)
            self.assertNotIn(b"<w:object", members[note_part + "!word/document.xml"])
            for rels in ("word/_rels/document.xml.rels", note_part + "!word/_rels/document.xml.rels"):
                self.assertNotIn(b"oleObject1.bin", members[rels])
                self.assertNotIn(b"Worksheet9", members[rels])
                self.assertNotIn(b"preview3", members[rels])
            for surface in (fx.EMBED_CLIENT, fx.EMBED_EMAIL, fx.NOTE_AUTHOR, fx.NOTE_EMAIL, fx.DEEP_SECRET,
                            fx.BINARY_SECRET, "Holloway", "Banks"):
                for name, payload in members.items():
                    self.assertNotIn(surface.encode(), payload, "%r survives in %s" % (surface, name))

            warnings = {w["code"]: [] for w in report["files"][0]["warnings"]}
            for w in report["files"][0]["warnings"]:
                warnings[w["code"]].append(w["message"])
            self.assertIn("word/embeddings/Microsoft_Excel_Worksheet1.xlsx", warnings["DOCX_EMBEDDED_ANONYMIZED"][0])
            removed = " ".join(warnings["DOCX_EMBEDDED_REMOVED"])
            self.assertIn("word/embeddings/oleObject1.bin (not a Word or Excel document)", removed)
            self.assertIn("Microsoft_Excel_Worksheet9.xlsx (embedded too deep)", removed)
            self.assertNotIn("DOCX_OLE_UNSUPPORTED", warnings)

            with tempfile.TemporaryDirectory() as work:
                converted = libreoffice_convert(path, "txt:Text", work)
                if converted:
                    with open(converted, encoding="utf-8-sig", errors="replace") as f:
                        self.assertIn(token[fx.EMBED_CLIENT], f.read())


W_NS = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def text_box_texts(xml_bytes):
    """Paragraph texts of every w:txbxContent in a part, read with lxml (python-docx's own
    XML library), which knows nothing of Quorvel's block model."""
    from lxml import etree
    root = etree.fromstring(xml_bytes)
    return [["".join(t.text or "" for t in p.iter(W_NS + "t")) for p in box.iter(W_NS + "p")]
            for box in root.iter(W_NS + "txbxContent")]


class TextBoxesInALetter(unittest.TestCase):
    """A letter whose recipient block sits in a text box (DrawingML with its VML fallback),
    another box in a table cell and a VML box in the header: every box is cleaned in both
    branches with the tokens of the rest of the document, and no text-box warning is left."""

    def test_text_boxes_are_anonymised(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "letter.docx")
            fx.make_textbox_docx(src)
            with open(src, "rb") as f:
                before = f.read()
            out = os.path.join(d, "out")
            os.mkdir(out)
            proc = run("anonymize", "--json", "--strict", "--out-dir", out, src)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            report = json.loads(proc.stdout)
            with open(src, "rb") as f:
                self.assertEqual(f.read(), before, "the input was modified")
            codes = [w["code"] for w in report["files"][0]["warnings"]]
            for gone in ("DOCX_TEXTBOX_UNSUPPORTED", "DOCX_SHAPE_UNSUPPORTED", "DOCX_ALTERNATECONTENT_UNSUPPORTED"):
                self.assertNotIn(gone, codes)
            path = os.path.join(out, "letter.anonymized.docx")
            document = docx.Document(path)  # python-docx still opens it
            self.assertIn("We write about the lease", document.paragraphs[1].text)

            members = all_member_text(path)
            for surface in (fx.BOX_NAME, "Whitcombe", "Harrow Road", fx.BOX_EMAIL, fx.HEADER_BOX_NAME, "Ashdown",
                            "rupert.ashdown@example.org"):
                for name, text in members.items():
                    self.assertNotIn(surface, text, "%r survives in %s" % (surface, name))
            person = next(t for t, s in report["token_mapping_summary"].items() if fx.BOX_NAME in s)
            email = next(t for t, s in report["token_mapping_summary"].items() if fx.BOX_EMAIL in s)
            with zipfile.ZipFile(path) as z:
                boxes = text_box_texts(z.read("word/document.xml"))
                header = next(n for n in z.namelist() if n.startswith("word/header"))
                header_boxes = text_box_texts(z.read(header))
            # The recipient box twice (DrawingML and its VML copy), alike, then the table's box.
            self.assertEqual(len(boxes), 3, boxes)
            self.assertEqual(boxes[0], boxes[1])
            self.assertEqual(boxes[0][0], "Ms " + person)
            self.assertEqual(boxes[0][2], email)
            self.assertEqual(boxes[2], ["Copy to " + person])
            self.assertEqual(len(header_boxes), 1)
            self.assertTrue(header_boxes[0][0].startswith("Prepared by [Person_"), header_boxes)


class HostilePackages(unittest.TestCase):
    def check(self, name, data, *expected):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, name)
            with open(path, "wb") as f:
                f.write(data)
            proc = run("anonymize", "--json", path)
            self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
            error = json.loads(proc.stdout)["files"][0]["error"]
            for part in expected:
                self.assertIn(part, error)
            self.assertEqual(sorted(os.listdir(d)), [name], "no output may be left behind")

    def test_hostile_inputs_fail_clearly(self):
        body = '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        bomb = docx_with({"word/document.xml": body + " " * 30_000_000 + "</w:body></w:document>"})
        self.check("bomb.docx", bomb, "invalid docx package", "zip bomb")
        good = docx_with({})
        traversal = docx_with({"../../evil.xml": "<x/>"})
        self.check("traversal.docx", traversal, "invalid docx package", "unsafe member name '../../evil.xml'")
        laughs = ('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]>'
                  + body + "<w:p><w:r><w:t>&b;</w:t></w:r></w:p></w:body></w:document>")
        self.check("entities.docx", docx_with({"word/document.xml": laughs}),
                   "malformed word/document.xml", "document type declarations are not allowed")
        external = ('<?xml version="1.0"?><!DOCTYPE d SYSTEM "http://127.0.0.1:9/x.dtd">' + body +
                    "</w:body></w:document>")
        self.check("external.docx", docx_with({"word/document.xml": external}), "document type declarations")
        self.check("truncated.docx", good[: len(good) // 2], "invalid zip")
        self.check("footer.docx", docx_with({"word/footer1.xml": "<w:ftr><w:p></w:ftr>"}),
                   "malformed word/footer1.xml (line 1:")
        self.check("nobody.docx", docx_with({"word/document.xml": body.replace("<w:body>", "") + "</w:document>"}),
                   "missing w:body element in word/document.xml")
        wb = io.BytesIO()
        openpyxl.Workbook().save(wb)
        src = zipfile.ZipFile(io.BytesIO(wb.getvalue()))
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for info in src.infolist():
                data = src.read(info.filename)
                if info.filename == "xl/worksheets/sheet1.xml":
                    data = data.replace(b"</worksheet>", b" " * 30_000_000 + b"</worksheet>")
                    self.assertGreater(len(data), 30_000_000)
                z.writestr(info.filename, data)
        self.check("bomb.xlsx", out.getvalue(), "invalid xlsx", "zip bomb")
        # A malformed chart or pivot cache is named in the error, like a malformed sheet.
        for part in ("xl/charts/chart1.xml", "xl/pivotCache/pivotCacheRecords1.xml"):
            broken = io.BytesIO()
            with zipfile.ZipFile(broken, "w", zipfile.ZIP_DEFLATED) as z:
                for info in src.infolist():
                    z.writestr(info.filename, src.read(info.filename))
                z.writestr(part, '<c:chartSpace xmlns:c="c"><c:title>')
            self.check("broken.xlsx", broken.getvalue(), "invalid xlsx (%s: line 1:" % part)


if __name__ == "__main__":
    QUORVEL = sys.argv.pop(1)
    unittest.main(verbosity=1)
