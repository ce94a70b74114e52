// Rule-based word tokenizer per language. Offsets are Unicode code points of the input text
// (half-open), with the byte range kept alongside for slicing.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvel::nlp {

struct Token {
  int start = 0;       // code points
  int end = 0;
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
  bool sentence_start = false;  // first token of a sentence (see Tokenizer::tokenize)
  bool line_start = false;      // a line break lies between it and the previous token
};

class Tokenizer {
 public:
  // `lang` is a two-letter code ("en", "de", "es", "it", "ru"); other codes get the generic
  // rules. Abbreviations (lower-case, without the final period) keep their period attached.
  explicit Tokenizer(std::string lang = "xx");
  Tokenizer(std::string lang, std::vector<std::string> abbreviations);

  // Splits `text` (UTF-8) into tokens and marks sentence starts: a sentence ends after
  // ".", "!", "?" or "…" followed by a capital letter, digit, quote or line break, at a blank
  // line, and after at most kMaxSentence tokens.
  std::vector<Token> tokenize(std::string_view text) const;

  const std::string& lang() const { return lang_; }
  const std::vector<std::string>& abbreviations() const { return abbreviation_list_; }

  // The tokenizer settings as JSON text, and back.
  std::string to_json() const;
  static Tokenizer from_json(std::string_view json);

  static constexpr int kMaxSentence = 200;

 private:
  std::string lang_;
  std::vector<std::string> abbreviation_list_;
  std::unordered_set<std::string> abbreviations_;
};

// The default abbreviation list of a language.
std::vector<std::string> default_abbreviations(std::string_view lang);

}  // namespace quorvel::nlp
