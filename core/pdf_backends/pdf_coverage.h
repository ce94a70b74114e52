// Coverage scanners for PDF: content the writers cannot anonymise (annotations, images on
// text pages, bookmarks, forms, layers, signatures, embedded files, links) becomes warnings.
// Both are best-effort: a file they cannot open gives no warning.
#pragma once

#include <filesystem>
#include <vector>

#include "core/models.h"

namespace quorvel {

// The textlayer_qpdf backend's scanner. Never throws.
std::vector<Warning_> scan_textlayer_qpdf(const std::filesystem::path& path);

// The mupdf backend's scanner. A file MuPDF does not open as a PDF gives no warning; other
// MuPDF failures while scanning are ParseError.
std::vector<Warning_> scan_pdf(const std::filesystem::path& path);

}  // namespace quorvel
