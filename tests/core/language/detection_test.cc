/*
 * Checks how a language is chosen for one text and how the choices for many blocks become one
 * hint. Single texts go through classify_language(), with function_word_language() tested apart as
 * the means of telling short lines. Whole documents are built from the sample sentences by
 * blocks() and given to detect_language_hint(), which joins codes with "+". read_language_hint()
 * goes the other way, from a hint string back to a list of codes.
 */
#include "core/language/detection.h"
#include "core/language/function_words.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::language {
namespace {

// Every sample sentence in these arrays is longer than 50 code points, so each block made from one
// is long enough to vote.
const char* kRu[] = {
    "Настоящий договор заключён между сторонами в городе Москве в соответствии с законодательством.",
    "Арендатор обязуется своевременно вносить арендную плату и поддерживать помещение в надлежащем состоянии.",
    "Все споры и разногласия решаются путём переговоров, а при недостижении согласия передаются в суд.",
};
const char* kEn[] = {
    "This agreement is made between the parties and shall be governed by the laws of England and Wales.",
    "The tenant shall pay the rent on time and keep the premises in good repair throughout the term.",
};
const char* kEs[] = {
    "El presente contrato se celebra entre las partes y se rige por las leyes del Reino de España.",
    "El arrendatario se obliga a pagar la renta puntualmente y a conservar el inmueble en buen estado.",
};
const char* kIt[] = {
    "Il presente contratto è stipulato tra le parti ed è regolato dalla legge della Repubblica italiana.",
    "Il conduttore si impegna a pagare il canone puntualmente e a mantenere l'immobile in buono stato.",
};
const char* kDe[] = {
    "Dieser Vertrag wird zwischen den Parteien geschlossen und unterliegt dem Recht der Bundesrepublik.",
    "Der Mieter verpflichtet sich, die Miete pünktlich zu zahlen und die Räume in gutem Zustand zu halten.",
};

// Builds a document from (sentences, count) pairs, alternating between the first two sentences of
// an array, which must therefore hold at least two. Ids run on across the pairs: {kRu, 10}, {kEn,
// 1} gives "line/0" to "line/10", the last one English.
std::vector<TextBlock> blocks(std::initializer_list<std::pair<const char* const*, int>> parts) {
  std::vector<TextBlock> out;
  for (const auto& [sentences, count] : parts)
    for (int i = 0; i < count; ++i)
      out.push_back(TextBlock{"line/" + std::to_string(out.size()), sentences[i % 2], {}, std::nullopt});
  return out;
}

TEST(LanguageHint, ClassifiesEachLanguage) {
  EXPECT_EQ(classify_language(kRu[0]), "ru");
  EXPECT_EQ(classify_language(kEn[0]), "en");
  EXPECT_EQ(classify_language(kEs[0]), "es");
  EXPECT_EQ(classify_language(kIt[0]), "it");
  EXPECT_EQ(classify_language(kDe[0]), "de");
  // Digits and punctuation give no language at all rather than a default one.
  EXPECT_EQ(classify_language("12345 67890 !!! ---"), std::nullopt);
}

// Lines CLD2 reads as English or not at all; their function words tell. French stays none
// of ours, and a long text is CLD2's to judge.
TEST(LanguageHint, ShortLinesByTheirFunctionWords) {
  // The French line has words such as "que" in common with Spanish, so it guards against claiming
  // a text on a few shared words.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"El director general de Comercio explicará la futura Ley de Comercio Minorista de Extremadura.", "es"},
      {"COAG CONSIDERA AL PP \" INTERLOCUTOR IMPRESCINDIBLE \" DE LA REGION Mérida (EFE).", "es"},
      {"The witness stated that the defendant had left the building at noon.", "en"},
      {"Der Zeuge erklärte, dass der Beklagte das Gebäude am Mittag verlassen hat.", "de"},
      {"Il testimone ha dichiarato che il convenuto aveva lasciato l'edificio a mezzogiorno.", "it"},
      {"Le témoin a déclaré que le défendeur avait quitté le bâtiment à midi et demi.", std::nullopt},
      {"Свидетель показал, что ответчик покинул здание в полдень.", "ru"},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(classify_language(text), code) << text;
}

// No function words, or a tie, gives no answer. In "und der die das the" four German words stand
// against one English word, which is clear enough.
TEST(FunctionWords, DecideOnlyWithAClearMajority) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"de la Sota y los demás", "es"},
      {"la del con se un", std::nullopt},  // words Spanish and Italian share
      {"der die of the", std::nullopt},  // two against two
      {"della casa de la madre", std::nullopt},  // two against two
      {"Mérida", std::nullopt},
      {"und der die das the", "de"},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(function_word_language(text), code) << text;
}

// One English block in eleven is enough to enter the hint beside Russian or Spanish, but one
// Spanish block in eleven is not enough beside English. The codes are not ordered by votes: ten
// Spanish blocks and one English give "en+es".
TEST(LanguageHint, VotesOfLongBlocks) {
  struct Case {
    std::vector<TextBlock> blocks;
    std::optional<std::string> hint;
  } cases[] = {
      {blocks({{kRu, 10}, {kEn, 1}}), "ru+en"},
      {blocks({{kEs, 10}, {kEn, 1}}), "en+es"},
      {blocks({{kEn, 10}, {kEs, 1}}), "en"},
      {blocks({{kEs, 5}, {kIt, 5}}), "es+it"},
      {blocks({{kDe, 5}, {kRu, 3}}), "ru+de"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_language_hint(c.blocks), c.hint);

  // Blocks under 50 code points do not vote; 50 is enough.
  std::vector<TextBlock> short_blocks = {
      {"a", "Договор аренды нежилого помещения", {}, std::nullopt},
      {"b", "Short English line of text, not long enough.", {}, std::nullopt}};
  // Length is counted in code points. The Russian block has 33 of them but 63 bytes, so a byte
  // count would let it vote. The English one has 44.
  EXPECT_EQ(detect_language_hint(short_blocks), std::nullopt);
  std::string fifty = "Договор аренды нежилого помещения заключён сегодня";  // 50 code points
  ASSERT_EQ(utf8::length(fifty), 50u);
  // The two short blocks stay in the list, so the result also shows that the English one adds no
  // "en" beside the voting block.
  short_blocks.push_back({"c", fifty, {}, std::nullopt});
  EXPECT_EQ(detect_language_hint(short_blocks), "ru");
}

TEST(LanguageHint, ReadingAHint) {
  using V = std::vector<std::string>;
  EXPECT_EQ(read_language_hint(std::nullopt), V{});
  // "und" is the code for an undetermined language and reads as no hint, as does "Unknown" in any
  // case.
  EXPECT_EQ(read_language_hint(" und "), V{});
  EXPECT_EQ(read_language_hint("Unknown"), V{});
  // A comma separates codes as "+" does, and codes are lower-cased.
  EXPECT_EQ(read_language_hint(" RU,EN "), (V{"ru", "en"}));
  // Empty parts and "und" are dropped from within a list, and the remaining codes keep their
  // order.
  EXPECT_EQ(read_language_hint("ru++und+de"), (V{"ru", "de"}));
  EXPECT_EQ(read_language_hint("ru+ en"), (V{"ru", " en"}));  // only the whole hint is trimmed
}

}  // namespace
}  // namespace quorvel::language
