/*
 * Checks the name-tagging code from the bottom up: splitting text into tokens, decoding tag
 * sequences, reading corpora, training and saving pipelines, and running installed packages.
 * Expected values are literals worked out by hand or come from a slower reference search inside
 * the test. The synthetic corpus trains a small model, which the pipeline tests wrap, save and
 * load again. Spans are half-open throughout, but corpus spans count words while pipeline entities
 * count code points. The installed-package tests skip themselves when no package is found, so a
 * green run does not prove that a shipped model was tried.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <unordered_set>

#include "core/errors.h"
#include "core/nlp/corpus.h"
#include "core/nlp/entity_ruler.h"
#include "core/nlp/features.h"
#include "core/nlp/pipeline.h"
#include "core/nlp/tar.h"
#include "core/nlp/train.h"
#include "core/text/utf8.h"
#include "tests/support/temp_dir.h"

namespace quorvel::nlp {

// gtest prints failed values through these operators and finds them by argument-dependent lookup.
// They therefore stand in the namespace of the types; inside the unnamed namespace below they
// would not be found. A span prints as 2-5:ORG.
std::ostream& operator<<(std::ostream& o, const CorpusSpan& s) {
  return o << s.start << "-" << s.end << ":" << s.label;
}
std::ostream& operator<<(std::ostream& o, const Entity& e) { return o << e.start << "-" << e.end << ":" << e.label; }

namespace {

// Returns the tokens as strings cut by byte offset, and checks on the way that both kinds of
// offset agree. The check is an EXPECT because gtest's ASSERT macros return void and cannot be
// used in a function that returns a value.
std::vector<std::string> texts(std::string_view text, const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) {
    // Code-point offsets must select the same text as the byte offsets.
    EXPECT_EQ(utf8::substr_cp(text, t.start, t.end), text.substr(t.byte_start, t.byte_end - t.byte_start));
    out.emplace_back(text.substr(t.byte_start, t.byte_end - t.byte_start));
  }
  return out;
}

TEST(Tokenizer, SplitsWordsAndKeepsCodePointOffsets) {
  struct Case {
    std::string lang, text;
    std::vector<std::string> tokens;
  };
  // The cases pair look-alikes that must be treated differently. The dot stays on "т.е." and
  // "Str." but is split off the sentence-final "президенты" and "alba". The apostrophe goes left
  // in Italian ("dall'", "Italia"), right in an English possessive ("Müller", "'s"), and stays
  // inside "O'Brien". "isn't" is cut before the n.
  std::vector<Case> cases = {
      {"ru", "А.Лукашенко и В. В.Путин, т.е. президенты.",
       {"А.", "Лукашенко", "и", "В.", "В.", "Путин", ",", "т.е.", "президенты", "."}},
      {"ru", "Иванов И.И. подписал договор с ООО «Ромашка» в г. Нью-Йорке.",
       {"Иванов", "И.И.", "подписал", "договор", "с", "ООО", "«", "Ромашка", "»", "в", "г.", "Нью-Йорке", "."}},
      {"en", "José Müller's café isn't closed, Mr. O'Brien (U.S.) paid $1,500.50...",
       {"José", "Müller", "'s", "café", "is", "n't", "closed", ",", "Mr.", "O'Brien", "(", "U.S.", ")", "paid",
        "$", "1,500.50", "..."}},
      {"it", "Il sig. Rossi è arrivato dall'Italia all'alba.",
       {"Il", "sig.", "Rossi", "è", "arrivato", "dall'", "Italia", "all'", "alba", "."}},
      {"de", "Frau Dr. Müller-Lüdenscheidt wohnt in der Str. 5",
       {"Frau", "Dr.", "Müller-Lüdenscheidt", "wohnt", "in", "der", "Str.", "5"}},
  };
  for (const auto& c : cases) {
    Tokenizer tok(c.lang);
    EXPECT_EQ(texts(c.text, tok.tokenize(c.text)), c.tokens) << c.text;
  }
  // Offsets count code points, not bytes.
  std::string text = "Ёлкин и Пётр";
  // "Ёлкин" fills 0-5 and "и" 6-7, so "Пётр" covers 8-12. Cyrillic letters take two bytes in
  // UTF-8, so the byte offsets would be 14-22.
  auto tokens = Tokenizer("ru").tokenize(text);
  // ASSERT rather than EXPECT, because the next lines index the third token and must not run on a
  // shorter list.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[2].start, 8);
  EXPECT_EQ(tokens[2].end, 12);
}

TEST(Tokenizer, MarksSentenceStarts) {
  std::string text = "He left. She stayed in St. Louis! 3 more\n\nnext line";
  auto tokens = Tokenizer("en").tokenize(text);
  std::vector<std::string> starts;
  for (const auto& t : tokens)
    if (t.sentence_start) starts.emplace_back(text.substr(t.byte_start, t.byte_end - t.byte_start));
  // "Louis" is absent although a dot and a capital meet there, since "St." is an abbreviation. A
  // digit can open a sentence, and after a blank line even the lower-case "next" does.
  EXPECT_EQ(starts, (std::vector<std::string>{"He", "She", "3", "next"}));

  // A single line break does not end a sentence (wrapped lines), but it is marked.
  text = "Maxim Dadashev\nDadashev died\r\n in hospital";
  tokens = Tokenizer("en").tokenize(text);
  std::vector<bool> line_starts, sentence_starts;
  for (const auto& t : tokens) {
    line_starts.push_back(t.line_start);
    sentence_starts.push_back(t.sentence_start);
  }
  // The very first token starts the sentence but is not marked as a line start: the flag reports a
  // line break before the token. "in" is marked although a carriage return and a space surround
  // the break.
  EXPECT_EQ(line_starts, (std::vector<bool>{false, false, true, false, true, false}));
  EXPECT_EQ(sentence_starts, (std::vector<bool>{true, false, false, false, false, false}));
}

TEST(Tagger, ViterbiFindsTheBestValidPath) {
  // Independent oracle: brute force over every tag sequence that obeys BILOU, for one, two
  // and three labels (transitions between labels and inside one are checked).
  std::uint64_t s = 42;
  // A small linear congruential generator with a fixed start, so failures repeat exactly. The
  // upper bits are reduced to 0-1999 and scaled, which gives scores from -10.00 to 9.99.
  auto rnd = [&]() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>((s >> 33) % 2000) / 100.0f - 10.0f;
  };
  for (int L = 1; L <= 3; ++L) {
    const int T = tag_count(L);
    // One row per previous tag plus a row for the start of the sequence. Row 0 is the start and
    // row a + 1 belongs to previous tag a, so the score of going from prev to cur is at (prev + 1)
    // * T + cur, with prev = -1 before the first token.
    std::vector<float> trans((T + 1) * T);
    for (auto& v : trans) v = rnd();
    std::vector<std::string> labels = {"PER", "ORG", "LOC"};
    labels.resize(L);
    Tagger tagger = Tagger::from_weights(labels, {}, {}, trans, 0);
    // A tagger without rows keeps its transitions; load(save()) must keep them too.
    Tagger loaded = Tagger::load(tagger.save());
    // Brute force visits T to the power n paths, so sequences are kept shorter once there is more
    // than one label.
    const std::size_t longest = L == 1 ? 4 : 3;
    for (int round = 0; round < 120; ++round) {
      // Lengths cycle from 1 to longest. Length 1 matters because the same tag must then satisfy
      // both the start and the end rule.
      const std::size_t n = 1 + round % longest;
      std::vector<float> em(n * T);
      for (auto& v : em) v = rnd();
      float best = -1e30f;
      std::vector<int> best_path;
      std::vector<int> path(n, 0);
      for (int code = 0; code < static_cast<int>(std::pow(T, n)); ++code) {
        int c = code;
        // Reads code as a number in base T whose lowest digit is the first tag. With T = 5, code 7
        // gives tag 2 at position 0 and tag 1 at position 1, so counting up visits each sequence
        // once.
        for (std::size_t i = 0; i < n; ++i, c /= T) path[i] = c % T;
        // The end rule is tested first, so a path that may not stop on its last tag skips the
        // scoring loop. A forbidden transition ends that loop early, and the partial score is then
        // ignored because ok is false.
        bool ok = end_allowed(path[n - 1]);
        float score = 0;
        for (std::size_t i = 0; i < n && ok; ++i) {
          int prev = i ? path[i - 1] : -1;
          ok = transition_allowed(prev, path[i]);
          score += trans[(prev + 1) * T + path[i]] + em[i * T + path[i]];
        }
        if (ok && score > best) {
          best = score;
          best_path = path;
        }
      }
      SCOPED_TRACE("labels " + std::to_string(L) + ", round " + std::to_string(round));
      EXPECT_EQ(tagger.viterbi(em, n), best_path);
      EXPECT_EQ(loaded.viterbi(em, n), best_path);
    }
    // Emissions that prefer an impossible sequence (I-PER after O) still give a valid one.
    std::vector<float> em(3 * T, 0.0f);
    // Taken one position at a time, the best tags are O, I-PER, O, worth 60, but that sequence is
    // forbidden. Only validity is asserted here, as the winning path also depends on the random
    // transitions.
    em[0 * T + 0] = 5;
    em[1 * T + make_tag(0, kI)] = 50;
    em[2 * T + 0] = 5;
    auto p = tagger.viterbi(em, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(transition_allowed(i ? p[i - 1] : -1, p[i]));
    EXPECT_TRUE(end_allowed(p[2]));
  }
}

// With many labels and many equal scores, the path is the one a scan over every pair of tags
// gives, keeping the first of equal scores: a trained model tags the same text the same way
// whatever shortcut the search takes.
TEST(Tagger, ViterbiBreaksTiesAsAFullScan) {
  // Reference decoder: delta[b] is the best score of a prefix ending in tag b, and back[i][b] is
  // the tag before it on that path. It visits all pairs of tags at each step, which is slow but
  // leaves no doubt about the order in which equal scores are met.
  auto full_scan = [](const std::vector<float>& em, std::size_t n, int T, const std::vector<float>& trans) {
    std::vector<float> delta(T), next(T);
    std::vector<std::vector<int>> back(n, std::vector<int>(T, 0));
    // The three floor values must stay in this order. A tag that may not start gets -1e30, which
    // still beats the -2e30 a step begins with, so its successors receive a back pointer. The
    // final choice starts lower still, at -4e30.
    for (int b = 0; b < T; ++b) delta[b] = transition_allowed(-1, b) ? trans[b] + em[b] : -1e30f;
    for (std::size_t i = 1; i < n; ++i) {
      for (int b = 0; b < T; ++b) {
        float best = -2e30f;
        for (int a = 0; a < T; ++a) {
          if (!transition_allowed(a, b)) continue;
          float v = delta[a] + trans[(a + 1) * T + b];
          // The strict comparison keeps the lowest-numbered previous tag among equals. With >= the
          // last one would win, and the expected paths would change.
          if (v > best) {
            best = v;
            back[i][b] = a;
          }
        }
        next[b] = best + em[i * T + b];
      }
      std::swap(delta, next);
    }
    int arg = 0;
    float best = -4e30f;
    for (int a = 0; a < T; ++a)
      if (end_allowed(a) && delta[a] > best) {
        best = delta[a];
        arg = a;
      }
    std::vector<int> path(n);
    // Testing before decrementing lets the unsigned index run from n - 1 down to 0 without
    // wrapping. The read of back[0] on the last turn yields 0 and is not used.
    for (std::size_t i = n; i-- > 0;) {
      path[i] = arg;
      arg = back[i][arg];
    }
    return path;
  };
  // The standard fixes the output of mt19937 for a given seed, and the values are reduced with %
  // instead of a library distribution, so the same cases arise on each platform.
  std::mt19937 rng(5);
  for (int L : {4, 18, 40}) {
    const int T = tag_count(L);
    std::vector<std::string> labels;
    for (int l = 0; l < L; ++l) labels.push_back("L" + std::to_string(l));
    for (int round = 0; round < 20; ++round) {
      // Three values only: most comparisons are ties.
      std::vector<float> trans((T + 1) * T);
      // Scores are the whole numbers 0, 1 and 2. Their short sums are exact in float, so equal
      // paths compare as truly equal and rounding cannot settle a tie.
      for (auto& v : trans) v = static_cast<float>(rng() % 3);
      // The tagger gets the unmasked weights, in which forbidden transitions also carry ordinary
      // scores of 0 to 2. It has to rule them out itself to match the reference.
      Tagger tagger = Tagger::from_weights(labels, {}, {}, trans, 0);
      const std::size_t n = 1 + rng() % 30;
      std::vector<float> em(n * T);
      for (auto& v : em) v = static_cast<float>(rng() % 3);
      std::vector<float> masked = trans;
      for (int a = -1; a < T; ++a)
        for (int b = 0; b < T; ++b)
          if (!transition_allowed(a, b)) masked[(a + 1) * T + b] = -std::numeric_limits<float>::infinity();
      SCOPED_TRACE("labels " + std::to_string(L) + ", round " + std::to_string(round));
      EXPECT_EQ(tagger.viterbi(em, n), full_scan(em, n, T, masked));
    }
  }
}

TEST(Tagger, SpansAndTagsRoundTrip) {
  // The spans cover a single token, a longer run, and a span that begins where the one before it
  // ends. The touching pair at token 5 would merge or shift if the tags did not mark both ends of
  // an entity. Tokens 1 and 7 stay outside.
  std::vector<LabelSpan> spans = {{0, 1, 0}, {2, 5, 1}, {5, 7, 0}};
  auto tags = tags_from_spans(spans, 8);
  auto back = spans_from_tags(tags);
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].start, spans[i].start);
    EXPECT_EQ(back[i].end, spans[i].end);
    EXPECT_EQ(back[i].label, spans[i].label);
  }
  // A plausible header followed by nonsense and an input with no bytes at all must both end in
  // QuorvelError, not in a half-built tagger.
  EXPECT_THROW(Tagger::load("QNLPTAG1garbage"), QuorvelError);
  EXPECT_THROW(Tagger::load(""), QuorvelError);
}

TEST(CorpusReaders, ReadEveryColumnFormat) {
  struct Case {
    std::string name, text;
    std::vector<std::string> words;
    std::vector<CorpusSpan> entities;  // of the first sentence
    std::size_t sentences;
  };
  // Cases worth knowing before changing the reader: in IOB1 an entity may open with I-, and B-
  // only separates neighbours, as with "EU" and "UN". The language prefix "en:" and a leading
  // token number are not part of the word. With two tag columns the first one counts, so "Toyota"
  // is ORG. Bare tags join while they repeat, so two LOC lines give one span. A "#" line is a
  // header at the start of a block but a token further down.
  std::vector<Case> cases = {
      {"conll iob1",
       "-DOCSTART- -X- -X- O\n\nPeter NNP B-NP I-PER\nBlackburn NNP I-NP I-PER\nand CC O O\nEU NNP B-NP I-ORG\n"
       "UN NNP B-NP B-ORG\n\nx X X O\n",
       {"Peter", "Blackburn", "and", "EU", "UN"}, {{0, 2, "PER"}, {3, 4, "ORG"}, {4, 5, "ORG"}}, 2},
      {"wikiann prefix", "en:Karl\tB-PER\nen:Ove\tI-PER\nen:(\tO\nen:Oslo\tB-LOC\n",
       {"Karl", "Ove", "(", "Oslo"}, {{0, 2, "PER"}, {3, 4, "LOC"}}, 1},
      {"indexed", "0\tW.\tB-PER\n1\tSebald\tI-PER\n\n0\tRoma\tB-LOC\n", {"W.", "Sebald"}, {{0, 2, "PER"}}, 2},
      {"germeval", "#\thttp://x\t[2010]\n1\tJesu\tB-PER\tO\n2\tdeutschen\tB-LOCderiv\tO\n3\tToyota\tB-ORG\tB-LOC\n",
       {"Jesu", "deutschen", "Toyota"}, {{0, 1, "PER"}, {2, 3, "ORG"}}, 1},
      {"io tags and fine classes", "Lama\tLOC\nTzong\tLOC\nBGB\tGS\nMüller\tB-RR\nda\tO\n",
       {"Lama", "Tzong", "BGB", "Müller", "da"}, {{0, 2, "LOC"}, {3, 4, "PER"}}, 1},
      {"header lines and the token #", "# https://example.org/1\nFoo\tB-PER\n#\tO\n# I-LIT\n\n# doc 2\nx\tO\n",
       {"Foo", "#", "#"}, {{0, 1, "PER"}}, 2},
      {"bioes with crlf", "New B-location\r\nYork E-location\r\nAcme S-corporation\r\n",
       {"New", "York", "Acme"}, {{0, 2, "LOC"}, {2, 3, "ORG"}}, 1},
  };
  for (const auto& c : cases) {
    auto docs = read_columns(c.text);
    // The checks below read the first sentence of the first document, so an empty result has to
    // stop the test here.
    ASSERT_FALSE(docs.empty()) << c.name;
    std::size_t n = 0;
    // Sentences are summed over the documents because a reader may divide its input into several.
    // The document marker in the first case must not count as a sentence.
    for (const auto& d : docs) n += d.sentences.size();
    EXPECT_EQ(n, c.sentences) << c.name;
    EXPECT_EQ(docs[0].sentences[0].words, c.words) << c.name;
    EXPECT_EQ(docs[0].sentences[0].entities, c.entities) << c.name;
  }
}

TEST(CorpusReaders, MapsTheCorporaLabels) {
  struct Case {
    std::string raw, mapped;
  };
  // A shared prefix does not decide the result: LOCATION_CITY gives LOC but LOCATION_ROUTE does
  // not, and ORGANIZATION_COMPANY gives ORG but ORG_POSITION does not. New labels therefore need
  // an entry that is looked at on its own.
  std::vector<Case> cases = {
      // E-NER, InLegalNER, SmartData, MultiCoNER, BSNLP.
      {"PERSON", "PER"}, {"BUSINESS", "ORG"}, {"GOVERNMENT", "ORG"}, {"COURT", "ORG"}, {"LOCATION", "LOC"},
      {"LEGISLATION/ACT", ""}, {"MISCELLANEOUS", "MISC"}, {"JUDGE", "PER"}, {"LAWYER", "PER"},
      {"WITNESS", "PER"}, {"OTHER_PERSON", "PER"}, {"PETITIONER", "PER"}, {"STATUTE", ""}, {"PRECEDENT", ""},
      {"CASE_NUMBER", ""}, {"ORGANIZATION_COMPANY", "ORG"}, {"LOCATION_CITY", "LOC"}, {"LOCATION_STREET", "LOC"},
      {"LOCATION_ROUTE", ""}, {"ORG_POSITION", ""}, {"CORP", "ORG"}, {"GRP", "ORG"}, {"CW", ""}, {"PROD", ""},
      {"EVT", ""}, {"PRO", ""},
      // GermEval derived and partial names are not names.
      {"LOCderiv", ""}, {"PERpart", ""}, {"OTH", "MISC"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_label(c.raw), c.mapped) << c.raw;
}

TEST(CorpusReaders, CourtPartiesThatAreBodiesReadAsOrganisations) {
  // RESPONDENT is used for people and bodies alike, so the words have to decide. "State of Bihar"
  // (words 3-6) and "New India Assurance Co. Ltd." (7-12) become ORG, while "Ramesh Kumar" and
  // "Inspector Sharma" remain PER.
  std::string text =
      "Ramesh\tB-PETITIONER\nKumar\tI-PETITIONER\nv.\tO\nState\tB-RESPONDENT\nof\tI-RESPONDENT\n"
      "Bihar\tI-RESPONDENT\nand\tO\nNew\tB-RESPONDENT\nIndia\tI-RESPONDENT\nAssurance\tI-RESPONDENT\n"
      "Co.\tI-RESPONDENT\nLtd.\tI-RESPONDENT\n,\tO\nInspector\tB-WITNESS\nSharma\tI-WITNESS\n";
  auto docs = read_columns(text);
  ASSERT_EQ(docs.size(), 1u);
  ASSERT_EQ(docs[0].sentences.size(), 1u);
  EXPECT_EQ(docs[0].sentences[0].entities,
            (std::vector<CorpusSpan>{{0, 2, "PER"}, {3, 6, "ORG"}, {7, 12, "ORG"}, {13, 15, "PER"}}));
}

TEST(CorpusReaders, SplitsEveryNthSentenceOrDocument) {
  auto docs = read_columns(
      "-DOCSTART-\tO\n\na\tO\n\nb\tO\n\n-DOCSTART-\tO\n\nc\tO\n\n-DOCSTART-\tO\n\nd\tO\n\ne\tO\n");
  // The input gives three documents holding a and b, then c, then d and e. The expected lists
  // below rest on this grouping.
  ASSERT_EQ(docs.size(), 3u);
  // Reduces documents to the first word of each sentence. That identifies a sentence here because
  // each one has a single word.
  auto words = [](const std::vector<Document>& ds) {
    std::vector<std::vector<std::string>> out;
    for (const auto& d : ds) {
      auto& o = out.emplace_back();
      for (const auto& s : d.sentences) o.push_back(s.words[0]);
    }
    return out;
  };
  using W = std::vector<std::vector<std::string>>;
  // The count runs on across document borders: b is the second sentence and d the fourth. Each
  // side comes back as one document, so the original grouping is gone in this mode.
  auto by_sentence = split_every(docs, 2, SplitUnit::kSentence);
  EXPECT_EQ(words(by_sentence.kept), (W{{"a", "c", "e"}}));
  EXPECT_EQ(words(by_sentence.held), (W{{"b", "d"}}));
  // Whole documents move together, so d and e stay side by side. Only the third document is held
  // at n = 3.
  auto by_document = split_every(docs, 3, SplitUnit::kDocument);
  EXPECT_EQ(words(by_document.kept), (W{{"a", "b"}, {"c"}}));
  EXPECT_EQ(words(by_document.held), (W{{"d", "e"}}));
  // Zero means that nothing is held out; it must not be used as a divisor.
  auto none = split_every(docs, 0, SplitUnit::kDocument);
  EXPECT_EQ(words(none.kept), words(docs));
  EXPECT_TRUE(none.held.empty());
}

TEST(CorpusReaders, RenderedSentencesKeepEntityOffsetsInCodePoints) {
  struct Case {
    Sentence sentence;
    std::string line;
    std::vector<std::string> entity_texts;
  };
  // Spacing is rebuilt from the tokens: no space after an opening bracket, a dollar sign or «, and
  // none before a comma, "'s", a closing mark or the final dot, while the dash keeps a space on
  // both sides.
  std::vector<Case> cases = {
      {{{"Mr.", "O'Brien", "(", "U.S.", ")", "paid", "$", "5", ",", "Smith", "'s", "firm", "."}, {{1, 2, "PER"}, {3, 4, "LOC"}, {9, 10, "PER"}}, {}},
       "Mr. O'Brien (U.S.) paid $5, Smith's firm.", {"O'Brien", "U.S.", "Smith"}},
      {{{"Пётр", "Ёлкин", "«", "Ромашка", "»", "—", "Москва"}, {{0, 2, "PER"}, {3, 4, "ORG"}, {6, 7, "LOC"}}, {}},
       "Пётр Ёлкин «Ромашка» — Москва", {"Пётр Ёлкин", "Ромашка", "Москва"}},
  };
  RenderedText out;
  std::vector<std::string> expected;
  std::string lines;
  for (const auto& c : cases) {
    // Both sentences go into the same output, so later spans must be shifted by the text already
    // there. The first line has 41 characters plus a line break, so "Пётр Ёлкин" lies at 42-52.
    append_sentence(c.sentence, out);
    lines += c.line + "\n";
    expected.insert(expected.end(), c.entity_texts.begin(), c.entity_texts.end());
  }
  EXPECT_EQ(out.text, lines);
  std::vector<std::string> got;
  for (const auto& e : out.spans)
    got.emplace_back(utf8::substr_cp(out.text, static_cast<int>(e.start), static_cast<int>(e.end)));
  EXPECT_EQ(got, expected);
}

TEST(CorpusReaders, BratFlattensNestedEntitiesOutermostFirst) {
  std::string text = "Министерство обороны России сообщило.\n\nБарак Обама прибыл в Вашингтон.";
  // Offsets count code points and the annotations overlap on purpose. COUNTRY lies inside
  // ORGANIZATION and PROFESSION inside PERSON, so both give way to the outer span. R1 is a
  // relation and yields no entity. T6 comes in two fragments over the same city as T5, and the
  // result must still hold one LOC there.
  std::string ann =
      "T1\tORGANIZATION 0 27\tМинистерство обороны России\n"
      "T2\tCOUNTRY 21 27\tРоссии\n"
      "T3\tPERSON 39 50\tБарак Обама\n"
      "T4\tPROFESSION 39 44\tБарак\n"
      "T5\tCITY 60 69\tВашингтон\n"
      "R1\tWORKPLACE Arg1:T3 Arg2:T1\n"
      "T6\tLOCATION 60 64;65 69\tВашинг тон\n";
  auto docs = read_brat(text, ann, Tokenizer("ru"));
  ASSERT_EQ(docs.size(), 1u);
  ASSERT_EQ(docs[0].sentences.size(), 2u);
  EXPECT_EQ(docs[0].sentences[0].entities, (std::vector<CorpusSpan>{{0, 3, "ORG"}}));
  EXPECT_EQ(docs[0].sentences[1].entities, (std::vector<CorpusSpan>{{0, 2, "PER"}, {4, 5, "LOC"}}));
  // A model without MISC keeps the person named inside a film title.
  std::string title = "Фильм «Доктор Лиза» вышел.";
  std::string title_ann = "T1\tWORK_OF_ART 7 18\tДоктор Лиза\nT2\tPERSON 14 18\tЛиза\n";
  EXPECT_EQ(read_brat(title, title_ann, Tokenizer("ru"))[0].sentences[0].entities,
            (std::vector<CorpusSpan>{{2, 4, "MISC"}}));
  // The unwanted label has to be removed before nesting is resolved. If the title won first and
  // was dropped afterwards, the person inside it would be lost too.
  EXPECT_EQ(read_brat(title, title_ann, Tokenizer("ru"), {"PER", "ORG", "LOC"})[0].sentences[0].entities,
            (std::vector<CorpusSpan>{{3, 4, "PER"}}));
  // Line breaks survive into the sentences for the tagger's line features.
  EXPECT_EQ(docs[0].sentences[1].line_starts, (std::vector<bool>{true, false, false, false, false, false}));
}

TEST(CorpusReaders, FactRuEvalObjectsSpanTheirTokens) {
  // Token lines hold an id, a start, a length and the text, with a blank line between sentences.
  // Objects name spans, and spans name tokens: Person 101 points to spans 2 and 3, which point to
  // tokens 12 and 13, the first two words of the second sentence. Project 102 uses the same span
  // as the place and must leave no entity behind.
  std::string tokens = "10 0 7 Эстония\n11 8 5 стала\n\n12 14 6 Андрус\n13 21 5 Ансип\n14 27 1 .\n";
  std::string spans = "1 loc_name 0 7 10 1  # 10 Эстония\n2 name 14 6 12 1  # 12 Андрус\n"
                      "3 surname 21 5 13 1  # 13 Ансип\n";
  std::string objects = "100 LocOrg 1 # Эстония\n101 Person 2 3 # Андрус Ансип\n102 Project 1 # x\n";
  auto docs = read_factrueval(tokens, spans, objects);
  ASSERT_EQ(docs.size(), 1u);
  ASSERT_EQ(docs[0].sentences.size(), 2u);
  EXPECT_EQ(docs[0].sentences[0].entities, (std::vector<CorpusSpan>{{0, 1, "LOC"}}));
  EXPECT_EQ(docs[0].sentences[1].entities, (std::vector<CorpusSpan>{{0, 2, "PER"}}));
}

// A small synthetic corpus: names after verbs of saying, places after "in".
std::vector<Document> tiny_corpus() {
  const char* first[] = {"Anna", "Boris", "Clara", "David", "Elena", "Frank", "Greta", "Hugo"};
  const char* last[] = {"Smith", "Jones", "Brown", "Taylor", "Wilson", "Evans", "Clark", "Lewis"};
  const char* city[] = {"Paris", "Berlin", "Madrid", "Oslo", "Vienna", "Prague"};
  std::vector<Document> docs(1);
  for (int i = 0; i < 48; ++i) {
    // Entity positions are the same in each sentence of a kind; only the names change. Stepping
    // the last name by 3 modulo 8 reaches all eight surnames but ties each first name to one of
    // them: Clara goes with Clark and never with Smith, so the later tests use unseen pairs.
    Sentence s;
    s.words = {"Yesterday", first[i % 8], last[(i * 3) % 8], "arrived", "in", city[i % 6], "with", "friends", "."};
    s.entities = {{1, 3, "PER"}, {5, 6, "LOC"}};
    docs[0].sentences.push_back(s);
    Sentence t;
    t.words = {"The", "meeting", "in", city[(i + 2) % 6], "was", "chaired", "by", first[(i + 5) % 8], "."};
    t.entities = {{3, 4, "LOC"}, {7, 8, "PER"}};
    docs[0].sentences.push_back(t);
  }
  return docs;
}

// Trains anew on each call and caches nothing, which is what allows a test to call it twice and
// compare the resulting bytes. The label order fixes the numbers: PER is 0 and LOC is 1.
std::shared_ptr<Model> tiny_model() {
  TrainOptions o;
  o.labels = {"PER", "LOC"};
  o.epochs = 5;
  o.min_feature_count = 1;
  return train_model(tiny_corpus(), o, Lexicon{});
}

TEST(Pipeline, TrainsTagsAndRoundTripsThroughDisk) {
  Pipeline p(Tokenizer("en"), tiny_model());
  std::string text = "Yesterday Ёва Lewis arrived in Oslo with friends.";
  // "Ёва" does not occur in the training data, so context has to carry the name. Its three letters
  // take six bytes, and the span 10-19 is right only in code points; in bytes it would end at 22.
  std::vector<Entity> expected = {{10, 19, "PER"}, {31, 35, "LOC"}};
  EXPECT_EQ(p.entities(text), expected);
  // Same data and seed, same model bytes.
  EXPECT_EQ(tiny_model()->tagger.save(), p.model()->tagger.save());

  for (Layout layout : {Layout::kStandard, Layout::kRussianNews}) {
    testing::TempDir dir;
    p.set_layout(layout);
    p.mutable_meta()["name"] = "tiny";
    p.save(dir / "model");
    if (layout == Layout::kRussianNews) {
      for (const char* f : {"embedding.tar", "morph.tar", "ner.tar"}) EXPECT_TRUE(std::filesystem::exists(dir / "model" / f));
    } else {
      for (const char* f : {"config.cfg", "meta.json", "tokenizer"}) EXPECT_TRUE(std::filesystem::exists(dir / "model" / f));
    }
    auto loaded = Pipeline::load(dir / "model");
    EXPECT_EQ(loaded.entities(text), expected);
    EXPECT_EQ(loaded.labels(), (std::vector<std::string>{"PER", "LOC"}));
    EXPECT_EQ(loaded.meta()["name"], "tiny");
    EXPECT_EQ(loaded.layout(), layout);
    EXPECT_TRUE(loaded.model()->document_features);
    // Saving over an existing directory replaces it.
    loaded.save(dir / "model");
    // The pipeline was saved over the very directory it had been loaded from, so this also checks
    // that saving does not need the old files after they are replaced.
    EXPECT_EQ(Pipeline::load(dir / "model").entities(text), expected);
  }

  // A model trained without document features keeps them off after a round trip.
  TrainOptions o;
  o.labels = {"PER", "LOC"};
  o.epochs = 5;
  o.min_feature_count = 1;
  o.document_features = false;
  Pipeline sentence_model(Tokenizer("en"), train_model(tiny_corpus(), o, Lexicon{}));
  testing::TempDir dir;
  sentence_model.save(dir / "model");
  EXPECT_FALSE(Pipeline::load(dir / "model").model()->document_features);

  // A two-pass model keeps its first pass in both layouts and tags the same after loading.
  o.document_features = true;
  // The options object is reused from the block above, so document features had to be switched on
  // again before this training run.
  o.second_pass = true;
  Pipeline two_pass(Tokenizer("en"), train_model(tiny_corpus(), o, Lexicon{}));
  ASSERT_FALSE(two_pass.model()->first_pass.empty());
  EXPECT_EQ(two_pass.entities(text), expected);
  for (Layout layout : {Layout::kStandard, Layout::kRussianNews}) {
    two_pass.set_layout(layout);
    // Both layouts are saved to the same path. The second round thus replaces a directory of the
    // other layout, and files left over from the first must not mislead the load.
    two_pass.save(dir / "two_pass");
    auto loaded = Pipeline::load(dir / "two_pass");
    EXPECT_EQ(loaded.model()->first_pass.save(), two_pass.model()->first_pass.save());
    EXPECT_EQ(loaded.entities(text), expected);
  }
}

TEST(Pipeline, BlankPipelineWithEntityRulerSurvivesSaveAndLoad) {
  testing::TempDir dir;
  auto p = Pipeline::blank("en");
  p.add_entity_ruler({{"ORG", "Acme Holdings Ltd."}});
  std::string text = "Acme Holdings Ltd. sued Acme Holdings, and ACME HOLDINGS LTD. too.";
  // Only the first mention matches: the second lacks "Ltd.", and the third differs in case, which
  // counts unless the pattern says otherwise.
  std::vector<Entity> expected = {{0, 18, "ORG"}};
  EXPECT_EQ(p.entities(text), expected);
  p.save(dir / "blank");
  auto loaded = Pipeline::load(dir / "blank");
  EXPECT_EQ(loaded.entities(text), expected);
  // A ruler alone must not make the loaded pipeline report a trained tagger, and labels() then
  // lists just what the ruler can produce.
  EXPECT_FALSE(loaded.has_ner());
  EXPECT_TRUE(loaded.has_entity_ruler());
  EXPECT_EQ(loaded.labels(), std::vector<std::string>{"ORG"});
  // Case-insensitive patterns and the longest match.
  p.add_entity_ruler({{"ORG", "acme holdings", true}, {"ORG", "acme holdings ltd.", true}});
  // At 0 and 43 both patterns fit, and the one that includes "Ltd." wins. At 24 only the shorter
  // one fits.
  EXPECT_EQ(p.entities(text),
            (std::vector<Entity>{{0, 18, "ORG"}, {24, 37, "ORG"}, {43, 61, "ORG"}}));
}

TEST(Pipeline, RulerAndTaggerPrecedence) {
  Pipeline p(Tokenizer("en"), tiny_model());
  std::string text = "Yesterday Clara Smith arrived in Oslo with friends.";
  p.add_entity_ruler({{"ORG", "Clara Smith"}, {"PLACE", "friends"}}, false);
  // With false the tagger has precedence: its PER at 10-21 displaces the ruler's ORG on the same
  // words, while PLACE is kept because nothing overlaps it.
  EXPECT_EQ(p.entities(text), (std::vector<Entity>{{10, 21, "PER"}, {33, 37, "LOC"}, {43, 50, "PLACE"}}));
  p.add_entity_ruler({{"ORG", "Clara Smith"}}, true);
  // With true the ruler wins the overlap. PLACE is gone because the second call replaces the
  // earlier patterns instead of adding to them.
  EXPECT_EQ(p.entities(text), (std::vector<Entity>{{10, 21, "ORG"}, {33, 37, "LOC"}}));
}

TEST(Pipeline, RejectsMissingAndCorruptModels) {
  testing::TempDir dir;
  EXPECT_THROW(Pipeline::load(dir / "absent"), QuorvelError);
  Pipeline p(Tokenizer("en"), tiny_model());
  p.save(dir / "m");
  {
    // The stream lives in its own block so that it is closed, and its bytes are written out,
    // before the load below. Truncating leaves a valid start with next to nothing behind it, so
    // the reader must notice the early end.
    std::ofstream out(dir / "m" / "ner" / "model.bin", std::ios::binary | std::ios::trunc);
    out << "QNLPTAG1\x02";
  }
  EXPECT_THROW(Pipeline::load(dir / "m"), QuorvelError);
  EXPECT_THROW(Pipeline::load_package("Not-A-Package"), QuorvelError);
  // A name with path parts must not lead out of the package directories. The lookup reports this
  // as an absent value, whereas load_package throws for a name it cannot use.
  EXPECT_FALSE(find_package("../etc").has_value());
}

TEST(Tar, ReadsRegularMembersOnly) {
  // Tar stores data in blocks of 512 bytes. A member of 700 bytes spans two of them, so reading
  // "b.txt" correctly shows that the padding was skipped.
  auto bytes = tar::write({{"a.bin", std::string(700, 'x')}, {"b.txt", "hello"}});
  auto m = tar::read(bytes);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["b.txt"], "hello");
  EXPECT_EQ(m["a.bin"].size(), 700u);
  // A symbolic-link entry is ignored; a damaged header or a truncated member is an error.
  std::string link = bytes;
  // Byte 156 of a header is the entry type, and '2' marks a symbolic link. The checksum must then
  // be renewed, or the entry would be refused as damaged instead of ignored.
  link[156] = '2';
  unsigned sum = 0;
  // The tar checksum is the sum of the header's unsigned bytes, with the eight checksum bytes
  // themselves counted as spaces.
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(link[i]);
  // Writes six octal digits and a terminating zero into bytes 148-154; the line below fills the
  // last byte with the space that tar expects there.
  std::snprintf(link.data() + 148, 8, "%06o", sum);
  link[155] = ' ';
  EXPECT_EQ(tar::read(link).count("a.bin"), 0u);
  std::string bad = bytes;
  // Changes one letter of the member name but not the checksum, so the two no longer agree.
  bad[0] = 'z';
  EXPECT_THROW(tar::read(bad), QuorvelError);
  // 800 bytes hold the full header and 288 of the 700 data bytes, so the member is cut short.
  EXPECT_THROW(tar::read(bytes.substr(0, 800)), QuorvelError);
}

// Word forms and stems share the gazetteer table, so their keys must never meet: a stem
// key equal to a word key hands a name's labels to a common word. Checked over every string
// of up to three letters from the Russian and Latin alphabets.
TEST(Lexicon, WordAndStemKeysNeverCollide) {
  std::vector<std::string> letters;
  for (char32_t c = U'а'; c <= U'я'; ++c) letters.push_back(utf8::encode(c));
  for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);
  // A separate copy: the loops below iterate over letters while words grows, so no reference into
  // a reallocated vector is used. With 32 Russian and 26 Latin letters this makes 58 + 3,364 +
  // 195,112 = 198,534 strings.
  std::vector<std::string> words = letters;
  for (const auto& a : letters)
    for (const auto& b : letters) {
      words.push_back(a + b);
      for (const auto& c : letters) words.push_back(a + b + c);
    }
  std::unordered_set<std::uint64_t> word_keys;
  for (const auto& w : words) word_keys.insert(word_key(w));
  // A smaller set would mean that two different words share a key.
  EXPECT_EQ(word_keys.size(), words.size());
  // Each stem key is looked up among the keys of all the words, not just its own. ASSERT stops at
  // the first clash instead of printing thousands.
  for (const auto& w : words) ASSERT_EQ(word_keys.count(stem_key(w)), 0u) << w;
}

// Document bits: what the other uses of a word in the same text say, never its own use.
TEST(Lexicon, DocumentBitsComeFromOtherUsesOnly) {
  Lexicon lexicon;
  lexicon.gazetteer.set(word_key("Теодор"), 1);  // a known first name (label 0 = PER)
  std::vector<std::vector<std::string>> text = {
      {"Вчера", "Теодор", "Маккаррик", "ушёл"},
      {"Маккаррика", "осудили"},
      {"Дом", "стоит"},
      {"старый", "дом"},
  };
  std::vector<std::vector<TokenAtoms>> atoms(text.size());
  for (std::size_t s = 0; s < text.size(); ++s) {
    // Each row gets its final size first, because compute_atoms fills an element that must already
    // exist.
    atoms[s].resize(text[s].size());
    for (std::size_t i = 0; i < text[s].size(); ++i) compute_atoms(text[s][i], lexicon, atoms[s][i]);
  }
  document_bits(atoms, 1);
  // Each kind of evidence is one bit, so they can be combined: capitalised plus beside_name is
  // stored as 5.
  const std::uint8_t capitalised = 1, lower = 2, beside_name = 4;
  // The sentence-initial inflected form learns from the full mention in the first sentence.
  EXPECT_EQ(atoms[1][0].document, capitalised | beside_name);
  // The full mention learns nothing: its only other use opens a sentence.
  EXPECT_EQ(atoms[0][2].document, 0);
  // A capitalised common word opening a sentence is seen in lower case elsewhere.
  EXPECT_EQ(atoms[2][0].document, lower);
  // The other use, "Дом", is capitalised only because it opens its sentence, so it gives no
  // evidence about the word.
  EXPECT_EQ(atoms[3][1].document, 0);
}

// Prediction bits: the labels a first pass gave the other uses of a word, never its own.
TEST(Lexicon, PredictionBitsComeFromOtherUsesOnly) {
  // Labels are stored as bits, 1 shifted left by the label number: PER (0) gives 1 and ORG (1)
  // gives 2. The spans passed below have one list per sentence, and the second list is empty
  // because that sentence has no prediction.
  std::vector<std::vector<std::string>> text = {{"Kristensen", "left", "Kristensen", "Bank"},
                                                {"Kristensens", "lawyer", "said"}};
  std::vector<std::vector<TokenAtoms>> atoms(text.size());
  for (std::size_t s = 0; s < text.size(); ++s) {
    atoms[s].resize(text[s].size());
    for (std::size_t i = 0; i < text[s].size(); ++i) compute_atoms(text[s][i], Lexicon{}, atoms[s][i]);
  }
  // First pass: "Kristensen" PER (label 0), "Kristensen Bank" ORG (label 1), nothing in the second.
  prediction_bits(atoms, {{{0, 1, 0}, {2, 4, 1}}, {}});
  EXPECT_EQ(atoms[0][0].predicted, 2);      // the other use was ORG
  EXPECT_EQ(atoms[0][2].predicted, 1);      // the other use was PER
  EXPECT_EQ(atoms[1][0].predicted, 1 | 2);  // an inflected form sees both
  EXPECT_EQ(atoms[0][3].predicted, 0);      // "Bank" occurs once
  EXPECT_EQ(atoms[1][1].predicted, 0);
}

// A shipped package, once the build has unpacked it; nothing when it is not installed.
std::optional<Pipeline> shipped_package(const char* package) {
  // Has to run before the lookup. The last argument overwrites a value already set, so packages
  // come from the build's share directory; the setting then lasts for the rest of the process.
  setenv("QUORVEL_SHARE_DIR", QUORVEL_SHARE_DIR, 1);
  // Only absence leads to an empty result. A package that is present but fails to load still
  // throws and fails the test instead of skipping it.
  if (!find_package(package)) return std::nullopt;
  return Pipeline::load_package(package);
}

// The shipped packages find a plain name.
TEST(ShippedModels, LoadAndFindNames) {
  struct Case {
    const char* package;
    const char* text;
    const char* name;
  };
  std::vector<Case> cases = {
      {"en_core_web_lg", "The agreement was signed by John Smith in London.", "John Smith"},
      {"de_core_news_lg", "Der Vertrag wurde von Hans Müller in Berlin unterschrieben.", "Hans Müller"},
      {"es_core_news_lg", "El contrato fue firmado por Juan García en Madrid.", "Juan García"},
      {"it_core_news_lg", "Il contratto è stato firmato da Mario Rossi a Roma.", "Mario Rossi"},
      {"ru_news_ner", "Договор подписал Иванов Иван Петрович в Москве.", "Иванов Иван Петрович"},
  };
  int found = 0;
  for (const auto& c : cases) {
    auto p = shipped_package(c.package);
    if (!p) continue;
    ++found;
    EXPECT_EQ(p->meta()["name"], c.package);
    // Every character of the name lies inside a PER entity (what a leak depends on).
    std::string text = c.text;
    // find() gives a byte position, so the text before the name is measured again in code points
    // to match the entity offsets. For the Russian case the prefix has 32 bytes but 17 code
    // points, which puts the name at 17-37.
    int at = static_cast<int>(utf8::length(text.substr(0, text.find(c.name))));
    int end = at + static_cast<int>(utf8::length(c.name));
    // One flag per character of the name. Entities are clipped to the name's range, so a wider one
    // cannot write outside the vector, and several PER entities may cover the name together.
    std::vector<bool> covered(end - at, false);
    for (const auto& e : p->entities(text))
      if (e.label == "PER")
        for (int i = std::max(e.start, at); i < std::min(e.end, end); ++i) covered[i - at] = true;
    // Spaces are left out of the check, so first and last name may be found as two separate
    // entities.
    for (int i = at; i < end; ++i)
      if (utf8::substr_cp(text, i, i + 1) != " ") {
        EXPECT_TRUE(covered[i - at]) << c.package << " at " << i;
      }
  }
  // The test is skipped only if no package was found; with some installed, those are tested and
  // the others passed over.
  if (found == 0) GTEST_SKIP() << "no model package installed";
}

// Sentences without any name: pronouns and numerals opening a sentence are not persons.
TEST(ShippedModels, LeaveSentencesWithoutNamesAlone) {
  struct Case {
    const char* package;
    const char* text;
  };
  std::vector<Case> cases = {
      {"ru_news_ner", "Он опубликовал статью.\n\nОна добавила, что всё хорошо. Они пришли домой. "
                      "Два месяца назад. До этого занимал пост."},
      {"en_core_web_lg", "He signed the agreement. She added that it was fine. They came home."},
      {"de_core_news_lg", "Er unterschrieb den Vertrag. Sie sagte, dass alles gut sei."},
  };
  int found = 0;
  for (const auto& c : cases) {
    auto p = shipped_package(c.package);
    if (!p) continue;
    ++found;
    // Only PER is ruled out; entities with other labels do not fail the test. The message shows
    // the text that was wrongly taken for a person.
    for (const auto& e : p->entities(c.text))
      EXPECT_NE(e.label, "PER") << c.package << ": " << utf8::substr_cp(c.text, e.start, e.end);
  }
  if (found == 0) GTEST_SKIP() << "no model package installed";
}

}  // namespace
}  // namespace quorvel::nlp
