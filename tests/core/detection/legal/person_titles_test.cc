#include "core/detection/legal/person_titles.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

std::vector<std::string> persons(const std::string& text) {
  PersonTitleDetector d;
  std::vector<std::string> out;
  for (const auto& e : d.detect({TextBlock{"b", text, {}, std::nullopt}}, DetectionContext{})) {
    EXPECT_EQ(utf8::substr_cp(text, e.span().start(), e.span().end()), e.text()) << text;
    EXPECT_EQ(e.type(), TokenType::PERSON);
    out.push_back(e.text());
  }
  return out;
}

TEST(PersonTitleDetector, NameAfterATitleInFiveLanguages) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"the report of 5 March 2004 Dr Gibson found", {"Gibson"}},
      {"Mrs Turner and Mr. Hale testified", {"Turner", "Hale"}},
      {"Judge Whitaker presided; Sir Edward Coke was cited", {"Whitaker", "Edward Coke"}},
      {"Ms O'Neill-Brown appeared", {"O'Neill-Brown"}},
      {"представитель г-н Иванов И.И. и г-жа Петрова", {"Иванов И.И.", "Петрова"}},
      {"Herr Krüger und Frau Dr. Anna Schmidt", {"Krüger", "Anna Schmidt"}},
      {"compareció D. Juan García López y la Sra. Pérez", {"Juan García López", "Pérez"}},
      {"John D. Rockefeller", {}},
      {"l'avv. Rossi e la sig.ra Bianchi, assistiti dal dott. De Luca", {"Rossi", "Bianchi", "De Luca"}},
      {"Mr W. said so", {"W."}},
      {"Herr von Weizsäcker sprach", {"von Weizsäcker"}},
      // Court headings in title case are no names after a title.
      {"Hon'Ble Mr. Justice Criminal Appellate Jurisdiction", {}},
      // A title needs a capitalised name after it.
      {"the Dr said nothing; mr smith", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(persons(c.text), c.expected) << c.text;
}

// Court decisions name witnesses, parties and court officers by a surname beside their role,
// and judges by compound titles; a common word in the name's place is no name.
TEST(PersonTitleDetector, NamesBesideRolesAndJudicialTitles) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"The witness Patel said so.", {"Patel"}},
      {"Der Zeuge Trepplin hat ausgesagt, dass die Zeugin Oberdorfer anwesend war.", {"Trepplin", "Oberdorfer"}},
      {"Wolkenhauer, Justizbeschäftigte", {"Wolkenhauer"}},
      {"Свидетель Чернобаев Олег Иванович показал.", {"Чернобаев Олег Иванович"}},
      {"Судья\t\t\tИ.О. Степанченко", {"И.О. Степанченко"}},
      {"Секретарь судебного заседания Ж.К. Мухаметзянова", {"Ж.К. Мухаметзянова"}},
      {"Before Lord Justice Pemberton-Rawle and Lady Justice Okonkwo-Ferris.", {"Pemberton-Rawle", "Okonkwo-Ferris"}},
      {"Il Giudice Santangelo ha deciso.", {"Santangelo"}},
      // Common words where a name would stand.
      {"dass die Klägerin Schadensersatz verlangt", {}},
      {"The applicant Company appealed.", {}},
      {"Der Beklagte Vertrag", {}},
      {"судья Российской Федерации Северной области", {}},
      {"Ответчик Петров пояснил", {"Петров"}},
  };
  for (const auto& c : cases) EXPECT_EQ(persons(c.text), c.expected) << c.text;
}

TEST(PersonTitleDetector, InitialsAfterAPartyOrWitnessWord) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"The applicant, K., was born in 1970.", {"K."}},
      {"the witness M. S. stated", {"M. S."}},
      {"гражданин К. пояснил", {"К."}},
      {"свидетель Петров", {"Петров"}},  // a surname beside the role is taken too
      {"Die Zeugin M. sagte aus", {"M."}},
      {"Herr M. erschien", {"M."}},
      {"il testimone R. ha dichiarato", {"R."}},
      {"el testigo J. declaró", {"J."}},
      // Initials without a party word are not taken.
      {"See Plan B. for details", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(persons(c.text), c.expected) << c.text;
}

TEST(PersonTitleDetector, TitleBeforeTheText) {
  EXPECT_TRUE(ends_with_person_title("evidence of Mr "));
  EXPECT_TRUE(ends_with_person_title("Frau "));
  EXPECT_FALSE(ends_with_person_title("Mister "));
  EXPECT_FALSE(ends_with_person_title("the "));
  for (const char* title : {"Dr", "Dr.", "Herrn", "sig.ra", "г-н", "Sra."}) EXPECT_TRUE(is_person_title(title)) << title;
  for (const char* other : {"Drake", "Frau Dr", "Carter", ""}) EXPECT_FALSE(is_person_title(other)) << other;
}

TEST(LeadingPersonTitles, CutOnlyTitlesOfTheNamesLanguageBeforeAName) {
  struct Case {
    std::string text, language, name;  // name: what is left after the titles
  } cases[] = {
      {"Mr Carter", "en", "Carter"},
      {"Mrs. Emily Watson", "en", "Emily Watson"},
      {"Herrn Thomas Becker", "de", "Thomas Becker"},
      {"Frau Dr. Anna Schmidt", "de", "Anna Schmidt"},
      {"sig.ra Bianchi", "it", "Bianchi"},
      {"Sra. Lucía Fernández", "es", "Lucía Fernández"},
      {"г-н Иванов И.И.", "ru", "Иванов И.И."},
      {"Herr Becker", "", "Becker"},  // a finding without a language: every language's titles
      // "Don" is a Spanish title and an English given name; "D." before one word an initial.
      {"Don Johnson", "en", "Don Johnson"},
      {"Don Javier Morales", "es", "Javier Morales"},
      {"D. Rockefeller", "es", "D. Rockefeller"},
      {"Mr", "en", "Mr"},
      {"Mr smith", "en", "Mr smith"},
      {"Misterton Hale", "en", "Misterton Hale"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text.substr(leading_person_titles(c.text, c.language)), c.name) << c.text << " / " << c.language;
}

}  // namespace
}  // namespace quorvel::legal
