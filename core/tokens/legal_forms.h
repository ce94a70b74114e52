// Legal-form stripping for company keys: "ООО «Ромашка»", "«Ромашка», ООО" and "Ромашка"
// reduce to the same name when "ООО" is a legal form of the entity's language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::tokens {

// The "forms" list of the language pack's legal-forms file; empty for a language without a
// pack. Cached for at most four languages (least recently used evicted, re-read on demand).
// Throws std::runtime_error when the file cannot be read or has no "forms" list of strings.
std::vector<std::string> legal_forms(const std::string& language);

// Deletes, case-insensitively, every legal form of `language` (longest first) that stands
// alone (no word character on either side), with an optional full stop after it; then
// collapses white space and strips spaces, tabs, CR, LF and commas from both ends.
std::string strip_legal_forms(std::string_view text, const std::string& language);

}  // namespace quorvel::tokens
