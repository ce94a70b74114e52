// The document-level rules for legal texts, run on all findings after every detector and
// before conflict resolution: defined terms and party roles are never a person, company or
// address; a party's defined short name is that party; a found name is masked everywhere.
#pragma once

#include <vector>

#include "core/models.h"

namespace quorvel::legal {

// `known`: the names the session found in its other documents, masked here too.
std::vector<Entity> apply_document_rules(const std::vector<TextBlock>& blocks, std::vector<Entity> entities,
                                         const std::vector<KnownName>& known = {});

// For a document whose findings are already resolved: the session's names masked where they
// occur and nothing holds them yet (a run over many files learns names from later files
// after the earlier ones were read). Adds findings; conflicts are the caller's to resolve.
void add_known_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities,
                     const std::vector<KnownName>& known);

}  // namespace quorvel::legal
