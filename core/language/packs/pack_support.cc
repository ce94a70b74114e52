/*
 * Language-neutral helpers for the packs: text normalising, legal-form matching, recutting of
 * entities and conversion of regex matches to spans. Regex offsets are bytes while entity spans
 * are code points, so the matching functions convert through an OffsetMap or by counting code
 * points. Functions that change a span look up its block in a BlockIndex and recut the text there,
 * which keeps text and offsets in step.
 */
#include "core/language/packs/pack_support.h"

#include <algorithm>
#include <memory>

#include "core/language/ner_adapter.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language::packs {

// Works on bytes, so chars must be ASCII; a multi-byte character in it could cut another one in
// half. The result is a view into text and lives no longer than it does.
std::string_view strip_ascii(std::string_view text, std::string_view chars) {
  const std::size_t b = text.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  const std::size_t e = text.find_last_not_of(chars);
  return text.substr(b, e - b + 1);
}

std::string normalize_trimmed(std::string_view text) {
  return unicode::fold_case(unicode::collapse_whitespace(strip_ascii(text, kTrimChars)));
}

// Anything that is not a letter ends a run: "c.c. art. 5" gives "c", "c" and "art".
std::vector<std::string> letter_runs(std::string_view text) {
  std::vector<std::string> runs;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (unicode::is_letter(cp)) {
      current.append(text.substr(start, pos - start));
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      // Puts the moved-from string back into a known empty state before it is appended to again.
      current.clear();
    }
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

bool has_any_digit(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (unicode::is_digit(utf8::next(text, pos))) return true;
  return false;
}

// "Rossi", "D'Angelo" and "Rossi-Bianchi" pass; "ROSSI" fails because small letters must follow
// the capital.
bool looks_like_single_name(std::string_view text) {
  static const Regex name(R"(\p{Lu}(?:['’]\p{Lu})?\p{Ll}+(?:-\p{Lu}\p{Ll}+)?)");
  return static_cast<bool>(name.full_match(unicode::trim(text)));
}

// Both patterns are built from alternation_, which therefore has to be declared before them in the
// class. A suffix needs the text start, whitespace or a comma before it, so a word that merely
// ends in the same letters does not count. \G ties the other pattern to the search position, with
// one to three separators before the form.
LegalForms::LegalForms(std::string_view alternation, bool caseless, std::string_view separators)
    : alternation_(alternation),
      suffix_("(?:^|[\\s,])(?:" + alternation_ + ")\\.?$", caseless ? Regex::kCaseless : Regex::kNone),
      after_("\\G[" + std::string(separators) + "]{1,3}(?:" + alternation_ + ")\\.?(?!\\w)",
             caseless ? Regex::kCaseless : Regex::kNone) {}

bool LegalForms::is_suffix_of(std::string_view text) const {
  std::string_view trimmed = unicode::trim(text);
  // "$" would also accept a final line feed; the trimmed text has none.
  return !trimmed.empty() && suffix_.contains(trimmed);
}

// Takes and returns code-point positions. For "Rossi S.r.l. di" and position 5 the result is 12,
// just behind the form. A position outside the text or at its end gives no result.
std::optional<int> LegalForms::right_after(std::string_view block_text, int position) const {
  utf8::OffsetMap offsets(block_text);
  if (position < 0 || position >= offsets.size()) return std::nullopt;
  auto m = after_.search(block_text, offsets.byte_offset(position));
  if (!m) return std::nullopt;
  return offsets.code_point(m->end());
}

SpanKey key_of(const Entity& e) { return {e.span().block_id(), e.span().start(), e.span().end()}; }

// Stores pointers to the block texts, so the blocks must outlive the index and stay unchanged.
BlockIndex::BlockIndex(const std::vector<TextBlock>& blocks) {
  for (const auto& b : blocks) texts_.emplace(b.block_id, &b.text);
}

const std::string* BlockIndex::text_of(const std::string& block_id) const {
  auto it = texts_.find(block_id);
  return it == texts_.end() ? nullptr : it->second;
}

// start and end are code-point offsets in the block, not in the entity. The normalised text and
// confidence are carried over from the old span as they are.
Entity respan(const Entity& e, std::string_view block_text, int start, int end) {
  return Entity(e.type(), utf8::substr_cp(block_text, start, end), TextSpan(e.span().block_id(), start, end),
                e.detector(), e.language(), e.normalized_text(), e.confidence());
}

// Removes an entity that lies within a larger one of the same block: 5..10 goes when 0..20 is
// there. Type and detector play no part, and entities with equal spans all stay.
std::vector<Entity> drop_nested(std::vector<Entity> entities) {
  std::vector<bool> inside(entities.size(), false);
  // Quadratic only within a block's entities: sort indices by block, then compare neighbours.
  std::vector<std::size_t> order(entities.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entities[a].span().block_id() < entities[b].span().block_id();
  });
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j < order.size() && entities[order[j]].span().block_id() == entities[order[i]].span().block_id()) ++j;
    for (std::size_t x = i; x < j; ++x) {
      const auto& a = entities[order[x]].span();
      // Comparing with an entity already marked as nested does no harm: whatever contains that one
      // contains this one too.
      for (std::size_t y = i; y < j && !inside[order[x]]; ++y) {
        const auto& b = entities[order[y]].span();
        const bool same = a.start() == b.start() && a.end() == b.end();
        if (!same && b.start() <= a.start() && a.end() <= b.end()) inside[order[x]] = true;
      }
    }
    i = j;
  }
  std::vector<Entity> out;
  // Walks the original indices, so the survivors keep their input order.
  for (std::size_t i = 0; i < entities.size(); ++i)
    if (!inside[i]) out.push_back(std::move(entities[i]));
  return out;
}

// A match further inside the text counts as no prefix and gives 0.
int leading_length(const Regex& prefix, std::string_view text) {
  auto m = prefix.search(text);
  if (!m || m->start() != 0) return 0;
  return static_cast<int>(utf8::length(text.substr(0, m->end())));
}

// "dott. Mario Rossi" at 10..27 has a cut of 6 and becomes 16..27. An entity that is nothing but a
// title is returned unchanged, not emptied.
Entity without_leading_title(const Entity& e, const Regex& titles, const BlockIndex& blocks) {
  const int cut = leading_length(titles, e.text());
  const int length = e.span().end() - e.span().start();
  const std::string* text = blocks.text_of(e.span().block_id());
  if (cut == 0 || cut >= length || !text) return e;
  return respan(e, *text, e.span().start() + cut, e.span().end());
}

// Pieces that fail the predicate are dropped: "Mario Rossi\nTelefono" leaves only the name. If no
// piece passes, or there is nothing to split, the whole entity comes back unchecked, so callers
// must still test the result.
std::vector<Entity> name_lines(const Entity& e, const BlockIndex& blocks, bool (*looks_like_name)(std::string_view)) {
  const std::string* text = blocks.text_of(e.span().block_id());
  if (!text || e.text().find_first_of("\n\r\v\f") == std::string::npos) return {e};
  std::vector<Entity> pieces;
  // Indices into chars are added to the span start, which relies on the entity text matching its
  // span code point for code point.
  const std::u32string chars = utf8::to_u32(e.text());
  int piece_start = 0;
  auto flush = [&](int piece_end) {
    int s = piece_start, t = piece_end;
    while (s < t && unicode::is_space(chars[s])) ++s;
    while (t > s && unicode::is_space(chars[t - 1])) --t;
    // Blank pieces end here, such as the one between "\r" and "\n".
    if (s < t) {
      Entity piece = respan(e, *text, e.span().start() + s, e.span().start() + t);
      if (looks_like_name(piece.text())) pieces.push_back(std::move(piece));
    }
  };
  for (int i = 0; i < static_cast<int>(chars.size()); ++i) {
    const char32_t c = chars[i];
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x2028 || c == 0x2029) {
      flush(i);
      piece_start = i + 1;
    }
  }
  flush(static_cast<int>(chars.size()));
  if (pieces.empty()) return {e};
  return pieces;
}

std::vector<SpanMatch> match_spans(const Regex& pattern, std::string_view text, int group) {
  std::vector<SpanMatch> out;
  utf8::OffsetMap offsets(text);
  for (const auto& m : pattern.find_all(text)) {
    const auto& g = m.span(static_cast<std::size_t>(group));
    // An optional group may take no part in a match; such a match yields no span.
    if (!g.matched) continue;
    out.push_back({offsets.code_point(g.start), offsets.code_point(g.end), std::string(m.group(group))});
  }
  return out;
}

std::optional<StructuredAddressMatch> address_match(const Regex::Match& m, const utf8::OffsetMap& offsets) {
  std::string_view raw = m.str();
  std::string_view matched = unicode::trim(raw);
  // "Via Roma 12, Milano." loses its full stop and, starting at 0, ends at 19. Trimming repeats
  // because removing a mark can expose whitespace or another mark.
  while (!matched.empty() && (matched.back() == '.' || matched.back() == ',' || matched.back() == ';'))
    matched = unicode::trim(matched.substr(0, matched.size() - 1));
  if (matched.empty()) return std::nullopt;
  // matched is still a view into raw, so the pointer difference is the number of bytes trimmed in
  // front.
  const int start = offsets.code_point(m.start() + static_cast<std::size_t>(matched.data() - raw.data()));
  return StructuredAddressMatch{start, start + static_cast<int>(utf8::length(matched)), std::string(matched)};
}

// Copies of the loader share one slot. The model source is asked for again on each call, and
// without one the caller gets a NoOpNER instead of null. The pack must still exist when the loader
// runs.
NERModelLoader model_loader_for(const LanguagePack* pack) {
  auto slot = std::make_shared<AdapterSlot>();
  return [pack, slot]() -> std::shared_ptr<const NERModel> {
    std::optional<ModelSource> source = pack->model_source();
    if (!source) return std::make_shared<NoOpNER>();
    return slot->get_or_create(*source, {});
  };
}

}  // namespace quorvel::language::packs
