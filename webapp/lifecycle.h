// Tab lifecycle: the page sends a heartbeat every 30 seconds and a disconnect beacon when it
// is hidden or unloaded; a check loop on its own thread stops the server when every tab has
// gone (10 seconds of grace for a reload) or none was heard from for 300 seconds, but never
// while a document is processing and never in the desktop backend (its launcher ends it).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace quorvel::webapp {

inline constexpr double kHeartbeatInterval = 30;
inline constexpr double kCheckInterval = 30;
inline constexpr double kHeartbeatTimeout = 300;
inline constexpr double kDisconnectGrace = 10;

// Monotonic seconds.
using MonotonicClock = std::function<double()>;
double steady_seconds();

struct LifecycleState {
  std::set<std::string> active_tabs;
  double last_heartbeat_at = 0;
  std::optional<double> last_disconnect_at;
  bool shutdown_requested = false;
};

class Lifecycle {
 public:
  explicit Lifecycle(MonotonicClock clock = steady_seconds);

  // A non-empty tab id joins the active tabs; every heartbeat counts.
  void heartbeat(const std::optional<std::string>& tab_id);
  // A non-empty tab id leaves; with no tab left the disconnect time is noted.
  void disconnect(const std::optional<std::string>& tab_id);

  // The shutdown rule, in its order. Returns the information-level log line when the server
  // should stop now, and marks the shutdown requested (at most once).
  std::optional<std::string> check(bool mac_app, bool processing);

  LifecycleState snapshot() const;
  double now() const { return clock_(); }

 private:
  MonotonicClock clock_;
  mutable std::mutex mutex_;  // routes and the check loop run on different threads
  LifecycleState state_;
};

// The check loop: every kCheckInterval seconds (through `sleep`, which returns false when the
// loop is stopped), asks `should_stop` and on a yes calls `request_shutdown` and ends.
class LifecycleLoop {
 public:
  using Sleep = std::function<bool(double seconds)>;
  LifecycleLoop() = default;
  ~LifecycleLoop() { stop(); }
  // `sleep` empty: a real wait that stop() interrupts.
  void start(std::function<std::optional<std::string>()> should_stop, std::function<void()> request_shutdown,
             Sleep sleep = {});
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel::webapp
