// The trained parts of a pipeline (internal to the runtime and its trainer).
#pragma once

#include "core/nlp/features.h"
#include "core/nlp/tagger.h"

namespace quorvel::nlp {

struct Model {
  Tagger tagger;
  Lexicon lexicon;
  // Whether the tagger was trained with document features (see document_bits()). Off for a
  // model whose dev text is isolated sentences, where they would only be noise.
  bool document_features = true;
  // When not empty, a first tagger whose labels for the other uses of each word in the text
  // are features of `tagger` (trained on held-out first-pass output).
  Tagger first_pass;
};

// Tags the sentences of one text together (words recurring across its sentences share
// document features) and returns the spans of each sentence.
std::vector<std::vector<LabelSpan>> tag_document(const Model& model, const std::vector<SentenceWords>& sentences);

}  // namespace quorvel::nlp
