/*
 * Runs text through tokenizing, tagging and phrase rules to get entities, and stores or restores
 * all of that as a model directory. Tokens are grouped into sentences, tag_document() turns these
 * into atoms, features, scores and label spans, and the spans are mapped back to text positions
 * before ruler matches are merged in. save() and load() must agree on file names and on the config
 * keys that say which components exist. Either the model or the ruler may be absent, so both are
 * tested before use.
 */
#include "core/nlp/pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/errors.h"
#include "core/install_paths.h"
#include "core/nlp/entity_ruler.h"
#include "core/nlp/model.h"
#include "core/nlp/tar.h"
#include "core/text/unicode.h"

namespace quorvel::nlp {
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxFile = 1ull << 30;

// The error_code overloads let a missing or unreadable file end in a QuorvelError that names the
// path. An empty file is accepted and gives an empty string.
std::string read_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) throw QuorvelError("model file missing: " + p.string());
  auto size = fs::file_size(p, ec);
  if (ec || size > kMaxFile) throw QuorvelError("model file unreadable or too large: " + p.string());
  std::ifstream in(p, std::ios::binary);
  std::string data(size, '\0');
  // read() fails when fewer bytes arrive than asked for, so a file that shrank after the size
  // check is reported rather than padded with zeros.
  if (!in.read(data.data(), static_cast<std::streamsize>(size)))
    throw QuorvelError("cannot read model file: " + p.string());
  return data;
}

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw QuorvelError("cannot write model file: " + p.string());
}

const std::string& member(const std::map<std::string, std::string>& m, const std::string& name,
                          const std::string& archive) {
  auto it = m.find(name);
  if (it == m.end()) throw QuorvelError(archive + " lacks " + name);
  return it->second;
}

// config.cfg: "[section]" lines and "key = value" lines; returns section.key -> value.
std::map<std::string, std::string> parse_config(std::string_view text) {
  std::map<std::string, std::string> out;
  std::istringstream in{std::string(text)};
  std::string line, section;
  while (std::getline(in, line)) {
    auto t = std::string(unicode::trim(line));
    if (t.empty() || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = t.substr(1, t.size() - 2);
      continue;
    }
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Only the first = splits the line, and quotes stay in the value: lang = "ru" under [nlp] is
    // stored as nlp.lang with the value "ru", quotes included. A repeated key keeps its last
    // value.
    out[section + "." + std::string(unicode::trim(t.substr(0, eq)))] =
        std::string(unicode::trim(t.substr(eq + 1)));
  }
  return out;
}

// load() reads back only pipeline, document_features and overwrite_ents from this text, so their
// spelling must match there; it does not use the other keys.
std::string make_config(const Pipeline& p, bool ruler, bool overwrite) {
  std::string components;
  if (p.has_ner()) components += "\"ner\"";
  if (ruler) components += std::string(components.empty() ? "" : ",") + "\"entity_ruler\"";
  std::string out = "[nlp]\nlang = \"" + p.lang() + "\"\npipeline = [" + components + "]\n";
  out += "tokenizer = \"quorvel-rule-tokenizer\"\n";
  if (p.has_ner()) {
    out += "\n[components.ner]\nfactory = \"ner\"\nmodel = \"averaged-perceptron-bilou\"\n";
    out += std::string("document_features = ") + (p.model()->document_features ? "true" : "false") + "\nlabels = [";
    const auto& labels = p.model()->tagger.labels();
    for (std::size_t i = 0; i < labels.size(); ++i) out += (i ? "," : "") + ("\"" + labels[i] + "\"");
    out += "]\n";
  }
  if (ruler)
    out += std::string("\n[components.entity_ruler]\nfactory = \"entity_ruler\"\noverwrite_ents = ") +
           (overwrite ? "true" : "false") + "\n";
  return out;
}

}  // namespace

// Returns one span list per sentence, in order, and leaves them all empty when there is no tagger.
// With a first-pass tagger the sentences are decoded twice, and the second result replaces the
// first.
std::vector<std::vector<LabelSpan>> tag_document(const Model& model, const std::vector<SentenceWords>& sentences) {
  std::vector<std::vector<LabelSpan>> out(sentences.size());
  if (model.tagger.empty()) return out;
  std::vector<std::vector<TokenAtoms>> atoms(sentences.size());
  for (std::size_t s = 0; s < sentences.size(); ++s) {
    const auto& words = sentences[s].words;
    const auto& lines = sentences[s].line_starts;
    atoms[s].resize(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      compute_atoms(words[i], model.lexicon, atoms[s][i]);
      atoms[s][i].line_start = i < lines.size() && lines[i];
    }
  }
  // Needs the atoms of every sentence, so it cannot move into the loop above, and it must run
  // before decoding reads the bits.
  if (model.document_features) document_bits(atoms, person_mask(model.tagger.labels()));
  std::vector<float> emissions;
  std::vector<std::uint64_t> feats;
  feats.reserve(kFeaturesPerToken);
  auto decode = [&](const Tagger& tagger, std::vector<std::vector<LabelSpan>>& spans) {
    const int T = tagger.tags();
    for (std::size_t s = 0; s < sentences.size(); ++s) {
      const std::size_t n = atoms[s].size();
      if (n == 0) continue;
      // Every score is written below, so the buffer only grows and is never cleared.
      if (emissions.size() < n * T) emissions.resize(n * T);
      for (std::size_t i = 0; i < n; ++i) {
        feats.clear();
        extract_features(atoms[s], i, i == 0, feats);
        // Row i of the scores starts at i * T: with 9 tags, the third word writes elements 18 to
        // 26.
        tagger.score(feats.data(), feats.size(), emissions.data() + i * T);
      }
      spans[s] = spans_from_tags(tagger.viterbi(emissions, n));
    }
  };
  // In the first decode the predicted bits are still 0, so their features are left out;
  // prediction_bits() then fills them from the spans in out before those are overwritten.
  if (!model.first_pass.empty()) {
    decode(model.first_pass, out);
    prediction_bits(atoms, out);
  }
  decode(model.tagger, out);
  return out;
}

Pipeline::Pipeline(Tokenizer tokenizer, std::shared_ptr<const Model> model)
    : tokenizer_(std::move(tokenizer)), model_(std::move(model)) {
  meta_["lang"] = tokenizer_.lang();
}

Pipeline Pipeline::blank(const std::string& lang) {
  Pipeline p(Tokenizer(lang), nullptr);
  p.meta_["name"] = "blank_" + lang;
  p.meta_["version"] = "0.0.0";
  p.meta_["labels"] = nlohmann::json::array();
  return p;
}

// model_ is null for a blank pipeline or a directory without a tagger, so the code here that uses
// the tagger tests this first.
bool Pipeline::has_ner() const { return model_ && !model_->tagger.empty(); }

const std::vector<RulerPattern>& Pipeline::ruler_patterns() const {
  static const std::vector<RulerPattern> kNone;
  return ruler_ ? ruler_->patterns() : kNone;
}

std::vector<std::string> Pipeline::labels() const {
  std::vector<std::string> out;
  if (has_ner()) out = model_->tagger.labels();
  for (const auto& p : ruler_patterns())
    if (std::find(out.begin(), out.end(), p.label) == out.end()) out.push_back(p.label);
  return out;
}

void Pipeline::add_entity_ruler(std::vector<RulerPattern> patterns, bool overwrite) {
  // The patterns are cut by this pipeline's own tokenizer, so their words line up with the tokens
  // entities_of_texts() passes in. An earlier ruler is replaced, not extended.
  ruler_ = std::make_shared<const EntityRuler>(tokenizer_, std::move(patterns));
  ruler_overwrite_ = overwrite;
}

std::vector<std::vector<LabelSpan>> Pipeline::tag_document(const std::vector<SentenceWords>& sentences) const {
  if (!has_ner()) return std::vector<std::vector<LabelSpan>>(sentences.size());
  // The nlp:: prefix is required, since the bare name would find this member function instead of
  // the free one.
  return nlp::tag_document(*model_, sentences);
}

std::vector<Entity> Pipeline::entities(std::string_view text) const {
  return entities_of_texts({text})[0];
}

// Returns one list per text, in order. The texts are tagged together, so with document features or
// a first pass a word's use in one text can affect its label in another.
std::vector<std::vector<Entity>> Pipeline::entities_of_texts(const std::vector<std::string_view>& texts) const {
  std::vector<std::vector<Token>> tokens(texts.size());
  for (std::size_t t = 0; t < texts.size(); ++t) tokens[t] = tokenizer_.tokenize(texts[t]);
  std::vector<std::vector<Entity>> out(texts.size());
  if (has_ner()) {
    // Every sentence of every text, tagged as one document; each text opens a new line.
    const auto& labels = model_->tagger.labels();
    std::vector<SentenceWords> sentences;
    struct Origin {
      std::size_t text, first_token;
    };
    std::vector<Origin> origins;
    for (std::size_t t = 0; t < texts.size(); ++t) {
      const auto& tk = tokens[t];
      for (std::size_t s = 0; s < tk.size();) {
        // Starting at s + 1 gives every sentence at least one token, whatever sentence_start says
        // for its first.
        std::size_t e = s + 1;
        while (e < tk.size() && !tk[e].sentence_start) ++e;
        SentenceWords& sentence = sentences.emplace_back();
        origins.push_back({t, s});
        for (std::size_t i = s; i < e; ++i) {
          sentence.words.push_back(texts[t].substr(tk[i].byte_start, tk[i].byte_end - tk[i].byte_start));
          sentence.line_starts.push_back(tk[i].line_start || (i == 0 && t > 0));
        }
        s = e;
      }
    }
    auto spans = nlp::tag_document(*model_, sentences);
    for (std::size_t k = 0; k < spans.size(); ++k) {
      const auto& tk = tokens[origins[k].text];
      // Span ends are exclusive. With first_token 10, a span from 2 to 4 covers tokens 12 and 13,
      // so the entity runs from the start of 12 to the end of 13.
      for (const auto& span : spans[k])
        out[origins[k].text].push_back({tk[origins[k].first_token + span.start].start,
                                        tk[origins[k].first_token + span.end - 1].end, labels[span.label]});
    }
  }
  if (!ruler_) return out;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    std::vector<Entity> ruled = ruler_->match(texts[t], tokens[t]);
    std::vector<Entity>& tagged = out[t];
    // The preferred list is kept whole and the other only fills the gaps: ruler matches win with
    // overwrite, tagger entities otherwise.
    std::vector<Entity>& first = ruler_overwrite_ ? ruled : tagged;
    std::vector<Entity>& second = ruler_overwrite_ ? tagged : ruled;
    std::vector<Entity> merged = first;
    for (const auto& e : second) {
      bool overlaps = std::any_of(first.begin(), first.end(),
                                  [&](const Entity& f) { return f.start < e.end && e.start < f.end; });
      if (!overlaps) merged.push_back(e);
    }
    std::sort(merged.begin(), merged.end(), [](const Entity& a, const Entity& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    out[t] = std::move(merged);
  }
  return out;
}

void Pipeline::save(const fs::path& dir) const {
  fs::path target = fs::absolute(dir).lexically_normal();
  if (target.filename().empty()) target = target.parent_path();
  // The working directory sits beside the target, so the final rename normally stays on one
  // filesystem. For /m/ru and process 42 it is /m/.ru.tmp-42.
  fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  nlohmann::json meta = meta_;
  meta["lang"] = lang();
  meta["labels"] = labels();
  meta["layout"] = layout_ == Layout::kRussianNews ? "ru_news" : "standard";
  std::string config = make_config(*this, ruler_ != nullptr, ruler_overwrite_);
  try {
    write_file(tmp / "meta.json", meta.dump(2) + "\n");
    if (layout_ == Layout::kRussianNews) {
      std::map<std::string, std::string> embedding, morph, ner;
      // This layout writes both lexicon tables even without a model, because load() insists on
      // finding them in the archives.
      embedding["clusters.bin"] = model_ ? model_->lexicon.save_clusters() : Lexicon{}.save_clusters();
      morph["tokenizer.json"] = tokenizer_.to_json();
      morph["gazetteer.bin"] = model_ ? model_->lexicon.save_gazetteer() : Lexicon{}.save_gazetteer();
      ner["config.cfg"] = config;
      if (has_ner()) ner["model.bin"] = model_->tagger.save();
      if (has_ner() && !model_->first_pass.empty()) ner["first_pass.bin"] = model_->first_pass.save();
      write_file(tmp / "embedding.tar", tar::write(embedding));
      write_file(tmp / "morph.tar", tar::write(morph));
      write_file(tmp / "ner.tar", tar::write(ner));
    } else {
      write_file(tmp / "config.cfg", config);
      write_file(tmp / "tokenizer", tokenizer_.to_json());
      if (has_ner()) {
        write_file(tmp / "ner" / "model.bin", model_->tagger.save());
        if (!model_->first_pass.empty()) write_file(tmp / "ner" / "first_pass.bin", model_->first_pass.save());
        write_file(tmp / "ner" / "gazetteer.bin", model_->lexicon.save_gazetteer());
        write_file(tmp / "ner" / "clusters.bin", model_->lexicon.save_clusters());
      }
    }
    if (ruler_) write_file(tmp / "entity_ruler" / "patterns.jsonl", ruler_->to_jsonl());
    // The old directory goes only after every new file is written, so a failed write leaves it in
    // place. It must go before the rename, which cannot replace a non-empty directory.
    fs::remove_all(target);
    fs::rename(tmp, target);
  } catch (...) {
    std::error_code ec;
    // The error_code form keeps a cleanup failure from replacing the exception being rethrown.
    fs::remove_all(tmp, ec);
    throw;
  }
}

Pipeline Pipeline::load(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw QuorvelError("model directory not found: " + dir.string());
  nlohmann::json meta = nlohmann::json::object();
  if (fs::exists(dir / "meta.json", ec)) {
    meta = nlohmann::json::parse(read_file(dir / "meta.json"), nullptr, false);
    if (!meta.is_object()) throw QuorvelError("meta.json is not a JSON object: " + dir.string());
  }
  auto model = std::make_shared<Model>();
  std::string config_text;
  std::optional<Tokenizer> tokenizer;
  Layout layout = Layout::kStandard;
  // The presence of ner.tar picks the layout; the layout field in meta.json is not consulted.
  if (fs::exists(dir / "ner.tar", ec)) {
    layout = Layout::kRussianNews;
    auto embedding = tar::read(read_file(dir / "embedding.tar"));
    auto morph = tar::read(read_file(dir / "morph.tar"));
    auto ner = tar::read(read_file(dir / "ner.tar"));
    model->lexicon.load_clusters(member(embedding, "clusters.bin", "embedding.tar"));
    model->lexicon.load_gazetteer(member(morph, "gazetteer.bin", "morph.tar"));
    tokenizer = Tokenizer::from_json(member(morph, "tokenizer.json", "morph.tar"));
    config_text = member(ner, "config.cfg", "ner.tar");
    if (ner.count("model.bin")) model->tagger = Tagger::load(ner["model.bin"]);
    if (ner.count("first_pass.bin")) model->first_pass = Tagger::load(ner["first_pass.bin"]);
  } else {
    config_text = read_file(dir / "config.cfg");
    tokenizer = Tokenizer::from_json(read_file(dir / "tokenizer"));
    auto config = parse_config(config_text);
    // Tagger files are required only when the config lists the component. A missing pipeline key
    // reads as an empty string and so as no tagger.
    if (config["nlp.pipeline"].find("\"ner\"") != std::string::npos) {
      model->tagger = Tagger::load(read_file(dir / "ner" / "model.bin"));
      if (fs::exists(dir / "ner" / "first_pass.bin", ec))
        model->first_pass = Tagger::load(read_file(dir / "ner" / "first_pass.bin"));
      model->lexicon.load_gazetteer(read_file(dir / "ner" / "gazetteer.bin"));
      if (fs::exists(dir / "ner" / "clusters.bin", ec))
        model->lexicon.load_clusters(read_file(dir / "ner" / "clusters.bin"));
    }
  }
  // Predicted bits are label indexes from the first tagger used as features of the second, so both
  // lists must agree in order too: label 1 has to mean the same in each.
  if (!model->first_pass.empty() && model->first_pass.labels() != model->tagger.labels())
    throw QuorvelError("the first-pass tagger's labels differ from the tagger's: " + dir.string());
  auto config = parse_config(config_text);
  // Only an explicit false turns the features off; an absent key leaves them on, as in Model's
  // default.
  model->document_features = config["components.ner.document_features"] != "false";
  Pipeline p(std::move(*tokenizer), model->tagger.empty() ? nullptr : std::shared_ptr<const Model>(model));
  p.layout_ = layout;
  p.meta_ = meta;
  p.meta_["lang"] = p.lang();
  if (config["nlp.pipeline"].find("\"entity_ruler\"") != std::string::npos)
    p.add_entity_ruler(EntityRuler::parse_jsonl(read_file(dir / "entity_ruler" / "patterns.jsonl")),
                       config["components.entity_ruler.overwrite_ents"] == "true");
  return p;
}

// Accepts ru_news but not Ru, 3d or _x. With no slash or dot allowed, find_package() can only join
// the name to a direct child of a root.
bool is_package_name(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::vector<fs::path> package_search_paths() {
  return model_package_roots();
}

// The first root that holds the package wins. A package needs meta.json plus the marker file of
// one layout, config.cfg or ner.tar; roots that cannot be read are skipped.
std::optional<fs::path> find_package(std::string_view name) {
  if (!is_package_name(name)) return std::nullopt;
  for (const auto& root : package_search_paths()) {
    std::error_code ec;
    fs::path dir = root / std::string(name);
    if (fs::is_regular_file(dir / "meta.json", ec) &&
        (fs::is_regular_file(dir / "config.cfg", ec) || fs::is_regular_file(dir / "ner.tar", ec)))
      return dir;
  }
  return std::nullopt;
}

Pipeline Pipeline::load_package(std::string_view name) {
  auto dir = find_package(name);
  if (!dir) throw QuorvelError("NER model package not installed: " + std::string(name));
  return load(*dir);
}

}  // namespace quorvel::nlp
