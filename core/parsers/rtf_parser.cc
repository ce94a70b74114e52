/*
 * Extracts the text of an RTF file as one block per non-empty line. The raw bytes are scanned for
 * a declared code page and decoded with it, or as ISO-8859-1 if that fails. The reader then gets
 * this text with a callback that decodes escaped bytes, and its output is cut into trimmed lines.
 * decode_code_page serves both steps, using the project's own code for cp1251 and UTF-8 and ICU
 * for other pages.
 */
#include "core/parsers/rtf_parser.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/plain_text.h"
#include "core/parsers/rtf_reader.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace rtf {
namespace {

struct ConverterDeleter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

Converter open_converter(long long code_page) {
  // This also refuses the 0 that declared_code_page returns for an overlong number.
  if (code_page <= 0 || code_page > 99999) return nullptr;
  const std::string n = std::to_string(code_page);
  for (const std::string& name : {"windows-" + n, "cp" + n, "ibm-" + n}) {
    // A fresh status is needed for each name, since ICU calls do nothing when handed a status that
    // already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name.c_str(), &status);
    if (U_SUCCESS(status) && conv) return Converter(conv);
    if (conv) ucnv_close(conv);
  }
  return nullptr;
}

}  // namespace

std::optional<long long> declared_code_page(std::string_view bytes) {
  constexpr std::string_view word = "\\ansicpg";
  std::size_t pos = 0;
  while ((pos = bytes.find(word, pos)) != std::string_view::npos) {
    pos += word.size();
    std::size_t end = pos;
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
    // A control word without digits is passed over and the search goes on; the first one with
    // digits decides.
    if (end == pos) continue;
    if (end - pos > 9) return 0;  // absurdly long: an unknown code page
    // At most nine digits get here, which fit a long long, so the conversion cannot overflow.
    return std::stoll(std::string(bytes.substr(pos, end - pos)));
  }
  return std::nullopt;
}

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // ISO-8859-1 byte values equal their code points, so this accepts any input and can serve as the
  // last resort.
  for (unsigned char b : bytes) utf8::append(out, b);
  return out;
}

// All or nothing: nullopt means either an unknown page or at least one byte sequence without a
// character in it.
std::optional<std::string> decode_code_page(std::string_view bytes, long long code_page) {
  if (code_page == 1251) {
    std::string out;
    if (!decode_cp1251(bytes, out)) return std::nullopt;
    return out;
  }
  if (code_page == 65001) {
    if (!utf8::is_valid(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  Converter conv = open_converter(code_page);
  if (!conv) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // ICU by default puts a substitute character in place of bad bytes. Stopping instead makes them
  // a failure, which lets the caller fall back.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::vector<UChar> buffer(bytes.size() * 2 + 16);
  int32_t length = ucnv_toUChars(conv.get(), buffer.data(), static_cast<int32_t>(buffer.size()), bytes.data(),
                                 static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  icu::UnicodeString(buffer.data(), length).toUTF8String(out);
  return out;
}

}  // namespace rtf

ParsedDocument RtfParser::parse(const std::filesystem::path& path) const {
  const std::string p = path.string();
  std::string bytes;
  try {
    bytes = io::read_file(path);
  } catch (const std::system_error& e) {
    throw ParseError(p + ": failed to read rtf file (" + e.code().message() + ")");
  }
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2))
    throw ParseError(p + ": failed to parse rtf (file is too large)");

  const std::optional<long long> declared = rtf::declared_code_page(bytes);
  std::optional<std::string> source;
  if (declared) source = rtf::decode_code_page(bytes, *declared);
  if (!source) source = rtf::decode_latin1(bytes);

  // Hexadecimal escapes are bytes of the current font's character set when it names one,
  // else of the declared code page, or of Windows-1252 (the RTF default) when none is
  // declared or it is unknown; a byte without a character there reads as ISO-8859-1.
  long long escape_page = 1252;
  // Decoding a plain "a" probes whether the page is known at all, apart from whether the whole
  // file decodes in it.
  if (declared && rtf::decode_code_page("a", *declared)) escape_page = *declared;
  auto decode_bytes = [escape_page](std::string_view run, int font_page) {
    // A font's own character set wins when this build knows its code page.
    long long page = font_page && rtf::decode_code_page("a", font_page) ? font_page : escape_page;
    // The whole run is tried first because a character may span several bytes in some code pages.
    if (auto text = rtf::decode_code_page(run, page)) return *text;
    std::string out;
    // After a failure each byte stands alone, so a bad one costs only itself: E0 98 in cp1251
    // becomes U+0430 and U+0098.
    for (std::size_t i = 0; i < run.size(); ++i) {
      auto one = rtf::decode_code_page(run.substr(i, 1), page);
      out += one ? *one : rtf::decode_latin1(run.substr(i, 1));
    }
    return out;
  };

  std::string text;
  try {
    text = rtf::rtf_to_text(*source, decode_bytes);
  } catch (const std::runtime_error& e) {
    throw ParseError(p + ": failed to parse rtf (" + e.what() + ")");
  }

  ParsedDocument doc;
  doc.format = "rtf";
  std::size_t start = 0;
  int index = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = unicode::trim(std::string_view(text).substr(start, end - start));
    // The index advances only for lines that are kept, so ids have no gaps. The empty piece
    // between CR and LF is dropped here too.
    if (!line.empty())
      doc.text_blocks.push_back(TextBlock{"body/p_" + std::to_string(index++), std::string(line), {}, std::nullopt});
    // Without this break, `start` would pass the end of the text. Text ending in a line break gets
    // one more round, with an empty line.
    if (end == text.size()) break;
    start = end + 1;
  }
  return doc;
}

}  // namespace quorvel
