# Writes the seed PDFs of fuzz/corpus/pdf_coverage and fuzz/corpus/pdf_redact: small files with the
# structures the coverage scanner and the redaction writer look at.
#   python3 fuzz/make_pdf_seeds.py coverage fuzz/corpus/pdf_coverage
#   python3 fuzz/make_pdf_seeds.py redact fuzz/corpus/pdf_redact
import os, sys, zlib, struct

def pdf(objs, root=1, trailer_extra=""):
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offs = []
    for i, o in enumerate(objs, 1):
        offs.append(len(out))
        if isinstance(o, tuple):  # (dict, stream bytes)
            d, data = o
            out += f"{i} 0 obj\n{d[:-2]} /Length {len(data)} >>\nstream\n".encode() + data + b"\nendstream\nendobj\n"
        else:
            out += f"{i} 0 obj\n{o}\nendobj\n".encode()
    x = len(out)
    out += f"xref\n0 {len(objs)+1}\n0000000000 65535 f \n".encode()
    for o in offs: out += f"{o:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objs)+1} /Root {root} 0 R {trailer_extra}>>\nstartxref\n{x}\n%%EOF\n".encode()
    return out

def text(lines):
    s = "BT /F1 12 Tf\n"
    y = 700
    for l in lines:
        s += f"1 0 0 1 72 {y} Tm ({l}) Tj\n"; y -= 16
    return (s + "ET\n").encode()

font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
body = text(["Contact: john.smith@example.com today", "Signed by John Smith in London", "Nothing personal here"])

def doc(catalog_extra="", page_extra="", extra_objs=(), content=body, resources="/Font << /F1 4 0 R >>"):
    objs = [f"<< /Type /Catalog /Pages 2 0 R {catalog_extra} >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << {resources} >> /Contents 5 0 R {page_extra} >>",
            font, ("<< >>", content)]
    return pdf(objs + list(extra_objs))

seeds = {}
seeds["plain"] = doc()
seeds["annotations"] = doc(page_extra="/Annots [6 0 R 7 0 R 8 0 R]", extra_objs=[
    "<< /Type /Annot /Subtype /Text /Rect [72 600 92 620] /Contents (Note by John Smith) >>",
    "<< /Type /Annot /Subtype /Link /Rect [72 690 300 705] /A << /S /URI /URI (mailto:john.smith@example.com) >> >>",
    "<< /Type /Annot /Subtype /Redact /Rect [72 670 200 690] /OverlayText (REDACTED) >>"])
seeds["outline"] = doc(catalog_extra="/Outlines 6 0 R /PageMode /UseOutlines", extra_objs=[
    "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
    "<< /Title (John Smith file) /Parent 6 0 R /Dest [3 0 R /XYZ 0 792 0] >>"])
seeds["form_signature"] = doc(catalog_extra="/AcroForm << /Fields [6 0 R 7 0 R] /SigFlags 3 >>",
    page_extra="/Annots [6 0 R 7 0 R]", extra_objs=[
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (John Smith) /Rect [300 600 500 620] /P 3 0 R >>",
    "<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig) /Rect [300 500 500 540] /P 3 0 R /V 8 0 R >>",
    "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] /Contents <00> /Name (John Smith) >>"])
seeds["embedded_file"] = doc(catalog_extra="/Names << /EmbeddedFiles << /Names [(a.txt) 6 0 R] >> >>", extra_objs=[
    "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 7 0 R >> >>",
    ("<< /Type /EmbeddedFile >>", b"John Smith, 12 Baker Street")])
seeds["layers"] = doc(catalog_extra="/OCProperties << /OCGs [6 0 R] /D << /Order [6 0 R] /OFF [6 0 R] >> >>",
    resources="/Font << /F1 4 0 R >> /Properties << /oc1 6 0 R >>",
    content=b"/OC /oc1 BDC\n" + body + b"EMC\n", extra_objs=["<< /Type /OCG /Name (Hidden layer) >>"])
seeds["image_on_text_page"] = doc(resources="/Font << /F1 4 0 R >> /XObject << /Im1 6 0 R >>",
    content=body + b"q 144 0 0 144 72 400 cm /Im1 Do Q\n",
    extra_objs=[("<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>", zlib.compress(bytes(64*64*3)))])
seeds["rotated_cropped"] = doc(page_extra="/Rotate 90 /CropBox [20 20 590 770]")
seeds["flate_content"] = pdf(["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    font, ("<< /Filter /FlateDecode >>", zlib.compress(body))])

mode, outdir = sys.argv[1], sys.argv[2]
os.makedirs(outdir, exist_ok=True)
for name, data in seeds.items():
    if mode == "redact":
        # Span parameters read from the end: flavour, count, then (block, start, length, type) each.
        for flavour in (0, 1):
            tail = bytearray()
            tail += struct.pack(">HHHB", 1, 10, 10, 0)[::-1]
            tail += struct.pack(">HHHB", 0, 9, 22, 4)[::-1]
            tail += bytes([2, flavour])
            open(os.path.join(outdir, f"{name}_{'mupdf' if flavour else 'textlayer'}"), "wb").write(data + bytes(tail))
    else:
        open(os.path.join(outdir, name), "wb").write(data)
