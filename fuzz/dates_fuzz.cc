// The date engine on arbitrary text: search results lie inside the text, in order, without
// overlap, and carry the exact substring; parsing a found surface never throws.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dates/date_engine.h"
#include "core/text/utf8.h"
#include "fuzz/fuzz_support.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> kAll;
  const dates::CalendarDate reference{2024, 3, 5};
  auto matches = dates::search_dates(text, kAll, reference);
  int previous_end = 0;
  for (const auto& m : matches) {
    fuzz::check_span(text, m.start, m.end);
    if (m.start < previous_end) __builtin_trap();
    previous_end = m.end;
    if (utf8::substr_cp(text, m.start, m.end) != m.text) __builtin_trap();
    if (!dates::is_valid_date(m.date.year, m.date.month, m.date.day)) __builtin_trap();
    (void)dates::parse_date(m.text, kAll);
  }
  (void)dates::parse_date(text, kAll);
  (void)dates::parse_iso_date(text, {"ru", "en"});
  return 0;
}
