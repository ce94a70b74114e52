#include "core/parsers/plain_text_parser.h"

#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/format_detection.h"
#include "core/parsers/plain_text.h"

namespace quorvel {

PlainTextParser::PlainTextParser(std::string format) : format_(std::move(format)) {
  if (!is_plain_text_format(format_)) throw std::invalid_argument("unsupported plain text format '" + format_ + "'");
}

ParsedDocument PlainTextParser::parse(const std::filesystem::path& path) const {
  std::string bytes;
  try {
    bytes = io::read_file(path);
  } catch (const std::system_error& e) {
    throw ParseError(path.string() + ": failed to read text file (" + e.code().message() + ")");
  }
  DecodedPlainText decoded = decode_plain_text_bytes(bytes, path.string());

  ParsedDocument doc;
  doc.format = format_;
  doc.source_encoding = decoded.encoding;
  auto lines = split_lines_with_endings(decoded.text);
  doc.text_blocks.reserve(lines.size());
  doc.line_endings.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    doc.text_blocks.push_back(TextBlock{"line/" + std::to_string(i), std::move(lines[i].text), {}, std::nullopt});
    doc.line_endings.push_back(std::move(lines[i].ending));
  }
  if (decoded.encoding == "cp1251") {
    doc.warnings.emplace_back("TEXT_ENCODING_LEGACY", "Legacy cp1251 text encoding detected; output will preserve cp1251.",
                              "informational");
  }
  return doc;
}

}  // namespace quorvel
