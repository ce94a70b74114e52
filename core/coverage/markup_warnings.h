// Coverage warnings for HTML pages and RTF documents: content the writers do not clean.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace quorvel {

// Non-empty and either holds "@" or is at least 4 characters long with a digit.
bool looks_like_personal_data(std::string_view value);

// Scripts, comments, hidden text, and the meta tags the writer keeps (those whose content is
// not text for people, such as og:url) when their content looks like personal data; the
// title and text meta (author, description, og:title, ...) are anonymised, not reported.
// Never throws: an unreadable page yields none.
std::vector<Warning_> scan_html(const std::filesystem::path& input_path);

// Always "RTF_CONVERTED_TO_DOCX"; "RTF_OBJECT_DROPPED" when objects or pictures are present.
std::vector<Warning_> scan_rtf(const std::filesystem::path& input_path);

}  // namespace quorvel
