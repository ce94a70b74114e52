#include "core/detection/conflict_resolution.h"

#include <algorithm>
#include <map>

namespace quorvel {

std::vector<Entity> resolve_conflicts(std::vector<Entity> entities) {
  std::map<std::string, std::vector<Entity>> by_block;
  for (auto& e : entities) by_block[e.span().block_id()].push_back(std::move(e));
  std::vector<Entity> out;
  for (auto& [block, list] : by_block) {
    // Longer first, then earlier; a candidate survives when it overlaps nothing kept.
    std::stable_sort(list.begin(), list.end(), [](const Entity& a, const Entity& b) {
      if (a.span().length() != b.span().length()) return a.span().length() > b.span().length();
      return a.span().start() < b.span().start();
    });
    std::vector<Entity> kept;
    for (auto& e : list) {
      bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Entity& k) {
        return e.span().start() < k.span().end() && k.span().start() < e.span().end();
      });
      if (!overlaps) kept.push_back(std::move(e));
    }
    std::sort(kept.begin(), kept.end(), [](const Entity& a, const Entity& b) {
      if (a.span().start() != b.span().start()) return a.span().start() < b.span().start();
      return a.span().end() < b.span().end();
    });
    for (auto& e : kept) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quorvel
