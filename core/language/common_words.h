// The common words of a language: its pack's common_words.txt, built from Debian's word lists
// by tools/common_words/build_common_words.py (sources and licences: common_words.meta.json
// beside the packs). Lower-case words that are not also frequent given names or surnames
// ("bank", "certificate", "plan"; German nouns too: "summe", "rolle"). A person finding made
// only of such words is a capitalised common word unless the document shows it is a name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::language {

class CommonWords {
 public:
  CommonWords() = default;
  // `text`: one case-folded word a line, sorted by byte value.
  explicit CommonWords(std::string text);
  // An empty lexicon when the file cannot be read.
  static CommonWords load(const std::filesystem::path& path);

  // `word` case-folded ("bank", not "Bank").
  bool contains(std::string_view word) const;
  bool empty() const { return words_.empty(); }

 private:
  std::string text_;
  std::vector<std::string_view> words_;  // into text_
};

// The lexicon of the pack with this code ("en", "de", "es", "it", "ru"), read once on first
// use; empty for any other code or when the pack's file is missing. Thread-safe.
const CommonWords& common_words(std::string_view code);

}  // namespace quorvel::language
