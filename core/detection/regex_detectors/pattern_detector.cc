/*
 * Turns matches in text blocks into entities and holds the helpers the pattern detectors share.
 * detect gives each non-empty block to scan_block; the byte ranges emitted there go through
 * make_entity to become code-point spans, and finish receives the whole list last. The profiles
 * let a detector skip a block before it runs a pattern, while the gates look at the text around a
 * candidate. Matches are counted in bytes but windows in code points, so the helpers convert
 * offsets or step by whole characters.
 */
#include "core/detection/regex_detectors/pattern_detector.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <tuple>

#include "core/text/unicode.h"

namespace quorvel::patterns {

std::vector<Entity> PatternDetector::detect(const std::vector<TextBlock>& blocks, const DetectionContext&) const {
  std::vector<Entity> out;
  const TextBlock* previous = nullptr;
  for (const TextBlock& block : blocks) {
    if (!block.text.empty()) scan_block(BlockView(block, previous), out);
    // An empty block is not scanned but still becomes the predecessor, so the block after it sees
    // an empty previous text.
    previous = &block;
  }
  finish(out);
  return out;
}

// Offsets come in as bytes and go out as code points: in "№ 12" the number is bytes 4 to 6, but
// its span is 2 to 4.
Entity PatternDetector::make_entity(const BlockView& block, std::size_t start, std::size_t end) const {
  const int s = block.cp(start);
  const int e = block.cp(end);
  return Entity(type_, std::string(block.text().substr(start, end - start)), TextSpan(block.block().block_id, s, e),
                name_);
}

void sort_unique_by_span(std::vector<Entity>& entities) {
  auto key = [](const Entity& e) { return std::tuple(e.span().block_id(), e.span().start(), e.span().end()); };
  // Stable sort, then keep the last of each run of equal ranges.
  std::stable_sort(entities.begin(), entities.end(), [&](const Entity& a, const Entity& b) { return key(a) < key(b); });
  std::vector<Entity> unique;
  for (auto& e : entities) {
    // Equal ranges are neighbours by now and still in the order they were emitted, so overwriting
    // leaves the latest one.
    if (!unique.empty() && key(unique.back()) == key(e)) {
      unique.back() = std::move(e);
    } else {
      unique.push_back(std::move(e));
    }
  }
  entities = std::move(unique);
}

bool label_before(const BlockView& block, std::size_t start_byte, int window, const Regex& label) {
  const auto& map = block.offsets();
  const int start = map.code_point(start_byte);
  // The slice stops right before the candidate, so an end anchor in the label means that the label
  // touches the candidate.
  return label.search(map.slice(std::max(0, start - window), start)).has_value();
}

bool keyword_near(const BlockView& block, std::size_t start_byte, std::size_t end_byte, int window,
                  const Regex& keyword) {
  const auto& map = block.offsets();
  const int start = map.code_point(start_byte);
  const int end = map.code_point(end_byte);
  // Both ends are clamped to the block: a candidate at 50 to 60 with a window of 30 in a text of
  // 75 gives the slice 20 to 75, the candidate itself included.
  return keyword.search(map.slice(std::max(0, start - window), std::min(map.size(), end + window))).has_value();
}

bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!unicode::is_space(utf8::next(text, pos))) return false;
  }
  return true;
}

bool standalone(std::string_view text, std::size_t start_byte, std::size_t end_byte) {
  return is_blank(text.substr(0, start_byte)) && is_blank(text.substr(end_byte));
}

std::string_view last_code_points(std::string_view text, int window) {
  std::size_t pos = text.size();
  for (int n = 0; n < window && pos > 0; ++n) {
    // Continuation bytes have the form 10xxxxxx, so stepping back over them lands on a lead byte
    // and no character is split.
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  }
  return text.substr(pos);
}

std::string_view strip_chars(std::string_view text, std::u32string_view chars) {
  auto in_set = [&](char32_t c) { return chars.find(c) != std::u32string_view::npos; };
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // Decoding moves a copy, so begin stays on the first character to keep.
    if (!in_set(utf8::next(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t prev = end - 1;
    while (prev > begin && (static_cast<unsigned char>(text[prev]) & 0xC0) == 0x80) --prev;
    std::size_t probe = prev;
    if (!in_set(utf8::next(text, probe))) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

std::vector<int> digit_values(std::string_view text) {
  std::vector<int> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (c >= '0' && c <= '9') out.push_back(c - '0');
      ++pos;
      continue;
    }
    const char32_t cp = utf8::next(text, pos);
    // Digits of other scripts count by value: the Arabic-Indic three, U+0663, adds 3.
    if (unicode::is_digit(cp)) out.push_back(u_charDigitValue(static_cast<UChar32>(cp)));
  }
  return out;
}

namespace {

// Byte classes for the digit scan: 0 neither, 1 ASCII digit, 2 lead byte of a code point at or
// above U+0640 (the first non-ASCII decimal digit is U+0660, lead byte 0xD9).
struct ByteClasses {
  std::uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (int c = '0'; c <= '9'; ++c) of[c] = 1;
    // Lower lead bytes, such as 0xD0 and 0xD1 of Russian letters, stay in class 0 along with
    // continuation bytes, so such text takes the tight loop below. 0xF4 is the highest lead byte
    // in valid UTF-8.
    for (int c = 0xD9; c <= 0xF4; ++c) of[c] = 2;
  }
};
constexpr ByteClasses kByteClasses;

}  // namespace

DigitProfile digit_profile(std::string_view text) {
  DigitProfile profile;
  int run = 0;
  auto end_run = [&] {
    if (run == 0) return;
    // "12 345" sets bits 2 and 3. The length is capped at 63 because shifting a 64-bit value by 64
    // or more is undefined.
    profile.run_lengths |= std::uint64_t{1} << std::min(run, DigitProfile::kLongRun);
    if (run > profile.longest_run) profile.longest_run = run;
    run = 0;
  };
  std::size_t pos = 0;
  const std::size_t size = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (pos < size) {
    // Bytes of class 0 end a run; skip them in a tight loop.
    if (kByteClasses.of[bytes[pos]] == 0) {
      end_run();
      do {
        ++pos;
      } while (pos < size && kByteClasses.of[bytes[pos]] == 0);
      continue;
    }
    if (kByteClasses.of[bytes[pos]] == 1) {
      ++run;
      ++pos;
    } else if (unicode::is_digit(utf8::next(text, pos))) {
      profile.non_ascii_digit = true;
      ++run;
    } else {
      end_run();
    }
  }
  // A run that touches the end of the text has no later byte to close it, so it is recorded here.
  end_run();
  return profile;
}

std::string ascii_digits(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      // Inside a class the brackets are already there, so [A-Z\d] becomes [A-Z0-9]. Other escapes
      // are copied as a pair, which keeps the d after an escaped backslash from being read as \d.
      if (pattern[i + 1] == 'd') {
        out += in_class ? "0-9" : "[0-9]";
      } else {
        out += c;
        out += pattern[i + 1];
      }
      ++i;
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

DigitPattern::DigitPattern(std::string_view pattern, std::uint32_t flags)
    : unicode_(pattern, flags), ascii_(ascii_digits(pattern), flags) {}

bool contains_ascii_ci(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.empty()) return true;
  // Must come before the subtraction below, which would wrap around for a text shorter than the
  // needle.
  if (text.size() < lower_needle.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const char first = lower_needle[0];
  const std::size_t last_start = text.size() - lower_needle.size();
  for (std::size_t i = 0; i <= last_start; ++i) {
    if (lower(text[i]) != first) continue;
    std::size_t j = 1;
    while (j < lower_needle.size() && lower(text[i + j]) == lower_needle[j]) ++j;
    if (j == lower_needle.size()) return true;
  }
  return false;
}

BlockProfile profile_block(std::string_view text) {
  return BlockProfile{digit_profile(text), longest_ascii_alnum_run(text), utf8::is_valid(text)};
}

int longest_ascii_alnum_run(std::string_view text) {
  int run = 0, longest = 0;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      if (++run > longest) longest = run;
    } else {
      run = 0;
    }
  }
  return longest;
}

}  // namespace quorvel::patterns
