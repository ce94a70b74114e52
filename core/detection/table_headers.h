// The header lexicon of the column pass: what a table header or a form label names, in
// English, Russian, German, Spanish and Italian.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/models.h"

namespace quorvel::table_columns {

enum class HeaderKind { kTyped, kIdentifier, kNeutral };

struct HeaderMeaning {
  HeaderKind kind;
  TokenType type = TokenType::NUMBER;  // the type a typed header gives
  std::string label;                    // for identifiers: the label the detectors are shown

  bool operator==(const HeaderMeaning&) const = default;
};

// Case-folded, accents stripped, punctuation, symbols and underscores as spaces, white space
// collapsed and trimmed: "Client_Name" -> "client name", "E-Mail:" -> "e mail".
std::string normalize_header(std::string_view text);

// The meaning of a header or form label, or nullopt. A header of up to eight words matches
// the longest lexicon phrase it contains; on equal length an attribute (identifier, e-mail,
// phone, date, address, neutral) beats a party (company, person): "Client e-mail" is e-mail.
std::optional<HeaderMeaning> classify_header(std::string_view text);

// Whether the text, normalised, is itself a lexicon phrase ("Name", "E-mail:", "ФИО"), not
// merely a text that contains one ("Client Ivanov").
bool is_header_phrase(std::string_view text);

// Whether a word, normalised, is a word of some lexicon phrase ("contact", "person", "summe").
bool is_header_word(std::string_view normalized_word);

}  // namespace quorvel::table_columns
