// The in-process registry of model operations behind the settings page: one background
// thread per running installation (first the import from the system-wide copy, then the
// verified download), one task per language with an operation under way or failed, stable
// reason codes, resumption of interrupted downloads at construction, and the rows the page
// polls. Named for the native desktop application it serves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model_install/catalog.h"
#include "core/model_install/download.h"
#include "core/model_install/installer.h"

namespace quorvel::model_install {

// "1.5 GB" from 1073741824 bytes up, else whole "MB".
std::string human_size(std::uint64_t bytes);

class MacModelManager {
 public:
  struct Options {
    std::optional<fs::path> root;                           // default: default_model_root(); "~" expanded
    std::optional<std::vector<MacLanguageModel>> entries;   // default: catalog()
    std::function<HttpClient()> client_factory;             // default: HttpClient{}
    std::optional<std::vector<fs::path>> cli_package_dirs;  // default: discovered
    std::function<std::optional<std::uint64_t>(const fs::path&)> free_space;  // test seam
  };

  explicit MacModelManager(Options options = {});
  // Stops the workers at their next check point without discarding their partial downloads
  // (they resume at the next start) and waits for them.
  ~MacModelManager();
  MacModelManager(const MacModelManager&) = delete;
  MacModelManager& operator=(const MacModelManager&) = delete;

  // Unknown codes throw std::invalid_argument("unknown language: {code}"); conflicts throw
  // ModelInstallError ("operation_in_progress", "download_in_progress", "remove_failed").
  void start(const std::string& code);
  void cancel(const std::string& code);
  void remove(const std::string& code);
  nlohmann::ordered_json row(const std::string& code) const;
  nlohmann::ordered_json rows() const;
  bool has_installed_model() const;
  const fs::path& root() const { return root_; }

 private:
  struct Task {
    std::string state;  // running, cancelling, removing, failed
    std::string phase;  // checking, importing, downloading
    std::int64_t downloaded = 0;
    std::int64_t total = 0;
    std::optional<std::string> reason_code;
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  };

  const MacLanguageModel& entry(const std::string& code) const;
  void run(MacLanguageModel entry, std::shared_ptr<Task> task);
  bool is_current(const std::string& code, const std::shared_ptr<Task>& task) const;

  Options options_;
  fs::path root_;
  std::vector<MacLanguageModel> entries_;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
};

}  // namespace quorvel::model_install
