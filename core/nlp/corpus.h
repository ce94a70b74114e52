// Readers of annotated NER corpora into sentences of words with labelled token spans, the
// labels mapped to PER / ORG / LOC / MISC.
//
// Formats: CoNLL-style columns (token first, tag last; IOB1, IOB2, BIOES or bare IO tags;
// "-DOCSTART-" document breaks), WikiANN "xx:token<TAB>tag", indexed "idx<TAB>token<TAB>tag",
// GermEval 2014 ("#" header per sentence, idx, token, outer tag, nested tag), brat standoff
// (.txt + .ann, nested entities flattened outermost-first) and factRuEval-2016 standoff
// (.tokens + .spans + .objects).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/nlp/tokenizer.h"

namespace quorvel::nlp {

struct CorpusSpan {
  int start = 0;  // token index
  int end = 0;    // exclusive
  std::string label;
  bool operator==(const CorpusSpan&) const = default;
};

struct Sentence {
  std::vector<std::string> words;
  std::vector<CorpusSpan> entities;
  // Per word: whether a line break precedes it. Empty when the corpus does not keep lines.
  std::vector<bool> line_starts;
};

struct Document {
  std::vector<Sentence> sentences;
};

// Maps a corpus label to PER, ORG, LOC or MISC; "" for labels that are not names (dates,
// numbers, professions, law citations, ...).
std::string map_label(std::string_view raw);

// Standoff formats may nest entities; `labels` (when not empty) keeps only those labels
// before nesting is flattened, so a name inside a span of a label the model does not learn
// (a person inside a film title when there is no MISC) stays a name.
std::vector<Document> read_columns(std::string_view text);
std::vector<Document> read_brat(std::string_view text, std::string_view ann, const Tokenizer& tokenizer,
                                const std::vector<std::string>& labels = {});
std::vector<Document> read_factrueval(std::string_view tokens, std::string_view spans,
                                      std::string_view objects, const std::vector<std::string>& labels = {});

// Reads a file or directory in any of the formats above (directories: every *.ann with its
// *.txt, or every *.tokens with its *.spans/*.objects, in name order).
std::vector<Document> read_corpus(const std::filesystem::path& path, const Tokenizer& tokenizer,
                                  const std::vector<std::string>& labels = {});

}  // namespace quorvel::nlp
