// RFC 4180 reading of CSV text: dialect sniffing, records of fields with the byte range
// each field occupies, and the map from a field's value back to its bytes, so a writer can
// replace part of a value and leave every other byte of the file as it was.
//
// Accepted beyond RFC 4180: semicolon and tab separators, LF or CR alone as record ends, a
// quote inside an unquoted field (taken literally), and a last record without an ending.
// Refused (ReadResult::error): a quoted field that never closes, and characters between a
// closing quote and the next separator or record end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::csv {

struct Dialect {
  char delimiter = ',';
  bool operator==(const Dialect&) const = default;
};

struct Field {
  std::size_t raw_start = 0;  // bytes of the field in the text, quotes included
  std::size_t raw_end = 0;
  bool quoted = false;
  std::string value;  // quotes removed, doubled quotes collapsed
};

struct Record {
  std::vector<Field> fields;
  // A record with one empty field: an empty line.
  bool blank() const { return fields.size() == 1 && fields[0].value.empty() && !fields[0].quoted; }
};

struct ReadResult {
  std::vector<Record> records;
  std::optional<std::string> error;  // set when the text is not well-formed CSV
};

// The separator among ',', ';' and '\t' that splits the first records (up to 64 KiB) into
// the most consistent number of fields, at least two; ',' when none does. Quotes are honoured.
Dialect sniff_dialect(std::string_view text);

// Reads every record of `text` (UTF-8). Stops at the first error, or after `max_fields`
// fields with an error saying so (each field becomes a block; millions of them would cost
// gigabytes). Linear in the text; the records read before an error are kept.
inline constexpr std::size_t kDefaultMaxFields = 4'000'000;
ReadResult read(std::string_view text, Dialect dialect, std::size_t max_fields = kDefaultMaxFields);

// Byte offset in `text` of every code-point boundary of `field.value`: element i is where
// value code point i starts, the last element where the value ends (before a closing quote).
// A doubled quote is one value code point spanning two bytes.
std::vector<std::size_t> value_offsets(std::string_view text, const Field& field);

// Block ids of CSV fields: "csv/{row}/{col}", both one-based like spreadsheet cells.
std::string block_id(std::size_t row, std::size_t col);
// Zero-based (row, col) of a block id, or nullopt when it is not a CSV field id.
std::optional<std::pair<std::size_t, std::size_t>> parse_block_id(std::string_view id);

inline constexpr std::string_view kTableId = "csv";

}  // namespace quorvel::csv
