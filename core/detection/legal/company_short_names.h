// A company's short name is that company: "Epicor" where the document names "Epicor Software
// Corporation", "Reach Messaging" beside "Reach Messaging Holdings". A model that reads the
// short name alone often takes it for a person, and the name would then be spread through the
// document as a person. A person finding whose words open a company found in the same
// document, with words left after them, becomes that company, with the company's surface as
// its normalized text (so it gets the company's token). It stays a person when another person
// found by full name there holds all its words ("Carter" beside "Daniel Carter" and "Carter
// Holdings LLC", "Emerson" beside "Emerson Asuncao"), and a name of several words before a
// legal form alone is the person's own firm ("Orla Brisk" beside "Orla Brisk LLC").
#pragma once

#include <vector>

#include "core/models.h"

namespace quorvel::legal {

void retype_company_short_names(std::vector<Entity>& entities);

}  // namespace quorvel::legal
