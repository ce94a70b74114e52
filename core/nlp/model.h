// The trained parts of a pipeline (internal to the runtime and its trainer).
#pragma once

#include "core/nlp/features.h"
#include "core/nlp/tagger.h"

namespace quorvel::nlp {

struct Model {
  Tagger tagger;
  Lexicon lexicon;
};

// Computes atoms and features of one sentence and decodes it with the tagger.
std::vector<LabelSpan> tag_sentence(const Model& model, const std::vector<std::string_view>& words,
                                    const std::vector<bool>* sentence_starts = nullptr);

}  // namespace quorvel::nlp
