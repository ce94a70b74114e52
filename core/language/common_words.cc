/*
 * Loads a pack's word list into one string and answers membership by binary search over views into
 * that string. Each language's list sits in its own function-local static, filled the first time
 * its code is asked for and kept for the rest of the run.
 */
#include "core/language/common_words.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/language/data_dir.h"

namespace quorvel::language {

// The views point into text_, not the parameter, so they hold only while this object's string
// stays put.
CommonWords::CommonWords(std::string text) : text_(std::move(text)) {
  std::string_view rest(text_);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view word = rest.substr(0, end);
    // Drops the carriage return of a CRLF file, which would otherwise make "bank\r" differ from
    // "bank".
    if (!word.empty() && word.back() == '\r') word.remove_suffix(1);
    if (!word.empty()) words_.push_back(word);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  // The file is sorted; a hand edit that is not still works.
  if (!std::is_sorted(words_.begin(), words_.end())) std::sort(words_.begin(), words_.end());
}

CommonWords CommonWords::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  // Returned as a temporary, so the object is built directly in the caller's variable and its
  // views stay valid.
  return CommonWords(std::move(text).str());
}

bool CommonWords::contains(std::string_view word) const {
  return std::binary_search(words_.begin(), words_.end(), word);
}

const CommonWords& common_words(std::string_view code) {
  // Each read on first use only: a document in one language never loads the other four.
  static const CommonWords kNone;
  auto load = [](const char* pack) { return CommonWords::load(pack_data_dir(pack) / "common_words.txt"); };
  if (code == "en") {
    static const CommonWords words = load("english");
    return words;
  }
  if (code == "de") {
    static const CommonWords words = load("german");
    return words;
  }
  if (code == "es") {
    static const CommonWords words = load("spanish");
    return words;
  }
  if (code == "it") {
    static const CommonWords words = load("italian");
    return words;
  }
  if (code == "ru") {
    static const CommonWords words = load("russian");
    return words;
  }
  return kNone;
}

}  // namespace quorvel::language
