// libphonenumber's phone-number matcher (leniency VALID, the default number of tries) read
// without its regular expressions: the candidate pattern, the date, time-stamp, bracket and
// page-reference checks, the inner matches and the neighbouring-character rule as
// hand-written scans, and each candidate parsed and validated against the numbering plans
// of phone_plan.h.
//
// The scan decides a text only where every step is modelled; otherwise it answers nullopt
// and the caller runs libphonenumber's matcher, which stays the reference. Texts it leaves
// to the matcher: a digit of another script anywhere; a non-ASCII phone punctuation mark or
// plus sign in a run of punctuation that touches a digit; a '#'; an 'x' inside a candidate;
// text after a candidate that could begin an extension ("ext", "x", "доб", ";", "~", ...); a
// country code that only a second reading without the plus sign could explain; and numbers
// of the few plans whose national prefix needs a transform rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/detection/phone_plan.h"

namespace quorvel::phone_scan {

struct Match {
  std::size_t start = 0;   // bytes into the text
  std::size_t length = 0;  // bytes of the raw match
  phone_plan::Number number;
};

// The matches PhoneNumberMatcher(text, region of `plan`, VALID) returns, in its order, or
// nullopt when the scan does not decide this text.
std::optional<std::vector<Match>> scan(std::string_view text, const phone_plan::Plan& plan);

// What the scans of one text under several regions share: the candidates found from each
// search position and the checks of each candidate's brackets and neighbours, none of which
// depends on the region. Belongs to one text.
struct SharedFacts {
  struct Candidate {
    std::size_t from = 0, start = 0, end = 0;
    bool declined = false;  // the scan leaves the text to the matcher here
    bool skipped = false;   // a slash date or a time stamp: no phone
  };
  std::vector<Candidate> candidates;
  std::vector<std::pair<std::uint64_t, bool>> neighbourhood;  // (offset << 32 | length) -> passes
  // Candidates written with a plus sign and a known calling code read alike under every
  // region: (offset << 32 | length) -> the number when valid, nullopt when not.
  std::vector<std::pair<std::uint64_t, std::optional<phone_plan::Number>>> international;
};

// The two halves of `scan`, for a caller that reads one text under several regions: whether
// the text's characters are in the subset the scan models (no region involved), and the scan
// of a text `readable` accepted, sharing `facts` (if given) with the other regions' scans.
bool readable(std::string_view text);
std::optional<std::vector<Match>> scan_readable(std::string_view text, const phone_plan::Plan& plan,
                                                SharedFacts* facts = nullptr);

}  // namespace quorvel::phone_scan
