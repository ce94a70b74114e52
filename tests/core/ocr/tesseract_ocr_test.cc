/*
 * Checks the way from Tesseract's output to text blocks: TSV rows become words with boxes in page
 * units, and words become blocks whose runs point back into the block's text. Around it stand the
 * helpers of a reading: turning boxes back to the upright page, judging script and confidence,
 * finding the program, running child processes and reading a PNG's size. Parsing and layout work
 * on hand-made data, while the probe needs an installed Tesseract and the child process tests need
 * Unix programs under /bin. PATH belongs to the whole test process, so the test that changes it
 * puts it back.
 */
#include "core/ocr/tesseract_ocr.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/errors.h"
#include "core/ocr/child_process.h"
#include "core/ocr/page_renderers.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

const char* kHeader = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

TEST(ParseTesseractTsv, ScalesWordsAndSkipsNonWords) {
  // Seven rows give three words. The rows of level 1 and 4 are no words, the blank text is
  // dropped, and a left edge of "x" drops its row. An empty left edge or an unreadable confidence
  // does not.
  std::string tsv = std::string(kHeader) +
                    "1\t1\t0\t0\t0\t0\t0\t0\t1700\t2200\t-1\t\n"
                    "4\t1\t1\t1\t1\t0\t170\t220\t700\t44\t-1\t\n"
                    "5\t1\t1\t1\t1\t1\t170\t220\t340\t44\t91.5\t first \n"
                    "5\t1\t1\t1\t1\t2\t520\t220\t340\t44\t-1\tsecond\n"
                    "5\t1\t1\t1\t1\t3\t900\t220\t40\t44\t90\t   \n"
                    "5\t1\t1\t1\t1\t4\tx\t220\t40\t44\t90\tbroken\n"
                    "5\t1\t2\t1\t1\t1\t\t300\t40\t44\tnan?\tlast\n";
  // The image is 1700 x 2200 pixels and the page 612 x 792, a factor of 0.36. The first box has
  // its right edge at (170 + 340) * 0.36 = 183.6 and its bottom at (220 + 44) * 0.36 = 95.04.
  auto words = parse_tesseract_tsv(tsv, 612, 792, 1700, 2200);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "first");
  EXPECT_NEAR(words[0].bbox[0], 61.2, 1e-9);
  EXPECT_NEAR(words[0].bbox[1], 79.2, 1e-9);
  EXPECT_NEAR(words[0].bbox[2], 183.6, 1e-9);
  EXPECT_NEAR(words[0].bbox[3], 95.04, 1e-9);
  EXPECT_EQ(words[0].confidence, 91.5);
  EXPECT_FALSE(words[1].confidence);  // -1 is not a confidence
  // The key is block, paragraph and line number; words_to_text_blocks needs it to tell paragraphs
  // and lines apart.
  EXPECT_EQ(words[2].line_key, (std::array<int, 3>{2, 1, 1}));
  EXPECT_EQ(words[2].bbox[0], 0.0);  // empty counts as 0
  EXPECT_FALSE(words[2].confidence);
  // The order counts kept words, so the skipped rows before this one leave no gaps.
  EXPECT_EQ(words[2].order, 2);
  // Columns are found by name, in any order.
  auto swapped = parse_tesseract_tsv("text\tlevel\tleft\ttop\twidth\theight\tblock_num\tpar_num\tline_num\tconf\n"
                                     "word\t5\t10\t10\t10\t10\t1\t1\t1\t80\n",
                                     100, 100, 100, 100);
  ASSERT_EQ(swapped.size(), 1u);
  EXPECT_EQ(swapped[0].text, "word");
}

TEST(WordsToTextBlocks, OneBlockPerParagraphWithWordRuns) {
  // The first two words are listed against their order, so the text must not depend on the
  // position in the vector.
  std::vector<OcrWord> words = {
      {"second", {50, 0, 80, 10}, 90, {1, 1, 1}, 1},
      {"first", {0, 0, 40, 10}, 90, {1, 1, 1}, 0},
      {"third", {0, 20, 40, 30}, 90, {1, 1, 2}, 2},  // the paragraph's next line
      {"other", {0, 60, 40, 70}, 90, {1, 2, 1}, 3},  // a new paragraph
      {"column", {300, 0, 340, 10}, 90, {2, 1, 1}, 4},
  };
  auto blocks = words_to_text_blocks(words, 4);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].block_id, "pdf/page_4/ocr/block_0");
  EXPECT_EQ(blocks[0].text, "first second third");
  ASSERT_EQ(blocks[0].runs.size(), 3u);
  // Ends are exclusive and one space separates words: "first" is 0 to 5, "second" 6 to 12, and
  // "third" starts at 13 although it stands on another line.
  EXPECT_EQ(blocks[0].runs[0].text_start, 0);
  EXPECT_EQ(blocks[0].runs[0].text_end, 5);
  EXPECT_EQ(blocks[0].runs[1].text_start, 6);
  EXPECT_EQ(blocks[0].runs[1].text_end, 12);
  EXPECT_EQ(blocks[0].runs[1].run_id, 1);
  EXPECT_EQ(blocks[0].runs[1].page, 4);
  EXPECT_EQ(blocks[0].runs[2].text_start, 13);
  EXPECT_EQ(*blocks[0].runs[2].bbox, (BBox{0, 20, 40, 30}));
  EXPECT_FALSE(blocks[0].runs[1].char_widths);
  EXPECT_EQ(blocks[1].block_id, "pdf/page_4/ocr/block_1");
  EXPECT_EQ(blocks[1].text, "other");
  EXPECT_EQ(blocks[2].text, "column");
  EXPECT_TRUE(is_ocr_block_id("pdf/page_4/ocr/block_1"));
  EXPECT_FALSE(is_ocr_block_id("pdf/page_4/textlayer_block_1"));
  EXPECT_FALSE(is_ocr_block_id("x/page_4/ocr/block_1"));
}

// Lines that Tesseract read across a gutter are taken apart into the two columns; a form's
// narrow label column and a page of one column are not.
TEST(WordsToTextBlocks, TwoColumnsAreReadApart) {
  // Puts both cells of a pair on one line key, as one word each, so nothing but the boxes can tell
  // the columns apart. With a left width of 200 and a gap of 60 the right cell spans 260 to 460.
  auto page = [](const std::vector<std::pair<std::string, std::string>>& lines, double left_width, double gap) {
    std::vector<OcrWord> words;
    int order = 0, line = 0;
    for (const auto& [l, r] : lines) {
      ++line;
      const double y = 20.0 * line;
      words.push_back({l, {0, y, left_width, y + 10}, 90, {1, 1, line}, order++});
      if (!r.empty()) words.push_back({r, {left_width + gap, y, left_width + gap + 200, y + 10}, 90, {1, 1, line}, order++});
    }
    std::vector<std::string> texts;
    for (const auto& b : words_to_text_blocks(words, 0)) texts.push_back(b.text);
    return texts;
  };
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"The tenant of the flat is Mr", "Deposits are returned within"},
      {"Margaret Thatcher who pays", "thirty days after the lease"},
      {"the rent on the first day", "ends and the keys come back"},
  };
  EXPECT_EQ(page(lines, 200, 60),
            (std::vector<std::string>{"The tenant of the flat is Mr Margaret Thatcher who pays the rent on the first day",
                                      "Deposits are returned within thirty days after the lease ends and the keys come back"}));
  // A narrow gutter is a space between words; a narrow left column holds a form's labels.
  EXPECT_EQ(page(lines, 200, 8).size(), 1u);
  // The gap is 60, as in the page that is split above, but the left column is 40 wide instead of
  // 200.
  EXPECT_EQ(page({{"Tenant:", "Margaret Thatcher"}, {"Address:", "10 Downing Street"}, {"E-mail:", "m@example.com"}}, 40, 60)
                .size(),
            1u);
  // Two lines across a gap are no columns yet.
  EXPECT_EQ(page({lines[0], lines[1]}, 200, 60).size(), 1u);
}

// A name broken across a line end is one span: "... директора Ива-" / "нова Ивана ...".
TEST(WordsToTextBlocks, LinesJoinAndHyphenatedWordsAreWhole) {
  // A hyphen at a line end goes, together with the space, when the next line starts with a small
  // letter. Before a capital or a digit, or with no next line, it stays.
  struct Case {
    std::vector<std::string> line1, line2;
    std::string text;
  } cases[] = {
      {{"директора", "Иванова"}, {"Ивана", "Петровича,"}, "директора Иванова Ивана Петровича,"},
      {{"директора", "Ива-"}, {"нова", "Ивана"}, "директора Иванова Ивана"},
      {{"Haupt-"}, {"straße", "5"}, "Hauptstraße 5"},
      {{"Müller-"}, {"Lüdenscheidt"}, "Müller- Lüdenscheidt"},  // a capital after it: a double name
      {{"pages", "1-"}, {"5"}, "pages 1- 5"},
      {{"word-"}, {}, "word-"},
  };
  for (const auto& c : cases) {
    std::vector<OcrWord> words;
    int order = 0;
    // Words of one line share one box, so their sequence can't be taken from the left edges here.
    for (const auto& w : c.line1) words.push_back({w, {0, 0, 10, 10}, 90, {1, 1, 1}, order++});
    for (const auto& w : c.line2) words.push_back({w, {0, 20, 10, 30}, 90, {1, 1, 2}, order++});
    auto blocks = words_to_text_blocks(words, 0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, c.text);
    // Every run still covers its word's text in the block, without the dropped hyphen.
    ASSERT_EQ(blocks[0].runs.size(), words.size());
    const auto& last = blocks[0].runs.back();
    // Offsets follow utf8::length, not bytes: "ß" takes two bytes, so size() would put the end of
    // "Hauptstraße 5" one too far.
    EXPECT_EQ(last.text_end, static_cast<int>(utf8::length(blocks[0].text)));
  }
}

// The top-left corner of a 100 x 50 page lands top right after a clockwise quarter turn,
// bottom right after a half turn and bottom left after three quarters.
TEST(UnturnBox, BoxesOfATurnedReadingGoBackToThePage) {
  // The sizes passed below are those of the upright page. After a quarter turn the reading is 50
  // wide and 100 high, so x comes from the turned y and y is 50 minus the turned x: {45, 0, 50,
  // 10} gives x 0 to 10 and y 50 - 50 = 0 to 50 - 45 = 5.
  const BBox corner{0, 0, 10, 5};
  EXPECT_EQ(unturn_box({45, 0, 50, 10}, 90, 100, 50), corner);
  EXPECT_EQ(unturn_box({90, 45, 100, 50}, 180, 100, 50), corner);
  EXPECT_EQ(unturn_box({0, 90, 5, 100}, 270, 100, 50), corner);
  EXPECT_EQ(unturn_box(corner, 0, 100, 50), corner);
}

TEST(CyrillicLetterShare, CountsLettersOfBothScripts) {
  auto words = [](std::vector<std::string> texts) {
    std::vector<OcrWord> out;
    for (auto& t : texts) out.push_back({t, {0, 0, 1, 1}, 90, {1, 1, 1}, 0});
    return out;
  };
  EXPECT_EQ(cyrillic_letter_share(words({"Margaret", "Thatcher,", "1925"})), 0.0);
  EXPECT_EQ(cyrillic_letter_share(words({"Иванов", "Иван"})), 1.0);
  // Six Latin and seven Cyrillic letters; the colon is not counted.
  EXPECT_DOUBLE_EQ(cyrillic_letter_share(words({"Tenant:", "ТпасНег"})), 7.0 / 13.0);
  // Without a single letter the share is 0, not a division by zero.
  EXPECT_EQ(cyrillic_letter_share(words({"12.05", "|"})), 0.0);
  EXPECT_EQ(cyrillic_letter_share({}), 0.0);
}

TEST(OcrConfidence, WarningTiersAndMessages) {
  struct Case {
    double c;
    const char* code;
  };
  // Both limits belong to the better tier: exactly 50 is no longer unreliable, and exactly 80
  // gives no warning.
  for (const Case& c : std::vector<Case>{{49.9, "PDF_OCR_UNRELIABLE"},
                                         {50.0, "PDF_OCR_LOW_CONFIDENCE"},
                                         {79.9, "PDF_OCR_LOW_CONFIDENCE"},
                                         {80.0, nullptr}}) {
    auto w = ocr_confidence_warning(1, c.c);
    if (!c.code) {
      EXPECT_FALSE(w) << c.c;
      continue;
    }
    ASSERT_TRUE(w) << c.c;
    EXPECT_EQ(w->code, c.code);
    EXPECT_EQ(w->tier, c.c < 50 ? "unsafe" : "risky");
  }
  // The page index is zero-based but the message counts from 1, and the percentage is rounded to
  // one decimal.
  EXPECT_EQ(ocr_confidence_warning(1, 63.44)->message, "PDF page 2 OCR average confidence is 63.4%");

  TesseractOcrPageProcessor processor(TesseractRuntime{"/bin/false", "t", {}});
  // The word without a confidence is left out of the average: (40 + 60) / 2 = 50. Counted as 0 it
  // would pull the page down to 33.3.
  processor.record_confidence(0, {{"a", {}, 40, {}, 0}, {"b", {}, std::nullopt, {}, 1}, {"c", {}, 60, {}, 2}});
  EXPECT_DOUBLE_EQ(processor.page_confidence().at(0), 50.0);
  processor.record_confidence(0, {{"a", {}, std::nullopt, {}, 0}});  // all -1: the entry goes
  // The 50 recorded before would give a warning, so an empty list shows that the second reading
  // replaced the first.
  EXPECT_TRUE(processor.warnings_for_page(0).empty());
  EXPECT_EQ(processor.page_confidence().count(0), 0u);
}

TEST(RequireTesseract, ProbesTheInstalledProgram) {
  // Throws, and so fails the test, unless Tesseract is installed with the default languages.
  TesseractRuntime runtime = require_tesseract();
  EXPECT_NE(runtime.executable.find("tesseract"), std::string::npos);
  EXPECT_NE(runtime.version.find("tesseract"), std::string::npos) << runtime.version;
  EXPECT_TRUE(std::is_sorted(runtime.languages.begin(), runtime.languages.end()));
  // Tesseract prints a heading above its language list, which must not be taken for a language.
  for (const auto& lang : runtime.languages) EXPECT_EQ(lang.find("List of"), std::string::npos);
  try {
    require_tesseract({"eng", "zzz_missing"});
    FAIL() << "no error";
  } catch (const OcrUnavailableError& e) {
    EXPECT_FALSE(e.missing_executable());
    // Names just the languages that are not installed, so "eng" has to be present for this to
    // hold.
    EXPECT_EQ(e.missing_languages(), std::vector<std::string>{"zzz_missing"});
  }
}

TEST(RequireTesseract, MissingProgramNamesEveryLanguage) {
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  try {
    require_tesseract();
    FAIL() << "no error";
  } catch (const OcrUnavailableError& e) {
    EXPECT_TRUE(e.missing_executable());
    // Without the program no language can be found, so the whole required list is reported as
    // missing.
    EXPECT_EQ(e.missing_languages(), REQUIRED_LANGUAGES);
  }
  ::setenv("PATH", old.c_str(), 1);
}

TEST(ChildProcess, ArgumentsAreNotShellWordsAndTimeoutsKill) {
  // The arguments reach the program as they are. A shell would run the substitution and split the
  // line at the semicolon.
  auto echo = run_child({"/bin/echo", "$(id) ; rm -rf /"}, "", 5);
  EXPECT_EQ(echo.out, "$(id) ; rm -rf /\n");
  // cat writes back while its input is still being sent. If the parent wrote everything before
  // reading, both sides would block on full pipes.
  auto cat = run_child({"/bin/cat"}, std::string(1 << 20, 'x'), 5);  // larger than a pipe buffer
  EXPECT_EQ(cat.out.size(), 1u << 20);
  auto slow = run_child({"/bin/sleep", "10"}, "", 0.2);
  EXPECT_TRUE(slow.timed_out);
  auto fail = run_child({"/bin/sh", "-c", "exit 3"}, "", 5);
  // This is the decoded exit code, not the raw status that waitpid delivers.
  EXPECT_EQ(fail.exit_status, 3);
  // A program that can't be started is an exception, not an exit status a caller could mistake for
  // the program's own.
  EXPECT_THROW(run_child({"/nonexistent/program"}, "", 5), std::system_error);
  // A child that stops reading early does not kill us with SIGPIPE.
  auto early = run_child({"/bin/true"}, std::string(4 << 20, 'x'), 5);
  EXPECT_EQ(early.exit_status, 0);
}

TEST(ChildProcess, EnvironmentIsAddedOrReplaced) {
  ::setenv("QUORVEL_CHILD_ENV_TEST", "parent", 1);
  ::unsetenv("OMP_THREAD_LIMIT");
  // Prints two variables and the word "home" if HOME is set and not empty. That last field shows
  // that the rest of the parent's environment is still passed on when entries are added.
  auto env = [](std::vector<std::string> extra) {
    return run_child({"/bin/sh", "-c", "echo \"$QUORVEL_CHILD_ENV_TEST|$OMP_THREAD_LIMIT|${HOME:+home}\""}, "", 5,
                     std::move(extra))
        .out;
  };
  EXPECT_EQ(env({}), "parent||home\n");
  EXPECT_EQ(env({"OMP_THREAD_LIMIT=1"}), "parent|1|home\n");
  EXPECT_EQ(env({"QUORVEL_CHILD_ENV_TEST=child"}), "child||home\n");
  ::unsetenv("QUORVEL_CHILD_ENV_TEST");
}

TEST(PngDimensions, ReadsTheHeaderOrRejects) {
  // The explicit length of 24 keeps the zero bytes, at which a plain C string would end. After the
  // 8-byte signature, the chunk length and "IHDR" come width and height as big-endian numbers:
  // 0x06a4 = 1700 and 0x0898 = 2200.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x06\xa4\0\0\x08\x98", 24);
  EXPECT_EQ(png_dimensions(png), (std::pair<int, int>{1700, 2200}));
  EXPECT_THROW(png_dimensions("GIF89a........................"), std::runtime_error);
  // Twenty bytes end right before the height.
  EXPECT_THROW(png_dimensions(png.substr(0, 20)), std::runtime_error);
}

}  // namespace
}  // namespace quorvel
