// A name spelt out in an e-mail address ("giulia.santangelo@example.it") and written in the
// text ("Giulia Santangelo", "SANTANGELO Giulia", "Lucía Villanueva" for lucia.villanueva) is
// a person, whatever the models made of it: the address says so.
#pragma once

#include <vector>

#include "core/models.h"

namespace quorvel::legal {

inline constexpr const char* kEmailNameDetector = "email_name";

// Adds a person finding for every pair of capitalised words that the local part of a found
// e-mail address spells (given.family or family.given, accents and case aside).
void add_names_from_emails(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities);

}  // namespace quorvel::legal
