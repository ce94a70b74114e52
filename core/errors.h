// The error family raised by the core. Callers that turn failures into user-facing
// messages catch QuorvelError; messages usually begin with the input path.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

// Common base of the errors below: catching it catches them all, and a handler for
// std::runtime_error still works. The derived classes differ by type, and three of them also carry
// the data behind their message.
class QuorvelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UnsupportedFormatError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

class ParseError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

class WriteError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

class EncryptedFileError : public QuorvelError {
 public:
  // The message joins both values, while the getters return them apart, so a caller need not parse
  // what().
  EncryptedFileError(std::string path, std::string reason);
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

class OcrUnavailableError : public QuorvelError {
 public:
  // Both arguments at their defaults mean the runtime is unavailable for no stated cause. The
  // languages stay in the given order, duplicates included.
  explicit OcrUnavailableError(bool missing_executable = false, std::vector<std::string> missing_languages = {});
  bool missing_executable() const { return missing_executable_; }
  const std::vector<std::string>& missing_languages() const { return missing_languages_; }

 private:
  bool missing_executable_;
  std::vector<std::string> missing_languages_;
};

class MissingLanguageModelError : public QuorvelError {
 public:
  explicit MissingLanguageModelError(const std::vector<std::string>& languages);
  // Sorted, distinct language codes.
  const std::vector<std::string>& languages() const { return languages_; }

 private:
  std::vector<std::string> languages_;
};

}  // namespace quorvel
