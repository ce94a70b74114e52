// Phrases of court documents that are never personal data and must stay readable: the names
// of courts, registries and public authorities ("Amtsgericht Pankow", "Tribunale di Roma",
// "Арбитражный суд города Москвы"), the headings and dispositive words of judgments ("P.Q.M.",
// "FALLO", "РЕШИЛ", "für Recht erkannt") and the role words of signature lines ("Letrado",
// "Судья"). The phrases are data (court_phrases.json), compiled in.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/models.h"

namespace quorvel::legal {

// Code-point spans [start, end) of the court phrases in `text`, left to right.
std::vector<std::pair<int, int>> court_phrase_spans(std::string_view text);

// A person, company or address finding inside a court phrase is dropped; one that reaches
// past the phrase at one edge keeps what lies outside it ("Letrado D. Pablo Ortega" ->
// "D. Pablo Ortega"). A phrase inside a finding, with name on both sides, leaves it whole.
void drop_court_phrases(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities);

}  // namespace quorvel::legal
