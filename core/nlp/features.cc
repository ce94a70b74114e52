/*
 * Turns words into integer atoms and atoms into hashed feature ids. compute_atoms() fills one
 * token from its spelling and the lexicon; document_bits() and prediction_bits() then add what the
 * rest of the text says, so they need the atoms of all sentences first; extract_features()
 * combines a token with up to two neighbours on each side. The hash salts, digit folding and
 * length cut must agree between the key functions and compute_atoms(), or lexicon lookups miss.
 * The Lexicon methods store and reload the two tables those lookups use.
 */
#include "core/nlp/features.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>

#include "core/nlp/hashing.h"
#include "core/text/utf8.h"

namespace quorvel::nlp {
namespace {

// Code points past this count are ignored, which bounds the stack buffers; for a longer word the
// suffixes are those of its first 64 code points.
constexpr std::size_t kMaxWord = 64;
// Code points that identify a word across its inflected forms within one text.
constexpr std::size_t kDocumentPrefix = 5;

// Maps one code point to exactly one, so the lower-cased and shape arrays in compute_atoms() keep
// the same indexes. ASCII is handled without calling ICU.
char32_t lower_cp(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// Bits combine in TokenAtoms::flags: COVID-19 gets kAllUpper, kHasDigit and kHasHyphen, 2 + 4 + 32
// = 38.
enum : std::uint8_t {
  kTitle = 1,
  kAllUpper = 2,
  kHasDigit = 4,
  kAllDigit = 8,
  kPunct = 16,
  kHasHyphen = 32,
  kMixed = 64,
};

// Letters and digits become class symbols while other characters stand for themselves, so A-12 has
// the shape X-dd. Letters without case count as x.
char32_t shape_class(char32_t c) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return U'X';
    if (c >= 'a' && c <= 'z') return U'x';
    if (c >= '0' && c <= '9') return U'd';
    return c;
  }
  if (u_isdigit(static_cast<UChar32>(c))) return U'd';
  if (u_isupper(static_cast<UChar32>(c)) || u_istitle(static_cast<UChar32>(c))) return U'X';
  if (u_isalpha(static_cast<UChar32>(c))) return U'x';
  return c;
}

// The atoms standing for the positions before the first and after the last word.
TokenAtoms boundary_atoms(std::uint64_t marker, std::uint32_t cluster, std::uint8_t gazetteer) {
  TokenAtoms a;
  a.lower = a.shape = a.short_shape = marker;
  a.suffix[2] = a.stem = marker;
  a.cluster = cluster;
  a.gazetteer = gazetteer;
  return a;
}

struct Window {
  const std::vector<TokenAtoms>& atoms;
  std::size_t i;
  const TokenAtoms& at(int k) const {
    static const TokenAtoms kBoundaryBefore = boundary_atoms(0x5354415254ULL, 0xffffffffu, 0xff);  // START
    static const TokenAtoms kBoundaryAfter = boundary_atoms(0x454e44ULL, 0xfffffffeu, 0xfe);        // END
    // Signed arithmetic is needed here: for i = 0 and k = -2 the position must be -2, not a huge
    // unsigned value.
    long j = static_cast<long>(i) + k;
    if (j < 0) return kBoundaryBefore;
    if (j >= static_cast<long>(atoms.size())) return kBoundaryAfter;
    return atoms[static_cast<std::size_t>(j)];
  }
};

}  // namespace

std::uint64_t word_key(std::string_view word) {
  char32_t buf[kMaxWord];
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < word.size() && n < kMaxWord;) {
    char32_t c = lower_cp(utf8::next(word, pos));
    // Digits all become 0, so 1987 and 2024 share the key of 0000.
    if (c < 0x80 ? (c >= '0' && c <= '9') : u_isdigit(static_cast<UChar32>(c))) c = U'0';
    buf[n++] = c;
  }
  // The salt 0x11 is the one compute_atoms() uses for out.lower; changing either alone would stop
  // gazetteer and cluster entries from being found.
  return hashing::of_code_points(buf, n, 0x11);
}

std::uint64_t stem_key(std::string_view word) {
  char32_t buf[kMaxWord];
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < word.size() && n < kMaxWord;) {
    char32_t c = lower_cp(utf8::next(word, pos));
    if (c < 0x80 ? (c >= '0' && c <= '9') : u_isdigit(static_cast<UChar32>(c))) c = U'0';
    buf[n++] = c;
  }
  // Eight code points keep six, five keep four, and three keep all three. compute_atoms() repeats
  // this formula for out.stem and must stay in step.
  std::size_t stem_len = n > 6 ? n - 2 : (n > 4 ? 4 : n);
  return hashing::of_code_points(buf, stem_len, 0x60);
}

void compute_atoms(std::string_view word, const Lexicon& lexicon, TokenAtoms& out) {
  char32_t low[kMaxWord];
  char32_t shape[kMaxWord];
  char32_t short_shape[kMaxWord];
  std::size_t n = 0, ns = 0;
  int upper = 0, lowers = 0, digits = 0, letters = 0, others = 0;
  bool hyphen = false, first_upper = false;
  for (std::size_t pos = 0; pos < word.size() && n < kMaxWord;) {
    char32_t c = utf8::next(word, pos);
    char32_t s = shape_class(c);
    if (s == U'X') {
      ++upper;
      ++letters;
      if (n == 0) first_upper = true;
    } else if (s == U'x') {
      ++lowers;
      ++letters;
    } else if (s == U'd') {
      ++digits;
    } else {
      ++others;
      if (c == U'-') hyphen = true;
    }
    char32_t l = lower_cp(c);
    if (s == U'd') l = U'0';
    low[n] = l;
    shape[n] = s;
    ++n;
    if (ns < 2 || short_shape[ns - 1] != s || short_shape[ns - 2] != s) short_shape[ns++] = s;
  }
  out.lower = hashing::of_code_points(low, n, 0x11);
  out.shape = hashing::of_code_points(shape, n < 12 ? n : 12, 0x22);
  // Collapse runs longer than 2 for the short shape ("Xxxxx" -> "Xxx").
  std::size_t m = 0;
  char32_t compact[kMaxWord];
  for (std::size_t k = 0; k < ns; ++k) {
    // Equal neighbours merge into one symbol here, so McDonald, with the shape XxXxxxxx, ends as
    // XxXx.
    if (m >= 1 && compact[m - 1] == short_shape[k]) continue;
    compact[m++] = short_shape[k];
  }
  out.short_shape = hashing::of_code_points(compact, m, 0x33);
  for (std::size_t k = 0; k < 3; ++k) {
    std::size_t len = k + 2;
    // Zero means the word is too short for this prefix, and extract_features() then leaves the
    // feature out.
    out.prefix[k] = n >= len ? hashing::of_code_points(low, len, 0x40 + k) : 0;
  }
  for (std::size_t k = 0; k < 4; ++k) {
    std::size_t len = k + 1;
    // A word no longer than the suffix uses its whole-word hash instead: for three code points,
    // suffix[2] and suffix[3] both equal out.lower.
    out.suffix[k] = n > len ? hashing::of_code_points(low + n - len, len, 0x50 + k) : out.lower;
  }
  std::size_t stem_len = n > 6 ? n - 2 : (n > 4 ? 4 : n);
  out.stem = hashing::of_code_points(low, stem_len, 0x60);
  std::uint8_t flags = 0;
  // A lone capital such as A sets neither kTitle nor kAllUpper, and iPhone is not kMixed because
  // it has only one capital.
  if (first_upper && upper == 1 && lowers > 0) flags |= kTitle;
  if (upper >= 2 && lowers == 0) flags |= kAllUpper;
  if (digits) flags |= kHasDigit;
  if (digits && !letters && !others) flags |= kAllDigit;
  if (!letters && !digits) flags |= kPunct;
  if (hyphen) flags |= kHasHyphen;
  if (upper >= 2 && lowers > 0) flags |= kMixed;
  out.flags = flags;
  out.lower_initial = n > 0 && shape[0] == U'x';
  // Moscow and Moscows share the key of mosco, while a shorter word is keyed whole. Words that
  // start with a digit or a symbol get 0 and take no part in the text-wide passes.
  out.doc_key = n > 0 && (shape[0] == U'x' || shape[0] == U'X')
                    ? hashing::of_code_points(low, n < kDocumentPrefix ? n : kDocumentPrefix, 0x70)
                    : 0;
  out.document = 0;
  out.predicted = 0;
  const auto* g = lexicon.gazetteer.find(out.lower);
  out.gazetteer = g ? *g : 0;
  const auto* sg = lexicon.gazetteer.find(out.stem);
  out.stem_gazetteer = sg ? *sg : 0;
  const auto* c = lexicon.clusters.find(out.lower);
  out.cluster = c ? *c : 0;
}

void document_bits(std::vector<std::vector<TokenAtoms>>& sentences, std::uint8_t name_mask) {
  struct Uses {
    std::uint32_t capitalised = 0, lower = 0, beside_name = 0;
  };
  auto capitalised = [](const TokenAtoms& a) { return (a.flags & (kTitle | kAllUpper)) != 0; };
  auto own = [&](const std::vector<TokenAtoms>& s, std::size_t i) {
    const TokenAtoms& a = s[i];
    Uses u;
    // A word that is neither title-case nor all upper counts at most as a lower-case use. McDonald
    // adds nothing, as it has neither flag and no lower-case initial.
    if (!capitalised(a)) {
      u.lower = a.lower_initial ? 1 : 0;
      return u;
    }
    // The first word of a sentence is capitalised anyway, so it gives no evidence.
    u.capitalised = i > 0 ? 1 : 0;
    auto name = [&](std::size_t j) { return capitalised(s[j]) && (s[j].gazetteer & name_mask); };
    u.beside_name = (i > 0 && name(i - 1)) || (i + 1 < s.size() && name(i + 1)) ? 1 : 0;
    return u;
  };
  std::unordered_map<std::uint64_t, Uses> uses;
  for (const auto& s : sentences)
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (!s[i].doc_key) continue;
      Uses u = own(s, i);
      Uses& total = uses[s[i].doc_key];
      total.capitalised += u.capitalised;
      total.lower += u.lower;
      total.beside_name += u.beside_name;
    }
  for (auto& s : sentences)
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (!s[i].doc_key) continue;
      Uses u = own(s, i);
      const Uses& total = uses[s[i].doc_key];
      // Comparing the total with this token's share removes its own vote: with one capitalised use
      // 1 > 1 is false, with two 2 > 1 sets bit 0 on both.
      s[i].document = static_cast<std::uint8_t>((total.capitalised > u.capitalised ? 1 : 0) |
                                                (total.lower > u.lower ? 2 : 0) |
                                                (total.beside_name > u.beside_name ? 4 : 0));
    }
}

void prediction_bits(std::vector<std::vector<TokenAtoms>>& sentences, const std::vector<std::vector<LabelSpan>>& spans) {
  constexpr int kLabels = 6;
  struct Labels {
    std::uint32_t count[kLabels] = {};
  };
  // Label of each token in the first pass (-1 outside any span).
  std::vector<std::vector<int>> label_of(sentences.size());
  for (std::size_t s = 0; s < sentences.size(); ++s) {
    label_of[s].assign(sentences[s].size(), -1);
    if (s >= spans.size()) continue;
    // A token covered by several spans keeps the label of the last valid one; labels from 6 up are
    // dropped, since the predicted masks use six bits.
    for (const auto& sp : spans[s])
      for (int i = sp.start; i < sp.end && i < static_cast<int>(sentences[s].size()); ++i)
        if (sp.label >= 0 && sp.label < kLabels) label_of[s][i] = sp.label;
  }
  std::unordered_map<std::uint64_t, Labels> labels;
  for (std::size_t s = 0; s < sentences.size(); ++s)
    for (std::size_t i = 0; i < sentences[s].size(); ++i)
      if (sentences[s][i].doc_key && label_of[s][i] >= 0) ++labels[sentences[s][i].doc_key].count[label_of[s][i]];
  for (std::size_t s = 0; s < sentences.size(); ++s)
    for (std::size_t i = 0; i < sentences[s].size(); ++i) {
      TokenAtoms& a = sentences[s][i];
      a.predicted = 0;
      if (!a.doc_key) continue;
      auto it = labels.find(a.doc_key);
      if (it == labels.end()) continue;
      // If a key has label 2 three times, the tokens labelled 2 see 3 > 1 and one outside any span
      // sees 3 > 0, so all get bit 2. A label given just once reaches the other uses but not its
      // own token.
      for (int l = 0; l < kLabels; ++l)
        if (it->second.count[l] > (label_of[s][i] == l ? 1u : 0u)) a.predicted |= static_cast<std::uint8_t>(1u << l);
    }
}

void extract_features(const std::vector<TokenAtoms>& atoms, std::size_t i, bool sentence_start,
                      std::vector<std::uint64_t>& out) {
  using hashing::feature;
  // Written to a local buffer and appended once: ~50 vector appends per token were a visible
  // share of tagging. The function writes at most 55 features; the cap only guards edits.
  constexpr std::size_t kCap = 128;
  std::uint64_t buffer[kCap];
  std::size_t count = 0;
  auto put = [&](std::uint64_t f) {
    if (count < kCap) buffer[count++] = f;
  };
  Window w{atoms, i};
  const TokenAtoms& c = w.at(0);
  const TokenAtoms& p1 = w.at(-1);
  const TokenAtoms& p2 = w.at(-2);
  const TokenAtoms& n1 = w.at(1);
  const TokenAtoms& n2 = w.at(2);
  // t numbers the templates and goes into each hash, so a skipped feature must still advance it.
  // Otherwise later ids would shift and no longer match the weights of a saved model.
  std::uint32_t t = 0;
  put(feature(t++, 1));
  put(feature(t++, c.lower));
  put(feature(t++, p1.lower));
  put(feature(t++, n1.lower));
  put(feature(t++, p2.lower));
  put(feature(t++, n2.lower));
  put(feature(t++, p1.lower, c.lower));
  put(feature(t++, c.lower, n1.lower));
  put(feature(t++, c.shape));
  put(feature(t++, p1.short_shape));
  put(feature(t++, n1.short_shape));
  put(feature(t++, p1.short_shape, c.short_shape));
  put(feature(t++, c.short_shape, n1.short_shape));
  put(feature(t++, p2.short_shape));
  put(feature(t++, n2.short_shape));
  for (int k = 0; k < 3; ++k) {
    if (c.prefix[k]) put(feature(t, c.prefix[k]));
    ++t;
  }
  for (int k = 0; k < 4; ++k) put(feature(t++, c.suffix[k]));
  put(feature(t++, p1.suffix[2]));
  put(feature(t++, n1.suffix[2]));
  put(feature(t++, (c.gazetteer & 0x3f) + 1));
  put(feature(t++, (p1.gazetteer & 0x3f) + 1));
  put(feature(t++, (n1.gazetteer & 0x3f) + 1));
  put(feature(t++, c.gazetteer + 1, c.short_shape));
  // The shift leaves kLowerSeen and kCommonWord as a value from 0 to 3. With kCommonWord alone,
  // 0x80 >> 6 is 2, giving 3 inside a sentence and 11 at its start.
  put(feature(t++, (c.gazetteer >> 6) + 1u + (sentence_start ? 8u : 0u), c.short_shape));
  // The + 1 keeps the second atom non-zero, since feature() treats a zero there as absent.
  put(feature(t++, (p1.gazetteer >> 6) + 1u, (n1.gazetteer >> 6) + 1u));
  std::uint32_t coarse = c.cluster & 0xffff, fine = c.cluster >> 16;
  put(feature(t++, coarse + 1));
  put(feature(t++, fine + 1));
  put(feature(t++, (p1.cluster & 0xffff) + 1));
  put(feature(t++, (n1.cluster & 0xffff) + 1));
  put(feature(t++, (p1.cluster >> 16) + 1));
  put(feature(t++, (n1.cluster >> 16) + 1));
  put(feature(t++, c.flags + 1u + (sentence_start ? 256u : 0u)));
  put(feature(t++, p1.lower, c.short_shape));
  put(feature(t++, c.short_shape, n1.lower));
  put(feature(t++, fine + 1, c.short_shape));
  put(feature(t++, (sentence_start ? 2 : 1), c.lower));
  put(feature(t++, c.stem));
  put(feature(t++, (c.stem_gazetteer & 0x3f) + 1u, c.short_shape));
  put(feature(t++, (p1.stem_gazetteer & 0x3f) + 1u, (n1.stem_gazetteer & 0x3f) + 1u));
  put(feature(t++, p1.stem, c.short_shape));
  put(feature(t++, c.short_shape, n1.stem));
  // A line break rarely falls inside a name (titles, headings, signature lines).
  if (c.line_start || n1.line_start) {
    // Gives 2 for a break before this word, 3 for one before the next, and 4 for both.
    const std::uint64_t lines = 1u + (c.line_start ? 1u : 0u) + (n1.line_start ? 2u : 0u);
    put(feature(t, lines));
    put(feature(t + 1, lines, c.short_shape));
    put(feature(t + 2, lines, p1.short_shape));
  }
  t += 3;
  // Other uses of the word in the same text.
  if (c.document) {
    put(feature(t, c.document + 1u + (sentence_start ? 8u : 0u)));
    put(feature(t + 1, c.document + 1u, c.short_shape));
    put(feature(t + 2, c.document + 1u, (c.gazetteer & 0x3f) + 1u));
  }
  t += 3;
  // Labels a first pass gave to the other uses of the word (second pass only).
  if (c.predicted || p1.predicted || n1.predicted) {
    put(feature(t, c.predicted + 1u + (sentence_start ? 64u : 0u)));
    put(feature(t + 1, c.predicted + 1u, c.short_shape));
    // Packs both neighbours into one value; the masks stay below 64, so p1 = 1 and n1 = 2 give 130
    // and no other pair does.
    put(feature(t + 2, c.predicted + 1u, (p1.predicted + 1u) * 64u + n1.predicted));
  }
  t += 3;
  // Appends without clearing, so a caller that wants one token's ids must empty out first.
  out.insert(out.end(), buffer, buffer + count);
}

namespace {
constexpr std::string_view kGazMagic = "QNLPGAZ1";
constexpr std::string_view kClusterMagic = "QNLPCLU1";
}  // namespace

std::string Lexicon::save_gazetteer() const {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint8_t> values;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> items;
  gazetteer.for_each([&](std::uint64_t k, std::uint8_t v) { items.emplace_back(k, v); });
  // Sorting by key makes the saved bytes independent of the table's iteration order.
  std::sort(items.begin(), items.end());
  for (auto& [k, v] : items) {
    keys.push_back(k);
    values.push_back(v);
  }
  BinaryWriter w;
  w.put_raw(kGazMagic);
  w.put_array(keys);
  w.put_array(values);
  return w.bytes();
}

std::string Lexicon::save_clusters() const {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> items;
  clusters.for_each([&](std::uint64_t k, std::uint32_t v) { items.emplace_back(k, v); });
  std::sort(items.begin(), items.end());
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> values;
  for (auto& [k, v] : items) {
    keys.push_back(k);
    values.push_back(v);
  }
  BinaryWriter w;
  w.put_raw(kClusterMagic);
  w.put_array(keys);
  w.put_array(values);
  return w.bytes();
}

namespace {

// Reads one key/value table written by the serialisers above; zero keys are empty slots.
template <typename Value, typename Table>
void load_table(std::string_view bytes, const char* what, std::string_view magic, Table& table) {
  BinaryReader r(bytes, what);
  r.expect_magic(magic);
  auto keys = r.get_array<std::uint64_t>(1u << 26);
  auto values = r.get_array<Value>(1u << 26);
  // Keys and values are parallel arrays, and the loop below indexes both by the keys' count.
  if (keys.size() != values.size()) r.fail();
  table = {};
  table.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i]) table.set(keys[i], values[i]);
}

}  // namespace

void Lexicon::load_gazetteer(std::string_view bytes) {
  load_table<std::uint8_t>(bytes, "gazetteer", kGazMagic, gazetteer);
}

void Lexicon::load_clusters(std::string_view bytes) {
  load_table<std::uint32_t>(bytes, "clusters", kClusterMagic, clusters);
}

}  // namespace quorvel::nlp
