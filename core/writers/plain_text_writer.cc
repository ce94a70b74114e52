/*
 * Replaces findings in a text file line by line and writes the result in the encoding it was read
 * in. The input is decoded and split again, and a block id leads to a whole line or to one
 * Markdown cell of a line. `write` first checks the blocks against the parsed text and collects
 * byte edits, then changes the lines, joins them and encodes the result. The output file is opened
 * only after all of that has succeeded.
 */
#include "core/writers/plain_text_writer.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <unordered_map>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/markdown_tables.h"
#include "core/parsers/plain_text.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

// Reads the number of a "line/N" id: "line/12" gives 12 and "line/+4" gives 4. "line/-3" gives -3,
// which the caller rejects as outside the lines. No digits, other characters or a number too large
// for long long give nullopt.
std::optional<long long> parse_line_index(const std::string& block_id) {
  constexpr std::string_view prefix = "line/";
  if (block_id.rfind(prefix, 0) != 0) return std::nullopt;
  std::string_view digits(block_id);
  digits.remove_prefix(prefix.size());
  if (digits.empty()) return std::nullopt;
  std::size_t i = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  if (i == digits.size()) return std::nullopt;
  for (std::size_t k = i; k < digits.size(); ++k)
    if (digits[k] < '0' || digits[k] > '9') return std::nullopt;
  long long value = 0;
  // from_chars takes no plus sign, so parsing starts after the sign and a minus is applied to the
  // result.
  auto [ptr, ec] = std::from_chars(digits.data() + i, digits.data() + digits.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return digits[0] == '-' ? -value : value;
}

// One replacement in a line, with `end` exclusive. The token is borrowed from its mapping entry,
// so the entry has to live until the edits are applied.
struct LineEdit {
  std::size_t start, end;  // bytes of the line
  const std::string* token;
};

}  // namespace

DecodedPlainText read_text_input(const std::filesystem::path& input_path) {
  std::string bytes;
  try {
    bytes = io::read_file(input_path);
  } catch (const std::system_error& e) {
    throw WriteError("failed to read " + input_path.string() + ": " + e.code().message());
  }
  // Decoding stands outside the try block, so its errors reach the caller unchanged.
  return decode_plain_text_bytes(bytes, input_path.string());
}

void PlainTextWriter::write(const std::filesystem::path& input_path, const ParsedDocument& parsed,
                            const EntityTokenMap& mapping, const std::filesystem::path& output_path) const {
  DecodedPlainText decoded = read_text_input(input_path);
  auto lines = split_lines_with_endings(decoded.text);

  // The keys are views of the ids in `parsed`, not copies. If an id occurs twice, emplace keeps
  // the first block.
  std::unordered_map<std::string_view, const TextBlock*> parsed_blocks;
  for (const auto& b : parsed.text_blocks) parsed_blocks.emplace(b.block_id, &b);

  // Replacements by line, in bytes of the line: a line block's span is the line's, a
  // Markdown cell's is found again by splitting the line the way the parser did.
  std::map<std::size_t, std::vector<LineEdit>> edits;
  for (auto& [id, entries] : group_by_block(mapping)) {
    auto found = parsed_blocks.find(id);
    if (found == parsed_blocks.end()) throw WriteError("missing parsed text for plain text block '" + id + "'");
    std::size_t line_index = 0;
    // A line block keeps the start at 0 and takes the line's length as end, so both kinds of block
    // share the steps below as a byte range.
    std::size_t cell_start = 0, cell_end = 0;
    if (auto cell = markdown::parse_block_id(id)) {
      line_index = cell->first;
      if (line_index >= lines.size()) throw WriteError("plain text block '" + id + "' is outside available lines");
      const auto cells = markdown::split_row(lines[line_index].text);
      if (cell->second >= cells.size()) throw WriteError("markdown cell '" + id + "' is outside its row");
      cell_start = cells[cell->second].start;
      cell_end = cells[cell->second].end;
    } else {
      auto index = parse_line_index(id);
      if (!index) throw WriteError("invalid plain text block id '" + id + "'");
      if (*index < 0 || *index >= static_cast<long long>(lines.size()))
        throw WriteError("plain text block '" + id + "' is outside available lines");
      line_index = static_cast<std::size_t>(*index);
      cell_end = lines[line_index].text.size();
    }
    const std::string_view value = std::string_view(lines[line_index].text).substr(cell_start, cell_end - cell_start);
    // Spans are positions in the parsed text, so a changed input must stop here or tokens would
    // land on other characters.
    if (value != found->second->text) throw WriteError("plain text block '" + id + "' no longer matches its text");
    utf8::OffsetMap offsets(value);
    for (const auto* entry : entries) {
      const TextSpan& span = entry->first.span();
      if (span.end() > offsets.size())
        throw WriteError(id + ": span [" + std::to_string(span.start()) + ":" + std::to_string(span.end()) +
                         "] extends beyond line length " + std::to_string(offsets.size()));
      // Adds the cell's start to the byte offset within the cell. In a cell that starts at byte 2
      // and holds "né Bob", the span [3:6] is bytes 4 to 7 of the cell, as "é" takes two bytes,
      // and so bytes 6 to 9 of the line.
      edits[line_index].push_back(LineEdit{cell_start + offsets.byte_offset(span.start()),
                                           cell_start + offsets.byte_offset(span.end()), &entry->second});
    }
  }
  for (auto& [index, line_edits] : edits) {
    // Right to left, so earlier byte offsets stay valid.
    std::stable_sort(line_edits.begin(), line_edits.end(),
                     [](const LineEdit& a, const LineEdit& b) { return a.start > b.start; });
    std::string& line = lines[index].text;
    for (const LineEdit& e : line_edits) line.replace(e.start, e.end - e.start, *e.token);
  }

  std::string text;
  text.reserve(decoded.text.size());
  // Edits touch only the text, so a file with mixed line endings keeps them line by line.
  for (const auto& l : lines) {
    text += l.text;
    text += l.ending;
  }
  std::string encoded;
  try {
    encoded = encode_plain_text(text, decoded.encoding);
  } catch (const std::invalid_argument& e) {
    throw WriteError("failed to write " + output_path.string() + ": " + e.what());
  }
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  // Closing flushes the buffer, so a late failure, such as a full disk, shows in the test below.
  out.close();
  if (!out) throw WriteError("failed to write " + output_path.string() + ": " + io::last_error_reason());
}

}  // namespace quorvel
