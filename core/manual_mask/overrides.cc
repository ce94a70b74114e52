/*
 * Creates and checks manual overrides, each tying a selected text and a token type to one place in
 * a document. They come from a selection in a block, from a selection in the joined text of all
 * blocks, or from JSON. All three routes end in the ManualOverride constructor, which throws
 * std::invalid_argument unless the format is known and exactly the matching anchor is filled and
 * valid. Selections from the interface take a loosely written type through coerce_token_type,
 * whereas JSON must hold an exact label.
 */
#include "core/manual_mask/overrides.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/pdf_backends/redaction_writer.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::manual_mask {
namespace {

// These formats share the text anchor; docx, xlsx and pdf have anchors of their own.
constexpr std::array<std::string_view, 5> kTextFormats = {"txt", "md", "csv", "html", "rtf"};

bool is_text_format(std::string_view format) {
  return std::find(kTextFormats.begin(), kTextFormats.end(), format) != kTextFormats.end();
}

void require_non_negative(int value, const char* field) {
  if (value < 0) throw std::invalid_argument(std::string(field) + " must be >= 0");
}

// Ranges are half-open, so an empty selection such as 3 to 3 is refused as well as a reversed one.
void require_ordered(int start, int end) {
  if (end <= start) throw std::invalid_argument("char_offset_end must be greater than char_offset_start");
}

// A whole decimal number (no sign, no blanks), or nullopt.
std::optional<int> parse_int(std::string_view s) {
  int value = 0;
  if (s.empty()) return std::nullopt;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Parsing must use up the whole string: "12a" stops before the "a" and gives nullopt, as does a
  // number too large for int.
  if (ec != std::errc() || ptr != s.data() + s.size() || value < 0) return std::nullopt;
  return value;
}

// Reads the number after the last "p_" and ignores whatever follows a "|", so "body/p_12|x" gives
// 12. An id without such a number throws.
int docx_paragraph_id(const std::string& block_id) {
  const auto p = block_id.rfind("p_");
  if (p != std::string::npos) {
    std::string_view rest = std::string_view(block_id).substr(p + 2);
    rest = rest.substr(0, rest.find('|'));
    if (auto id = parse_int(rest)) return *id;
  }
  throw std::invalid_argument("invalid docx block id '" + block_id + "'");
}

// Cuts the id at the first three slashes, so "xlsx/Data/3/2" gives sheet "Data", row 3, column 2,
// and anything after a further slash stays in the last part, where parse_int rejects it. For ids
// that name no cell, such as "xlsx/Data/name", row and column are set to 1, which passes validate.
XlsxAnchor xlsx_anchor(const std::string& block_id, int start, int end) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    auto slash = block_id.find('/', pos);
    if (slash == std::string::npos) break;
    parts.push_back(block_id.substr(pos, slash - pos));
    pos = slash + 1;
  }
  parts.push_back(block_id.substr(pos));
  // A sheet name or a print header or footer of the sheet: no cell, the block id itself.
  if (parts.size() >= 3 && parts[0] == "xlsx" &&
      ((parts.size() == 3 && parts[2] == "name") || (parts.size() == 4 && parts[2] == "headerFooter")))
    return XlsxAnchor{parts[1], 1, 1, start, end, block_id};
  std::optional<int> row, col;
  if (parts.size() == 4) {
    row = parse_int(parts[2]);
    col = parse_int(parts[3]);
  }
  if (parts.size() != 4 || parts[0] != "xlsx" || !row || !col)
    throw std::invalid_argument("invalid xlsx block id '" + block_id + "'");
  // No block id is stored for a cell, because materialize builds the path again from sheet, row
  // and column.
  return XlsxAnchor{parts[1], *row, *col, start, end};
}

// The rectangle of the selected runs: each run clipped to the selected characters (by its
// per-character widths when it has them), then their union.
PdfAnchor pdf_anchor(const TextBlock& block, int start, int end) {
  std::optional<BBox> rect;
  std::optional<int> page;
  for (const auto& run : block.runs) {
    // Runs without a rectangle are skipped, also as a source of the page. A run that merely
    // touches the selection, ending where it starts, does not count.
    if (!run.bbox || !(run.text_start < end && start < run.text_end)) continue;
    const BBox r = run_overlap_rect(run, start, end);
    // Grows the rectangle to cover each further run: {10, 20, 50, 30} and {48, 20, 90, 32} give
    // {10, 20, 90, 32}.
    if (!rect) {
      rect = r;
    } else {
      (*rect)[0] = std::min((*rect)[0], r[0]);
      (*rect)[1] = std::min((*rect)[1], r[1]);
      (*rect)[2] = std::max((*rect)[2], r[2]);
      (*rect)[3] = std::max((*rect)[3], r[3]);
    }
    // The first overlapping run that knows its page decides it.
    if (!page && run.page) page = run.page;
  }
  // When no overlapping run has a rectangle, the block's first run stands in, and failing that an
  // all-zero rectangle. The page falls back the same way, to 0.
  if (!rect) rect = (!block.runs.empty() && block.runs.front().bbox) ? *block.runs.front().bbox : BBox{0, 0, 0, 0};
  if (!page) page = !block.runs.empty() && block.runs.front().page ? *block.runs.front().page : 0;
  return PdfAnchor{*page, *rect, block.block_id, start, end};
}

std::string upper(std::string_view s) { return unicode::to_upper(s); }

}  // namespace

void DocxAnchor::validate() const {
  require_non_negative(paragraph_id, "paragraph_id");
  require_non_negative(run_id, "run_id");
  require_non_negative(char_offset_start, "char_offset_start");
  require_non_negative(char_offset_end, "char_offset_end");
  require_ordered(char_offset_start, char_offset_end);
}

// Offsets are optional here, but only as a pair; materialize fills in a range when they are
// absent.
void PdfAnchor::validate() const {
  require_non_negative(page, "page");
  if (char_offset_start.has_value() != char_offset_end.has_value())
    throw std::invalid_argument("char_offset_start and char_offset_end must be provided together");
  if (char_offset_start) {
    require_non_negative(*char_offset_start, "char_offset_start");
    require_non_negative(*char_offset_end, "char_offset_end");
    require_ordered(*char_offset_start, *char_offset_end);
  }
}

void XlsxAnchor::validate() const {
  // The slash after the sheet name keeps an id of sheet "Data2" from passing for sheet "Data".
  if (block_id && !block_id->starts_with("xlsx/" + sheet + "/"))
    throw std::invalid_argument("block_id must belong to sheet '" + sheet + "'");
  if (row < 1) throw std::invalid_argument("row must be >= 1");
  if (col < 1) throw std::invalid_argument("col must be >= 1");
  require_non_negative(char_offset_start, "char_offset_start");
  require_non_negative(char_offset_end, "char_offset_end");
  require_ordered(char_offset_start, char_offset_end);
}

void TextAnchor::validate() const {
  require_non_negative(char_offset_start, "char_offset_start");
  require_non_negative(char_offset_end, "char_offset_end");
  require_ordered(char_offset_start, char_offset_end);
}

// The checks run from general to specific: format, text, number of anchors, anchor kind, then the
// anchor's own values. Code that holds a ManualOverride may therefore count on one valid anchor
// that fits the format and on a non-empty text.
ManualOverride::ManualOverride(std::string format, TokenType token_type, std::string selected_text, Anchors anchors)
    : format_(std::move(format)),
      token_type_(token_type),
      selected_text_(std::move(selected_text)),
      anchors_(std::move(anchors)) {
  if (format_ != "docx" && format_ != "pdf" && format_ != "xlsx" && !is_text_format(format_))
    throw std::invalid_argument("unsupported format '" + format_ + "'");
  if (selected_text_.empty()) throw std::invalid_argument("selected_text must not be empty");
  // Each has_value() adds 0 or 1, so both a missing anchor and a second one are caught.
  const int present = anchors_.docx.has_value() + anchors_.pdf.has_value() + anchors_.xlsx.has_value() +
                      anchors_.text.has_value();
  if (present != 1) throw std::invalid_argument("exactly one anchor must be populated, got " + std::to_string(present));
  const bool text = is_text_format(format_);
  // Names the JSON field in the error message, for example "xlsx_anchor"; all text formats use
  // "text_anchor".
  const std::string field = text ? "text_anchor" : format_ + "_anchor";
  const bool matches = text ? anchors_.text.has_value()
                            : (format_ == "docx" ? anchors_.docx.has_value()
                                                 : format_ == "pdf" ? anchors_.pdf.has_value() : anchors_.xlsx.has_value());
  if (!matches) throw std::invalid_argument(field + " must be populated for format='" + format_ + "'");
  if (anchors_.docx) anchors_.docx->validate();
  if (anchors_.pdf) anchors_.pdf->validate();
  if (anchors_.xlsx) anchors_.xlsx->validate();
  if (anchors_.text) anchors_.text->validate();
}

// Start and end count characters within the block, with end excluded. The selected text is copied
// out of the block, so the override does not depend on the document afterwards.
ManualOverride ManualOverride::from_block_offset(const ParsedDocument& document, const std::string& block_id, int start,
                                                 int end, std::string_view token_type) {
  auto index = document.block_index(block_id);
  if (!index) throw std::invalid_argument("unknown block_id '" + block_id + "'");
  const TextBlock& block = document.text_blocks[*index];
  // Maps character offsets to positions in the UTF-8 text, which differ as soon as a letter takes
  // more than one byte.
  const utf8::OffsetMap offsets(block.text);
  // Has to come before the slice, which is taken with these offsets.
  if (start < 0 || end > offsets.size() || end <= start)
    throw std::invalid_argument("invalid selection [" + std::to_string(start) + "," + std::to_string(end) +
                                ") for block '" + block_id + "'");
  std::string selected(offsets.slice(start, end));
  const TokenType type = coerce_token_type(token_type);

  Anchors anchors;
  const std::string& format = document.format;
  if (format == "docx") {
    // The run id is always 0 here; the place is given by the paragraph, the offsets and the block
    // id.
    anchors.docx = DocxAnchor{docx_paragraph_id(block_id), 0, start, end, block_id};
  } else if (format == "xlsx") {
    anchors.xlsx = xlsx_anchor(block_id, start, end);
  } else if (format == "pdf") {
    anchors.pdf = pdf_anchor(block, start, end);
  } else {
    // Every other format lands here, and one outside kTextFormats is then refused by the
    // constructor.
    anchors.text = TextAnchor{block_id, start, end};
  }
  return ManualOverride(format, type, std::move(selected), std::move(anchors));
}

// Treats the pane as all block texts in order with one character between neighbours. With blocks
// of 5 and 7 characters the second starts at 6, so a selection from 8 to 20 becomes 2 to 7 of that
// block.
ManualOverride ManualOverride::from_pane_offset(const ParsedDocument& document, int start, int end,
                                                std::string_view token_type) {
  long long cursor = 0;
  for (const auto& block : document.text_blocks) {
    const int length = static_cast<int>(utf8::length(block.text));
    // The first block that ends after the start takes the selection. A start on the separator
    // itself gives a local start of -1, which from_block_offset refuses.
    if (start < cursor + length) {
      const int local_start = static_cast<int>(start - cursor);
      // A selection running over several blocks is cut at the end of the first, so one override
      // stays within one block.
      const int local_end = static_cast<int>(std::min<long long>(end - cursor, length));
      return from_block_offset(document, block.block_id, local_start, local_end, token_type);
    }
    cursor += length + 1;
  }
  throw std::invalid_argument("offset " + std::to_string(start) + " out of pane range (total len " +
                              std::to_string(cursor) + ")");
}

// Accepts a label or a member name in any case, then a list of aliases. It does not fail: a word
// that fits none of them becomes DATA.
TokenType coerce_token_type(std::string_view text) {
  const std::string trimmed(unicode::trim(text));
  const std::string up = upper(trimmed);
  for (TokenType t : kAllTokenTypes) {
    // A manual mask typed "Custom" stays the DATA it has always been; Custom tokens are the
    // matter's listed terms.
    if (t == TokenType::CUSTOM) continue;
    if (trimmed == label(t) || up == member_name(t) || up == upper(label(t))) return t;
  }
  // Dropping spaces and underscores lets "doc number" and "doc_number" both reach the alias
  // "DOCNUMBER".
  std::string compact;
  for (char c : trimmed)
    if (c != ' ' && c != '_') compact += c;
  compact = upper(compact);
  // Aliases must be upper case without spaces or underscores, or the compacted input cannot equal
  // them. Keep the array size equal to the number of entries: a size left too large adds entries
  // with an empty alias, which blank input would match.
  static const std::array<std::pair<std::string_view, TokenType>, 15> kAliases = {{
      {"EMAIL", TokenType::EMAIL},
      {"PHONE", TokenType::PHONE},
      {"ADDRESS", TokenType::ADDRESS},
      {"DATE", TokenType::DATE},
      {"PERSON", TokenType::PERSON},
      {"COMPANY", TokenType::COMPANY},
      {"INN", TokenType::NUMBER},
      {"SNILS", TokenType::NUMBER},
      {"DOCNUMBER", TokenType::NUMBER},
      {"DOCUMENT", TokenType::NUMBER},
      {"PASSPORT", TokenType::NUMBER},
      {"AMOUNT", TokenType::NUMBER},
      {"NUMBER", TokenType::NUMBER},
      {"CUSTOM", TokenType::DATA},
      {"DATA", TokenType::DATA},
  }};
  for (const auto& [alias, type] : kAliases)
    if (compact == alias) return type;
  return TokenType::DATA;
}

// ---- JSON ---------------------------------------------------------------------------------

namespace {

using nlohmann::json;

// Writes an unset value as null, which the optional readers below take the same as a missing key.
template <typename T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Rejects fields outside the allowed list, so a misspelt optional key is reported instead of being
// dropped silently. Missing required fields are left to the get functions.
void check_keys(const json& j, std::initializer_list<std::string_view> allowed, const std::string& what) {
  if (!j.is_object()) throw std::invalid_argument(what + " must be an object");
  for (const auto& [key, _] : j.items())
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      throw std::invalid_argument(what + ": unknown field '" + key + "'");
}

int get_int(const json& j, const char* key, const std::string& what) {
  // The key is tested first because operator[] on a const json must not be given a missing key. A
  // number written as 3.0 is not an integer and throws.
  if (!j.contains(key) || !j[key].is_number_integer())
    throw std::invalid_argument(what + "." + key + " must be an integer");
  // Read as a wider type so that 3000000000 is reported as out of range rather than wrapped into
  // an int.
  const auto v = j[key].get<long long>();
  if (v < INT32_MIN || v > INT32_MAX) throw std::invalid_argument(what + "." + key + " is out of range");
  return static_cast<int>(v);
}

// Only absence and null give nullopt; a value of the wrong type still throws through get_int.
std::optional<int> get_opt_int(const json& j, const char* key, const std::string& what) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  return get_int(j, key, what);
}

std::string get_string(const json& j, const char* key, const std::string& what) {
  if (!j.contains(key) || !j[key].is_string()) throw std::invalid_argument(what + "." + key + " must be a string");
  return j[key].get<std::string>();
}

std::optional<std::string> get_opt_string(const json& j, const char* key, const std::string& what) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  return get_string(j, key, what);
}

bool present(const json& j, const char* key) { return j.contains(key) && !j[key].is_null(); }

}  // namespace

// All four anchor keys are written, with null for the unset ones, and override_from_json skips
// those nulls, so its input can be this output. The token type goes out as its label, the form the
// reader looks up.
void to_json(json& j, const ManualOverride& v) {
  const Anchors& a = v.anchors();
  json docx = nullptr, pdf = nullptr, xlsx = nullptr, text = nullptr;
  if (a.docx)
    docx = {{"paragraph_id", a.docx->paragraph_id}, {"run_id", a.docx->run_id},
            {"char_offset_start", a.docx->char_offset_start}, {"char_offset_end", a.docx->char_offset_end},
            {"block_id", opt(a.docx->block_id)}};
  if (a.pdf)
    pdf = {{"page", a.pdf->page}, {"bbox", a.pdf->bbox}, {"block_id", opt(a.pdf->block_id)},
           {"char_offset_start", opt(a.pdf->char_offset_start)}, {"char_offset_end", opt(a.pdf->char_offset_end)}};
  if (a.xlsx) {
    xlsx = {{"sheet", a.xlsx->sheet}, {"row", a.xlsx->row}, {"col", a.xlsx->col},
            {"char_offset_start", a.xlsx->char_offset_start}, {"char_offset_end", a.xlsx->char_offset_end}};
    // Left out when unset, unlike the docx and pdf block ids, which are written as null.
    if (a.xlsx->block_id) xlsx["block_id"] = *a.xlsx->block_id;
  }
  if (a.text)
    text = {{"block_id", a.text->block_id}, {"char_offset_start", a.text->char_offset_start},
            {"char_offset_end", a.text->char_offset_end}};
  j = {{"format", v.format()},       {"token_type", std::string(label(v.token_type()))},
       {"selected_text", v.selected_text()}, {"docx_anchor", docx},
       {"pdf_anchor", pdf},          {"xlsx_anchor", xlsx},
       {"text_anchor", text}};
}

// Checks the shape of the JSON here and leaves the meaning to the constructor: a "pdf" override
// holding only a docx_anchor parses field by field and is refused at the end.
ManualOverride override_from_json(const json& j) {
  check_keys(j, {"format", "token_type", "selected_text", "docx_anchor", "pdf_anchor", "xlsx_anchor", "text_anchor"},
             "override");
  const std::string format = get_string(j, "format", "override");
  const std::string type_value = get_string(j, "token_type", "override");
  // Stricter than coerce_token_type: an unknown label throws instead of turning into DATA.
  auto type = token_type_from_label(type_value);
  if (!type) throw std::invalid_argument("override.token_type: unknown token type '" + type_value + "'");
  Anchors anchors;
  if (present(j, "docx_anchor")) {
    const json& a = j["docx_anchor"];
    check_keys(a, {"paragraph_id", "run_id", "char_offset_start", "char_offset_end", "block_id"}, "docx_anchor");
    anchors.docx = DocxAnchor{get_int(a, "paragraph_id", "docx_anchor"), get_int(a, "run_id", "docx_anchor"),
                              get_int(a, "char_offset_start", "docx_anchor"),
                              get_int(a, "char_offset_end", "docx_anchor"),
                              get_opt_string(a, "block_id", "docx_anchor")};
  }
  if (present(j, "pdf_anchor")) {
    const json& a = j["pdf_anchor"];
    check_keys(a, {"page", "bbox", "block_id", "char_offset_start", "char_offset_end"}, "pdf_anchor");
    if (!a.contains("bbox") || !a["bbox"].is_array() || a["bbox"].size() != 4 ||
        !std::all_of(a["bbox"].begin(), a["bbox"].end(), [](const json& x) { return x.is_number(); }))
      throw std::invalid_argument("pdf_anchor.bbox must be four numbers");
    // Filled after the check above has made sure of four numbers, so the fixed indexes are in
    // range; whole numbers are accepted and become doubles.
    BBox box{};
    for (std::size_t i = 0; i < 4; ++i) box[i] = a["bbox"][i].get<double>();
    anchors.pdf = PdfAnchor{get_int(a, "page", "pdf_anchor"), box, get_opt_string(a, "block_id", "pdf_anchor"),
                            get_opt_int(a, "char_offset_start", "pdf_anchor"),
                            get_opt_int(a, "char_offset_end", "pdf_anchor")};
  }
  if (present(j, "xlsx_anchor")) {
    const json& a = j["xlsx_anchor"];
    check_keys(a, {"sheet", "row", "col", "char_offset_start", "char_offset_end", "block_id"}, "xlsx_anchor");
    anchors.xlsx = XlsxAnchor{get_string(a, "sheet", "xlsx_anchor"), get_int(a, "row", "xlsx_anchor"),
                              get_int(a, "col", "xlsx_anchor"), get_int(a, "char_offset_start", "xlsx_anchor"),
                              get_int(a, "char_offset_end", "xlsx_anchor"), get_opt_string(a, "block_id", "xlsx_anchor")};
  }
  if (present(j, "text_anchor")) {
    const json& a = j["text_anchor"];
    check_keys(a, {"block_id", "char_offset_start", "char_offset_end"}, "text_anchor");
    anchors.text = TextAnchor{get_string(a, "block_id", "text_anchor"), get_int(a, "char_offset_start", "text_anchor"),
                              get_int(a, "char_offset_end", "text_anchor")};
  }
  return ManualOverride(format, *type, get_string(j, "selected_text", "override"), std::move(anchors));
}

}  // namespace quorvel::manual_mask
