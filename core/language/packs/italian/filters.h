// Italian word lists, patterns and predicates: the cleaning of the Italian model's persons
// and organisations, the pattern fallbacks for names and companies, and Italian street
// addresses (built with the pack's city list).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/language/base.h"
#include "core/language/packs/pack_support.h"

namespace quorvel::language::italian {

using packs::SpanMatch;

std::string normalize_it(std::string_view text);

// Courtesy and professional titles before a name: "sig.", "sig.ra", "signor", "dott.ssa",
// "avv.", "ing.", "notaio".
const Regex& leading_titles();

bool is_legal_heading(std::string_view text);
bool is_italian_ner_noise(std::string_view text);
bool looks_like_person_name(std::string_view text);
bool has_legal_form_suffix(std::string_view text);
std::optional<int> legal_form_right_after(std::string_view block_text, int position);
// Code-point length of the span text before a signature suffix (" – firma", "-timbro").
std::optional<int> signature_suffix_start(std::string_view span_text);

std::vector<SpanMatch> iter_italian_company_fallbacks(std::string_view text);
std::vector<SpanMatch> iter_italian_person_name_fallbacks(std::string_view text);
std::vector<StructuredAddressMatch> iter_italian_structured_addresses(std::string_view text);
bool is_italian_address_ner_noise(std::string_view text);

}  // namespace quorvel::language::italian
