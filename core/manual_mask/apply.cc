/*
 * Works in two steps: materialize turns each override into an entity with a block id and a
 * half-open offset range, and spread_to_repeats searches the blocks for the same texts elsewhere.
 * The second returns the copies alone, without the entities it was given. Positions in the search
 * are code points, not bytes.
 */
#include "core/manual_mask/apply.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::manual_mask {

// Relies on the ManualOverride constructor having ensured exactly one anchor, which is why the
// last branch reads a.text unchecked. An anchor without a block id gets one built from its
// position, such as "body/p_7" for paragraph 7.
std::vector<Entity> materialize(const std::vector<ManualOverride>& overrides) {
  std::vector<Entity> out;
  out.reserve(overrides.size());
  for (const auto& o : overrides) {
    const Anchors& a = o.anchors();
    std::optional<TextSpan> span;
    if (a.docx) {
      span.emplace(a.docx->block_id.value_or("body/p_" + std::to_string(a.docx->paragraph_id)),
                   a.docx->char_offset_start, a.docx->char_offset_end);
    } else if (a.xlsx) {
      span.emplace(a.xlsx->block_id.value_or("xlsx/" + a.xlsx->sheet + "/" + std::to_string(a.xlsx->row) + "/" +
                                             std::to_string(a.xlsx->col)),
                   a.xlsx->char_offset_start, a.xlsx->char_offset_end);
    } else if (a.pdf) {
      const int start = a.pdf->char_offset_start.value_or(0);
      // A PDF anchor without offsets covers its own text from 0, so a five-letter selection
      // becomes 0 to 5.
      const int end = a.pdf->char_offset_end.value_or(static_cast<int>(utf8::length(o.selected_text())));
      span.emplace(a.pdf->block_id.value_or("pdf/page_" + std::to_string(a.pdf->page) + "/manual"), start, end,
                   a.pdf->bbox, a.pdf->page);
    } else {
      span.emplace(a.text->block_id, a.text->char_offset_start, a.text->char_offset_end);
    }
    out.emplace_back(o.token_type(), o.selected_text(), std::move(*span), kManualDetector, std::nullopt, std::nullopt,
                     1.0);
  }
  return out;
}

std::vector<Entity> spread_to_repeats(const std::vector<Entity>& manual, const std::vector<TextBlock>& blocks,
                                      const std::vector<Entity>& automatic) {
  if (manual.empty()) return {};
  std::map<std::string, std::vector<std::pair<int, int>>> found;
  for (const auto& e : automatic) found[e.span().block_id()].emplace_back(e.span().start(), e.span().end());
  static const std::vector<std::pair<int, int>> kNone;
  // Occupied ranges per block, so copies never overlap a manual entity or each other.
  std::map<std::string, std::vector<std::pair<int, int>>> taken;
  for (const auto& e : manual) taken[e.span().block_id()].emplace_back(e.span().start(), e.span().end());
  // Longest text first: a longer mask claims its words before a shorter one inside it.
  std::vector<const Entity*> order;
  // The first entity with a given text decides the type of all its copies.
  std::set<std::string> seen;
  for (const auto& e : manual)
    if (seen.insert(e.text()).second) order.push_back(&e);
  // Length is in UTF-8 bytes; equal lengths keep the order of the manual entities.
  std::stable_sort(order.begin(), order.end(),
                   [](const Entity* a, const Entity* b) { return a->text().size() > b->text().size(); });

  auto is_word = [](char32_t c) { return unicode::is_alnum(c); };
  std::vector<Entity> out;
  for (const auto& block : blocks) {
    std::u32string text;  // decoded lazily: most blocks hold none of the texts
    for (const Entity* e : order) {
      // A cheap byte search first. Texts must not be empty, since front() and back() are read
      // below.
      if (block.text.find(e->text()) == std::string::npos) continue;
      if (text.empty()) text = utf8::to_u32(block.text);
      const std::u32string needle = utf8::to_u32(e->text());
      auto& ranges = taken[block.block_id];
      auto f = found.find(block.block_id);
      const auto& automatic_ranges = f == found.end() ? kNone : f->second;
      for (std::size_t pos = text.find(needle); pos != std::u32string::npos; pos = text.find(needle, pos + 1)) {
        const int start = static_cast<int>(pos), end = static_cast<int>(pos + needle.size());
        // The border counts only where the text itself ends in a letter or digit: "Ana" is refused
        // in "Anabel", but a text ending in a period may be followed by a letter.
        if (start > 0 && is_word(text[start - 1]) && is_word(needle.front())) continue;
        if (end < static_cast<int>(text.size()) && is_word(text[end]) && is_word(needle.back())) continue;
        // Searching for "Ana Ana" in "Ana Ana Ana" accepts 0 to 7, then refuses 4 to 11 here.
        if (std::any_of(ranges.begin(), ranges.end(), [&](auto r) { return r.first < end && start < r.second; }))
          continue;
        // A finding reaching outside the occurrence would lose its other words to the copy.
        if (std::any_of(automatic_ranges.begin(), automatic_ranges.end(), [&](auto r) {
              // A finding at 0 to 20 blocks an occurrence at 5 to 9, while one at 5 to 9 or 6 to 8
              // does not.
              return r.first < end && start < r.second && (r.first < start || r.second > end);
            }))
          continue;
        ranges.emplace_back(start, end);
        out.emplace_back(e->type(), e->text(), TextSpan(block.block_id, start, end), kManualDetector, std::nullopt,
                         std::nullopt, 1.0);
      }
    }
  }
  return out;
}

}  // namespace quorvel::manual_mask
