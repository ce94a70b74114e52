/*
 * Turns lists of terms into regular expressions and applies them to text blocks. parse_terms
 * splits a file into lines and hands each one to parse_term, and the CompiledTerms constructor
 * compiles the resulting terms once for all blocks. mask_occurrences then creates findings, and
 * drop_kept removes those that a keep term covers. Findings from mask_occurrences must already be
 * in the list when drop_kept runs, or keep terms have no effect on them.
 */
#include "core/manual_mask/terms.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/io/files.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::manual_mask {
namespace {

// A run of whitespace becomes one \s+, so a term typed with a single space still matches across a
// line break or double space: "A. B" gives "A\.\s+B".
std::string escape(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  bool in_space = false;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(s, pos);
    if (unicode::is_space(cp)) {
      if (!in_space) out += "\\s+";
      in_space = true;
      continue;
    }
    in_space = false;
    // The cp < 0x80 test must precede the cast: U+012E would be cut to 0x2E and be mistaken for a
    // full stop.
    if (cp < 0x80 && std::string_view("\\^$.|?*+()[]{}-&#/").find(static_cast<char>(cp)) != std::string_view::npos)
      out.push_back('\\');
    out.append(s.substr(start, pos - start));
  }
  return out;
}

std::optional<TokenType> type_named(std::string_view name) {
  const std::string upper = unicode::to_upper(name);
  for (TokenType t : kAllTokenTypes)
    if (name == label(t) || upper == member_name(t) || upper == unicode::to_upper(label(t))) return t;
  return std::nullopt;
}

// An empty `where` leaves the location out, so that parse_terms can put its own file and line in
// front.
Regex compile_pattern(const std::string& pattern, const std::string& where, bool caseless = false) {
  try {
    return caseless ? Regex(pattern, Regex::kCaseless) : Regex(pattern);
  } catch (const std::invalid_argument& e) {
    throw TermsError((where.empty() ? "" : where + ": ") + "invalid pattern: " + e.what());
  }
}

// Plain terms of one type as one case-insensitive alternation between word boundaries,
// longest first; each pattern as its own expression.
std::vector<std::pair<TokenType, Regex>> compile(const std::vector<MatterTerm>& terms, const std::string& where) {
  std::map<TokenType, std::vector<std::string>> plain;
  std::vector<std::pair<TokenType, Regex>> out;
  for (const auto& t : terms) {
    // Patterns are compiled as written: case-sensitive and without the word boundaries that plain
    // terms get.
    if (t.pattern)
      out.emplace_back(t.type, compile_pattern(t.text, where));
    else
      plain[t.type].push_back(t.text);
  }
  for (auto& [type, texts] : plain) {
    // The alternation takes the first branch that fits, so with "Falcon" ahead of "Falcon Nine"
    // the longer term would never be found. Ties are sorted by text, which makes the expression
    // independent of the input order.
    std::sort(texts.begin(), texts.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    std::string alternation;
    for (const auto& t : texts) alternation += (alternation.empty() ? "" : "|") + escape(t);
    // Lookarounds are used because \b fails after punctuation: "Acme Inc." followed by a space
    // matches here, while "Falcon" inside "Falcons" does not.
    out.emplace_back(type,
                     compile_pattern(R"((?<![\p{L}\p{N}_])(?:)" + alternation + R"()(?![\p{L}\p{N}_]))", where, true));
  }
  return out;
}

}  // namespace

MatterTerm parse_term(std::string_view type, std::string_view text) {
  MatterTerm term;
  if (!unicode::trim(type).empty()) {
    auto t = type_named(unicode::trim(type));
    if (!t) throw TermsError("unknown token type '" + std::string(unicode::trim(type)) + "'");
    term.type = *t;
  }
  text = unicode::trim(text);
  if (text.substr(0, 3) == "re:") {
    term.pattern = true;
    // What follows "re:" is not trimmed again, so a space right after the prefix belongs to the
    // pattern.
    text.remove_prefix(3);
    if (text.empty()) throw TermsError("empty pattern");
    // The compiled result is thrown away; this only reports a bad pattern while its line is still
    // known.
    compile_pattern(std::string(text), "");
  }
  if (text.empty()) throw TermsError(type.empty() ? "empty term" : "a type without a term");
  term.text = std::string(text);
  return term;
}

std::vector<MatterTerm> parse_terms(std::string_view content, const std::string& name) {
  std::vector<MatterTerm> terms;
  std::size_t pos = 0;
  for (int line_no = 1; pos <= content.size(); ++line_no) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    pos = end + 1;
    const std::string where = name + ":" + std::to_string(line_no);
    if (!utf8::is_valid(line)) throw TermsError(where + ": not UTF-8 text");
    if (line_no == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped but still counted, so the numbers in messages match the file.
    if (unicode::trim(line).empty()) {
      if (end == content.size()) break;
      continue;
    }
    std::string_view type;
    // The first tab ends the type, so a pattern line without a type has to write a tab as \t.
    if (std::size_t tab = line.find('\t'); tab != std::string_view::npos) {
      type = unicode::trim(line.substr(0, tab));
      line.remove_prefix(tab + 1);
      // parse_term would read an empty type as the default one, so a line starting with a tab is
      // refused here.
      if (type.empty()) throw TermsError(where + ": unknown token type ''");
    }
    MatterTerm term;
    try {
      term = parse_term(type, line);
    } catch (const TermsError& e) {
      throw TermsError(where + ": " + e.what());
    }
    terms.push_back(std::move(term));
    if (end == content.size()) break;
  }
  return terms;
}

std::vector<MatterTerm> read_terms_file(const std::filesystem::path& path) {
  std::string content;
  try {
    content = io::read_file(path);
  } catch (const std::system_error& e) {
    throw TermsError(path.string() + ": cannot read the terms file: " + e.code().message());
  }
  return parse_terms(content, path.string());
}

CompiledTerms::CompiledTerms(const std::vector<MatterTerm>& mask, const std::vector<MatterTerm>& keep) {
  for (auto& [type, regex] : compile(mask, "mask terms")) mask_.push_back({type, std::move(regex)});
  for (auto& [type, regex] : compile(keep, "keep terms")) keep_.push_back({type, std::move(regex)});
}

std::vector<Entity> CompiledTerms::mask_occurrences(const std::vector<TextBlock>& blocks) const {
  std::vector<Entity> out;
  if (mask_.empty()) return out;
  for (const auto& b : blocks) {
    std::optional<utf8::OffsetMap> offsets;
    for (const auto& m : mask_) {
      for (const auto& hit : m.regex.find_all(b.text)) {
        // A pattern such as "x*" also matches the empty string, which would give findings without
        // text.
        if (hit.end() <= hit.start()) continue;
        // Hits are byte offsets and spans are code points: in "é Falcon" the term starts at byte 3
        // but code point 2. The map is built at most once a block, and only if something matched.
        if (!offsets) offsets.emplace(b.text);
        out.emplace_back(m.type, std::string(hit.str()),
                         TextSpan(b.block_id, offsets->code_point(hit.start()), offsets->code_point(hit.end())),
                         kMaskTermDetector);
      }
    }
  }
  return out;
}

void CompiledTerms::drop_kept(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities) const {
  if (keep_.empty() || entities.empty()) return;
  // The keys are views of the block ids, not copies, so the map must not outlive `blocks`.
  std::unordered_map<std::string_view, std::vector<std::pair<int, int>>> kept;
  for (const auto& b : blocks) {
    std::optional<utf8::OffsetMap> offsets;
    for (const auto& k : keep_) {
      for (const auto& hit : k.regex.find_all(b.text)) {
        if (hit.end() <= hit.start()) continue;
        if (!offsets) offsets.emplace(b.text);
        kept[b.block_id].emplace_back(offsets->code_point(hit.start()), offsets->code_point(hit.end()));
      }
    }
  }
  if (kept.empty()) return;
  std::erase_if(entities, [&](const Entity& e) {
    auto it = kept.find(e.span().block_id());
    if (it == kept.end()) return false;
    for (const auto& [start, end] : it->second) {
      // The finding must lie wholly inside one occurrence. With "Falcon" kept at [8, 14) in
      // "Project Falcon", a finding [8, 14) goes and [0, 14) stays.
      if (e.span().start() >= start && e.span().end() <= end) return true;
    }
    return false;
  });
}

}  // namespace quorvel::manual_mask
