/*
 * Guesses the language of a short text by letting each word found in a fixed table vote for the
 * languages that write it. The table maps a word to a bit mask of languages, and the vote counts
 * are indexed by the same bit positions. A winner needs a strict lead and at least one word that
 * no other language in the table shares.
 */
#include "core/language/function_words.h"

#include <array>
#include <unordered_map>

#include "core/text/unicode.h"

namespace quorvel::language {
namespace {

// The position here is the bit number in the masks and the index of the word lists below, so all
// three must keep one order.
constexpr std::array<std::string_view, 4> kCodes = {"en", "es", "it", "de"};

// Frequent words of running text, each with the languages that write it: a word two of them
// share ("la", "del", "al", "con") votes for both. Words another of the four writes as a
// different word ("was" and "will" in German, "son" in English) are left out.
const std::unordered_map<std::string, unsigned>& word_languages() {
  // Allocated once and never freed, so it stays usable while other statics are destroyed at exit.
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, unsigned>;
    const std::array<std::initializer_list<std::string_view>, 4> words = {{
        {"the", "of", "and", "to", "is", "that", "with", "for", "on", "by", "from", "are", "were", "has",
         "have", "this", "which", "be", "at", "it", "its", "their", "shall", "not", "or", "been", "would",
         "who", "they", "he", "she", "his", "in", "a"},
        {"el", "la", "los", "las", "de", "del", "al", "y", "que", "en", "por", "para", "con", "se", "un",
         "una", "es", "su", "sus", "como", "pero", "fue", "ha", "han", "muy", "entre", "sobre", "desde",
         "también", "según", "hoy", "este", "esta", "dijo", "a"},
        {"il", "la", "le", "di", "del", "della", "delle", "dei", "degli", "al", "alla", "alle", "che", "è",
         "e", "per", "gli", "non", "nel", "nella", "con", "se", "un", "una", "sono", "anche", "dal", "dalla",
         "ha", "questo", "questa", "essere", "stato", "ai", "agli", "sul", "sulla", "ed", "più", "in", "a"},
        {"der", "die", "das", "und", "den", "dem", "des", "ist", "nicht", "von", "zu", "auf", "für", "eine",
         "einer", "einem", "einen", "im", "sich", "auch", "wird", "wurde", "bei", "mit", "aus", "nach",
         "über", "sind", "wie", "oder", "werden", "vom", "zum", "zur", "in"},
    }};
    // Shared words collect several bits: "la" is in lists 1 and 2, so its mask is 2 | 4 = 6.
    for (unsigned code = 0; code < 4; ++code)
      for (auto w : words[code]) (*t)[std::string(w)] |= 1u << code;
    return t;
  }();
  return *table;
}

}  // namespace

std::optional<std::string> function_word_language(std::string_view text) {
  const auto& table = word_languages();
  std::array<int, 4> votes{}, own{};
  for (const auto& word : unicode::folded_runs(text, unicode::is_alnum)) {
    auto it = table.find(word);
    if (it == table.end()) continue;
    for (unsigned code = 0; code < 4; ++code)
      if (it->second & (1u << code)) {
        ++votes[code];
        if (it->second == (1u << code)) ++own[code];
      }
  }
  int best = 0;
  for (int code = 1; code < 4; ++code)
    if (votes[code] > votes[best]) best = code;
  // "la casa de los" gives es 3 votes (2 its own) and it 1, so "es"; "la del" ties at 2 with no
  // own word, so absent.
  if (votes[best] < 2 || own[best] < 1) return std::nullopt;
  for (int code = 0; code < 4; ++code)
    if (code != best && votes[code] >= votes[best]) return std::nullopt;
  return std::string(kCodes[best]);
}

}  // namespace quorvel::language
