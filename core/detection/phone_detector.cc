#include "core/detection/phone_detector.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include "core/detection/phone_plan.h"
#include "core/detection/phone_scan.h"
#include "core/detection/phone_windows.h"
#include "core/language/packs/registry.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {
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

const Regex& date_pattern() {
  static const Regex r(R"(^\d{1,2}(?:[-\x{2013}]\d{1,2})?\.\d{1,2}\.\d{2,4}$)");
  return r;
}

const Regex& year_amount_pattern() {
  static const Regex r(R"(^(?:19|20)\d{2}\s*[-\x{2013}]\s*\d[\d\s\x{a0}]*\d$)");
  return r;
}

const Regex& spaced_international_pattern() {
  static const Regex r(R"((?<!\w)\+\d{1,3}\s+\d{3,4}\s+\d{4}\b)");
  return r;
}

std::size_t count_digits(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size())
    if (unicode::is_digit(utf8::next(s, pos))) ++n;
  return n;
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

// One match of the matcher in a window, report numbers already dropped.
struct WindowMatch {
  std::size_t start = 0;  // bytes into the window
  std::string raw;
  std::optional<std::string> normalized;
};

std::string_view without_leading_space(std::string_view raw) {
  while (!raw.empty()) {
    std::size_t pos = 0;
    if (!unicode::is_space(utf8::next(raw, pos))) break;
    raw.remove_prefix(pos);
  }
  return raw;
}

// The window read by the numbering-plan scan (the window `phone_scan::readable` accepted),
// report numbers dropped; nullopt where the scan leaves it to the matcher.
std::optional<std::vector<WindowMatch>> scan_window(std::string_view text, const std::string& region,
                                                    const phone_plan::Plan* plan, phone_scan::SharedFacts& facts) {
  const phone_plan::Plans& plans = phone_plan::Plans::instance();
  auto found = phone_scan::scan_readable(text, *plan, &facts);
  if (!found) return std::nullopt;
  std::vector<WindowMatch> out;
  for (auto& m : *found) {
    std::string raw(text.substr(m.start, m.length));
    if (PhoneDetector::is_report_number(raw)) continue;
    std::optional<std::string> normalized;
    if (!is_default_region(region) && !without_leading_space(raw).starts_with("+")) {
      const phone_plan::Verdict possible = plans.is_possible(m.number);
      if (possible == phone_plan::Verdict::kUndecided) return std::nullopt;
      if (possible == phone_plan::Verdict::kYes)
        normalized = "+" + std::to_string(m.number.country_code) + m.number.nsn;
    }
    out.push_back(WindowMatch{m.start, std::move(raw), std::move(normalized)});
  }
  return out;
}

// libphonenumber's matcher on a window the scan leaves to it.
std::vector<WindowMatch> match_window(const PhoneNumberUtil& util, const std::string& text, const std::string& region) {
  std::vector<WindowMatch> out;
  PhoneNumberMatcher matcher(util, text, region, PhoneNumberMatcher::VALID, kMaxTries);
  PhoneNumberMatch match;
  while (matcher.HasNext() && matcher.Next(&match)) {
    const std::string& raw = match.raw_string();
    if (PhoneDetector::is_report_number(raw)) continue;
    std::optional<std::string> normalized;
    if (!is_default_region(region)) {
      if (!without_leading_space(raw).starts_with("+") && util.IsPossibleNumber(match.number())) {
        std::string e164;
        util.Format(match.number(), PhoneNumberUtil::E164, &e164);
        normalized = e164;
      }
    }
    out.push_back(WindowMatch{static_cast<std::size_t>(match.start()), raw, std::move(normalized)});
  }
  return out;
}

}  // namespace

const std::string& PhoneDetector::name() const {
  static const std::string kName = "phone";
  return kName;
}

std::vector<std::string> PhoneDetector::regions_for_hint(const std::optional<std::string>& hint) {
  std::vector<std::string> regions(kDefaultRegions.begin(), kDefaultRegions.end());
  std::string text = hint ? unicode::to_lower(*hint) : std::string();
  std::replace(text.begin(), text.end(), ',', '+');
  std::set<std::string> codes;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t plus = text.find('+', pos);
    if (plus == std::string::npos) plus = text.size();
    if (plus > pos) codes.insert(text.substr(pos, plus - pos));
    pos = plus + 1;
  }
  for (const auto* pack : language::default_registry().all_packs()) {
    if (!codes.count(pack->code)) continue;
    for (const auto& region : pack->phone_regions)
      if (std::find(regions.begin(), regions.end(), region) == regions.end()) regions.push_back(region);
  }
  return regions;
}

bool PhoneDetector::is_report_number(std::string_view raw) {
  std::string_view text = unicode::trim(raw);
  // A date has a full stop; a year with an amount starts with 19 or 20.
  if (text.find('.') == std::string_view::npos && !text.starts_with("19") && !text.starts_with("20")) return false;
  if (date_pattern().full_match(text)) return true;
  if (year_amount_pattern().full_match(text)) {
    // The part after the first hyphen or en dash: four or more digits make it an amount.
    std::size_t hyphen = text.find('-');
    std::size_t dash = text.find("\xE2\x80\x93");
    std::size_t cut = std::min(hyphen, dash);
    std::size_t skip = cut == hyphen ? 1 : 3;
    return count_digits(text.substr(cut + skip)) >= 4;
  }
  return false;
}

// The matcher is a function of a window's text and the region alone, so a window seen
// before (a repeated number in its repeated context: headers, footers, table cells,
// signature blocks, the same party in every document of a matter) reuses its matches. The
// threads that share a document's blocks share this too.
struct PhoneDetector::Memo {
  using Matches = std::shared_ptr<const std::vector<WindowMatch>>;

  explicit Memo(std::size_t limit) : limit_bytes(limit) {}

  Matches find(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = matches.find(key);
    return it == matches.end() ? nullptr : it->second;
  }

  void add(std::string key, Matches found) {
    std::size_t bytes = key.size() + kEntryOverhead;
    for (const auto& m : *found) bytes += sizeof(WindowMatch) + m.raw.size();
    std::lock_guard lock(mutex);
    if (held_bytes + bytes > limit_bytes) {
      matches.clear();
      held_bytes = 0;
    }
    if (matches.emplace(std::move(key), std::move(found)).second) held_bytes += bytes;
  }

  static constexpr std::size_t kEntryOverhead = 96;  // node, hash slot, control blocks
  const std::size_t limit_bytes;
  std::mutex mutex;
  std::unordered_map<std::string, Matches> matches;
  std::size_t held_bytes = 0;
};

PhoneDetector::PhoneDetector(std::size_t memo_bytes) : memo_(std::make_unique<Memo>(memo_bytes)) {}

PhoneDetector::~PhoneDetector() = default;

std::vector<Entity> PhoneDetector::detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const {
  return detect_range(blocks, 0, blocks.size(), context);
}

std::vector<Entity> PhoneDetector::detect_range(const std::vector<TextBlock>& blocks, std::size_t begin,
                                                std::size_t end, const DetectionContext& context) const {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  const std::vector<std::string> regions = regions_for_hint(context.language_hint);
  std::vector<const phone_plan::Plan*> plans;
  for (const auto& region : regions) plans.push_back(phone_plan::Plans::instance().region(region));
  // The spaced international pattern ends in a group of four digits.
  std::size_t least_cluster = 4;
  for (const auto& region : regions) least_cluster = std::min(least_cluster, min_cluster_digits(region));
  // Gathered in chunks and moved into one vector of the final size at the end: on
  // number-dense text a growing vector of findings spends more on copies and fresh pages
  // than the scan spends on the text.
  std::deque<Entity> found;
  end = std::min(end, blocks.size());
  for (std::size_t index = begin; index < end; ++index) {
    const TextBlock& block = blocks[index];
    // Prefilter: a region's pass is skipped when no digit cluster is long enough to hold a
    // number valid under it (most prose blocks have none).
    const std::size_t cluster = phone_windows::longest_digit_cluster(block.text);
    if (cluster < least_cluster) continue;
    std::unique_ptr<utf8::OffsetMap> map;
    auto offsets = [&](std::size_t byte_start, std::size_t byte_end) {
      if (!map) map = std::make_unique<utf8::OffsetMap>(block.text);
      return std::make_pair(map->code_point(byte_start), map->code_point(byte_end));
    };
    std::set<std::pair<int, int>> seen;
    // The matcher runs on candidate windows only: it finds there what it finds in the
    // whole block (see phone_windows.h), without trying its pattern at every space of the
    // prose between them.
    // Windows are not joined: the numbering-plan scan reads most of them at a cost that grows
    // with their text alone, and one it leaves to the matcher keeps its neighbours readable.
    const auto windows = phone_windows::find(block.text, 0);
    // Each window is read under every region in turn, so that the regions' scans share what
    // does not depend on the region; the matches are then emitted region by region, window by
    // window, as the matcher's passes would find them.
    std::vector<std::vector<std::optional<std::vector<WindowMatch>>>> scanned(regions.size());
    std::vector<std::vector<Memo::Matches>> remembered(regions.size());
    for (std::size_t r = 0; r < regions.size(); ++r) {
      scanned[r].resize(windows.size());
      remembered[r].resize(windows.size());
    }
    phone_scan::SharedFacts facts;
    for (std::size_t w = 0; w < windows.size(); ++w) {
      const auto& window = windows[w];
      const std::string_view text = std::string_view(block.text).substr(window.begin, window.end - window.begin);
      int readable = -1;  // the same under every region; -1 not yet asked
      facts.candidates.clear();
      facts.neighbourhood.clear();
      facts.international.clear();
      for (std::size_t r = 0; r < regions.size(); ++r) {
        const std::string& region = regions[r];
        if (cluster < min_cluster_digits(region) || window.longest_cluster < min_cluster_digits(region)) continue;
        // The scan is cheaper than a look-up in the memo, which keeps the matcher's answers
        // for the windows the scan leaves to it.
        if (plans[r]) {
          if (readable < 0) readable = phone_scan::readable(text) ? 1 : 0;
          if (readable) scanned[r][w] = scan_window(text, region, plans[r], facts);
        }
        if (scanned[r][w]) continue;
        std::string key = region;
        key.push_back('\0');
        key.append(text);
        remembered[r][w] = memo_->find(key);
        if (!remembered[r][w]) {
          remembered[r][w] = std::make_shared<const std::vector<WindowMatch>>(
              match_window(util, key.substr(region.size() + 1), region));
          memo_->add(std::move(key), remembered[r][w]);
        }
      }
    }
    for (std::size_t r = 0; r < regions.size(); ++r) {
      for (std::size_t w = 0; w < windows.size(); ++w) {
        const auto& window = windows[w];
        if (!scanned[r][w] && !remembered[r][w]) continue;
        for (const auto& m : scanned[r][w] ? *scanned[r][w] : *remembered[r][w]) {
          const std::size_t start = window.begin + m.start;
          auto span = offsets(start, start + m.raw.size());
          if (!seen.insert(span).second) continue;
          found.emplace_back(TokenType::PHONE, m.raw, TextSpan(block.block_id, span.first, span.second), name(),
                           std::nullopt, m.normalized);
        }
      }
    }
    if (block.text.find('+') != std::string::npos) {
      for (const auto& m : spaced_international_pattern().find_all(block.text)) {
        auto span = offsets(m.start(), m.end());
        if (!seen.insert(span).second) continue;
        found.emplace_back(TokenType::PHONE, std::string(m.str()), TextSpan(block.block_id, span.first, span.second),
                         name());
      }
    }
  }
  std::vector<Entity> out;
  out.reserve(found.size());
  std::move(found.begin(), found.end(), std::back_inserter(out));
  return out;
}

}  // namespace quorvel
