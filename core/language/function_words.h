// The language of a short Latin-script text by its function words ("de", "los", "und",
// "the", "della"): a second opinion where a statistical classifier has too little text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::language {

// "en", "es", "it" or "de" when at least two of the text's words are function words of that
// language, one of them its own, and no other of the four has as many; absent otherwise. A
// word two languages share ("la", "del", "con") counts for both.
std::optional<std::string> function_word_language(std::string_view text);

}  // namespace quorvel::language
