// A detector that finds fixed surfaces, so writers can be tested without the real detectors.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/detection/base.h"
#include "core/text/utf8.h"

namespace quorvel::testing {

// Finds surfaces by plain, case-sensitive substring search, and every hit becomes an entity of the
// one type the detector was built with. surface_registry wraps one such detector for people and a
// second for emails when the list is not empty, so a test decides exactly what is found.
class SurfaceDetector : public Detector {
 public:
  SurfaceDetector(std::vector<std::string> surfaces, TokenType type)
      : surfaces_(std::move(surfaces)), type_(type), name_("test_surface_" + std::string(label(type))) {}
  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return type_; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext&) const override {
    std::vector<Entity> out;
    for (const auto& b : blocks) {
      // find works in bytes while spans count code points: after a leading "é" in UTF-8, byte 2 is
      // code point 1.
      utf8::OffsetMap map(b.text);
      for (const auto& s : surfaces_) {
        // Stepping one byte at a time keeps overlapping hits: "aa" in "aaa" is found at 0 and 1.
        for (std::size_t at = b.text.find(s); at != std::string::npos; at = b.text.find(s, at + 1))
          out.emplace_back(type_, s, TextSpan(b.block_id, map.code_point(at), map.code_point(at + s.size())), name_);
      }
    }
    return out;
  }

 private:
  std::vector<std::string> surfaces_;
  TokenType type_;
  std::string name_;
};

inline std::unique_ptr<DetectorRegistry> surface_registry(std::vector<std::string> people,
                                                          std::vector<std::string> emails = {}) {
  auto r = std::make_unique<DetectorRegistry>();
  r->register_detector(std::make_shared<SurfaceDetector>(std::move(people), TokenType::PERSON));
  if (!emails.empty()) r->register_detector(std::make_shared<SurfaceDetector>(std::move(emails), TokenType::EMAIL));
  return r;
}

}  // namespace quorvel::testing
