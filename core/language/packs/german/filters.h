// German word lists, patterns and predicates that clean the German model's persons and
// organisations, the pattern fallbacks for names and companies, and German street addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/language/base.h"
#include "core/language/packs/pack_support.h"

namespace quorvel::language::german {

using packs::SpanMatch;

std::string normalize_de(std::string_view text);

// Honorifics and academic titles before a name: "Herrn", "Frau", "Prof. Dr.", "Dr. med.",
// "Dipl.-Ing.".
const Regex& leading_titles();

bool is_german_ner_noise(std::string_view text);
bool looks_like_person_name(std::string_view text);
bool has_legal_form_suffix(std::string_view text);
// Code-point end of a legal form after 1-3 commas, periods or blanks at `position`.
std::optional<int> legal_form_right_after(std::string_view block_text, int position);
bool is_single_word_company(std::string_view text);
bool is_clean_name_pair(std::string_view text);

std::vector<SpanMatch> iter_german_company_fallbacks(std::string_view text);
std::vector<SpanMatch> iter_german_person_name_fallbacks(std::string_view text);
std::vector<StructuredAddressMatch> iter_german_structured_addresses(std::string_view text);
// A location span is kept only when it is a whole structured German address.
bool is_german_address_ner_noise(std::string_view text);

}  // namespace quorvel::language::german
