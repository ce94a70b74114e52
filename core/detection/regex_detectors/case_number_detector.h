#pragma once

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Court case and application numbers after their markers: "application no. 41238/05",
// "application (no. 41238/05)", "applications nos. 41238/05 and 41239/05", "дело № А40-12345/2023",
// "УИД 77RS0012-01-2024-001234-56", "Az. 5 U 123/19", "Rs. C-123/19", "n. R.G. 12345/2019",
// "n. 12345/2019 R.G.", "Procedimiento Ordinario 123/2020", "autos 45/2021".
// Each number of a list is one entity; the marker stays in clear text.
class CaseNumberDetector final : public patterns::PatternDetector {
 public:
  CaseNumberDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
