// The document language hint: which of ru, en, es, it, de the document is written in,
// from a vote of its longer blocks, and the one rule for reading a hint back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace quorvel::language {

// Blocks of at least this many code points vote.
inline constexpr std::size_t kMinSampleLength = 50;

// Absent, or codes joined by "+" in the order ru, en, es, it, de ("ru+en"). Every baseline
// language with one vote joins; another language joins only with the top vote count.
std::optional<std::string> detect_language_hint(const std::vector<TextBlock>& blocks);

// The most likely of the five languages for one text, or absent. Thread-safe.
std::optional<std::string> classify_language(std::string_view text);

// The hint for a user's choice of languages ("de,en", "EN+ru", " it "): codes among ru, en,
// es, it, de, separated by "," or "+", returned in the hint's order ("ru+en"); "" for an empty
// choice. Throws std::invalid_argument naming an unknown code.
std::string language_hint_from_choice(std::string_view codes);

// Reads a hint: lower-cased and trimmed; absent, "", "und", "unknown" mean none; "," reads as
// "+"; empty parts and "und"/"unknown" are dropped.
std::vector<std::string> read_language_hint(const std::optional<std::string>& hint);

}  // namespace quorvel::language
