/*
 * Feeds RTF source to RtfParser and compares the resulting paragraph blocks. The cases follow the
 * text from bytes and escapes, through the code page of the document or the current font, into
 * paragraphs numbered in reading order, with metadata and embedded data left out. Damaged input is
 * expected to be read as far as possible, while a missing file or excessive group nesting must
 * raise ParseError.
 */
#include "core/parsers/rtf_parser.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/errors.h"
#include "core/parsers/rtf_reader.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;

// Parses one document and returns its (id, text) pairs. The format and the absence of warnings are
// checked here, so every case that goes through this helper also requires a parse without
// warnings.
std::vector<std::pair<std::string, std::string>> blocks_of(const std::string& rtf) {
  TempDir dir;
  ParsedDocument doc = RtfParser().parse(dir.write("in.rtf", rtf));
  EXPECT_EQ(doc.format, "rtf");
  EXPECT_TRUE(doc.warnings.empty());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& b : doc.text_blocks) out.emplace_back(b.block_id, b.text);
  return out;
}

using Blocks = std::vector<std::pair<std::string, std::string>>;

TEST(RtfParser, CodePagesAndEscapes) {
  struct Case {
    const char* name;
    std::string rtf;
    Blocks blocks;
  };
  const Case cases[] = {
      {"raw cp1251 bytes under \\ansicpg1251", "{\\rtf1\\ansi\\ansicpg1251 \xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2\\par}",
       {{"body/p_0", "Иван Петров"}}},
      {"hex escapes in the declared code page", "{\\rtf1\\ansi\\ansicpg1251 \\'c8\\'e2\\'e0\\'ed\\par}",
       {{"body/p_0", "Иван"}}},
      {"no declaration: ISO-8859-1 for raw bytes, 1252 for escapes", "{\\rtf1\\ansi \xC8 \\'93q\\'94\\par}",
       {{"body/p_0", "\u00C8 \u201Cq\u201D"}}},
      {"unknown code page falls back", "{\\rtf1\\ansi\\ansicpg99999 caf\xE9\\par}", {{"body/p_0", "caf\u00E9"}}},
      {"cp866", "{\\rtf1\\ansi\\ansicpg866 \x8F\xA5\xE2\xE0\\par}", {{"body/p_0", "Петр"}}},
      {"\\u with the default one-character fallback (the space after a word is its delimiter)", "{\\rtf1 \\u1048?\\u1074?\\u-1200?\\par}",
       {{"body/p_0", "Ив\uFB50"}}},
      {"\\uc2 skips two fallback bytes, \\uc0 none", "{\\rtf1 {\\uc2\\u1055\\'cf\\'cf x}{\\uc0\\u1077 y}}",
       {{"body/p_0", "П xеy"}}},
      {"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?\\par}", {{"body/p_0", "\U0001F600"}}},
      {"a Cyrillic font in a Western document decodes its escapes as cp1251",
       "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman\\fcharset204 Times New Roman CYR;}}"
       "\\f0 caf\\'e9 {\\f1 \\'cf\\'e5\\'f2\\'f0} \\'e9\\par}",
       {{"body/p_0", "café Петр é"}}},
      {"a WordPad file: ANSI font set under \\ansicpg1251",
       "{\\rtf1\\ansi\\ansicpg1251\\deff0\\nouicompat\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\r\n"
       "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
       "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 \\'cf\\'e5\\'f2\\'f0 \\'c8\\'e2\\'e0\\'ed\\'ee\\'e2\\par\r\n}\r\n",
       {{"body/p_0", "Петр Иванов"}}},
      {"symbols", "{\\rtf1 a\\~b\\-c\\{d\\}\\\\e\\emdash f\\tab g\\_h\\lquote\\rquote}",
       {{"body/p_0", "a\u00A0bc{d}\\e\u2014f\tg\u2011h\u2018\u2019"}}},
  };
  for (const auto& c : cases) {
    // Names the case in failures, including those raised inside blocks_of.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blocks_of(c.rtf), c.blocks);
  }
}

TEST(RtfParser, ParagraphsAndIgnoredDestinations) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
      "{\\stylesheet{\\s0 Normal;}}{\\info{\\author Ivan Petrov}{\\title Secret}}"
      "{\\*\\generator Riched20 10.0;}\\viewkind4\\uc1\\pard\\f0\\fs20 First line\\line second\\par"
      "\\par   \\par"  // blank paragraphs make no blocks
      "  padded   \\par\r\n"
      "{\\pict\\wmetafile8\\picw100 0a0b0c0d}{\\object\\objemb{\\*\\objdata 01050000}{\\result kept}}"
      "{\\field{\\*\\fldinst HYPERLINK \"mailto:a@b.cd\"}{\\fldrslt a@b.cd}}\\par"
      "\\trowd\\cellx100\\cellx200 A1\\cell B1\\cell\\row "
      "bin\\bin4 \\par}more\\par"
      "}";
  // Numbers are given only to blocks that are kept, so "padded" is p_2 despite the blank
  // paragraphs before it. \line and \cell end a block just as \par does, and outer spaces are
  // trimmed. Of the field only the result is text, and the object's \result is dropped with the
  // object. \bin4 swallows the four bytes of \par, so no paragraph ends there; the brace after it
  // closes the outer group, and "more" still joins "bin".
  EXPECT_EQ(blocks_of(rtf), (Blocks{{"body/p_0", "First line"},
                                    {"body/p_1", "second"},
                                    {"body/p_2", "padded"},
                                    {"body/p_3", "a@b.cd"},
                                    {"body/p_4", "A1"},
                                    {"body/p_5", "B1"},
                                    {"body/p_6", "binmore"}}));
}

TEST(RtfParser, WordStyleDocument) {
  // The shape Word writes: tables of fonts, colours, styles, lists and revision ids, theme and
  // data-store blobs, a header, list text, bookmarks, a hyperlink field and \u text.
  std::string rtf =
      "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff31507\\deff0\\stshfdbch31505\\deflang1033"
      "{\\fonttbl{\\f0\\fbidi \\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}"
      "{\\f3\\fbidi \\froman\\fcharset2\\fprq2 Symbol;}{\\f44\\fbidi \\froman\\fcharset204\\fprq2 Times New Roman Cyr;}}"
      "{\\colortbl;\\red0\\green0\\blue0;}{\\*\\defchp \\fs22}{\\*\\defpap \\ql \\sa160}"
      "{\\stylesheet{\\ql \\snext0 Normal;}{\\*\\cs10 \\additive Default Paragraph Font;}}"
      "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel{\\leveltext\\'01\\u-3913 ?;}{\\levelnumbers;}}"
      "{\\listname ;}\\listid5}}{\\*\\listoverridetable{\\listoverride\\listid5\\ls1}}"
      "{\\*\\rsidtbl \\rsid123\\rsid456}{\\mmathPr\\mmathFont34}"
      "{\\info{\\title Secret}{\\author Ivan Petrov}{\\operator Ivan}{\\creatim\\yr2024\\mo1}}"
      "{\\*\\xmlnstbl {\\xmlns1 http://schemas.microsoft.com/office/word/2003/wordml}}"
      "\\paperw11906\\paperh16838 \\sectd \\linex0\\sectdefaultcl\\sftnbj "
      "{\\header \\ltrpar \\pard\\plain \\ltrpar\\s15\\ql {\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid123 Confidential}"
      "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid123 \\par }}"
      "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\sa160\\sl259\\slmult1 {\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 "
      "\\f44\\lang1049\\langfe1033\\insrsid456 \\'c4\\'ee\\'e3\\'ee\\'e2\\'ee\\'f0 }"
      "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid456 \\u8470\\'b9 5}{\\*\\bkmkstart _GoBack}{\\*\\bkmkend _GoBack}"
      "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid456 \\par }"
      "{\\listtext\\pard\\plain\\ltrpar \\f3\\insrsid456 \\loch\\af3\\hich\\af3\\dbch\\af0 \\'b7\\tab}"
      "\\pard\\plain \\ltrpar\\fi-360\\li720\\ls1 {\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid456 Mail }"
      "{\\field{\\*\\fldinst {\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid456  HYPERLINK \"mailto:ivan@x.ru\" }"
      "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid456 {\\*\\datafield 00d0c9ea79f9bace}}}"
      "{\\fldrslt {\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\cs15\\ul\\cf2\\insrsid456 ivan@x.ru}}}"
      "\\sectd \\ltrsect\\linex0\\endnhere\\sectlinegrid360\\sectdefaultcl\\sftnbj "
      "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid456 \\par }"
      "{\\*\\themedata 504b030414000600}{\\*\\colorschememapping 3c3f786d6c}"
      "{\\*\\latentstyles\\lsdstimax376\\lsdlockeddef0{\\lsdlockedexcept \\lsdqformat1 Normal;}}"
      "{\\*\\datastore 0105000002000000}}";
  EXPECT_EQ(blocks_of(rtf), (Blocks{{"body/p_0", "Confidential"},
                                    {"body/p_1", "Договор № 5"},
                                    {"body/p_2", "\u00b7\tMail ivan@x.ru"}}));
}

TEST(RtfParser, HostileInput) {
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  // Deep groups: a clear error, not a crash.
  std::string deep = "{\\rtf1 ";
  // Far beyond the limit of 512, so the parser has to stop by its own count of open groups.
  for (int i = 0; i < 100000; ++i) deep += "{";
  try {
    RtfParser().parse(dir.write("deep.rtf", deep));
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(std::string(e.what()),
              (dir / "deep.rtf").string() + ": failed to parse rtf (groups are nested deeper than 512 levels)");
  }
  // Unterminated groups, surplus braces, broken and dangling escapes are read leniently.
  EXPECT_EQ(blocks_of("{\\rtf1 {{{ open\\par text \\'zz\\'4 \\u\\ucx \\'"),
            (Blocks{{"body/p_0", "open"}, {"body/p_1", "text zz4"}}));
  // Surplus closing braces neither end the document nor split the paragraph.
  EXPECT_EQ(blocks_of("{\\rtf1 a}}}} b\\par"), (Blocks{{"body/p_0", "a b"}}));
  // A huge \bin count skips to the end without allocating; an absurd \u is replaced.
  EXPECT_EQ(blocks_of("{\\rtf1 keep\\par\\bin99999999999999999999 xyz}"), (Blocks{{"body/p_0", "keep"}}));
  // The number is out of range and gives U+FFFD, but the ? after it is still skipped as its
  // fallback, leaving only x.
  EXPECT_EQ(blocks_of("{\\rtf1 \\u99999999999?x}"), (Blocks{{"body/p_0", "\uFFFDx"}}));
  // 0x98 is undefined in cp1251; here it passes through as U+0098, whereas plain text with that
  // byte is refused.
  EXPECT_EQ(blocks_of("{\\rtf1\\ansicpg1251 \\'98\\par}"), (Blocks{{"body/p_0", "\u0098"}}));
  try {
    RtfParser().parse(dir / "none.rtf");
    FAIL();
  } catch (const ParseError& e) {
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // reason in the brackets open.
    EXPECT_EQ(std::string(e.what()).rfind((dir / "none.rtf").string() + ": failed to read rtf file (", 0), 0u);
  }
  // A generous bound over the whole test, meant to catch hangs or runaway growth rather than to
  // measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace quorvel
