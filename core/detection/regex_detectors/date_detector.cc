/*
 * Finds dates in text blocks and reports them as entities with code-point spans. The constructor
 * joins the baseline and language-pack patterns into one regex; detect() sweeps each block with
 * it, then runs the free-text search and settles each overlap between the two. A search result
 * must pass is_search_false_positive() and loses its trailing connector words, while language-pack
 * vetoes apply to both passes. Byte and code-point offsets are both in play, and one offset map
 * per block converts between them.
 */
#include "core/detection/regex_detectors/date_detector.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/dates/date_engine.h"
#include "core/language/base.h"
#include "core/language/detection.h"
#include "core/language/packs/registry.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

using language::DateCandidate;
using language::DateLanguageExtension;

constexpr int kContextChars = 48;

// A macro rather than a constant, so that adjacent string literals can splice the month names into
// the raw patterns below.
#define QV_EN_MONTHS                                                                                       \
  "(?:January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|" \
  "Apr|May|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec)"

// The date-time form needs its own alternative: in "2024-03-05T10:30" no word boundary lies
// between "5" and "T", so the plain ISO pattern cannot match the date there.
constexpr std::array<std::string_view, 4> kBaselinePatterns = {
    R"(\b\d{1,2}[./]\d{1,2}[./]\d{2,4}\b)",
    // ISO 8601 date-time, the time and zone with it (the search pass leaves times aside).
    R"(\b\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:[.,]\d{1,9})?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?(?![\w:+-]|[.,]\d))",
    R"(\b\d{4}-\d{2}-\d{2}\b)",
    R"(\b)" QV_EN_MONTHS R"(\s+\d{1,2}(?:,?\s*\d{2,4})?\b)",
};

// The vocabulary and patterns of the search-result rules, compiled once.
struct SearchRules {
  // Evidence of a date: a year from 1900 to 2099 or a month name in English or Russian. It is
  // tested on the search result itself and on its surroundings.
  Regex signal{R"(\b(?:19|20)\d{2}\b|\b)" QV_EN_MONTHS
               R"(\b|\b(?:янв(?:арь|аря)?|фев(?:раль|раля)?|март[аеу]?|апр(?:ель|еля)?|ма[йяю]|июн[ьяю]?|)"
               R"(июл[ьяю]?|август[аеу]?|сент(?:ябрь|ября)?|окт(?:ябрь|ября)?|нояб(?:рь|ря)?|дек(?:абрь|абря)?)\b)",
               Regex::kCaseless};
  Regex year{R"(\b(?:19|20)\d{2}\b)", Regex::kCaseless};
  Regex english_month{R"(\b)" QV_EN_MONTHS R"(\b)", Regex::kCaseless};
  Regex duration{R"(\b(?:days?|months?|years?)\b)", Regex::kCaseless};
  // A number spelled out and repeated in figures, as in "five (5)"; the closing bracket is not
  // needed for a match.
  Regex spelled_bracket{
      R"(\b(?:one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fifteen|thirty|sixty|ninety|fifth|)"
      R"(один|одного|одному|одним|одном|одна|одной|одну|два|двух|двум|двумя|две|три|трёх|трех|трем|трём|тремя|)"
      R"(четыре|четырёх|четырех|четырем|четырём|четырьмя|пять|пяти|пятью|шесть|шести|шестью|семь|семи|восемь|)"
      R"(восьми|девять|девяти|десять|десяти|одиннадцать|одиннадцати|двенадцать|двенадцати|пятнадцать|)"
      R"(пятнадцати|двадцать|двадцати|двадцатью|тридцать|тридцати|шестьдесят|шестидесяти|девяносто|девяноста)\b)"
      R"(\s*\(\s*\d+(?:st|nd|rd|th)?)",
      Regex::kCaseless};
  Regex numeric_range{R"(\d+\s*(?:-|\x{2013})\s*\d+)", Regex::kCaseless};
  // Matches "5", "2.1" or "by the 3rd". The shape alone rejects nothing; rule 9 also wants a
  // telling word nearby.
  Regex numeric_reference{R"((?:by\s+the\s+|and\s+)?\d+(?:\.\d+)?(?:st|nd|rd|th)?)", Regex::kCaseless};
  Regex ordinal_fragment{R"((?:(?:by|on|of|and)\s+(?:the\s+)?)?\d+(?:st|nd|rd|th)(?:\s+of)?)", Regex::kCaseless};
  // Matches pieces such as "+ 5", "10+" and "3 /".
  Regex table_fragment{R"((?:\+\s*\d+|\d+\+|\d+\s*/))", Regex::kCaseless};
  Regex frequency{R"((?:/\s*(?:mo|month|qtr|quarter)\b|\b(?:flows?|posts?)/mo\b|\bnewsletters?\b))", Regex::kCaseless};
  // One to four digits, optionally with a slash part or a leading preposition, as in "from 12" or
  // "10/12".
  Regex bare_numeric{R"((?:(?:from|to|by|until|на|с|по|до|от|за|через)\s+)?\d{1,4}(?:/\d{1,4})?)", Regex::kCaseless};
  Regex decimal_fragment{R"(\d+,\d+)", Regex::kCaseless};
  Regex at_number{R"(at\s+\d{3,6})", Regex::kCaseless};
  // Anchored at the end of the left context, so the word must stand directly before the number;
  // section_before has no anchor and may match anywhere in that context.
  Regex suite_before{R"(\bsuite\s*\z)", Regex::kCaseless};
  Regex street_after{
      R"(^\s*(?:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Way|Place|Pl|Court|Ct)\b)",
      Regex::kCaseless};
  Regex day_words{R"(\b(?:business\s+day|calendar\s+days?)\b)", Regex::kCaseless};
  Regex section_before{R"(\bsections?\b)", Regex::kCaseless};

  std::unordered_set<std::string> weekdays{"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  std::unordered_set<std::string> bare_year_words{"год",  "года",  "годе",  "году",  "годы",
                                                  "годам", "годах", "годов", "годом", "годами"};
  std::unordered_set<std::string> connectors{"в",  "во", "на", "за", "с", "со", "по", "до", "от",
                                             "и",  "к",  "о",  "об", "у", "the", "and", "of"};

  // The function-local static delays compiling the regexes until first use and is initialised
  // once, even with several threads.
  static const SearchRules& get() {
    static const SearchRules rules;
    return rules;
  }
};

#undef QV_EN_MONTHS

// The listed characters are all ASCII, so the byte-wise stripping below cannot cut into a
// multi-byte UTF-8 sequence.
bool is_strip_char(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'\n': case U'\r': case U'.': case U',': case U';': case U':':
    case U'(': case U')': case U'[': case U']': case U'{': case U'}': case U'"': case U'\'':
      return true;
    default:
      return false;
  }
}

// Strips spaces, tabs, line feeds, carriage returns and . , ; : ( ) [ ] { } " ' from both ends.
std::string_view strip_date_punctuation(std::string_view s) {
  while (!s.empty() && is_strip_char(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_strip_char(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool full(const Regex& re, std::string_view s) { return re.full_match(s).has_value(); }

std::string_view ltrim_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!unicode::is_space(utf8::next(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view rtrim_space(std::string_view s) {
  // The pointer difference below counts the bytes removed on the left, which works only while
  // trim() returns a view into s.
  std::string_view t = unicode::trim(s);
  // trim() trims both ends; keep the left side untouched.
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// A missing hint, or an extension that names no parse languages, counts as a match; otherwise one
// shared code is enough.
bool extension_applies(const DateLanguageExtension& ext, const std::vector<std::string>& codes) {
  if (codes.empty() || ext.parse_languages.empty()) return true;
  for (const auto& c : codes)
    if (std::find(ext.parse_languages.begin(), ext.parse_languages.end(), c) != ext.parse_languages.end())
      return true;
  return false;
}

// The alternatives joined in order. Runs of consecutive alternatives that all begin with a
// word boundary share one leading "\b" (the same matches, tried in the same order), so the
// sweep rejects a position inside a word once instead of once per alternative.
std::string build_pattern(const std::vector<const DateLanguageExtension*>& extensions) {
  std::vector<std::string_view> parts(kBaselinePatterns.begin(), kBaselinePatterns.end());
  for (const auto* ext : extensions)
    for (auto p : ext->extra_date_patterns) parts.push_back(p);
  std::string out;
  bool in_group = false;
  for (std::string_view p : parts) {
    // For the parts \ba, \bb and c the result is \b(?:(?:a)|(?:b))|(?:c). The shared boundary
    // covers the whole part, so a pattern with a top-level "|" after its leading \b must wrap the
    // alternatives in a group of its own, or the later ones gain a boundary too.
    bool bounded = p.substr(0, 2) == "\\b";
    if (in_group && !bounded) {
      out += ')';
      in_group = false;
    }
    if (!out.empty() && !(in_group && bounded)) out += '|';
    if (bounded && !in_group) {
      out += "\\b(?:";
      in_group = true;
    } else if (in_group) {
      out += '|';
    }
    out += "(?:";
    out += bounded ? p.substr(2) : p;
    out += ')';
  }
  if (in_group) out += ')';
  return out;
}

// Half-open range in code points, relative to the block's text.
struct Range {
  int start, end;
  bool overlaps(int s, int e) const { return start < e && s < end; }
};

}  // namespace

std::vector<const language::DateLanguageExtension*> registered_date_extensions() {
  // Every registered pack, whether or not its model is installed (pack-registry order).
  std::vector<const language::DateLanguageExtension*> out;
  for (const auto* pack : language::default_registry().all_packs())
    if (pack->date_extension) out.push_back(pack->date_extension);
  return out;
}

const std::vector<std::string>& date_languages() {
  static const std::vector<std::string> languages = [] {
    std::vector<std::string> out{"ru", "en"};
    for (const auto* ext : registered_date_extensions())
      for (auto code : ext->parse_languages)
        if (std::find(out.begin(), out.end(), code) == out.end()) out.emplace_back(code);
    return out;
  }();
  return languages;
}

std::vector<std::string> hint_codes(const std::optional<std::string>& hint) {
  return language::read_language_hint(hint);
}

DateDetector::DateDetector() : DateDetector(registered_date_extensions()) {}

// pattern_ is built from the member extensions_, not from the moved-from parameter, so extensions_
// has to stay declared before pattern_ in the class.
DateDetector::DateDetector(std::vector<const language::DateLanguageExtension*> extensions)
    : extensions_(std::move(extensions)), pattern_(build_pattern(extensions_), Regex::kCaseless) {}

const std::string& DateDetector::name() const {
  static const std::string kName = "date";
  return kName;
}

// Returns true when the result should be dropped. The rules run in order and the first that
// applies decides, so moving one can change the outcome. Some test the raw substring, others the
// folded form without outer punctuation.
bool DateDetector::is_search_false_positive(std::string_view substring, std::string_view text,
                                            std::size_t byte_start, std::size_t byte_end) {
  const SearchRules& r = SearchRules::get();
  std::string normalised = unicode::fold_case(strip_date_punctuation(substring));
  std::string_view left = language::context_before(text, byte_start, kContextChars);
  std::string_view right = language::context_after(text, byte_end, kContextChars);
  // The wider views are built only when a rule needs them.
  std::string context_storage;
  auto context = [&]() -> std::string_view {
    if (context_storage.empty()) context_storage.append(left).append(substring).append(right);
    return context_storage;
  };
  // Leaves the substring out, so a result cannot vouch for itself. The line feed keeps the two
  // sides apart: "20" on the left and "24" on the right must not read as the year 2024.
  auto date_context = [&] {
    std::string around;
    around.append(left).append("\n").append(right);
    return r.signal.contains(around);
  };

  // 1-5
  if (normalised == "now" || utf8::length(normalised) <= 1) return true;
  if (substring.find('$') != std::string_view::npos || substring.find('%') != std::string_view::npos) return true;
  if (full(r.decimal_fragment, normalised)) return true;
  // Only the bare word is rejected; "May 2023" differs from "may" as a whole and goes on to the
  // later rules.
  if (normalised == "may" || r.weekdays.count(normalised) || r.bare_year_words.count(normalised)) return true;
  // Tests the raw substring because the normalised form has already lost a colon at either end.
  if (substring.find(':') != std::string_view::npos) return true;
  const bool has_signal = r.signal.contains(substring);
  // 6
  if (!has_signal) {
    // The percent sign may follow the result rather than belong to it, as with "5" before " %".
    if (ltrim_space(right).substr(0, 1) == "%") return true;
    if (full(r.table_fragment, normalised)) return true;
    if (substring.find("×") != std::string_view::npos || r.frequency.contains(context())) return true;
    // "by the 5th" survives this rule only with a year or month name close by, such as "of March"
    // after it.
    if (full(r.ordinal_fragment, normalised) && !date_context()) return true;
  }
  // 7, 8
  if (full(r.numeric_range, normalised)) return true;
  if (full(r.at_number, normalised)) return true;
  // 9
  if (full(r.numeric_reference, normalised)) {
    if (r.suite_before.contains(left) || r.street_after.contains(right) || r.duration.contains(context()) ||
        r.day_words.contains(context()) || r.section_before.contains(left))
      return true;
  }
  // 10-12
  if (r.duration.contains(substring) && !r.english_month.contains(substring)) return true;
  if (!has_signal && r.spelled_bracket.contains(context())) return true;
  // Drops "of 2020" but lets "of May 2020" through.
  if (normalised.rfind("of ", 0) == 0 && !r.english_month.contains(substring)) return true;
  // 13
  if (full(r.bare_numeric, normalised)) {
    // A plausible year stands on its own, so "from 2021" is kept. Other numbers, such as "12" or
    // "1500", need a year or month name around them.
    if (r.year.contains(normalised)) return false;
    return !date_context();
  }
  return false;
}

// Cuts only from the end, one word per turn, until a word is no connector. "2022 год, в" loses "в"
// and becomes "2022 год,"; the next word, "год,", stops the loop, so the comma stays.
std::string DateDetector::trim_trailing_connectors(std::string_view text) {
  const SearchRules& r = SearchRules::get();
  std::string_view s = rtrim_space(text);
  while (!s.empty()) {
    // The last white-space-separated word.
    std::size_t word_start = s.size();
    while (word_start > 0) {
      // Steps back over UTF-8 continuation bytes (10xxxxxx), so that decoding starts at the first
      // byte of a code point.
      std::size_t p = word_start - 1;
      while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
      std::size_t q = p;
      if (unicode::is_space(utf8::next(s, q))) break;
      word_start = p;
    }
    // Stripping works on code points here because « and » take more than one byte in UTF-8.
    std::u32string word = utf8::to_u32(s.substr(word_start));
    auto strip = [](char32_t c) {
      return c == U'.' || c == U',' || c == U';' || c == U':' || c == U'(' || c == U')' || c == U'[' ||
             c == U']' || c == U'«' || c == U'»' || c == U'"' || c == U'\'';
    };
    std::size_t a = 0, b = word.size();
    while (a < b && strip(word[a])) ++a;
    while (b > a && strip(word[b - 1])) --b;
    std::string core = unicode::fold_case(utf8::from_u32(word.substr(a, b - a)));
    // A word made only of punctuation gives an empty core, which is no connector, and so ends the
    // loop.
    if (!r.connectors.count(core)) break;
    s = rtrim_space(s.substr(0, word_start));
  }
  return std::string(s);
}

std::vector<Entity> DateDetector::detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const {
  std::vector<Entity> out;
  std::vector<std::string> codes = hint_codes(context.language_hint);
  std::vector<const DateLanguageExtension*> vetoes;
  // Chosen once per call, since the language hint belongs to the whole document and not to a
  // block.
  for (const auto* ext : extensions_)
    if (ext->suppress && extension_applies(*ext, codes)) vetoes.push_back(ext);
  static const std::vector<std::string> kSearchLanguages{"ru", "en"};
  static const dates::CalendarDate kReference{2000, 1, 1};  // only the substrings are used

  for (const TextBlock& block : blocks) {
    const std::string& text = block.text;
    // Empty blocks and blocks with invalid UTF-8 yield no entities. The check must precede the
    // offset map and find_all_in_valid(), which work on this text.
    if (text.empty() || !utf8::is_valid(text)) continue;
    utf8::OffsetMap map(text);
    // Gives each extension the match in both code-point and byte offsets; a single veto is enough.
    auto vetoed = [&](std::string_view matched, int start, int end) {
      if (vetoes.empty()) return false;
      DateCandidate c{matched, text, start, end, map.byte_offset(start), map.byte_offset(end)};
      for (const auto* ext : vetoes)
        if (ext->suppress(c)) return true;
      return false;
    };

    // Pattern matches come left to right without overlaps, and so do the search results, so
    // one forward walk over the pattern matches finds every overlap (linear in the block).
    std::vector<Range> matched;  // pattern pass
    std::vector<bool> dropped;   // replaced by a longer search result
    auto make = [&](int start, int end) {
      return Entity(TokenType::DATE, std::string(map.slice(start, end)), TextSpan(block.block_id, start, end), "date");
    };

    // 1. Pattern pass.
    for (const auto& m : pattern_.find_all_in_valid(text)) {
      int start = map.code_point(m.start()), end = map.code_point(m.end());
      // A vetoed match is not recorded, so it cannot block an overlapping search result, though
      // that result faces the vetoes itself.
      if (end <= start || vetoed(m.str(), start, end)) continue;
      matched.push_back({start, end});
    }
    dropped.assign(matched.size(), false);

    // 2. Search pass.
    std::vector<Range> searched;
    std::size_t first = 0;  // first pattern match that may overlap the current result
    for (const auto& d : dates::search_dates(map, kSearchLanguages, kReference)) {
      while (first < matched.size() && matched[first].end <= d.start) ++first;
      // A result may take the place of pattern matches it covers and extends; any other
      // overlap with a taken range skips it.
      std::size_t last = first;
      bool blocked = false;
      for (; last < matched.size() && matched[last].start < d.end; ++last) {
        const Range& r = matched[last];
        // In "21 November 2023" the pattern match is [3, 16). A search result [0, 16) covers it
        // and is longer, so it may replace it; a result of [3, 16) is no longer than the match and
        // is blocked.
        if (!(d.start <= r.start && r.end <= d.end && (d.end - d.start) > (r.end - r.start))) blocked = true;
      }
      if (blocked) continue;
      if (vetoed(d.text, d.start, d.end)) continue;
      std::size_t byte_start = map.byte_offset(d.start), byte_end = map.byte_offset(d.end);
      if (is_search_false_positive(d.text, text, byte_start, byte_end)) continue;
      std::string kept = trim_trailing_connectors(d.text);
      std::string normalised(strip_date_punctuation(kept));
      // Trimming can expose a word that the earlier rules did not see: "год в" passes them, then
      // shrinks to the bare "год" and is dropped here.
      if (normalised.empty() || SearchRules::get().bare_year_words.count(unicode::fold_case(normalised)) ||
          full(SearchRules::get().decimal_fragment, normalised))
        continue;
      // d.start stays valid because trimming leaves the left side alone; only the end is
      // recomputed, in code points.
      int end = d.start + static_cast<int>(utf8::length(kept));
      if (last > first && matched[last - 1].end > end) continue;  // the trimmed result no longer covers them
      // Pattern matches are given up only after the result has passed every check, so a rejected
      // result leaves them in place.
      for (std::size_t i = first; i < last; ++i) dropped[i] = true;
      searched.push_back({d.start, end});
    }
    for (std::size_t i = 0; i < matched.size(); ++i)
      if (!dropped[i]) out.push_back(make(matched[i].start, matched[i].end));
    // Search results follow the surviving pattern matches, so the entities of one block may be out
    // of text order.
    for (const Range& r : searched) out.push_back(make(r.start, r.end));
  }
  return out;
}

}  // namespace quorvel
