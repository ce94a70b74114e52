/*
 * Turns a quotation that directly follows a multi-word person entity into an alias carrying a copy
 * of that entity. The entity's code-point end is converted to a byte offset in its block,
 * quoted_after cuts out the quoted text there, and the shape, role and common-word checks then
 * decide whether it can be a name. Neither blocks nor entities are changed; the aliases come back
 * in entity order.
 */
#include "core/detection/legal/nicknames.h"

#include <string_view>
#include <unordered_map>

#include "core/language/common_words.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

constexpr std::size_t kMaxNicknameBytes = 60;
constexpr std::size_t kMaxNicknameWords = 3;

// “ is in both sets because it opens an English quotation but closes a German one („Hansi“). The
// closing mark need not match the opening one.
bool is_open_quote(char32_t c) { return c == U'"' || c == U'“' || c == U'«' || c == U'„' || c == U'\''; }
bool is_close_quote(char32_t c) { return c == U'"' || c == U'”' || c == U'»' || c == U'“' || c == U'\''; }

// The quoted text after byte `pos` of `text` (spaces and one "(" before the quote), or empty.
std::string_view quoted_after(std::string_view text, std::size_t pos) {
  bool paren = false;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t c = utf8::next(text, next);
    if (unicode::is_space(c)) {
      pos = next;
    } else if (c == U'(' && !paren) {
      paren = true;
      pos = next;
    } else if (is_open_quote(c)) {
      pos = next;
      break;
    } else {
      return {};
    }
  }
  const std::size_t start = pos;
  // The limit counts bytes, so a Cyrillic nickname gets about 30 letters. A closing quote at
  // offset 60 still counts; past that the result is empty, which keeps an unclosed quote from
  // swallowing the following text.
  while (pos < text.size() && pos - start <= kMaxNicknameBytes) {
    std::size_t next = pos;
    const char32_t c = utf8::next(text, next);
    if (is_close_quote(c)) return unicode::trim(text.substr(start, pos - start));
    pos = next;
  }
  return {};
}

bool nickname_shape(std::string_view text) {
  const auto words = unicode::split_whitespace(text);
  // Empty text, which is how quoted_after reports no quotation, is rejected here.
  if (words.empty() || words.size() > kMaxNicknameWords) return false;
  for (const auto& w : words) {
    std::size_t pos = 0;
    if (!unicode::is_upper(utf8::next(w, pos))) return false;
    pos = 0;
    while (pos < w.size()) {
      const char32_t c = utf8::next(w, pos);
      if (!unicode::is_letter(c) && c != U'-' && c != U'\'' && c != U'’' && c != U'.') return false;
    }
  }
  return true;
}

bool only_common_words(std::string_view text, const std::optional<std::string>& language) {
  const auto words = unicode::split_whitespace(text);
  for (const auto& w : words) {
    const std::string folded = unicode::fold_case(w);
    bool common = false;
    // With no language set, all five lists are tried for each word, so the words of one phrase may
    // be common in different languages.
    for (const char* code : {"en", "es", "de", "it", "ru"})
      if ((!language || *language == code) && language::common_words(code).contains(folded)) common = true;
    if (!common) return false;
  }
  return true;
}

}  // namespace

std::vector<PartyAlias> find_nicknames(const std::vector<TextBlock>& blocks, const std::vector<Entity>& entities,
                                       const RoleLexicon& roles) {
  std::unordered_map<std::string_view, const TextBlock*> by_id;
  // The keys are views into `blocks`; if an id repeats, the first block wins.
  for (const auto& b : blocks) by_id.emplace(b.block_id, &b);
  // One offset map per block, however many persons it holds.
  std::unordered_map<const TextBlock*, utf8::OffsetMap> maps;
  std::vector<PartyAlias> out;
  for (const auto& e : entities) {
    if (e.type() != TokenType::PERSON || unicode::split_whitespace(e.text()).size() < 2) continue;
    auto b = by_id.find(e.span().block_id());
    if (b == by_id.end()) continue;
    const std::string& text = b->second->text;
    const utf8::OffsetMap& offsets = maps.try_emplace(b->second, text).first->second;
    if (e.span().end() > offsets.size()) continue;
    const std::string_view nickname = quoted_after(text, offsets.byte_offset(e.span().end()));
    if (!nickname_shape(nickname) || roles.is_role_phrase(nickname) || only_common_words(nickname, e.language()))
      continue;
    // A quotation that merely repeats the full name in any case adds no new surface.
    if (unicode::fold_case(nickname) == unicode::fold_case(e.text())) continue;
    out.push_back({std::string(nickname), e});
  }
  return out;
}

}  // namespace quorvel::legal
