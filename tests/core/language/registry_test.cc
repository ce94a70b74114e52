/*
 * Checks the built-in pack registry, the data files its packs point to, and small registries
 * filled by hand. default_registry() hands out one shared object, so the tests here only read from
 * it, and a test that registers a pack builds its own LanguagePackRegistry. Model availability
 * depends on environment variables and on files below a model root, which one test sets up around
 * the shared registry. The last test covers Russian transliteration and needs no registry.
 */
#include "core/language/packs/registry.h"

#include <gtest/gtest.h>

#include "core/detection/base.h"

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "core/language/transliteration/ru_en.h"
#include "tests/support/temp_dir.h"

namespace quorvel::language {
namespace {

namespace fs = std::filesystem;

// Keeps the registry's order, so comparing the result with a literal list checks order as well as
// membership.
std::vector<std::string> codes(const std::vector<const LanguagePack*>& packs) {
  std::vector<std::string> out;
  for (const auto* p : packs) out.push_back(p->code);
  return out;
}

// EXPECT_TRUE only records that the file could not be opened, with its path; parsing the
// unreadable stream then throws and ends the test. at() also throws when the key is absent, so a
// wrong layout can't pass for an empty list.
std::vector<std::string> read_list(const fs::path& path, const char* key) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  auto doc = nlohmann::json::parse(in);
  return doc.at(key).get<std::vector<std::string>>();
}

TEST(LanguagePackRegistry, DefaultHoldsTheFivePacksInOrder) {
  const auto& r = default_registry();
  // Compares addresses: both calls must return the same object, not equal copies.
  EXPECT_EQ(&r, &default_registry());
  EXPECT_EQ(codes(r.all_packs()), (std::vector<std::string>{"ru", "en", "es", "de", "it"}));
  // An unknown code gives a null pointer rather than an exception, so callers have to test the
  // result before using it.
  EXPECT_EQ(r.for_code("xx"), nullptr);

  const LanguagePack* ru = r.for_code("ru");
  ASSERT_NE(ru, nullptr);
  EXPECT_EQ(ru->name, "Russian");
  EXPECT_EQ(ru->model_package, "ru_news_ner");
  EXPECT_EQ(ru->model_required_paths, (std::vector<std::string>{"embedding.tar", "morph.tar", "ner.tar"}));
  EXPECT_TRUE(ru->transliteration);
  // The marker counts are exact, so adding or removing one marker in a pack needs a matching
  // change here.
  EXPECT_EQ(ru->address_markers.size(), 21u);
  EXPECT_EQ(r.for_code("en")->address_markers.size(), 22u);
  EXPECT_EQ(r.for_code("es")->address_markers.size(), 15u);
  EXPECT_EQ(r.for_code("de")->address_markers.size(), 6u);
  EXPECT_EQ(r.for_code("it")->address_markers.size(), 10u);
  EXPECT_EQ(r.for_code("de")->phone_regions, std::vector<std::string>{"DE"});
  EXPECT_EQ(r.for_code("it")->phone_regions, std::vector<std::string>{"IT"});
  EXPECT_TRUE(r.for_code("en")->phone_regions.empty());
  EXPECT_EQ(r.for_code("it")->ner_precedence.at("legal_identifier_it"), 95);
  for (const auto* p : r.all_packs()) {
    // Reads as an implication: a pack that has transliteration must be the Russian one.
    EXPECT_FALSE(p->transliteration && p->code != "ru") << p->code;
    EXPECT_TRUE(p->ner_model_loader) << p->code;
    // A pack's model-backed detectors run only under its language and carry its code; its
    // identifier detector runs on documents of every language.
    for (const auto& d : p->ner_detectors) {
      if (d->ner_language()) {
        EXPECT_EQ(d->requires_language(), std::vector<std::string>{p->code}) << d->name();
        EXPECT_EQ(d->ner_language(), p->code) << d->name();
      } else {
        EXPECT_EQ(d->name(), "legal_identifier_" + p->code);
        EXPECT_FALSE(d->requires_language()) << d->name();
      }
    }
  }
  // The size is asserted before indexing, because an EXPECT would carry on and read past the end
  // of a shorter list.
  ASSERT_EQ(ru->ner_detectors.size(), 2u);
  EXPECT_EQ(ru->ner_detectors[0]->name(), "person_ru");
  EXPECT_EQ(ru->ner_detectors[1]->name(), "company_ru");
  EXPECT_TRUE(ru->address_ner_filter);
  ASSERT_EQ(r.for_code("en")->ner_detectors.size(), 2u);
  EXPECT_EQ(r.for_code("en")->ner_detectors[0]->name(), "person_en");
  EXPECT_EQ(r.for_code("en")->ner_detectors[1]->name(), "company_en");
}

TEST(LanguagePackRegistry, DataFilesAreInstalledAndHoldTheCommonForms) {
  std::map<std::string, std::vector<std::string>> required = {
      {"ru", {"ООО", "АО", "ПАО", "ЗАО", "НКО", "АНО", "ИП", "ГУП", "МУП"}},
      {"en", {"LLC", "L.L.C.", "Inc.", "Corp.", "Ltd", "Limited", "PLC", "LLP", "LP"}},
      {"de", {"GmbH", "AG", "KG", "OHG", "UG", "GbR", "e.K.", "SE"}},
      {"es", {"S.A.", "S.L.", "S.A. de C.V.", "S. de R.L."}},
      {"it", {"S.r.l.", "S.p.A.", "S.a.s.", "S.n.c."}},
  };
  for (const auto* p : default_registry().all_packs()) {
    auto forms = read_list(p->legal_forms_dict, "forms");
    // A pack whose code has no entry in the table gets an empty list from operator[], so it passes
    // this loop unchecked and only the size checks below apply to it. A new pack should get its
    // own row above.
    for (const auto& f : required[p->code])
      EXPECT_NE(std::find(forms.begin(), forms.end(), f), forms.end()) << p->code << " " << f;
    EXPECT_GE(read_list(p->cities_dict, "cities").size(), 100u) << p->code;
    // The regions path is optional in the type but required of each built-in pack; the assertion
    // stops the test before the dereference below.
    ASSERT_TRUE(p->regions_dict);
    EXPECT_GE(read_list(*p->regions_dict, "regions").size(), 50u) << p->code;
  }
}

// Registering the very same pointer again is refused too, so the check goes by code and makes no
// exception for an identical pack. FAIL() returns from the test when the second call is accepted,
// and the exact message is part of what is checked.
TEST(LanguagePackRegistry, DuplicateCodeIsRefused) {
  LanguagePackRegistry r;
  auto pack = std::make_shared<LanguagePack>();
  pack->code = "xx";
  r.register_pack(pack);
  try {
    r.register_pack(pack);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "language pack 'xx' already registered");
  }
}

TEST(LanguagePackRegistry, ActiveListsOnlyPacksWhoseModelIsPresent) {
  // Only models installed below the model root count; the root holds only the German one.
  quorvel::testing::TempDir root;
  ::setenv("QUORVEL_MODEL_DIR", root.path().c_str(), 1);
  ::setenv("QUORVEL_EXTERNAL_MODELS_ONLY", "1", 1);
  // The baseline with an empty root. The same registry object must give a different answer further
  // down, so availability can't be fixed when packs are registered or by this first call.
  EXPECT_TRUE(default_registry().active().empty());
  // The layout built here is package, then version, then a model directory; current.json beside
  // the version directory names the version in use, and install.json sits inside it.
  fs::path version = root / "de_core_news_lg" / "1.0";
  fs::create_directories(version / "model" / "tokenizer");
  // Each stream is a temporary destroyed at the end of its statement, so the file is closed and
  // flushed before active() looks at the disk.
  std::ofstream(version / "model" / "config.cfg") << "x";
  std::ofstream(version / "model" / "meta.json") << "x";
  std::ofstream(root / "de_core_news_lg" / "current.json")
      << R"({"schema": 1, "package": "de_core_news_lg", "version": "1.0"})";
  std::ofstream(version / "install.json") << R"({"schema": 1, "package": "de_core_news_lg", "version": "1.0", "sha256": ")"
                                          << std::string(64, '0') << R"("})";
  EXPECT_EQ(codes(default_registry().active()), std::vector<std::string>{"de"});
  EXPECT_TRUE(default_registry().for_code("de")->is_available());
  EXPECT_FALSE(default_registry().for_code("ru")->is_available());
  // Availability filters active() only; all_packs() still lists the packs whose models are absent.
  EXPECT_EQ(default_registry().all_packs().size(), 5u);
  ::unsetenv("QUORVEL_MODEL_DIR");
  ::unsetenv("QUORVEL_EXTERNAL_MODELS_ONLY");

  LanguagePackRegistry r;  // a pack without a model package is always available
  auto pack = std::make_shared<LanguagePack>();
  pack->code = "xx";
  r.register_pack(pack);
  EXPECT_EQ(r.active().size(), 1u);
}

TEST(RuEnTransliteration, CyrillicBecomesLatinAndLatinPassesThrough) {
  RuEnTransliteration t;
  EXPECT_EQ(t.transliterate("Иванов Пётр Щукин"), "Ivanov Petr Shchukin");
  // The soft sign disappears, as in "Ilin", while the hard sign before "е" yields "ye", as in
  // "Obyedkov".
  EXPECT_EQ(t.transliterate("Ильин, Объедков"), "Ilin, Obyedkov");
  // A word-initial "Ё" gives "Ye", whereas the "ё" inside "Пётр" above gives plain "e". Letters
  // that are already Latin, accented ones included, and punctuation are left as they are.
  EXPECT_EQ(t.transliterate("Müller & Ёлкина-Жукова, 2024"), "Müller & Yelkina-Zhukova, 2024");
  EXPECT_EQ(t.transliterate("ООО «Ромашка»"), "OOO «Romashka»");
  // Every Russian letter maps to Latin letters only.
  std::string alphabet = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
  // The loop goes over bytes, so a Cyrillic letter left in the output shows up as non-ASCII bytes
  // that fail isalpha in the default locale. The cast is needed because isalpha is undefined for
  // negative char values.
  for (char c : t.transliterate(alphabet)) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << c;
}

}  // namespace
}  // namespace quorvel::language
