/*
 * Splits each block that already holds a person finding into lists of capitalised items, then adds
 * persons for the items no finding touches when enough of their neighbours are persons. lists_of
 * walks the text once and passes each finished run to close_list, while add_names_in_lists
 * compares the items with the findings of their block. The scan works in bytes and the findings in
 * code points, so an OffsetMap converts between them. It builds on the persons already in
 * entities, so it has to run after the detectors that find them.
 */
#include "core/detection/legal/name_lists.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

constexpr std::size_t kMaxItemWords = 4;

// Words that join two items of a list in the five languages.
bool is_conjunction(std::string_view w) {
  static const std::unordered_set<std::string_view> words = {"and", "y", "e", "und", "и", "et", "ed"};
  return words.count(w) > 0;
}

// Lower-case words inside a name ("Dino de Laurentiis", "Ludwig van Beethoven").
bool is_particle(std::string_view w) {
  static const std::unordered_set<std::string_view> words = {"de", "del", "da", "do", "dos", "di", "van", "von",
                                                             "der", "den", "la", "le", "du", "ter", "zu"};
  return words.count(w) > 0;
}

bool is_separator(char32_t c) { return c == U',' || c == U';' || c == U'(' || c == U')'; }

struct Word {
  std::size_t start, end;  // bytes
  bool capitalised, particle, conjunction;
};

struct Item {
  std::size_t start, end;  // bytes
  int words = 0;
};

// Keeps a finished list of three items or more and starts a new one.
void close_list(std::vector<Item>& list, std::vector<std::vector<Item>>& lists) {
  if (list.size() >= 3) lists.push_back(list);
  // Cleared even when too short, so its items cannot count towards the next list.
  list.clear();
}

std::vector<std::vector<Item>> lists_of(std::string_view text) {
  std::vector<std::vector<Item>> lists;
  std::vector<Item> list;
  std::optional<Item> item;
  bool separated = false;  // a separator or conjunction since the last item
  std::size_t pos = 0;
  auto end_item = [&] {
    if (!item) return;
    list.push_back(*item);
    item.reset();
    separated = false;
  };
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (unicode::is_space(cp)) continue;
    if (is_separator(cp)) {
      end_item();
      // Set after end_item, which resets it; in the other order the next name would look
      // unseparated and close the list.
      separated = true;
      continue;
    }
    if (!unicode::is_letter(cp)) {
      // A digit, colon, quote or full stop (other than an initial's) ends the list.
      end_item();
      close_list(list, lists);
      separated = false;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t next = end;
      const char32_t c = utf8::next(text, next);
      if (!unicode::is_letter(c) && c != U'-' && c != U'\'' && c != U'’') break;
      end = next;
    }
    const std::string_view word = text.substr(start, end - start);
    // An initial: one capital and a full stop ("J. Zanetti").
    const bool initial = end < text.size() && text[end] == '.' && utf8::length(word) == 1 && unicode::is_upper(cp);
    // Takes in the full stop, which would otherwise reach the non-letter branch and end the list
    // at "J.".
    if (initial) ++end;
    pos = end;
    if (unicode::is_upper(cp)) {
      if (item && item->words < static_cast<int>(kMaxItemWords)) {
        // The new end also covers a particle skipped since the last word: "Ludwig van Beethoven"
        // is one span of two counted words, while "Ludwig van," stops after "Ludwig".
        item->end = end;
        ++item->words;
      } else {
        end_item();
        // Happens when a fifth capitalised word follows a full item: the list closes there and
        // that word opens a new one.
        if (!list.empty() && !separated) close_list(list, lists);
        item = Item{start, end, 1};
      }
      continue;
    }
    // A particle inside a name ("Ludwig van Beethoven") neither ends the item nor joins it
    // unless a capitalised word follows.
    if (item && is_particle(word)) continue;
    if (is_conjunction(word)) {
      end_item();
      separated = true;
      continue;
    }
    end_item();
    close_list(list, lists);
    separated = false;
  }
  end_item();
  close_list(list, lists);
  return lists;
}

}  // namespace

void add_names_in_lists(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities) {
  // Holds pointers into entities, which must not grow while they are in use, so new findings wait
  // in added.
  std::unordered_map<std::string_view, std::vector<const Entity*>> by_block;
  for (const auto& e : entities) by_block[e.span().block_id()].push_back(&e);
  std::vector<Entity> added;
  for (const auto& b : blocks) {
    auto found = by_block.find(b.block_id);
    if (found == by_block.end()) continue;
    const bool has_person = std::any_of(found->second.begin(), found->second.end(),
                                        [](const Entity* e) { return e->type() == TokenType::PERSON; });
    if (!has_person) continue;
    const utf8::OffsetMap offsets(b.text);
    for (const auto& list : lists_of(b.text)) {
      int persons = 0;
      std::vector<const Item*> unfound;
      for (const auto& item : list) {
        const int s = offsets.code_point(item.start), e = offsets.code_point(item.end);
        bool person = false, other = false;
        for (const Entity* f : found->second) {
          // Spans are half-open: a finding that ends where the item starts does not touch it. A
          // person covering just part of the item counts as other, so the item is neither a person
          // nor unfound, yet still counts in the list's size.
          if (f->span().end() <= s || f->span().start() >= e) continue;
          if (f->type() == TokenType::PERSON && f->span().start() <= s && f->span().end() >= e)
            person = true;
          else
            other = true;
        }
        if (person && !other)
          ++persons;
        else if (!person && !other)
          unfound.push_back(&item);
      }
      // With two persons found in "Keller, Anna Hale and Brisk", 2 * 2 is not below 3 and the
      // third item is added; two among five give 4 < 5 and add nothing.
      if (persons < 2 || 2 * persons < static_cast<int>(list.size()) || unfound.empty()) continue;
      for (const Item* item : unfound) {
        const int s = offsets.code_point(item->start), e = offsets.code_point(item->end);
        added.emplace_back(TokenType::PERSON, std::string(b.text.substr(item->start, item->end - item->start)),
                           TextSpan(b.block_id, s, e), kNameListDetector);
      }
    }
  }
  entities.insert(entities.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

}  // namespace quorvel::legal
