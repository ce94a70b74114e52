#include "core/text/phrase_matcher.h"

#include <algorithm>
#include <map>
#include <queue>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

bool is_word(char32_t cp) { return cp == U'_' || unicode::is_letter(cp) || unicode::is_digit(cp); }

// The code point that ends at byte `pos` of valid UTF-8.
char32_t before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return utf8::next(text, start);
}

// Calls `feed(byte, offset)` for each byte of `text` with white space runs read as one
// space; `offset` is where the byte (or the run) starts in `text`.
template <class Feed>
void normalised_bytes(std::string_view text, Feed&& feed) {
  std::size_t pos = 0;
  bool in_space = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    // ASCII letters and digits are never space: the common case skips the decoder.
    if (lead < 0x80 && lead > 0x20) {
      ++pos;
      in_space = false;
      feed(lead, start);
      continue;
    }
    const char32_t cp = utf8::next(text, pos);
    if (unicode::is_space(cp)) {
      if (!in_space) feed(' ', start);
      in_space = true;
      continue;
    }
    in_space = false;
    for (std::size_t i = start; i < pos; ++i) feed(static_cast<unsigned char>(text[i]), i);
  }
}

}  // namespace

PhraseMatcher::PhraseMatcher(const std::vector<std::string>& phrases) {
  // The trie first, children in ordered maps; then flattened.
  std::vector<std::map<std::uint8_t, std::int32_t>> children(1);
  terminal_.assign(1, -1);
  depth_.assign(1, 0);
  for (std::size_t p = 0; p < phrases.size(); ++p) {
    std::int32_t state = 0;
    std::uint32_t depth = 0;
    normalised_bytes(unicode::trim(phrases[p]), [&](std::uint8_t byte, std::size_t) {
      auto [it, inserted] = children[static_cast<std::size_t>(state)].try_emplace(byte, 0);
      if (inserted) {
        it->second = static_cast<std::int32_t>(children.size());
        children.emplace_back();
        terminal_.push_back(-1);
        depth_.push_back(depth + 1);
      }
      state = it->second;
      ++depth;
    });
    max_depth_ = std::max<std::size_t>(max_depth_, depth);
    // The first of equal phrases keeps the place.
    if (state != 0 && terminal_[static_cast<std::size_t>(state)] < 0)
      terminal_[static_cast<std::size_t>(state)] = static_cast<std::int32_t>(p);
  }
  const std::size_t n = children.size();
  edge_begin_.assign(n + 1, 0);
  for (std::size_t s = 0; s < n; ++s) {
    edge_begin_[s] = static_cast<std::uint32_t>(edges_.size());
    for (const auto& [byte, target] : children[s]) edges_.push_back({byte, target});
  }
  edge_begin_[n] = static_cast<std::uint32_t>(edges_.size());
  for (const auto& [byte, target] : children[0]) root_next_[byte] = target;

  fail_.assign(n, 0);
  output_.assign(n, -1);
  std::queue<std::int32_t> queue;
  for (const auto& [byte, target] : children[0]) queue.push(target);
  while (!queue.empty()) {
    const std::int32_t s = queue.front();
    queue.pop();
    for (const auto& [byte, target] : children[static_cast<std::size_t>(s)]) {
      std::int32_t f = fail_[static_cast<std::size_t>(s)];
      std::int32_t next = step(f, byte);
      // A state never fails to itself: at depth 1 the root's step would.
      if (next == target) next = 0;
      fail_[static_cast<std::size_t>(target)] = next;
      output_[static_cast<std::size_t>(target)] =
          terminal_[static_cast<std::size_t>(next)] >= 0 ? next : output_[static_cast<std::size_t>(next)];
      queue.push(target);
    }
  }
}

std::int32_t PhraseMatcher::step(std::int32_t state, std::uint8_t byte) const {
  for (;;) {
    if (state == 0) return root_next_[byte];
    const Edge* begin = edges_.data() + edge_begin_[static_cast<std::size_t>(state)];
    const Edge* end = edges_.data() + edge_begin_[static_cast<std::size_t>(state) + 1];
    const Edge* it = std::lower_bound(begin, end, byte, [](const Edge& e, std::uint8_t b) { return e.byte < b; });
    if (it != end && it->byte == byte) return it->target;
    state = fail_[static_cast<std::size_t>(state)];
  }
}

std::vector<PhraseMatcher::Match> PhraseMatcher::find_all(std::string_view text) const {
  std::vector<Match> found;
  if (empty()) return found;
  // Where each of the last `max_depth_` normalised bytes starts in the text, to find where a
  // match starts. Phrases are trimmed, so a match ends on a byte of the text itself, never
  // on a space standing for a run; and UTF-8 is prefix-free, so never inside a character.
  std::vector<std::size_t> origin(max_depth_ + 1);
  std::size_t index = 0;
  std::int32_t state = 0;
  normalised_bytes(text, [&](std::uint8_t byte, std::size_t offset) {
    origin[index % origin.size()] = offset;
    state = step(state, byte);
    for (std::int32_t s = terminal_[static_cast<std::size_t>(state)] >= 0 ? state : output_[static_cast<std::size_t>(state)];
         s >= 0; s = output_[static_cast<std::size_t>(s)]) {
      const std::size_t depth = depth_[static_cast<std::size_t>(s)];
      const std::size_t start = origin[(index + 1 - depth) % origin.size()];
      const std::size_t end = offset + 1;
      if (start > 0 && is_word(before(text, start))) continue;
      if (end < text.size()) {
        std::size_t pos = end;
        if (is_word(utf8::next(text, pos))) continue;
      }
      found.push_back({start, end, static_cast<std::size_t>(terminal_[static_cast<std::size_t>(s)])});
    }
    ++index;
  });
  std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<Match> chosen;
  for (const auto& m : found)
    if (chosen.empty() || m.start >= chosen.back().end) chosen.push_back(m);
  return chosen;
}

}  // namespace quorvel
