// The PostgreSQL token store under load: W workers (threads, each with its own connection and
// session, as separate processes would have) assign the tokens of synthetic documents against
// a private server started here (tests/support/private_postgres.sh). Prints, per worker count,
// documents per second and the round trips and rows written per document.
//
//   quorvel_token_store_bench [DOCS_PER_WORKER]     (default 300)
//
// A document holds 10 people and 4 e-mail addresses drawn from a matter of 3000 people, the
// common ones more often (a Zipf-like draw), so new names thin out as the matter proceeds.
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "core/tokens/key_cache.h"
#include "core/tokens/manager.h"
#include "core/tokens/pg_store.h"
#include "tests/support/private_postgres.h"

using namespace quorvel;

namespace {

constexpr int kPeople = 3000;

std::string person_name(int i) {
  static const char* given[] = {"Halvard", "Maren", "Tobias", "Quinby", "Ilse", "Sunniva", "Tamsin", "Orla"};
  return std::string(given[i % 8]) + " Surname" + std::to_string(i);
}

std::vector<Entity> document(std::mt19937& rng) {
  // P(i) ~ 1 / (i + 10): a few parties everywhere, a long tail seen once or twice.
  static const std::vector<double> weights = [] {
    std::vector<double> w(kPeople);
    for (int i = 0; i < kPeople; ++i) w[i] = 1.0 / (i + 10);
    return w;
  }();
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::vector<Entity> doc;
  for (int k = 0; k < 10; ++k) {
    const std::string text = person_name(pick(rng));
    doc.emplace_back(TokenType::PERSON, text, TextSpan("line/0", 0, static_cast<int>(text.size())), "person_en", "en");
  }
  for (int k = 0; k < 4; ++k) {
    const std::string text = "user" + std::to_string(pick(rng)) + "@example.com";
    doc.emplace_back(TokenType::EMAIL, text, TextSpan("line/0", 0, static_cast<int>(text.size())), "email");
  }
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  const int docs = argc > 1 ? std::atoi(argv[1]) : 300;
  int status = 0;
  testing::PrivatePostgres server(status);
  if (status != 0) {
    std::fprintf(stderr, "no private PostgreSQL server (status %d)\n", status);
    return status == testing::PrivatePostgres::kMissing ? 77 : 1;
  }
  std::printf("workers  docs/s  round-trips/doc  rows/doc  (%d documents a worker, 10 people and 4 e-mails each)\n",
              docs);
  for (int workers : {1, 2, 4}) {
    const std::string matter = "bench " + std::to_string(workers);
    std::vector<tokens::StoreCounts> counts(workers);
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<tokens::PgTokenStore>> stores;
    std::vector<Session> sessions(workers, Session::create());
    for (int w = 0; w < workers; ++w)
      stores.push_back(tokens::PgTokenStore::open(server.uri(), matter, "bench passphrase",
                                                  tokens::PgTokenStore::Mode::CreateIfMissing, sessions[w],
                                                  tokens::PgTokenStore::Cost{1, 8192}));
    const auto start = std::chrono::steady_clock::now();
    for (int w = 0; w < workers; ++w)
      threads.emplace_back([&, w] {
        std::mt19937 rng(1000 + w);
        const auto before = stores[w]->counts();
        for (int d = 0; d < docs; ++d) {
          auto doc = document(rng);
          stores[w]->transact(doc, sessions[w], [&] {
            tokens::KeyCache keys;
            for (const auto& e : doc) tokens::TokenManager::assign(e, sessions[w], keys);
          });
        }
        const auto after = stores[w]->counts();
        counts[w] = {after.round_trips - before.round_trips, after.rows_written - before.rows_written};
      });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long long trips = 0, rows = 0;
    for (const auto& c : counts) {
      trips += c.round_trips;
      rows += c.rows_written;
    }
    const double total = static_cast<double>(docs) * workers;
    std::printf("%7d  %6.0f  %15.1f  %8.1f\n", workers, total / seconds, trips / total, rows / total);
  }
  return 0;
}
