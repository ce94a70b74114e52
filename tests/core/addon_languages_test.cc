// German, Italian and Spanish documents end to end with the default detectors and the
// shipped models: every person, company, address, date, phone and identifier of the
// fixtures is gone from the output, and the contract wording around them is still there.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/pipeline.h"
#include "core/language/packs/registry.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;
using testing::TempDir;
namespace fs = std::filesystem;

// One document with its expectations. hint_code serves twice: it looks up the language pack before
// the run, and it must occur in the language warning after it.
struct Fixture {
  std::string file;
  std::string hint_code;
  std::vector<std::string> gone;  // must not appear in the output
  std::vector<std::string> kept;  // must still appear
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> list = {
      {"de_dienstleistungsvertrag.txt",
       "de",
       {"Becker", "Krüger", "Mustermann", "Musterfrau", "Nordlicht Software", "Muster Bau", "Hauptstraße 5",
        "Am Alten Markt 3", "10115", "12345678", "nordlicht.de", "3. März 2024"},
       {"Dienstleistungsvertrag", "Geschäftsführer Herrn", "Gegenstand des Vertrages", "Ansprechpartner ist",
        "Leiter Einkauf"}},
      {"it_atto_di_compravendita.txt",
       "it",
       {"Rossi", "RSSMRA70E05H501N", "01234560017", "Garibaldi", "Buenos Aires", "Alfa Costruzioni", "D'Amico", "De Santis",
        "1234 5678", "5 maggio 1970", "duemilaventiquattro"},
       {"ATTO DI COMPRAVENDITA", "è comparso il signor", "codice fiscale", "Catasto Fabbricati", "A/2"}},
      {"es_carta.html",
       "es",
       {"Ramírez", "García López", "Cruz Fernández", "Ortega", "GreenLeaf", "Inversiones Delta", "15 de julio de 2025",
        "Mayo 123"},
       {"Estimado Sr.", "Comparece D.", "Directora de operaciones"}},
  };
  return list;
}

fs::path fixture_path(const std::string& name) {
  return fs::path(QUORVEL_SOURCE_DIR) / "tests" / "fixtures" / "addon_languages" / name;
}

bool model_installed(const std::string& code) {
  // A code may have no pack at all, or a pack whose model is not there; both count as not
  // installed.
  const auto* pack = language::default_registry().for_code(code);
  return pack && pack->is_available();
}

TEST(AddOnLanguageDocuments, EveryFindingLeavesTheOutput) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.file);
    if (!model_installed(f.hint_code)) GTEST_SKIP() << "no " << f.hint_code << " model package in this build";
    TempDir dir;
    const fs::path input = dir.path() / f.file;
    fs::copy_file(fixture_path(f.file), input);
    // Keeps the input's extension, so the HTML fixture is also written as HTML.
    const fs::path output = dir.path() / ("out" + input.extension().string());
    Session session = Session::create();
    ProcessOptions options{input, output, {}, nullptr};
    ProcessingResult result = process_document(options, session);
    std::string hint;
    // Without such a warning hint stays empty, and the search for the code below then fails.
    for (const auto& w : result.warnings)
      if (w.code == "LANGUAGE_HINT") hint = w.message;
    EXPECT_NE(hint.find(f.hint_code), std::string::npos) << hint;
    const std::string out = read_bytes(output);
    // The search runs over the raw output bytes and is case-sensitive. An entry therefore has to
    // match as one unbroken run: a kept phrase that the output split with a tag or a line break
    // would count as lost.
    for (const auto& s : f.gone) EXPECT_EQ(out.find(s), std::string::npos) << "left in clear text: " << s;
    for (const auto& s : f.kept) EXPECT_NE(out.find(s), std::string::npos) << "masked but is no personal data: " << s;
    // Missing names alone would also be the result of plain deletion. These two prefixes show that
    // tokens were put in their place, and only the prefix is compared because the rest of the
    // token is not fixed here.
    EXPECT_NE(out.find("[Person_"), std::string::npos);
    EXPECT_NE(out.find("[Company_"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel
