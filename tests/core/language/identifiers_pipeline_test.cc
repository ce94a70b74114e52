// The packs' identifier detectors on whole documents of any language: the default registry
// holds them, and their findings survive conflict resolution
// against the core detectors (a tax number spaced like a phone number stays a NUMBER of the
// pack's detector).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/pipeline.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

struct Document {
  std::string name;
  std::string hint;
  std::string text;
  std::vector<std::string> identifiers;  // expected findings of the pack's detector, in order
};

const std::vector<Document>& documents() {
  static const std::vector<Document> docs = {
      {"atto.txt", "it",
       "Repubblica Italiana. L'anno corrente, nel mio studio in Milano, avanti a me notaio sono presenti le parti.\n"
       "È comparso il signor Mario Rossi, codice fiscale RSSMRA85T10A562S, il quale dichiara di agire in proprio.\n"
       "La società venditrice, partita IVA 01234560587, è iscritta presso la camera di commercio della città.\n"
       "L'immobile è censito al catasto dei fabbricati del comune al Foglio 12, con tutte le pertinenze.\n",
       {"RSSMRA85T10A562S", "01234560587", "12"}},
      {"escritura.txt", "es",
       "En la ciudad de Madrid, ante mí, el notario del ilustre colegio, comparecen las partes que se indican.\n"
       "Comparece D. Juan García López, con DNI 12345678Z, mayor de edad, casado y vecino de esta ciudad.\n"
       "Interviene en nombre de la sociedad compradora, con CIF B12345674, según consta en la escritura.\n"
       "Y la señora extranjera, con NIE X1234567L, manifiesta que tiene capacidad legal para este acto.\n",
       {"12345678Z", "B12345674", "X1234567L"}},
      {"vertrag.txt", "de",
       "Zwischen den unten genannten Parteien wird der folgende Kaufvertrag über die Lieferung geschlossen.\n"
       "Die Verkäuferin ist beim Amtsgericht München, HRB 123456, im Handelsregister eingetragen worden.\n"
       "Ihre Umsatzsteuer-Identifikationsnummer lautet wie folgt, USt-IdNr.: DE 136 695 976, gültig seit Jahren.\n"
       "Der Käufer ist eine natürliche Person mit der Steuer-ID: 86 095 742 719 und wohnt in der Stadt Berlin.\n",
       {"HRB 123456", "DE 136 695 976", "86 095 742 719"}},
  };
  return docs;
}

TEST(PackIdentifiersPipeline, DetectDocumentFindsEachLanguagesIdentifiers) {
  testing::TempDir dir;
  for (const auto& doc : documents()) {
    auto path = dir.write(doc.name, doc.text);
    DetectionRun run = detect_document(path, QuorvelConfig{});
    ASSERT_TRUE(run.document.language_hint.has_value()) << doc.name;
    EXPECT_EQ(*run.document.language_hint, doc.hint) << doc.name;
    std::vector<std::string> found;
    for (const auto& e : run.entities) {
      if (e.detector() != "legal_identifier_" + doc.hint) continue;
      EXPECT_EQ(e.type(), TokenType::NUMBER);
      EXPECT_EQ(e.language(), doc.hint);
      found.push_back(e.text());
    }
    // Found after conflict resolution: they won against every overlapping core finding.
    EXPECT_EQ(found, doc.identifiers) << doc.name;
  }
}

// Contracts name foreign parties' numbers in their own language: an English agreement with a
// German GmbH, a Spanish tenant and an Italian consultant, and an Italian contract with a German
// supplier. Every number is a NUMBER of its country's detector, the partita IVA no phone.
TEST(PackIdentifiersPipeline, ForeignIdentifiersInAnotherLanguagesDocument) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::string hint;
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;  // (detector, text) in order
  };
  const std::vector<Case> cases = {
      {"agreement.txt", "en",
       "This Services Agreement is made between Northwind Data Ltd, a company registered in England, and the "
       "supplier named below.\n"
       "Rheinland Software GmbH, registered with the local court of Cologne under HRB 123456, VAT number "
       "DE136695976, represented by its managing director, tax identification number 86 095 742 719.\n"
       "The premises are let to the tenant, holder of DNI 12345678Z and NIE X1234567L, for the whole term.\n"
       "The consultant, fiscal code RSSMRA85T10A562S, VAT No. 01234560587, shall advise on Italian law matters.\n",
       {{"legal_identifier_de", "HRB 123456"},
        {"legal_identifier_de", "DE136695976"},
        {"legal_identifier_de", "86 095 742 719"},
        {"legal_identifier_es", "12345678Z"},
        {"legal_identifier_es", "X1234567L"},
        {"legal_identifier_it", "RSSMRA85T10A562S"},
        {"legal_identifier_it", "01234560587"}}},
      {"misto.txt", "it",
       "La società fornitrice tedesca, con numero di partita IVA estera DE136695976, ha sede a Monaco.\n"
       "Il contratto è stato firmato dalle parti nella città di Roma il giorno indicato.\n",
       {{"legal_identifier_de", "DE136695976"}}},
  };
  for (const auto& c : cases) {
    auto path = dir.write(c.name, c.text);
    DetectionRun run = detect_document(path, QuorvelConfig{});
    ASSERT_EQ(run.document.language_hint, c.hint) << c.name;
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& e : run.entities) {
      EXPECT_NE(e.type(), TokenType::PHONE) << c.name << ": " << e.text();
      if (e.detector().rfind("legal_identifier_", 0) != 0) continue;
      EXPECT_EQ(e.type(), TokenType::NUMBER);
      found.emplace_back(e.detector(), e.text());
    }
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
