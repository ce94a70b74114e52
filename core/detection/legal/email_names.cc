/*
 * Derives person findings from e-mail findings already in the list, so those must have been added
 * before this runs. A first pass splits each e-mail's local part into two folded words and stores
 * the pair in both orders. A second pass walks neighbouring words of every block, folds them the
 * same way and looks the pair up. Matches collect in a separate list, appended once all blocks are
 * done.
 */
#include "core/detection/legal/email_names.h"

#include <unordered_set>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

std::string folded(std::string_view word) { return unicode::strip_accents(unicode::fold_case(word)); }

// The two name parts of an address's local part ("giulia.santangelo", "lucia_villanueva"):
// letters only, two letters or more each; nothing for any other shape.
std::optional<std::pair<std::string, std::string>> name_parts(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = address.substr(0, at);
  const std::size_t sep = local.find_first_of("._-");
  // Exactly one separator is accepted: "anna-maria.rossi" has two, so where the given name ends
  // would be a guess. For "giulia.santangelo" the separator is at 6, giving "giulia" and
  // "santangelo".
  if (sep == std::string_view::npos || local.find_first_of("._-", sep + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view a = local.substr(0, sep), b = local.substr(sep + 1);
  auto letters = [](std::string_view s) {
    if (s.size() < 2) return false;
    std::size_t pos = 0;
    while (pos < s.size())
      if (!unicode::is_letter(utf8::next(s, pos))) return false;
    return true;
  };
  if (!letters(a) || !letters(b)) return std::nullopt;
  return std::pair(folded(a), folded(b));
}

struct Word {
  std::size_t start, end;  // bytes
};

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (!unicode::is_letter(cp)) continue;
    std::size_t end = pos;
    while (end < text.size()) {
      // The lookahead position is kept apart from the end, so a rejected character stays outside
      // the word and the outer loop reads it again.
      std::size_t next = end;
      const char32_t c = utf8::next(text, next);
      if (!unicode::is_letter(c) && c != U'\'' && c != U'’') break;
      end = next;
    }
    out.push_back({start, end});
    pos = end;
  }
  return out;
}

// Punctuation between the words fails here, so "Santangelo, Giulia" is not joined into one name.
bool only_space_between(std::string_view text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  std::size_t pos = from;
  while (pos < to)
    if (!unicode::is_space(utf8::next(text, pos))) return false;
  return true;
}

bool starts_upper(std::string_view word) {
  std::size_t pos = 0;
  return unicode::is_upper(utf8::next(word, pos));
}

}  // namespace

void add_names_from_emails(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities) {
  std::unordered_set<std::string> pairs;  // "a b" for both orders
  for (const auto& e : entities) {
    if (e.type() != TokenType::EMAIL) continue;
    if (auto parts = name_parts(e.text())) {
      // Parts hold letters only, so the space joining them cannot make two different pairs look
      // alike.
      pairs.insert(parts->first + " " + parts->second);
      pairs.insert(parts->second + " " + parts->first);
    }
  }
  if (pairs.empty()) return;
  std::vector<Entity> added;
  for (const auto& b : blocks) {
    const std::string_view text = b.text;
    const auto words = words_of(text);
    // Built at the first match, so blocks without one skip the cost.
    std::optional<utf8::OffsetMap> offsets;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      const Word& w1 = words[i];
      const Word& w2 = words[i + 1];
      const std::string_view first = text.substr(w1.start, w1.end - w1.start);
      const std::string_view second = text.substr(w2.start, w2.end - w2.start);
      if (!starts_upper(first) || !starts_upper(second) || !only_space_between(text, w1.end, w2.start)) continue;
      if (!pairs.count(folded(first) + " " + folded(second))) continue;
      if (!offsets) offsets.emplace(text);
      added.emplace_back(TokenType::PERSON, std::string(text.substr(w1.start, w2.end - w1.start)),
                         TextSpan(b.block_id, offsets->code_point(w1.start), offsets->code_point(w2.end)),
                         kEmailNameDetector);
      // Together with the loop's own step this passes both matched words: "Giulia Santangelo
      // Giulia" yields one finding, not two overlapping ones.
      ++i;
    }
  }
  entities.insert(entities.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

}  // namespace quorvel::legal
