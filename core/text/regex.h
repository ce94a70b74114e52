// A compiled PCRE2 pattern in UTF + UCP mode (\d, \w, \b and case folding are Unicode),
// JIT-compiled once and shared read-only between threads. Offsets are UTF-8 bytes;
// convert with utf8::OffsetMap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class Regex {
 public:
  enum Flags : std::uint32_t {
    kNone = 0,
    kCaseless = 1u << 0,
    kMultiline = 1u << 1,
    kDotAll = 1u << 2,
    kExtended = 1u << 3,
  };

  struct Group {
    std::size_t start = 0;  // bytes; meaningless when !matched
    std::size_t end = 0;
    bool matched = false;
  };

  class Match {
   public:
    std::size_t start() const { return groups_[0].start; }
    std::size_t end() const { return groups_[0].end; }
    std::string_view str() const { return group(0); }
    // Text of a numbered or named group; empty when the group did not take part.
    std::string_view group(std::size_t i) const;
    std::string_view group(std::string_view name) const;
    const Group& span(std::size_t i) const { return groups_[i]; }
    std::optional<Group> span(std::string_view name) const;
    bool matched(std::string_view name) const;
    std::size_t group_count() const { return groups_.size(); }

   private:
    friend class Regex;
    std::string_view subject_;
    std::vector<Group> groups_;
    const Regex* regex_ = nullptr;
  };

  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, std::uint32_t flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte `from`. `subject` must be valid UTF-8.
  std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
  // Anchored at `from` and required to end at the end of the subject.
  std::optional<Match> full_match(std::string_view subject) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  // Every non-overlapping match, left to right (empty matches advance by one code point).
  std::vector<Match> find_all(std::string_view subject) const;
  // find_all for a subject the caller has already checked to be valid UTF-8 (many patterns
  // run over one text: it is validated once instead of once per pattern).
  std::vector<Match> find_all_in_valid(std::string_view subject) const;
  int group_number(std::string_view name) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::optional<Match> match_at(std::string_view subject, std::size_t from, std::uint32_t options) const;

  std::string pattern_;
  void* code_ = nullptr;  // pcre2_code_8*
  std::uint32_t captures_ = 0;
};

}  // namespace quorvel
