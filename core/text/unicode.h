// Unicode text operations (ICU-backed) shared by detectors, name parsers and canonical keys.
// All take and return UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::unicode {

std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
std::string fold_case(std::string_view s);
// Title case per word ("иВАНОВ-петров" -> "Иванов-Петров").
std::string to_title(std::string_view s);
// NFD, then drop non-spacing marks ("Müller" -> "Muller", "Ёлкин" -> "Елкин").
std::string strip_accents(std::string_view s);
std::string nfc(std::string_view s);

// Replaces every run of Unicode white space by one space (no trimming).
std::string collapse_whitespace(std::string_view s);
// The pieces of `s` between runs of Unicode white space.
std::vector<std::string> split_whitespace(std::string_view s);
// The runs of characters that `keep` accepts, each case-folded, in order.
std::vector<std::string> folded_runs(std::string_view s, bool (*keep)(char32_t));
// Trims Unicode white space from both ends.
std::string_view trim(std::string_view s);

bool is_space(char32_t cp);
bool is_letter(char32_t cp);
bool is_digit(char32_t cp);       // Unicode decimal digit (\d with UCP)
bool is_alnum(char32_t cp);
// \w with UCP: letters, marks, decimal digits, connector punctuation.
bool is_word_char(char32_t cp);
bool is_upper(char32_t cp);
bool is_lower(char32_t cp);
bool is_cyrillic(char32_t cp);
bool is_latin(char32_t cp);

}  // namespace quorvel::unicode
