// National numbering plans as tables, for reading phone candidates without a regular
// expression engine.
//
// Every plan (a region, or a non-geographic calling code such as +800) is compiled once, the
// first time it is asked for (a document meets a handful), from the metadata libphonenumber
// itself is built with: its number patterns,
// possible lengths, international and national prefixes and formatting rules become automata
// over the digits 0-9 and short ordered prefix lists. `parse` then reads one candidate the way
// libphonenumber's `ParseAndKeepRawInput` does, and `is_valid` and
// `national_prefix_present_if_required` answer as `IsValidNumber` and the matcher's national
// prefix check do. Where a plan needs something the tables do not model (a national prefix
// transform rule, a pattern with anchors), the answer is "undecided" and the caller asks
// libphonenumber itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace i18n::phonenumbers {
class PhoneMetadata;
class PhoneMetadataCollection;
}  // namespace i18n::phonenumbers

namespace quorvel::phone_plan {

struct Desc;

// A pattern of the metadata (digits, classes, groups, alternation, counted repetition) as a
// deterministic automaton over the digits '0'-'9'. Any other character never matches.
class DigitAutomaton {
 public:
  // Empty when the pattern uses syntax outside that subset (anchors, wildcards, look-around).
  static std::optional<DigitAutomaton> compile(std::string_view pattern);

  // The whole of `digits` is in the pattern's language.
  bool full_match(std::string_view digits) const;
  // Some prefix of `digits` (the empty one included) is: the regex "matches at the start".
  bool prefix_match(std::string_view digits) const;
  std::size_t states() const { return accept_.size(); }

  // One automaton for "matches `general` and at least one of `types`", each with its possible
  // lengths: GetNumberTypeHelper's question in a single walk. Empty if it grows too large.
  static std::optional<DigitAutomaton> of_any_type(const Desc& general, const std::vector<Desc>& types);

 private:
  std::vector<std::array<std::int32_t, 10>> next_;  // -1: no string of the language continues so
  std::vector<std::uint8_t> accept_;
};

// A finite pattern's strings in the order a backtracking engine tries them, so that the first
// one that begins a text is what the engine consumes from its start.
class PrefixList {
 public:
  static std::optional<PrefixList> compile(std::string_view pattern);
  // Length of the consumed prefix of `text`, or -1 when the pattern does not match there.
  int consume(std::string_view text) const;

 private:
  std::vector<std::string> strings_;
};

// A number description of the metadata: its pattern and possible lengths.
struct Desc {
  std::optional<DigitAutomaton> pattern;  // absent: matches nothing
  std::vector<int> lengths;               // empty: any length
  std::vector<int> local_lengths;
  bool matches(std::string_view nsn) const;  // lengths, then the pattern
};

struct Format {
  std::optional<DigitAutomaton> leading;  // the last (most detailed) leading-digits pattern
  DigitAutomaton pattern;
  bool national_prefix_rule = false;  // has a national prefix formatting rule
  bool national_prefix_optional = false;
  bool first_group_only = false;      // the rule is "$1" with at most brackets around it
};

enum class Length { kPossible, kLocalOnly, kTooShort, kTooLong, kInvalid };

struct Plan {
  std::string region;  // "001" for a non-geographic calling code
  bool non_geographic = false;
  int country_code = 0;
  std::string country_code_digits;
  bool complete = false;  // every pattern below compiled

  std::optional<PrefixList> international_prefix;
  bool has_national_prefix = false;                  // a national prefix for parsing exists
  std::optional<PrefixList> national_prefix;         // absent with a transform rule or odd syntax
  Desc general;
  std::vector<Desc> types;                           // fixed line, mobile, toll free, ...
  std::optional<DigitAutomaton> of_any_type;  // has_type in one walk, when it could be built
  std::optional<DigitAutomaton> leading_digits;
  bool has_leading_digits = false;
  std::vector<Format> formats;

  bool general_pattern(std::string_view digits) const;  // MatchNationalNumber, no lengths
  Length test_length(std::string_view nsn) const;
  bool has_type(std::string_view nsn) const;             // GetNumberTypeHelper != UNKNOWN
};

enum class Source { kPlus, kIdd, kWithoutPlus, kDefault };

struct Number {
  int country_code = 0;
  std::string nsn;  // national significant number, leading zeros kept
  Source source = Source::kDefault;
};

enum class Verdict { kNo, kYes, kUndecided };

class Plans {
 public:
  static const Plans& instance();
  ~Plans();

  const Plan* region(std::string_view code) const;
  // GetMetadataForRegionOrCallingCode.
  const Plan* for_calling_code(int country_code, std::string_view region) const;
  // The regions of a calling code, main region first; empty for an unknown code.
  const std::vector<std::string>& regions(int country_code) const;
  bool known_calling_code(int country_code) const { return !regions(country_code).empty(); }

  // ParseAndKeepRawInput of a candidate made only of ASCII digits, phone punctuation and
  // leading plus signs, under `default_plan`. kNo: libphonenumber reports a parsing error.
  // `international`, when given, is set when the answer does not depend on the default
  // region: a plus sign and a known calling code.
  Verdict parse(std::string_view candidate, const Plan& default_plan, Number* out,
                bool* international = nullptr) const;
  // IsValidNumber.
  Verdict is_valid(const Number& number) const;
  // The matcher's check that a national-format number carries the national prefix when its
  // format requires one; `raw_digits` are the candidate's digits.
  Verdict national_prefix_present_if_required(const Number& number, std::string_view raw_digits) const;
  // IsPossibleNumber.
  Verdict is_possible(const Number& number) const;
  // True when a candidate cannot be a valid number under `default_plan` whatever its parse:
  // no plus sign, no international prefix at the start of its digits, and fewer digits than
  // the shortest valid number of any region with the plan's calling code (the national
  // number read from them is never longer than they are).
  bool too_short_for(const Plan& default_plan, std::string_view digits, bool plus) const;
  // The region a calling code is read under first ("US" for 1); empty for an unknown code.
  const std::string& main_region(int country_code) const;
  // The plan of a calling code's main region (or of the non-geographic code); null if none.
  const Plan* main_plan(int country_code) const;

 private:
  Plans();
  // MaybeStripNationalPrefixAndCarrierCode: true and `digits` shortened when a national prefix
  // was stripped; nullopt when the plan's prefix is not modelled.
  std::optional<bool> strip_national_prefix(const Plan& plan, std::string_view& digits) const;
  enum class Read { kOk, kInvalidCode, kError, kUndecided };
  // MaybeExtractCountryCode over the number's digits (after its plus signs, when `plus`):
  // the calling code read from the number (0 when none was written), its source and the
  // digits after it.
  Read read_country_code(const Plan& default_plan, std::string_view full, bool plus, Number* result,
                         std::string_view* national) const;
  // ExtractCountryCode: the code and its length, 0 when none.
  int extract_country_code(std::string_view digits, std::size_t* length) const;

  // A plan compiled the first time it is asked for, by whichever thread asks first.
  struct Lazy {
    const i18n::phonenumbers::PhoneMetadata* metadata = nullptr;
    std::once_flag once;
    std::unique_ptr<Plan> plan;
  };
  const Plan* get(Lazy* lazy) const;
  // For a code shared by regions: the union of their leading-digits patterns, built once.
  struct LazyUnion {
    std::once_flag once;
    std::optional<DigitAutomaton> automaton;
  };
  const std::optional<DigitAutomaton>& any_leading_digits(int country_code) const;

  std::unique_ptr<i18n::phonenumbers::PhoneMetadataCollection> collection_;
  std::vector<std::unique_ptr<Lazy>> plans_;
  std::unordered_map<std::string, Lazy*> by_region_;
  std::unordered_map<int, Lazy*> non_geographic_;
  std::vector<std::vector<std::string>> regions_;  // by calling code, 0..999
  std::vector<std::vector<Lazy*>> plans_by_code_;  // the same order; null where no plan
  // By calling code: the fewest digits of a valid number of any of its regions.
  std::vector<int> shortest_valid_;
  // For a code shared by regions: the union of their leading-digits patterns.
  std::vector<std::unique_ptr<LazyUnion>> any_leading_digits_;
};

}  // namespace quorvel::phone_plan
