// English word lists and predicates that clean the model's persons and organisations and
// drive the pattern fallbacks.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models.h"
#include "core/text/regex.h"

namespace quorvel::language::english {

// Dashes to "-", U+2019 to "'", trim " \t\n\r.,;:\"", collapse white space, case-fold.
std::string normalize_phrase(std::string_view text);
// Trim " \t\n\r.,;:\"()", collapse white space, case-fold (no dash mapping).
std::string normalize_person_phrase(std::string_view text);

bool is_person_false_positive_phrase(std::string_view text);
bool is_company_false_positive(std::string_view text);
bool is_generic_contract_title(std::string_view normalized);
bool is_legal_title(std::string_view normalized);
bool is_short_unvalidated_company(std::string_view text);
// An organisation overlapping a marketing-tool name (several words, or one word near
// marketing vocabulary) in its block.
bool is_marketing_false_positive(const Entity& entity, std::string_view block_text);
// The marketing-tool names of a block that make an overlapping organisation a false
// positive, as code-point spans: found once per block, then asked for each organisation of
// the block. The block's text must outlive the object.
class MarketingNames {
 public:
  explicit MarketingNames(std::string_view block_text) : text_(block_text) {}
  // The same answer as is_marketing_false_positive for an entity of this block.
  bool overlaps(const Entity& entity);

 private:
  std::string_view text_;
  bool found_ = false;
  std::vector<std::pair<int, int>> spans_;
};
bool is_marketing_service_phrase(std::string_view text);
// `end` is the candidate's end in code points.
bool is_business_noun_false_positive(std::string_view candidate, std::string_view block_text, int end);
bool looks_like_business_name(std::string_view text);
// A word that no two-word name fallback may contain: a title ("Honourable Mr"), a function
// word ("The Hon", "Ia No") or court-procedure vocabulary ("Civil Appeal", "Writ Petition").
bool has_non_name_word(std::string_view text);
bool looks_like_known_inverted_name(std::string_view text);
// [start, end) in code points of the block.
bool has_person_name_context(std::string_view block_text, int start, int end);
bool is_single_word_inside_fallback_name(const Entity& entity, std::string_view block_text);
// The inverted-name fallback's matches of a block that have person-name context, as
// code-point spans: found once per block, then asked for each one-word span of the block.
// The block's text must outlive the object.
class FallbackNames {
 public:
  explicit FallbackNames(std::string_view block_text) : text_(block_text) {}
  // The same answer as is_single_word_inside_fallback_name for an entity of this block.
  bool covers_single_word(const Entity& entity);

 private:
  std::string_view text_;
  bool found_ = false;
  std::vector<std::pair<int, int>> spans_;
};

const Regex& inverted_name_pattern();
// A surname with two initials after it, the Russian way of writing a name in Latin letters
// ("Ivanov I. I.", "Petrova A.S."): a person, never a company.
const Regex& surname_initials_pattern();
const Regex& legal_suffix_pattern();
const Regex& business_noun_pattern();
const Regex& ampersand_business_noun_pattern();

}  // namespace quorvel::language::english
