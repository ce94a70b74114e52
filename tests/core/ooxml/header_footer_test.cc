#include "core/ooxml/header_footer.h"

#include <gtest/gtest.h>

namespace quorvel::ooxml::sheet {
namespace {

TEST(HeaderFooter, PrintedTextWithoutCodes) {
  struct Case {
    const char* raw;
    const char* text;
  };
  const Case cases[] = {
      {"&LPrepared for Ivan Petrov&RPage &P of &N", "\nPrepared for Ivan Petrov\nPage \n of \n"},
      {"&CConfidential - Iv&Ban&B Petrov", "\nConfidential - Ivan Petrov"},  // formatting joins
      {"&\"Arial,Bold\"&14Smith && Co", "Smith & Co"},
      {"&KFF0000Red &K01+050theme", "Red theme"},
      {"&D &T &F &A &Z&G", "\n \n \n \n \n\n"},
      {"plain", "plain"},
      {"ends with &", "ends with "},
      {"&\"unclosed font", ""},
      {"Пётр &Uподчёркнут&U", "Пётр подчёркнут"},
      {"&ИИван", "ИИван"},  // a lone "&" before a non-ASCII letter is kept, not read
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(header_footer_text(c.raw), c.text);
  }
}

TEST(HeaderFooter, TokensGoIntoTheTextAndCodesStay) {
  struct Case {
    const char* raw;
    std::vector<TextReplacement> replacements;
    const char* out;
  };
  const Case cases[] = {
      {"&LPrepared for Ivan Petrov&RPage &P", {{14, 25, "[Person_1]"}}, "&LPrepared for [Person_1]&RPage &P"},
      // A finding across a formatting code: one token where it starts, the code kept.
      {"&CConfidential - Iv&Ban&B Petrov", {{16, 27, "[Person_1]"}}, "&CConfidential - [Person_1]&B&B"},
      // "&&" reads as one "&"; an "&" of a token is written doubled.
      {"Smith && Co, Anna Lee", {{0, 10, "A&B"}, {12, 20, "[Person_2]"}}, "A&&B, [Person_2]"},
      {"&LIvan&RAnna", {{1, 5, "[Person_1]"}, {6, 10, "[Person_2]"}}, "&L[Person_1]&R[Person_2]"},
      {"Пётр Иванов &P", {{0, 11, "[Person_1]"}}, "[Person_1] &P"},
      {"&\"Arial\"x", {}, "&\"Arial\"x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(replace_in_header_footer(c.raw, c.replacements), c.out);
  }
}

// Whatever the input, reading never fails and writing without replacements keeps it.
TEST(HeaderFooter, HostileTextRoundTrips) {
  const std::string samples[] = {"&", "&&&", "&K", "&K12", "&\"", "&9999999999999999999", std::string("a\0&Lb", 5),
                                 "\xff\xfe&L", "&&\"x\"&"};
  for (const auto& s : samples) {
    SCOPED_TRACE(s);
    (void)header_footer_text(s);
    EXPECT_EQ(replace_in_header_footer(s, {}), s);
  }
}

}  // namespace
}  // namespace quorvel::ooxml::sheet
