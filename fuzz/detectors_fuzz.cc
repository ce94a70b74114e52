// Every pattern detector, the date detector and the e-mail and phone detectors on arbitrary
// text in one block: none throws, and every finding is a non-empty code-point span inside
// the block whose text is that part of the block. The first byte picks the language hint.
// The pattern detectors also run as one pass, with the block's profile and with a profile
// that opens every prefilter: all three runs must give the same findings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/email_detector.h"
#include "core/detection/phone_detector.h"
#include "core/detection/regex_detectors/date_detector.h"
#include "core/detection/regex_detectors/pattern_pass.h"
#include "core/detection/regex_detectors/regex_detectors.h"
#include "core/text/utf8.h"
#include "fuzz/fuzz_support.h"

using namespace quorvel;

namespace {
const std::vector<std::shared_ptr<const Detector>>& detectors() {
  static const auto all = [] {
    std::vector<std::shared_ptr<const Detector>> v;
    v.push_back(std::make_shared<DateDetector>());
    for (auto& d : pattern_detectors()) v.push_back(d);
    v.push_back(std::make_shared<EmailDetector>());
    v.push_back(std::make_shared<PhoneDetector>());
    return v;
  }();
  return all;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* kHints[] = {nullptr, "ru", "en", "ru+en", "es", "de", "it", "und"};
  DetectionContext context;
  if (const char* hint = kHints[data[0] % 8]) context.language_hint = hint;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Parsers hand detectors valid UTF-8 only.
  if (!utf8::is_valid(text)) return 0;
  std::vector<TextBlock> blocks{TextBlock{"line/0", std::string(text), {}, std::nullopt}};
  for (const auto& detector : detectors()) {
    for (const Entity& e : detector->detect(blocks, context)) {
      if (e.span().block_id() != "line/0") __builtin_trap();
      fuzz::check_span(text, e.span().start(), e.span().end());
      if (utf8::substr_cp(text, e.span().start(), e.span().end()) != e.text()) __builtin_trap();
    }
  }
  static const auto pattern_list = [] {
    std::vector<const patterns::PatternDetector*> v;
    for (const auto& d : detectors())
      if (const auto* p = dynamic_cast<const patterns::PatternDetector*>(d.get())) v.push_back(p);
    return v;
  }();
  const patterns::PatternPass pass(pattern_list);
  const auto together = pass.run(blocks);
  const auto unfiltered = pass.run(blocks, {patterns::unfiltered_profile(text)});
  for (std::size_t i = 0; i < pattern_list.size(); ++i) {
    if (together[i] != unfiltered[i] || together[i] != pattern_list[i]->detect(blocks, context)) __builtin_trap();
  }
  return 0;
}
