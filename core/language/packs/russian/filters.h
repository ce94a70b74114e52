// Russian word lists and predicates that clean the model's persons and organisations, and
// the patterns of the name and legal-form fallbacks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text/regex.h"

namespace quorvel::language::russian {

struct CleanedSpan {
  std::string text;
  int front_offset = 0;  // code points removed at the front
};

// Removes a leading farm marker ("КФХ Иванов ...") and cuts at a marker inside; nothing when
// nothing is left.
std::optional<CleanedSpan> clean_farm_markers(std::string_view text);

bool is_only_contract_roles(std::string_view text);
bool has_institution_word(std::string_view text);
bool is_short_unvalidated_company(std::string_view text);
bool is_only_contract_terms(std::string_view text);
bool is_division_code(std::string_view text);
bool is_public_regulator(std::string_view text);

const Regex& full_name_pattern();
const Regex& initials_pattern();
const Regex& quoted_legal_form_pattern();
const Regex& sole_proprietor_pattern();

}  // namespace quorvel::language::russian
