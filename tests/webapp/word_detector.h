// A detector for route tests: finds every occurrence of a few fixed words, so a test does
// not depend on which real detectors this build has.
#pragma once

#include <string>
#include <vector>

#include "core/detection/base.h"

namespace quorvel::testing {

class WordDetector : public Detector {
 public:
  WordDetector(std::string name, TokenType type, std::vector<std::string> words)
      : name_(std::move(name)), type_(type), words_(std::move(words)) {}
  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return type_; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext&) const override {
    std::vector<Entity> out;
    for (const auto& b : blocks)
      for (const auto& w : words_)
        for (std::size_t pos = b.text.find(w); pos != std::string::npos; pos = b.text.find(w, pos + 1)) {
          int start = static_cast<int>(utf8_length(b.text.substr(0, pos)));
          out.emplace_back(type_, w, TextSpan(b.block_id, start, start + static_cast<int>(utf8_length(w))), name_);
        }
    return out;
  }

 private:
  static std::size_t utf8_length(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }
  std::string name_;
  TokenType type_;
  std::vector<std::string> words_;
};

}  // namespace quorvel::testing
