// Helpers shared by the fuzz targets: a scratch file for readers that take a path, and the
// check that a span lies inside its text.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/text/utf8.h"

namespace quorvel::fuzz {

// One file per process (libFuzzer runs inputs one after another), under $TMPDIR, rewritten
// for every input.
inline std::filesystem::path scratch_file(std::string_view name, std::string_view bytes) {
  static const std::filesystem::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto d = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("quorvel-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  auto path = dir / std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A finding must be a non-empty half-open code-point range inside its text.
inline void check_span(std::string_view text, int start, int end) {
  const auto length = static_cast<long long>(utf8::length(text));
  if (start < 0 || start >= end || end > length) __builtin_trap();
}

// A run may be empty but must lie inside its block's text.
inline void check_range(std::string_view text, int start, int end) {
  const auto length = static_cast<long long>(utf8::length(text));
  if (start < 0 || start > end || end > length) __builtin_trap();
}

}  // namespace quorvel::fuzz
