/*
 * Checks the case forms generated for a Russian surname and the gender read off a patronymic. The
 * two belong together, since gender decides how a surname declines: "Шмидт" gains endings for a
 * man and none for a woman. The lists in the table are samples, so a form in neither list goes
 * unnoticed.
 */
#include "core/detection/legal/russian_surname_forms.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvel::legal {
namespace {

bool has(const std::vector<std::string>& forms, const std::string& f) {
  return std::find(forms.begin(), forms.end(), f) != forms.end();
}

TEST(RussianSurnameForms, DeclinedFormsByPatternAndGender) {
  struct Case {
    const char* surname;
    Gender gender;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"Иванов", Gender::kMale, {"Иванова", "Иванову", "Ивановым", "Иванове"}, {"Иванов"}},
      {"Воронцова", Gender::kFemale, {"Воронцовой", "Воронцову"}, {"Воронцов", "Воронцова"}},
      // A man's surname in the genitive ("Иванова Ивана Ивановича") leads back to Иванов.
      {"Иванова", Gender::kMale, {"Иванов", "Ивановым"}, {"Ивановой"}},
      {"Вяземский", Gender::kUnknown, {"Вяземского", "Вяземскому", "Вяземским", "Вяземская", "Вяземской"}, {}},
      {"Толстой", Gender::kMale, {"Толстого", "Толстому", "Толстым"}, {}},
      {"Шмидт", Gender::kMale, {"Шмидта", "Шмидту", "Шмидтом"}, {}},
      {"Шмидт", Gender::kFemale, {}, {"Шмидта"}},
      {"Глинка", Gender::kUnknown, {"Глинки", "Глинке", "Глинку", "Глинкой"}, {}},
  };
  for (const auto& c : cases) {
    auto forms = russian_surname_forms(c.surname, c.gender);
    for (const auto& p : c.present) EXPECT_TRUE(has(forms, p)) << c.surname << " → " << p;
    // The absent forms guard against the wrong gender's endings and against returning the surname
    // itself: "Иванов" must not be among its own forms.
    for (const auto& a : c.absent) EXPECT_FALSE(has(forms, a)) << c.surname << " ↛ " << a;
  }
  // These surnames keep one form in every case, and the result for them must be empty rather than
  // hold the surname.
  for (const char* indeclinable : {"Шевченко", "Черных", "Долгих"})
    EXPECT_TRUE(russian_surname_forms(indeclinable).empty()) << indeclinable;
}

TEST(RussianSurnameForms, GenderFromPatronymic) {
  EXPECT_EQ(russian_gender("Петровна"), Gender::kFemale);
  EXPECT_EQ(russian_gender("Ильинична"), Gender::kFemale);
  EXPECT_EQ(russian_gender("Ивановича"), Gender::kMale);
  EXPECT_EQ(russian_gender("Ильич"), Gender::kMale);
  // Only patronymics decide: "Ольга" is a woman's given name, yet it must stay unknown.
  EXPECT_EQ(russian_gender("Ольга"), Gender::kUnknown);
}

}  // namespace
}  // namespace quorvel::legal
