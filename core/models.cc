/*
 * Implements the data model of text processing: spans, blocks, entities, warnings, the token
 * mapping, and the session and result that carry them. Constructors of spans, cell references,
 * fragments and warnings throw std::invalid_argument on bad input. TokenMapping collects tokens
 * with the surfaces recorded for them, in order of arrival, and ignores repeats. The to_json
 * overloads nest, the library calling the overload for each member, and the entity hash builds on
 * the span hash.
 */
#include "core/models.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

struct TypeNames {
  TokenType type;
  std::string_view label;
  std::string_view name;
};

// Rows must follow the numeric order of TokenType, because label and member_name index the array
// with the enum value instead of searching. A new type needs its row at the matching position.
constexpr std::array<TypeNames, 10> kTypeNames = {{
    {TokenType::PERSON, "Person", "PERSON"},
    {TokenType::COMPANY, "Company", "COMPANY"},
    {TokenType::ADDRESS, "ADDRESS", "ADDRESS"},
    {TokenType::DATE, "DATE", "DATE"},
    {TokenType::EMAIL, "EMAIL", "EMAIL"},
    {TokenType::PHONE, "PHONE", "PHONE"},
    {TokenType::NUMBER, "NUMBER", "NUMBER"},
    {TokenType::DATA, "DATA", "DATA"},
    {TokenType::CRYPTO, "CRYPTO", "CRYPTO"},
    {TokenType::CUSTOM, "Custom", "CUSTOM"},
}};

void hash_combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// An empty optional becomes null rather than a missing key, so readers find the same keys in each
// object of a type.
template <typename T>
nlohmann::json opt(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Splits the time into whole seconds for gmtime_r and a microsecond rest. A point 1.5 s after the
// Unix epoch gives 1970-01-01T00:00:01.500000+00:00; tm_year counts from 1900 and tm_mon from 0,
// hence the additions.
std::string iso_utc(Clock::time_point tp) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(tp);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(tp - secs).count();
  std::time_t t = Clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

}  // namespace

std::string_view label(TokenType type) { return kTypeNames[static_cast<int>(type)].label; }
std::string_view member_name(TokenType type) { return kTypeNames[static_cast<int>(type)].name; }

// The match is exact and case-sensitive: "Person" is found here but "PERSON" is not, while
// token_type_from_name does the opposite.
std::optional<TokenType> token_type_from_label(std::string_view l) {
  for (const auto& t : kTypeNames)
    if (t.label == l) return t.type;
  return std::nullopt;
}

std::optional<TokenType> token_type_from_name(std::string_view n) {
  for (const auto& t : kTypeNames)
    if (t.name == n) return t.type;
  return std::nullopt;
}

TextSpan::TextSpan(std::string block_id, int start, int end, std::optional<BBox> bbox, std::optional<int> page)
    : block_id_(std::move(block_id)), start_(start), end_(end), bbox_(bbox), page_(page) {
  // Empty spans are rejected: with start 3, an end of 3 throws and 4 is the smallest allowed.
  if (start < 0) throw std::invalid_argument("start (" + std::to_string(start) + ") must be >= 0");
  if (end <= start)
    throw std::invalid_argument("end (" + std::to_string(end) + ") must be > start (" + std::to_string(start) + ")");
}

TableCellRef::TableCellRef(std::string table_id, int row, int col, int row_count, int col_count)
    : table_id_(std::move(table_id)), row_(row), col_(col), row_count_(row_count), col_count_(col_count) {
  if (row < 0) throw std::invalid_argument("row must be >= 0");
  if (col < 0) throw std::invalid_argument("col must be >= 0");
  if (row_count <= 0) throw std::invalid_argument("row_count must be > 0");
  if (col_count <= 0) throw std::invalid_argument("col_count must be > 0");
}

HtmlSourceFragment::HtmlSourceFragment(std::vector<int> element_path, std::string slot, int text_start, int text_end,
                                       int value_start, int value_end, std::optional<std::string> attr_name)
    : element_path_(std::move(element_path)),
      slot_(std::move(slot)),
      text_start_(text_start),
      text_end_(text_end),
      value_start_(value_start),
      value_end_(value_end),
      attr_name_(std::move(attr_name)) {
  // The checks read slot_ and attr_name_ because the matching parameters have been moved from.
  if (slot_ != "text" && slot_ != "tail" && slot_ != "attr")
    throw std::invalid_argument("slot must be one of text, tail, attr");
  if (text_start < 0 || value_start < 0) throw std::invalid_argument("offsets must be >= 0");
  if (text_end < text_start) throw std::invalid_argument("text_end must be greater than or equal to text_start");
  if (value_end < value_start) throw std::invalid_argument("value_end must be greater than or equal to value_start");
  if (slot_ == "attr" && (!attr_name_ || attr_name_->empty()))
    throw std::invalid_argument("attr_name is required for attr fragments");
  // Even a present but empty attr_name is refused for text and tail; it must be absent.
  if (slot_ != "attr" && attr_name_) throw std::invalid_argument("attr_name is only valid for attr fragments");
}

Entity::Entity(TokenType type, std::string text, TextSpan span, std::string detector,
               std::optional<std::string> language, std::optional<std::string> normalized_text, double confidence)
    : type_(type),
      text_(std::move(text)),
      span_(std::move(span)),
      detector_(std::move(detector)),
      language_(std::move(language)),
      normalized_text_(std::move(normalized_text)),
      confidence_(confidence) {}

// Ranks rise with severity, and -1 marks an unknown tier, which the Warning_ constructor uses as
// its validity test.
int tier_rank(std::string_view tier) {
  if (tier == kTierInformational) return 0;
  if (tier == kTierRisky) return 1;
  if (tier == kTierUnsafe) return 2;
  return -1;
}

Warning_::Warning_(std::string c, std::string m, std::string t)
    : code(std::move(c)), message(std::move(m)), tier(std::move(t)) {
  if (tier_rank(tier) < 0) throw std::invalid_argument("tier must be one of informational, risky, unsafe");
}

// Scans from the front, so the first of several blocks with one id wins.
std::optional<std::size_t> ParsedDocument::block_index(const std::string& block_id) const {
  for (std::size_t i = 0; i < text_blocks.size(); ++i)
    if (text_blocks[i].block_id == block_id) return i;
  return std::nullopt;
}

// emplace leaves an existing key alone, so a repeated id keeps its first block, as in block_index.
// Positions are taken once; inserting, removing or reordering blocks afterwards makes them stale.
BlockPositions::BlockPositions(const ParsedDocument& document) {
  index_.reserve(document.text_blocks.size());
  for (std::size_t i = 0; i < document.text_blocks.size(); ++i) index_.emplace(document.text_blocks[i].block_id, i);
}

std::optional<std::size_t> BlockPositions::operator()(const std::string& block_id) const {
  auto it = index_.find(block_id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// by_token_ holds entries in order of first use, and token_index_ maps a token to its position
// there. Adding (T1, a), (T2, b), (T1, c), (T1, a) gives T1 with a, c at position 0 and T2 with b
// at position 1. Erasing or reordering entries would require rebuilding the index.
void TokenMapping::add_surface(const std::string& token, const std::string& surface) {
  auto it = token_index_.find(token);
  if (it == token_index_.end()) {
    token_index_.emplace(token, by_token_.size());
    by_token_.push_back({token, {surface}});
    return;
  }
  auto& list = by_token_[it->second].second;
  if (std::find(list.begin(), list.end(), surface) == list.end()) list.push_back(surface);
}

// Returns null for an unknown token. The pointer refers into by_token_, so do not keep it across
// add_surface, which may move the lists.
const std::vector<std::string>* TokenMapping::surfaces(const std::string& token) const {
  auto it = token_index_.find(token);
  return it == token_index_.end() ? nullptr : &by_token_[it->second].second;
}

void TokenMapping::add_name(KnownName name) {
  // The separator keeps adjacent fields apart, so that ab, c and a, bc give different keys. A
  // missing language and an empty one give the same key. The key is built first because name is
  // moved into the list when the key is new.
  std::string key = std::string(member_name(name.type)) + '\x1f' + name.text + '\x1f' + name.party + '\x1f' +
                    name.language.value_or("");
  if (name_index_.insert(std::move(key)).second) names_.push_back(std::move(name));
}

// Duplicates are found by comparing with each stored term in turn, and the first copy keeps its
// place.
void TokenMapping::add_mask_term(MatterTerm term) {
  if (std::find(mask_terms_.begin(), mask_terms_.end(), term) == mask_terms_.end()) mask_terms_.push_back(std::move(term));
}

void TokenMapping::add_keep_term(MatterTerm term) {
  if (std::find(keep_terms_.begin(), keep_terms_.end(), term) == keep_terms_.end()) keep_terms_.push_back(std::move(term));
}

bool TokenMapping::remove_mask_term(const MatterTerm& term) { return std::erase(mask_terms_, term) > 0; }

bool TokenMapping::remove_keep_term(const MatterTerm& term) { return std::erase(keep_terms_, term) > 0; }

std::string new_uuid_hex() {
  // One generator per thread needs no lock; two draws fill the halves of its 64-bit seed.
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<std::uint64_t>(std::random_device{}()) << 32)};
  std::uint64_t hi = rng(), lo = rng();
  // Clears bits 12 to 15 and sets them to 4, which makes the 13th hexadecimal digit 4.
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  // The top two bits become 10, so the 17th digit is 8, 9, a or b; a leading f, for example, turns
  // into b.
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(hi),
                static_cast<unsigned long long>(lo));
  return buf;
}

Session Session::create(QuorvelConfig config) {
  Session s;
  s.id = new_uuid_hex();
  s.started_at = s.last_activity_at = Clock::now();
  s.config = config;
  return s;
}

void Session::reset() {
  // Drops tokens, counters, names and terms together; id, started_at and config stay.
  mapping = TokenMapping{};
  last_activity_at = Clock::now();
}

std::vector<std::pair<std::string, int>> ProcessingResult::token_source_variants(std::string_view token_name) const {
  // Summary tokens carry square brackets and the argument does not: T1 looks up [T1]. An unknown
  // name gives an empty list.
  std::string key = "[" + std::string(token_name) + "]";
  std::vector<std::pair<std::string, int>> out;
  for (const auto& [token, surfaces] : token_mapping_summary) {
    if (token != key) continue;
    for (const auto& s : surfaces) {
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == s; });
      if (it == out.end())
        out.emplace_back(s, 1);
      else
        ++it->second;
    }
    break;
  }
  // Stable sorting keeps first-seen order among equal counts: surfaces b, a, c, a, c give a 2, c
  // 2, b 1.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// An unsafe warning blocks in both modes, a risky one only when strict is set, and an
// informational one never does.
bool ProcessingResult::blocks_download(bool strict) const {
  for (const auto& w : warnings) {
    if (w.tier == kTierUnsafe) return true;
    if (strict && w.tier == kTierRisky) return true;
  }
  return false;
}

void to_json(nlohmann::json& j, const Run& v) {
  j = {{"run_id", v.run_id},       {"text_start", v.text_start}, {"text_end", v.text_end},
       {"bbox", opt(v.bbox)},      {"page", opt(v.page)},        {"font_name", opt(v.font_name)},
       {"font_size", opt(v.font_size)}, {"font_flags", opt(v.font_flags)}, {"char_widths", opt(v.char_widths)}};
}

void to_json(nlohmann::json& j, const TextSpan& v) {
  j = {{"block_id", v.block_id()}, {"start", v.start()}, {"end", v.end()}, {"bbox", opt(v.bbox())},
       {"page", opt(v.page())}};
}

void to_json(nlohmann::json& j, const TableCellRef& v) {
  j = {{"table_id", v.table_id()}, {"row", v.row()}, {"col", v.col()}, {"row_count", v.row_count()},
       {"col_count", v.col_count()}};
}

void to_json(nlohmann::json& j, const TextBlock& v) {
  j = {{"block_id", v.block_id}, {"text", v.text}, {"runs", v.runs}, {"table", opt(v.table)}};
}

void to_json(nlohmann::json& j, const HtmlSourceFragment& v) {
  j = {{"element_path", v.element_path()}, {"slot", v.slot()},
       {"text_start", v.text_start()},     {"text_end", v.text_end()},
       {"value_start", v.value_start()},   {"value_end", v.value_end()},
       {"attr_name", opt(v.attr_name())}};
}

void to_json(nlohmann::json& j, const HtmlBlockMap& v) { j = {{"fragments", v.fragments}}; }

void to_json(nlohmann::json& j, const Entity& v) {
  j = {{"type", label(v.type())},       {"text", v.text()},          {"span", v.span()},
       {"detector", v.detector()},      {"language", opt(v.language())}, {"normalized_text", opt(v.normalized_text())},
       {"confidence", v.confidence()}};
}

void to_json(nlohmann::json& j, const Warning_& v) { j = {{"code", v.code}, {"message", v.message}, {"tier", v.tier}}; }

void to_json(nlohmann::json& j, const ParsedDocument& v) {
  nlohmann::json html = nlohmann::json::object();
  for (const auto& [id, map] : v.html_offset_map) html[id] = map;
  j = {{"format", v.format},
       {"text_blocks", v.text_blocks},
       {"warnings", v.warnings},
       {"language_hint", opt(v.language_hint)},
       {"source_encoding", opt(v.source_encoding)},
       {"line_endings", v.line_endings},
       {"html_offset_map", html}};
}

void to_json(nlohmann::json& j, const QuorvelConfig& v) {
  j = {{"strict_mode", v.strict_mode}, {"mask_countries", v.mask_countries}, {"languages", v.languages}};
}

void to_json(nlohmann::json& j, const TokenMapping& v) {
  // The key has several parts and cannot serve as a JSON object key, so each pair becomes an
  // object with a key array, in which absent parts are null.
  nlohmann::json by_key = nlohmann::json::array();
  for (const auto& [key, token] : v.by_key) {
    nlohmann::json k = nlohmann::json::array();
    for (const auto& part : key) k.push_back(opt(part));
    by_key.push_back({{"key", k}, {"token", token}});
  }
  nlohmann::ordered_json by_token = nlohmann::ordered_json::object();
  for (const auto& [token, surfaces] : v.by_token()) by_token[token] = surfaces;
  nlohmann::json counters = nlohmann::json::object();
  for (const auto& [type, n] : v.counters) counters[std::string(label(type))] = n;
  // Parsing into the plain json type sorts by_token by key, so insertion order does not reach the
  // output. The dump throws on text that is not valid UTF-8. Names and the mask and keep terms are
  // not written.
  j = {{"by_key", by_key}, {"by_token", nlohmann::json::parse(by_token.dump())}, {"counters", counters}};
}

void to_json(nlohmann::json& j, const Session& v) {
  j = {{"id", v.id},
       {"mapping", v.mapping},
       {"started_at", iso_utc(v.started_at)},
       {"last_activity_at", iso_utc(v.last_activity_at)},
       {"config", v.config}};
}

void to_json(nlohmann::json& j, const ProcessingResult& v) {
  nlohmann::json summary = nlohmann::json::object();
  for (const auto& [token, surfaces] : v.token_mapping_summary) summary[token] = surfaces;
  j = {{"output_path", v.output_path},
       {"entities", v.entities},
       {"token_mapping_summary", summary},
       {"warnings", v.warnings},
       {"metrics", v.metrics}};
}

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "0.0.0"
#endif

std::string version() { return QUORVEL_VERSION; }

}  // namespace quorvel

std::size_t std::hash<quorvel::TextSpan>::operator()(const quorvel::TextSpan& s) const noexcept {
  std::size_t seed = std::hash<std::string>{}(s.block_id());
  quorvel::hash_combine(seed, std::hash<int>{}(s.start()));
  quorvel::hash_combine(seed, std::hash<int>{}(s.end()));
  // An absent page or box adds nothing to the seed, so unequal spans may collide; that is allowed
  // as long as equal spans hash alike.
  if (s.page()) quorvel::hash_combine(seed, std::hash<int>{}(*s.page()));
  if (s.bbox())
    for (double d : *s.bbox()) quorvel::hash_combine(seed, std::hash<double>{}(d));
  return seed;
}

std::size_t std::hash<quorvel::Entity>::operator()(const quorvel::Entity& e) const noexcept {
  std::size_t seed = std::hash<quorvel::TextSpan>{}(e.span());
  quorvel::hash_combine(seed, static_cast<std::size_t>(e.type()));
  quorvel::hash_combine(seed, std::hash<std::string>{}(e.text()));
  quorvel::hash_combine(seed, std::hash<std::string>{}(e.detector()));
  // Absent fields are skipped, so language x without normalized text hashes like normalized text x
  // without a language; equality has to tell them apart.
  if (e.language()) quorvel::hash_combine(seed, std::hash<std::string>{}(*e.language()));
  if (e.normalized_text()) quorvel::hash_combine(seed, std::hash<std::string>{}(*e.normalized_text()));
  quorvel::hash_combine(seed, std::hash<double>{}(e.confidence()));
  return seed;
}
