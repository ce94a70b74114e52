// The shared machinery of every pattern detector: the per-block scan, the four gates
// (checksum helpers, label anchor, context window, standalone) and the conversion of a
// byte range of a block into an Entity. A concrete detector is a value pattern, its gate
// and a few lines that put them together.
//
// Conventions: patterns are quorvel::Regex (PCRE2 UTF + UCP) compiled once per process and
// shared read-only; windows are counted in code points; a candidate that fails a gate is
// dropped silently; nothing here throws on any text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/base.h"
#include "core/models.h"
#include "core/text/regex.h"
#include "core/text/utf8.h"

namespace quorvel::patterns {

// Digits of one block, found in one pass: the longest run of consecutive Unicode decimal
// digits, the lengths of all maximal runs, and whether any digit is outside ASCII.
//
// A value pattern such as \b\d{10}\b can only match where a maximal run of exactly ten
// digits stands (digits are word characters, so the boundaries end the run), so a detector
// skips a block without such a run and gets the same findings.
struct DigitProfile {
  static constexpr int kLongRun = 63;  // runs this long or longer share the last bit
  int longest_run = 0;
  bool non_ascii_digit = false;
  std::uint64_t run_lengths = 0;  // bit n: a maximal run of exactly n digits (n < kLongRun)

  bool has_run(int n) const { return n > 0 && n < kLongRun && (run_lengths >> n) & 1u; }
  // A maximal run of `low` to `high` digits (high < kLongRun).
  bool has_run_between(int low, int high) const {
    for (int n = low; n <= high; ++n)
      if (has_run(n)) return true;
    return false;
  }
};
DigitProfile digit_profile(std::string_view text);

// Longest run of consecutive ASCII letters and digits.
int longest_ascii_alnum_run(std::string_view text);

// What pattern detectors ask of a block before they run a pattern on it, computed in one go.
struct BlockProfile {
  DigitProfile digits;
  int longest_ascii_alnum_run = 0;
  bool valid_utf8 = false;
};
BlockProfile profile_block(std::string_view text);

// One block as a detector sees it: its text, the previous block (for detectors that read
// a label in the block before) and what detectors ask of it, each computed at most once:
// the byte <-> code-point map and the block's profile. PatternPass hands every detector a
// profile computed once per block; on its own a view computes each part when first asked.
class BlockView {
 public:
  BlockView(const TextBlock& block, const TextBlock* previous, const BlockProfile* profile = nullptr)
      : block_(block), previous_(previous), shared_(profile) {}

  const TextBlock& block() const { return block_; }
  std::string_view text() const { return block_.text; }
  // The previous block's text; empty for the first block.
  std::string_view previous_text() const { return previous_ ? std::string_view(previous_->text) : std::string_view{}; }
  const utf8::OffsetMap& offsets() const {
    if (!offsets_) offsets_.emplace(block_.text);
    return *offsets_;
  }
  int cp(std::size_t byte) const { return offsets().code_point(byte); }
  const DigitProfile& digits() const {
    if (shared_) return shared_->digits;
    if (!digits_) digits_ = digit_profile(block_.text);
    return *digits_;
  }
  int longest_ascii_alnum_run() const {
    if (shared_) return shared_->longest_ascii_alnum_run;
    if (!alnum_run_) alnum_run_ = patterns::longest_ascii_alnum_run(block_.text);
    return *alnum_run_;
  }
  bool valid_utf8() const {
    if (shared_) return shared_->valid_utf8;
    if (!valid_) valid_ = utf8::is_valid(block_.text);
    return *valid_;
  }

 private:
  const TextBlock& block_;
  const TextBlock* previous_;
  const BlockProfile* shared_;
  mutable std::optional<utf8::OffsetMap> offsets_;
  mutable std::optional<DigitProfile> digits_;
  mutable std::optional<int> alnum_run_;
  mutable std::optional<bool> valid_;
};

// Every match of `pattern` in the block's text (none when the text is not valid UTF-8),
// with the text validated once per block rather than once per pattern.
inline std::vector<Regex::Match> find_all(const BlockView& block, const Regex& pattern) {
  return block.valid_utf8() ? pattern.find_all_in_valid(block.text()) : std::vector<Regex::Match>{};
}

// A value pattern with Unicode \d, compiled twice: as written, and with every \d replaced by
// [0-9]. A block whose digits are all ASCII gets the second, which matches exactly the same
// there but lets PCRE2 skip straight to ASCII digits instead of trying every position.
class DigitPattern {
 public:
  explicit DigitPattern(std::string_view pattern, std::uint32_t flags = Regex::kNone);
  const Regex& for_block(const BlockView& block) const {
    return block.digits().non_ascii_digit ? unicode_ : ascii_;
  }
  std::vector<Regex::Match> find_all(const BlockView& block) const { return patterns::find_all(block, for_block(block)); }
  const Regex& unicode() const { return unicode_; }

 private:
  Regex unicode_;
  Regex ascii_;
};

// `pattern` with \d replaced by [0-9] (0-9 inside a character class).
std::string ascii_digits(std::string_view pattern);

// Base of every pattern detector: fixed name and token type, enabled by default, no
// language requirement, context ignored. `detect` walks the blocks in order and hands each
// to scan_block together with its predecessor.
class PatternDetector : public Detector {
 public:
  friend class PatternPass;
  PatternDetector(std::string name, TokenType type) : name_(std::move(name)), type_(type) {}
  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return type_; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;

 protected:
  virtual void scan_block(const BlockView& block, std::vector<Entity>& out) const = 0;
  // Called once with everything scan_block emitted over the blocks, in block order.
  virtual void finish(std::vector<Entity>& out) const { (void)out; }
  // The entity for bytes [start, end) of the block.
  Entity make_entity(const BlockView& block, std::size_t start, std::size_t end) const;
  void emit(const BlockView& block, std::size_t start, std::size_t end, std::vector<Entity>& out) const {
    out.push_back(make_entity(block, start, end));
  }

 private:
  std::string name_;
  TokenType type_;
};

// Sorts by (block id, start, end) and drops repeats of the same range, the last one kept.
void sort_unique_by_span(std::vector<Entity>& entities);

// ---- Gates -------------------------------------------------------------------------------

// Label anchor: `label` (a pattern ending in \z) matches at the very end of the text from
// max(0, start - window) to start, in code points.
bool label_before(const BlockView& block, std::size_t start_byte, int window, const Regex& label);

// Context window: `keyword` occurs anywhere in [max(0, start - window), min(len, end + window))
// of the block; word boundaries are judged inside that substring.
bool keyword_near(const BlockView& block, std::size_t start_byte, std::size_t end_byte, int window,
                  const Regex& keyword);

// Standalone: nothing but white space before start and after end in the block.
bool standalone(std::string_view text, std::size_t start_byte, std::size_t end_byte);

// The last `window` code points of `text` (all of it when shorter).
std::string_view last_code_points(std::string_view text, int window);

// `text` with every character of `chars` (ASCII or not) stripped from both ends.
std::string_view strip_chars(std::string_view text, std::u32string_view chars);

// Unicode white space only (\s with UCP); true for empty text.
bool is_blank(std::string_view text);

// ---- Checksum helpers --------------------------------------------------------------------

// Decimal values of the Unicode decimal digits in `text`, in order; other characters skipped.
std::vector<int> digit_values(std::string_view text);

// ---- Prefilters (skip a block cheaply when a pattern cannot match; never change results) ---

// True when `text` contains `lower_needle` (ASCII lower case) in any ASCII case. A valid
// prefilter for a caseless pattern only when the needle has no letter with a non-ASCII case
// fold partner (k and s have them: U+212A, U+017F).
bool contains_ascii_ci(std::string_view text, std::string_view lower_needle);

}  // namespace quorvel::patterns
