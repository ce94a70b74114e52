/*
 * Installs, cancels and removes language models on background threads and reports their state as
 * JSON rows. Starting an installation puts a Task in tasks_ and launches a thread that imports or
 * downloads the model; the thread then drops the task on success or cancellation and keeps it on
 * failure. A row joins that record with what is found on disk. mutex_ guards tasks_ and threads_,
 * while the stop and cancel flags are atomics polled without it.
 */
#include "core/model_install/manager.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/model_install/cli_import.h"

namespace quorvel::model_install {
namespace {

// Only a bare tilde or one followed by a slash is expanded: with HOME=/h, ~/m becomes /h/m, while
// ~x/m comes back unchanged.
fs::path expand_home(const fs::path& p) {
  const std::string s = p.string();
  if (!s.empty() && s[0] == '~' && (s.size() == 1 || s[1] == '/')) {
    const char* home = std::getenv("HOME");
    return fs::path(std::string(home ? home : "") + s.substr(1));
  }
  return p;
}

bool partial_is_regular(const fs::path& partial) {
  struct stat st {};
  return ::lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Megabytes are rounded half away from zero before printing: 2621440 bytes are 2.5 MB and give "3
// MB", where %.0f alone would print the even 2.
std::string human_size(std::uint64_t bytes) {
  char buf[32];
  if (bytes >= 1073741824ULL)
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
  else
    std::snprintf(buf, sizeof buf, "%.0f MB", std::round(static_cast<double>(bytes) / 1048576.0));
  return buf;
}

MacModelManager::MacModelManager(Options options) : options_(std::move(options)) {
  root_ = expand_home(options_.root.value_or(default_model_root()));
  entries_ = options_.entries.value_or(catalog());
  cleanup_interrupted_installs(root_);
  for (const auto& e : entries_) {
    const fs::path partial = partial_download_path(root_, e);
    // An installed model makes its partial useless, so that is deleted; otherwise a regular
    // partial restarts the installation, which relies on root_ and entries_ being set above.
    if (resolved_model(e, root_))
      ::unlink(partial.c_str());
    else if (partial_is_regular(partial))
      start(e.code);
  }
}

MacModelManager::~MacModelManager() {
  stopping_ = true;
  std::vector<std::thread> threads;
  {
    // The threads are joined from a swapped-out list with the mutex released, because a finishing
    // worker locks mutex_ in run and would otherwise deadlock with this thread.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

const MacLanguageModel& MacModelManager::entry(const std::string& code) const {
  for (const auto& e : entries_)
    if (e.code == code) return e;
  throw std::invalid_argument("unknown language: " + code);
}

// Compares pointers, not contents, so the holder of a task that has been replaced gets false. Call
// it with mutex_ held.
bool MacModelManager::is_current(const std::string& code, const std::shared_ptr<Task>& task) const {
  auto it = tasks_.find(code);
  return it != tasks_.end() && it->second == task;
}

void MacModelManager::start(const std::string& code) {
  const MacLanguageModel& e = entry(code);
  std::int64_t resumable = 0;
  try {
    resumable = examine_partial(partial_download_path(root_, e), e.compressed_size);
  } catch (...) {
    resumable = 0;
  }
  std::lock_guard lock(mutex_);
  if (auto it = tasks_.find(code); it != tasks_.end()) {
    // Starting a running language again does nothing. A failed task passes both checks and is
    // replaced below, which is how a retry works.
    if (it->second->state == "running") return;
    if (it->second->state == "cancelling" || it->second->state == "removing")
      throw ModelInstallError(reason::kOperationInProgress);
  }
  auto task = std::make_shared<Task>();
  task->state = "running";
  task->phase = "checking";
  task->downloaded = resumable;
  task->total = e.compressed_size;
  tasks_[code] = task;
  threads_.emplace_back([this, e, task] {
    // Linux limits thread names to 15 characters plus the terminator and rejects longer ones; the
    // prefix takes 9, leaving 6 for the code.
    pthread_setname_np(pthread_self(), ("model-dl-" + e.code).substr(0, 15).c_str());
    run(e, task);
  });
}

void MacModelManager::run(MacLanguageModel e, std::shared_ptr<Task> task) {
  const std::string code = e.code;
  auto cancelled = [this, task] { return task->cancel_flag->load() || stopping_.load(); };
  auto progress = [this, code, task](std::int64_t done, std::int64_t total) {
    std::lock_guard lock(mutex_);
    if (!is_current(code, task)) return;
    task->downloaded = done;
    task->total = total;
  };
  auto phase = [this, code, task](const std::string& p) {
    std::lock_guard lock(mutex_);
    if (is_current(code, task)) task->phase = p;
  };
  std::optional<std::string> failure;
  try {
    ImportOptions io;
    io.package_dirs = options_.cli_package_dirs;
    io.progress = progress;
    io.cancel = cancelled;
    io.phase = phase;
    io.free_space = options_.free_space;
    // A false result leads on to the download, but an exception skips it and ends in the handlers
    // below.
    if (!import_model_from_cli(e, root_, io)) {
      phase("downloading");
      InstallOptions o;
      o.client = options_.client_factory ? options_.client_factory() : HttpClient{};
      o.progress = progress;
      o.cancel = cancelled;
      o.free_space = options_.free_space;
      install_model(e, root_, o);
    }
  } catch (const ModelInstallError& err) {
    failure = err.code();
  } catch (...) {
    failure = reason::kUnexpectedFailure;
  }
  std::lock_guard lock(mutex_);
  if (!is_current(code, task)) return;
  // Success needs no record, since row finds the model on disk. A cancel that comes this late does
  // not undo the installation.
  if (!failure) {
    tasks_.erase(code);
    return;
  }
  // This must come before the cancel test, which would delete the partial, because shutdown stops
  // the worker through the same callback as a cancel. An explicit cancel still wins.
  if (stopping_ && !task->cancel_flag->load()) {  // shutting down: keep the partial for the next start
    tasks_.erase(code);
    return;
  }
  if (*failure == reason::kCancelled || task->cancel_flag->load()) {
    ::unlink(partial_download_path(root_, e).c_str());
    tasks_.erase(code);
    return;
  }
  task->state = "failed";
  task->total = e.compressed_size;
  task->reason_code = *failure;
}

void MacModelManager::cancel(const std::string& code) {
  const MacLanguageModel& e = entry(code);
  {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(code);
    if (it == tasks_.end() || it->second->state == "failed") return;
    if (it->second->state == "removing") throw ModelInstallError(reason::kOperationInProgress);
    // The task is only marked here; the worker erases it when it stops, and until then start and
    // remove throw for this language.
    it->second->state = "cancelling";
    it->second->cancel_flag->store(true);
  }
  ::unlink(partial_download_path(root_, e).c_str());
}

void MacModelManager::remove(const std::string& code) {
  const MacLanguageModel& e = entry(code);
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(code);
    if (it != tasks_.end() && it->second->state != "failed") throw ModelInstallError(reason::kDownloadInProgress);
    task = std::make_shared<Task>();
    task->state = "removing";
    tasks_[code] = task;
  }
  // Clears the placeholder even when remove_model throws; left behind, it would make later start,
  // cancel and remove calls throw.
  struct Done {
    MacModelManager* m;
    std::string code;
    std::shared_ptr<Task> task;
    ~Done() {
      std::lock_guard lock(m->mutex_);
      if (m->is_current(code, task)) m->tasks_.erase(code);
    }
  } done{this, code, task};
  remove_model(e, root_);
}

nlohmann::ordered_json MacModelManager::row(const std::string& code) const {
  const MacLanguageModel& e = entry(code);
  const bool installed = resolved_model(e, root_).has_value();
  const std::uint64_t size = installed ? model_size(e, root_) : 0;
  // A copy taken under the lock keeps the fields below consistent while a worker goes on; the disk
  // checks above run unlocked.
  std::optional<Task> task;
  {
    std::lock_guard lock(mutex_);
    if (auto it = tasks_.find(code); it != tasks_.end()) task = *it->second;
  }
  // Disk state wins over the task. A removing task has no state of its own here and shows as
  // installed or available.
  std::string ui_state = "available";
  if (installed)
    ui_state = "installed";
  else if (task && (task->state == "running" || task->state == "cancelling"))
    ui_state = task->state;
  else if (task && task->state == "failed")
    ui_state = "failed";
  const std::int64_t downloaded = task ? task->downloaded : 0;
  const std::int64_t total = task ? task->total : e.compressed_size;
  nlohmann::ordered_json r;
  r["code"] = e.code;
  r["label_key"] = e.label_key;
  r["installed"] = installed;
  r["ui_state"] = ui_state;
  if (task) r["install_phase"] = task->phase;
  if (task && task->reason_code) {
    r["reason_code"] = *task->reason_code;
    r["reason_key"] = "settings.lang.error." + *task->reason_code;
  }
  r["downloaded"] = downloaded;
  r["download_total"] = total;
  // Integer division rounds down, so 199 of 200 gives 99. The cap covers a count above the total,
  // and a zero total gives 0.
  r["progress_percent"] = total > 0 ? std::min<std::int64_t>(100, downloaded * 100 / total) : 0;
  r["installed_size"] = size;
  r["installed_size_label"] = installed ? human_size(size) : "";
  r["download_size"] = e.compressed_size;
  r["download_size_label"] = human_size(static_cast<std::uint64_t>(e.compressed_size));
  r["mac_app"] = true;
  return r;
}

nlohmann::ordered_json MacModelManager::rows() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : entries_) out.push_back(row(e.code));
  return out;
}

bool MacModelManager::has_installed_model() const {
  for (const auto& e : entries_)
    if (resolved_model(e, root_)) return true;
  return false;
}

}  // namespace quorvel::model_install
