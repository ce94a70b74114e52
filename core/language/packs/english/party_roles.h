// English party-role nouns and contract nouns: words that name a party or a part of the
// document and are never by themselves a person, company or address.
#pragma once

#include <string>
#include <vector>

namespace quorvel::language::english {

// Lower-case forms (singular, plural; multi-word entries are whole phrases).
const std::vector<std::string>& party_roles();

}  // namespace quorvel::language::english
