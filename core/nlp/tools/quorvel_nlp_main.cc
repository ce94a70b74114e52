// quorvel-nlp: trains, evaluates and runs the NER models.
//
//   quorvel-nlp train --lang en --name en_core_web_lg --out DIR --train PATH... [--dev PATH...]
//                     [--train-split PATH... --split-dev N] [--gazetteer PATH...] [--unlabelled PATH...] [--cluster-text PATH...] [--clusters N]
//                     [--epochs N] [--seed N] [--min-count N] [--prune F] [--labels PER,ORG,LOC]
//                     [--version X.Y.Z] [--layout standard|ru_news] [--no-document-features] [--second-pass]
//                     [--split-by sentence|document] [--bias-dev all|first] [--bias-values -4,0,4,...] [--bias-tolerance F]
//   quorvel-nlp eval --model DIR (--dev PATH... | --train PATH... --split-dev N [--split-by document])
//                    [--dump FILE] [--per-bias F]
//   quorvel-nlp tag --model DIR        (reads text on stdin, prints one entity per line)
//   quorvel-nlp export --lang en --out DIR (--dev PATH... | --train PATH... --split-dev N [--split-by document])
//                      [--sentences N] [--labels PER,ORG,LOC]   (dev split as text files + gold.json)
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/nlp/train.h"
#include "core/text/utf8.h"

namespace fs = std::filesystem;
using namespace quorvel::nlp;

namespace {

struct Args {
  std::map<std::string, std::vector<std::string>> values;
  const std::string& one(const std::string& k, const std::string& fallback = "") const {
    auto it = values.find(k);
    return it == values.end() || it->second.empty() ? fallback : it->second.back();
  }
  std::vector<std::string> many(const std::string& k) const {
    auto it = values.find(k);
    return it == values.end() ? std::vector<std::string>{} : it->second;
  }
};

Args parse(int argc, char** argv, int from) {
  Args a;
  std::string key;
  for (int i = from; i < argc; ++i) {
    std::string s = argv[i];
    if (s.rfind("--", 0) == 0) {
      key = s.substr(2);
      a.values[key];
    } else if (!key.empty()) {
      a.values[key].push_back(s);
    } else {
      throw quorvel::QuorvelError("unexpected argument: " + s);
    }
  }
  return a;
}

// Licence of a corpus, by its directory (as published; see the corpora README).
std::string licence_of(const std::string& path) {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"conll2003", "Reuters / Frankfurter Rundschau corpus agreement, research use (caveat for shipping)"},
      {"conll2002", "EFE newswire, research use (caveat for shipping)"},
      {"wikiann", "derived from Wikipedia (CC BY-SA)"},
      {"wnut17", "CC BY 4.0"},
      {"germeval2014", "CC BY 4.0"},
      {"ler", "CC BY 4.0 (dataset statement; the README footer shows a CC BY-NC-SA 4.0 badge, caveat)"},
      {"ancora", "not stated in the copy used (caveat for shipping)"},
      {"nerel", "no licence file (caveat)"},
      {"factrueval", "MIT"},
      {"evalita2009", "restricted original, research only (caveat)"},
      {"kind", "CC BY-NC (non-commercial only, caveat)"},
      {"smartdata", "CC BY 4.0 (README; per-mention metadata says research use only, caveat)"},
      {"multiconer2022", "CC BY 4.0 (lower-cased text)"},
      {"bsnlp", "not stated, shared-task data (caveat)"},
      {"e-ner", "CC BY-NC-SA 4.0 (non-commercial only, caveat)"},
      {"inlegalner", "Apache-2.0 (licence of the publishing repository)"},
      {"sec-filings", "CC BY 3.0, attribution: Salinas Alvarado, Verspoor and Baldwin (ALTA 2015)"},
  };
  for (const auto& [k, v] : table)
    if (path.find("/" + k) != std::string::npos) return v;
  return "unknown";
}

std::string corpus_name(const std::string& path) {
  auto pos = path.find("corpora/");
  return pos == std::string::npos ? fs::path(path).filename().string() : path.substr(pos + 8);
}

std::vector<Document> read_all(const std::vector<std::string>& paths, const Tokenizer& tok,
                               const std::vector<std::string>& labels) {
  std::vector<Document> out;
  for (const auto& p : paths) {
    auto docs = read_corpus(p, tok, labels);
    out.insert(out.end(), docs.begin(), docs.end());
  }
  return out;
}

void print_eval(const Evaluation& ev) {
  std::printf("%-8s %7s %7s %7s %7s\n", "label", "P", "R", "F1", "gold");
  for (const auto& [l, s] : ev.labels)
    std::printf("%-8s %7.4f %7.4f %7.4f %7ld\n", l.c_str(), s.precision(), s.recall(), s.f1(), s.tp + s.fn);
  std::printf("%-8s %7.4f %7.4f %7.4f %7ld\n", "overall", ev.overall.precision(), ev.overall.recall(),
              ev.overall.f1(), ev.overall.tp + ev.overall.fn);
  std::printf("PER token recall: %.4f (%ld tokens)\n", ev.per_token_recall(), ev.per_tokens);
}

std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string x;
  while (std::getline(ss, x, ','))
    if (!x.empty()) out.push_back(x);
  return out;
}

// The dev sets of a command line: every --dev corpus, and the held-back part of every
// --train-split corpus (every --split-dev N-th sentence, or document with --split-by document;
// all --train corpora when no --train-split is given). The rest goes to `train` when given.
struct DevSet {
  std::string name;
  std::vector<Document> docs;
};

std::vector<DevSet> dev_sets(const Args& a, const Tokenizer& tok, const std::vector<std::string>& labels,
                             std::vector<Document>* train) {
  std::vector<DevSet> out;
  for (const auto& p : a.many("dev")) out.push_back({corpus_name(p), read_corpus(p, tok, labels)});
  const int n = std::stoi(a.one("split-dev", "0"));
  const std::string by = a.one("split-by", "sentence");
  if (by != "sentence" && by != "document") throw quorvel::QuorvelError("--split-by is sentence or document");
  const SplitUnit unit = by == "document" ? SplitUnit::kDocument : SplitUnit::kSentence;
  const auto split_paths = a.many("train-split");
  std::vector<std::string> paths = a.many("train");
  paths.insert(paths.end(), split_paths.begin(), split_paths.end());
  for (const auto& p : paths) {
    const bool split = n > 0 && (split_paths.empty() ||
                                 std::find(split_paths.begin(), split_paths.end(), p) != split_paths.end());
    if (!split && !train) continue;
    auto docs = read_corpus(p, tok, labels);
    if (!split) {
      train->insert(train->end(), docs.begin(), docs.end());
      continue;
    }
    auto parts = split_every(docs, n, unit);
    if (train) train->insert(train->end(), parts.kept.begin(), parts.kept.end());
    out.push_back({"every " + std::to_string(n) + "th " + by + " of " + corpus_name(p), std::move(parts.held)});
  }
  return out;
}

int train(const Args& a) {
  std::string lang = a.one("lang");
  std::string out = a.one("out");
  if (lang.empty() || out.empty() || a.many("train").empty())
    throw quorvel::QuorvelError("train needs --lang, --out and --train");
  Tokenizer tok(lang);
  TrainOptions o;
  o.log = &std::cerr;
  if (!a.one("labels").empty()) o.labels = split_commas(a.one("labels"));
  o.epochs = std::stoi(a.one("epochs", "8"));
  o.seed = std::stoull(a.one("seed", "1"));
  o.min_feature_count = std::stoi(a.one("min-count", "2"));
  o.prune = std::stof(a.one("prune", "0"));
  o.upper_share = std::stod(a.one("upper-share", "0.1"));
  o.title_share = std::stod(a.one("title-share", "0.05"));
  o.document_features = !a.values.count("no-document-features");
  o.second_pass = a.values.count("second-pass") > 0;

  auto t0 = std::chrono::steady_clock::now();
  std::vector<Document> train_docs;
  auto devs = dev_sets(a, tok, o.labels, &train_docs);
  std::vector<Document> dev_docs;
  for (const auto& d : devs) dev_docs.insert(dev_docs.end(), d.docs.begin(), d.docs.end());
  auto gaz_docs = read_all(a.many("gazetteer"), tok, o.labels);
  Lexicon clusters;
  int n_clusters = std::stoi(a.one("clusters", "0"));
  std::vector<std::vector<std::string>> unlabelled;
  for (const auto& d : read_all(a.many("unlabelled"), tok, {}))
    for (const auto& s : d.sentences) unlabelled.push_back(s.words);
  if (n_clusters > 0) {
    std::vector<std::vector<std::string>> text = unlabelled;
    auto add = [&](const std::vector<Document>& docs) {
      for (const auto& d : docs)
        for (const auto& s : d.sentences) text.push_back(s.words);
    };
    add(train_docs);
    add(gaz_docs);
    // Text for the clusters only: clusters key on lower-cased words, so lower-cased corpora
    // (MultiCoNER) serve here but must not feed the lower-case evidence of --unlabelled.
    add(read_all(a.many("cluster-text"), tok, {}));
    learn_clusters(text, n_clusters, o.seed, clusters, &std::cerr);
  }
  auto model = train_model(train_docs, o, clusters, gaz_docs, unlabelled);
  auto t1 = std::chrono::steady_clock::now();
  Pipeline p(tok, model);
  if (a.one("layout") == "ru_news") p.set_layout(Layout::kRussianNews);
  auto& meta = p.mutable_meta();
  meta["name"] = a.one("name", "model_" + lang);
  meta["version"] = a.one("version", "1.0.0");
  meta["description"] = "Quorvel named-entity recogniser: averaged structured perceptron over BILOU tags";
  meta["sources"] = nlohmann::json::array();
  for (const auto& key : {"train", "train-split", "gazetteer", "unlabelled", "cluster-text"})
    for (const auto& path : a.many(key))
      meta["sources"].push_back({{"corpus", corpus_name(path)}, {"use", key}, {"licence", licence_of(path)}});
  meta["training"] = {{"epochs", o.epochs}, {"seed", o.seed}, {"min_feature_count", o.min_feature_count},
                      {"prune", o.prune}, {"upper_case_share", o.upper_share}, {"title_case_share", o.title_share},
                      {"word_clusters", n_clusters}, {"features", model->tagger.feature_count()},
                      {"document_features", o.document_features}, {"second_pass", o.second_pass},
                      {"gazetteer_words", model->lexicon.gazetteer.size()}};
  // The training time is logged, not stored: the same corpora must give the same package bytes.
  std::cerr << "trained in " << std::chrono::duration<double>(t1 - t0).count() << " s\n";
  auto& labels = model->tagger.labels();
  auto per = std::find(labels.begin(), labels.end(), "PER");
  if (!dev_docs.empty() && per != labels.end() && a.one("per-bias") != "0") {
    // Recall of persons matters most: pick the PER bias whose dev F1 is within 0.003
    // (--bias-tolerance) of the best, preferring the highest recall.
    int l = static_cast<int>(per - labels.begin());
    struct Try {
      float bias;
      double f, r;
    };
    std::vector<Try> tries;
    std::vector<float> grid = {0.0f, 2.0f, 4.0f, 6.0f, 8.0f, 12.0f, 16.0f, 20.0f, 25.0f};
    if (!a.one("bias-values").empty()) {
      grid.clear();
      for (const auto& v : split_commas(a.one("bias-values"))) grid.push_back(std::stof(v));
    }
    for (float b : grid) {
      model->tagger.set_label_bias(l, b);
      auto ev = evaluate(p, a.one("bias-dev") == "first" ? devs.front().docs : dev_docs);
      const auto& s = ev.labels[std::string("PER")];
      tries.push_back({b, s.f1(), s.recall()});
      std::cerr << "PER bias " << b << ": F1 " << s.f1() << " recall " << s.recall() << "\n";
    }
    Try chosen = tries[0];
    for (const auto& t : tries)
      if (t.f > chosen.f) chosen = t;
    const double floor = chosen.f - std::stod(a.one("bias-tolerance", "0.003"));
    for (const auto& t : tries)
      if (t.f >= floor && t.r > chosen.r) chosen = t;
    model->tagger.set_label_bias(l, chosen.bias);
    meta["training"]["per_bias"] = chosen.bias;
  }
  if (!dev_docs.empty()) {
    auto ev = evaluate(p, dev_docs);
    print_eval(ev);
    auto scores = ev.to_json();
    std::vector<std::string> dev_names;
    for (const auto& d : devs) dev_names.push_back(d.name);
    if (devs.size() > 1)
      for (const auto& d : devs) {
        auto one = evaluate(p, d.docs);
        std::cerr << "dev " << d.name << ":\n";
        std::fflush(stdout);
        print_eval(one);
        std::fflush(stdout);
        meta["scores_by_dev"][d.name] = one.to_json();
      }
    scores["dev"] = dev_names;
    meta["scores"] = scores;
    meta["performance"] = {{"ents_f", scores["overall"]["f"]}, {"ents_p", scores["overall"]["p"]},
                           {"ents_r", scores["overall"]["r"]}};
  }
  p.save(out);
  std::cerr << "saved " << out << "\n";
  return 0;
}

int eval(const Args& a) {
  auto p = Pipeline::load(a.one("model"));
  if (!a.one("per-bias").empty() && p.has_ner()) {
    // Trying another PER bias on a trained model (the trainer picks one from a fixed grid).
    auto* model = const_cast<Model*>(p.model());  // the loaded pipeline is this command's own
    const auto& labels = model->tagger.labels();
    auto per = std::find(labels.begin(), labels.end(), "PER");
    if (per != labels.end()) model->tagger.set_label_bias(static_cast<int>(per - labels.begin()), std::stof(a.one("per-bias")));
  }
  Tokenizer tok = p.tokenizer();
  std::vector<Document> dev;
  for (auto& d : dev_sets(a, tok, p.has_ner() ? p.model()->tagger.labels() : std::vector<std::string>{}, nullptr))
    dev.insert(dev.end(), std::make_move_iterator(d.docs.begin()), std::make_move_iterator(d.docs.end()));
  auto ev = evaluate(p, dev);
  print_eval(ev);
  if (!a.one("dump").empty()) {
    // One token per line: word, gold tag, predicted tag (BILOU), blank line between sentences.
    std::ofstream out(a.one("dump"));
    const auto& labels = p.model()->tagger.labels();
    for (const auto& d : dev) {
      auto tagged = tag_corpus_document(p, d);
      for (std::size_t k = 0; k < d.sentences.size(); ++k) {
        const auto& words = d.sentences[k].words;
        std::vector<std::string> gold(words.size(), "O"), pred(words.size(), "O");
        for (const auto& e : d.sentences[k].entities)
          for (int i = e.start; i < e.end; ++i) gold[i] = (i == e.start ? "B-" : "I-") + e.label;
        for (const auto& e : tagged[k])
          for (int i = e.start; i < e.end; ++i) pred[i] = (i == e.start ? "B-" : "I-") + labels[e.label];
        for (std::size_t i = 0; i < words.size(); ++i) out << words[i] << " " << gold[i] << " " << pred[i] << "\n";
        out << "\n";
      }
    }
  }
  return 0;
}

// Writes dev documents as plain-text files of about --sentences sentences (one per line)
// and gold.json: {file: [{start, end, label, text}]} with
// code-point offsets, for measuring the product on the same split the trainer scores.
int export_dev(const Args& a) {
  const std::string lang = a.one("lang"), out = a.one("out");
  if (lang.empty() || out.empty()) throw quorvel::QuorvelError("export needs --lang and --out");
  Tokenizer tok(lang);
  std::vector<std::string> labels = split_commas(a.one("labels", "PER,ORG,LOC,MISC"));
  auto devs = dev_sets(a, tok, labels, nullptr);
  const std::size_t per_file = static_cast<std::size_t>(std::stoi(a.one("sentences", "40")));
  fs::create_directories(out);
  nlohmann::json gold = nlohmann::json::object();
  int file_no = 0;
  RenderedText doc_text;
  std::size_t in_file = 0;
  auto flush = [&]() {
    if (in_file == 0) return;
    char name[32];
    std::snprintf(name, sizeof name, "doc-%04d.txt", ++file_no);
    std::ofstream(fs::path(out) / name, std::ios::binary) << doc_text.text;
    auto& spans = gold[name] = nlohmann::json::array();
    for (const auto& e : doc_text.spans)
      if (std::find(labels.begin(), labels.end(), e.label) != labels.end())
        spans.push_back({{"start", e.start}, {"end", e.end}, {"label", e.label}});
    doc_text = RenderedText{};
    in_file = 0;
  };
  // Whole corpus documents fill a file up to --sentences sentences, a blank line between them
  // (corpora of isolated sentences would otherwise give one file per sentence); longer
  // documents are cut.
  for (const auto& dev : devs)
    for (const auto& doc : dev.docs) {
      for (const auto& s : doc.sentences) {
        append_sentence(s, doc_text);
        if (++in_file >= per_file) flush();
      }
      if (in_file > 0) doc_text.text += '\n';
    }
  flush();
  // Entity texts, cut from the written files so that they are checked against the offsets.
  for (auto& [name, list] : gold.items()) {
    std::ifstream in(fs::path(out) / name, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const quorvel::utf8::OffsetMap offsets(body);
    for (auto& sp : list) sp["text"] = offsets.slice(sp["start"].get<int>(), sp["end"].get<int>());
  }
  std::ofstream(fs::path(out) / "gold.json") << gold.dump(1) << "\n";
  std::cerr << "exported " << file_no << " documents to " << out << "\n";
  return 0;
}

int tag(const Args& a) {
  auto p = Pipeline::load(a.one("model"));
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const quorvel::utf8::OffsetMap offsets(text);
  for (const auto& e : p.entities(text))
    std::cout << e.start << "\t" << e.end << "\t" << e.label << "\t" << offsets.slice(e.start, e.end) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quorvel-nlp train|eval|tag|export [options]\n";
    return 2;
  }
  try {
    std::string cmd = argv[1];
    Args a = parse(argc, argv, 2);
    if (cmd == "train") return train(a);
    if (cmd == "eval") return eval(a);
    if (cmd == "tag") return tag(a);
    if (cmd == "export") return export_dev(a);
    std::cerr << "unknown command: " << cmd << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quorvel-nlp: " << e.what() << "\n";
    return 1;
  }
}
