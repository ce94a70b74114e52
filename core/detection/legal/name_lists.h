// Names in a list: "Buffon; Sartor, Thuram, Cannavaro", "Present: Keller, Anna Hale and
// Brisk". Where most items of a list are persons the models found, the other items of the
// same shape (capitalised words, nothing found in them) are persons too: a model reading a
// lone surname between commas has little to go on, the list has.
#pragma once

#include <vector>

#include "core/models.h"

namespace quorvel::legal {

inline constexpr const char* kNameListDetector = "name_list";

// Adds a person finding for each unfound item of a list of three items or more, separated
// by commas, semicolons, parentheses or a conjunction, of which at least two and at least
// half are persons already. An item is one to four capitalised words (name particles such
// as "de", "van", "von" and initials inside); anything else between items ends the list.
void add_names_in_lists(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities);

}  // namespace quorvel::legal
