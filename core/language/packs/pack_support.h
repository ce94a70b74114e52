// Pieces the German, Italian and Spanish packs share: trimming and normalisation, legal-form
// tests built from one alternation, span bookkeeping and the re-slicing of entities inside
// their blocks. Each pack keeps its own word lists and patterns; only the mechanics live here.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/language/base.h"
#include "core/models.h"
#include "core/text/regex.h"
#include "core/text/utf8.h"

namespace quorvel::language::packs {

// The characters the packs strip from both ends before comparing a span with a word list.
inline constexpr std::string_view kTrimChars = " \t\n\r.,;:\"()";

// `text` with every ASCII character of `chars` stripped from both ends.
std::string_view strip_ascii(std::string_view text, std::string_view chars);
// Strip kTrimChars, collapse white-space runs to one space, case-fold.
std::string normalize_trimmed(std::string_view text);

// Runs of letters (Unicode), in order.
std::vector<std::string> letter_runs(std::string_view text);
bool has_any_digit(std::string_view text);

// One capitalised word of letters, optionally joined by a hyphen to a second ("Becker",
// "Krüger-Hansen", "D'Amico"): what a surname standing alone looks like.
bool looks_like_single_name(std::string_view text);

// A pack's legal forms as one alternation, compiled twice: as a suffix of a span and as the
// words right after a span in its block.
class LegalForms {
 public:
  // `alternation`: the forms in the order they are tried; `separators`: a character-class body
  // of what may stand between a span and a following form (1 to 3 of them).
  LegalForms(std::string_view alternation, bool caseless, std::string_view separators = ",.\\s");
  // The trimmed text ends with a form (an optional period after it) that stands at the start
  // or after white space or a comma.
  bool is_suffix_of(std::string_view text) const;
  // Code-point end of a form that starts after 1-3 separators at code point `position` of
  // `block_text` and is followed by no word character; absent when there is none.
  std::optional<int> right_after(std::string_view block_text, int position) const;
  // Every match of the bare alternation (for building larger patterns).
  const std::string& alternation() const { return alternation_; }

 private:
  std::string alternation_;
  Regex suffix_;
  Regex after_;
};

using SpanKey = std::tuple<std::string, int, int>;
SpanKey key_of(const Entity& e);

// Block texts by block id.
class BlockIndex {
 public:
  explicit BlockIndex(const std::vector<TextBlock>& blocks);
  // Null when the id is unknown.
  const std::string* text_of(const std::string& block_id) const;

 private:
  std::unordered_map<std::string, const std::string*> texts_;
};

// The same entity over code points [start, end) of its block, with the block's text there.
Entity respan(const Entity& e, std::string_view block_text, int start, int end);

// Drops every entity that lies inside another entity of the same block with a different
// extent (equal spans are all kept); the order of the rest is unchanged.
std::vector<Entity> drop_nested(std::vector<Entity> entities);

// Code points at the start of `text` covered by `prefix` (a pattern anchored with \A or ^);
// 0 when it does not match there.
int leading_length(const Regex& prefix, std::string_view text);

// The entity with a leading title or honorific ("Herrn", "Dr. med.", "sig.ra", "Dña.") cut
// off, so that the span, and with it the person's key, is the name alone. Unchanged when
// nothing or everything would be cut.
Entity without_leading_title(const Entity& e, const Regex& titles, const BlockIndex& blocks);

// A model span that runs over a line break (a name, then a job title on the next line of a
// signature): its trimmed lines that `looks_like_name` accepts, each as an entity of its own.
// The entity itself when it holds no line break or no line is accepted (a name wrapped over
// two lines stays whole).
std::vector<Entity> name_lines(const Entity& e, const BlockIndex& blocks, bool (*looks_like_name)(std::string_view));

// One match of a fallback or structured pattern, in code points of its block.
struct SpanMatch {
  int start = 0;
  int end = 0;
  std::string text;
};

// A pack's loader: no model source gives a fresh NoOpNER (so a model installed later is
// seen on the next call); otherwise the pack's one process-wide adapter, created on first
// use under a lock. `pack` must outlive the loader (packs live for the process).
NERModelLoader model_loader_for(const LanguagePack* pack);

// Every match of `pattern` in `text` (the given group's extent and text), in code points.
std::vector<SpanMatch> match_spans(const Regex& pattern, std::string_view text, int group = 0);

// An address match with white space and trailing periods, commas and semicolons removed;
// absent when nothing is left.
std::optional<StructuredAddressMatch> address_match(const Regex::Match& m, const utf8::OffsetMap& offsets);

}  // namespace quorvel::language::packs
