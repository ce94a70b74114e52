#include "core/detection/legal/party_roles.h"

#include <utility>

#include "core/language/packs/registry.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// Articles and determiners that may stand before a role noun ("the Tenant", "el Cliente",
// "der Auftragnehmer", "l'Acquirente" is split at the apostrophe).
const std::set<std::string, std::less<>> kArticles = {
    "the", "this", "that", "these", "those", "such", "each", "any", "said", "our", "your", "its", "a", "an",
    "el", "la", "los", "las", "lo", "del", "al", "un", "una", "il", "gli", "le", "i", "l", "dello", "della",
    "dei", "degli", "delle", "der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem",
    "einer", "eines", "данный", "данная", "указанный", "указанная"};

// Connectives allowed between role nouns ("Landlord and Tenant", "Продавец и Покупатель").
const std::set<std::string, std::less<>> kConnectives = {"and", "or", "of", "и", "или", "y", "o", "e", "und",
                                                          "oder", "&", "/"};

bool is_word_cp(char32_t cp) { return unicode::is_alnum(cp) || cp == '-' || cp == '&' || cp == '/'; }

// Words of the text: runs of letters, digits, hyphens; an apostrophe splits ("l'Acquirente")
// and a trailing possessive "'s" is dropped.
struct Word {
  std::string folded;
  int start;  // code points
  int end;
};

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> out;
  std::size_t pos = 0;
  int cp_index = 0;
  std::string current;
  int start = 0;
  auto flush = [&](int end) {
    if (!current.empty()) out.push_back({unicode::fold_case(current), start, end});
    current.clear();
  };
  while (pos < text.size()) {
    std::size_t begin = pos;
    char32_t cp = utf8::next(text, pos);
    if (is_word_cp(cp)) {
      if (current.empty()) start = cp_index;
      current.append(text.substr(begin, pos - begin));
    } else {
      flush(cp_index);
      // Possessive: "Landlord's" / "Landlord’s" keeps "landlord".
      if ((cp == '\'' || cp == 0x2019) && !out.empty() && out.back().end == cp_index) {
        std::size_t peek = pos;
        if (peek < text.size()) {
          char32_t next = utf8::next(text, peek);
          std::size_t after = peek;
          bool word_ends = after >= text.size() || !is_word_cp(utf8::next(text, after));
          if ((next == 's' || next == 'S') && word_ends) {
            pos = peek;
            cp_index += 2;
            continue;
          }
        }
      }
    }
    ++cp_index;
  }
  flush(cp_index);
  return out;
}

std::vector<std::string> pack_roles() {
  std::vector<std::string> all;
  for (const auto* pack : language::default_registry().all_packs())
    all.insert(all.end(), pack->party_roles.begin(), pack->party_roles.end());
  return all;
}

std::string normalize_words(const std::vector<Word>& words) {
  std::size_t first = 0;
  while (first + 1 < words.size() && kArticles.count(words[first].folded)) ++first;
  std::string out;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (!out.empty()) out.push_back(' ');
    out += words[i].folded;
  }
  return out;
}

}  // namespace

std::string normalize_role_phrase(std::string_view text) { return normalize_words(words_of(text)); }

RoleLexicon::RoleLexicon() : RoleLexicon(pack_roles()) {}

RoleLexicon::RoleLexicon(const std::vector<std::string>& roles) {
  for (const auto& r : roles) words_.insert(unicode::fold_case(r));
}

void RoleLexicon::add_term(std::string_view term) {
  std::string n = normalize_role_phrase(term);
  if (!n.empty()) words_.insert(std::move(n));
}

bool RoleLexicon::is_role_phrase(std::string_view text) const {
  const auto words = words_of(text);  // folded once for both readings
  std::string phrase = normalize_words(words);
  if (phrase.empty()) return false;
  if (words_.count(phrase)) return true;
  bool any_role = false;
  for (const auto& w : words) {
    if (words_.count(w.folded)) {
      any_role = true;
    } else if (!kConnectives.count(w.folded) && !kArticles.count(w.folded)) {
      return false;
    }
  }
  return any_role;
}

std::pair<int, int> RoleLexicon::trim_roles(std::string_view text) const {
  auto words = words_of(text);
  const int length = static_cast<int>(utf8::length(text));
  std::size_t lo = 0, hi = words.size();
  // Leading: articles followed by a role noun, repeatedly ("the Tenant", "Клиент").
  while (lo < hi) {
    std::size_t j = lo;
    while (j < hi && kArticles.count(words[j].folded)) ++j;
    if (j < hi && words_.count(words[j].folded)) {
      lo = j + 1;
      continue;
    }
    break;
  }
  // Trailing: only a role set off by punctuation ("Иванов И.И., Заказчик"), because many
  // surnames are also role nouns ("John Court", "Mary Banks").
  utf8::OffsetMap offsets(text);
  auto set_off = [&](std::size_t i) {
    std::string_view gap = offsets.slice(words[i - 1].end, words[i].start);
    return gap.find_first_not_of(" \t\n.") != std::string_view::npos;
  };
  while (hi > lo + 1 && words_.count(words[hi - 1].folded) && set_off(hi - 1)) --hi;
  if (lo >= hi) return {length, length};
  if (lo == 0 && hi == words.size()) return {0, length};
  int start = lo == 0 ? 0 : words[lo].start;
  int end = hi == words.size() ? length : words[hi - 1].end;
  if (hi < words.size()) {
    // Keep a closing period of an initial before the cut ("Иванов И.И., Клиент").
    while (end < length && offsets.slice(end, end + 1) == ".") ++end;
  }
  return {start, end};
}

}  // namespace quorvel::legal
