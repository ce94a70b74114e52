#include "core/ooxml/header_footer.h"

#include <algorithm>
#include <cctype>

#include "core/ooxml/xml.h"
#include "core/text/utf8.h"

namespace quorvel::ooxml::sheet {
namespace {

// One piece of a header: printed text (with "&&" already read as "&") or a code kept as
// written; `gap` is what a code adds to the reading.
struct Piece {
  bool text = false;
  std::string value;  // the printed text, or the code's raw characters
  const char* gap = "";
};

bool is_section_or_field(char c) {
  switch (c) {
    case 'L': case 'C': case 'R': case 'P': case 'N': case 'D': case 'T': case 'F': case 'A': case 'Z': case 'G':
      return true;
    default:
      return false;
  }
}

std::vector<Piece> pieces_of(std::string_view raw) {
  std::vector<Piece> pieces;
  auto text = [&]() -> std::string& {
    if (pieces.empty() || !pieces.back().text) pieces.push_back(Piece{true, "", ""});
    return pieces.back().value;
  };
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '&') {
      const std::size_t next = std::min(raw.find('&', i), raw.size());
      text().append(raw.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 >= raw.size()) {  // a lone "&" at the end: kept as written
      pieces.push_back(Piece{false, "&", ""});
      break;
    }
    const char c = raw[i + 1];
    std::size_t end = i + 2;
    const char* gap = "";
    if (c == '&') {
      text() += '&';
      i = end;
      continue;
    }
    if (c == '"') {
      const std::size_t close = raw.find('"', i + 2);
      end = close == std::string_view::npos ? raw.size() : close + 1;
    } else if (c == 'K') {
      end = std::min(raw.size(), i + 8);  // six hexadecimal digits or a theme colour TTSNNN
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (end < raw.size() && std::isdigit(static_cast<unsigned char>(raw[end]))) ++end;
    } else if (is_section_or_field(c)) {
      gap = "\n";
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      // "&" before a multi-byte character is no code of the format: the character is text.
      pieces.push_back(Piece{false, "&", ""});
      i += 1;
      continue;
    }
    pieces.push_back(Piece{false, std::string(raw.substr(i, end - i)), gap});
    i = end;
  }
  return pieces;
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

}  // namespace

xmlNode* find_header_footer(xmlNode* worksheet_root, std::string_view kind) {
  xmlNode* hf = first_child_named(worksheet_root, ns::x, "headerFooter");
  for (xmlNode* c = hf ? hf->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && std::string_view(ns_of(c)) == ns::x && local_name(c) == kind) return c;
  return nullptr;
}

std::string header_footer_text(std::string_view raw) {
  std::string out;
  for (const Piece& p : pieces_of(raw)) out += p.text ? p.value : std::string(p.gap);
  return out;
}

std::string replace_in_header_footer(std::string_view raw, std::vector<TextReplacement> replacements) {
  std::sort(replacements.begin(), replacements.end(),
            [](const TextReplacement& a, const TextReplacement& b) { return a.start < b.start; });
  std::string out;
  int at = 0;  // code point offset of the current piece in the reading
  for (const Piece& piece : pieces_of(raw)) {
    if (!piece.text) {
      out += piece.value;
      at += static_cast<int>(utf8::length(piece.gap));
      continue;
    }
    const utf8::OffsetMap chars(piece.value);
    const int start = at, end = at + chars.size();
    std::string rebuilt;
    int cursor = start;
    for (const TextReplacement& r : replacements) {
      if (r.end <= start) continue;
      if (r.start >= end) break;
      const int from = std::max(r.start, start), to = std::min(r.end, end);
      if (from > cursor) rebuilt += chars.slice(cursor - start, from - start);
      if (r.start >= start) rebuilt += r.token;
      cursor = std::max(cursor, to);
    }
    if (cursor < end) rebuilt += chars.slice(cursor - start, end - start);
    out += escaped(rebuilt);
    at = end;
  }
  return out;
}

}  // namespace quorvel::ooxml::sheet
