/*
 * Puts the tokens of slot blocks back into XML parts, where a block id names a part and the number
 * of a text slot in it. The first overload groups the findings by block, finds the slot through
 * `root_of`, checks its text against the parsed block and edits the tree. The second supplies
 * `root_of` for a package: it parses a member on first use and serialises the trees back once the
 * first overload has returned.
 */
#include "core/writers/part_blocks_writer.h"

#include <map>

#include "core/errors.h"
#include "core/ooxml/xml.h"

namespace quorvel {

using namespace ooxml;

void write_slot_blocks(std::string_view prefix, const SlotPartClassifier& classify, const ParsedDocument& parsed,
                       const EntityTokenMap& mapping, const std::function<xmlNode*(const std::string&)>& root_of) {
  const std::vector<BlockEntries> groups = group_by_block(mapping, prefix);
  if (groups.empty()) return;
  const BlockPositions block_index(parsed);
  // Slots are listed once per part, before any is changed: their pieces stay valid while
  // other slots of the part are written.
  std::map<std::string, std::vector<TextSlot>> slots_of;
  for (const BlockEntries& group : groups) {
    const std::string& id = group.block_id;
    auto slot_id = parse_slot_block_id(prefix, id);
    auto index = block_index(id);
    // An id that does not parse skips `classify` and takes kNone, which ends in the error below.
    const SlotPartKind kind = slot_id ? classify(slot_id->first) : SlotPartKind::kNone;
    if (!slot_id || !index || kind == SlotPartKind::kNone) throw WriteError("could not resolve slot block '" + id + "'");
    auto it = slots_of.find(slot_id->first);
    if (it == slots_of.end()) {
      xmlNode* part_root = root_of(slot_id->first);
      if (!part_root) throw WriteError("could not resolve slot block '" + id + "'");
      it = slots_of.emplace(slot_id->first, text_slots(kind, part_root)).first;
    }
    // Slot numbers count from zero, so a part with three slots accepts 0 to 2.
    if (slot_id->second >= it->second.size()) throw WriteError("could not resolve slot block '" + id + "'");
    const TextSlot& slot = it->second[slot_id->second];
    // Spans are positions in the parsed text; in a slot with other text they would mark the wrong
    // characters.
    if (slot.text() != parsed.text_blocks[*index].text)
      throw WriteError("slot block '" + id + "' no longer matches its part");
    std::vector<sheet::TextReplacement> replacements;
    for (const auto* entry : group.entries)
      replacements.push_back({entry->first.span().start(), entry->first.span().end(), entry->second});
    replace_in_slot(slot, std::move(replacements));
  }
}

void write_slot_blocks(Package& package, std::string_view prefix, const SlotPartClassifier& classify,
                       const ParsedDocument& parsed, const EntityTokenMap& mapping) {
  // The slots point into these trees, so the map has to outlive the call below.
  std::map<std::string, XmlDoc> opened;
  write_slot_blocks(prefix, classify, parsed, mapping, [&](const std::string& part) -> xmlNode* {
    auto it = opened.find(part);
    if (it == opened.end()) {
      const std::string* bytes = package.find(part);
      if (!bytes) return nullptr;
      it = opened.emplace(part, parse_xml(*bytes)).first;
    }
    return root(it->second.get());
  });
  // A throw from the call above skips this loop, so members are replaced only after all blocks
  // were written.
  for (auto& [part, doc] : opened) package.put(part, serialize_xml(doc.get()));
}

}  // namespace quorvel
