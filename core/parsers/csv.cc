/*
 * Scans CSV text into records whose fields keep their byte range, and maps positions in a value
 * back to those bytes. read does the scanning in one forward pass; sniff_dialect runs it on a
 * sample once per candidate separator and compares the field counts. value_offsets walks a field's
 * raw bytes again, so it needs the same text and separator result that read produced. block_id and
 * parse_block_id convert between zero-based positions and one-based ids.
 */
#include "core/parsers/csv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "core/text/utf8.h"

namespace quorvel::csv {
namespace {

constexpr std::size_t kSniffBytes = 64 * 1024;
constexpr std::array<char, 3> kCandidates = {',', ';', '\t'};

// Counts '\n' in the half-open range [from, to). A bare CR inside quotes therefore does not
// advance the line number.
std::size_t count_lines(std::string_view text, std::size_t from, std::size_t to) {
  return static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                             text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
}

}  // namespace

ReadResult read(std::string_view text, Dialect dialect, std::size_t max_fields) {
  ReadResult result;
  const std::size_t n = text.size();
  const char delim = dialect.delimiter;
  std::size_t pos = 0;
  std::size_t line = 1;  // for messages only
  std::size_t total = 0;
  // Empty text gives no records, and a final record ending adds no empty record: "a\n" is one
  // record.
  while (pos < n) {
    Record record;
    for (;;) {
      Field field;
      field.raw_start = pos;
      if (pos < n && text[pos] == '"') {
        field.quoted = true;
        const std::size_t opened_on = line;
        ++pos;
        for (;;) {
          std::size_t q = text.find('"', pos);
          if (q == std::string_view::npos) {
            result.error = "unterminated quoted field starting on line " + std::to_string(opened_on);
            return result;
          }
          // The value grows in pieces between quotes. For "a""b" starting at byte 0, q stops at 2
          // and adds a plus one quote, pos jumps to 4, and q stops at 5, the closing quote.
          field.value.append(text.substr(pos, q - pos));
          line += count_lines(text, pos, q);
          if (q + 1 < n && text[q + 1] == '"') {
            field.value.push_back('"');
            pos = q + 2;
            continue;
          }
          pos = q + 1;
          break;
        }
        if (pos < n && text[pos] != delim && text[pos] != '\r' && text[pos] != '\n') {
          result.error = "unexpected character after a closing quote on line " + std::to_string(line);
          return result;
        }
      } else {
        while (pos < n && text[pos] != delim && text[pos] != '\r' && text[pos] != '\n') ++pos;
        field.value.assign(text.substr(field.raw_start, pos - field.raw_start));
      }
      field.raw_end = pos;
      record.fields.push_back(std::move(field));
      // The count runs across all records. On this error the record in progress is dropped: with
      // max_fields 2, "a,b,c" returns no records.
      if (++total > max_fields) {
        result.error = "more than " + std::to_string(max_fields) + " fields";
        return result;
      }
      if (pos >= n) break;
      if (text[pos] == delim) {
        // The loop makes another field even at the end of the text, so "a," has two fields, the
        // second empty.
        ++pos;
        continue;
      }
      // CR LF is consumed as one ending, and either character alone also ends the record.
      if (text[pos] == '\r') ++pos;
      if (pos < n && text[pos] == '\n') ++pos;
      ++line;
      break;
    }
    result.records.push_back(std::move(record));
  }
  return result;
}

Dialect sniff_dialect(std::string_view text) {
  const bool truncated = text.size() > kSniffBytes;
  std::string_view sample = text.substr(0, kSniffBytes);
  // text[cut] is in range because the text is longer than the sample. A three-byte character
  // starting at 65534 moves cut from 65536 back to 65534, leaving it out whole.
  if (truncated) {
    // Stop at a UTF-8 boundary so the sample stays valid text.
    std::size_t cut = sample.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    sample = sample.substr(0, cut);
  }
  Dialect best;
  double best_share = 0;
  std::size_t best_width = 0;
  for (char delim : kCandidates) {
    ReadResult read_result = read(sample, Dialect{delim}, kSniffBytes);
    auto& records = read_result.records;
    // A cut sample leaves its last record incomplete (a record cut inside quotes is an
    // error and was never added).
    if (truncated && !read_result.error && !records.empty()) records.pop_back();
    std::map<std::size_t, std::size_t> widths;  // field count -> records
    std::size_t counted = 0;
    for (const Record& r : records) {
      if (r.blank()) continue;
      ++widths[r.fields.size()];
      ++counted;
    }
    if (counted == 0) continue;
    // The map is ordered by width and max_element returns the first maximum, so a tie picks the
    // narrower width. Three records of one field and three of two give 1, which rules the
    // candidate out.
    auto modal = std::max_element(widths.begin(), widths.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
    if (modal->first < 2) continue;
    const double share = static_cast<double>(modal->second) / static_cast<double>(counted);
    // Consistency decides first, then width; a full tie keeps the earlier candidate. For "a;b,c"
    // both separators give two fields, so the comma stays.
    if (share > best_share || (share == best_share && modal->first > best_width)) {
      best = Dialect{delim};
      best_share = share;
      best_width = modal->first;
    }
  }
  return best;
}

std::vector<std::size_t> value_offsets(std::string_view text, const Field& field) {
  std::vector<std::size_t> out;
  out.reserve(field.raw_end - field.raw_start + 1);
  std::size_t p = field.raw_start + (field.quoted ? 1 : 0);
  // For a quoted field this is the closing quote's position. The raw bytes "a""b" at 0 give the
  // offsets 1, 2, 4 and 5.
  const std::size_t end = field.quoted ? field.raw_end - 1 : field.raw_end;
  while (p < end) {
    out.push_back(p);
    if (field.quoted && text[p] == '"') {
      p += 2;  // a doubled quote is one character of the value
    } else {
      p += static_cast<std::size_t>(std::max(1, utf8::sequence_length(static_cast<unsigned char>(text[p]))));
    }
  }
  // A multi-byte character cut short by the field's end can carry p past it.
  out.push_back(std::min(p, end));
  return out;
}

std::string block_id(std::size_t row, std::size_t col) {
  return std::string(kTableId) + "/" + std::to_string(row + 1) + "/" + std::to_string(col + 1);
}

std::optional<std::pair<std::size_t, std::size_t>> parse_block_id(std::string_view id) {
  const std::string_view prefix = "csv/";
  if (!id.starts_with(prefix)) return std::nullopt;
  id.remove_prefix(prefix.size());
  auto number = [](std::string_view digits, std::size_t& out) {
    // Refusing a leading zero also refuses 0 itself, so the subtraction of one below cannot wrap.
    // The end check rejects trailing characters, such as the second slash in "csv/1/2/3".
    if (digits.empty() || digits[0] == '0' || digits.size() > 12) return false;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && p == digits.data() + digits.size();
  };
  const std::size_t slash = id.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::size_t row = 0, col = 0;
  if (!number(id.substr(0, slash), row) || !number(id.substr(slash + 1), col)) return std::nullopt;
  return std::make_pair(row - 1, col - 1);
}

}  // namespace quorvel::csv
