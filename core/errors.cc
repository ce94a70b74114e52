/*
 * Builds the exception messages and keeps their parts for callers that need more than text. Each
 * constructor hands a finished message to QuorvelError and stores the values beside it.
 */
#include "core/errors.h"

#include <algorithm>
#include <set>

namespace quorvel {
namespace {

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A missing program and the packs deu and rus give "Tesseract OCR executable is not installed;
// missing Tesseract language packs: deu, rus". With neither cause, the general sentence keeps the
// message from being empty.
std::string ocr_message(bool missing_executable, const std::vector<std::string>& missing_languages) {
  std::vector<std::string> parts;
  if (missing_executable) parts.emplace_back("Tesseract OCR executable is not installed");
  if (!missing_languages.empty()) parts.push_back("missing Tesseract language packs: " + join(missing_languages, ", "));
  if (parts.empty()) return "Tesseract OCR runtime is unavailable";
  return join(parts, "; ");
}

// std::set both sorts and removes duplicates: de, en, de becomes de, en.
std::vector<std::string> sorted_distinct(const std::vector<std::string>& codes) {
  std::set<std::string> unique(codes.begin(), codes.end());
  return {unique.begin(), unique.end()};
}

}  // namespace

// The base is initialised before the members, so the message reads path and reason before they are
// moved from.
EncryptedFileError::EncryptedFileError(std::string path, std::string reason)
    : QuorvelError(path + ": encrypted file rejected \u2014 " + reason), path_(std::move(path)),
      reason_(std::move(reason)) {}

OcrUnavailableError::OcrUnavailableError(bool missing_executable, std::vector<std::string> missing_languages)
    : QuorvelError(ocr_message(missing_executable, missing_languages)),
      missing_executable_(missing_executable),
      missing_languages_(std::move(missing_languages)) {}

MissingLanguageModelError::MissingLanguageModelError(const std::vector<std::string>& languages)
    : QuorvelError("missing language models: " + join(sorted_distinct(languages), ", ")),
      languages_(sorted_distinct(languages)) {}

}  // namespace quorvel
