#include "core/writers/plain_text_writer.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <unordered_set>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/plain_text.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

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
  auto [ptr, ec] = std::from_chars(digits.data() + i, digits.data() + digits.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return digits[0] == '-' ? -value : value;
}

}  // namespace

DecodedPlainText read_text_input(const std::filesystem::path& input_path) {
  std::string bytes;
  try {
    bytes = io::read_file(input_path);
  } catch (const std::system_error& e) {
    throw WriteError("failed to read " + input_path.string() + ": " + e.code().message());
  }
  return decode_plain_text_bytes(bytes, input_path.string());
}

void PlainTextWriter::write(const std::filesystem::path& input_path, const ParsedDocument& parsed,
                            const EntityTokenMap& mapping, const std::filesystem::path& output_path) const {
  DecodedPlainText decoded = read_text_input(input_path);
  auto lines = split_lines_with_endings(decoded.text);

  std::unordered_set<std::string> parsed_ids;
  for (const auto& b : parsed.text_blocks) parsed_ids.insert(b.block_id);

  for (auto& [id, entries] : group_by_block(mapping)) {
    if (!parsed_ids.count(id)) throw WriteError("missing parsed text for plain text block '" + id + "'");
    auto index = parse_line_index(id);
    if (!index) throw WriteError("invalid plain text block id '" + id + "'");
    if (*index < 0 || *index >= static_cast<long long>(lines.size()))
      throw WriteError("plain text block '" + id + "' is outside available lines");
    std::stable_sort(entries.begin(), entries.end(),
                     [](auto* a, auto* b) { return a->first.span().start() > b->first.span().start(); });
    std::string& line = lines[static_cast<std::size_t>(*index)].text;
    for (const auto* entry : entries) {
      const TextSpan& span = entry->first.span();
      utf8::OffsetMap offsets(line);
      if (span.end() > offsets.size())
        throw WriteError(id + ": span [" + std::to_string(span.start()) + ":" + std::to_string(span.end()) +
                         "] extends beyond line length " + std::to_string(offsets.size()));
      std::size_t b0 = offsets.byte_offset(span.start());
      std::size_t b1 = offsets.byte_offset(span.end());
      line.replace(b0, b1 - b0, entry->second);
    }
  }

  std::string text;
  text.reserve(decoded.text.size());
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
  out.close();
  if (!out) throw WriteError("failed to write " + output_path.string() + ": " + io::last_error_reason());
}

}  // namespace quorvel
