// Overlap resolution between findings of different detectors.
//
// Each overlap is decided by the precedence of the producing detector name, then span
// length, then position (earlier wins). The precedence table is the core table merged with
// the language packs' tables; the default one is built once from the default pack registry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/language/base.h"
#include "core/models.h"

namespace quorvel {

using PrecedenceTable = std::map<std::string, int>;

// The precedences of the core detector names.
const PrecedenceTable& core_precedence();

// Core table merged with each pack's ner_precedence, in the given order. Throws
// std::invalid_argument when a pack redefines a core name ("language pack '{code}' redefines
// core detector precedence: {names}") or a name an earlier pack claimed ("language pack
// '{code}' redefines detector precedence '{name}' already claimed by '{other}'").
PrecedenceTable build_precedence(const std::vector<const language::LanguagePack*>& packs);

// Built from all packs of the default registry on first use, then kept for the process.
const PrecedenceTable& default_precedence();

// Precedence of `detector`; 0 for a name missing from the table, with the warning
// "unknown detector '{name}' in conflict resolution; using precedence 0" logged to the error
// stream once per name per process.
int precedence_of(const PrecedenceTable& table, const std::string& detector);

// Keeps, per block, a set of non-overlapping entities; returns them ordered by
// (block id, start, end). Among equal keys input order counts: on a full tie the later
// entity wins.
std::vector<Entity> resolve_conflicts(std::vector<Entity> entities);
std::vector<Entity> resolve_conflicts(std::vector<Entity> entities, const PrecedenceTable& table);

}  // namespace quorvel
