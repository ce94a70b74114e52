// Exact phrase patterns with a label, matched on token texts (longest match wins,
// left to right, no overlaps).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/nlp/pipeline.h"

namespace quorvel::nlp {

class EntityRuler {
 public:
  EntityRuler(const Tokenizer& tokenizer, std::vector<RulerPattern> patterns);
  // Matches over the tokens of `text`.
  std::vector<Entity> match(std::string_view text, const std::vector<Token>& tokens) const;
  const std::vector<RulerPattern>& patterns() const { return patterns_; }

  std::string to_jsonl() const;
  static std::vector<RulerPattern> parse_jsonl(std::string_view text);

 private:
  struct Compiled {
    std::vector<std::string> words;  // lower-cased when ignore_case
    std::size_t pattern;
  };
  std::vector<RulerPattern> patterns_;
  std::vector<Compiled> compiled_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_first_;  // first word -> compiled
};

}  // namespace quorvel::nlp
