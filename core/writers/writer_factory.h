// Picks the writer for a format, and names output files.
#pragma once

#include <filesystem>
#include <string>

#include "core/writers/document_writer.h"

namespace quorvel {

// `input_suffix` is the input file's suffix ("" when none). Throws std::invalid_argument
// "unsupported format '{format}'" for anything else, UnsupportedFormatError for a format
// this build cannot write.
DocumentWriterPtr writer_for_format(const std::string& format, const std::string& input_suffix);

// "{dir}/{stem}.anonymized{suffix}" beside the input; the suffix is the chosen writer's, or
// the input's own when the format cannot be detected.
std::filesystem::path default_output_path(const std::filesystem::path& input_path);

}  // namespace quorvel
