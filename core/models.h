// The value records every pipeline stage exchanges.
//
// Immutable records (Run, TextSpan, TableCellRef, HtmlSourceFragment, Entity) are
// validated on construction, compare by all fields and hash, so an Entity can key the
// entity-to-token map. All offsets are half-open ranges of Unicode code points.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// CUSTOM: a matter's own terms (a deal's code name), masked because the user listed them.
enum class TokenType { PERSON, COMPANY, ADDRESS, DATE, EMAIL, PHONE, NUMBER, DATA, CRYPTO, CUSTOM };

inline constexpr std::array<TokenType, 10> kAllTokenTypes = {
    TokenType::PERSON, TokenType::COMPANY, TokenType::ADDRESS, TokenType::DATE,   TokenType::EMAIL,
    TokenType::PHONE,  TokenType::NUMBER,  TokenType::DATA,    TokenType::CRYPTO, TokenType::CUSTOM};

// The token label: "Person", "Company", "ADDRESS", ...
std::string_view label(TokenType type);
// The upper-case member name: "PERSON", "COMPANY", ...
std::string_view member_name(TokenType type);
std::optional<TokenType> token_type_from_label(std::string_view label);
std::optional<TokenType> token_type_from_name(std::string_view member_name);

using BBox = std::array<double, 4>;

struct Run {
  int run_id = 0;
  int text_start = 0;
  int text_end = 0;
  std::optional<BBox> bbox;
  std::optional<int> page;
  std::optional<std::string> font_name;
  std::optional<double> font_size;
  std::optional<int> font_flags;
  std::optional<std::vector<double>> char_widths;

  bool operator==(const Run&) const = default;
};

class TextSpan {
 public:
  // Throws std::invalid_argument "end ({end}) must be > start ({start})", or for a negative start.
  TextSpan(std::string block_id, int start, int end, std::optional<BBox> bbox = std::nullopt,
           std::optional<int> page = std::nullopt);

  const std::string& block_id() const { return block_id_; }
  int start() const { return start_; }
  int end() const { return end_; }
  int length() const { return end_ - start_; }
  const std::optional<BBox>& bbox() const { return bbox_; }
  const std::optional<int>& page() const { return page_; }

  bool operator==(const TextSpan&) const = default;

 private:
  std::string block_id_;
  int start_;
  int end_;
  std::optional<BBox> bbox_;
  std::optional<int> page_;
};

class TableCellRef {
 public:
  TableCellRef(std::string table_id, int row, int col, int row_count, int col_count);

  const std::string& table_id() const { return table_id_; }
  int row() const { return row_; }
  int col() const { return col_; }
  int row_count() const { return row_count_; }
  int col_count() const { return col_count_; }

  bool operator==(const TableCellRef&) const = default;

 private:
  std::string table_id_;
  int row_, col_, row_count_, col_count_;
};

struct TextBlock {
  std::string block_id;
  std::string text;
  std::vector<Run> runs;
  std::optional<TableCellRef> table;

  bool operator==(const TextBlock&) const = default;
};

class HtmlSourceFragment {
 public:
  // slot is "text", "tail" or "attr".
  HtmlSourceFragment(std::vector<int> element_path, std::string slot, int text_start, int text_end, int value_start,
                     int value_end, std::optional<std::string> attr_name = std::nullopt);

  const std::vector<int>& element_path() const { return element_path_; }
  const std::string& slot() const { return slot_; }
  int text_start() const { return text_start_; }
  int text_end() const { return text_end_; }
  int value_start() const { return value_start_; }
  int value_end() const { return value_end_; }
  const std::optional<std::string>& attr_name() const { return attr_name_; }

  bool operator==(const HtmlSourceFragment&) const = default;

 private:
  std::vector<int> element_path_;
  std::string slot_;
  int text_start_, text_end_, value_start_, value_end_;
  std::optional<std::string> attr_name_;
};

struct HtmlBlockMap {
  std::vector<HtmlSourceFragment> fragments;
  bool operator==(const HtmlBlockMap&) const = default;
};

class Entity {
 public:
  Entity(TokenType type, std::string text, TextSpan span, std::string detector,
         std::optional<std::string> language = std::nullopt, std::optional<std::string> normalized_text = std::nullopt,
         double confidence = 1.0);

  TokenType type() const { return type_; }
  const std::string& text() const { return text_; }
  const TextSpan& span() const { return span_; }
  const std::string& detector() const { return detector_; }
  const std::optional<std::string>& language() const { return language_; }
  const std::optional<std::string>& normalized_text() const { return normalized_text_; }
  double confidence() const { return confidence_; }

  bool operator==(const Entity&) const = default;

 private:
  TokenType type_;
  std::string text_;
  TextSpan span_;
  std::string detector_;
  std::optional<std::string> language_;
  std::optional<std::string> normalized_text_;
  double confidence_;
};

inline constexpr std::string_view kTierInformational = "informational";
inline constexpr std::string_view kTierRisky = "risky";
inline constexpr std::string_view kTierUnsafe = "unsafe";

struct Warning_ {
  std::string code;
  std::string message;
  std::string tier = std::string(kTierInformational);

  // Throws std::invalid_argument for a tier outside the three.
  Warning_(std::string code, std::string message, std::string tier = std::string(kTierInformational));
  bool operator==(const Warning_&) const = default;
};

struct ParsedDocument {
  std::string format;  // "docx", "xlsx", "pdf", "txt", "md", "csv", "html", "rtf"
  std::vector<TextBlock> text_blocks;
  std::vector<Warning_> warnings;
  std::optional<std::string> language_hint;
  std::optional<std::string> source_encoding;  // "utf-8", "utf-8-sig", "cp1251"
  std::vector<std::string> line_endings;
  std::map<std::string, HtmlBlockMap> html_offset_map;

  // Index of a block id in text_blocks, or nullopt. A linear scan: for many lookups build a
  // BlockPositions once.
  std::optional<std::size_t> block_index(const std::string& block_id) const;
};

// Block id -> position in a document's text_blocks, built once (lookups by scanning are
// quadratic on large documents). The document must outlive it and not change.
class BlockPositions {
 public:
  explicit BlockPositions(const ParsedDocument& document);
  std::optional<std::size_t> operator()(const std::string& block_id) const;

 private:
  std::unordered_map<std::string, std::size_t> index_;
};

struct QuorvelConfig {
  bool strict_mode = false;
  bool mask_countries = false;
  // The document language hint chosen by the user ("de+en", in the hint's order); empty
  // when each document's hint is detected from its text. Short texts (forms, spreadsheets)
  // are too short to detect.
  std::string languages;
};

// A canonical key: a type tag followed by the type's components; absent components are nullopt.
using CanonicalKey = std::vector<std::optional<std::string>>;

// A person or company a session has tokenised in a full written form ("John Hale", "Vector
// LLC"): every later document of the session masks it too, with the same token.
struct KnownName {
  TokenType type;
  std::string text;                     // as written
  std::string party;                    // the surface its token's key was computed from
  std::optional<std::string> language;  // the language it was read in
  bool operator==(const KnownName&) const = default;
};

// A term of a matter's own lists: masked wherever it stands (a deal's code name), or never
// masked (the firm's name). Plain text matches as whole words in any case; a pattern is a
// regular expression.
struct MatterTerm {
  TokenType type = TokenType::CUSTOM;  // the token type a mask term gets
  std::string text;
  bool pattern = false;
  bool operator==(const MatterTerm&) const = default;
};

// Token state of one session. Tokens are kept in the order they were issued.
class TokenMapping {
 public:
  std::map<CanonicalKey, std::string> by_key;
  std::map<TokenType, int> counters;

  // token -> distinct surfaces in first-seen order, tokens in issue order.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& by_token() const { return by_token_; }
  // Adds a new token with its first surface, or a surface to an existing token (no duplicates).
  void add_surface(const std::string& token, const std::string& surface);
  const std::vector<std::string>* surfaces(const std::string& token) const;
  // The session's known names, in the order they were first seen (no duplicates).
  const std::vector<KnownName>& names() const { return names_; }
  void add_name(KnownName name);
  // The matter's mask and keep terms, remembered for later runs (no duplicates).
  const std::vector<MatterTerm>& mask_terms() const { return mask_terms_; }
  const std::vector<MatterTerm>& keep_terms() const { return keep_terms_; }
  void add_mask_term(MatterTerm term);
  void add_keep_term(MatterTerm term);
  // False when the list does not hold the term.
  bool remove_mask_term(const MatterTerm& term);
  bool remove_keep_term(const MatterTerm& term);

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> by_token_;
  std::unordered_map<std::string, std::size_t> token_index_;
  std::vector<KnownName> names_;
  std::unordered_set<std::string> name_index_;
  std::vector<MatterTerm> mask_terms_, keep_terms_;
};

using Clock = std::chrono::system_clock;

struct Session {
  std::string id;
  TokenMapping mapping;
  Clock::time_point started_at;
  Clock::time_point last_activity_at;
  QuorvelConfig config;

  static Session create(QuorvelConfig config = {});
  void reset();
};

// Random version-4 UUID as 32 lower-case hex characters.
std::string new_uuid_hex();

using TokenSummary = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct ProcessingResult {
  std::string output_path;
  std::vector<Entity> entities;
  TokenSummary token_mapping_summary;
  std::vector<Warning_> warnings;
  std::map<std::string, long long> metrics;

  // (surface, count) pairs of a bare token name ("EMAIL_1"), most frequent first,
  // ties in first-seen order.
  std::vector<std::pair<std::string, int>> token_source_variants(std::string_view token_name) const;
  bool blocks_download(bool strict) const;
};

int tier_rank(std::string_view tier);

// JSON forms: objects with exactly the record's field names; absent optionals are null.
void to_json(nlohmann::json& j, const Run& v);
void to_json(nlohmann::json& j, const TextSpan& v);
void to_json(nlohmann::json& j, const TableCellRef& v);
void to_json(nlohmann::json& j, const TextBlock& v);
void to_json(nlohmann::json& j, const HtmlSourceFragment& v);
void to_json(nlohmann::json& j, const HtmlBlockMap& v);
void to_json(nlohmann::json& j, const Entity& v);
void to_json(nlohmann::json& j, const Warning_& v);
void to_json(nlohmann::json& j, const ParsedDocument& v);
void to_json(nlohmann::json& j, const QuorvelConfig& v);
void to_json(nlohmann::json& j, const TokenMapping& v);
void to_json(nlohmann::json& j, const Session& v);
void to_json(nlohmann::json& j, const ProcessingResult& v);

// The installed version string ("0.0.0" when the build carries none).
std::string version();

}  // namespace quorvel

template <>
struct std::hash<quorvel::TextSpan> {
  std::size_t operator()(const quorvel::TextSpan& s) const noexcept;
};
template <>
struct std::hash<quorvel::Entity> {
  std::size_t operator()(const quorvel::Entity& e) const noexcept;
};
