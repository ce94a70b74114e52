/*
 * Parses release version text into numeric parts and defines their order, so that two versions can
 * be compared. parse_release_version moves a Reader across the lowered, trimmed text: release
 * numbers first, then optional pre-release, post-release and development parts in that fixed
 * order. Absent parts are marked by special values, which the comparison relies on.
 */
#include "webapp/release_version.h"

#include <cctype>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace quorvel::webapp {

namespace {

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Reader {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  bool digit() const { return !done() && std::isdigit(static_cast<unsigned char>(s[i])); }
  // Stops at 15 digits, which keeps the value well inside long long. The out_of_range thrown
  // beyond that is turned into the "Invalid version" error by the parser.
  long long number() {
    long long v = 0;
    std::size_t start = i;
    while (digit()) {
      if (i - start >= 15) throw std::out_of_range("number");
      v = v * 10 + (s[i++] - '0');
    }
    return v;
  }
  void separator() {
    if (!done() && (s[i] == '.' || s[i] == '-' || s[i] == '_')) ++i;
  }
  // Moves on only when the word matches, so callers can try several in turn.
  bool word(std::string_view w) {
    if (s.substr(i, w.size()) == w) {
      i += w.size();
      return true;
    }
    return false;
  }
};

}  // namespace

// Trailing zeros of the release are dropped, so "1.0.0" and "1" compare equal. The error message
// quotes the text as it was given.
ReleaseVersion parse_release_version(std::string_view text) {
  const std::string s = lower_trimmed(text);
  auto invalid = [&] { return std::invalid_argument("Invalid version: '" + std::string(text) + "'"); };
  Reader r{s};
  ReleaseVersion v;
  try {
    if (!r.done() && s[0] == 'v') ++r.i;
    if (!r.digit()) throw invalid();
    v.release.push_back(r.number());
    // A dot is consumed only when a digit follows; the one in "1.0.dev2" is left for the later
    // parts.
    while (r.i + 1 < s.size() && s[r.i] == '.' && std::isdigit(static_cast<unsigned char>(s[r.i + 1]))) {
      ++r.i;
      v.release.push_back(r.number());
    }
    // Pre-release.
    {
      std::size_t save = r.i;
      r.separator();
      int kind = -2;
      // Longer words stand before their own prefixes: if "a" came first, "alpha" would leave
      // "lpha" unread and be refused.
      for (auto [w, k] : {std::pair<std::string_view, int>{"alpha", 0}, {"a", 0}, {"beta", 1}, {"b", 1}, {"rc", 2},
                          {"c", 2}, {"preview", 2}, {"pre", 2}}) {
        if (r.word(w)) {
          kind = k;
          break;
        }
      }
      if (kind == -2) {
        // Gives back the separator, so the '-' of "1.0-1" is still there for the post-release
        // step, which reads it as post 1.
        r.i = save;
      } else {
        v.pre_kind = kind;
        r.separator();
        v.pre_number = r.digit() ? r.number() : 0;
      }
    }
    // Post-release.
    {
      std::size_t save = r.i;
      if (!r.done() && s[r.i] == '-' && r.i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[r.i + 1]))) {
        ++r.i;
        v.post = r.number();
      } else {
        r.separator();
        if (r.word("post") || r.word("rev") || r.word("r")) {
          r.separator();
          v.post = r.digit() ? r.number() : 0;
        } else {
          r.i = save;
        }
      }
    }
    // Development release.
    {
      std::size_t save = r.i;
      r.separator();
      if (r.word("dev")) {
        r.separator();
        v.dev = r.digit() ? r.number() : 0;
      } else {
        r.i = save;
      }
    }
  } catch (const std::out_of_range&) {
    throw invalid();
  }
  // Text left over after the last part makes the whole version invalid.
  if (!r.done()) throw invalid();
  while (v.release.size() > 1 && v.release.back() == 0) v.release.pop_back();
  // A development release of a final version sorts before its pre-releases.
  if (v.pre_kind == 3 && v.post < 0 && v.dev >= 0) v.pre_kind = -1;
  return v;
}

std::strong_ordering ReleaseVersion::operator<=>(const ReleaseVersion& o) const {
  if (auto c = release <=> o.release; c != 0) return c;
  if (auto c = std::tie(pre_kind, pre_number) <=> std::tie(o.pre_kind, o.pre_number); c != 0) return c;
  // A missing post-release is negative and so sorts below post 0.
  if (auto c = post <=> o.post; c != 0) return c;
  // No development marker sorts after any.
  long long a = dev < 0 ? std::numeric_limits<long long>::max() : dev;
  long long b = o.dev < 0 ? std::numeric_limits<long long>::max() : o.dev;
  return a <=> b;
}

}  // namespace quorvel::webapp
