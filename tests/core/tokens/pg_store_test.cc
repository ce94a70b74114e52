// The PostgreSQL token store against a private server this program starts (initdb in a
// temporary folder, unix socket only). Exits 77 (skipped) when the server programs are missing.
#include "core/tokens/pg_store.h"

#include <algorithm>
#include <latch>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/tokens/canonical.h"
#include "core/tokens/key_cache.h"
#include "core/tokens/manager.h"
#include "tests/support/private_postgres.h"

namespace quorvel::tokens {
namespace {

testing::PrivatePostgres* server = nullptr;

// The lowest cost the key derivation allows: these tests are about the store.
const PgTokenStore::Cost kCheap{1, 8192};
constexpr char kPass[] = "correct horse battery";

Entity person(const std::string& text, const std::string& lang = "en") {
  return Entity(TokenType::PERSON, text, TextSpan("line/0", 0, static_cast<int>(text.size())), "person_" + lang, lang);
}
Entity email(const std::string& text) {
  return Entity(TokenType::EMAIL, text, TextSpan("line/0", 0, static_cast<int>(text.size())), "email");
}

std::unique_ptr<PgTokenStore> open_matter(const std::string& matter, Session& s,
                                          PgTokenStore::Mode mode = PgTokenStore::Mode::CreateIfMissing,
                                          const std::string& pass = kPass) {
  return PgTokenStore::open(server->uri(), matter, pass, mode, s, kCheap);
}

// One document's tokens through the store, as the batch runner assigns them.
std::vector<std::string> assign(PgTokenStore& store, Session& s, const std::vector<Entity>& doc) {
  std::vector<std::string> tokens;
  store.transact(doc, s, [&] {
    KeyCache keys;
    for (const auto& e : doc) tokens.push_back(TokenManager::assign(e, s, keys));
  });
  return tokens;
}

// Each token stands for one person, each surface has one token, numbers run 1..n per type.
void expect_consistent(const TokenMapping& m) {
  std::map<std::string, std::string> token_of_surface;
  std::map<std::string, std::set<int>> numbers;
  for (const auto& [token, surfaces] : m.by_token()) {
    for (const auto& s : surfaces)
      EXPECT_TRUE(token_of_surface.emplace(s, token).second) << s << " has two tokens";
    const auto sep = token.rfind('_');
    numbers[token.substr(1, sep - 1)].insert(std::stoi(token.substr(sep + 1)));
  }
  for (const auto& [type, set] : numbers) {
    EXPECT_EQ(*set.begin(), 1) << type;
    EXPECT_EQ(*set.rbegin(), static_cast<int>(set.size())) << type << ": a number skipped or issued twice";
  }
}

TEST(PgTokenStore, SchemaIsCreatedOnceAndANewerOneIsRefused) {
  Session a = Session::create(), b = Session::create();
  open_matter("schema", a);
  open_matter("schema", b);
  EXPECT_EQ(server->sql("SELECT count(*), max(version) FROM quorvel_schema"), "1|1\n");
  server->sql("UPDATE quorvel_schema SET version = 2");
  try {
    open_matter("schema", a);
    ADD_FAILURE() << "a newer schema was accepted";
  } catch (const TokenStoreError& e) {
    EXPECT_EQ(e.kind(), TokenStoreError::Kind::SchemaTooNew);
    EXPECT_NE(std::string(e.what()).find("schema version 2"), std::string::npos) << e.what();
  }
  server->sql("UPDATE quorvel_schema SET version = 1");
}

// Workers may connect as a role that can read and add rows but not create tables: the store
// made by its owner serves them.
TEST(PgTokenStore, ARoleWithoutTheRightToCreateTablesUsesAStoreMadeBefore) {
  Session owner = Session::create();
  auto made = open_matter("least privilege", owner);
  assign(*made, owner, {person("Halvard Ostrowe")});
  server->sql("DROP ROLE IF EXISTS qv_worker");
  server->sql("CREATE ROLE qv_worker LOGIN");
  server->sql("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
  server->sql("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO qv_worker");
  server->sql("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO qv_worker");
  std::string uri = server->uri();
  uri = uri.substr(0, uri.find("&user=")) + "&user=qv_worker";
  Session worker = Session::create();
  auto store = PgTokenStore::open(uri, "least privilege", kPass, PgTokenStore::Mode::MustExist, worker, kCheap);
  EXPECT_EQ(assign(*store, worker, {person("H. Ostrowe"), person("Mirela Quast")}),
            (std::vector<std::string>{"[Person_1]", "[Person_2]"}));
}

TEST(PgTokenStore, AMatterOpenedAgainHasItsTokensNamesAndTerms) {
  Session a = Session::create();
  auto store = open_matter("reopen", a);
  EXPECT_TRUE(store->was_empty());
  EXPECT_EQ(assign(*store, a, {person("Halvard Ostrowe"), email("h.ostrowe@example.com")}),
            (std::vector<std::string>{"[Person_1]", "[EMAIL_1]"}));
  EXPECT_EQ(assign(*store, a, {person("H. Ostrowe"), person("Mirela Quast")}),
            (std::vector<std::string>{"[Person_1]", "[Person_2]"}));
  a.mapping.add_mask_term({TokenType::CUSTOM, "Project Falcon", false});
  a.mapping.add_keep_term({TokenType::COMPANY, "Hale & Partners", false});
  store->store_all(a);

  Session b = Session::create();
  auto again = open_matter("reopen", b, PgTokenStore::Mode::MustExist);
  EXPECT_FALSE(again->was_empty());
  EXPECT_EQ(b.mapping.by_token(), a.mapping.by_token());
  EXPECT_EQ(b.mapping.by_key, a.mapping.by_key);
  EXPECT_EQ(b.mapping.counters, a.mapping.counters);
  EXPECT_EQ(b.mapping.names(), a.mapping.names());
  EXPECT_EQ(b.mapping.mask_terms(), a.mapping.mask_terms());
  EXPECT_EQ(b.mapping.keep_terms(), a.mapping.keep_terms());
  // Another matter of the same database shares nothing.
  Session c = Session::create();
  open_matter("reopen-other", c);
  EXPECT_TRUE(c.mapping.by_token().empty());
}

TEST(PgTokenStore, TheDatabaseHoldsNothingReadable) {
  const std::string matter = "Ostrowe v Quast Holdings";
  const std::vector<std::string> originals = {"Halvard Ostrowe", "Ostrowe", "ostrowe", "Halvard", "halvard",
                                              "Смирнов Алексей", "смирнов", "smirnov",
                                              "h.ostrowe@example.com", "Project Falcon", "Quast"};
  Session s = Session::create();
  auto store = open_matter(matter, s);
  assign(*store, s, {person("Halvard Ostrowe"), person("Смирнов Алексей", "ru"), email("h.ostrowe@example.com")});
  s.mapping.add_mask_term({TokenType::CUSTOM, "Project Falcon", false});
  store->store_all(s);
  const std::string dump = server->dump();
  ASSERT_NE(dump.find("quorvel_keys"), std::string::npos);
  for (const auto& text : originals) EXPECT_EQ(dump.find(text), std::string::npos) << text << " is readable";
  // What an administrator learns: counts per token type.
  EXPECT_EQ(server->sql("SELECT token_type, count(*) FROM quorvel_tokens WHERE matter_id ="
                        " (SELECT max(matter_id) FROM quorvel_tokens) GROUP BY 1 ORDER BY 1"),
            "EMAIL|1\nPerson|2\n");
}

TEST(PgTokenStore, RefusalsWriteNothing) {
  Session s = Session::create();
  auto store = open_matter("refusals", s);
  assign(*store, s, {person("Halvard Ostrowe")});
  const std::string before = server->dump();
  struct Case {
    std::string uri, matter, pass;
    PgTokenStore::Mode mode;
    TokenStoreError::Kind kind;
  } cases[] = {
      {server->uri(), "refusals", "wrong passphrase", PgTokenStore::Mode::CreateIfMissing,
       TokenStoreError::Kind::WrongPassphrase},
      {server->uri(), "no such matter", kPass, PgTokenStore::Mode::MustExist, TokenStoreError::Kind::NoSuchMatter},
      {"postgresql://qv:s3cretpw@/postgres?host=" + server->dir().string() + "/nowhere", "refusals", kPass,
       PgTokenStore::Mode::CreateIfMissing, TokenStoreError::Kind::Unreachable},
      {"postgresql://qv:s3cretpw@[::1/postgres", "refusals", kPass, PgTokenStore::Mode::CreateIfMissing,
       TokenStoreError::Kind::InvalidUri},
      {"postgresql:///postgres?password=s3cretpw&bogus=1", "refusals", kPass, PgTokenStore::Mode::CreateIfMissing,
       TokenStoreError::Kind::InvalidUri},
      {"mysql://qv:s3cretpw@host/db", "refusals", kPass, PgTokenStore::Mode::CreateIfMissing,
       TokenStoreError::Kind::InvalidUri},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + " " + c.matter);
    Session t = Session::create();
    try {
      PgTokenStore::open(c.uri, c.matter, c.pass, c.mode, t, kCheap);
      ADD_FAILURE() << "opened";
    } catch (const TokenStoreError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      const std::string message = e.what();
      EXPECT_EQ(message.find("s3cretpw"), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  EXPECT_EQ(server->dump(), before);
}

TEST(PgTokenStore, RedactedUrisKeepEverythingButThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://ann:pw@db.example:5433/acme?sslmode=require", "postgresql://ann@db.example:5433/acme?sslmode=require"},
      {"postgres://ann:p%40ss@db/acme", "postgres://ann@db/acme"},
      {"postgresql:///acme?host=/run/pg&password=pw&user=ann", "postgresql:///acme?host=/run/pg&user=ann"},
      {"postgresql://ann@db/acme?PASSWORD=pw", "postgresql://ann@db/acme"},
      {"postgresql://db/acme", "postgresql://db/acme"},
  };
  for (const auto& [uri, shown] : cases) EXPECT_EQ(redact_uri(uri), shown);
}

// A worker sees the names and terms another stored from its next transaction on: the batch
// runner masks them in the documents it writes after that.
TEST(PgTokenStore, NamesAnotherWorkerStoresReachTheNextTransaction) {
  Session a = Session::create(), b = Session::create();
  auto first = open_matter("names", a);
  auto second = open_matter("names", b);
  EXPECT_TRUE(second->names()->empty());
  assign(*first, a, {person("Halvard Ostrowe")});
  a.mapping.add_mask_term({TokenType::CUSTOM, "Project Falcon", false});
  first->store_all(a);
  EXPECT_TRUE(second->names()->empty()) << "names reached a worker without a transaction";
  assign(*second, b, {email("h.ostrowe@example.com")});
  ASSERT_EQ(second->names()->size(), 1u);
  EXPECT_EQ(second->names()->front().text, "Halvard Ostrowe");
  EXPECT_EQ(b.mapping.mask_terms(), a.mapping.mask_terms());
  // A name the worker learnt before its transaction (the batch runner's first pass) is stored.
  b.mapping.add_name({TokenType::PERSON, "Mirela Quast", "Mirela Quast", "en"});
  assign(*second, b, {});
  assign(*first, a, {});
  EXPECT_EQ(first->names()->size(), 2u);
}

// Workers on one matter meet the same new names at the same moment, in different orders:
// each name gets one token everywhere, and each number is issued once.
TEST(PgTokenStore, ConcurrentWorkersMeetingTheSameNewNamesGetOneToken) {
  constexpr int kWorkers = 4, kNames = 24, kDocs = 12;
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) names.push_back("Harriet Zel" + std::string(1, static_cast<char>('a' + i)) + "mont");
  std::vector<std::map<std::string, std::string>> seen(kWorkers);
  std::latch start(kWorkers);
  std::vector<std::string> errors(kWorkers);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w)
    threads.emplace_back([&, w] {
      try {
        Session s = Session::create();
        auto store = open_matter("concurrent", s);
        std::mt19937 rng(w);
        start.arrive_and_wait();
        for (int d = 0; d < kDocs; ++d) {
          std::vector<std::string> doc = names;
          std::shuffle(doc.begin(), doc.end(), rng);
          doc.resize(6);
          std::vector<Entity> entities;
          for (const auto& n : doc) entities.push_back(person(n));
          auto tokens = assign(*store, s, entities);
          for (std::size_t i = 0; i < doc.size(); ++i) {
            auto [it, fresh] = seen[w].emplace(doc[i], tokens[i]);
            if (!fresh && it->second != tokens[i]) errors[w] = doc[i] + " changed its token";
          }
        }
      } catch (const std::exception& e) {
        errors[w] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  std::map<std::string, std::string> all;
  for (const auto& m : seen)
    for (const auto& [name, token] : m) {
      auto [it, fresh] = all.emplace(name, token);
      EXPECT_EQ(it->second, token) << name << " got two tokens";
    }
  Session check = Session::create();
  open_matter("concurrent", check, PgTokenStore::Mode::MustExist);
  expect_consistent(check.mapping);
  EXPECT_EQ(check.mapping.by_token().size(), all.size());
  EXPECT_EQ(check.mapping.counters[TokenType::PERSON], static_cast<int>(all.size()));
}

// Two workers add two spellings of one new person at the same moment. Spellings with one
// canonical key (surname and initials) get one token with both surfaces, whichever commits
// first; spellings with different keys get the tokens a serial run gives them: the store
// serialises the two transactions, it does not merge keys.
TEST(PgTokenStore, TwoSpellingsOfOneNewPersonAtOnce) {
  struct Case {
    Entity a, b;
  } cases[] = {
      {person("John Q. Smith"), person("Smith, John Quincy")},
      {person("Halvard Ostrowe"), person("H. OSTROWE")},
      {person("Иванов Иван Иванович", "ru"), person("И. И. Иванов", "ru")},
      {person("Иванов Иван", "ru"), person("Иванов Иван Иванович", "ru")},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.text() + " / " + c.b.text());
    Session serial = Session::create();
    const bool same = TokenManager::assign(c.a, serial) == TokenManager::assign(c.b, serial);
    for (int repeat = 0; repeat < 3; ++repeat) {
      const std::string matter = "spellings " + std::to_string(round++);
      Session sa = Session::create(), sb = Session::create();
      auto a = open_matter(matter, sa);
      auto b = open_matter(matter, sb);
      std::latch start(2);
      std::string ta, tb;
      auto worker = [&](PgTokenStore& store, Session& s, const Entity& e, std::string& token) {
        start.arrive_and_wait();
        try {
          token = assign(store, s, {e})[0];
        } catch (const std::exception& error) {
          token = error.what();
        }
      };
      std::thread one(worker, std::ref(*a), std::ref(sa), std::cref(c.a), std::ref(ta));
      std::thread two(worker, std::ref(*b), std::ref(sb), std::cref(c.b), std::ref(tb));
      one.join();
      two.join();
      EXPECT_EQ(ta.rfind("[Person_", 0), 0u) << ta;
      EXPECT_EQ(tb.rfind("[Person_", 0), 0u) << tb;
      EXPECT_EQ(ta == tb, same) << ta << " " << tb;
      Session check = Session::create();
      open_matter(matter, check, PgTokenStore::Mode::MustExist);
      expect_consistent(check.mapping);
      EXPECT_EQ(check.mapping.by_token().size(), same ? 1u : 2u);
      if (same) {
        EXPECT_EQ(check.mapping.by_token()[0].second.size(), 2u);
      }
    }
  }
}

// A server restarted between two documents: the next transaction fails with a clear error
// and stores nothing; the one after reconnects, reads the matter again and goes on.
TEST(PgTokenStore, ARestartedServerFailsOneTransactionThenGoesOn) {
  Session s = Session::create(), other = Session::create();
  auto store = open_matter("restart", s);
  auto other_store = open_matter("restart", other);
  assign(*store, s, {person("Halvard Ostrowe")});
  server->restart();
  try {
    assign(*store, s, {person("Mirela Quast")});
    ADD_FAILURE() << "a transaction on a dead connection succeeded";
  } catch (const TokenStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("token store"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
  }
  // Meanwhile another worker issues the number the failed one had taken locally.
  std::vector<std::string> other_tokens;
  try {
    other_tokens = assign(*other_store, other, {person("Quentin Varga")});
  } catch (const TokenStoreError&) {
    other_tokens = assign(*other_store, other, {person("Quentin Varga")});
  }
  EXPECT_EQ(other_tokens, (std::vector<std::string>{"[Person_2]"}));
  EXPECT_EQ(assign(*store, s, {person("Mirela Quast"), person("Quentin Varga")}),
            (std::vector<std::string>{"[Person_3]", "[Person_2]"}));
  expect_consistent(s.mapping);
}

// A row altered or moved in the database is refused on reading, not taken for another name.
TEST(PgTokenStore, AlteredRowsAreRefused) {
  Session s = Session::create();
  auto store = open_matter("altered", s);
  assign(*store, s, {person("Halvard Ostrowe"), person("Mirela Quast")});
  server->sql(
      "UPDATE quorvel_surfaces SET token_number = 3 - token_number WHERE matter_id ="
      " (SELECT matter_id FROM quorvel_keys GROUP BY matter_id ORDER BY max(id) DESC LIMIT 1)");
  Session again = Session::create();
  try {
    open_matter("altered", again, PgTokenStore::Mode::MustExist);
    ADD_FAILURE() << "swapped rows were read";
  } catch (const TokenStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("integrity"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quorvel::tokens

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = 0;
  quorvel::testing::PrivatePostgres pg(status);
  if (status == quorvel::testing::PrivatePostgres::kMissing) {
    std::fprintf(stderr, "SKIPPED: the PostgreSQL server programs are not installed (postgresql-15)\n");
    return 77;
  }
  if (status != 0) {
    std::fprintf(stderr, "the private PostgreSQL server did not start\n");
    return 1;
  }
  quorvel::tokens::server = &pg;
  return RUN_ALL_TESTS();
}
