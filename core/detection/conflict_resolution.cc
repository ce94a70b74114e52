#include "core/detection/conflict_resolution.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/language/packs/registry.h"

namespace quorvel {
namespace {

PrecedenceTable make_core_table() {
  PrecedenceTable t;
  auto set = [&t](std::initializer_list<const char*> names, int value) {
    for (const char* n : names) t.emplace(n, value);
  };
  set({"manual_override"}, 1000);
  set({"mask_term"}, 900);
  set({"iban", "card", "inn", "ogrn", "snils"}, 100);
  set({"passport_ru", "passport_division", "civil_act_series_ru", "ru_bank_account", "legal_identifier", "rfc_mx",
       "curp", "clabe", "crypto_wallet", "crypto_secret"},
      95);
  set({"phone"}, 90);
  set({"crypto_tx_hash", "bic_ru", "bic"}, 85);
  set({"email"}, 80);
  set({"case_number"}, 75);
  set({"kpp", "contract_number", "ein"}, 70);
  set({"address"}, 65);
  set({"person_title"}, 40);
  // Persons the document rules add where the models found nothing: a name an e-mail address
  // spells, a name repeated in another script, an item of a list of names.
  set({"email_name", "alternate_script_name"}, 40);
  set({"name_list"}, 38);
  set({"date"}, 60);
  set({"url", "ip", "mac", "imei"}, 50);
  set({"table_column"}, 35);
  set({"address_ner"}, 20);
  return t;
}

using Rank = std::tuple<int, int, int>;

Rank rank_of(const Entity& e, const PrecedenceTable& table) {
  return {precedence_of(table, e.detector()), e.span().length(), -e.span().start()};
}

bool overlaps(const Entity& a, const Entity& b) {
  return a.span().start() < b.span().end() && b.span().start() < a.span().end();
}

}  // namespace

const PrecedenceTable& core_precedence() {
  static const PrecedenceTable table = make_core_table();
  return table;
}

PrecedenceTable build_precedence(const std::vector<const language::LanguagePack*>& packs) {
  PrecedenceTable merged = core_precedence();
  std::map<std::string, std::string> claimed_by;  // pack name -> code of the pack that claimed it
  for (const auto* pack : packs) {
    std::vector<std::string> core_clashes;
    for (const auto& [name, value] : pack->ner_precedence)
      if (core_precedence().count(name)) core_clashes.push_back(name);
    if (!core_clashes.empty()) {
      std::string joined;
      for (const auto& n : core_clashes) joined += (joined.empty() ? "" : ", ") + n;
      throw std::invalid_argument("language pack '" + pack->code + "' redefines core detector precedence: " + joined);
    }
    // ner_precedence is ordered by name, so the first clash found is the alphabetically first.
    for (const auto& [name, value] : pack->ner_precedence) {
      auto it = claimed_by.find(name);
      if (it != claimed_by.end())
        throw std::invalid_argument("language pack '" + pack->code + "' redefines detector precedence '" + name +
                                    "' already claimed by '" + it->second + "'");
    }
    for (const auto& [name, value] : pack->ner_precedence) {
      merged[name] = value;
      claimed_by[name] = pack->code;
    }
  }
  return merged;
}

const PrecedenceTable& default_precedence() {
  static const PrecedenceTable table = build_precedence(language::default_registry().all_packs());
  return table;
}

int precedence_of(const PrecedenceTable& table, const std::string& detector) {
  auto it = table.find(detector);
  if (it != table.end()) return it->second;
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  if (reported.insert(detector).second)
    std::cerr << "unknown detector '" << detector << "' in conflict resolution; using precedence 0\n";
  return 0;
}

std::vector<Entity> resolve_conflicts(std::vector<Entity> entities) {
  return resolve_conflicts(std::move(entities), default_precedence());
}

std::vector<Entity> resolve_conflicts(std::vector<Entity> entities, const PrecedenceTable& table) {
  // Positions are sorted, not the entities: an entity is five strings, moved about n log n
  // times by a sort of its own; ties keep their input order as a stable sort would.
  std::vector<std::size_t> order(entities.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&entities](std::size_t i, std::size_t j) {
    const TextSpan& a = entities[i].span();
    const TextSpan& b = entities[j].span();
    if (int c = a.block_id().compare(b.block_id()); c != 0) return c < 0;
    if (a.start() != b.start()) return a.start() < b.start();
    if (a.length() != b.length()) return a.length() > b.length();
    return i < j;
  });

  std::vector<Entity> out;
  out.reserve(entities.size());  // at most every finding; growth would double a large list
  std::vector<Entity> accepted;  // of the current block
  auto flush = [&] {
    std::sort(accepted.begin(), accepted.end(), [](const Entity& a, const Entity& b) {
      if (a.span().start() != b.span().start()) return a.span().start() < b.span().start();
      return a.span().end() < b.span().end();
    });
    for (auto& e : accepted) out.push_back(std::move(e));
    accepted.clear();
  };

  // Each finding is visited once and then moved on, so the block's id is kept as a copy.
  std::optional<std::string> block;
  for (std::size_t i : order) {
    Entity& candidate = entities[i];
    if (!block || *block != candidate.span().block_id()) {
      flush();
      block = candidate.span().block_id();
    }
    std::vector<std::size_t> hits;
    for (std::size_t j = 0; j < accepted.size(); ++j)
      if (overlaps(accepted[j], candidate)) hits.push_back(j);
    if (hits.empty()) {
      accepted.push_back(std::move(candidate));
      continue;
    }
    // The candidate is considered first, so on a full tie of rank it wins.
    Rank best = rank_of(candidate, table);
    bool candidate_wins = true;
    for (std::size_t j : hits) {
      Rank r = rank_of(accepted[j], table);
      if (r > best) {
        best = r;
        candidate_wins = false;
      }
    }
    if (!candidate_wins) continue;
    // Remove every overlapping entity, compared by value (equal duplicates go too).
    std::vector<Entity> losers;
    for (std::size_t j : hits) losers.push_back(accepted[j]);
    std::erase_if(accepted, [&](const Entity& e) { return std::find(losers.begin(), losers.end(), e) != losers.end(); });
    accepted.push_back(std::move(candidate));
  }
  flush();
  return out;
}

}  // namespace quorvel
