#include "core/detection/phone_scan.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

#include <string>

#include "core/text/utf8.h"

namespace quorvel::phone_scan {
namespace {

using phone_plan::Plans;
using phone_plan::Verdict;

// Digits in one digit sequence of the candidate pattern, and further sequences it joins.
constexpr std::size_t kDigitBlockLimit = 20;
constexpr int kBlockLimit = 20;
constexpr int kPunctuationLimit = 4;
// The matcher's default budget of candidates; a text that spends most of it is left to the
// matcher rather than modelled to the last try.
constexpr int kMaxTries = 65535;
constexpr int kTriesReserve = 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// libphonenumber's valid punctuation, ASCII members ('x' lower case only: the candidate
// pattern is case-sensitive there).
bool is_punct(char c) {
  switch (c) {
    case '-': case 'x': case ' ': case '(': case ')': case '.': case '\\': case '[': case ']': case '/': case '~':
      return true;
    default:
      return false;
  }
}

bool is_lead(char c) { return c == '(' || c == '[' || c == '+'; }

// Non-ASCII phone punctuation, brackets and plus signs: where one touches a digit, the text
// is left to the matcher.
bool is_special(char32_t cp) {
  switch (cp) {
    case 0x00A0: case 0x00AD: case 0x2212: case 0x30FC: case 0x200B: case 0x2060: case 0x3000: case 0xFF08:
    case 0xFF09: case 0xFF3B: case 0xFF3D: case 0x2053: case 0x223C: case 0xFF5E: case 0xFF0B:
      return true;
    default:
      return (cp >= 0x2010 && cp <= 0x2015) || (cp >= 0xFF0D && cp <= 0xFF0F);
  }
}

bool is_cyrillic(char32_t cp) { return cp >= 0x400 && cp < 0x530; }

bool is_latin_letter(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (is_cyrillic(cp)) return false;
  const auto c = static_cast<UChar32>(cp);
  if (!u_isalpha(c) && u_charType(c) != U_NON_SPACING_MARK) return false;
  const UBlockCode block = ublock_getCode(c);
  return block == UBLOCK_BASIC_LATIN || block == UBLOCK_LATIN_1_SUPPLEMENT || block == UBLOCK_LATIN_EXTENDED_A ||
         block == UBLOCK_LATIN_EXTENDED_ADDITIONAL || block == UBLOCK_LATIN_EXTENDED_B ||
         block == UBLOCK_COMBINING_DIACRITICAL_MARKS;
}

bool is_invalid_punctuation(char32_t cp) {
  if (cp < 0x80) return cp == '%' || cp == '$';
  if (is_cyrillic(cp)) return false;  // no currency sign among them
  return u_charType(static_cast<UChar32>(cp)) == U_CURRENCY_SYMBOL;
}

}  // namespace

bool readable(std::string_view text) {
  if (!utf8::is_valid(text)) return false;
  bool after_digit = false;  // the current run of punctuation began right after a digit
  bool special_in_run = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      if (c == '#') return false;
      if (is_digit(static_cast<char>(c))) {
        if (special_in_run) return false;
        after_digit = true;
        special_in_run = false;
      } else if (!is_punct(static_cast<char>(c)) && !is_lead(static_cast<char>(c))) {
        after_digit = false;
        special_in_run = false;
      }
      continue;
    }
    const char32_t cp = utf8::next(text, pos);
    // Latin letters with diacritics and Cyrillic, the bulk of non-ASCII text, are neither.
    const bool common_letter = (cp >= 0xC0 && cp < 0x250) || (cp >= 0x400 && cp < 0x530);
    if (!common_letter && u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER) return false;
    if (!common_letter && is_special(cp)) {
      if (after_digit) return false;
      special_in_run = true;
    } else {
      after_digit = false;
      special_in_run = false;
    }
  }
  return true;
}

namespace {

char32_t char_before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t at = start;
  return utf8::next(text, at);
}

char32_t char_at(std::string_view text, std::size_t pos) { return utf8::next(text, pos); }

// (lead punctuation{0,4}){0,2}: what may stand before the first digit of a candidate.
bool lead_ok(std::string_view s) {
  if (s.empty()) return true;
  if (!is_lead(s[0])) return false;
  for (std::size_t k = 0; k <= static_cast<std::size_t>(kPunctuationLimit) && 1 + k <= s.size(); ++k) {
    if (k > 0 && !is_punct(s[k])) break;
    const std::size_t rest = 1 + k;
    if (rest == s.size()) return true;
    if (!is_lead(s[rest]) || s.size() - rest - 1 > static_cast<std::size_t>(kPunctuationLimit)) continue;
    bool all = true;
    for (std::size_t i = rest + 1; i < s.size(); ++i) all = all && is_punct(s[i]);
    if (all) return true;
  }
  return false;
}

bool starts_with_caseless(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// "доб" in any case.
bool starts_with_dob(std::string_view text, std::size_t pos) {
  for (const auto& [lower, upper] : {std::pair{U'д', U'Д'}, std::pair{U'о', U'О'}, std::pair{U'б', U'Б'}}) {
    if (pos >= text.size()) return false;
    const char32_t cp = utf8::next(text, pos);
    if (cp != lower && cp != upper) return false;
  }
  return true;
}

// The candidate pattern's optional extension could match at `pos`. Every form of it is a
// label (";ext=", "ext", "x", "~", "int", "anexo", "доб", ...) after spaces, tabs or commas,
// then at most one ':' or '.', spaces, tabs, commas or hyphens, and a digit. So an extension
// is possible only where the letters after the separators (the label and any letters
// glued to it), that one mark and those separators are followed by a digit. ('#' and
// full-width forms never reach here: the text is left to the matcher before.)
bool extension_may_follow(std::string_view text, std::size_t pos) {
  if (starts_with_caseless(text, pos, ";ext=")) return true;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
  const std::size_t label = pos;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '~' || std::isalpha(c)) {
      ++pos;
      continue;
    }
    if (c < 0x80) break;
    std::size_t next = pos;
    const char32_t cp = utf8::next(text, next);
    // The Cyrillic block counts as letters whole: reading on past a sign there only makes the
    // answer more cautious.
    if (!is_cyrillic(cp) && !u_isalpha(static_cast<UChar32>(cp)) &&
        u_charType(static_cast<UChar32>(cp)) != U_NON_SPACING_MARK)
      break;
    pos = next;
  }
  if (pos == label) return false;
  const char first = text[label];
  const bool labelled = first == 'x' || first == 'X' || first == '~' || starts_with_caseless(text, label, "ext") ||
                        starts_with_caseless(text, label, "int") || starts_with_caseless(text, label, "anexo") ||
                        starts_with_dob(text, label);
  if (!labelled) return false;
  if (pos < text.size() && (text[pos] == ':' || text[pos] == '.')) ++pos;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',' || text[pos] == '-')) ++pos;
  return pos < text.size() && is_digit(text[pos]);
}

// (?:[0-3]?\d/[01]?\d|[01]?\d/[0-3]?\d)/(?:[12]\d)?\d{2} anywhere in s.
bool has_slash_date(std::string_view s) {
  const std::size_t first = s.find('/');
  if (first == std::string_view::npos || s.find('/', first + 1) == std::string_view::npos) return false;
  auto in = [&](std::size_t i, char lo, char hi) { return i < s.size() && s[i] >= lo && s[i] <= hi; };
  for (std::size_t start = 0; start < s.size(); ++start) {
    for (int alt = 0; alt < 2; ++alt) {
      const char hi1 = alt == 0 ? '3' : '1';
      const char hi2 = alt == 0 ? '1' : '3';
      for (int o1 = 0; o1 < 2; ++o1) {
        std::size_t i = start;
        if (o1 && !in(i++, '0', hi1)) continue;
        if (!in(i++, '0', '9')) continue;
        if (i >= s.size() || s[i++] != '/') continue;
        for (int o2 = 0; o2 < 2; ++o2) {
          std::size_t j = i;
          if (o2 && !in(j++, '0', hi2)) continue;
          if (!in(j++, '0', '9')) continue;
          if (j >= s.size() || s[j++] != '/') continue;
          if (in(j, '0', '9') && in(j + 1, '0', '9')) return true;  // (?:[12]\d)? absent
          if (in(j, '1', '2') && in(j + 1, '0', '9') && in(j + 2, '0', '9') && in(j + 3, '0', '9')) return true;
        }
      }
    }
  }
  return false;
}

// [12]\d{3}[-/]?[01]\d[-/]?[0-3]\d +[0-2]\d$ in s.
bool is_time_stamp(std::string_view s) {
  if (s.size() < 2) return false;
  const std::size_t z = s.size() - 2;
  if (!(s[z] >= '0' && s[z] <= '2') || !is_digit(s[z + 1])) return false;
  std::size_t j = z;
  while (j > 0 && s[j - 1] == ' ') --j;
  if (j == z) return false;
  auto sep = [](char c) { return c == '-' || c == '/'; };
  for (int s1 = 0; s1 < 2; ++s1)
    for (int s2 = 0; s2 < 2; ++s2) {
      const std::size_t len = 4 + static_cast<std::size_t>(s1) + 2 + static_cast<std::size_t>(s2) + 2;
      if (j < len) continue;
      std::size_t i = j - len;
      if (!(s[i] == '1' || s[i] == '2') || !is_digit(s[i + 1]) || !is_digit(s[i + 2]) || !is_digit(s[i + 3])) continue;
      i += 4;
      if (s1 && !sep(s[i++])) continue;
      if (!(s[i] == '0' || s[i] == '1') || !is_digit(s[i + 1])) continue;
      i += 2;
      if (s2 && !sep(s[i++])) continue;
      if (!(s[i] >= '0' && s[i] <= '3') || !is_digit(s[i + 1])) continue;
      return true;
    }
  return false;
}

// \d{1,5}-+\d{1,5}\s{0,4}\(\d{1,4} anywhere in s.
bool has_page_reference(std::string_view s) {
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] != '-' || !is_digit(s[i - 1])) continue;
    std::size_t j = i;
    while (j < s.size() && s[j] == '-') ++j;
    std::size_t k = j;
    while (k < s.size() && is_digit(s[k])) ++k;
    if (k == j || k - j > 5) continue;
    std::size_t w = k;
    while (w < s.size() && w - k < 4 && (s[w] == ' ' || s[w] == '\t' || s[w] == '\n' || s[w] == '\r' ||
                                        s[w] == '\f' || s[w] == '\v'))
      ++w;
    if (w + 1 < s.size() && s[w] == '(' && is_digit(s[w + 1])) return true;
  }
  return false;
}

// (?:[([])?(?:N+[)\]])?N+(?:[([]N+[)\]]){0,3}N*, N any other character: brackets that match.
bool brackets_match(std::string_view s) {
  if (s.empty()) return false;
  if (std::none_of(s.begin(), s.end(), [](char c) { return c == '(' || c == ')' || c == '[' || c == ']'; })) return true;
  enum Tok : char { kOpen = 'O', kClose = 'C', kText = 'n' };
  std::string t;
  for (char c : s) {
    const char tok = (c == '(' || c == '[') ? kOpen : (c == ')' || c == ']') ? kClose : kText;
    if (tok == kText && !t.empty() && t.back() == kText) continue;
    t += tok;
  }
  auto rest = [&](std::size_t j) {
    if (j >= t.size() || t[j] != kText) return false;
    ++j;
    for (int pairs = 0; pairs < 3 && j + 2 < t.size() + 0 && t[j] == kOpen && t[j + 1] == kText && t[j + 2] == kClose;
         ++pairs)
      j += 3;
    if (j < t.size() && t[j] == kText) ++j;
    return j == t.size();
  };
  std::size_t i = 0;
  if (i < t.size() && t[i] == kOpen) ++i;
  if (i + 1 < t.size() && t[i] == kText && t[i + 1] == kClose && rest(i + 2)) return true;
  return rest(i);
}

// Trailing characters that are neither letters, digits nor '#' removed.
std::size_t trimmed_length(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && !std::isalnum(static_cast<unsigned char>(s[n - 1])) && s[n - 1] != '#') --n;
  return n;
}

enum class Outcome { kNone, kFound, kUndecided };

class Scanner {
 public:
  Scanner(std::string_view text, const phone_plan::Plan& plan, SharedFacts* facts)
      : text_(text), plan_(plan), facts_(facts) {
    static const int kIsrael = [] {
      const phone_plan::Plan* il = Plans::instance().region("IL");
      return il ? il->country_code : -1;
    }();
    israel_code_ = kIsrael;
  }

  std::optional<std::vector<Match>> run() {
    std::size_t search = 0;
    while (true) {
      std::size_t in = search;
      bool found = false;
      while (tries_ > 0) {
        const SharedFacts::Candidate* c = candidate_from(in);
        if (!c) break;
        if (c->declined) return std::nullopt;
        const std::size_t start = c->start, end = c->end;
        const bool skipped = c->skipped;
        in = end;
        const Outcome outcome = skipped ? Outcome::kNone : extract(text_.substr(start, end - start), start);
        if (outcome == Outcome::kUndecided || tries_ < kTriesReserve) return std::nullopt;
        if (outcome == Outcome::kFound) {
          search = matches_.back().start + matches_.back().length;
          found = true;
          break;
        }
        --tries_;
      }
      if (!found) break;
    }
    return std::move(matches_);
  }

 private:
  // The candidate found searching from `from`, remembered for the other regions; null when
  // there is none.
  const SharedFacts::Candidate* candidate_from(std::size_t from) {
    if (facts_)
      for (const auto& c : facts_->candidates)
        if (c.from == from) return &c;
    SharedFacts::Candidate c;
    c.from = from;
    if (!next_candidate(from, c.start, c.end)) return nullptr;
    const std::string_view candidate = text_.substr(c.start, c.end - c.start);
    c.declined = extension_may_follow(text_, c.end) || candidate.find('x') != std::string_view::npos;
    c.skipped = !c.declined && skip(candidate, c.start);
    SharedFacts::Candidate* slot = &own_;
    if (facts_ && facts_->candidates.size() < kMaxShared) {
      facts_->candidates.push_back(c);
      slot = &facts_->candidates.back();
    } else {
      own_ = c;
    }
    return slot;
  }

  // The candidate pattern's next match at or after `from`: [start, end).
  bool next_candidate(std::size_t from, std::size_t& start, std::size_t& end) const {
    std::size_t d = from;
    while (d < text_.size() && !is_digit(text_[d])) ++d;
    if (d >= text_.size()) return false;
    start = d;
    for (std::size_t q = d >= from + 10 ? d - 10 : from; q < d; ++q)
      if (lead_ok(text_.substr(q, d - q))) {
        start = q;
        break;
      }
    std::size_t pos = d + run_of_digits(d);
    for (int block = 0; block < kBlockLimit; ++block) {
      std::size_t q = pos;
      while (q < text_.size() && q - pos < static_cast<std::size_t>(kPunctuationLimit) && is_punct(text_[q])) ++q;
      if (q >= text_.size() || !is_digit(text_[q])) break;
      pos = q + run_of_digits(q);
    }
    end = pos;
    return true;
  }

  std::size_t run_of_digits(std::size_t pos) const {
    std::size_t n = 0;
    while (pos + n < text_.size() && n < kDigitBlockLimit && is_digit(text_[pos + n])) ++n;
    return n;
  }

  // A slash date, or a time stamp followed by its minutes: no phone.
  bool skip(std::string_view candidate, std::size_t offset) const {
    if (has_slash_date(candidate)) return true;
    if (is_time_stamp(candidate)) {
      const std::size_t after = offset + candidate.size();
      if (after + 2 < text_.size() && text_[after] == ':' && text_[after + 1] >= '0' && text_[after + 1] <= '5' &&
          is_digit(text_[after + 2]))
        return true;
    }
    return false;
  }

  Outcome extract(std::string_view candidate, std::size_t offset) {
    Outcome outcome = parse_and_verify(candidate, offset);
    if (outcome != Outcome::kNone) return outcome;
    return inner_match(candidate, offset);
  }

  // One group of an inner match: its text up to `end` with unwanted end characters trimmed.
  Outcome try_group(std::string_view candidate, std::size_t begin, std::size_t end, std::size_t offset) {
    const std::string_view group = candidate.substr(begin, end - begin);
    return parse_and_verify(group.substr(0, trimmed_length(group)), offset + begin);
  }

  // Tries the text before the first group, then each group; `groups` yields [begin, end) of
  // the next group at or after a position, or false.
  template <typename NextGroup>
  Outcome inner_groups(std::string_view candidate, std::size_t offset, NextGroup next_group) {
    std::size_t from = 0;
    bool first = true;
    std::size_t match_start = 0, begin = 0, end = 0;
    while (next_group(from, match_start, begin, end) && tries_ > 0) {
      if (first) {
        Outcome o = try_group(candidate, 0, begin, offset);
        if (o != Outcome::kNone) return o;
        --tries_;
        first = false;
      }
      Outcome o = try_group(candidate, begin, end, offset);
      if (o != Outcome::kNone) return o;
      --tries_;
      from = end;
    }
    return Outcome::kNone;
  }

  Outcome inner_match(std::string_view c, std::size_t offset) {
    const std::size_t n = c.size();
    // "/+(.*)"
    Outcome o = inner_groups(c, offset, [&](std::size_t from, std::size_t& m, std::size_t& b, std::size_t& e) {
      const std::size_t slash = c.find('/', from);
      if (slash == std::string_view::npos) return false;
      m = slash;
      b = slash;
      while (b < n && c[b] == '/') ++b;
      e = n;
      return true;
    });
    if (o != Outcome::kNone) return o;
    // "(\([^(]*)"
    o = inner_groups(c, offset, [&](std::size_t from, std::size_t& m, std::size_t& b, std::size_t& e) {
      const std::size_t open = c.find('(', from);
      if (open == std::string_view::npos) return false;
      m = b = open;
      e = c.find('(', open + 1);
      if (e == std::string_view::npos) e = n;
      return true;
    });
    if (o != Outcome::kNone) return o;
    // "(?:\p{Z}-|-\p{Z})\p{Z}*(.+)"
    o = inner_groups(c, offset, [&](std::size_t from, std::size_t& m, std::size_t& b, std::size_t& e) {
      for (std::size_t i = from; i + 1 < n; ++i) {
        if (!((c[i] == ' ' && c[i + 1] == '-') || (c[i] == '-' && c[i + 1] == ' '))) continue;
        std::size_t j = i + 2, k = j;
        while (k < n && c[k] == ' ') ++k;
        if (k < n) b = k;
        else if (k > j) b = n - 1;
        else continue;
        m = i;
        e = n;
        return true;
      }
      return false;
    });
    if (o != Outcome::kNone) return o;
    // "\.+\p{Z}*([^.]+)"
    o = inner_groups(c, offset, [&](std::size_t from, std::size_t& m, std::size_t& b, std::size_t& e) {
      for (std::size_t i = from; i < n; ++i) {
        if (c[i] != '.') continue;
        std::size_t j = i;
        while (j < n && c[j] == '.') ++j;
        std::size_t k = j;
        while (k < n && c[k] == ' ') ++k;
        if (k < n && c[k] != '.') b = k;
        else if (k > j) b = k - 1;
        else {
          i = j - 1;  // every start inside this run of full stops fails alike
          continue;
        }
        m = i;
        e = b;
        while (e < n && c[e] != '.') ++e;
        return true;
      }
      return false;
    });
    if (o != Outcome::kNone) return o;
    // "\p{Z}+(\P{Z}+)"
    return inner_groups(c, offset, [&](std::size_t from, std::size_t& m, std::size_t& b, std::size_t& e) {
      for (std::size_t i = from; i < n; ++i) {
        if (c[i] != ' ') continue;
        std::size_t j = i;
        while (j < n && c[j] == ' ') ++j;
        if (j == n) return false;
        m = i;
        b = j;
        e = j;
        while (e < n && c[e] != ' ') ++e;
        return true;
      }
      return false;
    });
  }

  // Brackets that match, no page reference, no Latin letter, '%' or currency sign next to it.
  bool neighbourhood_ok(std::string_view candidate, std::size_t offset) const {
    if (!brackets_match(candidate) || has_page_reference(candidate)) return false;
    if (offset > 0 && !is_lead(candidate.front())) {
      const char32_t before = char_before(text_, offset);
      if (is_invalid_punctuation(before) || is_latin_letter(before)) return false;
    }
    const std::size_t last = offset + candidate.size();
    if (last < text_.size()) {
      const char32_t after = char_at(text_, last);
      if (is_invalid_punctuation(after) || is_latin_letter(after)) return false;
    }
    return true;
  }

  Outcome parse_and_verify(std::string_view candidate, std::size_t offset) {
    const std::uint64_t key = (static_cast<std::uint64_t>(offset) << 32) | candidate.size();
    // The same text is tried again by several inner patterns: a failure is remembered.
    if (std::find(failed_.begin(), failed_.end(), key) != failed_.end()) return Outcome::kNone;
    const Outcome outcome = verify(candidate, offset, key);
    if (outcome == Outcome::kNone && failed_.size() < kMaxShared) failed_.push_back(key);
    return outcome;
  }

  Outcome verify(std::string_view candidate, std::size_t offset, std::uint64_t key) {
    bool ok = false, known = false;
    if (facts_)
      for (const auto& [k, pass] : facts_->neighbourhood)
        if (k == key) {
          ok = pass;
          known = true;
          break;
        }
    if (!known) {
      ok = neighbourhood_ok(candidate, offset);
      if (facts_ && facts_->neighbourhood.size() < kMaxShared) facts_->neighbourhood.emplace_back(key, ok);
    }
    if (!ok) return Outcome::kNone;
    if (facts_)
      for (const auto& [k, number] : facts_->international)
        if (k == key) {
          if (!number) return Outcome::kNone;
          matches_.push_back(Match{offset, candidate.size(), *number});
          return Outcome::kFound;
        }
    phone_plan::Number number;
    bool international = false;
    const Outcome outcome = read_number(candidate, offset, &number, &international);
    if (international && outcome != Outcome::kUndecided && facts_ && facts_->international.size() < kMaxShared)
      facts_->international.emplace_back(key, outcome == Outcome::kFound ? std::optional(number) : std::nullopt);
    if (outcome == Outcome::kFound) matches_.push_back(Match{offset, candidate.size(), std::move(number)});
    return outcome;
  }

  // Parse and validation of a candidate whose neighbourhood passed.
  Outcome read_number(std::string_view candidate, std::size_t offset, phone_plan::Number* number,
                      bool* international) const {
    const Plans& plans = Plans::instance();
    char raw_digits[256];  // candidates never reach the scan's 250-byte limit past parse
    std::size_t count = 0;
    bool plus = false;
    for (char ch : candidate) {
      if (is_digit(ch) && count < sizeof raw_digits) raw_digits[count++] = ch;
      plus = plus || ch == '+';
    }
    const std::string_view digits(raw_digits, count);
    // Short groups of digits (most inner matches) are no number of the region.
    if (plans.too_short_for(plan_, digits, plus)) return Outcome::kNone;
    Verdict v = plans.parse(candidate, plan_, number, international);
    if (v != Verdict::kYes) return v == Verdict::kNo ? Outcome::kNone : Outcome::kUndecided;
    // Four-digit Israeli numbers count only after a '*'.
    if (number->nsn.size() == 4 && number->country_code == israel_code_ && (offset == 0 || text_[offset - 1] != '*'))
      return Outcome::kNone;
    v = plans.is_valid(*number);
    if (v != Verdict::kYes) return v == Verdict::kNo ? Outcome::kNone : Outcome::kUndecided;
    v = plans.national_prefix_present_if_required(*number, digits);
    if (v != Verdict::kYes) return v == Verdict::kNo ? Outcome::kNone : Outcome::kUndecided;
    return Outcome::kFound;
  }

  // Remembered facts per text; past this many the scan works them out again.
  static constexpr std::size_t kMaxShared = 128;

  std::string_view text_;
  const phone_plan::Plan& plan_;
  SharedFacts* facts_;
  SharedFacts::Candidate own_;
  std::vector<std::uint64_t> failed_;
  int tries_ = kMaxTries;
  int israel_code_ = -1;
  std::vector<Match> matches_;
};

}  // namespace

std::optional<std::vector<Match>> scan_readable(std::string_view text, const phone_plan::Plan& plan,
                                                SharedFacts* facts) {
  return Scanner(text, plan, facts).run();
}

std::optional<std::vector<Match>> scan(std::string_view text, const phone_plan::Plan& plan) {
  if (!readable(text)) return std::nullopt;
  return scan_readable(text, plan);
}

}  // namespace quorvel::phone_scan
