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

// True when a court party's words name a body rather than a person ("State of Bihar",
// "New India Assurance Co. Ltd."): such PETITIONER / RESPONDENT spans are read as ORG.
bool party_is_body(const std::vector<std::string>& words);

// Holding back every n-th sentence, or every n-th document, as a dev split.
enum class SplitUnit { kSentence, kDocument };
struct Split {
  std::vector<Document> kept, held;
};
// n <= 0 keeps everything. Sentences are counted across the documents of one corpus, and
// the kept and held sentences come back as one document each.
Split split_every(const std::vector<Document>& docs, int n, SplitUnit unit);

// Corpus sentences written back as running text, one sentence per line, with the entities'
// offsets in code points of `text`.
struct RenderedSpan {
  long start = 0, end = 0;
  std::string label;
  bool operator==(const RenderedSpan&) const = default;
};
struct RenderedText {
  std::string text;
  std::vector<RenderedSpan> spans;
};
// Appends `s` as one line: words joined by spaces, except before closing punctuation and
// after opening brackets, so that a tokenizer meets text as people write it.
void append_sentence(const Sentence& s, RenderedText& out);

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
