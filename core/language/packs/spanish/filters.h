// Spanish word lists and predicates. The Spanish model, run on business documents, tags
// form labels, all-capital headers, acronyms, reference codes and sentence fragments as
// people or companies; one noise predicate removes them and keeps real one-word names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/language/base.h"

#include "core/text/regex.h"

namespace quorvel::language::spanish {

// Dashes and U+2019 mapped, trimmed, white space collapsed, accents removed, case-folded.
std::string normalize_es(std::string_view text);

// Courtesy and professional titles before a name: "D.", "Dña.", "Don", "Sr.", "Sra.", "Lic.".
const Regex& leading_titles();

bool is_reference_code(std::string_view text);
bool is_short_acronym(std::string_view text);
bool is_fragment(std::string_view text);
bool is_all_capitals_header(std::string_view text);
bool is_spanish_ner_noise(std::string_view text);
bool looks_like_person_name(std::string_view text);
// Cut at the first separator, then strip blanks, periods, commas, semicolons, colons, hyphens.
std::string trim_trailing_junk(std::string_view text);
bool has_legal_form_suffix(std::string_view text);
std::optional<int> legal_form_right_after(std::string_view block_text, int position);
// Companies written with a legal form ("GreenLeaf Organics, S.A. de C.V.", "Inversiones Delta
// S.L."): one to six capitalised words ("de", "del", "y" inside) and the form, written with
// its periods or as "SA de CV"; leading common words ("Comparece", "La") are not part of the
// name. Code-point [start, end) spans of `block_text`.
std::vector<std::pair<int, int>> legal_form_companies(std::string_view block_text);
// A person span whose last word is a title followed by its period ("Comparece D." before
// "Juan García López"): the model joined the title to the words before it, and the name it
// introduces comes after. `end`: the span's code-point end in `block_text`.
bool ends_with_title(std::string_view block_text, int end, std::string_view span_text);
// Where the name starts in a person span that holds a title inside ("Comparecen la Sra. Lucía
// Fernández" -> "Lucía Fernández"): after its first title followed by a capital, when only
// an opening word and lower-case words stand before it; absent otherwise. Code points from
// the span's start.
std::optional<int> name_after_inner_title(std::string_view span_text);
bool is_single_word_company(std::string_view text);

// Spanish street addresses: a street type, its name (words, numbers and "de"/"del"), a
// house number or "s/n", then optionally floor and door and a postcode with its town
// ("Calle 5 de Mayo 123", "Avda. de la Constitución, 10, 3º B, 41001 Sevilla").
std::vector<StructuredAddressMatch> iter_spanish_structured_addresses(std::string_view text);

}  // namespace quorvel::language::spanish
