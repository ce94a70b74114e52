/*
 * Scans the person findings and, where a name is directly followed by a bracketed spelling in
 * another script, appends a second person finding for that spelling. The finding's code-point end
 * is turned into a byte offset, the bytes after it are parsed and checked for script, length,
 * capitals and a matching initial, and the accepted byte range is turned back into code points.
 * Findings already present are left as they are. One set of block and start keys, shared across
 * the loop, keeps a position from being added twice.
 */
#include "core/detection/legal/alternate_script_names.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// Han, kana and Hangul share one value, so a Korean name followed by its Chinese characters counts
// as the same script and is not accepted as an alternate form.
enum class Script { kOther, kLatin, kCyrillic, kCjk };

bool is_cjk(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x20000 && cp <= 0x2A6DF) ||
         (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF);
}

Script script_of(char32_t cp) {
  if (is_cjk(cp)) return Script::kCjk;
  if (unicode::is_cyrillic(cp)) return Script::kCyrillic;
  if (unicode::is_latin(cp)) return Script::kLatin;
  return Script::kOther;
}

// The script of a text's letters when they are all of one script; kOther otherwise.
Script only_script(std::string_view text) {
  Script found = Script::kOther;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = utf8::next(text, pos);
    // Spaces, digits and punctuation do not affect the result; a text with no letters at all ends
    // as kOther.
    if (!unicode::is_letter(cp)) continue;
    const Script s = script_of(cp);
    if (s == Script::kOther || (found != Script::kOther && s != found)) return Script::kOther;
    found = s;
  }
  return found;
}

// Latin letters a Cyrillic initial is romanised with ("Ж" as Zh or J, "Х" as Kh or H).
std::string_view latin_initials(char32_t cyrillic) {
  static const std::unordered_map<char32_t, std::string_view> table = {
      {U'а', "a"},    {U'б', "b"},   {U'в', "vw"},  {U'г', "gh"},   {U'д', "dj"},    {U'е', "ey"},   {U'ё', "eyj"},
      {U'ж', "zj"},   {U'з', "zs"},  {U'и', "iye"}, {U'й', "yji"},  {U'к', "kcq"},  {U'л', "l"},    {U'м', "m"},
      {U'н', "n"},    {U'о', "o"},   {U'п', "p"},   {U'р', "r"},    {U'с', "sc"},   {U'т', "t"},    {U'у', "u"},
      {U'ф', "fp"},   {U'х', "khx"}, {U'ц', "tc"},  {U'ч', "ct"},   {U'ш', "s"},    {U'щ', "s"},    {U'ы', "y"},
      {U'э', "e"},    {U'ю', "yjiu"}, {U'я', "yjia"}};
  // A letter without an entry, such as "ь", gives an empty view, which matches no initial.
  auto it = table.find(cyrillic);
  return it == table.end() ? std::string_view() : it->second;
}

// Four bytes are the longest UTF-8 sequence, so the slice always holds the whole first character;
// a cut second one does no harm, as only the first is decoded. The word must not be empty.
char32_t lower_initial(std::string_view word) {
  std::size_t pos = 0;
  const std::string lower = unicode::to_lower(word.substr(0, 4));
  return utf8::next(lower, pos);
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    if (!unicode::is_letter(utf8::next(text, pos))) continue;
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t next = end;
      const char32_t c = utf8::next(text, next);
      // Hyphens and apostrophes continue a word but cannot start one, so "Jean-Paul" counts once
      // towards the word limit.
      if (!unicode::is_letter(c) && c != U'-' && c != U'\'') break;
      end = next;
    }
    out.push_back(text.substr(start, end - start));
    pos = end;
  }
  return out;
}

// True when a Latin word and a Cyrillic word could start the same name.
bool initials_match(std::string_view latin, std::string_view cyrillic) {
  const char32_t l = lower_initial(latin);
  const std::string_view options = latin_initials(lower_initial(cyrillic));
  // The ASCII check comes before the cast to char, which would otherwise turn a letter such as "é"
  // into an unrelated byte.
  return l < 0x80 && options.find(static_cast<char>(l)) != std::string_view::npos;
}

// The parenthesised other-script form of `name` that starts at byte `after` of `text`: its
// byte range, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> alternate_form(std::string_view text, std::size_t after,
                                                                  std::string_view name) {
  std::size_t pos = after;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos >= text.size() || text[pos] != '(') return std::nullopt;
  const std::size_t start = pos + 1;
  // A comma or semicolon also ends the form: "(Ivanov Ivan, director)" yields "Ivanov Ivan".
  const std::size_t close = text.find_first_of("),;", start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = unicode::trim(text.substr(start, close - start));
  if (inner.empty()) return std::nullopt;
  // Trimming returns a view into the same buffer, so the pointer difference is the form's byte
  // offset in the text. For "Иванов (Ivanov)" with `after` 12, the result is bytes 14 to 20.
  const std::size_t inner_start = static_cast<std::size_t>(inner.data() - text.data());
  const Script name_script = only_script(name);
  const Script form_script = only_script(inner);
  if (form_script == Script::kOther || form_script == name_script || name_script == Script::kOther)
    return std::nullopt;
  if (form_script == Script::kCjk) {
    // Counted in code points, not bytes. CJK characters have no initial to compare, so length is
    // the only further test.
    if (utf8::length(inner) > 12) return std::nullopt;
    return std::pair(inner_start, inner_start + inner.size());
  }
  if (name_script == Script::kCjk) return std::nullopt;
  const auto words = words_of(inner);
  if (words.empty() || words.size() > 4) return std::nullopt;
  for (auto w : words) {
    std::size_t p = 0;
    if (!unicode::is_upper(utf8::next(w, p))) return std::nullopt;
  }
  // "Петров (CEO)" is not a spelling of Petrov: the form must start as one of the name's words.
  const auto name_words = words_of(name);
  // Just the form's first word is compared, but against each word of the name, so a reversed order
  // passes: "Иванов Иван (Ivan Ivanov)" matches through "Иван".
  for (auto n : name_words) {
    const bool match = form_script == Script::kLatin ? initials_match(words[0], n) : initials_match(n, words[0]);
    if (match) return std::pair(inner_start, inner_start + inner.size());
  }
  return std::nullopt;
}

}  // namespace

void add_alternate_script_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities) {
  std::unordered_map<std::string_view, const TextBlock*> by_id;
  for (const auto& b : blocks) by_id.emplace(b.block_id, &b);
  std::unordered_map<const TextBlock*, utf8::OffsetMap> offsets;
  std::unordered_set<std::string> taken;  // block and code-point start of every finding
  for (const auto& e : entities)
    taken.insert(e.span().block_id() + '\x1f' + std::to_string(e.span().start()));
  // Collected apart because growing `entities` inside the loop would invalidate the reference `e`.
  std::vector<Entity> added;
  for (const auto& e : entities) {
    if (e.type() != TokenType::PERSON) continue;
    auto b = by_id.find(e.span().block_id());
    if (b == by_id.end()) continue;
    const std::string& text = b->second->text;
    auto o = offsets.try_emplace(b->second, text).first;
    const utf8::OffsetMap& map = o->second;
    // A span reaching past the block's text is skipped before its end is converted to a byte
    // offset.
    if (e.span().end() > map.size()) continue;
    auto form = alternate_form(text, map.byte_offset(e.span().end()), e.text());
    if (!form) continue;
    const int start_cp = map.code_point(form->first), end_cp = map.code_point(form->second);
    // The insert both tests and claims the start, so a form some detector already found, or one
    // added earlier in this loop, is not repeated.
    if (!taken.insert(e.span().block_id() + '\x1f' + std::to_string(start_cp)).second) continue;
    added.emplace_back(TokenType::PERSON, text.substr(form->first, form->second - form->first),
                       TextSpan(e.span().block_id(), start_cp, end_cp), kAlternateScriptDetector, e.language(),
                       e.normalized_text().value_or(e.text()));
  }
  entities.insert(entities.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

}  // namespace quorvel::legal
