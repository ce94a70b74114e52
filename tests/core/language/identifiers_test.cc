// The Italian, Spanish and German identifier detectors: what each finds in legal phrasing,
// what a failed check or a missing label leaves alone, in documents of every language. The checksums
// themselves are compared with python-stdnum in identifier_oracle_test.py.
#include <gtest/gtest.h>

#include "core/language/packs/german/identifiers.h"
#include "core/language/packs/italian/identifiers.h"
#include "core/language/packs/registry.h"
#include "core/language/packs/spanish/identifiers.h"

namespace quorvel::language {
namespace {

struct Case {
  std::string text;
  std::vector<std::string> found;  // finding texts, in order
};

std::vector<std::string> found_texts(const Detector& d, const std::vector<TextBlock>& blocks,
                                     std::optional<std::string> hint) {
  DetectionContext context;
  context.language_hint = std::move(hint);
  std::vector<std::string> out;
  for (const auto& e : d.detect(blocks, context)) out.push_back(e.text());
  return out;
}

void expect_cases(const Detector& d, const std::string& hint, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(found_texts(d, {TextBlock{"line/0", c.text, {}, std::nullopt}}, hint), c.found) << c.text;
  }
}

TEST(ItalianIdentifiers, LabelledValuesPassingTheirChecks) {
  expect_cases(ItalianIdentifierDetector(), "it",
               {
                   {"è comparso il signor Mario Rossi, codice fiscale RSSMRA85T10A562S", {"RSSMRA85T10A562S"}},
                   {"C.F.: RSSMRA85T10A562S", {"RSSMRA85T10A562S"}},
                   {"cod. fisc. rssmra85t10a562s", {"rssmra85t10a562s"}},
                   // Omocodia: the last digit written as its letter (2 -> N), new check character.
                   {"Codice fiscale: RSSMRA85T10A56NH", {"RSSMRA85T10A56NH"}},
                   // Every digit replaced: a block without any digit still has a fiscal code.
                   {"Codice fiscale: RSSMRAURTMLARSNL", {"RSSMRAURTMLARSNL"}},
                   // Wrong check character; 30 February does not exist.
                   {"codice fiscale RSSMRA85T10A562T", {}},
                   {"codice fiscale RSSMRA85B30A562G", {}},
                   // A company's fiscal code is its VAT number.
                   {"Codice fiscale 01234560587", {"01234560587"}},
                   {"P.IVA 01234560587", {"01234560587"}},
                   {"partita IVA n. IT01234560587", {"IT01234560587"}},
                   {"P. IVA: 01234560588", {}},  // Luhn fails
                   {"P.IVA 12345671015", {}},    // no office 101
                   {"Carta d'identità n. CA12345AB rilasciata dal Comune di Roma", {"CA12345AB"}},
                   {"carta di identità n. AA 1234567", {"AA 1234567"}},
                   {"Carta d’Identità n. rilasciata dal Comune", {}},  // a word, not a number
                   {"censito al Foglio 12, Particella 345, sub. 6", {"12", "345", "6"}},
                   {"assegno circolare n. 1234567890", {"1234567890"}},
                   {"Rep. n. 12345 Racc. n. 6789", {"12345", "6789"}},
                   {"iscritta alla C.C.I.A.A. di Milano al n. 1234567", {"1234567"}},
               });
}

TEST(ItalianIdentifiers, AFiscalCodeStandsAloneOnlyWhenItPassesTheCheck) {
  expect_cases(ItalianIdentifierDetector(), "it",
               {
                   {"Mario Rossi (RSSMRA85T10A562S), nato a Roma", {"RSSMRA85T10A562S"}},
                   {"Mario Rossi (RSSMRA85T10A562T), nato a Roma", {}},
                   {"XRSSMRA85T10A562S", {}},
                   // Labelled and unlabelled pattern find the same range: one finding.
                   {"codice fiscale RSSMRA85T10A562S", {"RSSMRA85T10A562S"}},
               });
}

TEST(SpanishIdentifiers, DniNieNifAndCif) {
  expect_cases(SpanishIdentifierDetector(), "es",
               {
                   {"comparece D. Juan García López, con DNI 12345678Z", {"12345678Z"}},
                   {"con D.N.I. nº 12.345.678-Z", {"12.345.678-Z"}},
                   {"mayor de edad, 12345678-Z, con domicilio en Madrid", {"12345678-Z"}},
                   {"con DNI 12345678A", {}},  // wrong check letter
                   // A check letter after a space counts after a label only.
                   {"con DNI 12345678 Z", {"12345678 Z"}},
                   {"importe de 12345678 Z", {}},
                   // Lower-case letters after eight digits are words.
                   {"con DNI 12345678 y domicilio", {}},
                   {"de nacionalidad francesa, con NIE X1234567L", {"X1234567L"}},
                   {"titular del X-1234567-L", {"X-1234567-L"}},
                   {"NIE: Y7654321G", {"Y7654321G"}},
                   {"NIE: Y7654321H", {}},
                   {"la sociedad Ejemplo, S.L., con CIF B12345674", {"B12345674"}},
                   {"con C.I.F. B-1234567D", {"B-1234567D"}},
                   {"NIF-IVA: ESB12345674", {"ESB12345674"}},
                   {"NIF: ESB12345674", {"ESB12345674"}},
                   {"con CIF B12345675", {}},                // wrong control digit
                   {"producto B12345674 en stock", {}},      // a CIF shape needs its label
                   {"con NIF L1234567L", {"L1234567L"}},
                   {"referencia L1234567L", {}},
               });
}

TEST(GermanIdentifiers, TaxVatRegisterAndDocumentNumbers) {
  expect_cases(GermanIdentifierDetector(), "de",
               {
                   {"Steuer-ID: 86 095 742 719", {"86 095 742 719"}},
                   {"steuerliche Identifikationsnummer des Käufers 65929970489", {"65929970489"}},
                   {"IdNr. 86095742719", {"86095742719"}},
                   {"Steuer-ID: 12345678903", {}},  // check digit right, no digit repeated
                   {"Steuer-ID: 86095742718", {}},  // check digit wrong
                   {"Kundennummer 86095742719", {}},  // no label
                   {"USt-IdNr.: DE 136 695 976", {"DE 136 695 976"}},
                   {"Umsatzsteuer-Identifikationsnummer DE136695976", {"DE136695976"}},
                   {"USt-IdNr. DE136695978", {}},
                   {"Amtsgericht München, HRB 123456", {"HRB 123456"}},
                   {"eingetragen im Handelsregister B des Amtsgerichts Charlottenburg unter HRB 12345 B",
                    {"HRB 12345 B"}},
                   {"HRA 1234, HRB-Nr. 12345 und GnR 77", {"HRA 1234", "HRB-Nr. 12345", "GnR 77"}},
                   {"HRB 1234567", {}},  // seven digits
                   {"HRB12345", {}},     // no blank or "Nr." between register and number
                   {"Amtsgericht Essen VR 4711", {"VR 4711"}},
                   {"beim Amtsgericht Essen unter VR 4711 und PR 815", {"VR 4711", "PR 815"}},
                   {"Tabelle PR 12", {}},  // partnership register needs a court or register word
                   {"Personalausweis-Nr.: T22000129", {"T22000129"}},
                   {"Ausweisnummer T220001293", {"T220001293"}},  // with its ICAO check digit
                   {"Ausweisnummer T220001294", {}},
                   {"Reisepass-Nr. C01X00T47", {"C01X00T47"}},
                   {"Personalausweisnummer: LMNPRTVWX", {}},  // no digit
               });
}

// Contracts name foreign parties' numbers in their own language: each value is found in a
// sentence of every language, labelled as a lawyer writing that language would, whatever the
// document's hint; a wrong check digit is still refused there.
TEST(PackIdentifiers, FoundInEveryDocumentLanguageByLabelOrCheck) {
  const ItalianIdentifierDetector it;
  const SpanishIdentifierDetector es;
  const GermanIdentifierDetector de;
  struct CrossCase {
    const Detector* detector;
    std::string hint;
    std::string text;
    std::vector<std::string> found;
  };
  const std::vector<CrossCase> cases = {
      // German identifiers in English, Russian, Spanish and Italian contracts.
      {&de, "en", "The Supplier's VAT number is DE136695976.", {"DE136695976"}},
      {&de, "en", "registered with the local court of Munich under HRB 123456", {"HRB 123456"}},
      {&de, "en", "its director, tax identification number 86 095 742 719, resident in Berlin", {"86 095 742 719"}},
      {&de, "en", "its director, tax identification number 86 095 742 718", {}},  // check digit wrong
      {&de, "en", "German passport No. C01X00T47", {"C01X00T47"}},
      {&de, "ru", "налоговый идентификационный номер 86095742719", {"86095742719"}},
      {&de, "ru", "ИНН 7707083893, номер плательщика НДС DE136695976", {"DE136695976"}},
      {&de, "es", "con número de identificación fiscal alemán 86095742719", {"86095742719"}},
      {&de, "it", "codice fiscale tedesco 86095742719", {"86095742719"}},
      {&de, "it", "iscritta al registro di Essen, VR 4711", {"VR 4711"}},
      {&de, "en", "Table PR 12", {}},  // a partnership register still needs a register word
      // Spanish identifiers elsewhere.
      {&es, "en", "the Tenant, holder of DNI 12345678Z and NIE X1234567L", {"12345678Z", "X1234567L"}},
      {&es, "en", "the Company, tax ID B12345674, represented by", {"B12345674"}},
      {&es, "ru", "гражданин Испании, NIE Y7654321G", {"Y7654321G"}},
      {&es, "de", "Vermieter mit spanischem Personalausweis Nr. 12345678Z", {"12345678Z"}},
      {&es, "it", "il conduttore, VAT ESB12345674", {"ESB12345674"}},
      {&es, "en", "VAT: ESB12345675", {}},  // wrong control digit
      {&es, "en", "order reference 12345678A", {}},
      // Italian identifiers elsewhere; the VAT number is a number, never a phone.
      {&it, "en", "the Consultant, fiscal code RSSMRA85T10A562S, VAT No. 01234560587",
       {"RSSMRA85T10A562S", "01234560587"}},
      {&it, "en", "the Consultant (VAT number IT01234560587)", {"IT01234560587"}},
      {&it, "en", "VAT No. 01234560588", {}},  // Luhn fails
      {&it, "ru", "Исполнитель, налоговый код RSSMRA85T10A562S, номер плательщика НДС 01234560587",
       {"RSSMRA85T10A562S", "01234560587"}},
      {&it, "de", "Berater, Steuernummer RSSMRA85T10A562S, USt-IdNr. IT01234560587",
       {"RSSMRA85T10A562S", "IT01234560587"}},
      {&it, "es", "con código fiscal RSSMRA85T10A562S y número de IVA 01234560587",
       {"RSSMRA85T10A562S", "01234560587"}},
      {&it, "en", "Italian identity card No. CA12345AB", {"CA12345AB"}},
      {&it, "en", "See sub. 3 of the annex", {}},  // "sub." is a cadastral unit only after a sheet or parcel
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found_texts(*c.detector, {TextBlock{"line/0", c.text, {}, std::nullopt}}, c.hint), c.found)
        << c.detector->name() << " [" << c.hint << "] " << c.text;
    // The hint plays no part.
    EXPECT_EQ(found_texts(*c.detector, {TextBlock{"line/0", c.text, {}, std::nullopt}}, std::nullopt), c.found)
        << c.detector->name() << " [no hint] " << c.text;
  }
}

TEST(PackIdentifiers, EntitiesCarryCodePointOffsetsDetectorAndLanguageSortedByBlock) {
  // "è" and "à" are two bytes each: offsets must count code points.
  const std::vector<TextBlock> blocks = {
      {"b", "Foglio 3, è codice fiscale RSSMRA85T10A562S", {}, std::nullopt},
      {"a", "Identità: Rep. n. 77", {}, std::nullopt},
  };
  DetectionContext context;
  context.language_hint = "it";
  auto found = ItalianIdentifierDetector().detect(blocks, context);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].span(), TextSpan("a", 18, 20));
  EXPECT_EQ(found[1].span(), TextSpan("b", 7, 8));
  EXPECT_EQ(found[2].span(), TextSpan("b", 27, 43));
  for (const auto& e : found) {
    EXPECT_EQ(e.type(), TokenType::NUMBER);
    EXPECT_EQ(e.detector(), "legal_identifier_it");
    EXPECT_EQ(e.language(), "it");
  }
}

TEST(PackIdentifiers, HostileTextGivesNoFindingAndNoCrash) {
  const ItalianIdentifierDetector it;
  const SpanishIdentifierDetector es;
  const GermanIdentifierDetector de;
  const std::vector<TextBlock> blocks = {
      {"bad", std::string("DNI 12345678Z \xff\xfe codice fiscale"), {}, std::nullopt},
      {"long", "Steuer-ID: " + std::string(200000, '1') + " HRB " + std::string(100000, '9'), {}, std::nullopt},
      {"empty", "", {}, std::nullopt},
  };
  for (const auto& [d, hint] : std::vector<std::pair<const Detector*, std::string>>{{&it, "it"}, {&es, "es"}, {&de, "de"}})
    EXPECT_TRUE(found_texts(*d, blocks, hint).empty()) << d->name();
}

TEST(PackIdentifiers, PacksListTheirDetectorWithPrecedence95) {
  for (const auto& [code, name] : std::vector<std::pair<std::string, std::string>>{
           {"it", "legal_identifier_it"}, {"es", "legal_identifier_es"}, {"de", "legal_identifier_de"}}) {
    const LanguagePack* pack = default_registry().for_code(code);
    ASSERT_NE(pack, nullptr);
    ASSERT_FALSE(pack->ner_detectors.empty());
    const auto& last = pack->ner_detectors.back();
    EXPECT_EQ(last->name(), name);
    EXPECT_EQ(last->token_type(), TokenType::NUMBER);
    EXPECT_FALSE(last->requires_language());
    EXPECT_EQ(pack->ner_precedence.at(name), 95);
  }
}

}  // namespace
}  // namespace quorvel::language
