// The one error of model delivery: a stable reason code, free of personal data and of
// free text. The page shows the translation of "settings.lang.error.{code}".
#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::model_install {

class ModelInstallError : public std::runtime_error {
 public:
  explicit ModelInstallError(std::string code) : std::runtime_error(code), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

namespace reason {
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kInvalidCatalog = "invalid_catalog";
inline constexpr const char* kStorageUnavailable = "storage_unavailable";
inline constexpr const char* kInsufficientSpace = "insufficient_space";
inline constexpr const char* kNetworkFailure = "network_failure";
inline constexpr const char* kInvalidSize = "invalid_size";
inline constexpr const char* kDigestMismatch = "digest_mismatch";
inline constexpr const char* kUnsafeArchive = "unsafe_archive";
inline constexpr const char* kInvalidArchive = "invalid_archive";
inline constexpr const char* kArchiveTooLarge = "archive_too_large";
inline constexpr const char* kActivationFailed = "activation_failed";
inline constexpr const char* kRemoveFailed = "remove_failed";
inline constexpr const char* kOperationInProgress = "operation_in_progress";
inline constexpr const char* kDownloadInProgress = "download_in_progress";
inline constexpr const char* kUnexpectedFailure = "unexpected_failure";
}  // namespace reason

// After these the partial download proves wrong or unwanted and is deleted; after any other
// code it stays for a later resume.
bool is_discarding(const std::string& code);

}  // namespace quorvel::model_install
