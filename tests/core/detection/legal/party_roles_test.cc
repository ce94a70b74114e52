/*
 * Checks how RoleLexicon tells role words from names in English, Russian, German, Spanish and
 * Italian. Tables of phrases go through is_role_phrase, which must see past articles, case endings
 * and stray markup but reject a phrase that also holds a name. A lexicon can also learn terms at
 * run time, and trim_roles must cut the same kind of words off a longer span so that just the name
 * remains.
 */
#include "core/detection/legal/party_roles.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

TEST(RoleLexicon, RoleNounsOfEveryPackInAnyFormAreRoles) {
  const RoleLexicon roles;
  struct Case {
    const char* text;
    bool role;
  } cases[] = {
      {"Provider", true},          {"the Provider", true},      {"Landlord's", true},
      {"Tenant’s", true},          {"Landlord and Tenant", true}, {"Counsel |", true},
      {"Notices", true},           {"**Borrower**", true},      {"the Disclosing Party", true},
      {"Поставщика", true},        {"Поставщиком", true},       {"Покупателями", true},
      {"Спецификации", true},      {"Устава", true},            {"Продавцу", true},
      {"Стороны", true},           {"Арендодателю", true},      {"der Auftragnehmer", true},
      {"des Käufers", true},       {"die Mieterin", true},      {"el Cliente", true},
      {"los Arrendatarios", true}, {"il Fornitore", true},      {"l'Acquirente", true},
      {"le Parti", true},
      // Names and mixed spans are not roles.
      {"John Smith", false},       {"Provider Smith", false},   {"Воронцова Ольга Петровна", false},
      {"Northwind", false},        {"Hale", false},             {"", false},
      {"the", false},
  };
  for (const auto& c : cases) EXPECT_EQ(roles.is_role_phrase(c.text), c.role) << c.text;
}

TEST(RoleLexicon, DefinedTermsJoinTheRoles) {
  RoleLexicon roles;
  EXPECT_FALSE(roles.is_role_phrase("Effective Time"));
  // The term goes in with its article and capitals but must match without either, and the check
  // before it shows that the phrase was no role until now.
  roles.add_term("the Effective Time");
  EXPECT_TRUE(roles.is_role_phrase("Effective Time"));
  EXPECT_TRUE(roles.is_role_phrase("the effective time"));
  EXPECT_FALSE(roles.is_role_phrase("Effective"));
}

TEST(RoleLexicon, RoleNounsAreCutOffTheEdgesOfAName) {
  const RoleLexicon roles;
  struct Case {
    const char* text;
    const char* kept;
  } cases[] = {
      {"Клиент Воронцова Ольга Петровна", "Воронцова Ольга Петровна"},
      {"Поставщика Иванова И.И.", "Иванова И.И."},
      {"the Tenant John Smith", "John Smith"},
      {"John Smith, Guarantor", "John Smith"},
      {"Иванов И.И., Заказчик", "Иванов И.И."},
      {"John Smith", "John Smith"},
      {"Tenant", ""},
  };
  // The range from trim_roles counts code points, not bytes, hence substr_cp: "the Tenant John
  // Smith" must give 11 and 21. A text made of roles alone must give an empty range.
  for (const auto& c : cases) {
    auto [start, end] = roles.trim_roles(c.text);
    EXPECT_EQ(utf8::substr_cp(c.text, start, end), c.kept) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::legal
