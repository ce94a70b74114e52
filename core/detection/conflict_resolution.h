// Overlap resolution between findings of different detectors.
#pragma once

#include <vector>

#include "core/models.h"

namespace quorvel {

// Keeps, per block, a set of non-overlapping entities; returns them ordered by
// (block id, start, end).
std::vector<Entity> resolve_conflicts(std::vector<Entity> entities);

}  // namespace quorvel
