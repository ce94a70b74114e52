// How court decisions and letters name people: a title before a surname ("Dr Hale",
// "Frau Krüger", "г-н Иванов", "sig.ra Bianchi") and initials standing for a party or a
// witness ("the applicant, K.", "Mr W.", "гражданин К.", "Herr M.").
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/detection/base.h"

namespace quorvel::legal {

// Detector "person_title": the name after a title (title not included, so "Dr [Person_1]"
// keeps its title), and initials after a title or a party or witness word. Language of an
// entity: the language of the title or context word.
class PersonTitleDetector : public Detector {
 public:
  const std::string& name() const override;
  TokenType token_type() const override { return TokenType::PERSON; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

// Bytes of the person titles, each with the white space after it, that start `text` and
// are followed by a capitalised word: "Mr " of "Mr Carter", "Frau Dr. " of "Frau Dr.
// Schmidt"; 0 when there is none. Titles of `language` only ("Don" is a Spanish title and an
// English given name); of every language when it has none listed.
std::size_t leading_person_titles(std::string_view text, std::string_view language);

// True when the text is one person title of any language ("Dr", "Herrn", "sig.ra").
bool is_person_title(std::string_view text);

// True when `before` (the text before a word) ends with a person title and white space.
bool ends_with_person_title(std::string_view before);

}  // namespace quorvel::legal
