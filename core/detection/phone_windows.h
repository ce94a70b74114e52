// Candidate windows for the phone matcher: the parts of a block that can hold a phone
// number, each with enough context on both sides that libphonenumber's matcher finds in
// the window exactly what it finds there in the whole block.
//
// Why this is exact: every candidate of the matcher is digit blocks joined by at most four
// punctuation marks, with an optional extension ("ext. 12", "доб. 3", "#12#"); between two
// consecutive digits of one candidate there are at most ten characters other than spaces,
// tabs, commas and hyphens (the longest extension word with its mark, "extensión."). Digits
// further apart never share a candidate, so a window is a group of digits closer than that,
// widened by sixteen code points on each side: enough for the leading brackets and plus
// signs (at most ten), for the character before and after a candidate that the matcher
// checks, and for a time stamp's ":MM" after it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvel::phone_windows {

struct Window {
  std::size_t begin = 0;  // byte offsets into the block text
  std::size_t end = 0;
  std::size_t longest_cluster = 0;  // see longest_digit_cluster
};

// Windows closer than this are read as one by default: each run of libphonenumber's matcher
// has a fixed cost (copies and set-up of its patterns) that outweighs scanning a short
// stretch of prose.
inline constexpr std::size_t kJoinGap = 256;

// Non-overlapping windows in text order; empty for text without a decimal digit. Windows
// whose margins overlap, or lie less than `join_gap` bytes apart, are joined into one.
std::vector<Window> find(std::string_view text, std::size_t join_gap = kJoinGap);

// The most digits of any cluster in `text`: digit runs joined by at most four of
// libphonenumber's phone punctuation characters. A number's country code, national prefix
// and national significant number all lie in one such cluster.
std::size_t longest_digit_cluster(std::string_view text);

}  // namespace quorvel::phone_windows
