// A coverage scanner reports content of an input that the writers cannot clean.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/models.h"

namespace quorvel {

using CoverageScanner = std::function<std::vector<Warning_>(const std::filesystem::path& input_path)>;

}  // namespace quorvel
