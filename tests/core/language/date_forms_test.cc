// The date forms of the German, Italian and Spanish packs: their patterns and vetoes, as the
// date detector applies them.
#include <gtest/gtest.h>

#include "core/detection/regex_detectors/date_detector.h"
#include "core/language/packs/german/date_forms.h"
#include "core/language/packs/italian/date_forms.h"
#include "core/language/packs/registry.h"
#include "core/language/packs/spanish/date_forms.h"
#include "core/text/utf8.h"

namespace quorvel::language {
using quorvel::registered_date_extensions;
namespace {

using V = std::vector<std::string>;

// Runs the date detector with ext as its only extension over one block and returns the texts it
// reports. They come back in byte order, not in text order, so expected lists must be written
// sorted. The comparison is exact: an extra or shorter finding fails the test too.
V found_by(const DateLanguageExtension& ext, const std::string& text, std::optional<std::string> hint = std::nullopt) {
  DateDetector detector({&ext});
  DetectionContext ctx;
  ctx.language_hint = std::move(hint);
  V out;
  for (const auto& e : detector.detect({TextBlock{"b", text, {}, std::nullopt}}, ctx)) out.push_back(e.text());
  std::sort(out.begin(), out.end());
  return out;
}

// Asks suppress() directly, without the detector, so a case may use a candidate whether or not a
// pattern would match it, such as "su". The candidate must occur in text, and its first occurrence
// is the one judged.
bool vetoed(const DateLanguageExtension& ext, std::string_view text, std::string_view candidate) {
  std::size_t pos = text.find(candidate);
  EXPECT_NE(pos, std::string_view::npos);
  // The candidate carries its range twice, in code points and then in bytes. For "März 2024" the
  // code point range is 0 to 9 but the byte range 0 to 10, as "ä" takes two bytes. Swapping the
  // units would go unnoticed in pure ASCII cases.
  DateCandidate c{candidate, text, static_cast<int>(utf8::length(text.substr(0, pos))),
                  static_cast<int>(utf8::length(text.substr(0, pos + candidate.size()))), pos, pos + candidate.size()};
  return ext.suppress(c);
}

// Addresses are compared, so a pack record must point at the shared extension object and not at a
// copy. A pack without date forms holds null.
TEST(DateForms, AttachedToTheirPackRecords) {
  const auto& registry = default_registry();
  EXPECT_EQ(registry.for_code("de")->date_extension, &GERMAN_DATE_EXTENSION);
  EXPECT_EQ(registry.for_code("it")->date_extension, &ITALIAN_DATE_EXTENSION);
  EXPECT_EQ(registry.for_code("es")->date_extension, &SPANISH_DATE_EXTENSION);
  EXPECT_EQ(registry.for_code("ru")->date_extension, nullptr);
  EXPECT_EQ(registry.for_code("en")->date_extension, nullptr);
  // The null entries of "ru" and "en" add nothing here. The order is part of the expectation:
  // Spanish, German, Italian.
  EXPECT_EQ(registered_date_extensions(),
            (std::vector<const DateLanguageExtension*>{&SPANISH_DATE_EXTENSION, &GERMAN_DATE_EXTENSION,
                                                       &ITALIAN_DATE_EXTENSION}));
}

TEST(GermanDateForms, Shapes) {
  // One finding only: the month and year inside it, a valid form by itself two lines below, must
  // not be reported a second time.
  EXPECT_EQ(found_by(GERMAN_DATE_EXTENSION, "am 3. März 2024"), V{"3. März 2024"});
  EXPECT_EQ(found_by(GERMAN_DATE_EXTENSION, "am 3. Mär. 2024"), V{"3. Mär. 2024"});
  EXPECT_EQ(found_by(GERMAN_DATE_EXTENSION, "im März 2024"), V{"März 2024"});
  EXPECT_EQ(found_by(GERMAN_DATE_EXTENSION, "am 3. Dezember 2024"), V{"3. Dezember 2024"});
  EXPECT_FALSE(vetoed(GERMAN_DATE_EXTENSION, "März 2024", "März 2024"));
  EXPECT_EQ(std::vector<std::string_view>(GERMAN_DATE_EXTENSION.parse_languages.begin(),
                                          GERMAN_DATE_EXTENSION.parse_languages.end()),
            std::vector<std::string_view>{"de"});
}

// Spanish streets are often named after dates, so a day and month without a year is judged by the
// words and numbers around it.
TEST(SpanishDateForms, ShapesAndStreetVeto) {
  EXPECT_EQ(found_by(SPANISH_DATE_EXTENSION, "el 15 de julio de 2025"), V{"15 de julio de 2025"});
  EXPECT_EQ(found_by(SPANISH_DATE_EXTENSION, "el 5 de mayo de 2024"), V{"5 de mayo de 2024"});
  EXPECT_EQ(found_by(SPANISH_DATE_EXTENSION, "el 5 sept. 2024"), V{"5 sept. 2024"});
  EXPECT_EQ(found_by(SPANISH_DATE_EXTENSION, "en marzo de 2024"), V{"marzo de 2024"});
  // The cases work in near pairs. "5 de mayo 1810" and "5 de mayo 2024" differ only in the year,
  // and "5 de Mayo 123" is vetoed where "5 de mayo 12 de" is kept, so a following number alone
  // does not settle it.
  const struct {
    const char* text;
    const char* candidate;
    bool veto;
  } cases[] = {
      {"Calle 5 de Mayo 123", "5 de Mayo", true},           // street word before
      {"Av. 16 de Septiembre", "16 de Septiembre", true},
      {"el 5 de mayo 1810", "5 de mayo 1810", true},        // year not 19xx/20xx
      {"el 5 de mayo 2024", "5 de mayo 2024", false},
      {"el 5 de mayo de 2024", "5 de mayo de 2024", false},
      {"en 5 de Mayo 123, Puebla", "5 de Mayo", true},      // a house number follows
      {"en 5 de Mayo s/n", "5 de Mayo", true},
      {"el 5 de mayo 12 de", "5 de mayo", false},           // "12 de" begins another date
      {"el 5 de mayo se firmó", "5 de mayo", false},
      {"marzo de 2024", "marzo de 2024", false},            // not a year-less date
  };
  for (const auto& c : cases) EXPECT_EQ(vetoed(SPANISH_DATE_EXTENSION, c.text, c.candidate), c.veto) << c.text;
}

TEST(ItalianDateForms, ShapesAndVetoes) {
  // Dates written out in words are one finding, inner commas included, but the place after the
  // last comma stays outside.
  EXPECT_EQ(found_by(ITALIAN_DATE_EXTENSION, "L'anno duemilaventiquattro, il giorno dieci del mese di marzo, in Roma"),
            V{"L'anno duemilaventiquattro, il giorno dieci del mese di marzo"});
  EXPECT_EQ(found_by(ITALIAN_DATE_EXTENSION, "addì dieci marzo duemilaventiquattro"),
            V{"addì dieci marzo duemilaventiquattro"});
  EXPECT_EQ(found_by(ITALIAN_DATE_EXTENSION, "il giorno ventitré del mese di marzo millenovecentonovantanove"),
            V{"il giorno ventitré del mese di marzo millenovecentonovantanove"});
  // A day and month without a year is reported too. The parentheses around V keep the comma
  // between its elements from splitting the macro's arguments.
  EXPECT_EQ(found_by(ITALIAN_DATE_EXTENSION, "il 10 mar. 2024 e il 5 aprile"), (V{"10 mar. 2024", "5 aprile"}));
  // "A/2" appears with both verdicts: vetoed after "categoria catastale:", kept after "classe".
  // The veto therefore has to read the text before the candidate, not just its shape. Candidates
  // like "50 a" and "1234 e" include a following one-letter word, and the veto must hold with that
  // tail.
  const struct {
    const char* text;
    const char* candidate;
    bool veto;
  } cases[] = {
      {"categoria catastale: A/2", "A/2", true},
      {"classe A/2", "A/2", false},
      {"su", "su", true},
      {"1.000, 50 a", "50 a", true},
      {"entro 30 giorni", "30 giorni", true},
      {"art. 1234 e", "1234 e", true},
      {"artt. 1234 e", "1234 e", true},
      {"D.Lgs. 196/2003", "196/2003", true},
      {"Rep. n. 12345", "12345", true},
      {"Racc. n.12345", "12345", true},
      {"il 10 marzo 2024", "10 marzo 2024", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vetoed(ITALIAN_DATE_EXTENSION, c.text, c.candidate), c.veto) << c.text;
}

}  // namespace
}  // namespace quorvel::language
