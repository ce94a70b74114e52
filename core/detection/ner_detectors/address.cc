/*
 * Finds postal addresses in three ways: regular expressions for English and Russian shapes, finder
 * functions supplied by language packs, and place spans from the packs' models. The models run
 * first over the whole document, and their spans are kept per pack and block; then each block goes
 * through patterns, finders and stored spans in that order. All results pass through one emit
 * step, which drops a span already reported, so the earlier source gives the entity its detector
 * name and language. Country names and noise are filtered from the model spans only.
 */
#include "core/detection/ner_detectors/address.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "core/detection/ner_base.h"
#include "core/language/baseline.h"
#include "core/language/detection.h"
#include "core/language/packs/registry.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

// Entries are lower case because the words looked up here are case-folded first. Each is a single
// word, so "United Kingdom" is recognised through "united" and "kingdom"; a new country name has
// to be added word by word, in each case form.
const std::set<std::string, std::less<>> kCountryTokens = {
    "рф", "сша", "уэльс", "штаты", "англии", "англию", "англия", "россии", "россию", "россия", "уэльса", "уэльсе",
    "уэльсу", "штатов", "англией", "россией", "уэльсом", "англиский", "федерации", "федерацию", "федерация",
    "английская", "английский", "английской", "российская", "российские", "российский", "российским", "российских",
    "российской", "российском", "российскою", "российскую", "федерацией", "королевства", "королевстве",
    "королевство", "королевству", "российскими", "соединенное", "соединенные", "соединённое", "соединённые",
    "королевством", "великобритании", "великобританию", "великобритания", "великобританией", "u.s.", "u.s.a.",
    "uk", "usa", "wales", "welsh", "russia", "states", "united", "america", "britain", "british", "england",
    "english", "kingdom", "russian", "american"};

#define QV_WS R"(\s+)"

// A shape and a cheap necessary condition checked first: most blocks hold no address, and
// the full patterns are costly where capitalised words abound.
struct AddressPattern {
  Regex regex;
  std::vector<std::string_view> needs_any;  // the block must contain one of these (empty: no check)
  bool needs_postcode = false;              // the block must contain a UK inward code ("2AA")
};

// Both conditions have to hold when both are set. The needles are plain substrings compared with
// case, so each must be spelt exactly as the pattern it guards would match it.
bool may_match(const AddressPattern& p, std::string_view text) {
  static const Regex inward_code(R"(\d[A-Z]{2}\b)");
  if (!p.needs_any.empty() &&
      std::none_of(p.needs_any.begin(), p.needs_any.end(), [&](std::string_view s) { return text.find(s) != text.npos; }))
    return false;
  return !p.needs_postcode || inward_code.contains(text);
}

// English-language shapes, in the order they run.
const std::vector<AddressPattern>& english_patterns() {
  // Built on the first call and shared by later ones, because compiling these expressions for each
  // block would be wasteful. The list is never deleted, so it stays usable during program exit.
  static const std::vector<AddressPattern>* patterns = [] {
    // A street word is capitalised or a number, so "5th" in "350 5th Avenue" counts.
    const std::string us_word = R"((?:[A-Z][A-Za-z0-9.'-]*|\d+(?:st|nd|rd|th)?))";
    // "Dr" and "St" are also titles ("Dr Gibson", "St Paul"): before a capitalised word they
    // start a name, so they end a street only before a comma, the end, or a unit.
    const std::string us_type =
        R"((?:(?:Street|Avenue|Ave\.|Ave|Road|Rd\.|Rd|Boulevard|Blvd\.|Blvd|Lane|Ln\.|Ln|Drive|Way|Place|Pl\.|Pl|Court|Ct\.|Ct)(?=,|\s|$)|)"
        R"((?:St\.|St|Dr\.|Dr)(?=,|$|\s+(?:[^\p{Lu}\s]|(?:Suite|Ste|Apt|Unit)\b))))";
    // A date is not a house number and a street name ("5 March 2004 Dr Gibson").
    const std::string not_date =
        R"((?!(?:January|February|March|April|May|June|July|August|September|October|November|December|)"
        R"(Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec)\.?\s+\d))";
    // In "1600 Pennsylvania Avenue, Suite 5, Washington, DC 20500" the number, name and street
    // type are required, and each part after a comma is optional. The date check needs a digit
    // after the month, so "12 March Street" still matches.
    const std::string us = R"(\b\d{1,6}\s+(?:(?:NE|NW|SE|SW|N|S|E|W)\.\s+)?)" + not_date + us_word + R"((?:\s+)" + us_word +
                           "){0,4}" QV_WS + us_type +
                           R"((?:,\s*(?:Suite|Ste\.|Ste|Apt\.|Apt|Unit)\s+[A-Za-z0-9-]+)?)" +
                           R"((?:,\s*[A-Z][A-Za-z .'-]+)?)" + R"((?:,\s*[A-Z]{2}(?:\s+\d{5}(?:-\d{4})?)?)?)" +
                           R"((?:,\s*(?:USA|United States of America|United States))?)";
    const std::string uk_type =
        R"((?:Square|Sq\.|Sq|Crescent|Cres\.|Cres|Mews|Terrace|Ter\.|Ter|Gardens|Gdns\.|Gdns|Hill|Close|Cl\.|Cl|Park|Road|Rd\.|Rd|Street|St\.|St|Avenue|Ave\.|Ave))";
    // For "SW1A 2AA" the outward half is "SW", "1", "A" and the inward half is "2AA". The inward
    // half is also what may_match looks for, so the two expressions have to change together.
    const std::string postcode = R"([A-Z]{1,2}\d{1,2}[A-Z]?\s?\d[A-Z]{2}\b)";
    const std::string uk_country = R"((?:,\s*(?:UK|United Kingdom))?)";
    // The house number may be missing here because the street type and the postcode are both
    // required, as in "10 Downing Street, London SW1A 2AA".
    const std::string uk = R"(\b(?:\d{1,6}\s+)?[A-Z][A-Za-z .'-]*(?:\s+[A-Z][A-Za-z .'-]*){0,4}\s+)" + uk_type +
                           R"((?:,\s*(?:Suite|Ste\.|Ste|Apt\.|Apt|Unit|Flat)\s+[A-Za-z0-9-]+)?)" +
                           R"(,\s*[A-Z][A-Za-z .'-]+?\s+)" + postcode + uk_country;
    // Covers streets without a type word, such as "12 Kingsway, London WC2B 6AA". With no type to
    // anchor the match, the house number becomes mandatory.
    const std::string uk_numbered = R"(\b\d{1,6}[A-Za-z]?\s+[A-Z][A-Za-z.'-]*(?:\s+[A-Z][A-Za-z.'-]*){0,4},\s*)"
                                    R"([A-Z][A-Za-z .'-]+?\s+)" +
                                    postcode + uk_country;
    // Every US street type starts with one of these.
    const std::vector<std::string_view> us_types = {"St", "Av", "Ro", "Rd", "Bl", "La", "Ln",
                                                    "Dr", "Wa", "Pl", "Co", "Ct"};
    auto* list = new std::vector<AddressPattern>();
    // A street type added to us_type also needs its opening letters in us_types, or may_match
    // rejects the block before the expression runs.
    list->push_back({Regex(us), us_types});
    list->push_back({Regex(uk), {}, true});
    list->push_back({Regex(uk_numbered), {}, true});
    // Matches a unit and floor with an optional building name of two to six words, as in "Suite
    // 1203, 12/F, Harbour View Tower". The match has to stop at a comma or the end of the text.
    list->push_back({Regex(
        R"(\b(?:Suite|Unit)\s+[A-Za-z0-9-]+,\s+\d{1,3}/F(?:,\s+[A-Z][A-Za-z0-9&.'-]*(?:\s+[A-Z][A-Za-z0-9&.'-]*){1,5})?(?=,|$))"),
        {"/F"}});
    list->push_back({Regex(R"(\bFlat\s+[A-Za-z0-9-]+,\s+\d{1,3}/F\b)"), {"/F"}});
    list->push_back({Regex(R"(\b\d{1,3}/F\s+[A-Z][A-Za-z0-9&.'-]*(?:\s+[A-Z][A-Za-z0-9&.'-]*){1,5}(?=,|$))"), {"/F"}});
    // The district is matched only after a comma and a space and before a comma, a closing bracket
    // or the end, so "Central" in ", Central Bank" is left alone.
    list->push_back({Regex(R"((?<=, )(?:Central|Sheung Wan|Hong Kong)(?=,|\)|$))"), {", Central", ", Sheung Wan", ", Hong Kong"}});
    return list;
  }();
  return *patterns;
}

// Russian shapes. Both accept an optional leading six-digit postcode ("123456, г. Москва,
// ...") so the postcode is masked with the rest of the address.
const std::vector<AddressPattern>& russian_patterns() {
  static const std::vector<AddressPattern>* patterns = [] {
    const std::string postcode = R"((?:\b\d{6},\s*)?)";
    const std::string street_type = R"((?:ул\.|улица|просп\.|проспект|пр-т\.|пр-т|пр\.|пер\.|переулок|пл\.|площадь|ш\.|шоссе))";
    const std::string house = R"((?:,\s*д\.?\s*\d+(?:[А-Яа-я]|/\d+)?)?)";
    // The street may have its type first ("ул. Тверская"), last ("Невский проспект") or not at
    // all. The last case is accepted only when a house number follows, as in "г. Москва, Арбат, д.
    // 10"; the lookahead leaves that number for the house part to consume.
    const std::string street =
        postcode + R"(\b(?:г\.|город)\s*[А-ЯЁ][А-ЯЁа-яё-]+(?:\s+[А-ЯЁ][а-яё-]+)?,\s*)" + "(?:" + street_type +
        R"(\s*[А-ЯЁ][а-яёА-ЯЁ -]+|[А-ЯЁ][а-яёА-ЯЁ -]+?\s+)" + street_type +
        R"(|[А-ЯЁ][а-яёА-ЯЁ -]+?(?=,\s*д\.?\s*\d)))" + house + R"((?:,\s*(?:кв\.|оф\.|корп\.|стр\.)\s*\d+[А-Яа-я]?)?)";
    const std::string village_street_type = R"((?:ул\.|улица|просп\.|проспект|пер\.|переулок|пл\.|площадь|ш\.|шоссе))";
    // Reads region, district, settlement, then an optional street and house: "Московская область,
    // Одинцовский район, д. Жуковка, ул. Лесная, д. 3". The abbreviation "д." is a village before
    // a capitalised name and a house before a digit.
    const std::string region =
        postcode +
        R"(\b(?:[А-ЯЁ][а-яё-]*ская\s+(?:область|обл\.|обл)|[А-ЯЁ][а-яё-]*(?:ий|ой|ый)\s+(?:край|округ)|Республика\s+[А-ЯЁ][А-ЯЁа-яё-]+),\s*)"
        R"([А-ЯЁ][а-яё-]*(?:ский|ская|ое|ий|ой|ому|ского)\s+(?:район|р-н\.|р-ну|р-на|р-н),\s*)"
        R"((?:д\.|деревня|с\.|село|пос\.|посёлок|поселок|х\.|хутор)\s*[А-ЯЁ][А-ЯЁа-яё-]+)" +
        "(?:,\\s*" + village_street_type + R"(\s*[А-ЯЁ][А-ЯЁа-яё -]+)?)" + house;
    auto* list = new std::vector<AddressPattern>();
    list->push_back({Regex(street), {"г.", "город"}});
    // The district is a required part of the shape, so its word is a sound precondition; "р-н"
    // also covers "р-на" and "р-ну".
    list->push_back({Regex(region), {"район", "р-н"}});
    return list;
  }();
  return *patterns;
}

// Ё and ё are listed separately because they lie outside the range А to я. The full stop keeps
// "U.S." one word, and the hyphen keeps a compound such as "Anglo-American" from being split into
// a country word and a remainder.
bool is_country_word_char(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= 0x0410 && cp <= 0x044F) || cp == 0x0401 ||
         cp == 0x0451 || cp == '.' || cp == '-';
}

std::vector<std::string> pack_codes() {
  std::vector<std::string> codes;
  for (const auto* pack : language::default_registry().all_packs()) codes.push_back(pack->code);
  return codes;
}

}  // namespace

bool is_bare_country_name(std::string_view text) {
  const auto words = unicode::folded_runs(text, is_country_word_char);
  // Without this check a text with no letters, such as "125", would count as a country, since
  // all_of is true for an empty list.
  if (words.empty()) return false;
  return std::all_of(words.begin(), words.end(), [](const auto& w) { return kCountryTokens.count(w) > 0; });
}

AddressDetector::AddressDetector() = default;

// Naming every registered pack lets the detector run under a hint for any one of them; detect then
// narrows the packs itself.
std::optional<std::vector<std::string>> AddressDetector::requires_language() const { return pack_codes(); }

std::vector<Entity> AddressDetector::detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const {
  std::vector<Entity> out;
  if (!passes_language_gate(context.language_hint, requires_language())) return out;
  const bool mask_countries = context.config.mask_countries;
  const auto& registry = language::default_registry();
  const auto hint_codes = language::read_language_hint(context.language_hint);
  // Baseline languages are in scope whatever the hint says; other packs take part only when the
  // hint names them.
  auto in_scope = [&](const std::string& code) {
    return language::is_baseline_language(code) ||
           std::find(hint_codes.begin(), hint_codes.end(), code) != hint_codes.end();
  };

  // Each pack's adapter is fetched once per document: the loader looks the model up on disk.
  std::vector<std::pair<const language::LanguagePack*, std::shared_ptr<const language::NERModel>>> ner_packs;
  for (const auto* pack : registry.active(context.config)) {
    if (!in_scope(pack->code) || !pack->ner_model_loader) continue;
    if (auto model = pack->ner_model_loader()) ner_packs.emplace_back(pack, std::move(model));
  }
  std::vector<language::AddressNerFilter> noise_filters;
  std::vector<std::pair<std::string, language::StructuredAddressFinder>> finders;
  // Filters and finders come from all registered packs in scope, whereas models come only from
  // those active under the configuration. A pack can therefore contribute its finder without its
  // model.
  for (const auto* pack : registry.all_packs()) {
    if (!in_scope(pack->code)) continue;
    if (pack->address_ner_filter) noise_filters.push_back(pack->address_ner_filter);
    if (pack->structured_address_finder) finders.emplace_back(pack->code, pack->structured_address_finder);
  }

  // The key is block, start and end, so only identical spans are merged. Two overlapping spans
  // with different bounds are both reported.
  std::set<std::tuple<std::string, int, int>> emitted;
  auto emit = [&](const TextBlock& b, int start, int end, std::string text, const char* detector,
                  const std::string& lang) {
    if (end <= start || !emitted.emplace(b.block_id, start, end).second) return;
    out.emplace_back(TokenType::ADDRESS, std::move(text), TextSpan(b.block_id, start, end), detector, lang);
  };
  auto run_patterns = [&](const TextBlock& b, const std::vector<AddressPattern>& patterns, const std::string& lang) {
    // Matches are located in bytes but entities in code points: a match after "Адрес: " starts at
    // byte 12 and code point 7.
    utf8::OffsetMap offsets(b.text);
    for (const auto& pattern : patterns) {
      if (!may_match(pattern, b.text)) continue;
      for (const auto& m : pattern.regex.find_all(b.text))
        emit(b, offsets.code_point(m.start()), offsets.code_point(m.end()), std::string(m.str()), "address", lang);
    }
  };

  static const std::string kEn = "en", kRu = "ru";
  static const std::vector<std::string> kLocationLabels = {"LOC", "GPE", "FAC"};
  // Each pack's model reads the blocks that pass its gates as one document (the same blocks
  // the person and company detectors hand it, so the model runs once for all three).
  std::vector<std::vector<std::optional<std::vector<language::NERSpan>>>> ner_spans;
  for (const auto& [pack, model] : ner_packs) {
    std::vector<std::size_t> eligible;
    std::vector<std::string_view> texts;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const auto& text = blocks[i].text;
      if (!passes_script_gate(text, pack->code) || !passes_block_language_gate(text, pack->code, hint_codes)) continue;
      eligible.push_back(i);
      texts.push_back(text);
    }
    // Starts with one empty optional per block, so a block this pack did not read stays distinct
    // from one read without a finding. The outer index follows ner_packs and the inner one follows
    // blocks.
    auto& per_block = ner_spans.emplace_back(blocks.size());
    auto spans = model->detect_document(texts, kLocationLabels);
    // Results come back in the order of the texts sent, so eligible maps them to their blocks:
    // with blocks 0 and 3 eligible, result 1 goes to block 3. The second bound covers a model that
    // returns fewer results than texts.
    for (std::size_t k = 0; k < eligible.size() && k < spans.size(); ++k) per_block[eligible[k]] = std::move(spans[k]);
  }
  for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
    const auto& b = blocks[bi];
    // The two script tests are independent, so a block mixing Latin and Cyrillic letters runs both
    // pattern sets.
    if (has_latin(b.text)) run_patterns(b, english_patterns(), kEn);
    if (has_cyrillic(b.text)) run_patterns(b, russian_patterns(), kRu);
    for (const auto& [code, finder] : finders) {
      if (!passes_script_gate(b.text, code)) continue;
      // A finder's offsets are passed on unconverted, so it has to return code points, not bytes.
      for (const auto& m : finder(b.text)) emit(b, m.start, m.end, m.text, "address", code);
    }
    for (std::size_t p = 0; p < ner_packs.size(); ++p) {
      const auto* pack = ner_packs[p].first;
      if (!ner_spans[p][bi]) continue;
      for (const auto& span : *ner_spans[p][bi]) {
        // The country test comes before the noise filters: with mask_countries on, a bare country
        // name is emitted without consulting them. Any other span is dropped if one filter
        // matches, even a filter from a different pack than the model's.
        if (is_bare_country_name(span.text)) {
          if (!mask_countries) continue;
        } else if (std::any_of(noise_filters.begin(), noise_filters.end(),
                               [&](const auto& filter) { return filter(span.text); })) {
          continue;
        }
        emit(b, span.start, span.end, span.text, "address_ner", pack->code);
      }
    }
  }
  return out;
}

}  // namespace quorvel
