/*
 * Supplies the date detector with German dates whose month is written as a word.
 */
#include "core/language/packs/german/date_forms.h"

#include <array>

namespace quorvel::language {
namespace {

// The period after a short month is optional, so "3. Mär 2024" matches too.
constexpr std::array<std::string_view, 3> kPatterns = {
    // 3. März 2024
    R"(\b\d{1,2}\.\s+(?:Januar|Februar|März|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember)\s+\d{4}\b)",
    // 3. Mär. 2024
    R"(\b\d{1,2}\.\s+(?:Jan|Feb|Mär|Apr|Mai|Jun|Jul|Aug|Sep|Okt|Nov|Dez)\.?\s+\d{4}\b)",
    // März 2024
    R"(\b(?:Januar|Februar|März|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember)\s+\d{4}\b)",
};
constexpr std::array<std::string_view, 1> kLanguages = {"de"};

// Vetoes nothing: each date these patterns find is kept as far as this extension is concerned.
bool never(const DateCandidate&) { return false; }

}  // namespace

const DateLanguageExtension GERMAN_DATE_EXTENSION{kPatterns, kLanguages, &never};

}  // namespace quorvel::language
