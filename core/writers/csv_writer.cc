/*
 * Puts tokens into CSV text by editing byte ranges of the decoded input instead of writing the
 * table out again. With no block id that names a cell, the plain text writer does the work.
 * Otherwise write() reads the input again, checks each block that has findings against its field,
 * and turns each finding into an Edit in text offsets. The edits are sorted and applied in one
 * pass that copies the stretches between them. On this path the output file is opened only after
 * encoding has succeeded, so a failed check leaves an earlier file intact.
 */
#include "core/writers/csv_writer.h"

#include <algorithm>
#include <fstream>
#include <unordered_map>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/csv.h"
#include "core/parsers/plain_text.h"
#include "core/writers/plain_text_writer.h"

namespace quorvel {
namespace {

struct Edit {
  std::size_t start;  // bytes of the decoded text
  std::size_t end;
  std::string replacement;
  std::string block_id;
};

// One id that parses as a cell is enough for the field path; from there on, an id with findings
// that does not parse is an error.
bool csv_field_blocks(const ParsedDocument& parsed) {
  return std::any_of(parsed.text_blocks.begin(), parsed.text_blocks.end(),
                     [](const TextBlock& b) { return csv::parse_block_id(b.block_id).has_value(); });
}

// The token as it must stand in the field: a quote doubled inside quotes; in a bare field
// nothing that would need quoting is allowed.
std::string field_form(const std::string& token, const csv::Field& field, char delimiter, const std::string& id) {
  if (!field.quoted) {
    // The delimiter is the one sniffed from this input, so a token with a comma is accepted in a
    // bare field of a semicolon-separated file.
    if (token.find_first_of(std::string("\"\r\n") + delimiter) != std::string::npos)
      throw WriteError(id + ": token '" + token + "' would need quoting in an unquoted CSV field");
    return token;
  }
  std::string out;
  for (char c : token) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out;
}

}  // namespace

void CsvWriter::write(const std::filesystem::path& input_path, const ParsedDocument& parsed,
                      const EntityTokenMap& mapping, const std::filesystem::path& output_path) const {
  if (!csv_field_blocks(parsed)) {
    PlainTextWriter(".csv").write(input_path, parsed, mapping, output_path);
    return;
  }
  DecodedPlainText decoded = read_text_input(input_path);
  const std::string& text = decoded.text;
  const csv::Dialect dialect = csv::sniff_dialect(text);
  csv::ReadResult table = csv::read(text, dialect);
  if (table.error) throw WriteError("failed to read " + input_path.string() + " as CSV again: " + *table.error);

  std::unordered_map<std::string, const TextBlock*> blocks;
  for (const auto& b : parsed.text_blocks) blocks.emplace(b.block_id, &b);

  std::vector<Edit> edits;
  for (const auto& [id, entries] : group_by_block(mapping)) {
    auto it = blocks.find(id);
    if (it == blocks.end()) throw WriteError("missing parsed text for csv block '" + id + "'");
    auto cell = csv::parse_block_id(id);
    if (!cell) throw WriteError("invalid csv block id '" + id + "'");
    const auto [row, col] = *cell;
    if (row >= table.records.size() || col >= table.records[row].fields.size())
      throw WriteError("csv block '" + id + "' is outside the records of the file");
    const csv::Field& field = table.records[row].fields[col];
    // The stored spans count characters of the parsed text, so they are usable only while the
    // field read again has that same text.
    if (field.value != it->second->text) throw WriteError("csv block '" + id + "' no longer matches its field");
    const std::vector<std::size_t> offsets = csv::value_offsets(text, field);
    // There is one offset more than there are characters: a value of three characters has four, so
    // a span ending at 3 still finds its end.
    const int length = static_cast<int>(offsets.size()) - 1;
    for (const auto* entry : entries) {
      const TextSpan& span = entry->first.span();
      if (span.end() > length)
        throw WriteError(id + ": span [" + std::to_string(span.start()) + ":" + std::to_string(span.end()) +
                         "] extends beyond field length " + std::to_string(length));
      edits.push_back(Edit{offsets[static_cast<std::size_t>(span.start())], offsets[static_cast<std::size_t>(span.end())],
                           field_form(entry->second, field, dialect.delimiter, id), id});
    }
  }
  // Edits arrive in the order of the map's blocks, not of the file, and the copying pass below
  // only moves forward.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });

  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const Edit& e : edits) {
    // Touching edits pass, since a start equal to the previous end is allowed.
    if (e.start < at) throw WriteError(e.block_id + ": overlapping replacements");
    out.append(text, at, e.start - at);
    out += e.replacement;
    at = e.end;
  }
  out.append(text, at, std::string::npos);

  std::string encoded;
  try {
    encoded = encode_plain_text(out, decoded.encoding);
  } catch (const std::invalid_argument& e) {
    throw WriteError("failed to write " + output_path.string() + ": " + e.what());
  }
  std::ofstream file(output_path, std::ios::binary | std::ios::trunc);
  file.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  file.close();
  // Checked after close(), because buffered bytes may fail to reach the disk only then.
  if (!file) throw WriteError("failed to write " + output_path.string() + ": " + io::last_error_reason());
}

}  // namespace quorvel
