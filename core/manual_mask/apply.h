// Turning manual overrides into entities of the detector "manual_override", which outrank
// every automatic finding in conflict resolution.
#pragma once

#include <vector>

#include "core/manual_mask/overrides.h"
#include "core/models.h"

namespace quorvel::manual_mask {

inline constexpr const char* kManualDetector = "manual_override";

// One entity per override, in order: the override's type and stored selected text (not
// re-read from the document), its anchor's block and offsets (a PDF span also carries the
// anchor's page and rectangle), confidence 1.0, no language.
std::vector<Entity> materialize(const std::vector<ManualOverride>& overrides);

// Every other occurrence of a manual entity's text in the blocks, as a manual entity too, so
// a name the user masks once is masked wherever it is written. An occurrence must stand as
// a whole word (no letter or digit right before or after it), overlap no manual entity, and
// cut no automatic finding short: an occurrence inside a longer finding is left to that
// finding, which masks it already. The copies carry no rectangle (the writers find their
// geometry in the block).
std::vector<Entity> spread_to_repeats(const std::vector<Entity>& manual, const std::vector<TextBlock>& blocks,
                                      const std::vector<Entity>& automatic = {});

}  // namespace quorvel::manual_mask
