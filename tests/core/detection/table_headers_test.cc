/*
 * Checks how a table column's header text is normalised and then classified as a typed column, an
 * identifier column with a label, a neutral column or nothing known. The classification cases sit
 * in one array that a single loop runs through, so covering another header takes one more row.
 */
#include "core/detection/table_headers.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using table_columns::HeaderKind;
using table_columns::HeaderMeaning;

TEST(TableColumnHeaders, NormalisedHeadersInFiveLanguages) {
  EXPECT_EQ(table_columns::normalize_header("  Client_Name: "), "client name");
  EXPECT_EQ(table_columns::normalize_header("E-Mail-Adresse"), "e mail adresse");
  EXPECT_EQ(table_columns::normalize_header("Teléfono móvil"), "telefono movil");
  // Folding strips the marks from ё and й alike, leaving е and и, so the result is a key for
  // comparison and not correct spelling.
  EXPECT_EQ(table_columns::normalize_header("Расчётный  счёт"), "расчетныи счет");

  struct Case {
    const char* header;
    // No value means the header is not recognised, which differs from neutral: a known header that
    // gives its column no type.
    std::optional<HeaderMeaning> expected;
  };
  auto typed = [](TokenType t) { return HeaderMeaning{HeaderKind::kTyped, t, ""}; };
  // The label need not be the header's own wording: Серия и номер паспорта yields паспорт, the
  // form PassportRuDetector accepts, while it refuses паспорта.
  auto id = [](const char* label) { return HeaderMeaning{HeaderKind::kIdentifier, TokenType::NUMBER, label}; };
  const HeaderMeaning neutral{HeaderKind::kNeutral, TokenType::NUMBER, ""};
  // The word beside "name" decides the outcome: client gives PERSON, company gives COMPANY and
  // product gives neutral.
  const Case cases[] = {
      {"client_name", typed(TokenType::PERSON)},
      {"Client Name", typed(TokenType::PERSON)},
      {"Customer full name", typed(TokenType::PERSON)},
      {"ФИО", typed(TokenType::PERSON)},
      {"Ф.И.О.", typed(TokenType::PERSON)},
      {"Фамилия", typed(TokenType::PERSON)},
      {"Mitarbeiter", typed(TokenType::PERSON)},
      {"Apellidos y nombres", typed(TokenType::PERSON)},
      {"Nome e cognome", typed(TokenType::PERSON)},
      {"Signatory", typed(TokenType::PERSON)},
      {"Контактное лицо:", typed(TokenType::PERSON)},
      {"Company name", typed(TokenType::COMPANY)},
      {"Razón social", typed(TokenType::COMPANY)},
      {"Indirizzo", typed(TokenType::ADDRESS)},
      {"Адрес регистрации", typed(TokenType::ADDRESS)},
      {"Client address", typed(TokenType::ADDRESS)},  // the attribute beats the party
      {"E-mail", typed(TokenType::EMAIL)},
      {"Client e-mail", typed(TokenType::EMAIL)},
      {"Номер телефона", typed(TokenType::PHONE)},
      {"Date of birth", typed(TokenType::DATE)},
      {"Fecha de nacimiento", typed(TokenType::DATE)},
      {"ИНН", id("ИНН")},
      {"СНИЛС", id("СНИЛС")},
      {"Серия и номер паспорта", id("паспорт")},
      {"Резервный счёт", id("р/с")},
      {"Codice fiscale", id("Codice fiscale")},
      {"Steuer-ID", id("Steuer-ID")},
      {"SSN", id("SSN")},
      {"Employee ID", neutral},
      {"payment_method", neutral},
      {"Amount", neutral},
      {"Department", neutral},
      {"Сумма, руб.", neutral},
      {"Product name", neutral},
      {"Notes", std::nullopt},
      {"", std::nullopt},
      {"The name of the client and the history of the whole account", std::nullopt},  // prose
  };
  for (const auto& c : cases) EXPECT_EQ(table_columns::classify_header(c.header), c.expected) << c.header;
}

}  // namespace
}  // namespace quorvel
