// A language pack's additions to date detection: extra date shapes for the date detector's
// combined pattern, the languages that parse those shapes into calendar dates, and a veto for
// date-shaped text that is no date in the language (a street named after a date).
//
// Extensions are constant data with static storage: a pack record points at one, and the
// date detector reads them when it is constructed.
#pragma once

#include <span>
#include <string_view>

namespace quorvel::language {

// A candidate date handed to a veto. Offsets are given both as code points (the contract's
// unit) and as bytes into `text`, so a veto can look at its neighbourhood without rescanning
// the block.
struct DateCandidate {
  std::string_view matched;  // the candidate's text
  std::string_view text;     // the whole block text
  int start = 0;             // code points, half-open
  int end = 0;
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
};

struct DateLanguageExtension {
  // Self-contained, unanchored pattern alternatives (PCRE2 syntax, applied case-insensitively
  // with Unicode semantics) appended to the date detector's pattern.
  std::span<const std::string_view> extra_date_patterns;
  // Languages whose date parsing canonicalises this pack's forms; also the hint languages on
  // which `suppress` applies.
  std::span<const std::string_view> parse_languages;
  // True drops the candidate. Never throws.
  bool (*suppress)(const DateCandidate& candidate) = nullptr;
};

// The `count` code points of `text` before byte `byte_pos` (fewer at the start).
std::string_view context_before(std::string_view text, std::size_t byte_pos, int count);
// The `count` code points of `text` from byte `byte_pos` on (fewer at the end).
std::string_view context_after(std::string_view text, std::size_t byte_pos, int count);

}  // namespace quorvel::language
