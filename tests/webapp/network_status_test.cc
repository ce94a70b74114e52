/*
 * Checks how release versions are ordered, how a network status turns into colour, label and
 * banner, and how probe() maps an answer to a status. The probe runs first with injected fetch
 * functions, then with the real client against a loopback server. Environment variables steer
 * probe(), and they are state of the whole process, so the probe tests set theirs through
 * EnvGuard, which must stay in scope until the last probe() call that depends on it.
 */
#include "webapp/network_status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <httplib.h>

#include "webapp/app.h"
#include "webapp/release_version.h"

namespace quorvel::webapp {
namespace {

// Changes one environment variable for the length of a scope; a null value unsets it. Guards on
// the same name nest: the inner one hands back the outer one's value, because destructors run in
// reverse order.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is stored, so the name must outlive the guard; the string literals used here
  // do.
  const char* name_;
  // Without a value the variable was not set before, and the destructor then unsets it again
  // instead of leaving it empty.
  std::optional<std::string> old_;
};

TEST(ReleaseVersion, OrdersNumericallyWithMarkers) {
  // Each version is lower than the next one.
  const std::vector<std::string> ascending = {"0.9",      "1.0.0.dev1", "1.0.0a1", "1.0.0a2.dev1", "1.0.0a2",
                                              "1.0.0b1",  "1.0.0rc1",   "1.0.0",   "1.0.0.post1",  "1.0.1",
                                              "1.2.0",    "1.10.0",     "2"};
  // Only neighbours are compared: 13 versions give 12 checks. The pair "1.2.0" and "1.10.0" would
  // fail if the parts were compared as text.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_LT(parse_release_version(ascending[i]), parse_release_version(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  // Missing trailing parts count as zero.
  EXPECT_EQ(parse_release_version("1.0"), parse_release_version("1.0.0"));
  // A leading "v", the hyphen before the marker and the letter case make no difference.
  EXPECT_EQ(parse_release_version("v1.0-RC1"), parse_release_version("1.0rc1"));
  // The last entry has twenty digits and exceeds the largest 64-bit number, so it must be refused
  // rather than wrap around.
  for (const char* bad : {"", "abc", "1.0.0-beta.2x", "1..2", "1.0 final", "99999999999999999999"})
    EXPECT_THROW(parse_release_version(bad), std::invalid_argument) << bad;
}

TEST(NetworkStatus, DerivedValuesAndTheFailedBanner) {
  EXPECT_EQ(offline_status().color(), "amber");
  EXPECT_EQ(offline_status().label(), "offline · модели локально");
  EXPECT_EQ(up_to_date_status("1", {}).label(), "актуальная версия");
  EXPECT_EQ(update_available_status("2.0", {}).label(), "Доступно обновление 2.0");
  // A hand-made state with no caption of its own: the colour follows the icon, the key falls back
  // to the general one, and the label is the state with its underscores turned into spaces.
  NetworkStatus odd{"no_route_to_host", "🔴", "", std::nullopt, std::nullopt};
  EXPECT_EQ(odd.color(), "red");
  EXPECT_EQ(odd.label_key(), "network.no_network");
  EXPECT_EQ(odd.label(), "no route to host");

  // The banner keeps the reason up to its first colon. A blank remainder gives a general text; 80
  // characters still fit, while 81 become the first 77 and an ellipsis.
  struct Case {
    std::string reason, banner;
  } cases[] = {
      {"apt-get install failed: E: Unable to locate package", "Не удалось обновить (apt-get install failed)"},
      {"  : details only", "Не удалось обновить (обновление недоступно)"},
      {std::string(100, 'x'), "Не удалось обновить (" + std::string(77, 'x') + "…)"},
      {std::string(80, 'y'), "Не удалось обновить (" + std::string(80, 'y') + ")"},
      {std::string(81, 'z'), "Не удалось обновить (" + std::string(77, 'z') + "…)"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_failed_status(c.reason).banner, c.banner) << c.reason;
  // Cut by characters, not bytes.
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8, so a cut after 77 bytes would split one in the middle.
  for (int i = 0; i < 90; ++i) cyrillic += "ж";
  std::string expected;
  for (int i = 0; i < 77; ++i) expected += "ж";
  EXPECT_EQ(update_failed_status(cyrillic).banner, "Не удалось обновить (" + expected + "…)");
}

TEST(NetworkStatus, CurrentStatusPrefersTheFailureMarker) {
  AppState state;
  EXPECT_EQ(current_status(nullptr), offline_status());
  EXPECT_EQ(current_status(&state), offline_status());
  state.network_status = up_to_date_status("1.0", {});
  EXPECT_EQ(current_status(&state), *state.network_status);
  state.update_failure = nlohmann::json{{"timestamp", "t"}, {"reason", "apt-get failed: exit 100"}};
  EXPECT_EQ(current_status(&state).banner, "Не удалось обновить (apt-get failed)");
  // This reason does not speak of a failed step, so there is no banner; yet the stored "up to
  // date" status gives way to offline.
  state.update_failure = nlohmann::json{{"timestamp", "t"}, {"reason", "package quorvel is not installed"}};
  EXPECT_EQ(current_status(&state), offline_status());
  state.update_failure = nlohmann::json{{"timestamp", "t"}, {"reason", "x failed: y"}};
  // A known update wins over the failure marker, so the user can still see it.
  state.network_status = update_available_status("2.0", {});
  EXPECT_EQ(current_status(&state), *state.network_status);
  state.update_failure = nlohmann::json{{"timestamp", "t"}, {"reason", ""}};
  EXPECT_EQ(current_status(&state), *state.network_status);
}

TEST(NetworkStatus, ProbeAnswers) {
  // Chosen so that "1.2.0" is older by number but newer by text order.
  EnvGuard local("QUORVEL_APP_VERSION", "1.10.0");
  // Unset, so that a value from the developer's own shell cannot switch the probe off.
  EnvGuard no_check("QUORVEL_NO_UPDATE_CHECK", nullptr);
  struct Case {
    const char* name;
    io::HttpResult answer;
    std::string state;
    std::optional<std::string> latest;
  } cases[] = {
      {"transport error", {false, 0, "", "Connection refused"}, "offline", std::nullopt},
      {"server error", {false, 500, R"({"version": "9"})", "HTTP 500"}, "offline", std::nullopt},
      {"not JSON", {true, 200, "<html>", ""}, "offline", std::nullopt},
      {"not an object", {true, 200, R"(["9.0"])", ""}, "offline", std::nullopt},
      {"no version", {true, 200, R"({"notes_url": "https://x"})", ""}, "offline", std::nullopt},
      {"version not a string", {true, 200, R"({"version": 9})", ""}, "offline", std::nullopt},
      {"invalid version", {true, 200, R"({"version": "soon"})", ""}, "offline", std::nullopt},
      {"numeric order", {true, 200, R"({"version": "1.2.0"})", ""}, "online_uptodate", "1.2.0"},
      {"same version", {true, 200, R"({"version": "1.10"})", ""}, "online_uptodate", "1.10"},
      {"newer", {true, 200, R"({"version": "1.10.1"})", ""}, "update_available", "1.10.1"},
      {"latest when version empty", {true, 200, R"({"version": "", "latest": "2.0"})", ""}, "update_available", "2.0"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    // The fake fetch counts its calls: one request per probe, with no second try after an error.
    NetworkStatus s = probe("https://updates.test/m.json", [&](const std::string& url) {
      ++calls;
      EXPECT_EQ(url, "https://updates.test/m.json");
      return c.answer;
    });
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_EQ(s.state, c.state) << c.name;
    EXPECT_EQ(s.latest_version, c.latest) << c.name;
  }
  {
    // The answer is valid, but without a readable local version there is nothing to compare it
    // with.
    EnvGuard bad_local("QUORVEL_APP_VERSION", "local build");
    EXPECT_EQ(probe("https://u.test/m", [](const std::string&) { return io::HttpResult{true, 200, R"({"version":"2"})", ""}; }),
              offline_status());
  }
  // No request at all: switched off, or no address configured.
  int calls = 0;
  // Version 99 would be reported as an update if it were fetched, so an offline result shows that
  // no request was made.
  auto counting = [&](const std::string&) {
    ++calls;
    return io::HttpResult{true, 200, R"({"version": "99"})", ""};
  };
  {
    EnvGuard off("QUORVEL_NO_UPDATE_CHECK", "1");
    EXPECT_EQ(probe("https://u.test/m", counting), offline_status());
  }
  {
    EnvGuard url("QUORVEL_VERSION_URL", "");
    EXPECT_EQ(probe(std::nullopt, counting), offline_status());
  }
  EXPECT_EQ(calls, 0);
  {
    EnvGuard url("QUORVEL_VERSION_URL", "https://from-env.test/m");
    // The status is ignored; what matters is the address asked for and the single call added to
    // the counter.
    probe(std::nullopt, [&](const std::string& u) {
      EXPECT_EQ(u, "https://from-env.test/m");
      return counting(u);
    });
  }
  EXPECT_EQ(calls, 1);
}

// The real client against a loopback server: a manifest, and a redirect to plain http.
TEST(NetworkStatus, ProbeOverHttpOnLoopback) {
  EnvGuard local("QUORVEL_APP_VERSION", "1.0.0");
  EnvGuard no_check("QUORVEL_NO_UPDATE_CHECK", nullptr);
  httplib::Server server;
  server.Get("/m.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version": "1.1.0", "notes_url": "https://e.test/notes"})", "application/json");
  });
  // The target is a valid manifest on the same plain http server, so following the redirect would
  // yield an update instead of offline.
  server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/m.json"); });
  // The system picks a free port; binding before the thread starts makes the number known here.
  int port = server.bind_to_any_port("127.0.0.1");
  // Listening blocks until stop(), so it needs its own thread.
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  NetworkStatus s = probe(base + "/m.json");
  EXPECT_EQ(s.state, "update_available");
  EXPECT_EQ(s.update_payload->at("notes_url"), "https://e.test/notes");
  // A redirect may only lead to https: the probe stays offline.
  EXPECT_EQ(probe(base + "/moved"), offline_status());
  // Plain http elsewhere than on loopback is never requested.
  EXPECT_FALSE(io::url_allowed("http://updates.example.com/m.json"));
  // The part before "@" is user information; the real host is what follows it.
  EXPECT_FALSE(io::url_allowed("http://127.0.0.1@evil.test/m.json"));
  EXPECT_TRUE(io::url_allowed("https://updates.example.com/m.json"));
  // The server must stop before the join, which would otherwise wait forever.
  server.stop();
  t.join();
}

}  // namespace
}  // namespace quorvel::webapp
