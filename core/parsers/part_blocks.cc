/*
 * Turns text slots of package members into blocks whose ids lead back to the member and slot.
 * append_slot_blocks parses the members that the classifier picks and appends to the caller's
 * list; parse_slot_block_id takes such an id apart, given the same prefix. If a member fails to
 * parse, blocks of earlier members are already in the list.
 */
#include "core/parsers/part_blocks.h"

#include <algorithm>
#include <charconv>

#include "core/ooxml/xml.h"
#include "core/text/unicode.h"

namespace quorvel {

using namespace ooxml;

void append_slot_blocks(const Package& package, std::string_view prefix, const SlotPartClassifier& classify,
                        std::vector<TextBlock>& blocks) {
  for (const auto& [name, bytes] : package.members()) {
    const SlotPartKind kind = classify(name);
    if (kind == SlotPartKind::kNone) continue;
    XmlDoc doc;
    try {
      doc = parse_xml(bytes);
    } catch (const XmlError& e) {
      throw XmlError(name + ": " + e.what());
    }
    const std::vector<TextSlot> slots = text_slots(kind, root(doc.get()));
    // The table size is the highest row and column index plus one. It is taken over all slots,
    // blank ones included, before any block is built, because each block carries it.
    int rows = 1, cols = 1;
    for (const TextSlot& slot : slots)
      if (slot.cell) {
        rows = std::max(rows, slot.cell->first + 1);
        cols = std::max(cols, slot.cell->second + 1);
      }
    const std::string part_id = std::string(prefix) + name;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      std::string text = slots[k].text();
      // Skipping does not renumber: if slot 1 is blank, the ids end in 0 and 2.
      if (unicode::trim(text).empty()) continue;
      TextBlock block;
      block.block_id = part_id + "/" + std::to_string(k);
      block.text = std::move(text);
      if (slots[k].cell) block.table = TableCellRef(part_id, slots[k].cell->first, slots[k].cell->second, rows, cols);
      blocks.push_back(std::move(block));
    }
  }
}

std::optional<std::pair<std::string, std::size_t>> parse_slot_block_id(std::string_view prefix, std::string_view id) {
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::size_t slash = id.rfind('/');
  // The part name must have at least one character. With prefix "xlsx-part/", the id "xlsx-part/3"
  // has its last slash at 9, below 11, and is refused.
  if (slash == std::string_view::npos || slash < prefix.size() + 1) return std::nullopt;
  std::size_t index = 0;
  const std::string_view digits = id.substr(slash + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::make_pair(std::string(id.substr(prefix.size(), slash - prefix.size())), index);
}

}  // namespace quorvel
