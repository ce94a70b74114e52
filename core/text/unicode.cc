/*
 * Wraps ICU for case mapping, normalisation, character classes and white space handling over UTF-8
 * strings. Whole-string case mapping and normalisation convert to UTF-16 and back, with a shortcut
 * for ASCII in the case functions. The other text functions walk the string one code point at a
 * time and copy or cut it at character boundaries. They share the is_space test, so trimming,
 * splitting and collapsing agree on what white space is. No function keeps state between calls.
 */
#include "core/text/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include "core/text/utf8.h"

namespace quorvel::unicode {
namespace {

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Case mapping runs on every word, label and name; most of them are ASCII, where root-locale
// lower/upper case and case folding are plain A-Z/a-z swaps, so the UTF-16 round trip through
// ICU is skipped for them.
bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Shifts the 26 letters that start at `from` to those that start at `to`; other bytes stay as they
// are.
std::string ascii_mapped(std::string_view s, char from, char to) {
  std::string out(s);
  for (char& c : out)
    if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
  return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) return ascii_mapped(s, 'A', 'a');
  auto u = from_utf8(s);
  // The root locale keeps results independent of the machine's settings: "I" becomes "i" even on a
  // Turkish system.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string to_upper(std::string_view s) {
  if (is_ascii(s)) return ascii_mapped(s, 'a', 'A');
  auto u = from_utf8(s);
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string fold_case(std::string_view s) {
  if (is_ascii(s)) return ascii_mapped(s, 'A', 'a');
  auto u = from_utf8(s);
  // Folding is for comparing, not display, and can change the length: "ß" becomes "ss".
  u.foldCase();
  return to_utf8(u);
}

std::string to_title(std::string_view s) {
  // Word-by-word: upper-case the first letter after a non-letter, lower-case the rest.
  std::string out;
  out.reserve(s.size());
  bool at_word_start = true;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = utf8::next(s, pos);
    if (u_isalpha(static_cast<UChar32>(cp))) {
      // These map one code point to one code point, so a leading "ß" stays as it is instead of
      // becoming two letters.
      cp = at_word_start ? static_cast<char32_t>(u_totitle(static_cast<UChar32>(cp)))
                         : static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
      at_word_start = false;
    } else if (!(u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_GENERAL_CATEGORY_MASK) & U_GC_M_MASK)) {
      at_word_start = cp != U'\'' && cp != U'\u2019';
    }
    utf8::append(out, cp);
  }
  return out;
}

std::string strip_accents(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // If ICU reports an error, the input comes back unchanged.
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString decomposed = nfd->normalize(from_utf8(s), status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 cp = decomposed.char32At(i);
    // Only marks split off by the decomposition go: "й" becomes "и", while "ø" has no
    // decomposition and stays. The result is not composed again.
    if (u_charType(cp) != U_NON_SPACING_MARK) kept.append(cp);
    i += U16_LENGTH(cp);
  }
  return to_utf8(kept);
}

std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString out = n->normalize(from_utf8(s), status);
  return U_FAILURE(status) ? std::string(s) : to_utf8(out);
}

bool is_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }
bool is_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)); }
// Decimal digits of any script count, but "²" does not, as it belongs to another number category.
bool is_digit(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER; }
bool is_alnum(char32_t cp) { return is_letter(cp) || is_digit(cp); }
// Wider than is_alnum: it also takes combining marks and connector punctuation.
bool is_word_char(char32_t cp) {
  if (cp == U'_') return true;
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}
bool is_upper(char32_t cp) { return u_isUUppercase(static_cast<UChar32>(cp)); }
bool is_lower(char32_t cp) { return u_isULowercase(static_cast<UChar32>(cp)); }
// Digits, spaces and common punctuation belong to no single script, so both this and is_latin
// reject them.
bool is_cyrillic(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(cp), &status) == USCRIPT_CYRILLIC;
}
bool is_latin(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(cp), &status) == USCRIPT_LATIN;
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_space = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(s, pos);
    if (is_space(cp)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.append(s.substr(start, pos - start));
      in_space = false;
    }
  }
  return out;
}

// A rejected character ends the current run and is dropped. With is_letter as `keep`, "Ab-3C"
// gives "ab" and "c"; neighbouring rejected characters produce no empty pieces.
std::vector<std::string> folded_runs(std::string_view s, bool (*keep)(char32_t)) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) out.push_back(fold_case(current));
    current.clear();
  };
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (keep(utf8::next(s, pos))) current.append(s.substr(start, pos - start));
    else flush();
  }
  flush();
  return out;
}

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (is_space(utf8::next(s, pos))) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before the next piece is
      // collected.
      current.clear();
    } else {
      current.append(s.substr(start, pos - start));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Returns a view into `s`, so the caller's text must outlive it. Text that is all white space
// gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!is_space(utf8::next(s, pos))) break;
    begin = pos;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Walks back over continuation bytes (10xxxxxx) to the lead byte, so a multi-byte space such
    // as U+00A0 is tested and removed whole.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!is_space(utf8::next(s, pos))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace quorvel::unicode
