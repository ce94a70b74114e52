/*
 * Walks UTF-8 text one code point at a time, gathers neighbouring Cyrillic letters into a run and
 * sends each run through one shared ICU transliterator. All other bytes are copied as they stand.
 */
#include "core/language/transliteration/ru_en.h"

#include <stdexcept>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language {

// ICU reports failure through the status code, so it is turned into an exception here and a
// constructed object has a usable transliterator.
RuEnTransliteration::RuEnTransliteration() {
  UErrorCode status = U_ZERO_ERROR;
  transliterator_.reset(icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8("Russian-Latin/BGN; Latin-ASCII"),
                                                            UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !transliterator_)
    throw std::runtime_error(std::string("cannot create the Russian-Latin transliterator: ") + u_errorName(status));
}

RuEnTransliteration::~RuEnTransliteration() = default;

std::string RuEnTransliteration::convert_run(std::string_view cyrillic) const {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(cyrillic.data(), static_cast<int32_t>(cyrillic.size())));
  {
    // Held for the ICU call alone; the strings converted before and after it are local to the
    // call.
    std::lock_guard lock(mutex_);
    transliterator_->transliterate(u);
  }
  std::string raw;
  u.toUTF8String(raw);
  // BGN marks soft/hard signs with primes and separates ambiguous pairs ("тс") with a
  // middle dot; Latin-ASCII turns those into apostrophes, quotes or dots. None belongs in
  // a key-friendly spelling.
  std::string out;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(raw, pos);
    // Quotes typed in the source text are not Cyrillic, so transliterate copies them itself and
    // they do not pass this filter.
    if (cp == U'\u02B9' || cp == U'\u02BA' || cp == U'\u00B7' || cp == U'\'' || cp == U'"' || cp == U'\u2019' ||
        cp == U'\u201D')
      continue;
    out.append(raw, start, pos - start);
  }
  return out;
}

// In "Иванов, A" the run starts at byte 0 and the comma at byte 12 ends it, so bytes 0 to 12 are
// converted together. Whole runs matter because ICU rules can depend on neighbouring letters.
std::string RuEnTransliteration::transliterate(std::string_view text) const {
  std::string out;
  std::size_t pos = 0;
  std::size_t run_start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(text, pos);
    if (unicode::is_cyrillic(cp)) {
      if (run_start == std::string_view::npos) run_start = start;
      continue;
    }
    if (run_start != std::string_view::npos) {
      out += convert_run(text.substr(run_start, start - run_start));
      run_start = std::string_view::npos;
    }
    out.append(text.substr(start, pos - start));
  }
  // A run that reaches the end of the text has no following character to flush it.
  if (run_start != std::string_view::npos) out += convert_run(text.substr(run_start));
  return out;
}

}  // namespace quorvel::language
