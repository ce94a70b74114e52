/*
 * Finds labelled phrases by comparing whole token texts. The constructor cuts each pattern with
 * the tokenizer it is given and files it under its case-folded first word; match() looks up tokens
 * in that index and compares full phrases only for the candidates found. Texts must be tokenized
 * the same way as the patterns, or the words will not line up. The JSONL pair turns the patterns
 * into text, one object per line, and back.
 */
#include "core/nlp/entity_ruler.h"

#include <sstream>

#include "core/errors.h"
#include "core/text/unicode.h"

namespace quorvel::nlp {

EntityRuler::EntityRuler(const Tokenizer& tokenizer, std::vector<RulerPattern> patterns)
    : patterns_(std::move(patterns)) {
  for (std::size_t p = 0; p < patterns_.size(); ++p) {
    const auto& pat = patterns_[p];
    if (pat.label.empty()) throw QuorvelError("entity ruler pattern without a label");
    Compiled c{{}, p};
    for (const auto& t : tokenizer.tokenize(pat.pattern)) {
      std::string w(pat.pattern.substr(t.byte_start, t.byte_end - t.byte_start));
      c.words.push_back(pat.ignore_case ? unicode::fold_case(w) : w);
    }
    // A pattern that yields no tokens is never matched, yet it stays in patterns_, which is why
    // Compiled keeps its own index p.
    if (c.words.empty()) continue;
    // Index case-insensitively; compare exactly (or folded) when matching.
    by_first_[unicode::fold_case(c.words[0])].push_back(compiled_.size());
    compiled_.push_back(std::move(c));
  }
}

std::vector<Entity> EntityRuler::match(std::string_view text, const std::vector<Token>& tokens) const {
  std::vector<Entity> out;
  if (compiled_.empty()) return out;
  auto word = [&](std::size_t i) {
    return text.substr(tokens[i].byte_start, tokens[i].byte_end - tokens[i].byte_start);
  };
  for (std::size_t i = 0; i < tokens.size();) {
    auto it = by_first_.find(unicode::fold_case(word(i)));
    std::size_t best_len = 0;
    const Compiled* best = nullptr;
    if (it != by_first_.end()) {
      for (std::size_t ci : it->second) {
        const Compiled& c = compiled_[ci];
        // Only a strictly longer candidate can replace the best one, so of two equally long
        // matches the pattern added first wins. The second test keeps word(i + k) within the
        // tokens.
        if (c.words.size() <= best_len || i + c.words.size() > tokens.size()) continue;
        bool fold = patterns_[c.pattern].ignore_case;
        bool ok = true;
        for (std::size_t k = 0; k < c.words.size() && ok; ++k) {
          std::string_view w = word(i + k);
          ok = fold ? unicode::fold_case(w) == c.words[k] : w == c.words[k];
        }
        if (ok) {
          best_len = c.words.size();
          best = &c;
        }
      }
    }
    if (best) {
      out.push_back({tokens[i].start, tokens[i + best_len - 1].end, patterns_[best->pattern].label});
      i += best_len;
    } else {
      ++i;
    }
  }
  return out;
}

std::string EntityRuler::to_jsonl() const {
  std::string out;
  for (const auto& p : patterns_) {
    nlohmann::json j{{"label", p.label}, {"pattern", p.pattern}};
    if (p.ignore_case) j["ignore_case"] = true;
    out += j.dump() + "\n";
  }
  return out;
}

std::vector<RulerPattern> EntityRuler::parse_jsonl(std::string_view text) {
  std::vector<RulerPattern> out;
  std::istringstream in{std::string(text)};
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (unicode::trim(line).empty()) continue;
    // With exceptions off, malformed JSON gives a discarded value, which is_object() rejects, so
    // it ends in the same error as a wrong object.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("label") || !j["label"].is_string() || !j.contains("pattern") ||
        !j["pattern"].is_string())
      throw QuorvelError("entity ruler patterns: line " + std::to_string(n) + " is not a pattern");
    out.push_back({j["label"].get<std::string>(), j["pattern"].get<std::string>(),
                   j.value("ignore_case", false)});
  }
  return out;
}

}  // namespace quorvel::nlp
