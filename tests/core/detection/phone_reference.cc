// The phone detector as it was before candidate windows: libphonenumber's matcher over
// every whole block, once per region. Kept for the differential test only.
#include "tests/core/detection/phone_reference.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include "core/detection/phone_detector.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::testing {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr std::array<const char*, 3> kDefaultRegions = {"RU", "GB", "US"};
// The matcher's own default limit on candidates tried per text.
constexpr int kMaxTries = 65535;

bool is_default_region(const std::string& region) {
  return std::find(kDefaultRegions.begin(), kDefaultRegions.end(), region) != kDefaultRegions.end();
}



const Regex& spaced_international_pattern() {
  static const Regex r(R"((?<!\w)\+\d{1,3}\s+\d{3,4}\s+\d{4}\b)");
  return r;
}


// libphonenumber's phone punctuation (its "valid punctuation"; "x" in either case).
bool is_phone_punctuation(char32_t cp) {
  switch (cp) {
    case U'-': case U'x': case U'X': case U'\u2212': case U'\u30FC': case U' ': case U'\u00A0': case U'\u00AD':
    case U'\u200B': case U'\u2060': case U'\u3000': case U'(': case U')': case U'\uFF08': case U'\uFF09':
    case U'\uFF3B': case U'\uFF3D': case U'.': case U'\\': case U'[': case U']': case U'/': case U'~':
    case U'\u2053': case U'\u223C': case U'\uFF5E':
      return true;
    default:
      return (cp >= 0x2010 && cp <= 0x2015) || (cp >= 0xFF0D && cp <= 0xFF0F);
  }
}

// The most digits of any cluster in `text`: digit runs joined by at most four punctuation
// characters. The matcher's candidates are such clusters (plus leading brackets or plus
// signs and an extension), so a number's country code, national prefix and national
// significant number all lie in one cluster.
std::size_t longest_digit_cluster(std::string_view text) {
  std::size_t best = 0, current = 0;
  int gap = 0;  // punctuation characters since the last digit
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8::next(text, pos);
    if (unicode::is_digit(cp)) {
      ++current;
      gap = 0;
      best = std::max(best, current);
    } else if (current > 0 && is_phone_punctuation(cp) && gap < 4) {
      ++gap;
    } else {
      current = 0;
      gap = 0;
    }
  }
  return best;
}

// The fewest digits a cluster needs to hold a number the matcher accepts under `region`
// (leniency VALID): the shortest valid national significant number of the region, or six
// for a number written with its country code (the shortest country code plus number of any
// region). Lengths from libphonenumber's metadata; unknown regions get the floor of two.
std::size_t min_cluster_digits(const std::string& region) {
  static const std::map<std::string, std::size_t> kShortestNational = {
      {"RU", 10}, {"GB", 7}, {"US", 10}, {"DE", 4}, {"IT", 6}};
  constexpr std::size_t kShortestInternational = 6;
  auto it = kShortestNational.find(region);
  return it == kShortestNational.end() ? 2 : std::min(it->second, kShortestInternational);
}

}  // namespace

std::vector<Entity> reference_phone_detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  const std::vector<std::string> regions = PhoneDetector::regions_for_hint(context.language_hint);
  // The spaced international pattern ends in a group of four digits.
  std::size_t least_cluster = 4;
  for (const auto& region : regions) least_cluster = std::min(least_cluster, min_cluster_digits(region));
  std::vector<Entity> out;
  for (const auto& block : blocks) {
    // Prefilter: a region's pass is skipped when no digit cluster is long enough to hold a
    // number valid under it (most prose blocks have none).
    const std::size_t cluster = longest_digit_cluster(block.text);
    if (cluster < least_cluster) continue;
    std::unique_ptr<utf8::OffsetMap> map;
    auto offsets = [&](std::size_t byte_start, std::size_t byte_end) {
      if (!map) map = std::make_unique<utf8::OffsetMap>(block.text);
      return std::make_pair(map->code_point(byte_start), map->code_point(byte_end));
    };
    std::set<std::pair<int, int>> seen;
    for (const auto& region : regions) {
      if (cluster < min_cluster_digits(region)) continue;
      PhoneNumberMatcher matcher(util, block.text, region, PhoneNumberMatcher::VALID, kMaxTries);
      PhoneNumberMatch match;
      while (matcher.HasNext() && matcher.Next(&match)) {
        const std::string& raw = match.raw_string();
        if (PhoneDetector::is_report_number(raw)) continue;
        auto span = offsets(static_cast<std::size_t>(match.start()), static_cast<std::size_t>(match.end()));
        if (!seen.insert(span).second) continue;
        std::optional<std::string> normalized;
        if (!is_default_region(region)) {
          std::string_view lead = raw;
          while (!lead.empty()) {
            std::size_t pos = 0;
            if (!unicode::is_space(utf8::next(lead, pos))) break;
            lead.remove_prefix(pos);
          }
          if (!lead.starts_with("+") && util.IsPossibleNumber(match.number())) {
            std::string e164;
            util.Format(match.number(), PhoneNumberUtil::E164, &e164);
            normalized = e164;
          }
        }
        out.emplace_back(TokenType::PHONE, raw, TextSpan(block.block_id, span.first, span.second), "phone",
                         std::nullopt, normalized);
      }
    }
    if (block.text.find('+') != std::string::npos) {
      for (const auto& m : spaced_international_pattern().find_all(block.text)) {
        auto span = offsets(m.start(), m.end());
        if (!seen.insert(span).second) continue;
        out.emplace_back(TokenType::PHONE, std::string(m.str()), TextSpan(block.block_id, span.first, span.second),
                         "phone");
      }
    }
  }
  return out;
}

}  // namespace quorvel::testing
