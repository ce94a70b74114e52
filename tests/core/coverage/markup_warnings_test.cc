/*
 * Writes small HTML and RTF samples to a temporary directory, scans them from disk and compares
 * the warnings with an expected list, while the personal-data predicate is called directly on
 * strings. Each warning is flattened to one string first, so a single comparison covers what is
 * reported, how serious it is, in which order and how often. Bad input is part of the contract:
 * HTML that cannot be read gives an empty list, whereas a missing RTF file still gives its
 * conversion notice.
 */
#include "core/coverage/markup_warnings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;

std::vector<std::string> codes(const std::vector<Warning_>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) out.push_back(w.code + "/" + w.tier);
  return out;
}

using Codes = std::vector<std::string>;

TEST(ScanHtml, WarningsInOrder) {
  struct Case {
    const char* html;
    Codes expected;
  };
  // Order follows the kind of warning, not the place in the page. In the case that combines all
  // four kinds the comment stands first in the text, yet the script code is expected first, then
  // comment, meta and hidden text. A suspected script also replaces the plain unchecked code: two
  // scripts, one with a phone number, give one warning.
  const Case cases[] = {
      {"<html><body><p>plain</p></body></html>", {}},
      {"<script>init();</script><p>x</p>", {"HTML_SCRIPT_UNCHECKED/risky"}},
      {"<script>init();</script><script>call('+7 999 123-45-67')</script>", {"HTML_SCRIPT_PII_SUSPECTED/unsafe"}},
      {"<!-- by ivan@x.ru --><html><body><!-- todo --></body></html>", {"HTML_COMMENT_PII_SUSPECTED/unsafe"}},
      {"<!-- todo --><p>x</p>", {}},
      // Text meta (author, keywords, og:email, ...) is anonymised by the writer: no warning.
      {"<html><head><meta name=\"Author\" content=\"J. Smith 2024\"></head></html>", {}},
      {"<html><head><meta name=\"keywords\" content=\"a@b.c 12345\"></head></html>", {}},
      {"<html><head><meta property=\" OG:Email \" content=\"a@b.c\"></head></html>", {}},
      // Kept meta is reported when its content looks like personal data: keys of the page
      // description vocabularies by digits or "@", any other key by "@" only.
      {"<html><head><meta property=\"og:url\" content=\"https://x.ru/case-2024\"></head></html>",
       {"HTML_META_PII_SUSPECTED/unsafe"}},
      {"<html><head><meta property=\"og:url\" content=\"https://x.ru/case\"></head></html>", {}},
      {"<html><head><meta name=\"client\" content=\"a@b.c\"></head></html>", {"HTML_META_PII_SUSPECTED/unsafe"}},
      {"<html><head><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
       "<meta property=\"og:image:width\" content=\"1200\"><meta http-equiv=\"refresh\" content=\"5\"></head></html>",
       {}},
      {"<div style=\"DISPLAY : none\">secret</div>", {"HTML_HIDDEN_TEXT/informational"}},
      {"<div style=\"display:\tnone\">secret</div>", {}},
      {"<div hidden><span>secret</span></div>", {"HTML_HIDDEN_TEXT/informational"}},
      {"<div hidden> </div>", {}},
      {"<!-- mail a@b.c --><html><head><meta property=og:image content='https://x/a@b.c.png'><script>x='a@b.c'</script></head>"
       "<body><p hidden>x</p></body></html>",
       {"HTML_SCRIPT_PII_SUSPECTED/unsafe", "HTML_COMMENT_PII_SUSPECTED/unsafe", "HTML_META_PII_SUSPECTED/unsafe",
        "HTML_HIDDEN_TEXT/informational"}},
      {"   ", {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    // Each round writes p.html again, so the scan has to run before the next write.
    EXPECT_EQ(codes(scan_html(dir.write("p.html", c.html))), c.expected);
  }
  // Unreadable, undecodable or unparsable input: no warnings, no exception.
  EXPECT_TRUE(scan_html(dir / "missing.html").empty());
  // The explicit length of 21 keeps the NUL byte and the closing tag; built from the pointer
  // alone, the string would end after 11 characters.
  EXPECT_TRUE(scan_html(dir.write("bin.html", std::string("<script>a@b\0</script>", 21))).empty());
  std::string deep;
  // The script inside would raise a warning in a shallow page, so the empty result comes from the
  // nesting depth.
  for (int i = 0; i < 1000; ++i) deep += "<div>";
  EXPECT_TRUE(scan_html(dir.write("deep.html", deep + "<script>a@b</script>")).empty());
}

TEST(ScanHtml, LooksLikePersonalData) {
  EXPECT_TRUE(looks_like_personal_data("a@b"));
  EXPECT_TRUE(looks_like_personal_data("ab12"));
  EXPECT_TRUE(looks_like_personal_data("абв\u0663"));  // any script's digits
  // The same two digits pass in "ab12", which is one character longer; "a@b" passes at three
  // characters because of its "@".
  EXPECT_FALSE(looks_like_personal_data("a12"));
  EXPECT_FALSE(looks_like_personal_data("abcdef"));
  EXPECT_FALSE(looks_like_personal_data(""));
}

TEST(ScanRtf, ConvertedAlwaysObjectsWhenPresent) {
  TempDir dir;
  EXPECT_EQ(codes(scan_rtf(dir.write("a.rtf", "{\\rtf1 x}"))), (Codes{"RTF_CONVERTED_TO_DOCX/informational"}));
  EXPECT_EQ(codes(scan_rtf(dir.write("b.rtf", "{\\rtf1 {\\pict\\pngblip 00}}"))),
            (Codes{"RTF_CONVERTED_TO_DOCX/informational", "RTF_OBJECT_DROPPED/risky"}));
  EXPECT_EQ(codes(scan_rtf(dir.write("c.rtf", "{\\rtf1 {\\object\\objemb}}"))),
            (Codes{"RTF_CONVERTED_TO_DOCX/informational", "RTF_OBJECT_DROPPED/risky"}));
  // The notice does not depend on reading the file, so a missing one gets it too, but no object
  // warning.
  EXPECT_EQ(codes(scan_rtf(dir / "missing.rtf")), (Codes{"RTF_CONVERTED_TO_DOCX/informational"}));
  EXPECT_EQ(scan_rtf(dir / "missing.rtf")[0].message,
            "RTF input is converted to DOCX; source formatting is not preserved.");
}

}  // namespace
}  // namespace quorvel
