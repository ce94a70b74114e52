// Capitalised common words taken for people: "We", "the Bank", "the Plan", "Prospectus
// Supplement", "United States", a German noun read as a lone surname ("der Kardinal"). Words
// are common by the document language's lexicon (language::common_words); pronouns and
// determiners come from common_word_names.json.
//   - a one-word person finding that is a pronoun of its language is dropped;
//   - one that is a common word is dropped right after a determiner ("the Plan"), as a
//     surname seldom has one ("said Shearer" stays);
//   - one of several words, all common, is dropped ("Prospectus Supplement"), and so is one
//     holding a word that never stands in a name ("May Not", "Stockholders In");
// unless the document shows it is a name: a person title before it ("Mr Bank"), an initial
// before it ("J. Plan"), a title detector's finding, or a found full name, not itself only
// common words nor only a name pattern's capitalised pair, whose surname is one of its words
// ("Daniel Bank" beside the lone "Bank").
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/language/common_words.h"
#include "core/models.h"

namespace quorvel::legal {

using CommonWordsOf = std::function<const language::CommonWords&(std::string_view code)>;

void drop_common_word_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities,
                            const CommonWordsOf& common_words = language::common_words);

}  // namespace quorvel::legal
