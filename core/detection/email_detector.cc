#include "core/detection/email_detector.h"

#include "core/text/regex.h"
#include "core/text/utf8.h"

namespace quorvel {

const std::string& EmailDetector::name() const {
  static const std::string kName = "email";
  return kName;
}

std::vector<Entity> EmailDetector::detect(const std::vector<TextBlock>& blocks, const DetectionContext&) const {
  // Domain labels may be internationalised, in Unicode ("пример.рф") or in their ASCII form
  // ("xn--e1afmkfd.xn--p1ai"); a top-level label is letters or an "xn--" label. The local
  // part is ASCII and starts a word ("письмоivan@" is no address).
  static const Regex kPattern(
      R"((?<![\p{L}\p{N}._%+\-])[A-Za-z0-9._%+\-]+@[\p{L}\p{N}](?:[\p{L}\p{N}\-]{0,62}[\p{L}\p{N}])?)"
      R"((?:\.[\p{L}\p{N}](?:[\p{L}\p{N}\-]{0,62}[\p{L}\p{N}])?)*\.(?:\p{L}{2,}|xn--[A-Za-z0-9\-]{0,58}[A-Za-z0-9])(?![\p{L}\p{N}\-]))");
  std::vector<Entity> out;
  for (const auto& block : blocks) {
    if (block.text.find('@') == std::string::npos) continue;
    utf8::OffsetMap map(block.text);
    for (const auto& m : kPattern.find_all(block.text))
      out.emplace_back(TokenType::EMAIL, std::string(m.str()),
                       TextSpan(block.block_id, map.code_point(m.start()), map.code_point(m.end())), name());
  }
  return out;
}

}  // namespace quorvel
