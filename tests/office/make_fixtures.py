"""Builds DOCX and XLSX fixtures with python-docx and openpyxl, then adds by hand the parts
those libraries cannot write (footnotes, comments, tracked changes, custom XML, text boxes)."""
import datetime
import io
import os
import re
import struct
import zipfile

import docx
import docx.shared
from docx.enum.section import WD_SECTION
from docx.oxml.ns import qn
from docx.oxml import OxmlElement
import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

INN = "7707083893"
INN2 = "500100732259"
IBAN = "DE89 3704 0044 0532 0130 00"
CARD = "4111 1111 1111 1111"
DELETED = "5408 8100 0000 0009"  # only inside a tracked deletion
COMMENT_TEXT = "Reviewer note about 4012 8888 8888 1881"
AUTHOR = "Ivan Petrovich Sidorov"
CUSTOM_XML = "Client Sidorov 7707083893"

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def _rewrite_zip(data, edit):
    members = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            members.append((info.filename, z.read(info.filename)))
    members = edit(dict(members), [m[0] for m in members])
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, payload in members:
            z.writestr(name, payload)
    return out.getvalue()


PHOTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "images", "photo.jpg")


def photo_with_exif(artist):
    """The fixture photograph with an EXIF record naming its artist (a minimal TIFF directory)."""
    with open(PHOTO, "rb") as f:
        base = f.read()
    value = artist.encode("utf-8") + b"\0"
    ifd = struct.pack(">H", 1) + struct.pack(">HHII", 0x013B, 2, len(value), 8 + 2 + 12 + 4) + struct.pack(">I", 0)
    app1 = b"Exif\0\0" + b"MM\x00\x2a" + struct.pack(">I", 8) + ifd + value
    return base[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + base[2:], base


def make_docx(path):
    d = docx.Document()
    d.core_properties.author = AUTHOR
    d.core_properties.last_modified_by = AUTHOR
    d.core_properties.title = "Loan to Sidorov"
    d.core_properties.keywords = "confidential"

    p = d.add_paragraph()
    p.add_run("Account ")
    p.add_run("DE89 37").bold = True  # the finding starts in a bold run ...
    p.add_run("04 0044 0532 ")  # ... crosses a plain one ...
    p.add_run("0130 00, thanks")  # ... and ends inside a third
    d.add_paragraph("Taxpayer ИНН " + INN + " and card " + CARD + ".")
    d.add_paragraph("")  # an empty paragraph is a block too

    t = d.add_table(rows=2, cols=3)
    merged = t.cell(0, 0).merge(t.cell(0, 1))
    merged.text = "Merged ИНН " + INN2
    t.cell(0, 2).text = "plain cell"
    t.cell(1, 0).text = "second row"
    inner = t.cell(1, 2).add_table(rows=1, cols=1)
    inner.cell(0, 0).text = "nested ИНН " + INN
    d.add_paragraph("after table")
    # An evidence photograph whose EXIF names its photographer.
    d.add_picture(io.BytesIO(photo_with_exif(AUTHOR)[0]), width=docx.shared.Inches(1))

    sec = d.sections[0]
    sec.header.paragraphs[0].text = "Header ИНН " + INN
    sec.footer.paragraphs[0].text = "Footer card " + CARD
    new = d.add_section(WD_SECTION.NEW_PAGE)
    new.different_first_page_header_footer = True
    new.first_page_header.is_linked_to_previous = False
    new.first_page_header.paragraphs[0].text = "First page ИНН " + INN2
    d.add_paragraph("Second section body")

    # A hyperlink whose target carries an identifier.
    para = d.add_paragraph("Registry: ")
    rid = d.part.relate_to("https://registry.example/?inn=" + INN,
                           "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
                           is_external=True)
    link = OxmlElement("w:hyperlink")
    link.set(qn("r:id"), rid)
    run = OxmlElement("w:r")
    text = OxmlElement("w:t")
    text.text = "ИНН " + INN
    run.append(text)
    link.append(run)
    para._p.append(link)
    buf = io.BytesIO()
    d.save(buf)

    def edit(members, order):
        doc = members["word/document.xml"].decode("utf-8")
        tracked = ('<w:p><w:r><w:t xml:space="preserve">Kept </w:t></w:r>'
                   '<w:ins w:id="90" w:author="' + AUTHOR + '" w:date="2024-01-01T00:00:00Z"><w:r><w:t>inserted</w:t></w:r></w:ins>'
                   '<w:del w:id="91" w:author="' + AUTHOR + '" w:date="2024-01-01T00:00:00Z"><w:r><w:delText>' + DELETED +
                   '</w:delText></w:r></w:del>'
                   '<w:commentRangeStart w:id="0"/><w:r><w:t xml:space="preserve"> commented</w:t></w:r>'
                   '<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>'
                   '<w:r><w:footnoteReference w:id="1"/></w:r></w:p>')
        doc = doc.replace("<w:body>", "<w:body>" + tracked, 1)
        members["word/document.xml"] = doc.encode("utf-8")
        members["word/comments.xml"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<w:comments xmlns:w="' + W_NS + '"><w:comment w:id="0" w:author="' + AUTHOR + '" w:initials="IPS">'
            '<w:p><w:r><w:t>' + COMMENT_TEXT + '</w:t></w:r></w:p></w:comment></w:comments>').encode("utf-8")
        members["word/people.xml"] = (
            '<w15:people xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml">'
            '<w15:person w15:author="' + AUTHOR + '"/></w15:people>').encode("utf-8")
        members["word/footnotes.xml"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<w:footnotes xmlns:w="' + W_NS + '">'
            '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
            '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>'
            '<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> See card ' + CARD +
            '</w:t></w:r></w:p><w:p><w:r><w:t>ИНН ' + INN2 + '</w:t></w:r></w:p></w:footnote></w:footnotes>').encode("utf-8")
        members["customXml/item1.xml"] = ("<client>" + CUSTOM_XML + "</client>").encode("utf-8")
        rels = members["word/_rels/document.xml.rels"].decode("utf-8")
        extra = ('<Relationship Id="rIdC1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="comments.xml"/>'
                 '<Relationship Id="rIdP1" Type="http://schemas.microsoft.com/office/2011/relationships/people" Target="people.xml"/>'
                 '<Relationship Id="rIdF1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>'
                 '<Relationship Id="rIdX1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml" Target="../customXml/item1.xml"/>')
        members["word/_rels/document.xml.rels"] = rels.replace("</Relationships>", extra + "</Relationships>").encode("utf-8")
        ct = members["[Content_Types].xml"].decode("utf-8")
        extra_ct = ('<Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/>'
                    '<Override PartName="/word/people.xml" ContentType="application/vnd.ms-word.people+xml"/>'
                    '<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>')
        members["[Content_Types].xml"] = ct.replace("</Types>", extra_ct + "</Types>").encode("utf-8")
        names = order + [n for n in members if n not in order]
        return [(n, members[n]) for n in names]

    with open(path, "wb") as f:
        f.write(_rewrite_zip(buf.getvalue(), edit))


def make_xlsx(path):
    wb = openpyxl.Workbook()
    wb.properties.creator = AUTHOR
    ws = wb.active
    ws.title = "Clients"
    ws["A1"] = "Name"
    ws["B1"] = "Tax id"
    ws["A2"] = "ИНН " + INN
    ws["A3"] = "ИНН " + INN  # the same shared string twice
    ws["B2"] = 79161234567
    ws["C2"] = datetime.date(2024, 3, 5)
    ws["C2"].number_format = "yyyy-mm-dd"
    ws["D2"] = 1.5
    ws["E2"] = True
    ws["F2"] = "=B2*2"
    ws["A4"] = "card " + CARD
    ws["A4"].comment = Comment("Call " + AUTHOR, AUTHOR)
    ws["B4"] = "site"
    ws["B4"].hyperlink = "https://registry.example/?inn=" + INN
    ws.merge_cells("A6:B7")
    ws["A6"] = "merged " + INN2
    q = wb.create_sheet("Q1 2024")
    q["A1"] = "IBAN " + IBAN
    wb.create_sheet("Empty")
    wb.save(path)


SHEET_PERSON = "Margaret Holloway"


def make_person_xlsx(path):
    """One sheet per client, named after her, printed with her name in header and footer;
    a chart, a defined name, a print area and a validation list refer to her sheet."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = SHEET_PERSON
    ws.append(["Client", "Amount"])
    ws.append([SHEET_PERSON, 100])
    ws.append(["Derek Banks", 200])
    ws.oddHeader.left.text = "Prepared for " + SHEET_PERSON
    ws.oddHeader.left.font = "Arial,Bold"
    ws.oddHeader.right.text = "Page &P of &N"
    ws.oddFooter.center.text = "Confidential - " + SHEET_PERSON
    ws.evenFooter.right.text = "Q&&A with " + SHEET_PERSON
    ws.print_area = "A1:B3"
    summary = wb.create_sheet("Summary")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3), titles_from_data=True)
    summary.add_chart(chart, "C3")
    check = DataValidation(type="list", formula1="'%s'!$A$2:$A$3" % SHEET_PERSON)
    summary.add_data_validation(check)
    check.add("A1")
    wb.defined_names.append(DefinedName("clients", attr_text="'%s'!$A$2:$A$3" % SHEET_PERSON))
    wb.defined_names.append(DefinedName("client_name", attr_text='"%s"' % SHEET_PERSON))  # a text constant
    # A name a user gave after the client, which a validation list calls.
    wb.defined_names.append(DefinedName("Holloway_clients", attr_text="'%s'!$A$2:$A$3" % SHEET_PERSON))
    by_name = DataValidation(type="list", formula1="Holloway_clients")
    summary.add_data_validation(by_name)
    by_name.add("B1")
    wb.save(path)


BOX_NAME = "Eleanor Whitcombe"
BOX_STREET = "14 Harrow Road, London W2 1XJ"
BOX_EMAIL = "e.whitcombe@example.org"
HEADER_BOX_NAME = "Rupert Ashdown"
WPS = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"


def _box_paragraphs(lines):
    return "".join('<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % line for line in lines)


def _vml_box(lines):
    return ('<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml" style="width:200pt;height:80pt">'
            '<v:textbox><w:txbxContent>' + _box_paragraphs(lines) + '</w:txbxContent></v:textbox></v:shape></w:pict></w:r>')


def _drawing_box(lines):
    """A text box as Word writes it now: DrawingML with a VML copy for older readers."""
    return ('<w:r><mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">'
            '<mc:Choice Requires="wps"><w:drawing><wp:anchor xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
            'wordprocessingDrawing" distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="2" '
            'behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/>'
            '<wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>'
            '<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
            '<wp:extent cx="2540000" cy="1016000"/><wp:wrapSquare wrapText="bothSides"/>'
            '<wp:docPr id="%d" name="Text Box %d"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
            '<a:graphicData uri="' + WPS + '"><wps:wsp xmlns:wps="' + WPS + '"><wps:cNvSpPr txBox="1"/><wps:spPr>'
            '<a:xfrm><a:off x="0" y="0"/><a:ext cx="2540000" cy="1016000"/></a:xfrm><a:prstGeom prst="rect">'
            '<a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>' + _box_paragraphs(lines) +
            '</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>'
            '</mc:Choice><mc:Fallback>' + _vml_box(lines)[5:-6] + '</mc:Fallback></mc:AlternateContent></w:r>') % (7, 7)


def make_textbox_docx(path):
    """A firm letter whose recipient block sits in a text box (DrawingML with its VML
    fallback) in the body, a VML box in the header, and a box inside a table cell."""
    d = docx.Document()
    d.add_paragraph("RECIPIENT_ANCHOR")
    d.add_paragraph("We write about the lease and enclose the signed copy.")
    t = d.add_table(rows=1, cols=2)
    t.cell(0, 0).text = "CELL_ANCHOR"
    t.cell(0, 1).text = "Reference"
    d.sections[0].header.paragraphs[0].text = "HEADER_ANCHOR"
    buf = io.BytesIO()
    d.save(buf)
    address = ["Ms " + BOX_NAME, BOX_STREET, BOX_EMAIL]

    def edit(members, order):
        doc = members["word/document.xml"].decode("utf-8")
        doc = doc.replace("<w:r><w:t>RECIPIENT_ANCHOR</w:t></w:r>", _drawing_box(address), 1)
        doc = doc.replace("<w:r><w:t>CELL_ANCHOR</w:t></w:r>", _vml_box(["Copy to " + BOX_NAME]), 1)
        members["word/document.xml"] = doc.encode("utf-8")
        for name in order:
            if name.startswith("word/header") and name.endswith(".xml"):
                hdr = members[name].decode("utf-8")
                if "HEADER_ANCHOR" in hdr:
                    hdr = hdr.replace("<w:r><w:t>HEADER_ANCHOR</w:t></w:r>",
                                      _vml_box(["Prepared by " + HEADER_BOX_NAME, "rupert.ashdown@example.org"]), 1)
                    members[name] = hdr.encode("utf-8")
        return [(n, members[n]) for n in order]

    data = _rewrite_zip(buf.getvalue(), edit)
    for anchor in (b"RECIPIENT_ANCHOR", b"CELL_ANCHOR", b"HEADER_ANCHOR"):
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            assert not any(anchor in z.read(n) for n in z.namelist()), anchor
    with open(path, "wb") as f:
        f.write(data)


PART_CLIENTS = ("Margaret Holloway", "Derek Banks")
PART_EMAILS = ("m.holloway@example.org", "derek.banks@example.org")
SHAPE_NAME = "Eleanor Whitcombe"
SHAPE_EMAIL = "e.whitcombe@example.org"
CHART_TITLE = "Fees billed to " + PART_CLIENTS[0]
X = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
CT = "application/vnd.openxmlformats-officedocument.spreadsheetml."


def make_parts_xlsx(path):
    """A fee sheet with a bar chart titled after a client (with axis titles and the cached
    client labels Excel saves), a shape holding a note with a name and an e-mail, and a pivot
    table whose cache keeps the clients and their e-mails."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Fees"
    ws.append(["Client", "Fee", "Contact"])
    for name, fee, email in zip(PART_CLIENTS, (100, 200), PART_EMAILS):
        ws.append([name, fee, email])
    chart = BarChart()
    chart.title = CHART_TITLE
    chart.x_axis.title = "Client " + PART_CLIENTS[1]
    chart.y_axis.title = "Fee"
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=3))
    ws.add_chart(chart, "E5")
    buf = io.BytesIO()
    wb.save(buf)

    shape = ('<xdr:twoCellAnchor xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
             'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>5</xdr:row>'
             '<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff>'
             '<xdr:row>9</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:sp macro="" textlink="">'
             '<xdr:nvSpPr><xdr:cNvPr id="9" name="TextBox 9" descr="Note for ' + PART_CLIENTS[0] + '" title="'
             + PART_EMAILS[1] + '"/><xdr:cNvSpPr txBox="1"/></xdr:nvSpPr><xdr:spPr>'
             '<a:xfrm><a:off x="0" y="0"/><a:ext cx="1828800" cy="731520"/></a:xfrm><a:prstGeom prst="rect">'
             '<a:avLst/></a:prstGeom></xdr:spPr><xdr:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-GB"/>'
             '<a:t>Prepared by ' + SHAPE_NAME.split()[0] + ' </a:t></a:r><a:r><a:rPr lang="en-GB" b="1"/><a:t>'
             + SHAPE_NAME.split()[1] + '</a:t></a:r></a:p><a:p><a:r><a:rPr lang="en-GB"/><a:t>' + SHAPE_EMAIL +
             '</a:t></a:r></a:p></xdr:txBody></xdr:sp><xdr:clientData/></xdr:twoCellAnchor>')

    def str_cache(values):
        return ('<strCache><ptCount val="%d"/>' % len(values) +
                "".join('<pt idx="%d"><v>%s</v></pt>' % (i, v) for i, v in enumerate(values)) + "</strCache>")

    def edit(members, order):
        drawing = next(n for n in order if re.match(r"xl/drawings/drawing\d+\.xml$", n))
        d = members[drawing].decode("utf-8")
        members[drawing] = re.sub(r"(</[a-z]*:?wsDr>)", lambda m: shape + m.group(1), d, count=1).encode("utf-8")
        chart_part = next(n for n in order if re.match(r"xl/charts/chart\d+\.xml$", n))
        c = members[chart_part].decode("utf-8")
        # The caches Excel saves beside each reference: openpyxl writes the references only
        # (in the chart namespace as its default one).
        c = c.replace("<cat><numRef><f>'Fees'!$A$2:$A$3</f></numRef></cat>",
                      "<cat><strRef><f>'Fees'!$A$2:$A$3</f>" + str_cache(PART_CLIENTS) + "</strRef></cat>")
        c = c.replace("<tx><strRef><f>'Fees'!B1</f></strRef></tx>",
                      "<tx><strRef><f>'Fees'!B1</f>" + str_cache(["Fee"]) + "</strRef></tx>")
        assert c.count("<strCache>") == 2, c
        members[chart_part] = c.encode("utf-8")

        members["xl/pivotCache/pivotCacheDefinition1.xml"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<pivotCacheDefinition xmlns="%s" xmlns:r="%s" r:id="rId1" refreshedBy="%s" recordCount="2" '
            'createdVersion="6" refreshedVersion="6" minRefreshableVersion="3">'
            '<cacheSource type="worksheet"><worksheetSource ref="A1:C3" sheet="Fees"/></cacheSource>'
            '<cacheFields count="3"><cacheField name="Client" numFmtId="0"><sharedItems count="2">'
            '<s v="%s"/><s v="%s"/></sharedItems></cacheField>'
            '<cacheField name="Fee" numFmtId="0"><sharedItems containsSemiMixedTypes="0" containsString="0" '
            'containsNumber="1" containsInteger="1" minValue="100" maxValue="200"/></cacheField>'
            '<cacheField name="Contact" numFmtId="0"><sharedItems/></cacheField></cacheFields>'
            '</pivotCacheDefinition>' % (X, R, AUTHOR, PART_CLIENTS[0], PART_CLIENTS[1])).encode("utf-8")
        members["xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels"] = (
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s/pivotCacheRecords" Target="pivotCacheRecords1.xml"/></Relationships>'
            % R).encode("utf-8")
        members["xl/pivotCache/pivotCacheRecords1.xml"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<pivotCacheRecords xmlns="%s" xmlns:r="%s" count="2">'
            '<r><x v="0"/><n v="100"/><s v="%s"/></r><r><x v="1"/><n v="200"/><s v="%s"/></r>'
            '</pivotCacheRecords>' % (X, R, PART_EMAILS[0], PART_EMAILS[1])).encode("utf-8")
        members["xl/pivotTables/pivotTable1.xml"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<pivotTableDefinition xmlns="%s" name="PivotTable1" cacheId="1" applyNumberFormats="0" '
            'applyBorderFormats="0" applyFontFormats="0" applyPatternFormats="0" applyAlignmentFormats="0" '
            'applyWidthHeightFormats="1" dataCaption="Values" updatedVersion="6" minRefreshableVersion="3" '
            'createdVersion="6" indent="0" outline="1" outlineData="1">'
            '<location ref="A12:B15" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/>'
            '<pivotFields count="3"><pivotField axis="axisRow" showAll="0"><items count="3"><item x="0"/>'
            '<item x="1" n="Mr %s"/><item t="default"/></items></pivotField>'
            '<pivotField dataField="1" showAll="0"/><pivotField showAll="0"/></pivotFields>'
            '<rowFields count="1"><field x="0"/></rowFields>'
            '<rowItems count="3"><i><x/></i><i><x v="1"/></i><i t="grand"><x/></i></rowItems>'
            '<colItems count="1"><i/></colItems>'
            '<dataFields count="1"><dataField name="Sum of Fee" fld="1" baseField="0" baseItem="0"/></dataFields>'
            '</pivotTableDefinition>' % (X, PART_CLIENTS[1].split()[1])).encode("utf-8")
        members["xl/pivotTables/_rels/pivotTable1.xml.rels"] = (
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s/pivotCacheDefinition" '
            'Target="../pivotCache/pivotCacheDefinition1.xml"/></Relationships>' % R).encode("utf-8")
        sheet_rels = "xl/worksheets/_rels/sheet1.xml.rels"
        members[sheet_rels] = members[sheet_rels].decode("utf-8").replace(
            "</Relationships>", '<Relationship Id="rIdPT" Type="%s/pivotTable" '
            'Target="../pivotTables/pivotTable1.xml"/></Relationships>' % R).encode("utf-8")
        wb_xml = members["xl/workbook.xml"].decode("utf-8")
        wb_xml = re.sub(r"(<calcPr[^>]*/>)", lambda m: m.group(1) + '<pivotCaches><pivotCache xmlns:r="%s" cacheId="1" r:id="rIdPC"/>'
                        "</pivotCaches>" % R, wb_xml, count=1)
        assert "pivotCaches" in wb_xml, wb_xml
        members["xl/workbook.xml"] = wb_xml.encode("utf-8")
        wb_rels = "xl/_rels/workbook.xml.rels"
        members[wb_rels] = members[wb_rels].decode("utf-8").replace(
            "</Relationships>", '<Relationship Id="rIdPC" Type="%s/pivotCacheDefinition" '
            'Target="pivotCache/pivotCacheDefinition1.xml"/></Relationships>' % R).encode("utf-8")
        ct = members["[Content_Types].xml"].decode("utf-8")
        ct = ct.replace("</Types>",
                        '<Override PartName="/xl/pivotCache/pivotCacheDefinition1.xml" ContentType="%spivotCacheDefinition+xml"/>'
                        '<Override PartName="/xl/pivotCache/pivotCacheRecords1.xml" ContentType="%spivotCacheRecords+xml"/>'
                        '<Override PartName="/xl/pivotTables/pivotTable1.xml" ContentType="%spivotTable+xml"/></Types>'
                        % (CT, CT, CT))
        members["[Content_Types].xml"] = ct.encode("utf-8")
        names = order + [n for n in members if n not in order]
        return [(n, members[n]) for n in names]

    with open(path, "wb") as f:
        f.write(_rewrite_zip(buf.getvalue(), edit))


PHOTO_SUBJECT = "Eleanor Whitcombe"
PHOTO_EMAIL = "e.whitcombe@example.org"


def make_described_photo_docx(path):
    """A witness statement with a photograph whose alternative text and title name the
    witness (wp:docPr descr and title), as Word's "Edit Alt Text" writes them."""
    d = docx.Document()
    d.add_paragraph("Statement of " + PHOTO_SUBJECT + ", " + PHOTO_EMAIL + ".")
    d.add_picture(io.BytesIO(photo_with_exif("")[1]), width=docx.shared.Inches(1))
    doc_pr = d.inline_shapes[0]._inline.docPr
    doc_pr.set("descr", "Photograph of " + PHOTO_SUBJECT + " outside her home")
    doc_pr.set("title", "Sent by " + PHOTO_EMAIL)
    d.save(path)


BOOKMARK = "Eleanor_Whitcombe"
VARIABLE = "Whitcombe_Eleanor_mail"  # a variable a template named after the witness


def make_named_docx(path):
    """A statement whose bookmark is named after the witness, referred to by a REF field and
    an internal hyperlink, and whose document variables (filled in by a template) hold her
    name and e-mail."""
    d = docx.Document()
    d.add_paragraph("BOOKMARKED")
    d.add_paragraph("REFERENCE")
    buf = io.BytesIO()
    d.save(buf)

    def edit(members, order):
        doc = members["word/document.xml"].decode("utf-8")
        doc = doc.replace("<w:r><w:t>BOOKMARKED</w:t></w:r>",
                          '<w:bookmarkStart w:id="5" w:name="%s"/><w:r><w:t xml:space="preserve">Statement of %s, %s'
                          '</w:t></w:r><w:bookmarkEnd w:id="5"/>' % (BOOKMARK, PHOTO_SUBJECT, PHOTO_EMAIL), 1)
        doc = doc.replace("<w:r><w:t>REFERENCE</w:t></w:r>",
                          '<w:r><w:t xml:space="preserve">See </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r>'
                          '<w:r><w:instrText xml:space="preserve"> REF %s \\h </w:instrText></w:r>'
                          '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>the statement</w:t></w:r>'
                          '<w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t xml:space="preserve"> and </w:t></w:r>'
                          '<w:hyperlink w:anchor="%s"><w:r><w:t>its first page</w:t></w:r></w:hyperlink>'
                          '<w:fldSimple w:instr=" DOCVARIABLE %s "><w:r><w:t>mail</w:t></w:r></w:fldSimple>'
                          % (BOOKMARK, BOOKMARK, VARIABLE), 1)
        assert "BOOKMARKED" not in doc and "REFERENCE" not in doc
        members["word/document.xml"] = doc.encode("utf-8")
        settings = members["word/settings.xml"].decode("utf-8")
        settings = settings.replace("<w:rsids>", '<w:docVars><w:docVar w:name="WitnessName" w:val="%s"/>'
                                    '<w:docVar w:name="WitnessMail" w:val="%s"/><w:docVar w:name="%s" w:val="on file"/>'
                                    '</w:docVars><w:rsids>' % (PHOTO_SUBJECT, PHOTO_EMAIL, VARIABLE), 1)
        assert "docVars" in settings
        members["word/settings.xml"] = settings.encode("utf-8")
        return [(n, members[n]) for n in order]

    with open(path, "wb") as f:
        f.write(_rewrite_zip(buf.getvalue(), edit))


EMBED_CT = {
    ".xlsx": ("package", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "Excel.Sheet.12"),
    ".docx": ("package", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "Word.Document.12"),
    ".bin": ("oleObject", "application/vnd.openxmlformats-officedocument.oleObject", "Package"),
}
OLE_NS = ('xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
          'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


def _add_override(members, part, content_type):
    ct = members["[Content_Types].xml"].decode("utf-8")
    if 'Extension="jpeg"' not in ct:
        ct = ct.replace("</Types>", '<Default Extension="jpeg" ContentType="image/jpeg"/></Types>')
    members["[Content_Types].xml"] = ct.replace(
        "</Types>", '<Override PartName="/%s" ContentType="%s"/></Types>' % (part, content_type)).encode("utf-8")


def _add_relationship(members, rels, rid, kind, target):
    text = members[rels].decode("utf-8")
    members[rels] = text.replace("</Relationships>", '<Relationship Id="%s" Type="%s/%s" Target="%s"/></Relationships>'
                                 % (rid, R, kind, target)).encode("utf-8")


def embed_in_docx(data, name, inner, n):
    """A DOCX with `inner` embedded as word/embeddings/`name`, shown as an OLE object whose
    preview picture is word/media/preview`n`.jpeg, in a paragraph of its own."""
    kind, content_type, progid = EMBED_CT[os.path.splitext(name)[1]]

    def edit(members, order):
        members["word/embeddings/" + name] = inner
        members["word/media/preview%d.jpeg" % n] = photo_with_exif("")[1]
        _add_override(members, "word/embeddings/" + name, content_type)
        rels = "word/_rels/document.xml.rels"
        _add_relationship(members, rels, "rIdO%d" % n, kind, "embeddings/" + name)
        _add_relationship(members, rels, "rIdP%d" % n, "image", "media/preview%d.jpeg" % n)
        obj = ('<w:p><w:r><w:object %s w:dxaOrig="1440" w:dyaOrig="720"><v:shape id="_x0000_i10%d" type="#_x0000_t75" '
               'style="width:72pt;height:36pt" o:ole=""><v:imagedata r:id="rIdP%d" o:title=""/></v:shape>'
               '<o:OLEObject Type="Embed" ProgID="%s" ShapeID="_x0000_i10%d" DrawAspect="Content" ObjectID="_10%d" '
               'r:id="rIdO%d"/></w:object></w:r></w:p>' % (OLE_NS, n, n, progid, n, n, n))
        doc = members["word/document.xml"].decode("utf-8")
        members["word/document.xml"] = doc.replace("<w:sectPr", obj + "<w:sectPr", 1).encode("utf-8")
        names = order + [m for m in members if m not in order]
        return [(m, members[m]) for m in names]

    return _rewrite_zip(data, edit)


def embed_in_xlsx(data, name, inner, n):
    """An XLSX whose first sheet holds `inner` as the OLE object xl/embeddings/`name`."""
    kind, content_type, progid = EMBED_CT[os.path.splitext(name)[1]]

    def edit(members, order):
        members["xl/embeddings/" + name] = inner
        _add_override(members, "xl/embeddings/" + name, content_type)
        rels = "xl/worksheets/_rels/sheet1.xml.rels"
        if rels not in members:
            members[rels] = b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>'
            members[rels] = members[rels].replace(b"/>", b"></Relationships>")
        _add_relationship(members, rels, "rIdO%d" % n, kind, "../embeddings/" + name)
        sheet = members["xl/worksheets/sheet1.xml"].decode("utf-8")
        members["xl/worksheets/sheet1.xml"] = sheet.replace(
            "</worksheet>", '<oleObjects xmlns:r="%s"><oleObject progId="%s" shapeId="10%d" r:id="rIdO%d"/>'
            '</oleObjects></worksheet>' % (R, progid, 24 + n, n)).encode("utf-8")
        names = order + [m for m in members if m not in order]
        return [(m, members[m]) for m in names]

    return _rewrite_zip(data, edit)


EMBED_CLIENT = "Margaret Holloway"
EMBED_EMAIL = "m.holloway@example.org"
NOTE_AUTHOR = "Derek Banks"
NOTE_EMAIL = "derek.banks@example.org"
DEEP_SECRET = "rupert.ashdown@example.org"
BINARY_SECRET = "eleanor.whitcombe@example.org"


def make_embedding_docx(path):
    """A letter holding a fee schedule workbook (as Word embeds one), which holds a note
    (a document), which holds one more workbook: three levels below the letter. The letter
    also holds an OLE binary that is no Word or Excel document."""
    deep = openpyxl.Workbook()
    deep.active.append(["Contact", DEEP_SECRET])
    buf = io.BytesIO()
    deep.save(buf)
    note = docx.Document()
    note.add_paragraph("Note by %s, %s" % (NOTE_AUTHOR, NOTE_EMAIL))
    note.core_properties.author = NOTE_AUTHOR
    note_bytes = io.BytesIO()
    note.save(note_bytes)
    note_data = embed_in_docx(note_bytes.getvalue(), "Microsoft_Excel_Worksheet9.xlsx", buf.getvalue(), 9)
    schedule = openpyxl.Workbook()
    ws = schedule.active
    ws.title = "Fees"
    ws.append(["Client", "E-mail"])
    ws.append([EMBED_CLIENT, EMBED_EMAIL])
    schedule.properties.creator = NOTE_AUTHOR
    buf = io.BytesIO()
    schedule.save(buf)
    schedule_data = embed_in_xlsx(buf.getvalue(), "Microsoft_Word_Document2.docx", note_data, 2)
    letter = docx.Document()
    letter.add_paragraph("Dear %s, the fee schedule is below; write to %s." % (EMBED_CLIENT, EMBED_EMAIL))
    buf = io.BytesIO()
    letter.save(buf)
    data = embed_in_docx(buf.getvalue(), "Microsoft_Excel_Worksheet1.xlsx", schedule_data, 1)
    data = embed_in_docx(data, "oleObject1.bin", b"\xd0\xcf\x11\xe0 OLE " + BINARY_SECRET.encode(), 3)
    with open(path, "wb") as f:
        f.write(data)
