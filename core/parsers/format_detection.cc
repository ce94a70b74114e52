/*
 * Names a file's format by a fixed order of tests: the RTF signature, a text suffix whose content
 * decodes, the PDF signature, then the member names of a zip. A failed decode is not final: it is
 * kept while the binary signatures are tried and thrown only if none of them fits.
 */
#include "core/parsers/format_detection.h"

#include <zip.h>

#include <fstream>
#include <map>
#include <optional>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/plain_text.h"
#include "core/text/unicode.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string>& text_suffixes() {
  static const std::map<std::string, std::string> table = {
      {".txt", "txt"}, {".md", "md"}, {".csv", "csv"}, {".html", "html"}, {".htm", "html"}};
  return table;
}

// A file shorter than n gives a shorter string, and one that cannot be opened gives an empty one,
// so the prefix tests simply fail.
std::string read_head(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The message belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

bool is_plain_text_format(const std::string& format) { return format == "txt" || format == "md" || format == "csv"; }

std::string lower_suffix(const fs::path& path) { return unicode::to_lower(path.extension().string()); }

std::string detect_format(const fs::path& path) {
  const std::string p = path.string();
  std::error_code ec;
  if (!fs::exists(path, ec)) throw ParseError(p + ": file not found");
  if (!fs::is_regular_file(path, ec)) throw ParseError(p + ": expected a file, got directory");

  const std::string head = read_head(path, 8);
  // Tested before the suffix because RTF is itself readable text: a notes.txt that begins with
  // this signature is "rtf", not "txt".
  if (head.rfind("{\\rtf", 0) == 0) return "rtf";

  std::optional<UnsupportedFormatError> decode_error;
  auto suffix = text_suffixes().find(lower_suffix(path));
  if (suffix != text_suffixes().end()) {
    std::string bytes;
    try {
      bytes = io::read_file(path);
    } catch (const std::system_error& e) {
      throw ParseError(p + ": failed to read file (" + e.code().message() + ")");
    }
    try {
      // The decoded text is dropped; what counts is whether decoding throws.
      decode_plain_text_bytes(bytes, p);
      return suffix->second;
    } catch (const UnsupportedFormatError& e) {
      decode_error = e;
    }
  }

  if (head.rfind("%PDF", 0) == 0) return "pdf";
  // This is the signature of a first member, so a zip without members is not recognised.
  if (head.rfind(std::string("PK\x03\x04", 4), 0) != 0) {
    if (decode_error) throw *decode_error;
    throw UnsupportedFormatError(p + ": not a recognised office format");
  }

  int error = 0;
  zip_t* archive = zip_open(p.c_str(), ZIP_RDONLY, &error);
  if (!archive) throw UnsupportedFormatError(p + ": invalid zip (" + zip_error_text(error) + ")");
  // Index 0 is a valid hit and -1 means absent, hence the test for >= 0. A package with both
  // members counts as docx.
  bool docx = zip_name_locate(archive, "word/document.xml", 0) >= 0;
  bool xlsx = !docx && zip_name_locate(archive, "xl/workbook.xml", 0) >= 0;
  zip_discard(archive);
  if (docx) return "docx";
  if (xlsx) return "xlsx";
  throw UnsupportedFormatError(p + ": zip does not look like a known office document");
}

}  // namespace quorvel
