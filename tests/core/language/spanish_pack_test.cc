// The Spanish pack: the one noise predicate (labels, headers, acronyms, codes, fragments),
// person spans trimmed, companies extended over a legal form.
#include <gtest/gtest.h>

#include "core/language/packs/spanish/detectors.h"
#include "core/language/packs/spanish/filters.h"
#include "core/text/utf8.h"
#include "tests/core/language/pack_test_support.h"

namespace quorvel::language {
namespace {

using namespace pack_testing;

// Letter case decides several rows: "BBVA" is kept but "bbva" is noise, and "El Puerto de Santa
// María" is kept while "del proyecto" is dropped. Capitals alone prove nothing, since "BANCO
// SANTANDER" stays and "DATOS DEL CONTRATANTE" goes. Empty text counts as noise.
TEST(SpanishFilters, NoiseTable) {
  struct Case {
    std::string text;
    bool noise;
  };
  const std::vector<Case> cases = {
      {"Teléfono", true},           {"TELÉFONO", true},           {"OT-2025-0042", true},
      {"Coca-Cola", false},         {"JUAN DE LA CRUZ", false},   {"BANCO SANTANDER", false},
      {"DATOS DEL CONTRATANTE", true}, {"KW 1-2%", true},         {"Los Angeles", false},
      {"El Puerto de Santa María", false}, {"de los Entregables", true}, {"del proyecto", true},
      {"BBVA", false},              {"bbva", true},               {"MXN", true},
      {"Google Analytics", true},   {"Servicios Integrales S.A. de C.V.", false},
      {"una empresa que presta servicios de consultoría en toda la región", true},
      {"AB12", true},               {"", true},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(spanish::is_spanish_ner_noise(c.text), c.noise) << c.text;
  // "X5" and "GA4" count as short acronyms, but the four letters of "BBVA" don't, which agrees
  // with the table above keeping that name.
  EXPECT_TRUE(spanish::is_short_acronym("X5"));
  EXPECT_TRUE(spanish::is_short_acronym("GA4"));
  EXPECT_FALSE(spanish::is_short_acronym("BBVA"));
  // The closing period may be missing, as in "S.A". "Lisa" guards against matching "sa" as the
  // mere ending of a word.
  EXPECT_TRUE(spanish::has_legal_form_suffix("GreenLeaf Organics S.A"));
  EXPECT_TRUE(spanish::has_legal_form_suffix("Acme Inc"));
  EXPECT_FALSE(spanish::has_legal_form_suffix("Lisa"));
}

// Companies named with a legal form, whatever a model made of the name; the words before the
// name and lower-case "sa"/"sl" are not part of it.
TEST(SpanishFilters, CompaniesByTheirLegalForm) {
  struct Case {
    std::string text;
    std::vector<std::string> companies;
  } cases[] = {
      {"la sociedad GreenLeaf Organics, S.A. de C.V. ha recibido", {"GreenLeaf Organics, S.A. de C.V."}},
      {"Por la presente le comunicamos que la sociedad GreenLeaf Organics, S.A. de C.V. ha recibido su solicitud. "
       "En la reunión del pasado mes, Doña María de la Cruz Fernández presentó el informe.",
       {"GreenLeaf Organics, S.A. de C.V."}},
      {"Comparece en nombre de Inversiones Delta S.L., y manifiesta", {"Inversiones Delta S.L."}},
      {"La Compañía de Seguros del Norte S.A.U. y Banco Azul SA de CV", {"Compañía de Seguros del Norte S.A.U.", "Banco Azul SA de CV"}},
      {"Construcciones Pérez y Gómez, S. de R.L. de C.V.", {"Construcciones Pérez y Gómez, S. de R.L. de C.V."}},
      {"la casa sa de la sl y S.A. sola", {}},
      {"Estimado Sr. García:", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The finder returns positions, not text, and they are code points rather than bytes: in
    // "Compañía" the "ñ" and "í" count as one each. Cutting with a byte-based substr would shift
    // every name that follows an accented letter.
    for (const auto& [start, end] : spanish::legal_form_companies(c.text))
      got.push_back(utf8::substr_cp(c.text, start, end));
    EXPECT_EQ(got, c.companies) << c.text;
  }
}

TEST(SpanishFilters, APersonSpanEndingInATitleIsNoName) {
  const std::string line = "Comparece D. Juan García López, mayor de edad";
  // This span stops just before the period, at position 11, so the function needs the line to see
  // that "D" is followed by one. With end 12 the period is inside the span, and the answer is the
  // same.
  EXPECT_TRUE(spanish::ends_with_title(line, 11, "Comparece D"));
  EXPECT_TRUE(spanish::ends_with_title(line, 12, "Comparece D."));
  EXPECT_FALSE(spanish::ends_with_title(line, 29, "D. Juan García López"));
  EXPECT_FALSE(spanish::ends_with_title("Firma: Juan D", 13, "Juan D"));  // no period: an initial
  // The result is the code point where the name starts, after the title and its space: "Comparecen
  // la " takes 14 and "Sra. " another 5, giving 19.
  EXPECT_EQ(spanish::name_after_inner_title("Comparecen la Sra. Lucía Fernández"), 19);
  // The first title wins although "Dña." follows later. "Ante mí, " is 9 code points and "D. " is
  // 3, hence 12; counting bytes would give 13 because of the "í".
  EXPECT_EQ(spanish::name_after_inner_title("Ante mí, D. Pedro y Dña. Ana Gil"), 12);
  // A name already stands before the title here, so no position is returned even though another
  // name follows it.
  EXPECT_EQ(spanish::name_after_inner_title("Juan Pérez y Sra. Ana Gil"), std::nullopt);
  EXPECT_EQ(spanish::name_after_inner_title("Lucía Fernández"), std::nullopt);
  EXPECT_EQ(spanish::name_after_inner_title("Juan Don"), std::nullopt);  // nothing after it
}

TEST(PersonEs, SpansTrimmedAndFiltered) {
  // Several patterns are wider than the name or are no name at all, standing in for typical model
  // mistakes; whatever is missing from the expected list was removed by the detector, not by the
  // ruler.
  auto pack = ruler_pack("es", {{"PER", "Alejandro Ramírez Torres | Período"},
                                {"PER", "D. Juan García López"},
                                {"PER", "María de la Cruz Fernández"},
                                {"PER", "Teléfono"},
                                {"PER", "MXN"},
                                {"PER", "X5"},
                                {"PER", "Juan"},
                                {"PER", "Carmen Ortega Ruiz Directora"}});
  PersonEsDetector d;
  // The last block holds a newline inside the labelled span, between "Ruiz" and "Directora".
  // "Doña" lies outside its pattern, while "D." lies inside one and has to be stripped.
  auto found = run(d,
                   blocks_of({"Alejandro Ramírez Torres | Período", "comparece D. Juan García López, con DNI",
                              "y Doña María de la Cruz Fernández", "Teléfono", "Importe en MXN", "modelo X5",
                              "Juan", "Atentamente,\nCarmen Ortega Ruiz\nDirectora de operaciones"}),
                   pack.get(), "es");
  // A lone given name such as "Juan" survives, whereas "Teléfono", "MXN" and "X5" are dropped in
  // spite of their PER label.
  EXPECT_EQ(found, (std::vector<Found>{{"Alejandro Ramírez Torres", "person_es"},
                                      {"Juan García López", "person_es"},
                                      {"María de la Cruz Fernández", "person_es"},
                                      {"Juan", "person_es"},
                                      {"Carmen Ortega Ruiz", "person_es"}}));  // the title line is cut off
  // The same sentence and pack gave a person under "es", so the empty result comes from the
  // language hint alone.
  EXPECT_TRUE(run(d, blocks_of({"comparece D. Juan García López"}), pack.get(), "en").empty());
}

TEST(CompanyEs, LegalFormsAndMisc) {
  // The name and the legal form of "GreenLeaf Organics, S.A. de C.V." are labelled as two separate
  // spans, and "Inversiones Delta" is labelled MISC without its "S.L.", so the full names can't
  // come straight from the ruler.
  auto pack = ruler_pack("es", {{"ORG", "BBVA"},
                                {"ORG", "bbva"},
                                {"ORG", "GreenLeaf Organics"},
                                {"ORG", "S.A. de C.V."},
                                {"MISC", "Premio Nacional"},
                                {"MISC", "Inversiones Delta"},
                                {"ORG", "DATOS DEL CONTRATANTE"}});
  CompanyEsDetector d;
  // A MISC span alone isn't enough: "Premio Nacional" has no legal form after it and is dropped,
  // while "Inversiones Delta" is reported with its "S.L.". The comparison covers the whole list,
  // so a second, shorter hit for the same company would fail it.
  auto found = run(d,
                   blocks_of({"cuenta en BBVA", "cuenta en bbva", "GreenLeaf Organics, S.A. de C.V. firma",
                              "el Premio Nacional", "Inversiones Delta S.L. paga", "DATOS DEL CONTRATANTE"}),
                   pack.get(), "es");
  // Model spans ending in a legal form are found again by it, and take its precedence.
  EXPECT_EQ(found, (std::vector<Found>{{"BBVA", "company_es"},
                                      {"GreenLeaf Organics, S.A. de C.V.", "company_es_legal_form"},
                                      {"Inversiones Delta S.L.", "company_es_legal_form"}}));
}

// A street word needs a number or "s/n" to make an address, so "la avenida principal" gives
// nothing, and "calle había 3 personas" shows that a digit later in the sentence isn't enough. The
// 5 in "Calle 5 de Mayo 123" belongs to the street name and must not end the match early.
TEST(SpanishAddresses, StructuredFinder) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"el pago se realizará en la Calle 5 de Mayo 123.", {"Calle 5 de Mayo 123"}},
      {"domicilio en Avda. de la Constitución, 10, 3º B, 41001 Sevilla", {"Avda. de la Constitución, 10, 3º B, 41001 Sevilla"}},
      {"con domicilio en C/ Mayor 7, 28013 Madrid (Madrid)", {"C/ Mayor 7, 28013 Madrid (Madrid)"}},
      {"Paseo de Gracia s/n, Barcelona", {"Paseo de Gracia s/n"}},
      {"Plaza Mayor nº 3", {"Plaza Mayor nº 3"}},
      {"en la calle había 3 personas", {}},
      {"la avenida principal", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The match keeps a town that follows a postal code, as in "41001 Sevilla", but stops at "s/n"
    // when only ", Barcelona" comes after. The period ending the first sentence stays out of the
    // match.
    for (const auto& m : spanish::iter_spanish_structured_addresses(c.text)) got.push_back(m.text);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::language
