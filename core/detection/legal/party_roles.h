// Words that name a party or a part of a contract rather than a person, company or place:
// every language pack's party-role nouns plus the terms one document defines for itself.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace quorvel::legal {

class RoleLexicon {
 public:
  // The party roles of every registered language pack.
  RoleLexicon();
  explicit RoleLexicon(const std::vector<std::string>& roles);

  // Adds a document's defined term (any case).
  void add_term(std::string_view term);

  // The text, stripped of surrounding punctuation, quotes and markup, of a possessive "'s"
  // and of leading articles, is one listed phrase, or consists only of listed words and
  // connectives ("Landlord and Tenant").
  bool is_role_phrase(std::string_view text) const;

  // [start, end) in code points of `text` after cutting role nouns (with their articles)
  // off both ends; start == end when nothing else is left.
  std::pair<int, int> trim_roles(std::string_view text) const;

  bool contains(std::string_view folded) const { return words_.count(std::string(folded)) > 0; }

 private:
  std::set<std::string, std::less<>> words_;
};

// Lower-case: surrounding punctuation, quotes, markup and a possessive removed, leading
// articles dropped, white space collapsed.
std::string normalize_role_phrase(std::string_view text);

}  // namespace quorvel::legal
