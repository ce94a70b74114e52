// Finds whole-word occurrences of many phrases in one pass over a text, whatever their
// number: an Aho-Corasick automaton over the phrases' UTF-8 bytes. A run of white space, in
// a phrase or in the text, reads as one space, so a name broken across a line still matches.
// Matching is exact otherwise (case included). Built once, then read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class PhraseMatcher {
 public:
  struct Match {
    std::size_t start, end;  // bytes of the text
    std::size_t phrase;      // index into the phrases given
  };

  PhraseMatcher() = default;
  explicit PhraseMatcher(const std::vector<std::string>& phrases);

  // Left to right, non-overlapping: at the leftmost position where some phrase stands as
  // whole words (no letter, digit or underscore on either side), the longest one there.
  std::vector<Match> find_all(std::string_view text) const;
  bool empty() const { return terminal_.size() <= 1; }

 private:
  struct Edge {
    std::uint8_t byte;
    std::int32_t target;
  };
  std::int32_t step(std::int32_t state, std::uint8_t byte) const;

  // Per state: its children as a sorted range of `edges_`, failure and output links, the
  // phrase ending there (-1: none) and its depth in normalised bytes.
  std::vector<std::uint32_t> edge_begin_;
  std::vector<Edge> edges_;
  std::vector<std::int32_t> fail_, output_, terminal_;
  std::vector<std::uint32_t> depth_;
  std::size_t max_depth_ = 0;
  std::int32_t root_next_[256] = {};
};

}  // namespace quorvel
