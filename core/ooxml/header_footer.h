// Print headers and footers of SpreadsheetML (`headerFooter`: oddHeader, oddFooter,
// evenHeader, evenFooter, firstHeader, firstFooter). Their text mixes what is printed
// with "&" codes: sections (&L &C &R), fields (&P page, &N pages, &D date, &T time, &F file,
// &A sheet, &Z path, &G picture), formatting (&B &I &U &E &S &X &Y &O &H, &"font,style",
// &12 size, &KRRGGBB or &KTTSNNN colour) and "&&" for a printed "&".
//
// The reading: the printed text with every code taken out, so a name split by a
// formatting code ("Iv&Ban") reads whole; a section or field code is a line break, so the
// text of &L and of &R never joins into one word. Writing puts tokens into the text pieces
// and leaves every code exactly as it was.
#pragma once

#include <libxml/tree.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::ooxml::sheet {

// The children of headerFooter that hold printed text, in schema order.
inline constexpr std::array<std::string_view, 6> kHeaderFooterKinds = {
    "oddHeader", "oddFooter", "evenHeader", "evenFooter", "firstHeader", "firstFooter"};

// The `kind` element (one of kHeaderFooterKinds) of a worksheet's headerFooter, or nullptr.
xmlNode* find_header_footer(xmlNode* worksheet_root, std::string_view kind);

// The printed text of a header or footer, codes removed as described above.
std::string header_footer_text(std::string_view raw);

// A replacement of the code points [start, end) of header_footer_text(raw) by `token`.
struct TextReplacement {
  int start = 0;
  int end = 0;
  std::string token;
};

// `raw` with the replacements made: a replacement that spans several text pieces puts its
// token in the piece where it starts and removes its characters from the others; codes
// stay. "&" in a token is written "&&". Replacements must not overlap.
std::string replace_in_header_footer(std::string_view raw, std::vector<TextReplacement> replacements);

}  // namespace quorvel::ooxml::sheet
