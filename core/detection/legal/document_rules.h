// The document-level rules for legal texts, run on all findings after every detector and
// before conflict resolution: defined terms and party roles are never a person, company or
// address; a party's defined short name is that party; a found name is masked everywhere.
#pragma once

#include <vector>

#include "core/models.h"

namespace quorvel::legal {

std::vector<Entity> apply_document_rules(const std::vector<TextBlock>& blocks, std::vector<Entity> entities);

}  // namespace quorvel::legal
