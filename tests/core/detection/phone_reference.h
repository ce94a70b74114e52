// The phone detector's former whole-block matcher, the reference of the differential test.
#pragma once

#include <vector>

#include "core/detection/base.h"

namespace quorvel::testing {

std::vector<Entity> reference_phone_detect(const std::vector<TextBlock>& blocks, const DetectionContext& context);

}  // namespace quorvel::testing
