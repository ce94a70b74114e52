// A person's name written again in another script in parentheses right after it: "Ма Лин
// (马凌)", "Чжан Инъин (章莹颖)", "Иванов Иван (Ivanov Ivan)", "James McGirt (Джеймс Макгирт)".
// The second form is the same person, masked under the same token.
#pragma once

#include <vector>

#include "core/models.h"

namespace quorvel::legal {

inline constexpr const char* kAlternateScriptDetector = "alternate_script_name";

// Adds a person finding, with the party of the person before it, for each parenthesised
// name in another script: Chinese, Japanese or Korean characters (up to 12), or one to four
// capitalised Latin words after a Cyrillic name, or Cyrillic words after a Latin one, whose
// first letter matches the first letter of one of the name's words.
void add_alternate_script_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities);

}  // namespace quorvel::legal
