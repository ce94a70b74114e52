/*
 * Widens Russian person findings over the name parts written beside them: a patronymic, initials
 * or a surname. Each Cyrillic person is located in its block, converted from code points to bytes,
 * and tested against patterns tied to its edges. A finding that grows is replaced in place, so the
 * list keeps its length and order, and no finding shrinks.
 */
#include "core/detection/legal/name_completion.h"

#include <optional>
#include <unordered_map>

#include "core/language/common_words.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// Spaces or tabs (never a line break), then the part, then no letter.
const Regex& patronymic_after() {
  // \G ties the match to the position where the search starts, so only a directly following part
  // counts. The endings cover inflected forms, such as "Петровича" and "Петровны"; names like
  // "Лукич" are listed because they lack the regular suffixes.
  static const Regex r(
      R"(\G[ \t]+((?:\p{Lu}\p{Ll}+(?:ович|евич|ьич)|Ильич|Кузьмич|Лукич|Фомич|Никитич|Саввич)(?:а|у|ем|е)?|\p{Lu}\p{Ll}+(?:овн|евн|ичн)(?:а|ы|е|у|ой))(?![\p{L}]))");
  return r;
}
const Regex& initials_after() {
  // The two-initial form comes first; otherwise "И. О." would stop after "И.".
  static const Regex r(R"(\G[ \t]+(\p{Lu}\.[ \t]?\p{Lu}\.|\p{Lu}\.)(?![\p{L}]))");
  return r;
}
const Regex& surname_after() {
  static const Regex r(R"(\G[ \t]+(\p{Lu}\p{Ll}{2,}(?:-\p{Lu}\p{Ll}+)?)(?![\p{L}]))");
  return r;
}
const Regex& initials_before() {
  // \z makes the initials touch the end of the searched text, so the caller must pass only what
  // precedes the finding. The lookbehind refuses to start inside a longer chain such as "А.И.О.".
  static const Regex r(R"((?<![\p{L}.])(\p{Lu}\.[ \t]?\p{Lu}\.|\p{Lu}\.)[ \t]+\z)");
  return r;
}
const Regex& initials_only() {
  static const Regex r(R"(^\p{Lu}\.(?:[ \t]?\p{Lu}\.)?$)");
  return r;
}
const Regex& one_word() {
  static const Regex r(R"(^\p{Lu}\p{Ll}+(?:-\p{Lu}\p{Ll}+)?$)");
  return r;
}
const Regex& ends_with_initials() {
  static const Regex r(R"(\p{Lu}\.$)");
  return r;
}

bool cyrillic(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (unicode::is_cyrillic(utf8::next(s, pos))) return true;
  return false;
}

}  // namespace

void complete_russian_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities) {
  std::unordered_map<std::string_view, const TextBlock*> by_id;
  for (const auto& b : blocks) by_id.emplace(b.block_id, &b);
  // The offset map is reused while consecutive findings share a block; both variables must change
  // together, or offsets would come from another text.
  const TextBlock* mapped = nullptr;
  std::optional<utf8::OffsetMap> offsets;
  for (Entity& e : entities) {
    if (e.type() != TokenType::PERSON || !cyrillic(e.text())) continue;
    auto it = by_id.find(e.span().block_id());
    if (it == by_id.end()) continue;
    const TextBlock* block = it->second;
    if (mapped != block) {
      offsets.emplace(block->text);
      mapped = block;
    }
    if (e.span().end() > offsets->size()) continue;
    const std::string_view text = block->text;
    std::size_t start = offsets->byte_offset(e.span().start()), end = offsets->byte_offset(e.span().end());
    // This stays the original wording while the edges move, so the shape tests below judge the
    // finding as it was detected.
    const std::string_view found = text.substr(start, end - start);
    const std::size_t original_start = start, original_end = end;
    if (initials_only().contains(found)) {
      // "И.О." found alone: the surname after it, unless it is a common word.
      if (auto m = surname_after().search(text, end)) {
        const std::string surname(m->group(1));
        if (cyrillic(surname) && !language::common_words("ru").contains(unicode::fold_case(surname))) end = m->end();
      }
    } else {
      // A patronymic takes precedence over initials, and a finding already ending in an initial
      // takes no more.
      if (auto m = patronymic_after().search(text, end)) {
        end = m->end();
      } else if (!ends_with_initials().contains(found)) {
        if (auto i = initials_after().search(text, end)) end = i->end();
      }
      // A surname alone, initials before it ("И.О. Степанченко").
      if (one_word().contains(found) && start > 0) {
        // The prefix begins at byte 0, so the match start is a block offset too. In "И.О.
        // Степанченко" with only the surname found, the start moves from byte 7 to 0.
        if (auto m = initials_before().search(text.substr(0, start))) start = m->start();
      }
    }
    if (start == original_start && end == original_end) continue;
    const int cp_start = offsets->code_point(start), cp_end = offsets->code_point(end);
    e = Entity(e.type(), std::string(text.substr(start, end - start)),
               TextSpan(e.span().block_id(), cp_start, cp_end, e.span().bbox(), e.span().page()), e.detector(),
               e.language(), e.normalized_text(), e.confidence());
  }
}

}  // namespace quorvel::legal
