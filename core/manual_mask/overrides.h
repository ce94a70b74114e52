// Manual overrides: a user's assertion that a span is personal data, anchored in the
// document's own coordinates (a DOCX paragraph, a PDF page rectangle, an XLSX cell, a text
// block), so it can be replayed on every later run of the pipeline.
//
// Every failure is std::invalid_argument with a message the web layer hands to the browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/models.h"

namespace quorvel::manual_mask {

// Anchors are plain values; ManualOverride validates the one it carries (validate() throws).
struct DocxAnchor {
  int paragraph_id = 0;
  int run_id = 0;
  int char_offset_start = 0;
  int char_offset_end = 0;
  std::optional<std::string> block_id;

  void validate() const;
  bool operator==(const DocxAnchor&) const = default;
};

struct PdfAnchor {
  int page = 0;
  BBox bbox{};
  std::optional<std::string> block_id;
  std::optional<int> char_offset_start;
  std::optional<int> char_offset_end;

  void validate() const;
  bool operator==(const PdfAnchor&) const = default;
};

struct XlsxAnchor {
  std::string sheet;
  int row = 1;  // one-based, as in "xlsx/{sheet}/{row}/{col}"
  int col = 1;
  int char_offset_start = 0;
  int char_offset_end = 0;
  // Set for a block that is no cell: the sheet's name ("xlsx/{sheet}/name") or a print
  // header or footer ("xlsx/{sheet}/headerFooter/{kind}"); row and col are then 1.
  std::optional<std::string> block_id;

  void validate() const;
  bool operator==(const XlsxAnchor&) const = default;
};

// Plain text, Markdown, CSV, HTML and RTF.
struct TextAnchor {
  std::string block_id;
  int char_offset_start = 0;
  int char_offset_end = 0;

  void validate() const;
  bool operator==(const TextAnchor&) const = default;
};

struct Anchors {
  std::optional<DocxAnchor> docx;
  std::optional<PdfAnchor> pdf;
  std::optional<XlsxAnchor> xlsx;
  std::optional<TextAnchor> text;
  bool operator==(const Anchors&) const = default;
};

class ManualOverride {
 public:
  // Validates, in this order: the format is known, the selected text is not empty, exactly
  // one anchor is present ("exactly one anchor must be populated, got {n}"), it is the one
  // the format needs ("{field} must be populated for format='{format}'"), and its fields.
  ManualOverride(std::string format, TokenType token_type, std::string selected_text, Anchors anchors);

  // The selection [start, end) (code points) of one block, with a free-text category.
  static ManualOverride from_block_offset(const ParsedDocument& document, const std::string& block_id, int start,
                                          int end, std::string_view token_type);
  // A selection in the preview pane, where the blocks are joined by one newline; a selection
  // running past its first block is cut at that block's end.
  static ManualOverride from_pane_offset(const ParsedDocument& document, int start, int end,
                                         std::string_view token_type);

  const std::string& format() const { return format_; }
  TokenType token_type() const { return token_type_; }
  const std::string& selected_text() const { return selected_text_; }
  const Anchors& anchors() const { return anchors_; }

  bool operator==(const ManualOverride&) const = default;

 private:
  std::string format_;
  TokenType token_type_;
  std::string selected_text_;
  Anchors anchors_;
};

// Free text to a token type; never fails (unknown text is DATA). "person", "Person" and
// "PERSON" are PERSON; "doc_number" and "Amount" are NUMBER; "crypto" is CRYPTO.
TokenType coerce_token_type(std::string_view text);

// JSON form: {"format", "token_type" (the type's value, "Person"), "selected_text",
// "docx_anchor", "pdf_anchor", "xlsx_anchor", "text_anchor"} with absent anchors null.
// from_json accepts absent anchor keys, refuses unknown keys and wrong types, and validates.
void to_json(nlohmann::json& j, const ManualOverride& v);
ManualOverride override_from_json(const nlohmann::json& j);

}  // namespace quorvel::manual_mask
