/*
 * Runs the email detector over single-block texts and compares each address with its exact
 * offsets, covering subdomains, malformed domains, surrounding punctuation and internationalised
 * names. A final single-address text checks the other fields of a finding.
 */
#include "core/detection/email_detector.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Offsets count code points, not bytes: "Почта: " is 7 characters but 12 bytes, and the address
// after it is expected at 7.
std::vector<std::string> found(const std::string& text) {
  std::vector<TextBlock> blocks = {{"b", text, {}, std::nullopt}};
  std::vector<std::string> out;
  for (const auto& e : EmailDetector().detect(blocks, DetectionContext{}))
    out.push_back(e.text() + "@" + std::to_string(e.span().start()) + "-" + std::to_string(e.span().end()));
  return out;
}

TEST(EmailDetector, Shapes) {
  using V = std::vector<std::string>;
  // A Cyrillic letter directly before the address rejects it whole, while a closing full stop is
  // just left outside the span.
  struct Case {
    std::string text;
    V expected;
  } cases[] = {
      {"mail first.last@mail.dept.example.co.uk now", {"first.last@mail.dept.example.co.uk@5-39"}},
      {"x@example.c", {}},
      {"x@-example.com", {}},
      {"письмоivan@mail.ru", {}},
      {"Почта: ivan@mail.ru, (olga+tag@y.org)", {"ivan@mail.ru@7-19", "olga+tag@y.org@22-36"}},
      {"no address here", {}},
      // Internationalised domains, in their ASCII ("xn--") and Unicode forms, are taken whole.
      {"to info@xn--e1afmkfd.xn--p1ai today", {"info@xn--e1afmkfd.xn--p1ai@3-29"}},
      {"to info@xn--bcher-kva.example.", {"info@xn--bcher-kva.example@3-29"}},
      {"Почта: info@пример.рф.", {"info@пример.рф@7-21"}},
      {"x@example.xn--", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.expected) << c.text;
  std::vector<TextBlock> blocks = {{"b", "a@b.cd", {}, std::nullopt}};
  auto e = EmailDetector().detect(blocks, DetectionContext{});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type(), TokenType::EMAIL);
  EXPECT_EQ(e[0].detector(), "email");
  EXPECT_EQ(e[0].confidence(), 1.0);
  EXPECT_FALSE(e[0].language());
}

}  // namespace
}  // namespace quorvel
