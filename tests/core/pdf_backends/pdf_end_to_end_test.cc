// Redacted PDFs checked by independent oracles: the replaced surface must be gone from the
// raw bytes, from every object and decoded stream (qpdf) and from pdftotext's output; the
// token must be readable; every page must render.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>

#include "core/errors.h"
#include "core/pdf_backends/backend.h"
#include "core/pdf_backends/pdf_coverage.h"
#include "core/pdf_backends/redaction_writer.h"
#include "core/pdf_backends/textlayer_parser.h"
#include "core/pipeline.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/pdf_oracles.h"
#include "tests/support/scoped_env.h"
#include "tests/support/surface_detector.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::PageSpec;
using testing::read_bytes;
using testing::TempDir;
using testing::text_line;
using testing::text_pdf;

using testing::ScopedEnv;

// Four views of one output PDF, filled by inspect and searched by expect_gone. A name can survive
// in one view and be absent from another, so they are kept apart instead of being merged into a
// single verdict.
struct LeakCheck {
  std::string text;     // pdftotext output
  std::string objects;  // every object and decoded stream
  // The file as stored on disk. Text inside a compressed stream does not show up here, which is
  // why the decoded objects are searched as well; this view catches leftovers that no live object
  // refers to.
  std::string raw;
  bool renders = false;
};

// Runs the external readers over a finished output, so the file has to exist before the call.
// Whatever the renderer produces goes under the test's own temporary directory.
LeakCheck inspect(const fs::path& pdf, const TempDir& dir) {
  LeakCheck c;
  c.text = testing::pdftotext(pdf);
  c.objects = testing::decoded_objects(pdf);
  c.raw = read_bytes(pdf);
  c.renders = testing::pdftoppm_renders(pdf, dir / "render");
  return c;
}

// Searches for one contiguous, case-sensitive run of bytes in each view. A name that is drawn in
// two pieces would not match as a whole, so tests with wrapped names pass its words one by one.
// The checks are EXPECTs, so one failing view does not hide the other two.
void expect_gone(const LeakCheck& c, const std::string& secret) {
  EXPECT_EQ(c.text.find(secret), std::string::npos) << "pdftotext still shows " << secret << ":\n" << c.text;
  EXPECT_EQ(c.objects.find(secret), std::string::npos) << "a decoded stream still holds " << secret;
  EXPECT_EQ(c.raw.find(secret), std::string::npos) << "the raw bytes still hold " << secret;
}

// Runs the whole pipeline from input path to output path. The options hold a plain pointer to the
// registry, so the caller has to keep it alive during the call. The session comes from the caller,
// which lets one test run several documents through the same one.
ProcessingResult anonymize(const fs::path& in, const fs::path& out, const DetectorRegistry& registry,
                           Session& session) {
  ProcessOptions options{in, out, {}, &registry};
  return process_document(options, session);
}

// Runs each TEST_P body once per backend name. The environment is set by member initialisers, so
// it is in place before the body starts and lasts until the fixture is destroyed. GetParam() can
// be used there because gtest sets the parameter before it constructs the fixture.
class BothBackends : public ::testing::TestWithParam<const char*> {
 protected:
  ScopedEnv backend_{"QUORVEL_PDF_BACKEND", GetParam()};
  ScopedEnv config_{"QUORVEL_DISTRIBUTION_CONFIG", nullptr};
  ScopedEnv distribution_{"QUORVEL_DISTRIBUTION", nullptr};
};

TEST_P(BothBackends, HandWrittenType1PageLosesTheSecretsAndShowsTheTokens) {
  TempDir dir;
  // The address and the name stand on separate lines with innocent words around them, and the
  // third line holds no secret at all. That lets the test tell a precise redaction from one that
  // wipes the whole page.
  std::string content = text_line(72, 700, "Contact: john.smith@example.com today") +
                        text_line(72, 684, "Signed by John Smith in London") +
                        text_line(72, 668, "Nothing personal on this line");
  // The document information repeats the name as /Author. It lies outside the page text, yet
  // expect_gone covers it through the object and raw views.
  auto in = dir.write("letter.pdf", text_pdf({PageSpec{content}}, "", "<< /Author (John Smith) /Title (Memo) >>"));
  auto registry = testing::surface_registry({"John Smith"}, {"john.smith@example.com"});
  Session session = Session::create();
  auto result = anonymize(in, dir / "out.pdf", *registry, session);
  // One address and one name. The lowercase "john.smith" inside the address is not a second hit
  // for the name, and the /Author entry is not counted as an entity.
  ASSERT_EQ(result.entities.size(), 2u);

  LeakCheck c = inspect(dir / "out.pdf", dir);
  expect_gone(c, "john.smith@example.com");
  expect_gone(c, "John Smith");
  EXPECT_NE(c.text.find("[EMAIL_1]"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("[Person_1]"), std::string::npos) << c.text;
  // The remaining checks look for text next to the redactions: a full untouched line, then the
  // words before and after the address on the same line.
  EXPECT_NE(c.text.find("Nothing personal on this line"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("Contact:"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("today"), std::string::npos) << c.text;
  EXPECT_TRUE(c.renders);
  // The input is untouched.
  EXPECT_NE(read_bytes(in).find("John Smith"), std::string::npos);
}

TEST_P(BothBackends, MupdfLaidOutDocumentWithEmbeddedFonts) {
  TempDir dir;
  // MuPDF's own layout writes this file, so the fonts are embedded and the text is encoded
  // differently from the hand-written pages. Line breaks fall where the layout puts them, not
  // where the test chose.
  testing::write_story_pdf(dir / "story.pdf",
                           "<h1>Agreement</h1><p>This agreement is made between Jane Roe, reachable at "
                           "jane.roe@corp.example, and the supplier. Jane Roe signs below.</p>"
                           "<p>Second paragraph without personal data.</p>");
  auto registry = testing::surface_registry({"Jane Roe"}, {"jane.roe@corp.example"});
  Session session = Session::create();
  auto result = anonymize(dir / "story.pdf", dir / "out.pdf", *registry, session);
  // Entities are counted per occurrence: the name stands twice in the first paragraph and the
  // address once, which makes three.
  EXPECT_EQ(result.entities.size(), 3u);
  LeakCheck c = inspect(dir / "out.pdf", dir);
  expect_gone(c, "Jane Roe");
  expect_gone(c, "jane.roe@corp.example");
  EXPECT_NE(c.text.find("[Person_1]"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("[EMAIL_1]"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("Second paragraph"), std::string::npos) << c.text;
  EXPECT_TRUE(c.renders);
}

TEST_P(BothBackends, TwoColumnRotatedAndCroppedPages) {
  TempDir dir;
  // Page 1: two columns; the name wraps within the left column.
  std::string columns;
  const char* left[] = {"The buyer is John", "Smith of 1 High", "Street, London."};
  const char* right[] = {"Der Kaeufer ist Hans", "Mueller aus der", "Hauptstrasse 5."};
  for (int i = 0; i < 3; ++i) {
    // Both columns share the baselines 700, 686 and 672. A parser that simply read along a
    // baseline would join "The buyer is John" to "Der Kaeufer ist Hans" and lose both wrapped
    // names.
    columns += text_line(50, 700 - 14 * i, left[i]);
    columns += text_line(330, 700 - 14 * i, right[i]);
  }
  // Page 2: rotated a quarter turn. Page 3: a crop box away from the media box's corner.
  std::vector<PageSpec> pages = {
      PageSpec{columns},
      PageSpec{text_line(72, 500, "Rotated page mentions Hans Mueller here"), "[0 0 612 792]", "/Rotate 90"},
      PageSpec{text_line(150, 600, "Cropped page names John Smith too"), "[0 0 612 792]",
               "/CropBox [100 100 500 700]"},
  };
  auto in = dir.write("layout.pdf", text_pdf(pages));

  // The text-layer parser is called directly here, whichever backend the parameter selects, so the
  // layout expectations up to the registry below are the same in both runs.
  auto parsed = TextLayerQpdfParser().parse(in);
  std::vector<std::string> texts;
  for (const auto& b : parsed.text_blocks) texts.push_back(b.block_id + "=" + b.text);
  // Wrapped lines are joined by one space, giving one block per column. Page numbers in the ids
  // start at 0 and the block number starts again on each page.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "pdf/page_0/textlayer_block_0=The buyer is John Smith of 1 High Street, London.",
                       "pdf/page_0/textlayer_block_1=Der Kaeufer ist Hans Mueller aus der Hauptstrasse 5.",
                       "pdf/page_1/textlayer_block_0=Rotated page mentions Hans Mueller here",
                       "pdf/page_2/textlayer_block_0=Cropped page names John Smith too"}));
  // Cropped page: coordinates from the crop box's top-left corner (x 150-100, y 700-600-height).
  const auto& cropped = parsed.text_blocks[3].runs.at(0);
  EXPECT_NEAR((*cropped.bbox)[0], 50.0, 0.01);
  // Index 3 is the lower edge, measured downwards. The baseline lies 700 - 600 = 100 points below
  // the top of the crop box, and the part below the baseline adds 12 * 0.22 = 2.64, so about
  // 102.64 is expected, give or take one point.
  EXPECT_NEAR((*cropped.bbox)[3], 100.0 + 12 * 0.22, 1.0);

  auto registry = testing::surface_registry({"John Smith", "Hans Mueller"});
  Session session = Session::create();
  auto result = anonymize(in, dir / "out.pdf", *registry, session);
  // Both names on the first page, one on the rotated page and one on the cropped page.
  EXPECT_EQ(result.entities.size(), 4u);
  LeakCheck c = inspect(dir / "out.pdf", dir);
  // The names are split over two lines on the first page, so a search for a full name would find
  // nothing there even in the input. Searching for each word alone catches a redaction that
  // covered just one of the two lines.
  for (const char* part : {"John", "Smith", "Hans", "Mueller"}) expect_gone(c, part);
  EXPECT_NE(c.text.find("[Person_1]"), std::string::npos);
  EXPECT_NE(c.text.find("[Person_2]"), std::string::npos);
  // This word stands on the line below the end of a wrapped name, so it shows that the redaction
  // stayed within the name's own lines.
  EXPECT_NE(c.text.find("Hauptstrasse"), std::string::npos);
  EXPECT_NE(c.text.find("Rotated page mentions"), std::string::npos);
  EXPECT_TRUE(c.renders);
}

// Text reached indirectly: inside a form XObject, and marked content carrying the same words
// as /ActualText and /Alt.
TEST_P(BothBackends, FormXObjectAndMarkedContentText) {
  TempDir dir;
  testing::PdfBuilder b;
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // The form brings its own /Resources so that /F1 resolves inside it. Its text sits on the
  // baseline y = 0, and the box starts at -5 to leave room for the parts of letters below that
  // line.
  const int form = b.add_stream(text_line(0, 0, "Stamped for John Smith"),
                                "/Type /XObject /Subtype /Form /BBox [0 -5 300 20] /Resources << /Font << /F1 " +
                                    std::to_string(font) + " 0 R >> >>");
  // The marked content repeats the name in its property list, where no text operator shows it, so
  // redacting the visible glyphs is not enough. After EMC the form is drawn with its origin moved
  // to (72, 600).
  const int content = b.add_stream("/Span << /ActualText (John Smith) /Alt (John Smith) >> BDC\n" +
                                   text_line(72, 700, "Name: John Smith") + "EMC\nq 1 0 0 1 72 600 cm /Fm0 Do Q\n");
  // The page names its parent and the parent lists the page, so the tree's object number is
  // reserved first and its body set once the page number is known.
  const int tree = b.reserve();
  const int page = b.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 612 792] "
                         "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> /XObject << /Fm0 " +
                         std::to_string(form) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
  b.set(tree, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  auto in = dir.write("indirect.pdf", b.build(b.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>")));
  auto registry = testing::surface_registry({"John Smith"});
  Session session = Session::create();
  auto result = anonymize(in, dir / "out.pdf", *registry, session);
  // The visible line and the form's line count as one entity each. The /ActualText and /Alt copies
  // add none, but they must still be gone from the output.
  EXPECT_EQ(result.entities.size(), 2u);
  LeakCheck c = inspect(dir / "out.pdf", dir);
  expect_gone(c, "John Smith");
  // The surname alone is searched too, which catches a half-removed name that the full search
  // would miss.
  expect_gone(c, "Smith");
  // The rest of the form's text has to survive: emptying or dropping the whole form would hide the
  // name but fail here.
  EXPECT_NE(c.text.find("Stamped for"), std::string::npos) << c.text;
  EXPECT_TRUE(c.renders);
}

// Annotation, form, bookmark, attached file, open action, XMP and document information, all
// carrying the secret: the output has none of them and the scanners report them.
std::string structures_pdf(const fs::path& attachment_dir) {
  testing::PdfBuilder b;
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Both the page tree and the page are reserved up front. The widget below points to its page
  // through /P while the page lists the widget in /Annots, so one of the two numbers has to exist
  // before its object does.
  const int tree = b.reserve();
  const int page = b.reserve();
  const int content = b.add_stream(text_line(72, 700, "Body text names John Smith once"));
  const int note = b.add("<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (Call John Smith) >>");
  const int link = b.add("<< /Type /Annot /Subtype /Link /Rect [72 690 200 712] /A << /S /URI /URI "
                         "(https://example.com/John Smith) >> >>");
  // One dictionary serves as both the form field and its widget annotation. It is therefore
  // reachable along two paths, the page's /Annots and the catalog's /AcroForm, and removing just
  // one of them would leave the value in the file.
  const int field = b.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (John Smith) /Rect [72 600 300 620] "
                          "/P " + std::to_string(page) + " 0 R >>");
  b.set(page, "<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
              "/F1 " + std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R /Annots [" +
              std::to_string(note) + " 0 R " + std::to_string(link) + " 0 R " + std::to_string(field) + " 0 R] >>");
  b.set(tree, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  // Reserved for the same reason as the page tree: the bookmark names its parent, and the parent
  // names the bookmark as first and last child.
  const int outlines = b.reserve();
  const int item = b.add("<< /Title (John Smith chapter) /Parent " + std::to_string(outlines) + " 0 R /Dest [" +
                         std::to_string(page) + " 0 R /Fit] >>");
  b.set(outlines, "<< /Type /Outlines /First " + std::to_string(item) + " 0 R /Last " + std::to_string(item) +
                      " 0 R /Count 1 >>");
  // The attachment is reached through a chain: the catalog's /Names, the file specification, then
  // this stream. The name stands in the stream's content, so the decoded view has to open it to
  // see it.
  const int file = b.add_stream("attachment about John Smith", "/Type /EmbeddedFile");
  const int spec = b.add("<< /Type /Filespec /F (notes.txt) /EF << /F " + std::to_string(file) + " 0 R >> >>");
  const int xmp = b.add_stream("<x:xmpmeta><dc:creator>John Smith</dc:creator></x:xmpmeta>",
                               "/Type /Metadata /Subtype /XML");
  const int root = b.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R /Outlines " +
                         std::to_string(outlines) + " 0 R /AcroForm << /Fields [" + std::to_string(field) +
                         " 0 R] >> /Names << /EmbeddedFiles << /Names [(notes.txt) " + std::to_string(spec) +
                         " 0 R] >> >> /OpenAction << /S /JavaScript /JS (app.alert('John Smith')) >> /Metadata " +
                         std::to_string(xmp) + " 0 R >>");
  // The information dictionary hangs off the trailer, not the catalog, so it is set separately and
  // before build writes the file.
  b.set_trailer_extra("/Info " + std::to_string(b.add("<< /Author (John Smith) /Producer (hand) >>")) + " 0 R");
  (void)attachment_dir;
  return b.build(root);
}

TEST_P(BothBackends, StructuresOutsideThePageContentAreRemovedAndReported) {
  TempDir dir;
  auto in = dir.write("structures.pdf", structures_pdf(dir.path()));
  auto registry = testing::surface_registry({"John Smith"});
  Session session = Session::create();
  auto result = anonymize(in, dir / "out.pdf", *registry, session);

  std::vector<std::string> codes;
  for (const auto& w : result.warnings) codes.push_back(w.code);
  // The parameter is a C string; wrapping it in std::string compares the characters, where a bare
  // == would compare two pointers.
  if (std::string(GetParam()) == "mupdf") {
    // The vectors are compared as a whole, so the order of the warnings is fixed as well as their
    // set, and it differs between the backends. MuPDF's list has no separate form warning,
    // although the file holds a form field.
    EXPECT_EQ(codes, (std::vector<std::string>{"PDF_EMBEDDED_FILE_UNSUPPORTED", "PDF_ANNOTATION_UNSUPPORTED",
                                               "PDF_LINK_UNSUPPORTED", "PDF_BOOKMARK_UNSUPPORTED"}));
  } else {
    EXPECT_EQ(codes, (std::vector<std::string>{"PDF_ANNOTATION_UNSUPPORTED", "PDF_BOOKMARK_UNSUPPORTED",
                                               "PDF_FORM_UNSUPPORTED", "PDF_EMBEDDED_FILE_UNSUPPORTED",
                                               "PDF_LINK_UNSUPPORTED"}));
  }
  // Removing the structures is not enough to release the file: with false passed, these warnings
  // must still block the download.
  EXPECT_TRUE(result.blocks_download(false));

  LeakCheck c = inspect(dir / "out.pdf", dir);
  expect_gone(c, "John Smith");
  EXPECT_NE(c.text.find("[Person_1]"), std::string::npos);
  // Looks for the structures themselves, so one left standing with the name blanked out would fail
  // too. As a substring, "/EmbeddedFile" also matches the "/EmbeddedFiles" name tree. The producer
  // is searched with its input value, so an entry with another value is allowed.
  for (const char* key : {"/Annots", "/AcroForm", "/Outlines", "/EmbeddedFile", "/OpenAction", "/JavaScript",
                          "/Metadata", "/Author", "/Producer (hand)"})
    EXPECT_EQ(c.objects.find(key), std::string::npos) << key;
  EXPECT_TRUE(c.renders);
}

TEST(PdfCoverage, SignaturesImagesRedactAnnotationsAndNonPdfs) {
  TempDir dir;
  // A signed document: only the informational warning.
  auto signed_pdf = dir.write(
      "signed.pdf", text_pdf({PageSpec{text_line(72, 700, "Signed text")}},
                             "/AcroForm << /SigFlags 3 /Fields [] >>"));
  // Whole warnings are compared: code, message and severity. The /AcroForm here has an empty field
  // list, and it must not add a form warning of its own.
  std::vector<Warning_> expected = {Warning_("PDF_SIGNATURE_WILL_INVALIDATE",
                                             "cryptographic signature will be invalidated", "informational")};
  EXPECT_EQ(scan_pdf(signed_pdf), expected);
  // Only a Redact annotation: MuPDF's scanner ignores it, the text-layer one reports it.
  auto redact = dir.write("redact.pdf", text_pdf({PageSpec{text_line(72, 700, "Some text"), "[0 0 612 792]",
                                                           "/Annots [<< /Type /Annot /Subtype /Redact /Rect [0 0 9 9] "
                                                           "/OverlayText (John Smith) >>]"}}));
  EXPECT_TRUE(scan_pdf(redact).empty());
  // The size is asserted first because the next line indexes element 0, which an empty result does
  // not have.
  ASSERT_EQ(scan_textlayer_qpdf(redact).size(), 1u);
  EXPECT_EQ(scan_textlayer_qpdf(redact)[0].code, "PDF_ANNOTATION_UNSUPPORTED");
  // A text page with a logo: risky image warning; a scanned page: none.
  testing::PdfBuilder b;
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // A 2 by 2 image with one 8-bit gray component needs exactly 2 * 2 * 1 = 4 bytes, so the stream
  // data is four identical bytes.
  const int logo = b.add_stream(std::string(4, '\x80'), "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                                        "/ColorSpace /DeviceGray /BitsPerComponent 8");
  // The matrix scales the unit square of the image to 50 by 50 points at (400, 700), small beside
  // the 612 by 792 page and clear of the text line.
  const int content = b.add_stream(text_line(72, 700, "Letterhead") + "q 50 0 0 50 400 700 cm /Im0 Do Q\n");
  const int tree = b.reserve();
  const int page = b.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 612 792] "
                         "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> /XObject << /Im0 " +
                         std::to_string(logo) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
  b.set(tree, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  auto logo_pdf = dir.write("logo.pdf", b.build(b.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>")));
  EXPECT_EQ(scan_pdf(logo_pdf), (std::vector<Warning_>{Warning_(
                                    "PDF_IMAGE_UNCHECKED",
                                    "embedded images on text-layer PDF pages are not OCR-checked", "risky")}));
  // On this file the two scanners must agree completely, unlike on the Redact annotation above.
  EXPECT_EQ(scan_textlayer_qpdf(logo_pdf), scan_pdf(logo_pdf));
  // The scan is made from the logo page itself. The same picture that raised a warning beside a
  // text layer raises none once the whole page is an image.
  testing::write_scanned_pdf(logo_pdf, dir / "scan.pdf", 30);
  EXPECT_TRUE(scan_pdf(dir / "scan.pdf").empty());
  EXPECT_TRUE(scan_textlayer_qpdf(dir / "scan.pdf").empty());
  // Not a PDF at all.
  auto text = dir.write("plain.pdf", "hello, not a pdf");
  // Input that is no PDF gives an empty list from both scanners, not an exception.
  EXPECT_TRUE(scan_pdf(text).empty());
  EXPECT_TRUE(scan_textlayer_qpdf(text).empty());
}

TEST_P(BothBackends, EncryptedFiles) {
  TempDir dir;
  auto plain = dir.write("plain.pdf", text_pdf({PageSpec{text_line(72, 700, "Secret of John Smith")}}));
  // With an empty user password a reader can open the file without asking, yet its contents are
  // still encrypted on disk.
  testing::write_encrypted_pdf(plain, dir / "open.pdf", "");
  testing::write_encrypted_pdf(plain, dir / "locked.pdf", "user-pass");
  auto registry = testing::surface_registry({"John Smith"});
  Session session = Session::create();
  // An empty user password is processed; the output is not encrypted.
  anonymize(dir / "open.pdf", dir / "out.pdf", *registry, session);
  LeakCheck c = inspect(dir / "out.pdf", dir);
  expect_gone(c, "John Smith");
  EXPECT_NE(c.text.find("[Person_1]"), std::string::npos);
  // Searching the object dump for the key shows that the encryption was not carried over to the
  // output.
  EXPECT_EQ(c.objects.find("/Encrypt"), std::string::npos);
  // A real password is refused, and nothing is written.
  const std::string reason =
      std::string(GetParam()) == "mupdf" ? "password-protected pdf" : "password-protected pdf (TextLayer Mac lab)";
  // FAIL returns from the test, so reaching it means the locked file was accepted. An exception of
  // any other type is not caught here and fails the test as well.
  try {
    anonymize(dir / "locked.pdf", dir / "locked.out.pdf", *registry, session);
    FAIL() << "no error";
  } catch (const EncryptedFileError& e) {
    // The full message is compared, including the path and the wording that depends on the
    // backend.
    EXPECT_EQ(std::string(e.what()), (dir / "locked.pdf").string() + ": encrypted file rejected — " + reason);
  }
  EXPECT_FALSE(fs::exists(dir / "locked.out.pdf"));
}

TEST_P(BothBackends, ScannedPageIsReadByOcrAndItsPixelsRedacted) {
  TempDir dir;
  auto text = dir.write("source.pdf",
                        text_pdf({PageSpec{text_line(40, 120, "INVOICE FOR MARGARET THATCHER", 20) +
                                               text_line(40, 80, "PAYABLE WITHIN THIRTY DAYS", 20),
                                           "[0 0 420 200]"}}));
  testing::write_scanned_pdf(text, dir / "scan.pdf", 200);
  // Checks the test's own premise. If the scan still had a text layer, the name could be found and
  // removed without OCR and the rest would prove nothing.
  EXPECT_EQ(testing::pdftotext(dir / "scan.pdf").find("INVOICE"), std::string::npos);  // no text layer

  auto registry = testing::surface_registry({"MARGARET THATCHER"});
  Session session = Session::create();
  auto result = anonymize(dir / "scan.pdf", dir / "out.pdf", *registry, session);
  ASSERT_EQ(result.entities.size(), 1u);
  // The block id shows where the entity came from: an OCR block on page 0, not a text-layer block.
  EXPECT_EQ(result.entities[0].span().block_id(), "pdf/page_0/ocr/block_0");
  for (const auto& w : result.warnings) EXPECT_NE(w.code, "PDF_OCR_UNRELIABLE") << w.message;

  // The name exists in this input as pixels, so the byte and text searches of expect_gone would
  // pass even on an untouched copy. Here the views serve to check the token and the rendering; the
  // second scan below checks the removal.
  LeakCheck c = inspect(dir / "out.pdf", dir);
  EXPECT_NE(c.text.find("[Person_1]"), std::string::npos) << c.text;
  EXPECT_TRUE(c.renders);
  // Read the output's pixels again: the name is gone, the rest is still there.
  auto reread = PdfParser().parse(dir / "out.pdf");
  // Turning the output into a scan again leaves just what can be seen on the page, so the parser
  // has to read the painted pixels and cannot lean on the token's text.
  testing::write_scanned_pdf(dir / "out.pdf", dir / "rescan.pdf", 200);
  auto ocr = PdfParser().parse(dir / "rescan.pdf");
  std::string seen;
  for (const auto& b : ocr.text_blocks) seen += b.text + "\n";
  EXPECT_EQ(seen.find("THATCHER"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("MARGARET"), std::string::npos) << seen;
  // The control word guards against an empty or failed reading, which would satisfy the two
  // searches for the name without any redaction.
  EXPECT_NE(seen.find("PAYABLE"), std::string::npos) << seen;
}

// Sheets fed sideways or upside down: the page is upright, its image turned. The scan is read
// the right way up, the name painted over where it stands in the turned image, and a reader
// of the output's pixels finds the rest but not the name.
TEST_P(BothBackends, TurnedScansAreReadUprightAndRedacted) {
  TempDir dir;
  std::string lines;
  const char* kLines[] = {"LEASE AGREEMENT NUMBER SEVEN", "INVOICE FOR MARGARET THATCHER",
                          "PAYABLE WITHIN THIRTY DAYS", "THE TENANT PAYS THE RENT MONTHLY",
                          "THE LANDLORD KEEPS THE DEPOSIT"};
  // Five lines with baselines from 260 down to 60 in steps of 50. The name is on the second, so
  // there is text on both sides of it whichever way the sheet is turned.
  for (int i = 0; i < 5; ++i) lines += text_line(40, 260 - 50 * i, kLines[i], 20);
  auto text = dir.write("source.pdf", text_pdf({PageSpec{lines, "[0 0 520 300]"}}));
  auto registry = testing::surface_registry({"MARGARET THATCHER"});
  // Each angle gets its own file names and its own session, so nothing carries over from one round
  // to the next. The trace adds the angle to any failure message.
  for (int turn : {90, 180, 270}) {
    SCOPED_TRACE(turn);
    const fs::path scan = dir / ("turned" + std::to_string(turn) + ".pdf");
    const fs::path out = dir / ("out" + std::to_string(turn) + ".pdf");
    // The fourth argument stays 0 and the fifth turns the image. The rotated-scan test further
    // down uses the fourth instead, where it is the page that is rotated.
    testing::write_scanned_pdf(text, scan, 200, 0, turn);
    Session session = Session::create();
    auto result = anonymize(scan, out, *registry, session);
    ASSERT_EQ(result.entities.size(), 1u);
    // Reading the exact name shows that the sheet was turned upright before recognition, not just
    // that some entity was found.
    EXPECT_EQ(result.entities[0].text(), "MARGARET THATCHER");
    for (const auto& w : result.warnings) EXPECT_NE(w.code, "PDF_OCR_UNRELIABLE") << w.message;
    const fs::path rescan = dir / ("rescan" + std::to_string(turn) + ".pdf");
    testing::write_scanned_pdf(out, rescan, 200);
    std::string seen;
    for (const auto& b : PdfParser().parse(rescan).text_blocks) seen += b.text + "\n";
    EXPECT_EQ(seen.find("THATCHER"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("MARGARET"), std::string::npos) << seen;
    EXPECT_NE(seen.find("PAYABLE"), std::string::npos) << seen;
    // Together with the word above, this covers the third and the last line, so a mask painted at
    // the place the name has on the upright sheet and hitting other lines would be noticed.
    EXPECT_NE(seen.find("DEPOSIT"), std::string::npos) << seen;
  }
}

// A scanned letter placed as an image on a typed exhibit page: its text is read by OCR besides
// the text layer, the addressee is redacted in the image's pixels, the typed text stays.
TEST_P(BothBackends, ImagesOnTypedPagesAreReadAndRedacted) {
  TempDir dir;
  auto letter = dir.write("letter.pdf", text_pdf({PageSpec{text_line(30, 150, "DEAR MARGARET THATCHER", 20) +
                                                               text_line(30, 110, "YOUR DEPOSIT IS RETURNED", 20) +
                                                               text_line(30, 70, "WITHIN THIRTY DAYS", 20),
                                                           "[0 0 420 200]"}}));
  const fs::path exhibit = dir / "exhibit.pdf";
  testing::write_exhibit_pdf(letter, exhibit, 200, "Exhibit 7 to the witness statement (scanned copy below).");
  auto parsed = PdfParser().parse(exhibit);
  std::string ocr_text;
  // Gathers the OCR blocks alone. The page also has a typed line, whose blocks must stay out of
  // this string for the next two checks to mean anything.
  for (const auto& b : parsed.text_blocks)
    if (is_ocr_block_id(b.block_id)) ocr_text += b.text + "\n";
  EXPECT_NE(ocr_text.find("MARGARET THATCHER"), std::string::npos) << ocr_text;
  EXPECT_EQ(ocr_text.find("Exhibit"), std::string::npos) << "typed text read twice: " << ocr_text;

  auto registry = testing::surface_registry({"MARGARET THATCHER"});
  Session session = Session::create();
  auto result = anonymize(exhibit, dir / "out.pdf", *registry, session);
  // One hit, and the next line ties it to the image: the typed sentence does not contain the name.
  ASSERT_EQ(result.entities.size(), 1u);
  EXPECT_TRUE(is_ocr_block_id(result.entities[0].span().block_id()));
  testing::write_scanned_pdf(dir / "out.pdf", dir / "rescan.pdf", 200);
  std::string seen;
  for (const auto& b : PdfParser().parse(dir / "rescan.pdf").text_blocks) seen += b.text + "\n";
  EXPECT_EQ(seen.find("THATCHER"), std::string::npos) << seen;
  EXPECT_NE(seen.find("DEPOSIT"), std::string::npos) << seen;
  // The rescan reads typed text and letter alike as pixels, so this word shows that the typed line
  // is still visible after the image was redacted.
  EXPECT_NE(seen.find("Exhibit"), std::string::npos) << seen;

  // A logo-sized image is not read.
  auto small = dir.write("small.pdf", text_pdf({PageSpec{text_line(5, 20, "MARGARET", 10), "[0 0 60 40]"}}));
  testing::write_exhibit_pdf(small, dir / "logo.pdf", 200, "Letterhead with a small logo.");
  for (const auto& b : PdfParser().parse(dir / "logo.pdf").text_blocks) EXPECT_FALSE(is_ocr_block_id(b.block_id));
}

// A name broken by a line end reads as one span: the OCR block is the paragraph, not the line.
TEST(PdfOcr, ANameAcrossScannedLinesIsOneSpan) {
  TempDir dir;
  // The name is split right at the line end, first name above and surname below, with baselines 24
  // points apart at size 18.
  auto source = dir.write("letter.pdf", text_pdf({PageSpec{text_line(30, 160, "THE COMPANY IS REPRESENTED BY MARGARET", 18) +
                                                               text_line(30, 136, "THATCHER, ACTING UNDER ITS CHARTER.", 18),
                                                           "[0 0 520 220]"}}));
  testing::write_scanned_pdf(source, dir / "scan.pdf", 200);
  std::string blocks;
  bool joined = false;
  for (const auto& b : PdfParser().parse(dir / "scan.pdf").text_blocks) {
    blocks += b.block_id + " " + b.text + "\n";
    // The search is made within each block, not in the collected text, because an entity's span
    // names a single block. The collected ids and texts are there for the failure message.
    joined = joined || b.text.find("MARGARET THATCHER") != std::string::npos;
  }
  EXPECT_TRUE(joined) << blocks;
}

// A two-column scan keeps its columns apart: no block runs across the gutter.
TEST(PdfOcr, TwoColumnScansKeepTheirColumnsApart) {
  TempDir dir;
  const char* left[] = {"THE TENANT OF THE FLAT IS", "MARGARET THATCHER WHO", "PAYS THE RENT EVERY MONTH"};
  const char* right[] = {"DEPOSITS ARE RETURNED", "WITHIN THIRTY DAYS AFTER", "THE LEASE HAS ENDED"};
  std::string content;
  for (int i = 0; i < 3; ++i)
    content += text_line(30, 200 - 30 * i, left[i], 14) + text_line(330, 200 - 30 * i, right[i], 14);
  auto source = dir.write("columns.pdf", text_pdf({PageSpec{content, "[0 0 600 240]"}}));
  testing::write_scanned_pdf(source, dir / "scan.pdf", 200);
  std::string blocks;
  bool crossed = false;
  for (const auto& b : PdfParser().parse(dir / "scan.pdf").text_blocks) {
    blocks += b.text + "\n";
    // The two words come from the first line of each column, which share a baseline. Finding both
    // in one block means a line was read straight across the gap.
    crossed = crossed || (b.text.find("TENANT") != std::string::npos && b.text.find("DEPOSITS") != std::string::npos);
  }
  // This phrase runs from the second line of the left column into the third, so it also shows that
  // lines within a column are still joined.
  EXPECT_NE(blocks.find("MARGARET THATCHER WHO PAYS THE RENT"), std::string::npos) << blocks;
  EXPECT_FALSE(crossed) << blocks;
}

// Scanned pages are read side by side, one tesseract process each; the reading is the serial
// one, block for block and box for box.
TEST(PdfOcr, PagesReadSideBySideGiveTheSerialReading) {
  TempDir dir;
  const char* kTexts[] = {"FIRST PAGE OF THE LEASE", "SECOND PAGE NAMES MARGARET THATCHER", "THIRD PAGE IS SIGNED"};
  std::vector<fs::path> scans;
  for (int i = 0; i < 3; ++i) {
    auto source = dir.write("page" + std::to_string(i) + ".pdf",
                            text_pdf({PageSpec{text_line(30, 120, kTexts[i], 20) + text_line(30, 80, "PAYABLE MONTHLY", 20),
                                               "[0 0 480 200]"}}));
    scans.push_back(dir / ("scan" + std::to_string(i) + ".pdf"));
    // The middle sheet is fed upside down, so the comparison between serial and parallel reading
    // covers a page that has to be turned as well.
    testing::write_scanned_pdf(source, scans.back(), 200, 0, i == 1 ? 180 : 0);
  }
  QPDF merged;
  merged.emptyPDF();
  // The source files have to outlive the write below: qpdf can leave the stream data of copied
  // pages in the source and fetch it when the merged file is written. Unique pointers also keep
  // each QPDF at a fixed address while the vector grows.
  std::vector<std::unique_ptr<QPDF>> inputs;
  for (const auto& scan : scans) {
    inputs.push_back(std::make_unique<QPDF>());
    inputs.back()->processFile(scan.c_str());
    // The false appends each page at the end, so the merged order follows the scans and page ids
    // 0, 1 and 2 match the three texts.
    for (auto& page : QPDFPageDocumentHelper(*inputs.back()).getAllPages())
      QPDFPageDocumentHelper(merged).addPage(page, false);
  }
  const fs::path three = dir / "three.pdf";
  QPDFWriter writer(merged, three.c_str());
  writer.write();

  // The thread count is set for one parse at a time and restored when the lambda returns, so the
  // two readings differ in that setting alone.
  auto read = [&](const char* threads) {
    testing::ScopedEnv env("QUORVEL_OCR_THREADS", threads);
    return PdfParser().parse(three);
  };
  const ParsedDocument serial = read("1");
  const ParsedDocument parallel = read("3");
  // Sizes are asserted before the loop because it indexes both results with the same counter; the
  // run counts inside are asserted for the same reason.
  ASSERT_EQ(serial.text_blocks.size(), parallel.text_blocks.size());
  for (std::size_t i = 0; i < serial.text_blocks.size(); ++i) {
    EXPECT_EQ(parallel.text_blocks[i].block_id, serial.text_blocks[i].block_id);
    EXPECT_EQ(parallel.text_blocks[i].text, serial.text_blocks[i].text);
    ASSERT_EQ(parallel.text_blocks[i].runs.size(), serial.text_blocks[i].runs.size());
    for (std::size_t r = 0; r < serial.text_blocks[i].runs.size(); ++r)
      EXPECT_EQ(parallel.text_blocks[i].runs[r].bbox, serial.text_blocks[i].runs[r].bbox);
  }
  EXPECT_EQ(parallel.warnings, serial.warnings);
  std::string all;
  for (const auto& b : parallel.text_blocks) all += b.block_id + " " + b.text + "\n";
  // Expects the upside-down sheet as page 1 with its text in the right order. Results stored as
  // the readers finish, not by page, could put another sheet's text under this id.
  EXPECT_NE(all.find("pdf/page_1/ocr/block_0 SECOND PAGE NAMES MARGARET"), std::string::npos) << all;
  EXPECT_NE(all.find("pdf/page_2/ocr/"), std::string::npos) << all;
}

TEST(PdfOcr, RotatedScanGivesUnrotatedRectanglesAndMissingTesseractFails) {
  TempDir dir;
  auto text = dir.write("source.pdf", text_pdf({PageSpec{text_line(40, 100, "ROTATED SCAN TEXT", 20),
                                                         "[0 0 420 200]"}}));
  // The page is 420 by 200 as displayed; with a page rotation of 90 it is stored as 200 by 420,
  // and the rectangles are expected in that stored space.
  testing::write_scanned_pdf(text, dir / "scan90.pdf", 150, 90);
  auto parsed = TextLayerQpdfParser().parse(dir / "scan90.pdf");
  ASSERT_FALSE(parsed.text_blocks.empty());
  EXPECT_NE(parsed.text_blocks[0].text.find("ROTATED"), std::string::npos) << parsed.text_blocks[0].text;
  // Stored page is 200 wide and 420 high; the text runs down the stored page.
  const BBox r = *parsed.text_blocks[0].runs[0].bbox;
  // A line of text is wider than it is high when upright. Here the box must be the other way
  // round, and the next two checks allow half a point beyond the stored page size.
  EXPECT_LT(r[2] - r[0], r[3] - r[1]);
  EXPECT_LE(r[2], 200.5);
  EXPECT_LE(r[3], 420.5);

  // Tesseract runs as a separate process found through PATH, so pointing PATH at an empty place
  // makes it unavailable. The old value is copied into a string first, since the pointer from
  // getenv may not stay valid after setenv.
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  // The checks between the two setenv calls are EXPECTs, which record a failure and go on, so PATH
  // is restored even when one of them fails.
  EXPECT_THROW(TextLayerQpdfParser().parse(dir / "scan90.pdf"), OcrUnavailableError);
  EXPECT_NO_THROW(TextLayerQpdfParser().parse(text));  // no scanned page: not affected
  ::setenv("PATH", old.c_str(), 1);
}

// These strings are what the fixture puts into the environment and what the tests compare
// GetParam() with, so all three places have to change together.
INSTANTIATE_TEST_SUITE_P(Pdf, BothBackends, ::testing::Values("mupdf", "textlayer_qpdf"));

// Turns the outcome of a parse into a string that can be compared. A successful parse gives "<no
// error>", which matches no expected message, and an exception of another type passes through and
// fails the calling test.
std::string parse_failure(const fs::path& path) {
  try {
    TextLayerQpdfParser().parse(path);
  } catch (const QuorvelError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(PdfParserErrors, MalformedAndEmptyFiles) {
  TempDir dir;
  const std::string good = text_pdf({PageSpec{text_line(72, 700, "Hello John Smith")}});
  auto blank = dir.write("blank.pdf", text_pdf({PageSpec{""}, PageSpec{""}}));
  // Every page is blank, so there is nothing to process and the parser reports an error. With one
  // readable page, as in the mixed file below, a blank page is just a warning.
  EXPECT_EQ(parse_failure(blank), blank.string() + ": no text layer (TextLayer parser)");
  try {
    PdfParser().parse(blank);
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("no text layer"), std::string::npos);
  }
  // A blank page among text pages: a risky warning, parsing goes on.
  auto mixed = dir.write("mixed.pdf", text_pdf({PageSpec{""}, PageSpec{text_line(72, 700, "Text")}}));
  auto parsed = TextLayerQpdfParser().parse(mixed);
  ASSERT_EQ(parsed.warnings.size(), 1u);
  EXPECT_EQ(parsed.warnings[0].code, "PDF_NO_TEXT_PAGE_SKIPPED");
  EXPECT_EQ(parsed.warnings[0].message,
            "PDF page 1 has no extractable text and was skipped; TextLayer OCR did not run because no page image "
            "content was detected.");
  // The message counts pages from 1 and the id from 0: the blank first page is "page 1" in the
  // warning, while the text on the second page gets "page_1" in its block id.
  EXPECT_EQ(parsed.text_blocks.at(0).block_id, "pdf/page_1/textlayer_block_0");

  // Each entry breaks at a different depth: no bytes, no objects, no syntax, half a file, and a
  // page tree whose node lists itself as its own child, so that a simple walk down the tree would
  // not end.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"empty.pdf", ""},
      {"header-only.pdf", "%PDF-1.7\n"},
      {"garbage.pdf", "%PDF-1.4\n" + std::string(4000, '\xff')},
      {"truncated.pdf", good.substr(0, good.size() / 2)},
      {"loop.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [2 0 R] "
                   "/Count 1 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF"},
  };
  // A file without its cross-reference table is repaired and read.
  EXPECT_EQ(TextLayerQpdfParser().parse(dir.write("no-xref.pdf", good.substr(0, good.find("xref")))).text_blocks.size(),
            1u);
  for (const auto& [name, bytes] : broken) {
    auto path = dir.write(name, bytes);
    const std::string message = parse_failure(path);
    // rfind with position 0 tests for a prefix. "<no error>" does not start with the path, so a
    // broken file that parses after all fails here too.
    EXPECT_EQ(message.rfind(path.string() + ": ", 0), 0u) << name << ": " << message;
    // The scanner has to accept what the parser rejects: a broken file must not make it throw.
    EXPECT_NO_THROW(scan_textlayer_qpdf(path)) << name;
  }
}

// Mutated copies of a valid file: every outcome is a parse or a QuorvelError, never a crash.
TEST(PdfParserErrors, MutatedFilesNeverCrash) {
  TempDir dir;
  const std::string good = text_pdf({PageSpec{text_line(72, 700, "Hello John Smith") + text_line(72, 680, "Line")}},
                                    "/Outlines << /Count 0 >>", "<< /Title (x) >>");
  std::uint32_t seed = 12345;
  // A small generator with a fixed start value, so each run makes the same 120 files and a failure
  // can be repeated. The unsigned arithmetic wraps at 32 bits, which is well defined.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 120; ++i) {
    // Each round starts from the intact file, so damage does not pile up; a round changes 1 to 8
    // bytes, and two edits may hit the same place.
    std::string bytes = good;
    const int edits = 1 + static_cast<int>(next() % 8);
    // From C++17 on, the right side of the assignment is evaluated first, so the new byte is drawn
    // before its position. Swapping the two draws would change the whole series of files.
    for (int k = 0; k < edits; ++k) bytes[next() % bytes.size()] = static_cast<char>(next() & 0xff);
    auto path = dir.write("m.pdf", bytes);
    try {
      // The result is ignored, since a mutated file may well still parse. What counts is that
      // nothing but a QuorvelError comes out.
      TextLayerQpdfParser().parse(path);
    } catch (const QuorvelError&) {
    }
    EXPECT_NO_THROW(scan_textlayer_qpdf(path));
    try {
      // MuPDF's scanner may refuse a damaged file with a QuorvelError, whereas the text-layer
      // scanner above must not throw at all.
      scan_pdf(path);
    } catch (const QuorvelError&) {
    }
  }
}

TEST(PdfWriter, FailuresLeaveNoFilesAndGeometryErrorsComeFirst) {
  TempDir dir;
  auto in = dir.write("in.pdf", text_pdf({PageSpec{text_line(72, 700, "Hello John Smith")}}));
  auto parsed = TextLayerQpdfParser().parse(in);
  // A manual mask on a page that does not exist: the redaction fails, nothing is left behind.
  EntityTokenMap mapping;
  // The input has one page, so page 5 does not exist. The parsed document is real, which leaves
  // this entry as the cause of the failure.
  mapping.set(Entity(TokenType::PERSON, "x", TextSpan("pdf/page_5/manual", 0, 1, BBox{1, 1, 5, 5}, 5), "manual"),
              "[Person_1]");
  for (auto* writer : std::vector<DocumentWriter*>{new TextLayerQpdfWriter(), new PdfWriter()}) {
    // Ownership is taken before the write, so the writer is freed even though the write throws.
    std::unique_ptr<DocumentWriter> owned(writer);
    try {
      writer->write(in, parsed, mapping, dir / "out.pdf");
      FAIL() << "no error";
    } catch (const WriteError& e) {
      // The message must start with the output path, not the input path; the detail after it may
      // differ between the two writers.
      EXPECT_EQ(std::string(e.what()).rfind("failed to write " + (dir / "out.pdf").string() + ": ", 0), 0u)
          << e.what();
    }
  }
  EntityTokenMap bad;
  // The parse gives no block 7, and this span brings no rectangle of its own, so there is no place
  // on the page to redact.
  bad.set(Entity(TokenType::PERSON, "x", TextSpan("pdf/page_0/textlayer_block_7", 0, 1), "t"), "[Person_1]");
  EXPECT_THROW(TextLayerQpdfWriter().write(in, parsed, bad, dir / "out.pdf"), WriteError);
  // Lists the whole directory, so a leftover temporary file would show up as well as a partial
  // output. This has to run before the successful writes below add files.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"in.pdf"});

  // A manual mask with its own rectangle is redacted over exactly that rectangle; an empty
  // mapping still gives a cleaned copy.
  TextLayerQpdfWriter writer;
  // The line was drawn as a single string, so the first run's box covers all 16 characters,
  // matching the span from 0 to 16.
  const BBox name_box = *parsed.text_blocks[0].runs[0].bbox;
  EntityTokenMap manual;
  manual.set(Entity(TokenType::PERSON, "Hello John Smith", TextSpan("pdf/page_0/manual", 0, 16, name_box, 0),
                    "manual_override"),
             "[Person_1]");
  writer.write(in, parsed, manual, dir / "manual.pdf");
  EXPECT_EQ(testing::pdftotext(dir / "manual.pdf").find("Hello"), std::string::npos);
  // The timings describe the writer's latest call, so they are read between the two writes.
  EXPECT_EQ(writer.last_timings().size(), 4u);
  writer.write(in, parsed, EntityTokenMap{}, dir / "copy.pdf");
  EXPECT_NE(testing::pdftotext(dir / "copy.pdf").find("Hello John Smith"), std::string::npos);
  // at() throws on a missing key, so the entry has to be there even when no token was drawn, and
  // with an empty mapping its value is exactly zero.
  EXPECT_EQ(writer.last_timings().at("token_overlay_ms"), 0.0);
}


}  // namespace
}  // namespace quorvel
