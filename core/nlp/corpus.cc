/*
 * Turns annotated corpora into documents of sentences whose entities are half-open word ranges
 * labelled PER, ORG, LOC or MISC, and renders such sentences back as text. read_corpus picks a
 * reader by path: a directory is searched for standoff files, a plain file is read as columns. The
 * column reader builds sentences word by word, while both standoff readers collect one flat word
 * list with spans over it, thin the spans with flatten and pass both to split_document. map_label
 * decides in all three which annotations count as names. Only the RenderedText given to
 * append_sentence carries over between calls.
 */
#include "core/nlp/corpus.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "core/errors.h"
#include "core/text/unicode.h"

namespace quorvel::nlp {
namespace fs = std::filesystem;

namespace {

// The views point into `text`, which must outlive them. Blank lines inside the text are kept,
// because the readers take them as sentence breaks.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // A final newline yields one empty last line, which is dropped: "a\n" gives one line, "a\n\n"
  // gives "a" and "". Empty text gives no lines.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// One tab anywhere makes tab the only separator, so a token may then contain spaces. Empty fields
// are dropped, so runs of separators count as one and an empty column moves the later ones left.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> out;
  char sep = line.find('\t') != std::string_view::npos ? '\t' : ' ';
  std::size_t pos = 0;
  while (pos <= line.size()) {
    std::size_t e = line.find(sep, pos);
    std::string_view f = line.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    if (!f.empty()) out.push_back(f);
    if (e == std::string_view::npos) break;
    pos = e + 1;
  }
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool blank(std::string_view s) { return unicode::trim(s).empty(); }

// Binary mode keeps the bytes as stored; newline translation could shift the text against standoff
// offsets. split_lines removes the carriage returns where lines are parsed.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw QuorvelError("cannot read corpus file: " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An empty label means map_label found no name and is refused even when `labels` is empty;
// otherwise an empty list accepts every label.
bool wanted(const std::string& label, const std::vector<std::string>& labels) {
  return !label.empty() && (labels.empty() || std::find(labels.begin(), labels.end(), label) != labels.end());
}

// Keeps the longest spans first, dropping any span that overlaps a kept one.
std::vector<CorpusSpan> flatten(std::vector<CorpusSpan> spans) {
  // Equal lengths are ordered by start and then label, so the result does not depend on input
  // order: of two spans over the same words, the alphabetically smaller label stays.
  std::sort(spans.begin(), spans.end(), [](const CorpusSpan& a, const CorpusSpan& b) {
    int la = a.end - a.start, lb = b.end - b.start;
    if (la != lb) return la > lb;
    if (a.start != b.start) return a.start < b.start;
    return a.label < b.label;
  });
  std::vector<CorpusSpan> kept;
  for (const auto& s : spans) {
    if (s.start >= s.end) continue;
    // Half-open overlap test, so touching spans both stay. From [0,3), [1,2) and [3,5) the first
    // and last are kept and the nested [1,2) is dropped.
    bool clash = std::any_of(kept.begin(), kept.end(),
                             [&](const CorpusSpan& k) { return k.start < s.end && s.start < k.end; });
    if (!clash) kept.push_back(s);
  }
  // Back to text order, which split_document preserves in each sentence's entity list.
  std::sort(kept.begin(), kept.end(), [](const CorpusSpan& a, const CorpusSpan& b) { return a.start < b.start; });
  return kept;
}

// Splits a document's tokens into sentences at the given starts, never inside an entity.
Document split_document(const std::vector<std::string>& words, std::vector<bool> starts,
                        const std::vector<CorpusSpan>& spans, const std::vector<bool>& line_starts = {}) {
  // `starts` is a private copy. For a span [3,6) the marks at 4 and 5 are cleared and the one at 3
  // stays, so a span lies wholly in one sentence and its local end can be computed from its
  // length. Spans must lie within `words`.
  for (const auto& s : spans)
    for (int i = s.start + 1; i < s.end; ++i) starts[i] = false;
  Document doc;
  std::vector<int> sentence_of(words.size()), offset(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first word opens a sentence whatever its mark says; without that, back() would be called
    // on an empty list.
    if (i == 0 || starts[i]) doc.sentences.emplace_back();
    offset[i] = static_cast<int>(doc.sentences.back().words.size());
    sentence_of[i] = static_cast<int>(doc.sentences.size()) - 1;
    doc.sentences.back().words.push_back(words[i]);
    if (!line_starts.empty()) doc.sentences.back().line_starts.push_back(line_starts[i]);
  }
  for (const auto& s : spans)
    doc.sentences[sentence_of[s.start]].entities.push_back(
        {offset[s.start], offset[s.start] + (s.end - s.start), s.label});
  return doc;
}

// Expects a non-empty field. Besides "O" and prefixed tags such as "B-PER", bare tags made of
// capitals, "_" and "/" are accepted.
bool looks_like_tag(std::string_view f) {
  if (f == "O") return true;
  if (f.size() > 2 && f[1] == '-' && std::string_view("BIESLU").find(f[0]) != std::string_view::npos) return true;
  return std::all_of(f.begin(), f.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_' || c == '/'; });
}

// Needs a non-empty line, since it reads line[0]. "# id 5" is a comment because "5" is no tag,
// "#\tO" is a token because "O" is one, and "#word" is ordinary text because nothing separates the
// sign from the word.
bool is_comment(std::string_view line, const std::vector<std::string_view>& fields) {
  if (line[0] != '#' || (line.size() > 1 && line[1] != '\t' && line[1] != ' ')) return false;
  return fields.size() < 2 || !looks_like_tag(fields.back());
}

}  // namespace

// Compares the whole lower-cased label, so callers must strip prefixes such as "B-" first. A label
// found in no list gives "", the same as a label that is deliberately ignored.
std::string map_label(std::string_view raw) {
  std::string r = unicode::to_lower(raw);
  auto ends_with = [&](std::string_view suffix) {
    return r.size() > suffix.size() && r.compare(r.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // GermEval's derived and partial names ("deutschen", "EU-Staaten") are words about a name,
  // not the name: nothing to de-identify.
  if (ends_with("deriv") || ends_with("part")) return "";
  static const std::vector<std::string> per = {"per", "person", "pers", "persons", "rr", "an",
                                               "petitioner", "respondent", "judge", "lawyer",
                                               "witness", "other_person"};
  static const std::vector<std::string> org = {"org", "organization", "organisation", "corporation",
                                               "group", "grp", "corp", "un", "inn", "grt", "mrk",
                                               "company", "organization_company", "business",
                                               "government", "court"};
  static const std::vector<std::string> loc = {"loc", "location", "gpe", "city", "country",
                                               "state_or_province", "district", "locorg", "ld",
                                               "st", "str", "lds", "geoloc", "place", "location_city",
                                               "location_street", "location_stop"};
  static const std::vector<std::string> misc = {"misc", "oth", "product", "creative-work", "work_of_art",
                                                "miscellaneous"};
  auto in = [&](const std::vector<std::string>& v) { return std::find(v.begin(), v.end(), r) != v.end(); };
  if (in(per)) return "PER";
  if (in(org)) return "ORG";
  if (in(loc)) return "LOC";
  if (in(misc)) return "MISC";
  return "";
}

bool party_is_body(const std::vector<std::string>& words) {
  // Court parties (petitioner, respondent) are people, companies or public bodies; the
  // corpora give one label for all of them.
  static const std::vector<std::string> body = {
      "state", "union", "government", "govt", "ltd", "limited", "pvt", "private", "co", "company",
      "corporation", "corp", "inc", "llp", "llc", "bank", "board", "commission", "authority", "society",
      "trust", "council", "committee", "department", "municipal", "municipality", "university",
      "insurance", "industries", "cbi", "police", "office", "officer", "inspector", "collector",
      "commissioner", "directorate", "ministry", "association", "federation"};
  // One matching word is enough. Punctuation is trimmed from both ends only, so "Ltd." matches
  // "ltd"; a word of pure punctuation becomes empty and matches nothing.
  for (const auto& w : words) {
    std::string x = unicode::to_lower(w);
    std::size_t a = 0, b = x.size();
    while (a < b && !std::isalnum(static_cast<unsigned char>(x[a]))) ++a;
    while (b > a && !std::isalnum(static_cast<unsigned char>(x[b - 1]))) --b;
    if (std::find(body.begin(), body.end(), x.substr(a, b - a)) != body.end()) return true;
  }
  return false;
}

namespace {

bool glued_left(std::string_view w) {
  static const std::vector<std::string_view> closing = {",", ".", ";", ":", "!", "?", ")", "]", "}", "%",
                                                        "\u00bb", "'s", "n't", "...", "\u2019s"};
  return std::find(closing.begin(), closing.end(), w) != closing.end();
}
bool glues_right(std::string_view w) { return w == "(" || w == "[" || w == "{" || w == "\u00ab" || w == "$"; }

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter adds
// one.
long code_points(std::string_view s) {
  long n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Offsets continue from the text already in `out`, so repeated calls build one text with valid
// spans. The words "Acme", "(", "UK", ")", "." become "Acme (UK).", and an entity over the first
// four gets the offsets 0 to 9.
void append_sentence(const Sentence& s, RenderedText& out) {
  std::vector<long> start(s.words.size()), end(s.words.size());
  long pos = code_points(out.text);
  for (std::size_t i = 0; i < s.words.size(); ++i) {
    // The space is added before start[i] is taken, so it belongs to no word; it falls inside a
    // span only between two of the entity's words.
    if (i > 0 && !glued_left(s.words[i]) && !glues_right(s.words[i - 1])) {
      out.text += ' ';
      ++pos;
    }
    start[i] = pos;
    out.text += s.words[i];
    pos += code_points(s.words[i]);
    end[i] = pos;
  }
  out.text += '\n';
  // Empty entities and those ending past the last word are left out, which also keeps the
  // end[e.end - 1] lookup in range.
  for (const auto& e : s.entities)
    if (e.start < e.end && e.end <= static_cast<int>(s.words.size()))
      out.spans.push_back({start[e.start], end[e.end - 1], e.label});
}

// Counting starts at 1: with n = 3 and seven sentences, the third and sixth are held and five are
// kept. With n = 1 everything is held.
Split split_every(const std::vector<Document>& docs, int n, SplitUnit unit) {
  Split out;
  if (n <= 0) {
    out.kept = docs;
    return out;
  }
  if (unit == SplitUnit::kDocument) {
    for (std::size_t k = 0; k < docs.size(); ++k) ((k + 1) % n == 0 ? out.held : out.kept).push_back(docs[k]);
    return out;
  }
  Document kept, held;
  long k = 0;
  for (const auto& d : docs)
    for (const auto& s : d.sentences) ((++k % n) == 0 ? held : kept).sentences.push_back(s);
  // Both documents are added even if one has no sentences, so in sentence mode each side has
  // exactly one document.
  out.kept.push_back(std::move(kept));
  out.held.push_back(std::move(held));
  return out;
}

std::vector<Document> read_columns(std::string_view text) {
  auto lines = split_lines(text);
  // Indexed formats number the tokens of each sentence from 0 or 1.
  bool indexed = false;
  {
    // Samples the first fields of the first sentence only, passing over leading blank and "#"
    // lines. Starting at 0 or 1 and then rising by one marks the file as indexed: "1", "2" does,
    // "1", "1" does not.
    std::vector<std::string_view> firsts;
    for (auto line : lines) {
      if (blank(line) || line[0] == '#') {
        if (!firsts.empty()) break;
        continue;
      }
      auto f = split_fields(line);
      if (f.empty()) continue;
      firsts.push_back(f[0]);
      if (firsts.size() == 3) break;
    }
    indexed = firsts.size() >= 2 && (firsts[0] == "0" || firsts[0] == "1") && all_digits(firsts[1]) &&
              std::stoi(std::string(firsts[1])) == std::stoi(std::string(firsts[0])) + 1;
  }
  // Starts with one empty document so that docs.back() is valid throughout; empty text therefore
  // returns a single document without sentences.
  std::vector<Document> docs(1);
  Sentence cur;
  std::string prev_type;
  std::vector<bool> party;  // per entity of `cur`: tagged as a court party
  // Closes the current sentence. Court parties are relabelled here because party_is_body needs all
  // the entity's words, and it must happen before `cur` is moved away. `party` runs parallel to
  // cur.entities, so both are reset together.
  auto flush = [&]() {
    for (std::size_t k = 0; k < cur.entities.size(); ++k) {
      auto& e = cur.entities[k];
      if (party[k] && party_is_body({cur.words.begin() + e.start, cur.words.begin() + e.end})) e.label = "ORG";
    }
    if (!cur.words.empty()) docs.back().sentences.push_back(std::move(cur));
    cur = Sentence{};
    party.clear();
    prev_type.clear();
  };
  for (auto line : lines) {
    if (blank(line)) {
      flush();
      continue;
    }
    auto f = split_fields(line);
    if (f.empty()) continue;
    if (is_comment(line, f)) {
      // A header line ("# <url>", "# id ...") opens a document or sentence; "#<TAB>O" is the
      // token "#".
      flush();
      // A new document is opened only if the current one has sentences, so consecutive headers
      // leave no empty documents behind. In a corpus with a header per sentence, each sentence
      // becomes its own document.
      if (!docs.back().sentences.empty()) docs.emplace_back();
      continue;
    }
    if (f[0] == "-DOCSTART-") {
      flush();
      if (!docs.back().sentences.empty()) docs.emplace_back();
      continue;
    }
    std::string_view word, tag;
    // Takes the third column rather than the last, so a nested tag in a fourth column is ignored.
    // Shorter lines are read as ordinary columns.
    if (indexed && f.size() >= 3) {
      word = f[1];
      tag = f[2];
    } else if (f.size() >= 2) {
      word = f[0];
      tag = f.back();
      // Removes a language prefix of two lower-case letters, "en:Paris" becoming "Paris". The
      // length test keeps a bare "en:" from turning into an empty word.
      if (f.size() == 2 && word.size() > 3 && word[2] == ':' && word[0] >= 'a' && word[0] <= 'z' &&
          word[1] >= 'a' && word[1] <= 'z')
        word.remove_prefix(3);
    } else {
      word = f[0];
      tag = "O";
    }
    // A tag without a prefix counts as "I", so neighbouring words with the same bare tag join into
    // one entity.
    std::string part = "I", type;
    std::string_view raw = tag;
    if (tag != "O" && tag.size() > 2 && tag[1] == '-') {
      part = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(tag[0]))));
      raw = tag.substr(2);
    }
    if (tag != "O") type = map_label(raw);
    const std::string raw_lower = unicode::to_lower(raw);
    const bool is_party = raw_lower == "petitioner" || raw_lower == "respondent";
    int idx = static_cast<int>(cur.words.size());
    cur.words.emplace_back(word);
    // Words tagged "O" or with an ignored label stay in the sentence but end the running entity,
    // so a following "I" tag opens a new one.
    if (type.empty()) {
      prev_type.clear();
      continue;
    }
    // An entity opens on an explicit begin or single mark, or when the word does not continue the
    // same type. "I-ORG I-ORG O I-ORG" therefore gives [0,2) and [3,4), and "B-PER B-PER" gives
    // two one-word entities.
    bool starts = part == "B" || part == "S" || part == "U" || prev_type != type || cur.entities.empty() ||
                  cur.entities.back().end != idx;
    if (starts) {
      cur.entities.push_back({idx, idx + 1, type});
      party.push_back(is_party);
    } else
      cur.entities.back().end = idx + 1;
    // An end or single mark forgets the type, so an "I" tag right after it starts a new entity
    // instead of extending the closed one.
    prev_type = (part == "E" || part == "L" || part == "S" || part == "U") ? "" : type;
  }
  flush();
  if (docs.back().sentences.empty() && docs.size() > 1) docs.pop_back();
  return docs;
}

std::vector<Document> read_brat(std::string_view text, std::string_view ann, const Tokenizer& tokenizer,
                                const std::vector<std::string>& labels) {
  auto tokens = tokenizer.tokenize(text);
  std::vector<std::string> words;
  std::vector<bool> starts, line_starts;
  for (const auto& t : tokens) {
    // Words are cut out by byte offsets, while the annotation's numbers are compared below with
    // the token's `start` and `end`; the two pairs must not be mixed.
    words.emplace_back(text.substr(t.byte_start, t.byte_end - t.byte_start));
    starts.push_back(t.sentence_start);
    line_starts.push_back(t.line_start);
  }
  std::vector<CorpusSpan> spans;
  for (auto line : split_lines(ann)) {
    // Only "T" lines carry text spans, as in "T1<TAB>Person 0 5<TAB>Alice"; other annotation lines
    // are skipped.
    if (line.empty() || line[0] != 'T') continue;
    auto tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) continue;
    auto tab2 = line.find('\t', tab1 + 1);
    std::string_view mid = line.substr(tab1 + 1, tab2 == std::string_view::npos ? std::string_view::npos : tab2 - tab1 - 1);
    std::istringstream in{std::string(mid)};
    std::string type;
    in >> type;
    std::string label = map_label(type);
    if (!wanted(label, labels)) continue;
    std::string rest;
    std::getline(in, rest);
    int first = -1, last = -1;
    // Discontinuous annotations separate their pieces with ";". Only the first and last numbers
    // are used, so "0 5;10 15" becomes 0 to 15 with the gap included.
    for (char& c : rest)
      if (c == ';') c = ' ';
    std::istringstream nums(rest);
    int a;
    while (nums >> a) {
      if (first < 0) first = a;
      last = a;
    }
    if (first < 0 || last <= first) continue;
    int s = -1, e = -1;
    // Any overlap takes in the whole token: an annotation 5 to 8 inside a token 3 to 10 covers all
    // of it. One that touches no token gives no span.
    for (int i = 0; i < static_cast<int>(tokens.size()); ++i)
      if (tokens[i].start < last && first < tokens[i].end) {
        if (s < 0) s = i;
        e = i + 1;
      }
    if (s >= 0) spans.push_back({s, e, label});
  }
  spans = flatten(std::move(spans));
  if (words.empty()) return {};
  return {split_document(words, starts, spans, line_starts)};
}

std::vector<Document> read_factrueval(std::string_view tokens_text, std::string_view spans_text,
                                      std::string_view objects_text, const std::vector<std::string>& labels) {
  std::vector<std::string> words;
  std::vector<bool> starts;
  // Token ids in the file need not match positions, so this maps each id to its index in `words`
  // for the spans file to refer to.
  std::map<long, int> index_of;
  bool next_start = true;
  for (auto line : split_lines(tokens_text)) {
    if (blank(line)) {
      next_start = true;
      continue;
    }
    std::istringstream in{std::string(line)};
    long id, start, len;
    std::string word;
    // Lines that do not parse are skipped without using up `next_start`, so the next valid token
    // still opens the sentence.
    if (!(in >> id >> start >> len >> word)) continue;
    index_of[id] = static_cast<int>(words.size());
    words.push_back(word);
    starts.push_back(next_start);
    next_start = false;
  }
  std::map<long, std::pair<int, int>> span_tokens;
  for (auto line : split_lines(spans_text)) {
    std::istringstream in{std::string(line)};
    long id, start, len, token;
    int count;
    std::string type;
    if (!(in >> id >> type >> start >> len >> token >> count)) continue;
    auto it = index_of.find(token);
    if (it == index_of.end() || count <= 0) continue;
    // `token` is the id of the span's first token and `count` its length in tokens: an id at index
    // 4 with count 2 gives [4,6). The end is not checked until the object is built.
    span_tokens[id] = {it->second, it->second + count};
  }
  std::vector<CorpusSpan> spans;
  for (auto line : split_lines(objects_text)) {
    // Only the part before "#" is parsed; without one, find returns npos and substr takes the
    // whole line.
    auto hash = line.find('#');
    std::istringstream in{std::string(line.substr(0, hash))};
    long id;
    std::string type;
    if (!(in >> id >> type)) continue;
    std::string label = map_label(type == "Person" ? "PER" : type);
    if (!wanted(label, labels)) continue;
    int s = -1, e = -1;
    long sid;
    while (in >> sid) {
      auto it = span_tokens.find(sid);
      if (it == span_tokens.end()) continue;
      // An object covers everything from its earliest span to its latest: [4,5) and [6,8) give
      // [4,8). Ids of spans that were not read are passed over.
      s = s < 0 ? it->second.first : std::min(s, it->second.first);
      e = std::max(e, it->second.second);
    }
    // A count in the spans file can reach past the last word; such objects are dropped, because
    // split_document indexes by these bounds without checking.
    if (s >= 0 && e <= static_cast<int>(words.size())) spans.push_back({s, e, label});
  }
  spans = flatten(std::move(spans));
  if (words.empty()) return {};
  return {split_document(words, starts, spans)};
}

std::vector<Document> read_corpus(const fs::path& path, const Tokenizer& tokenizer,
                                  const std::vector<std::string>& labels) {
  std::error_code ec;
  // With the error code, a missing path counts as no directory instead of throwing here, and
  // read_file then reports it as a QuorvelError.
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(path)) files.push_back(e.path());
    // Directory iteration order is unspecified; sorting fixes the document order, and with it
    // which items split_every holds back.
    std::sort(files.begin(), files.end());
    std::vector<Document> out;
    for (const auto& f : files) {
      if (f.extension() == ".ann") {
        fs::path txt = f;
        txt.replace_extension(".txt");
        // The companion file must exist: read_file throws if it cannot be opened, which ends the
        // whole directory read.
        auto docs = read_brat(read_file(txt), read_file(f), tokenizer, labels);
        out.insert(out.end(), docs.begin(), docs.end());
      } else if (f.extension() == ".tokens") {
        fs::path spans = f, objects = f;
        spans.replace_extension(".spans");
        objects.replace_extension(".objects");
        auto docs = read_factrueval(read_file(f), read_file(spans), read_file(objects), labels);
        out.insert(out.end(), docs.begin(), docs.end());
      }
    }
    return out;
  }
  // Column files are read only when named directly, as the directory branch ignores other
  // extensions. `tokenizer` and `labels` have no effect here, so all four labels can come back.
  return read_columns(read_file(path));
}

}  // namespace quorvel::nlp
