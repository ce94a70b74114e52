// Release versions as the version manifest writes them: dot-separated numbers with optional
// pre-release ("a", "b", "rc"), post-release and development markers, compared numerically
// ("1.10.0" > "1.2.0", "1.0.0rc1" < "1.0.0" < "1.0.0.post1", "1.0.0.dev1" < "1.0.0a1").
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::webapp {

struct ReleaseVersion {
  std::vector<long long> release;  // trailing zeros removed
  int pre_kind = 3;                // 0 a, 1 b, 2 rc, 3 none; -1 a development release of the final
  long long pre_number = 0;
  long long post = -1;             // -1: none
  long long dev = -1;              // -1: none

  std::strong_ordering operator<=>(const ReleaseVersion& other) const;
  bool operator==(const ReleaseVersion& other) const { return (*this <=> other) == 0; }
};

// Throws std::invalid_argument "Invalid version: '<text>'" for anything else.
ReleaseVersion parse_release_version(std::string_view text);

}  // namespace quorvel::webapp
