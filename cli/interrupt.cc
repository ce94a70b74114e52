#include "cli/interrupt.h"

#include <signal.h>

namespace quorvel::cli {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
struct sigaction g_previous;

void on_sigint(int) { g_interrupted.store(true); }

}  // namespace

InterruptFlag::InterruptFlag() {
  g_interrupted = false;
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // The second Ctrl-C finds the default action again and ends the process.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, &g_previous);
}

InterruptFlag::~InterruptFlag() { sigaction(SIGINT, &g_previous, nullptr); }

const std::atomic<bool>& InterruptFlag::flag() const { return g_interrupted; }

}  // namespace quorvel::cli
