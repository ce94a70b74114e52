/*
 * Checks when the server decides to stop itself, and the routes that feed or trigger that
 * decision. Scripted runs drive the real check loop through callbacks: a fake sleep advances a
 * shared clock and plays the events that fall due, then the loop checks the rule again. Direct
 * calls on Lifecycle cover what the scripts cannot show, such as the single request and the noted
 * disconnect time. The route tests then send heartbeats and disconnects over HTTP and compare the
 * set of open tabs after each. The update route is run with counters in place of the updater and
 * the shutdown.
 */
#include "webapp/lifecycle.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/webapp/test_server.h"
#include "webapp/app.h"

namespace quorvel::webapp {
namespace {

using quorvel::testing::TestServer;

// A scripted run of the check loop on a fake clock: events happen at given seconds, the loop
// checks every 30 seconds, and the run reports when (if ever) a shutdown was requested.
struct Script {
  // Sorted by time, and events at the same second keep the order in which they were added.
  std::multimap<double, std::function<void(Lifecycle&)>> events;
  bool mac_app = false;
  std::function<bool(double)> processing = [](double) { return false; };
};

struct Outcome {
  // Empty when the run reached its horizon without a shutdown request.
  std::optional<double> stopped_at;
  std::string message;
};

// Waits until either the shutdown callback or the fake sleep calls finish(). `now` is the only
// clock: the lifecycle, the processing rule and the events all read it, so a run of 1200 seconds
// takes no real waiting.
Outcome run(const Script& script, double horizon = 1200) {
  double now = 0;
  Lifecycle lifecycle([&now] { return now; });
  Outcome out;
  auto next_event = script.events.begin();
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  auto finish = [&] {
    // The flag is set under the lock and tested by the wait, so a loop that finishes before the
    // wait begins is not missed.
    std::lock_guard lock(m);
    finished = true;
    cv.notify_all();
  };
  LifecycleLoop loop;
  loop.start(
      [&]() -> std::optional<std::string> {
        auto reason = lifecycle.check(script.mac_app, script.processing(now));
        if (reason) out.message = *reason;
        return reason;
      },
      [&] {
        // Written before finish() takes the lock, which makes the value visible to the waiting
        // thread.
        out.stopped_at = now;
        finish();
      },
      // The fake sleep: the clock jumps, and the events of the skipped time happen in order.
      [&](double seconds) {
        const double target = now + seconds;
        // Returning false ends the loop, and stopped_at stays empty.
        if (target > horizon) {
          finish();
          return false;
        }
        // Events due exactly at the target run before the check at that time. Each sees its own
        // second: a disconnect at 25 is recorded as 25, not as 30 when the check runs.
        for (; next_event != script.events.end() && next_event->first <= target; ++next_event) {
          now = next_event->first;
          next_event->second(lifecycle);
        }
        now = target;
        return true;
      });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return finished; });
  lock.unlock();
  // Stops the loop before the result is returned and before the locals its callbacks refer to go
  // away.
  loop.stop();
  return out;
}

// Builds an event for a script. A null tab becomes a heartbeat without an id; the pointer is kept,
// not the text, so it has to be a literal or outlive the run.
auto heartbeat(const char* tab) {
  return [tab](Lifecycle& l) { l.heartbeat(tab ? std::optional<std::string>(tab) : std::nullopt); };
}
auto disconnect(const char* tab) {
  return [tab](Lifecycle& l) { l.disconnect(tab ? std::optional<std::string>(tab) : std::nullopt); };
}

TEST(Lifecycle, ShutdownRuleOverScriptedRuns) {
  struct Case {
    const char* name;
    Script script;
    std::optional<double> stopped_at;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"no page ever connects: first check at least 300 s after start", {}, 300,
                   "lifecycle: no heartbeat for 300s, shutting down"});
  {
    Script s;
    // The check at 30 comes 5 s after the disconnect, too early. The next one, at 60, comes 35 s
    // after it.
    s.events = {{1, heartbeat("a")}, {25, disconnect("a")}};
    cases.push_back({"the last tab closes: first check at least 10 s later", s, 60,
                     "lifecycle: all tabs disconnected, shutting down"});
  }
  {
    Script s;
    // Here the check at 30 is already 25 s after the disconnect, so no further round is needed.
    s.events = {{1, heartbeat("a")}, {5, disconnect("a")}};
    cases.push_back({"closed 25 s before the check", s, 30, "lifecycle: all tabs disconnected, shutting down"});
  }
  {
    Script s;  // a reload: disconnect, then a heartbeat within the grace period
    // Without the heartbeat at 52 the check at 60 would come exactly 10 s after the disconnect and
    // stop the server.
    s.events = {{1, heartbeat("a")}, {50, disconnect("a")}, {52, heartbeat("b")}};
    // The regular heartbeats keep the 300 s rule from ending the run before the horizon.
    for (double t = 80; t < 1200; t += 30) s.events.emplace(t, heartbeat("b"));
    cases.push_back({"a reload keeps the server", s, std::nullopt, ""});
  }
  {
    Script s;  // two tabs, one closes: the other keeps the server
    s.events = {{1, heartbeat("a")}, {2, heartbeat("b")}, {40, disconnect("a")}};
    for (double t = 31; t < 1200; t += 30) s.events.emplace(t, heartbeat("b"));
    cases.push_back({"another tab is still open", s, std::nullopt, ""});
  }
  {
    Script s;  // a heartbeat without a tab id still counts as a heartbeat
    // No tab is ever registered here, yet an empty set alone does not count as all tabs having
    // closed.
    for (double t = 10; t < 1200; t += 30) s.events.emplace(t, heartbeat(nullptr));
    cases.push_back({"anonymous heartbeats", s, std::nullopt, ""});
  }
  {
    Script s;  // a tab that crashed: heartbeats stop at 100
    // The last heartbeat is at 100. At 390 the silence is 290 s, still short of 300; at 420 it is
    // 320 s, the figure in the message.
    for (double t = 10; t <= 100; t += 30) s.events.emplace(t, heartbeat("a"));
    cases.push_back({"heartbeats stop", s, 420, "lifecycle: no heartbeat for 320s, shutting down"});
  }
  {
    Script s;  // processing until 500 s holds both rules off
    s.events = {{1, heartbeat("a")}, {20, disconnect("a")}};
    // The check at 480 still sees processing and 510 is the first that does not. By then the
    // silence is over 300 s as well, so the message shows that the closed tabs are considered
    // first.
    s.processing = [](double now) { return now < 500; };
    cases.push_back({"processing defers the shutdown", s, 510, "lifecycle: all tabs disconnected, shutting down"});
  }
  {
    Script s;
    s.mac_app = true;
    // The same events would stop a server outside the desktop application at 30.
    s.events = {{1, heartbeat("a")}, {20, disconnect("a")}};
    cases.push_back({"the desktop backend never stops itself", s, std::nullopt, ""});
  }
  for (const auto& c : cases) {
    Outcome out = run(c.script);
    EXPECT_EQ(out.stopped_at, c.stopped_at) << c.name;
    EXPECT_EQ(out.message, c.message) << c.name;
  }
}

TEST(Lifecycle, ShutdownIsRequestedOnce) {
  double now = 0;
  Lifecycle l([&now] { return now; });
  now = 300;
  EXPECT_TRUE(l.check(false, false));
  EXPECT_TRUE(l.snapshot().shutdown_requested);
  // The condition still holds, but the request has been made, so a repeated check returns nothing.
  EXPECT_FALSE(l.check(false, false));
}

TEST(Lifecycle, DisconnectOfAnUnknownTabWithOthersLeftNotesNothing) {
  double now = 0;
  Lifecycle l([&now] { return now; });
  l.heartbeat("a");
  now = 5;
  l.disconnect("zzz");
  // A disconnect is noted only when it leaves no tab open, so a stray id cannot start the
  // countdown while "a" is connected.
  EXPECT_FALSE(l.snapshot().last_disconnect_at);
  l.disconnect(std::nullopt);
  EXPECT_EQ(l.snapshot().active_tabs, std::set<std::string>{"a"});
  l.disconnect("a");
  // The clock still stands at 5, and closing the last tab records that time.
  EXPECT_EQ(l.snapshot().last_disconnect_at, 5);
}

TEST(LifecycleRoutes, HeartbeatAndDisconnectNeedTheTokenButNoCsrf) {
  TestServer server;
  auto c = server.client();
  // Refers to the lifecycle inside the running server, so each response can be compared with the
  // state it left behind.
  Lifecycle& l = *server.app().state.lifecycle;
  const httplib::Headers cookie{{"Cookie", "quorvel_session=" + server.token()}};
  // The rows build on each other: tabs_after is the set after all requests so far, so their order
  // matters. A body without a usable tab id still gets 200 and leaves the set unchanged.
  struct Case {
    const char* path;
    std::string body;
    std::set<std::string> tabs_after;
  } cases[] = {
      {"/heartbeat", R"({"tab_id": "t1"})", {"t1"}},
      {"/heartbeat", R"({"tab_id": "t2"})", {"t1", "t2"}},
      {"/heartbeat", "", {"t1", "t2"}},
      {"/heartbeat", "not json", {"t1", "t2"}},
      {"/heartbeat", R"(["t3"])", {"t1", "t2"}},
      {"/heartbeat", R"({"tab_id": 7})", {"t1", "t2"}},
      {"/heartbeat", R"({"tab_id": ""})", {"t1", "t2"}},
      {"/disconnect", R"({"tab_id": "t1"})", {"t2"}},
      {"/disconnect", "", {"t2"}},
  };
  for (const auto& k : cases) {
    // Sends the session cookie and no CSRF token, which is enough for these two routes.
    auto r = c->Post(k.path, cookie, k.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << k.path << " " << k.body;
    EXPECT_EQ(r->body, R"({"status":"ok"})");
    EXPECT_EQ(l.snapshot().active_tabs, k.tabs_after) << k.path << " " << k.body;
  }
  auto r = c->Post("/heartbeat", R"({"tab_id": "x"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  // The refused request must also leave no trace: its tab is not registered.
  EXPECT_EQ(l.snapshot().active_tabs.count("x"), 0u);
}

TEST(UpdateRoute, AnswersByStatusAndHandsOverToTheUpdater) {
  TestServer server;
  AppState& state = server.app().state;
  // Counters replace the real updater and shutdown, so the test can tell that both ran, and how
  // often.
  int spawned = 0, scheduled = 0;
  state.spawn_updater = [&] { ++spawned; };
  state.schedule_shutdown = [&] { ++scheduled; };
  auto c = server.client();
  auto post = [&] { return c->Post("/update/apply", server.page_headers(true), "", "text/plain"); };

  auto r = post();  // offline
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, R"({"detail":"no update available"})");
  // A status that is absent differs from one that says offline: 503 instead of 409.
  state.network_status.reset();
  r = post();
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, R"({"detail":"no network status available"})");
  state.network_status = update_available_status("9.0.0", {{"version", "9.0.0"}, {"notes_url", "https://e.test/n"}});
  // An update is on offer now, and the desktop application still refuses because it needs its
  // native updater.
  state.mac_app = true;
  r = post();
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, R"({"detail":"native updater required"})");
  // None of the three refusals may have started the updater or scheduled a shutdown.
  EXPECT_EQ(spawned + scheduled, 0);

  state.mac_app = false;
  // The page shows the banner with the offered version and the notes link.
  auto page = c->Get("/?t=" + server.token());
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("Доступно обновление 9.0.0"), std::string::npos);
  EXPECT_NE(page->body.find(R"(href="https://e.test/n")"), std::string::npos);
  EXPECT_NE(page->body.find("data-update-apply"), std::string::npos);
  EXPECT_NE(page->body.find("/static/lifecycle.js"), std::string::npos);

  r = post();
  EXPECT_EQ(r->status, 200);
  // Only the accepted request counts, and it starts the updater and schedules the shutdown once
  // each.
  EXPECT_EQ(spawned, 1);
  EXPECT_EQ(scheduled, 1);
  // The fragments are compared literally, so a change to the attribute order or the classes in the
  // template has to be made here too.
  for (const char* part : {R"(<div class="update-overlay" role="status" aria-live="polite">)",
                           R"(<div class="update-overlay-card">)",
                           R"(<div class="update-overlay-spinner" aria-hidden="true"></div>)",
                           R"(<h2 class="update-overlay-title">Идёт обновление</h2>)", R"(<p class="update-overlay-body">)"})
    EXPECT_NE(r->body.find(part), std::string::npos) << part << "\n" << r->body;
}

}  // namespace
}  // namespace quorvel::webapp
