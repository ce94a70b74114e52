// Terms a document defines for itself: (the "Provider"), (hereinafter "the Client"),
// hereinafter referred to as "the Tenant", далее — «Поставщик», именуемое в дальнейшем
// «Покупатель», im Folgenden „Auftragnehmer“, en adelante, "el Cliente", di seguito
// "il Fornitore", and definition entries ("Borrower" means ...), in any quote style.
#pragma once

#include <string>
#include <vector>

#include "core/models.h"

namespace quorvel::legal {

struct DefinedTerm {
  std::string term;      // without quotes and a leading article: "Provider", "Поставщик"
  std::string block_id;
  int marker_start = 0;  // code point where the definition starts ("(" or the marker word)
  int term_start = 0;    // the term's code points in the block
  int term_end = 0;
  // True for a parenthetical or "hereinafter" definition, which names the party written
  // just before it; false for a definition entry ("X" means ...).
  bool follows_party = true;

  bool operator==(const DefinedTerm&) const = default;
};

// Every definition in the blocks, in block order and left to right.
std::vector<DefinedTerm> find_defined_terms(const std::vector<TextBlock>& blocks);

}  // namespace quorvel::legal
