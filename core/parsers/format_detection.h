// Which of the eight supported formats a file is: magic bytes decide, except that a
// text suffix decides when the content decodes as text.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

inline constexpr const char* kFormats[] = {"docx", "xlsx", "pdf", "txt", "md", "csv", "html", "rtf"};

bool is_plain_text_format(const std::string& format);

// Throws ParseError for a missing path or a directory, UnsupportedFormatError otherwise.
std::string detect_format(const std::filesystem::path& path);

// Lower-cased suffix with its dot (".txt"), or "".
std::string lower_suffix(const std::filesystem::path& path);

}  // namespace quorvel
