#include "core/detection/email_detector.h"

#include "core/text/regex.h"
#include "core/text/utf8.h"

namespace quorvel {

const std::string& EmailDetector::name() const {
  static const std::string kName = "email";
  return kName;
}

std::vector<Entity> EmailDetector::detect(const std::vector<TextBlock>& blocks, const DetectionContext&) const {
  static const Regex kPattern(
      R"(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9](?:[A-Za-z0-9\-]{0,62}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]{0,62}[A-Za-z0-9])?)*\.[A-Za-z]{2,}\b)");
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
