// A company's short name is that company: "Epicor" where the document names "Epicor Software
// Corporation", "BlackRock" beside "BlackRock, Inc.". A model that reads the short name alone
// often takes it for a person, and the name would then be spread through the document as a
// person. A one-word person finding whose word opens a company found in the same document
// becomes that company, with the company's surface as its normalized text (so it gets the
// company's token) — unless it is also part of a person found by full name there ("Carter"
// beside "Daniel Carter" and "Carter Holdings LLC" stays a person, "Emerson" beside "Emerson
// Asuncao" too).
#pragma once

#include <vector>

#include "core/models.h"

namespace quorvel::legal {

void retype_company_short_names(std::vector<Entity>& entities);

}  // namespace quorvel::legal
