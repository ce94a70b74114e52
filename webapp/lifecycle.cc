/*
 * Decides when the server should stop. Lifecycle keeps the open tabs and the heartbeat and
 * disconnect times behind one mutex; check weighs them against the injected clock. LifecycleLoop
 * polls a callback on its own thread and requests shutdown once it returns a reason.
 */
#include "webapp/lifecycle.h"

#include <chrono>
#include <cmath>

namespace quorvel::webapp {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Lifecycle::Lifecycle(MonotonicClock clock) : clock_(std::move(clock)) { state_.last_heartbeat_at = clock_(); }

void Lifecycle::heartbeat(const std::optional<std::string>& tab_id) {
  std::lock_guard lock(mutex_);
  if (tab_id && !tab_id->empty()) state_.active_tabs.insert(*tab_id);
  state_.last_heartbeat_at = clock_();
  // Clearing the disconnect time lets a reloaded page cancel a pending shutdown.
  state_.last_disconnect_at.reset();
}

void Lifecycle::disconnect(const std::optional<std::string>& tab_id) {
  std::lock_guard lock(mutex_);
  if (tab_id && !tab_id->empty()) state_.active_tabs.erase(*tab_id);
  if (state_.active_tabs.empty()) state_.last_disconnect_at = clock_();
}

std::optional<std::string> Lifecycle::check(bool mac_app, bool processing) {
  std::lock_guard lock(mutex_);
  if (state_.shutdown_requested || mac_app || processing) return std::nullopt;
  const double now = clock_();
  // After a disconnect at 100, a check at 105 returns here, while one at 110 goes on and stops the
  // server if no tab has returned.
  if (state_.last_disconnect_at && now - *state_.last_disconnect_at < kDisconnectGrace) return std::nullopt;
  std::optional<std::string> reason;
  if (state_.active_tabs.empty() && state_.last_disconnect_at) {
    reason = "lifecycle: all tabs disconnected, shutting down";
  } else if (const double silent = now - state_.last_heartbeat_at; silent >= kHeartbeatTimeout) {
    reason = "lifecycle: no heartbeat for " + std::to_string(static_cast<long long>(std::floor(silent))) +
             "s, shutting down";
  }
  if (reason) state_.shutdown_requested = true;
  return reason;
}

LifecycleState Lifecycle::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void LifecycleLoop::start(std::function<std::optional<std::string>()> should_stop,
                          std::function<void()> request_shutdown, Sleep sleep) {
  // Ends an earlier loop first, since assigning to a still joinable std::thread terminates the
  // program.
  stop();
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  if (!sleep) {
    sleep = [this](double seconds) {
      std::unique_lock lock(mutex_);
      // wait_for yields the predicate's value, so the negation gives true after a full wait and
      // false once stopped.
      return !cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
    };
  }
  thread_ = std::thread([should_stop = std::move(should_stop), request_shutdown = std::move(request_shutdown),
                         sleep = std::move(sleep)] {
    while (sleep(kCheckInterval)) {
      if (should_stop()) {
        request_shutdown();
        return;
      }
    }
  });
}

void LifecycleLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // A thread cannot join itself, so a call from within the loop's callbacks only sets the flag.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace quorvel::webapp
