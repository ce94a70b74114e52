// A nickname in quotes right after a person's full name: "Antonio Chenel «Antoñete»",
// "Edson Arantes do Nascimento "Pelé"", "Иван Петров ("Ваня")". The nickname is that
// person wherever the document writes it, under the person's token.
#pragma once

#include <vector>

#include "core/detection/legal/name_propagation.h"
#include "core/detection/legal/party_roles.h"
#include "core/models.h"

namespace quorvel::legal {

// One alias for each quoted nickname of one to three capitalised words that follows a person
// of two words or more with nothing but spaces and an opening parenthesis between them. A
// role or defined-term word ("Consultant", "el Cliente") or a phrase of common words of the
// person's language is no nickname.
std::vector<PartyAlias> find_nicknames(const std::vector<TextBlock>& blocks, const std::vector<Entity>& entities,
                                       const RoleLexicon& roles);

}  // namespace quorvel::legal
