#include "core/detection/table_columns.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "core/detection/conflict_resolution.h"
#include "core/detection/regex_detectors/regex_detectors.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {


// A table as its parser would give it: one block per non-empty cell with its TableCellRef.
std::vector<TextBlock> table(const std::string& id, const std::vector<std::vector<std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  std::vector<TextBlock> blocks;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty())
        blocks.push_back(TextBlock{id + "/" + std::to_string(r) + "/" + std::to_string(c), rows[r][c], {},
                                   TableCellRef(id, static_cast<int>(r), static_cast<int>(c),
                                                static_cast<int>(rows.size()), static_cast<int>(width))});
  return blocks;
}

// A model finding: `surface` (first occurrence) in the cell at (row, col) of table `id`.
Entity model(const std::vector<TextBlock>& blocks, const std::string& id, int row, int col, const std::string& surface,
             TokenType type = TokenType::PERSON) {
  const std::string block_id = id + "/" + std::to_string(row) + "/" + std::to_string(col);
  for (const auto& b : blocks) {
    if (b.block_id != block_id) continue;
    const std::size_t at = b.text.find(surface);
    if (at == std::string::npos) break;
    const int start = static_cast<int>(utf8::length(std::string_view(b.text).substr(0, at)));
    return Entity(type, surface, TextSpan(block_id, start, start + static_cast<int>(utf8::length(surface))),
                  type == TokenType::COMPANY ? "company_ru" : "person_en");
  }
  throw std::runtime_error(surface + " not in " + block_id);
}

const std::vector<DetectorPtr>& pattern_readers() {
  static const std::vector<DetectorPtr> readers = [] {
    std::vector<DetectorPtr> out;
    for (const auto& d : pattern_detectors()) out.push_back(d);
    return table_columns::label_readers(out);
  }();
  return readers;
}

// What the pipeline keeps: the pattern detectors' findings and the given model findings,
// read by column, overlaps resolved. Surface -> (type, detector).
std::map<std::string, std::pair<TokenType, std::string>> findings(const std::vector<TextBlock>& blocks,
                                                                   std::vector<Entity> model_findings = {}) {
  DetectionContext context;
  std::vector<Entity> entities = std::move(model_findings);
  for (const auto& d : pattern_readers()) {
    auto found = d->detect(blocks, context);
    entities.insert(entities.end(), found.begin(), found.end());
  }
  table_columns::apply(blocks, entities, pattern_readers(), context);
  std::map<std::string, std::pair<TokenType, std::string>> out;
  for (const auto& e : resolve_conflicts(std::move(entities))) out[e.text()] = {e.type(), e.detector()};
  return out;
}

using Found = std::map<std::string, std::pair<TokenType, std::string>>;
const std::string kColumn(table_columns::kDetectorName);

TEST(TableColumns, InvoiceNamesMaskedPaymentMethodKept) {
  const auto blocks = table("csv", {{"invoice_id", "client_name", "amount", "payment_method", "department"},
                                    {"INV-001", "Laura Whitfield", "1200.00", "Wire", "Legal"},
                                    {"INV-002", "Derek Banks", "830.50", "Card", "Sales"},
                                    {"INV-003", "N/A", "10.00", "Wire", "Legal"}});
  // The model saw one name and took a payment method for a person.
  const Found found = findings(blocks, {model(blocks, "csv", 1, 1, "Laura Whitfield"), model(blocks, "csv", 1, 3, "Wire"),
                                        model(blocks, "csv", 3, 3, "Wire")});
  const Found expected = {{"Laura Whitfield", {TokenType::PERSON, "person_en"}},
                          {"Derek Banks", {TokenType::PERSON, kColumn}}};
  EXPECT_EQ(found, expected);

  // A name inside a longer value of a neutral column stays found.
  const auto titled = table("csv", {{"Title", "Amount"}, {"Contract with Ivan Petrov", "10"}, {"Ivan", "20"}});
  EXPECT_EQ(findings(titled, {model(titled, "csv", 1, 0, "Ivan Petrov"), model(titled, "csv", 2, 0, "Ivan")}),
            (Found{{"Ivan Petrov", {TokenType::PERSON, "person_en"}}}));
}

TEST(TableColumns, SheetWithNameAndTaxNumberColumnsUnderATitle) {
  const auto blocks = table("xlsx/Staff", {{"Список сотрудников"},
                                           {},
                                           {"ФИО", "ИНН", "Отдел", "Дата рождения"},
                                           {"Иванов Иван Иванович", "7707083893", "Юридический", "1984-03-05"},
                                           {"Петрова Анна Сергеевна", "1234567890", "Бухгалтерия", "—"}});
  const Found expected = {
      {"Иванов Иван Иванович", {TokenType::PERSON, kColumn}},
      {"Петрова Анна Сергеевна", {TokenType::PERSON, kColumn}},
      {"7707083893", {TokenType::NUMBER, "inn"}},  // valid check digit
      {"1234567890", {TokenType::NUMBER, "inn"}},  // wrong check digit: admitted by the header label
      {"1984-03-05", {TokenType::DATE, kColumn}},
  };
  EXPECT_EQ(findings(blocks), expected);
}

TEST(TableColumns, HtmlTableWithNameAndAddressColumns) {
  const auto blocks = table("html/table_0", {{"Name", "Address", "Role"},
                                             {"Jane Roe", "12 High Street, London", "Partner"},
                                             {"John Smith", "5 Baker St, Flat 2", "Associate"}});
  const Found expected = {{"Jane Roe", {TokenType::PERSON, kColumn}},
                          {"John Smith", {TokenType::PERSON, kColumn}},
                          {"12 High Street, London", {TokenType::ADDRESS, kColumn}},
                          {"5 Baker St, Flat 2", {TokenType::ADDRESS, kColumn}}};
  EXPECT_EQ(findings(blocks), expected);
  // A street named after a person, and an address detector that stopped short: the column
  // makes the whole cell the address.
  EXPECT_EQ(findings(blocks, {model(blocks, "html/table_0", 2, 1, "Baker"),
                              model(blocks, "html/table_0", 2, 1, "5 Baker St, Flat", TokenType::ADDRESS)}),
            expected);
}

TEST(TableColumns, TwoCellFormRowsGiveTheLabelsMeaningToTheValue) {
  const auto blocks = table("docx/body/table_0", {{"Контактное лицо", "Сидоров Пётр Ильич"},
                                                  {"Signatory", "Jane Roe"},
                                                  // 107: no balance-account code, so only the label admits it
                                                  {"Резервный счёт", "10702810123450001234"},
                                                  {"Паспорт", "45 06 123456"},
                                                  {"Сумма", "1 000 000"},
                                                  {"Примечание", "Оплата до 5 числа"}});
  const Found expected = {{"Сидоров Пётр Ильич", {TokenType::PERSON, kColumn}},
                          {"Jane Roe", {TokenType::PERSON, kColumn}},
                          {"10702810123450001234", {TokenType::NUMBER, "ru_bank_account"}},
                          {"45 06 123456", {TokenType::NUMBER, "passport_ru"}}};
  EXPECT_EQ(findings(blocks), expected);

  // A CSV line of two fields is such a row; the account has an account's shape as well.
  const Found csv_found = findings(table("csv", {{"Резервный счёт", "40702810123450001234"}}));
  EXPECT_EQ(csv_found, (Found{{"40702810123450001234", {TokenType::NUMBER, "ru_bank_account"}}}));
}

TEST(TableColumns, IdentifierHeadersWithoutADetectorTakeIdentifierShapedCells) {
  const auto blocks = table("csv", {{"Codice fiscale", "SSN", "Steuer-ID", "Nome"},
                                    {"RSSMRA85T10A562S", "123-45-6789", "12 345 678 901", "Mario Rossi"},
                                    {"non disponibile", "pending", "", "Anna Bianchi"}});
  const Found expected = {{"RSSMRA85T10A562S", {TokenType::NUMBER, kColumn}},
                          {"123-45-6789", {TokenType::NUMBER, kColumn}},
                          {"12 345 678 901", {TokenType::NUMBER, kColumn}},
                          {"Mario Rossi", {TokenType::PERSON, kColumn}},
                          {"Anna Bianchi", {TokenType::PERSON, kColumn}}};
  EXPECT_EQ(findings(blocks), expected);
}

TEST(TableColumns, WhatOthersClaimedStays) {
  const auto blocks = table("csv", {{"Client", "E-mail"},
                                    {"ООО «Ромашка»", "ivan@example.com, petr@example.com"},
                                    {"Laura Whitfield", "none"},
                                    {"Derek Banks, Olga Smirnova", ""},
                                    {"Anna Maria Bianchi", ""}});
  const Found found =
      findings(blocks, {model(blocks, "csv", 1, 0, "Ромашка", TokenType::COMPANY), model(blocks, "csv", 2, 0, "Laura"),
                        model(blocks, "csv", 1, 1, "ivan@example.com", TokenType::EMAIL),
                        model(blocks, "csv", 1, 1, "petr@example.com", TokenType::EMAIL),
                        model(blocks, "csv", 3, 0, "Derek Banks"), model(blocks, "csv", 3, 0, "Olga Smirnova"),
                        // two detectors saw the same part of one name
                        model(blocks, "csv", 4, 0, "Anna Maria"), model(blocks, "csv", 4, 0, "Maria")});
  const Found expected = {
      {"Ромашка", {TokenType::COMPANY, "company_ru"}},             // another type: kept as it is
      {"Laura Whitfield", {TokenType::PERSON, kColumn}},          // a partial name is widened
      {"ivan@example.com", {TokenType::EMAIL, "person_en"}},      // two findings: left alone
      {"petr@example.com", {TokenType::EMAIL, "person_en"}},
      {"Derek Banks", {TokenType::PERSON, "person_en"}},          // two names apart stay two
      {"Olga Smirnova", {TokenType::PERSON, "person_en"}},
      {"Anna Maria Bianchi", {TokenType::PERSON, kColumn}},       // one partial finding, seen twice
  };
  EXPECT_EQ(found, expected);
}

TEST(TableColumns, MajorityOfShortCellsExtendsToTheRest) {
  // No known header: the first row is left alone, the column is typed by its values.
  const std::vector<std::vector<std::string>> rows = {{"Teilnehmer", "Raum"},
                                                      {"Hans Müller", "A1"},
                                                      {"Petra Schmidt", "B2"},
                                                      {"Jonas Weber", "C3"},
                                                      {"Lea Fischer", "D4"}};
  const auto blocks = table("csv", rows);
  std::vector<Entity> model_findings = {model(blocks, "csv", 1, 0, "Hans Müller"),
                                        model(blocks, "csv", 2, 0, "Petra Schmidt"),
                                        model(blocks, "csv", 3, 0, "Jonas Weber")};
  const Found found = findings(blocks, model_findings);
  EXPECT_EQ(found.at("Lea Fischer"), std::make_pair(TokenType::PERSON, kColumn));
  EXPECT_FALSE(found.count("Teilnehmer"));
  EXPECT_FALSE(found.count("A1"));

  // Half is not most; names inside sentences do not make a column of names.
  EXPECT_FALSE(findings(blocks, {model_findings[0], model_findings[1]}).count("Lea Fischer"));
  std::vector<std::vector<std::string>> prose = rows;
  for (std::size_t r = 1; r < prose.size(); ++r) prose[r][0] += " hat zugestimmt";
  const auto prose_blocks = table("csv", prose);
  EXPECT_FALSE(findings(prose_blocks, {model(prose_blocks, "csv", 1, 0, "Hans Müller"),
                                       model(prose_blocks, "csv", 2, 0, "Petra Schmidt"),
                                       model(prose_blocks, "csv", 3, 0, "Jonas Weber")})
                   .count("Lea Fischer hat zugestimmt"));
}

// A Markdown parties table: the header row gives its types to the cells below it, and a
// header label is no name even when a model took it for one; a name in a header cell
// ("Client Ilsa Varn") stays found.
TEST(TableColumns, MarkdownPartiesTableHeaderIsNoPersonalData) {
  const auto blocks = table("md/table_0", {{"Role", "Name", "E-mail", "Client Ilsa Varn"},
                                           {"Claimant", "Zorina Quell", "zq@firm.example", "—"},
                                           {"Respondent", "Odo Brandt", "odo@corp.example", "—"}});
  const Found found = findings(blocks, {model(blocks, "md/table_0", 0, 1, "Name"),
                                        model(blocks, "md/table_0", 0, 3, "Client"),
                                        model(blocks, "md/table_0", 0, 3, "Ilsa Varn")});
  const Found expected = {{"Ilsa Varn", {TokenType::PERSON, "person_en"}},  // in the header row, not a label
                          {"Zorina Quell", {TokenType::PERSON, kColumn}},
                          {"Odo Brandt", {TokenType::PERSON, kColumn}},
                          {"zq@firm.example", {TokenType::EMAIL, kColumn}},
                          {"odo@corp.example", {TokenType::EMAIL, kColumn}}};
  EXPECT_EQ(found, expected);
  // Only the model's header finding given: it goes, and the column types the cells below.
  std::vector<Entity> entities = {model(blocks, "md/table_0", 0, 1, "Name")};
  table_columns::apply(blocks, entities, pattern_readers(), DetectionContext{});
  std::vector<std::string> typed;
  for (const auto& e : entities) typed.push_back(e.span().block_id() + ":" + e.text());
  EXPECT_EQ(typed, (std::vector<std::string>{"md/table_0/1/1:Zorina Quell", "md/table_0/1/2:zq@firm.example",
                                             "md/table_0/2/1:Odo Brandt", "md/table_0/2/2:odo@corp.example"}));
}

// Parties registers as sheets and documents have them: a wide header row the lexicon names only
// in part, and a total row. Column names and labels are never findings; the names are.
TEST(TableColumns, HeaderRowsAndTotalRowsAreNeverNames) {
  struct Case {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::tuple<int, int, std::string, TokenType>> model;  // row, col, surface, type
    std::vector<std::string> kept;                                     // the surfaces found after the pass
  };
  const Case cases[] = {
      {{{"Nr.", "Partei", "Rolle", "Kontaktperson", "Telefon", "Sitz"},
        {"1", "Muster Bau GmbH", "Auftragnehmer", "Julia Fischer", "030 123456", "Berlin"},
        {"2", "Alpha AG", "Auftraggeber", "Stefan Koch", "030 654321", "München"},
        {"Summe", "", "", "", "", ""}},
       {{0, 2, "Rolle", TokenType::PERSON},
        {0, 3, "Kontaktperson", TokenType::ADDRESS},
        {1, 3, "Julia Fischer", TokenType::PERSON},
        {3, 0, "Summe", TokenType::PERSON}},
       {"030 123456", "030 654321", "Julia Fischer", "Stefan Koch"}},
      {{{"No.", "Party", "Role", "Contact person", "Phone", "Registered office"},
        {"1", "Northwind Data Solutions LLC", "Provider", "Daniel Carter", "+44 20 7946 0000", "London"}},
       {{0, 3, "Contact person", TokenType::PERSON},
        {0, 4, "Phone", TokenType::PERSON},
        {0, 5, "Registered office", TokenType::ADDRESS},
        {1, 3, "Daniel Carter", TokenType::PERSON}},
       {"+44 20 7946 0000", "Daniel Carter"}},
      // A name column's total row is no name.
      {{{"Name", "Amount"}, {"Laura Whitfield", "10"}, {"Total", "10"}}, {}, {"Laura Whitfield"}},
      // A table without a header: its first row holds values, and its names stay found.
      {{{"Anna Schmidt", "Berlin", "100"}, {"Karl Becker", "Hamburg", "200"}},
       {{0, 0, "Anna Schmidt", TokenType::PERSON}, {1, 0, "Karl Becker", TokenType::PERSON}},
       {"Anna Schmidt", "Karl Becker"}},
  };
  for (const Case& c : cases) {
    const auto blocks = table("t", c.rows);
    std::vector<Entity> given;
    for (const auto& [row, col, surface, type] : c.model) given.push_back(model(blocks, "t", row, col, surface, type));
    std::vector<std::string> kept;
    for (const auto& [surface, found] : findings(blocks, given)) kept.push_back(surface);
    EXPECT_EQ(kept, c.kept) << c.rows[0][0];
  }
}

TEST(TableColumns, BlocksOutsideTablesAreUntouched) {
  std::vector<TextBlock> blocks = {TextBlock{"line/0", "Name", {}, std::nullopt},
                                   TextBlock{"line/1", "Laura Whitfield", {}, std::nullopt}};
  std::vector<Entity> entities;
  table_columns::apply(blocks, entities, pattern_readers(), DetectionContext{});
  EXPECT_TRUE(entities.empty());
}

}  // namespace
}  // namespace quorvel
