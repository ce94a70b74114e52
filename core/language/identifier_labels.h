// The labels that announce an identifier ("VAT number", "partita IVA", "номер плательщика НДС"),
// one table per identifier kind with the labels of all five languages, kept as data in
// identifier_labels.json and compiled into the program. Detectors splice a kind's pattern
// into their own, so a foreign party's number is found in a contract of any language.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::language {

// language code -> the entries as written in the table.
using LabelsByLanguage = std::map<std::string, std::vector<std::string>>;

// kind -> labels, parsed once from the compiled-in table.
const std::map<std::string, LabelsByLanguage>& identifier_label_table();

// A non-capturing group "(?:...)" that matches any label of `kind` in any language, longer
// labels tried first. Every entry matches case-insensitively; in a phrase a space stands for
// any white space and a hyphen may also be a space or missing; "re:" entries are regular
// expressions. Throws std::out_of_range for a kind the table does not have.
const std::string& identifier_label_pattern(std::string_view kind);

// The pattern source of one entry (exposed for tests).
std::string label_entry_pattern(std::string_view entry);

}  // namespace quorvel::language
