// One name, masked everywhere: after detection, every other whole-word occurrence in the
// document of a found person or company, of a found full name's surname (declined too, for
// Russian surnames), of a company's quoted name ("Вектор" of "ООО «Вектор»") and of a
// party's defined short name becomes an entity that carries the
// party's surface as its normalized text, so it gets the party's token. The names a session
// found in its other documents join them.
#pragma once

#include <string>
#include <vector>

#include "core/detection/legal/party_roles.h"
#include "core/models.h"

namespace quorvel::legal {

// A surface that stands for a found party: "Northwind" for "Northwind Data Solutions LLC".
struct PartyAlias {
  std::string surface;
  Entity party;
};

// Appends the new occurrences to `entities` and points existing one-word persons that are a
// found full name's surname at that name. Role nouns and defined terms (`roles`) are never
// propagated; a surface also written in lower case in the document (a common word: "Baker",
// "Wolf") is taken only where it is not sentence-initial or follows a title. One pattern
// pass per block.
// `known`: names the session found in its other documents; their occurrences here are masked
// under their own party's token, with the same guards.
void propagate_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities, const RoleLexicon& roles,
                     const std::vector<PartyAlias>& aliases, const std::vector<KnownName>& known = {});

// The detector name of occurrences of a session's known name that nothing else found.
inline constexpr const char* kKnownNameDetector = "session_names";

}  // namespace quorvel::legal
