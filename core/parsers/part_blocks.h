// Blocks of the text slots of package parts (ooxml/part_text.h), shared by the parsers that
// read them and the writers that write them back:
//
//   {prefix}{part name}/{k}      the k-th slot (zero-based, blank ones counted) of the part
//
// e.g. "xlsx-part/xl/charts/chart1.xml/3". Slots that form a table (pivot cache fields and
// items) carry a table reference "{prefix}{part name}" with their row and column.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models.h"
#include "core/ooxml/package.h"
#include "core/ooxml/part_text.h"

namespace quorvel {

using SlotPartClassifier = std::function<ooxml::SlotPartKind(std::string_view part_name)>;

// One block per non-blank slot of every member `classify` gives a kind, in member order.
// Throws ooxml::XmlError "{part}: line {n}: {reason}" for a malformed part.
void append_slot_blocks(const ooxml::Package& package, std::string_view prefix, const SlotPartClassifier& classify,
                        std::vector<TextBlock>& blocks);

// The part name and slot index of a slot block id; nullopt when `id` is none.
std::optional<std::pair<std::string, std::size_t>> parse_slot_block_id(std::string_view prefix, std::string_view id);

}  // namespace quorvel
