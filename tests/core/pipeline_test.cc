/*
 * Runs the document pipeline end to end on files in temporary directories: parse, detect, assign
 * tokens, write, then check output bytes, entities or warnings. Most tests pass a registry with
 * one small e-mail detector, so their results do not depend on the real detectors; a null registry
 * brings in the default ones. The Session carries token numbering from one call to the next, so
 * the order of calls within a test decides the numbers it expects. One test drives the same run in
 * separate steps, letting the parsed document go and reading it again before the write.
 */
#include "core/pipeline.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/parsers/docx_parser.h"
#include "core/text/regex.h"
#include "core/text/utf8.h"
#include "core/writers/writer_factory.h"
#include "tests/support/ooxml_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;
using testing::TempDir;
namespace fs = std::filesystem;

// A tiny e-mail finder so the orchestration can be tested without the real detectors.
class TestEmailDetector : public Detector {
 public:
  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return TokenType::EMAIL; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext&) const override {
    std::vector<Entity> out;
    for (const auto& b : blocks) {
      utf8::OffsetMap map(b.text);
      for (const auto& m : pattern_.find_all(b.text))
        out.emplace_back(TokenType::EMAIL, std::string(m.str()),
                         TextSpan(b.block_id, map.code_point(m.start()), map.code_point(m.end())), name_);
    }
    return out;
  }

 private:
  // name() returns a reference, so the string has to be a member that outlives the call.
  std::string name_ = "test_email";
  // A match has to end in a word character, so the full stop that closes a sentence after an
  // address stays outside it.
  Regex pattern_{R"([\w.]+@[\w.]+\.\w+)"};
};

// Callers must hold the result for the whole test, because ProcessOptions is given only the raw
// pointer.
std::unique_ptr<DetectorRegistry> test_registry() {
  auto r = std::make_unique<DetectorRegistry>();
  r->register_detector(std::make_shared<TestEmailDetector>());
  return r;
}

TEST(ProcessDocument, TokensAreSharedAcrossDocumentsOfASession) {
  TempDir dir;
  auto registry = test_registry();
  Session session = Session::create();
  auto first = dir.write("a.txt", "Пишите ivan@x.ru или IVAN@X.RU.\r\nКопия: olga@y.ru\r\n");
  auto second = dir.write("b.md", "olga@y.ru и new@z.com\n");

  ProcessOptions o1{first, dir / "a.anonymized.txt", {}, registry.get()};
  ProcessingResult r1 = process_document(o1, session);
  // Spellings that differ only in case share one token, and the CRLF line ends survive.
  EXPECT_EQ(read_bytes(dir / "a.anonymized.txt"), "Пишите [EMAIL_1] или [EMAIL_1].\r\nКопия: [EMAIL_2]\r\n");
  ASSERT_EQ(r1.entities.size(), 3u);
  EXPECT_EQ(r1.entities[0].span().start(), 7);
  EXPECT_EQ(r1.output_path, (dir / "a.anonymized.txt").string());
  EXPECT_TRUE(r1.metrics.count("duration_ms"));

  ProcessOptions o2{second, dir / "b.anonymized.md", {}, registry.get()};
  ProcessingResult r2 = process_document(o2, session);
  EXPECT_EQ(read_bytes(dir / "b.anonymized.md"), "[EMAIL_2] и [EMAIL_3]\n");
  // The summary covers the whole session, not just b.md: that file holds two addresses, yet three
  // tokens are listed. The first still carries both spellings in the order they were met.
  ASSERT_EQ(r2.token_mapping_summary.size(), 3u);
  EXPECT_EQ(r2.token_mapping_summary[0].second, (std::vector<std::string>{"ivan@x.ru", "IVAN@X.RU"}));
}

// A document let go between the passes of a run is read again before it is written; a file
// changed in between is refused rather than masked at stale offsets.
TEST(PreparedDocument, ReleasedDocumentIsReadAgainOrRefusedWhenChanged) {
  TempDir dir;
  auto registry = test_registry();
  auto in = dir.write("a.txt", "Write to ivan@x.ru today.\n");
  ProcessOptions o{in, dir / "a.anonymized.txt", {}, registry.get()};
  PreparedDocument prepared = prepare_document(o);
  // Releasing drops the text blocks but keeps the entities, whose offsets point into that text.
  // The document must therefore be reloaded before write_document can use them.
  release_document(prepared);
  EXPECT_TRUE(prepared.released);
  EXPECT_TRUE(prepared.document.text_blocks.empty());
  ASSERT_EQ(prepared.entities.size(), 1u);
  reload_document(o, prepared);
  Session session = Session::create();
  write_document(o, prepared, assign_tokens(prepared.entities, session));
  EXPECT_EQ(read_bytes(dir / "a.anonymized.txt"), "Write to [EMAIL_1] today.\n");

  release_document(prepared);
  // The new address is as long as the old one (nine characters), so the file keeps its size and
  // the change shows only in its content.
  dir.write("a.txt", "Write to olga@y.ru today.\n");
  EXPECT_THROW(reload_document(o, prepared), ParseError);
}

TEST(ProcessDocument, ExcludedSurfacesAreCaseSensitive) {
  TempDir dir;
  auto registry = test_registry();
  Session session = Session::create();
  auto in = dir.write("a.txt", "a@b.cd A@B.CD\n");
  // The excluded spelling stays in the text and uses up no number, so the other one becomes
  // [EMAIL_1].
  ProcessOptions o{in, dir / "out.txt", {}, registry.get(), {"a@b.cd"}};
  auto r = process_document(o, session);
  ASSERT_EQ(r.entities.size(), 1u);
  EXPECT_EQ(r.entities[0].text(), "A@B.CD");
  EXPECT_EQ(read_bytes(dir / "out.txt"), "a@b.cd [EMAIL_1]\n");
}

TEST(ProcessDocument, NoFindingsStillWritesAndFailuresLeaveNothing) {
  TempDir dir;
  auto registry = test_registry();
  Session session = Session::create();
  auto in = dir.write("plain.txt", "nothing here\n");
  auto r = process_document(ProcessOptions{in, dir / "o.txt", {}, registry.get()}, session);
  EXPECT_TRUE(r.entities.empty());
  EXPECT_EQ(read_bytes(dir / "o.txt"), "nothing here\n");

  // The escape byte makes this text input unsupported, so the run stops before any output exists.
  auto bad = dir.write("bad.txt", "esc \x1b here");
  EXPECT_THROW(process_document(ProcessOptions{bad, dir / "bad.out.txt", {}, registry.get()}, session),
               UnsupportedFormatError);
  // Writing over the input is refused, and the read below proves that the source was not truncated
  // first.
  EXPECT_THROW(process_document(ProcessOptions{in, in, {}, registry.get()}, session), WriteError);
  EXPECT_EQ(read_bytes(in), "nothing here\n");
  // Entries are counted instead of looked up by name, so a leftover temporary file would show
  // whatever it is called.
  std::size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 3u);  // plain.txt, o.txt, bad.txt: no partial outputs
}

// A write that the file system refuses half-way (here the file-size limit, which fails
// write() with EFBIG as a full disk fails it with ENOSPC) is a WriteError naming the output,
// whichever writer met it, and leaves neither the output nor a staged file behind.
TEST(ProcessDocument, AFileSystemRefusalWhileWritingIsAWriteErrorAndLeavesNothing) {
  TempDir dir;
  auto registry = test_registry();
  Session session = Session::create();
  std::string text, paragraphs;
  // The fixed seed gives the same letters on each run. Random letters compress poorly, which keeps
  // the zipped DOCX above the size limit; repeated words would shrink below it.
  std::uint32_t x = 12345;
  for (int i = 0; i < 4000; ++i) {
    std::string word;
    // The shift drops the low bits, which repeat with short periods in this kind of generator.
    // Overflow of the unsigned state wraps by definition.
    for (int k = 0; k < 12; ++k) word += static_cast<char>('a' + ((x = x * 1103515245u + 12345u) >> 16) % 26);
    text += word + (i % 10 == 9 ? "\n" : " ");
    if (i % 10 == 9) paragraphs += "<w:p><w:r><w:t>" + word + "</w:t></w:r></w:p>";
  }
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"big.txt", text}, {"big.docx", testing::docx_zip(paragraphs + "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>")}};
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, write() fails with EFBIG and the pipeline can report it. The previous action is put
  // back at the end of the test.
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    // The input is written before the limit is lowered; otherwise the fixture itself would fail to
    // write.
    const fs::path in = dir.write(name, bytes);
    const fs::path out = dir / "out" / ("o" + fs::path(name).extension().string());
    fs::create_directories(out.parent_path());
    // Only the soft limit changes. The hard limit stays, so an unprivileged process can raise the
    // soft one again below.
    struct rlimit small = saved;
    small.rlim_cur = 16 * 1024;  // the inputs are larger; their outputs too
    ::setrlimit(RLIMIT_FSIZE, &small);
    // ADD_FAILURE, unlike FAIL, does not return from the test, so the limit is restored even when
    // no error was thrown. A low limit left behind would break the second input's fixture.
    try {
      process_document(ProcessOptions{in, out, {}, registry.get()}, session);
      ADD_FAILURE() << "no error";
    } catch (const WriteError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("failed to write " + out.string() + ": ", 0), 0u) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The output has a directory of its own, so emptiness covers the target as well as anything
    // staged next to it.
    EXPECT_TRUE(fs::is_empty(out.parent_path()));
    EXPECT_EQ(read_bytes(in), bytes);
  }
  ::sigaction(SIGXFSZ, &previous, nullptr);
}

TEST(ProcessDocument, HtmlPageAnonymisedInPlaceWithCoverageWarnings) {
  TempDir dir;
  auto registry = test_registry();
  Session session = Session::create();
  auto in = dir.write("page.HTM",
                      "<!DOCTYPE html><html><head><title>Contacts</title><script>init();</script></head><body>"
                      "<p>Write to <a href=\"mailto:ivan@x.ru\">ivan@x.ru</a> or olga@<b>y.ru</b></p></body></html>");
  // The default name inserts ".anonymized" before the extension and puts the extension in lower
  // case.
  fs::path out = default_output_path(in);
  EXPECT_EQ(out, dir / "page.anonymized.htm");
  ProcessingResult r = process_document(ProcessOptions{in, out, {}, registry.get()}, session);
  std::string html = read_bytes(out);
  EXPECT_EQ(html.find("ivan@x.ru"), std::string::npos);
  EXPECT_EQ(html.find("olga@"), std::string::npos);
  // Inside the href the brackets are percent-encoded, because they are not allowed raw in that
  // part of a URL. The second address crosses a tag boundary: its token goes where the address
  // starts, and the <b> element stays, emptied.
  EXPECT_NE(html.find("Write to <a href=\"mailto:%5BEMAIL_1%5D\">[EMAIL_1]</a> or [EMAIL_2]<b></b>"), std::string::npos);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_EQ(r.warnings[0].code, "HTML_SCRIPT_UNCHECKED");
  // The link target, the link text and the split address each count as a finding, although the
  // first two share a token.
  EXPECT_EQ(r.entities.size(), 3u);
}

TEST(ProcessDocument, RtfInCodePageComesBackAsCleanDocx) {
  TempDir dir;
  auto registry = test_registry();
  Session session = Session::create();
  // Raw cp1251 bytes, \u escapes with their fallbacks, a picture and an author in the info group.
  auto in = dir.write("letter.rtf",
                      "{\\rtf1\\ansi\\ansicpg1251{\\info{\\author olga@y.ru}}"
                      "\xCF\xE8\xF8\xE8\xF2\xE5: ivan@x.ru\\par"
                      "{\\pict\\pngblip 89504e47}\\u1050?\\u1086?\\u1087?\\u1080?\\u1103?: ivan@x.ru\\par}");
  // RTF input is written as DOCX, so the default path changes the extension too.
  fs::path out = default_output_path(in);
  EXPECT_EQ(out, dir / "letter.anonymized.docx");
  ProcessingResult r = process_document(ProcessOptions{in, out, {}, registry.get()}, session);
  ASSERT_GE(r.warnings.size(), 2u);  // coverage warnings first, a language hint may follow
  EXPECT_EQ(r.warnings[0].code, "RTF_CONVERTED_TO_DOCX");
  EXPECT_EQ(r.warnings[1].code, "RTF_OBJECT_DROPPED");
  // The author's address in the info group is not among the findings, since only the two body
  // paragraphs are searched. The author printed further down is empty, which shows that it was not
  // carried over.
  ASSERT_EQ(r.entities.size(), 2u);
  EXPECT_EQ(r.entities[1].span().block_id(), "body/p_1");

  // python-docx gives a reading independent of the project's own parser. Paragraphs are joined
  // with "|" and the author follows on a line of its own. 2>&1 brings an import error into the
  // captured text, where the skip check looks for it.
  std::string command = "/usr/bin/python3 -c 'import sys, docx; d = docx.Document(sys.argv[1]); "
                        "print(\"|\".join(p.text for p in d.paragraphs)); print(d.core_properties.author)' '" +
                        out.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string text;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  pclose(pipe);
  // GTEST_SKIP returns from the test, so the checks below run only where python-docx is installed.
  if (text.find("No module named") != std::string::npos) GTEST_SKIP() << "python-docx is not installed";
  // The first newline ends the paragraph line; the second is all that an empty author prints.
  EXPECT_EQ(text, "Пишите: [EMAIL_1]|Копия: [EMAIL_1]\n\n");

  // Our DOCX reader gives the RTF's block ids back, with the anonymised texts.
  ParsedDocument reread = DocxParser().parse(out);
  std::vector<std::pair<std::string, std::string>> blocks;
  for (const auto& b : reread.text_blocks) blocks.emplace_back(b.block_id, b.text);
  EXPECT_EQ(blocks, (std::vector<std::pair<std::string, std::string>>{{"body/p_0", "Пишите: [EMAIL_1]"},
                                                                      {"body/p_1", "Копия: [EMAIL_1]"}}));
}

// Sets (or unsets, for nullptr) an environment variable for the scope.
using testing::ScopedEnv;

// The lines are long enough to be recognised, two in Russian and one in English, which yields the
// hint "ru+en".
const char* kRuEnText =
    "Настоящий договор заключён между сторонами в городе Москве в соответствии с законодательством.\n"
    "Арендатор обязуется своевременно вносить арендную плату и поддерживать помещение в порядке.\n"
    "This agreement is made between the parties and shall be governed by the laws of England.\n";

TEST(ProcessDocument, LanguageHintAndMissingModelRule) {
  TempDir dir, root;
  ScopedEnv model_env("QUORVEL_MODEL_DIR", root.path().c_str());  // an empty model root
  ScopedEnv only_env("QUORVEL_EXTERNAL_MODELS_ONLY", "1");         // and no packaged models
  auto registry = test_registry();
  auto input = dir.write("c.txt", kRuEnText);
  // All three runs share one input and one output path, so only the two flags differ between them.
  auto options = [&](bool require, bool allow) {
    ProcessOptions o{input, dir / "c.anonymized.txt", {}, registry.get()};
    o.require_language_models = require;
    o.allow_missing_language_models = allow;
    return o;
  };
  Session session = Session::create();

  // When models are not required, their absence goes unmentioned and only the language hint is
  // reported.
  ProcessingResult plain = process_document(options(false, false), session);
  ASSERT_EQ(plain.warnings.size(), 1u);
  EXPECT_EQ(plain.warnings[0], Warning_("LANGUAGE_HINT", "Detected document language hint: ru+en", "informational"));

  try {
    process_document(options(true, false), session);
    FAIL() << "expected MissingLanguageModelError";
  } catch (const MissingLanguageModelError& e) {
    // The error names en before ru, whereas the warning below names ru first. Both texts are
    // compared literally, so the two orders matter.
    EXPECT_STREQ(e.what(), "missing language models: en, ru");
  }

  // Allowing missing models turns the error into a second warning, marked risky, and the document
  // is still processed.
  ProcessingResult risky = process_document(options(true, true), session);
  ASSERT_EQ(risky.warnings.size(), 2u);
  EXPECT_EQ(risky.warnings[1], Warning_("LANGUAGE_MODEL_UNAVAILABLE",
                                        "Language model unavailable for: ru, en. Pattern-based detection only.",
                                        "risky"));

  // Short lines give no hint, so no warning and no model check.
  auto short_input = dir.write("s.txt", "Договор.\nShort line.\n");
  ProcessOptions o{short_input, dir / "s.anonymized.txt", {}, registry.get()};
  o.require_language_models = true;
  EXPECT_TRUE(process_document(o, session).warnings.empty());
}

TEST(ProcessDocument, DefaultRegistryFindsPhonesAndEmails) {
  TempDir dir;
  auto input = dir.write("p.txt", "Тел. 8 (495) 123-45-67, ivan@mail.ru\nPhone +7 495 123 45 67, IVAN@mail.ru\n");
  Session session = Session::create();
  // The null registry selects the default detectors.
  ProcessOptions o{input, dir / "p.anonymized.txt", {}, nullptr};
  process_document(o, session);
  // The domestic form with 8 and the international form with +7 are the same phone number, so they
  // share [PHONE_1], just as the two e-mail spellings share [EMAIL_1].
  EXPECT_EQ(read_bytes(dir / "p.anonymized.txt"), "Тел. [PHONE_1], [EMAIL_1]\nPhone [PHONE_1], [EMAIL_1]\n");
}

// A CSV read by records and columns, end to end: the client-name column is masked whatever
// the model made of it, the payment-method column keeps its text, a quoted field keeps its
// quotes and doubled quotes around the token, and every other byte is unchanged.
TEST(ProcessDocument, CsvInvoiceReadByColumn) {
  TempDir dir;
  auto input = dir.write("invoice.csv",
                         "invoice_id,client_name,amount,payment_method,notes\r\n"
                         "INV-001,Laura Whitfield,1200.00,Wire,\"paid, thanks\"\r\n"
                         "INV-002,Derek Banks,830.50,Card,\"see laura@example.com, \"\"urgent\"\"\"\r\n"
                         "INV-003,,10.00,Wire,\r\n");
  Session session = Session::create();
  ProcessOptions o{input, dir / "invoice.anonymized.csv", {}, nullptr};
  process_document(o, session);
  // The third row has an empty client name and gets no token, so an empty cell stays empty. The
  // address inside the quoted note is still found, although its column has no special meaning.
  EXPECT_EQ(read_bytes(dir / "invoice.anonymized.csv"),
            "invoice_id,client_name,amount,payment_method,notes\r\n"
            "INV-001,[Person_1],1200.00,Wire,\"paid, thanks\"\r\n"
            "INV-002,[Person_2],830.50,Card,\"see [EMAIL_1], \"\"urgent\"\"\"\r\n"
            "INV-003,,10.00,Wire,\r\n");

  // A two-column form in semicolon CSV: the label cell gives its meaning to the value.
  auto form = dir.write("form.csv",
                        "Контактное лицо;Сидоров Пётр Ильич\n"
                        "Резервный счёт;40702810123450001234\n"
                        "Сумма;1 000 000\n");
  ProcessOptions f{form, dir / "form.anonymized.csv", {}, nullptr};
  // The session is the one used for the invoice, so the person here becomes [Person_3], while the
  // account number is the first of its kind. The amount is left alone despite its seven digits.
  process_document(f, session);
  EXPECT_EQ(read_bytes(dir / "form.anonymized.csv"),
            "Контактное лицо;[Person_3]\n"
            "Резервный счёт;[NUMBER_1]\n"
            "Сумма;1 000 000\n");
}

}  // namespace
}  // namespace quorvel
