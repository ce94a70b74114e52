// The CSV reader on arbitrary bytes: dialect sniffing, records, and the map from every
// field's value back to its bytes (inside the field, in order, ending where the value ends).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/parsers/csv.h"
#include "core/text/utf8.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  csv::Dialect dialect = csv::sniff_dialect(text);
  csv::ReadResult result = csv::read(text, dialect, 10'000);
  std::size_t row = 0;
  for (const auto& record : result.records) {
    ++row;
    std::size_t col = 0;
    for (const auto& field : record.fields) {
      ++col;
      if (field.raw_start > field.raw_end || field.raw_end > text.size()) __builtin_trap();
      if (!utf8::is_valid(field.value)) continue;  // offsets are code points of valid text only
      auto offsets = csv::value_offsets(text, field);
      if (offsets.size() != utf8::length(field.value) + 1) __builtin_trap();
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (offsets[i] < field.raw_start || offsets[i] > field.raw_end) __builtin_trap();
        if (i > 0 && offsets[i] <= offsets[i - 1]) __builtin_trap();
      }
      auto id = csv::parse_block_id(csv::block_id(row - 1, col - 1));  // zero-based in, "csv/row/col" one-based
      if (!id || id->first != row - 1 || id->second != col - 1) __builtin_trap();
    }
  }
  (void)csv::parse_block_id(text);
  return 0;
}
