// The English and Russian person/company detectors, with no model and with a tiny model
// built from the NLP runtime's own entity ruler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/language/ner_adapter.h"
#include "core/language/packs/english/detectors.h"
#include "core/language/packs/english/filters.h"
#include "core/language/packs/russian/detectors.h"
#include "core/language/packs/russian/filters.h"
#include "core/language/packs/russian/address_filters.h"
#include "core/nlp/pipeline.h"
#include "core/text/utf8.h"
#include "tests/core/language/pack_test_support.h"

namespace quorvel::language {
namespace {

using namespace pack_testing;

TEST(PersonEn, FallbackNeedsPersonContext) {
  PersonEnDetector d;
  auto pack = no_model_pack("en");
  EXPECT_EQ(run(d, blocks_of({"Contact: Mr. Jane Doe"}), &pack),
            (std::vector<Found>{{"Jane Doe", "person_en_name_fallback"}}));
  EXPECT_TRUE(run(d, blocks_of({"Jane Doe"}), &pack).empty());  // Doe is not a given name
  EXPECT_EQ(run(d, blocks_of({"Smith John"}), &pack), (std::vector<Found>{{"Smith John", "person_en_name_fallback"}}));
  EXPECT_TRUE(run(d, blocks_of({"services provided by Acme Holdings"}), &pack).empty());
  EXPECT_TRUE(run(d, blocks_of({"signed by Full Name"}), &pack).empty());
  // A surname with two initials is a person ("Contractor: Ivanov I. I."), even inside a sentence.
  EXPECT_EQ(run(d, blocks_of({"Contractor: Ivanov I. I., phone"}), &pack),
            (std::vector<Found>{{"Ivanov I. I.", "person_en_name_fallback"}}));
  EXPECT_TRUE(run(d, blocks_of({"see Schedule A. B. Northwind"}), &pack).empty());
  // Titles, function words and court vocabulary are no names ("Coram: ... with The Hon").
  for (const char* block : {"heard with The Hon bench", "signed by Honourable Mr Justice", "and Civil Appeal No. 5",
                            "filed by Ia No 3"})
    EXPECT_TRUE(run(d, blocks_of({block}), &pack).empty()) << block;
  // The fallback runs whatever the hint.
  EXPECT_TRUE(has(run(d, blocks_of({"Contact: Mr. Jane Doe"}), &pack, "es"), "Jane Doe"));
}

TEST(PersonEn, ModelSpansAreCleaned) {
  auto pack = ruler_pack("en", {{"PER", "Jane"}, {"PER", "Full Name"}, {"PER", "Maria Lopez"}}, {{"PER", "PERSON"}});
  PersonEnDetector d;
  auto found = run(d, blocks_of({"Signed by Mr. Jane Doe and Maria Lopez.", "Full Name: ______"}), pack.get());
  // "Jane" alone lies inside the fallback's "Jane Doe", which covers it whole.
  EXPECT_FALSE(has(found, "Jane"));
  EXPECT_TRUE(has(found, "Jane Doe"));
  EXPECT_TRUE(has(found, "Maria Lopez"));
  EXPECT_FALSE(has(found, "Full Name"));
  // An "es" hint silences the model-based English persons; the fallback stays.
  auto es = run(d, blocks_of({"Signed by Mr. Jane Doe and Maria Lopez."}), pack.get(), "es");
  EXPECT_FALSE(std::any_of(es.begin(), es.end(), [](const Found& f) { return f.detector == "person_en"; }));
}

TEST(PersonEn, AcronymPluralsAreNoNames) {
  auto pack = ruler_pack("en", {{"PER", "GICs"}, {"PER", "REITs"}, {"PER", "McCain"}, {"PER", "LeBron"}},
                         {{"PER", "PERSON"}});
  PersonEnDetector d;
  auto found = run(d, blocks_of({"The GICs and REITs held by McCain and LeBron."}), pack.get());
  EXPECT_FALSE(has(found, "GICs"));
  EXPECT_FALSE(has(found, "REITs"));
  EXPECT_TRUE(has(found, "McCain"));
  EXPECT_TRUE(has(found, "LeBron"));
}

TEST(CompanyEn, PatternsAndModelFilters) {
  auto pack = ruler_pack("en", {{"ORG", "Acme CORP and Beta LLC"},
                                {"ORG", "Master Services Agreement"},
                                {"ORG", "Statement of Work"},
                                {"ORG", "General Data Protection Regulation"},
                                {"ORG", "Globex"},
                                {"ORG", "Meta Platforms"},
                                {"ORG", "Google Ads"},
                                {"ORG", "Initech Systems"}});
  CompanyEnDetector d;
  auto found = run(d,
                   blocks_of({"Acme CORP and Beta LLC signed the Master Services Agreement.",
                              "See the Statement of Work and the General Data Protection Regulation.",
                              "Globex was founded.", "we use Meta Platforms tools", "Meta Platforms signed the lease",
                              "campaigns in Google Ads", "Blue Ocean Consulting Agreement", "Blue Ocean Consulting is ours",
                              "Acme Inc. is not found"}),
                   pack.get());
  EXPECT_TRUE(has(found, "Acme CORP"));
  EXPECT_TRUE(has(found, "Beta LLC"));
  EXPECT_FALSE(has(found, "Acme CORP and Beta LLC"));
  EXPECT_FALSE(has(found, "Master Services Agreement"));
  EXPECT_FALSE(has(found, "Statement of Work"));
  EXPECT_FALSE(has(found, "General Data Protection Regulation"));
  EXPECT_FALSE(has(found, "Globex"));  // one-word organisations are dropped
  EXPECT_FALSE(has(found, "Google Ads"));
  EXPECT_TRUE(has(found, "Blue Ocean Consulting"));
  EXPECT_FALSE(has(found, "Acme Inc."));
  int meta = static_cast<int>(std::count_if(found.begin(), found.end(), [](const Found& f) { return f.text == "Meta Platforms"; }));
  EXPECT_EQ(meta, 1);  // kept only where no marketing vocabulary stands near it
  // "Blue Ocean Consulting Agreement": the next word is a contract-title marker.
  auto agreement = run(d, blocks_of({"Blue Ocean Consulting Agreement"}), pack.get());
  EXPECT_TRUE(agreement.empty());
}

TEST(CompanyEnFilters, TitlesAndSectionNumbers) {
  using namespace english;
  EXPECT_TRUE(is_company_false_positive("4.2 Confidential Information"));
  EXPECT_TRUE(is_company_false_positive("Section 7 Payment"));
  EXPECT_TRUE(is_company_false_positive("the Receiving Party"));
  EXPECT_FALSE(is_company_false_positive("Acme Holdings"));
  EXPECT_TRUE(is_generic_contract_title("master services agreement"));
  EXPECT_FALSE(is_generic_contract_title("acme agreement"));
  EXPECT_TRUE(is_legal_title("children's online privacy protection act"));
}

// For every span of up to `longest` code points of each block, the answer of a per-block
// object (built once per block) against the per-span check it replaces. Returns how many
// spans the check answered true for, or -1 at the first disagreement.
template <class PerBlock, class Ask, class Check>
int compare_every_span(const std::vector<std::string>& blocks, TokenType type, const std::string& detector,
                       int longest, Ask ask, Check check) {
  int yes = 0;
  for (const auto& block : blocks) {
    PerBlock per_block(block);
    const int length = static_cast<int>(utf8::length(block));
    for (int start = 0; start < length; ++start)
      for (int end = start + 1; end <= std::min(length, start + longest); ++end) {
        Entity e(type, utf8::substr_cp(block, start, end), TextSpan("b", start, end), detector);
        const bool expected = check(e, block);
        if (ask(per_block, e) != expected) {
          ADD_FAILURE() << block << " [" << e.text() << "]: the per-span check says " << expected;
          return -1;
        }
        yes += expected;
      }
  }
  return yes;
}

// A block's fallback names, found once, give for every span of the block the answer the
// per-span check gives (which scans the block again for each span): blocks with names in
// context (after "Mr", "by", "and", a whole-block inverted name), out of context, several
// per block, a name after Cyrillic text. Spans of one to three words and every
// word-internal span of a few code points.
TEST(PersonEnFilters, BlockFallbackNamesAnswerAsThePerSpanCheck) {
  using namespace english;
  const std::vector<std::string> blocks = {
      "Signed by Carter Daniel and Mr Hughes Emily. Witnessed with Brown Alice J. in London.",
      "Smith John",
      "Payment Terms Apply Here and nowhere else; contact — Novak Petra",
      "Договор подписан by Ivanova Maria и dr. Lee Sarah.",
      "No names at all in this line.",
  };
  const int covered = compare_every_span<FallbackNames>(
      blocks, TokenType::PERSON, "person_en", 24,
      [](FallbackNames& names, const Entity& e) { return names.covers_single_word(e); },
      [](const Entity& e, const std::string& block) { return is_single_word_inside_fallback_name(e, block); });
  // The table holds spans both inside and outside fallback names.
  EXPECT_GT(covered, 10);
}

// A block's marketing-tool names, found once, give for every span of the block the answer
// the per-span check gives: several-word tool names, one-word names with and without
// marketing vocabulary within reach, capitals and typographic dashes (the check lowers and
// maps them), names glued to letters or digits, Cyrillic before a name, no name at all.
TEST(CompanyEnFilters, BlockMarketingNamesAnswerAsThePerSpanCheck) {
  using namespace english;
  const std::vector<std::string> blocks = {
      "We run Google Ads and the Trade Desk campaigns; Acme Holdings LLC pays.",
      "Meta shares the office with Apple Inc. and Amazon.",
      "Our CRM integrates Mailchimp via API, and HubSpot Marketing Hub for reporting.",
      "Display \u2013 and Display & Video 360 with Salesforce   Marketing Cloud tools.",
      "Googleplex, xgoogle and google1 are no tool names; neither is Metaverse Ltd.",
      "Отчёт: google analytics 4 для кампании. Facebook Business Manager used by Jane.",
      "No tool is named in this clause at all.",
  };
  const int flagged = compare_every_span<MarketingNames>(
      blocks, TokenType::COMPANY, "company_en", 30,
      [](MarketingNames& names, const Entity& e) { return names.overlaps(e); },
      [](const Entity& e, const std::string& block) { return is_marketing_false_positive(e, block); });
  // The table holds spans both over and away from tool names.
  EXPECT_GT(flagged, 100);
}

// A surname-first name the model splits in two is one person; persons apart stay apart.
TEST(PersonRu, AdjacentModelPersonsAreOnePerson) {
  auto pack = ruler_pack("ru", {{"PER", "ИВАНОВ"}, {"PER", "ИВАН ИВАНОВИЧ"}, {"PER", "Петров"}, {"PER", "Сидоров"}},
                         {{"PER", "PER"}});
  PersonRuDetector d;
  auto found = run(d, blocks_of({"Исполнитель: ИВАНОВ ИВАН ИВАНОВИЧ, паспорт", "Петров, Сидоров и ИВАНОВ"}),
                   pack.get());
  std::vector<std::string> texts;
  for (const auto& f : found) texts.push_back(f.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"ИВАНОВ", "ИВАНОВ ИВАН ИВАНОВИЧ", "Петров", "Сидоров"}));
}

TEST(PersonRu, FallbackNamesAndInitials) {
  PersonRuDetector d;
  auto pack = no_model_pack("ru");
  auto found = run(d,
                   blocks_of({"Иванов Иван Иванович", "подписал И.И. Иванов", "Иванов И. И.",
                              "Федеральная Налоговая Служба",
                              "гражданин Российской Федерации Петров Пётр Петрович, паспорт",
                              "Президент России Владимир Путин", "Ивана Ивановича Сидорова"}),
                   &pack);
  EXPECT_TRUE(has(found, "Иванов Иван Иванович"));
  EXPECT_TRUE(has(found, "И.И. Иванов"));
  EXPECT_TRUE(has(found, "Иванов И. И."));
  EXPECT_FALSE(has(found, "Федеральная Налоговая Служба"));
  EXPECT_TRUE(has(found, "Петров Пётр Петрович"));
  // Three capitalised words without a patronymic are left to the model.
  EXPECT_FALSE(has(found, "Президент России Владимир"));
  EXPECT_TRUE(has(found, "Ивана Ивановича Сидорова"));
  // With an English hint no Russian person is produced at all.
  EXPECT_TRUE(run(d, blocks_of({"Иванов Иван Иванович"}), &pack, "en").empty());
}

TEST(PersonRu, ModelSpansLoseFarmMarkersAndRoles) {
  auto pack = ruler_pack("ru", {{"PER", "КФХ Сидоров Семён"}, {"PER", "Продавец"}, {"PER", "Продавец Козлов"},
                                {"PER", "К(Ф)Х"}});
  PersonRuDetector d;
  auto blocks = blocks_of({"Глава КФХ Сидоров Семён и Продавец подписали", "Продавец Козлов согласен", "К(Ф)Х"});
  DetectionContext context;
  context.pack = pack.get();
  auto entities = d.detect(blocks, context);
  auto it = std::find_if(entities.begin(), entities.end(), [](const Entity& e) { return e.text() == "Сидоров Семён"; });
  ASSERT_NE(it, entities.end());
  EXPECT_EQ(it->span().start(), 10);  // moved past "КФХ "
  EXPECT_EQ(it->span().end(), 23);
  std::vector<std::string> texts;
  for (const auto& e : entities) texts.push_back(e.text());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Продавец"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Продавец Козлов"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "К(Ф)Х"), 0);
  auto cleaned = russian::clean_farm_markers("Иванов И.И., КФХ");
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->text, "Иванов И.И.");
}

TEST(CompanyRu, LegalFormsAndRegulators) {
  auto pack = ruler_pack("ru", {{"ORG", "ФНС"}, {"ORG", "Банк России"}, {"ORG", "Пенсионный фонд Российской Федерации"},
                                {"ORG", "Договор"}, {"ORG", "770-001"}, {"ORG", "ООО Ромашка"}});
  CompanyRuDetector d;
  auto found = run(d,
                   blocks_of({"ФНС и Банк России", "Пенсионный фонд Российской Федерации", "Договор", "код 770-001",
                              "ООО Ромашка", "поставщик ООО «Ромашка» и ИП Петров П.П.", "ООО «Р» не компания"}),
                   pack.get());
  EXPECT_EQ(found.size(), 3u);
  EXPECT_TRUE(has(found, "ООО Ромашка"));
  EXPECT_TRUE(has(found, "ООО «Ромашка»"));
  EXPECT_TRUE(has(found, "ИП Петров П.П."));
  EXPECT_TRUE(russian::is_public_regulator("OFAC (SDN List / NS-MDA List)"));
  EXPECT_TRUE(russian::is_public_regulator("ЦБ РФ"));
  // Legal-form patterns run whatever the hint.
  auto en = run(d, blocks_of({"ООО «Ромашка»"}), pack.get(), "en");
  EXPECT_EQ(en, (std::vector<Found>{{"ООО «Ромашка»", "company_ru_legal_form"}}));
}

TEST(CompanyRu, LongLegalFormsBeforeAQuotedName) {
  struct Case {
    const char* text;
    const char* company;  // nullptr: none
  } cases[] = {
      {"Общество с ограниченной ответственностью «Вектор» в лице", "Общество с ограниченной ответственностью «Вектор»"},
      {"между Обществом с ограниченной ответственностью \"Вектор\" и", "Обществом с ограниченной ответственностью \"Вектор\""},
      {"Акционерное общество «Заря»", "Акционерное общество «Заря»"},
      {"от Публичного акционерного общества «Банк Север»", "Публичного акционерного общества «Банк Север»"},
      {"Закрытое акционерное общество «Нива»", "Закрытое акционерное общество «Нива»"},
      {"открытого акционерного общества «Нива»", "открытого акционерного общества «Нива»"},
      {"Автономная некоммерческая организация «Фонд»", "Автономная некоммерческая организация «Фонд»"},
      {"Индивидуальный предприниматель «Петров»", "Индивидуальный предприниматель «Петров»"},
      // A legal form without a quoted name, or a quoted word without a legal form, is not one.
      {"Общество с ограниченной ответственностью обязуется", nullptr},
      {"общество «Вектор»", nullptr},
      {"Обществоведение «Вектор»", nullptr},
  };
  CompanyRuDetector d;
  auto pack = ruler_pack("ru", {});
  for (const auto& c : cases) {
    auto found = run(d, blocks_of({c.text}), pack.get());
    if (c.company)
      EXPECT_EQ(found, (std::vector<Found>{{c.company, "company_ru_legal_form"}})) << c.text;
    else
      EXPECT_TRUE(found.empty()) << c.text;
  }
}

TEST(RussianLocationNoise, Table) {
  struct Case {
    const char* text;
    bool noise;
  } cases[] = {{"Москве", true}, {"Стороны", true}, {"что", true},      {"Приложение", true},
               {"Москва", false}, {"в Москве", false}, {"Paris", false}};
  for (const auto& c : cases) EXPECT_EQ(russian::is_location_noise(c.text), c.noise) << c.text;
}

TEST(ModelNER, RunsTheModelOncePerBlockForAllDetectors) {
  auto pipeline = nlp::Pipeline::blank("en");
  pipeline.add_entity_ruler({{"PER", "Jane Roe"}, {"ORG", "Acme Holdings"}});
  ModelNER model(std::move(pipeline), {{"PER", "PERSON"}});
  const std::string text = "Jane Roe of Acme Holdings";
  auto persons = model.detect(text, {"person"});
  auto orgs = model.detect(text, {"ORG"});
  ASSERT_EQ(persons.size(), 1u);
  EXPECT_EQ(persons[0], (NERSpan{"PERSON", "Jane Roe", 0, 8}));
  ASSERT_EQ(orgs.size(), 1u);
  EXPECT_EQ(orgs[0].text, "Acme Holdings");
  EXPECT_EQ(model.model_calls(), 1u);
}

TEST(ModelNER, PrepareTagsTheDocumentOnceAndAnswersEachBlock) {
  auto pipeline = nlp::Pipeline::blank("en");
  pipeline.add_entity_ruler({{"PER", "Jane Roe"}});
  ModelNER model(std::move(pipeline), {{"PER", "PERSON"}});
  const std::vector<std::string> blocks = {"Signed by Jane Roe.", "No names here.", "Jane Roe again"};
  std::vector<std::string_view> texts(blocks.begin(), blocks.end());
  model.prepare(texts);
  model.prepare(texts);  // the company and address detectors ask again
  EXPECT_EQ(model.model_calls(), 1u);
  EXPECT_EQ(model.detect(blocks[0], {"PERSON"}), (std::vector<NERSpan>{{"PERSON", "Jane Roe", 10, 18}}));
  EXPECT_TRUE(model.detect(blocks[1], {"PERSON"}).empty());
  EXPECT_EQ(model.detect(blocks[2], {"PERSON"}), (std::vector<NERSpan>{{"PERSON", "Jane Roe", 0, 8}}));
  EXPECT_EQ(model.model_calls(), 1u);
}

// Documents read on several threads: each answer depends on its own document only, and the
// person, company and address detectors asking about one document share one model run.
TEST(ModelNER, DetectDocumentAnswersFromItsOwnDocumentOnly) {
  auto pipeline = nlp::Pipeline::blank("en");
  pipeline.add_entity_ruler({{"PER", "Jane Roe"}, {"ORG", "Acme Holdings"}});
  ModelNER model(std::move(pipeline), {{"PER", "PERSON"}});
  const std::vector<std::string_view> first = {"Jane Roe signs.", "Shared heading"};
  const std::vector<std::string_view> second = {"Acme Holdings pays.", "Shared heading"};
  auto persons = model.detect_document(first, {"PERSON"});
  auto orgs = model.detect_document(first, {"ORG"});
  EXPECT_EQ(model.model_calls(), 1u);
  ASSERT_EQ(persons.size(), 2u);
  EXPECT_EQ(persons[0], (std::vector<NERSpan>{{"PERSON", "Jane Roe", 0, 8}}));
  EXPECT_TRUE(persons[1].empty());
  EXPECT_EQ(orgs[0], (std::vector<NERSpan>{}));

  // The same two documents at once on many threads: every answer is the serial one.
  auto serial_second = model.detect_document(second, {"ORG"});
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        const bool odd = (t + k) % 2;
        auto got = model.detect_document(odd ? second : first, {odd ? "ORG" : "PERSON"});
        if (got != (odd ? serial_second : persons)) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The person and address detectors run on different threads and ask about the same document
// at about the same moment: the model tags it once, and every thread gets the whole answer.
TEST(ModelNER, ThreadsAskingAtOnceShareOneModelRun) {
  auto make_model = [] {
    auto pipeline = nlp::Pipeline::blank("en");
    pipeline.add_entity_ruler({{"PER", "Jane Roe"}, {"ORG", "Acme Holdings"}});
    return std::make_unique<ModelNER>(std::move(pipeline), std::map<std::string, std::string>{{"PER", "PERSON"}});
  };
  std::vector<std::string> blocks;
  for (int i = 0; i < 4000; ++i)
    blocks.push_back("Clause " + std::to_string(i) + ": Jane Roe pays Acme Holdings the sum agreed in the lease.");
  const std::vector<std::string_view> texts(blocks.begin(), blocks.end());
  const auto serial_persons = make_model()->detect_document(texts, {"PERSON"});
  const auto serial_orgs = make_model()->detect_document(texts, {"ORG"});
  ASSERT_EQ(serial_persons.size(), blocks.size());
  ASSERT_EQ(serial_persons[0].size(), 1u);

  auto model = make_model();
  std::atomic<bool> go{false};
  std::vector<std::vector<std::vector<NERSpan>>> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < answers.size(); ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      answers[t] = model->detect_document(texts, {t % 2 ? "ORG" : "PERSON"});
    });
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(model->model_calls(), 1u);
  for (std::size_t t = 0; t < answers.size(); ++t) EXPECT_EQ(answers[t], t % 2 ? serial_orgs : serial_persons) << t;
}

// A surname opening a block is recognised from the full name in an earlier block.
TEST(ModelNER, PreparedDocumentLendsContextToEachBlock) {
  struct Case {
    const char* package;
    const char* full_mention;
    const char* later;
    const char* surname;
  } cases[] = {
      {"en_core_web_lg", "Brendt Christensen was arrested in Illinois.", "Christensen denied the charges.",
       "Christensen"},
      {"ru_news_ner", "Ватикан лишил сана кардинала Теодора Маккаррика.", "Маккаррик обжаловал решение.",
       "Маккаррик"},
  };
  setenv("QUORVEL_SHARE_DIR", QUORVEL_SHARE_DIR, 1);
  int found = 0;
  for (const auto& c : cases) {
    if (!nlp::find_package(c.package)) continue;
    ++found;
    ModelNER model(nlp::Pipeline::load_package(c.package), {{"PER", "PERSON"}});
    model.prepare({c.full_mention, c.later});
    auto spans = model.detect(c.later, {"PERSON"});
    EXPECT_TRUE(std::any_of(spans.begin(), spans.end(), [&](const NERSpan& s) { return s.text == c.surname; }))
        << c.package;
    // Per document: the block alone, then in its document, then alone again; the context of
    // one document never reaches the other.
    auto alone = model.detect_document({c.later}, {"PERSON"});
    auto in_document = model.detect_document({c.full_mention, c.later}, {"PERSON"});
    EXPECT_TRUE(std::any_of(in_document[1].begin(), in_document[1].end(),
                            [&](const NERSpan& s) { return s.text == c.surname; }))
        << c.package;
    EXPECT_EQ(model.detect_document({c.later}, {"PERSON"}), alone) << c.package;
  }
  if (found == 0) GTEST_SKIP() << "no model package installed";
}

}  // namespace
}  // namespace quorvel::language
