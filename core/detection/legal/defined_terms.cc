#include "core/detection/legal/defined_terms.h"

#include "core/text/regex.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

const std::string kOpen = R"(["“”«„‚‘'‹])";
const std::string kClose = R"(["“”»‘’'›])";
// Inside the quotes: an optional article, then a capitalised term of up to 60 characters.
const std::string kTerm = kOpen + R"(\s*(?:(?i:the|el|la|los|las|il|lo|gli|le|i|der|die|das)\s+|(?i:l)['’])?)" +
                          R"((?<term>\p{Lu}[^"“”«»„‚‘’'‹›\n()]{0,59}?)\s*)" + kClose;
// Words that may stand between a definition marker and the quoted term.
const std::string kFiller =
    R"((?:(?:(?i:the|each|a|an|together|collectively|individually|jointly|also|as|referred\s+to\s+as|)"
    R"(called|hereinafter|herein|anche|denominad[oa]s?|genannt|bezeichnet|по\s+тексту|также)\b|[—–,:-])\s*))";

// "(" directly followed (after fillers) by a quoted term.
const Regex& parenthetical() {
  static const Regex r(R"(\(\s*)" + kFiller + "*" + kTerm);
  return r;
}

// Further quoted terms in the same parentheses: (each a "Party" and together the "Parties").
const Regex& more_terms() {
  static const Regex r(R"re(\G[^()"“”«»„‚‘’'‹›\n]{0,40}?)re" + kTerm);
  return r;
}

// A definition marker, then a quoted term or (Russian, German) one capitalised word.
const Regex& marker() {
  static const Regex r(
      R"((?<![\p{L}\p{N}])(?i:hereinafter(?:\s+(?:referred\s+to\s+as|called))?|referred\s+to\s+as|)"
      R"(далее(?:\s+по\s+тексту)?(?:\s+именуем\w+)?|именуем\w+\s+в\s+дальнейшем|в\s+дальнейшем\s+именуем\w+|)"
      R"(en\s+adelante|en\s+lo\s+sucesivo|di\s+seguito(?:\s+anche)?|in\s+seguito|d['’]ora\s+in\s+(?:poi|avanti)|)"
      R"(im\s+Folgenden|nachfolgend|nachstehend))"
      R"([\s,]*)" + kFiller + "*" + "(?:" + kTerm + R"(|(?<word>\p{Lu}\p{Ll}[\p{L}-]*)(?![\p{L}\p{N}])))");
  return r;
}

// A definition entry: "Borrower" means / «Товар» означает / „Kaufsache“ bedeutet.
const Regex& entry() {
  static const Regex r(kTerm +
                       R"(\s*(?:[—–-]\s*)?(?=(?i:means|shall\s+mean|has\s+the\s+meaning|includes|refers\s+to|)"
                       R"(означает|означают|понимается|bedeutet|bezeichnet|significa|indica|designa)\b))");
  return r;
}

// A definition needs a quote or a marker word; most blocks have neither.
bool may_define(std::string_view text) {
  for (std::string_view needle : {"\"", "“", "”", "«", "„", "'", "‘", "’", "дальнейш", "далее", "Folgenden",
                                  "nachfolgend", "nachstehend"})
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::vector<DefinedTerm> find_defined_terms(const std::vector<TextBlock>& blocks) {
  std::vector<DefinedTerm> out;
  for (const auto& b : blocks) {
    if (!may_define(b.text)) continue;
    utf8::OffsetMap offsets(b.text);
    std::size_t found_before = out.size();
    auto add = [&](const Regex::Match& m, const char* group, std::size_t marker_byte, bool follows_party) {
      auto g = m.span(group);
      if (!g || !g->matched) return;
      std::string_view term = std::string_view(b.text).substr(g->start, g->end - g->start);
      while (!term.empty() && (term.back() == ' ' || term.back() == ',' || term.back() == '.')) term.remove_suffix(1);
      if (term.empty()) return;
      int ts = offsets.code_point(g->start);
      for (std::size_t i = found_before; i < out.size(); ++i)
        if (out[i].term_start == ts) return;
      out.push_back({std::string(term), b.block_id, offsets.code_point(marker_byte), ts,
                     ts + static_cast<int>(utf8::length(term)), follows_party});
    };
    for (const auto& m : parenthetical().find_all(b.text)) {
      add(m, "term", m.start(), true);
      std::size_t pos = m.end();
      while (auto next = more_terms().search(b.text, pos)) {
        if (next->start() != pos || next->end() == pos) break;
        add(*next, "term", m.start(), true);
        pos = next->end();
      }
    }
    for (const auto& m : marker().find_all(b.text)) {
      add(m, "term", m.start(), true);
      add(m, "word", m.start(), true);
    }
    for (const auto& m : entry().find_all(b.text)) add(m, "term", m.start(), false);
  }
  return out;
}

}  // namespace quorvel::legal
