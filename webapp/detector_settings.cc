/*
 * Builds the settings dialog's detector list in two passes. detector_items turns the registry into
 * flat items, deriving each label, category and language from the detector's name, token type and
 * language data. detector_groups then sorts those items into language groups and, inside them,
 * categories. Both passes depend on the same language pack registry, and the groups point into the
 * static category list instead of copying it.
 */
#include "webapp/detector_settings.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/language/packs/registry.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::webapp {

// The vector is built once and handed out as const, so the element addresses that detector_groups
// stores stay valid while the program runs normally. Its order is the order of categories inside a
// group.
const std::vector<DetectorCategory>& detector_categories() {
  static const std::vector<DetectorCategory> kCategories = {
      {"people", "settings.cat.people"},       {"companies", "settings.cat.companies"},
      {"personal_ids", "settings.cat.personal_ids"}, {"financial", "settings.cat.financial"},
      {"contact", "settings.cat.contact"},     {"documents", "settings.cat.documents"},
      {"other", "settings.cat.other"}};
  return kCategories;
}

std::string detector_category(std::string_view name, TokenType type) {
  static const std::array<std::pair<std::string_view, std::string_view>, 21> kByName = {{
      {"person_ru", "people"},       {"person_en", "people"},       {"company_ru", "companies"},
      {"company_en", "companies"},   {"inn", "personal_ids"},       {"snils", "personal_ids"},
      {"passport_ru", "personal_ids"}, {"ogrn", "personal_ids"},    {"kpp", "personal_ids"},
      {"ein", "personal_ids"},       {"iban", "financial"},         {"card", "financial"},
      {"bic", "financial"},          {"bic_ru", "financial"},       {"amount", "financial"},
      {"email", "contact"},          {"phone", "contact"},          {"address", "contact"},
      {"contract_number", "documents"}, {"date", "documents"},      {"case_number", "documents"},
  }};
  // The name table is searched before the token type is considered, so a listed name keeps its
  // category whatever its type. For example, "Person_RU" becomes "person_ru" and gives "people".
  const std::string lower = unicode::to_lower(name);
  for (const auto& [n, category] : kByName)
    if (n == lower) return std::string(category);
  switch (type) {
    case TokenType::PERSON:
      return "people";
    case TokenType::COMPANY:
      return "companies";
    case TokenType::NUMBER:
      return "personal_ids";
    case TokenType::CRYPTO:
      return "financial";
    case TokenType::ADDRESS:
    case TokenType::EMAIL:
    case TokenType::PHONE:
      return "contact";
    case TokenType::DATE:
      return "documents";
    default:
      return "other";
  }
}

std::string detector_language(const Detector& detector) {
  // Packs are matched by detector name, not by object identity, and the first pack listing the
  // name wins over anything the detector says about itself.
  for (const auto* pack : language::default_registry().all_packs())
    for (const auto& d : pack->ner_detectors)
      if (d->name() == detector.name()) return pack->code;
  if (auto code = detector.ner_language()) return *code;
  // A detector requiring two or more languages has no single group to go to, so it falls through
  // to "".
  if (auto codes = detector.requires_language(); codes && codes->size() == 1) return codes->front();
  return "";
}

std::string humanize_detector_name(std::string_view name) {
  static const std::array<std::string_view, 10> kAcronyms = {"bic",  "ein",   "inn", "kpp",   "iban",
                                                             "ogrn", "snils", "rfc", "curp", "clabe"};
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // Walks the parts between underscores. For "bic_ru" the first underscore is at 3, so "bic"
    // becomes "BIC"; pos moves to 4, no underscore follows, and "ru" becomes "(RU)", giving "BIC
    // (RU)".
    const std::size_t us = name.find('_', pos);
    const std::string part(name.substr(pos, us == std::string_view::npos ? std::string_view::npos : us - pos));
    const std::string lower = unicode::to_lower(part);
    std::string word;
    if (std::find(kAcronyms.begin(), kAcronyms.end(), lower) != kAcronyms.end()) {
      word = unicode::to_upper(part);
    } else if (lower == "ru" || lower == "en" || lower == "es" || lower == "de" || lower == "it" || lower == "mx") {
      word = "(" + unicode::to_upper(part) + ")";
    } else if (!part.empty()) {
      // First letter in capitals, the rest in lower case.
      const std::size_t first = std::min<std::size_t>(utf8::sequence_length(static_cast<unsigned char>(part[0])),
                                                       part.size());
      // The cut falls after the whole first UTF-8 sequence, so a multi-byte letter is not split;
      // the min above keeps it inside a truncated part.
      word = unicode::to_upper(part.substr(0, first)) + unicode::to_lower(part.substr(first));
    }
    out += (pos == 0 ? "" : " ") + word;
    if (us == std::string_view::npos) break;
    pos = us + 1;
  }
  return out;
}

std::vector<DetectorItem> detector_items(const DetectorRegistry& registry) {
  std::vector<DetectorItem> items;
  for (const auto& d : registry.all()) {
    DetectorItem item;
    item.name = d->name();
    item.label = humanize_detector_name(d->name());
    item.enabled = registry.is_enabled(d->name());
    item.category = detector_category(d->name(), d->token_type());
    item.language = detector_language(*d);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<DetectorGroup> detector_groups(const std::vector<DetectorItem>& items) {
  std::vector<DetectorGroup> groups;
  for (const auto* pack : language::default_registry().all_packs())
    groups.push_back({pack->code, "settings.lang." + unicode::to_lower(pack->name), {}});
  // The catch-all group has to stay last, because the language test below leaves out the final
  // element when it looks for a known language.
  groups.push_back({"", "settings.detectors.every_language", {}});
  for (auto& group : groups) {
    for (const auto& category : detector_categories()) {
      std::vector<DetectorItem> members;
      for (const auto& item : items) {
        // A language no pack has is read as "every language".
        const bool known = std::any_of(groups.begin(), groups.end() - 1,
                                       [&](const DetectorGroup& g) { return g.language == item.language; });
        // An item whose language matches no pack is compared as "", which only the catch-all group
        // carries, so it still appears in the result.
        if ((known ? item.language : std::string()) == group.language && item.category == category.key)
          members.push_back(item);
      }
      if (!members.empty()) group.categories.emplace_back(&category, std::move(members));
    }
  }
  // Empty groups go only after the loop. Removing them earlier would disturb both the iteration
  // and the known-language test, which needs every pack's group present.
  std::erase_if(groups, [](const DetectorGroup& g) { return g.categories.empty(); });
  return groups;
}

}  // namespace quorvel::webapp
