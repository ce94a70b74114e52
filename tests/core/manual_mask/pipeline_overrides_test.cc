// Manual overrides through process_document in every format: the selected span is masked
// in the written file (PDF by rectangle, through both PDF backends), wins its overlap with an
// automatic finding, spreads to the other occurrences of its text, and its token joins the
// session's mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/manual_mask/overrides.h"
#include "core/parsers/format_detection.h"
#include "core/text/utf8.h"
#include "core/writers/writer_factory.h"
#include "core/pipeline.h"
#include "tests/support/ooxml_fixtures.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_oracles.h"
#include "tests/support/surface_detector.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using manual_mask::ManualOverride;
using testing::TempDir;

// Text of a written file as a reader sees it: PDF by pdftotext, packages by our own parser.
std::string readable_text(const fs::path& path) {
  const std::string format = detect_format(path);
  if (format == "pdf") return testing::pdftotext(path);
  if (format == "docx" || format == "xlsx") {
    std::string out;
    for (const auto& b : handlers_for_format(format, path).parser->parse(path).text_blocks) out += b.text + "\n";
    return out;
  }
  return testing::read_bytes(path);
}

// The override of the first occurrence of `surface` (right after `after`) in the parsed input.
ManualOverride override_for(const fs::path& input, const std::string& surface, const std::string& type,
                            const std::string& after = "") {
  ParsedDocument doc = handlers_for_format(detect_format(input), input).parser->parse(input);
  for (const auto& b : doc.text_blocks) {
    auto at = b.text.find(after + surface);
    if (at == std::string::npos) continue;
    at += after.size();
    utf8::OffsetMap map(b.text);
    return ManualOverride::from_block_offset(doc, b.block_id, map.code_point(at), map.code_point(at + surface.size()),
                                             type);
  }
  throw std::runtime_error("surface not in " + input.string());
}

struct FormatCase {
  std::string name;
  std::string file;
  std::string bytes;
  std::string pdf_backend;  // for PDF: which backend writes
};

std::vector<FormatCase> cases() {
  const std::string line1 = "Agreement with Zorbin Quell and Vexa Rudd.";
  const std::string line2 = "Signed: Zorbin Quell";
  using namespace testing;
  const std::string pdf = text_pdf({PageSpec{text_line(72, 700, line1) + text_line(72, 650, line2)}});
  return {
      {"txt", "a.txt", line1 + "\n" + line2 + "\n", ""},
      {"md", "a.md", "# Terms\n\n" + line1 + "\n\n" + line2 + "\n", ""},
      {"csv", "a.csv", "who,note\n\"" + line1 + "\",x\n" + line2 + ",y\n", ""},
      {"html", "a.html", "<html><body><p>" + line1 + "</p><p>" + line2 + "</p></body></html>", ""},
      {"rtf", "a.rtf", "{\\rtf1\\ansi " + line1 + "\\par " + line2 + "\\par}", ""},
      {"docx", "a.docx", docx_zip(para(line1) + "<w:tbl><w:tr><w:tc>" + para(line2) + "</w:tc></w:tr></w:tbl>"), ""},
      {"xlsx", "a.xlsx",
       xlsx_zip({{"Sheet 1", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\">"
                             "<c r=\"B2\" t=\"s\"><v>1</v></c></row></sheetData>"}},
                {"<t>" + line1 + "</t>", "<t>" + line2 + "</t>"},
                "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>"),
       ""},
      {"pdf mupdf", "a.pdf", pdf, "mupdf"},
      {"pdf textlayer_qpdf", "a.pdf", pdf, "textlayer_qpdf"},
  };
}

class ManualOverridesInEveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ManualOverridesInEveryFormat, MissedNameMaskedEverywhereAndOverlapWon) {
  const FormatCase& c = GetParam();
  if (!c.pdf_backend.empty()) ::setenv("QUORVEL_PDF_BACKEND", c.pdf_backend.c_str(), 1);
  TempDir dir;
  const fs::path in = dir.write(c.file, c.bytes);
  auto registry = testing::surface_registry({"Vexa Rudd"});
  Session session = Session::create();

  ProcessOptions options;
  options.file_path = in;
  options.output_path = default_output_path(in);
  options.detectors = registry.get();
  // "Zorbin Quell" was missed; "Rudd" is masked by hand as a company inside the found "Vexa Rudd".
  options.manual_overrides = {override_for(in, "Zorbin Quell", "person"), override_for(in, "Rudd", "Company")};
  ProcessingResult result = process_document(options, session);
  ::unsetenv("QUORVEL_PDF_BACKEND");

  int manual = 0;
  for (const auto& e : result.entities) {
    manual += e.detector() == "manual_override";
    EXPECT_NE(e.text(), "Vexa Rudd") << "the manual mask must win the overlap";
  }
  EXPECT_EQ(manual, 3) << "two masks and the second 'Zorbin Quell'";
  const std::string out = readable_text(result.output_path);
  EXPECT_EQ(out.find("Zorbin"), std::string::npos) << out;
  EXPECT_EQ(out.find("Rudd"), std::string::npos) << out;
  // Only the selection goes: a PDF rectangle is clipped to the selected characters.
  EXPECT_NE(out.find("Agreement with"), std::string::npos) << out;
  if (c.pdf_backend.empty()) {  // painted PDF tokens are checked by the PDF writer's own tests
    EXPECT_NE(out.find("[Person_1]"), std::string::npos) << out;
    EXPECT_NE(out.find("[Company_1]"), std::string::npos) << out;
  }
  const auto* surfaces = session.mapping.surfaces("[Person_1]");
  ASSERT_NE(surfaces, nullptr);
  EXPECT_EQ(*surfaces, std::vector<std::string>{"Zorbin Quell"});
}

INSTANTIATE_TEST_SUITE_P(Formats, ManualOverridesInEveryFormat, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (auto& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(ManualOverrides, UnmaskingTheSurfaceDropsTheManualEntityAndTokensStayStable) {
  TempDir dir;
  const fs::path in = dir.write("a.txt", "Zorbin Quell met Vexa Rudd.\n");
  auto registry = testing::surface_registry({"Vexa Rudd"});
  Session session = Session::create();
  ProcessOptions options;
  options.file_path = in;
  options.output_path = dir / "out.txt";
  options.detectors = registry.get();
  options.manual_overrides = {override_for(in, "Zorbin Quell", "Person")};
  process_document(options, session);
  EXPECT_EQ(testing::read_bytes(dir / "out.txt"), "[Person_1] met [Person_2].\n");
  // A rerun keeps the numbers; excluding the surface removes the manual entity too.
  options.excluded_surfaces = {"Zorbin Quell"};
  ProcessingResult r = process_document(options, session);
  EXPECT_EQ(testing::read_bytes(dir / "out.txt"), "Zorbin Quell met [Person_2].\n");
  EXPECT_EQ(r.entities.size(), 1u);
}

// A language's person detector that finds fixed names, tagged as the NER detectors tag them.
class LanguagePersonDetector : public Detector {
 public:
  LanguagePersonDetector(std::string lang, std::string surface)
      : lang_(std::move(lang)), surface_(std::move(surface)), name_("person_" + lang_) {}
  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return TokenType::PERSON; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext&) const override {
    std::vector<Entity> out;
    for (const auto& b : blocks) {
      utf8::OffsetMap map(b.text);
      for (auto at = b.text.find(surface_); at != std::string::npos; at = b.text.find(surface_, at + 1))
        out.emplace_back(TokenType::PERSON, surface_,
                         TextSpan(b.block_id, map.code_point(at), map.code_point(at + surface_.size())), name_, lang_);
    }
    return out;
  }

 private:
  std::string lang_, surface_, name_;
};

struct SharedNameCase {
  std::string lang;
  bool manual_first;
  bool same_document;
};

void PrintTo(const SharedNameCase& c, std::ostream* os) {
  *os << c.lang << (c.manual_first ? " manual first" : " found first")
      << (c.same_document ? ", same document" : ", next document");
}

class ManualAndDetectedName : public ::testing::TestWithParam<SharedNameCase> {};

// The name masked by hand and the same name found by a detector of any language share one
// token, masked first or found first, in one document or the next of the session. Within one
// document the mask also covers the detector's occurrences; across documents the two
// entities meet only in the session's token state.
TEST_P(ManualAndDetectedName, ShareOneTokenAcrossTheSession) {
  const SharedNameCase& c = GetParam();
  TempDir dir;
  const std::string name = "Zorvath Quillen";
  DetectorRegistry registry;
  registry.register_detector(std::make_shared<LanguagePersonDetector>(c.lang, name));
  registry.register_detector(std::make_shared<LanguagePersonDetector>(c.lang == "ru" ? "en" : "ru", "Marek Quillen"));
  Session session = Session::create();
  auto run = [&](const std::string& file, const std::string& text, bool with_mask) {
    const fs::path in = dir.write(file, text);
    ProcessOptions options;
    options.file_path = in;
    options.output_path = dir / ("out-" + file);
    options.detectors = &registry;
    if (with_mask) options.manual_overrides = {override_for(in, name, "person", "Signed: ")};
    process_document(options, session);
    return testing::read_bytes(options.output_path);
  };
  const std::string found_text = "Отчёт подписал " + name + ", Marek Quillen.\n";
  const std::string mask_text = "Signed: " + name + "\n";
  std::string out;
  if (c.same_document) {
    out = run("a.txt", c.manual_first ? mask_text + found_text : found_text + mask_text, true);
  } else if (c.manual_first) {
    out = run("a.txt", mask_text, true) + run("b.txt", found_text, false);
  } else {
    out = run("a.txt", found_text, false) + run("b.txt", mask_text, true);
  }
  auto tokens_of = [&](const std::string& surface) {
    std::vector<std::string> tokens;
    for (const auto& [token, surfaces] : session.mapping.by_token())
      if (std::find(surfaces.begin(), surfaces.end(), surface) != surfaces.end()) tokens.push_back(token);
    return tokens;
  };
  const auto zorvath = tokens_of(name), marek = tokens_of("Marek Quillen");
  ASSERT_EQ(zorvath.size(), 1u) << ::testing::PrintToString(zorvath);
  ASSERT_EQ(marek.size(), 1u);
  EXPECT_NE(zorvath[0], marek[0]);
  EXPECT_NE(out.find("Signed: " + zorvath[0] + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("подписал " + zorvath[0] + ", " + marek[0] + "."), std::string::npos) << out;
}

std::vector<SharedNameCase> shared_name_cases() {
  std::vector<SharedNameCase> out;
  for (const char* lang : {"ru", "en", "de", "es", "it"})
    for (bool manual_first : {true, false})
      for (bool same_document : {true, false}) out.push_back({lang, manual_first, same_document});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Languages, ManualAndDetectedName, ::testing::ValuesIn(shared_name_cases()),
                         [](const auto& info) {
                           return info.param.lang + (info.param.manual_first ? "_manual_first" : "_found_first") +
                                  (info.param.same_document ? "_same_document" : "_next_document");
                         });

}  // namespace
}  // namespace quorvel
