/*
 * Answers parsing and validity questions about phone numbers from libphonenumber's metadata, using
 * digit automata and prefix lists in place of regular expressions. Pattern text goes through
 * PatternParser to a Node tree, then either through Nfa into a DigitAutomaton or through enumerate
 * into a PrefixList; make_plan gathers these for one region. Plans parses the metadata once and
 * builds a region's Plan on first use, under call_once, so threads can share it. parse fills a
 * Number, which is_valid, is_possible and national_prefix_present_if_required then judge. Where a
 * needed pattern could not be converted, the verdict is kUndecided and the caller has to decide by
 * other means.
 */
#include "core/detection/phone_plan.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <functional>
#include <list>
#include <map>

#include <phonenumbers/phonemetadata.pb.h>
#include <phonenumbers/phonenumberutil.h>

// libphonenumber's compiled-in metadata (the serialised PhoneMetadataCollection it parses at
// start-up); exported by the library, declared in a header it does not install.
namespace i18n::phonenumbers {
// The linker resolves both by name, so namespace and signature have to agree with the library's
// own definitions.
int metadata_size();
const void* metadata_get();
}  // namespace i18n::phonenumbers

namespace quorvel::phone_plan {
namespace {

using i18n::phonenumbers::PhoneMetadata;
using i18n::phonenumbers::PhoneMetadataCollection;
using i18n::phonenumbers::PhoneNumberDesc;
using i18n::phonenumbers::PhoneNumberUtil;

// The two national number limits and the input limit follow libphonenumber's own, so that parse
// turns away the same lengths as the library does.
constexpr std::size_t kMaxLengthForNsn = 17;
constexpr std::size_t kMinLengthForNsn = 2;
constexpr std::size_t kMaxInputLength = 250;
// Bounds for the conversions below. A pattern that grows past them is reported as not convertible
// instead of taking unbounded time and memory.
constexpr std::size_t kMaxDfaStates = 200000;
constexpr std::size_t kMaxPrefixStrings = 4096;

// ---- Patterns: a parser for the metadata's subset of regular-expression syntax ----

struct Node {
  // kSet uses only `set`; the other kinds use only `children`, and kRepeat just the first child. A
  // kConcat without children matches the empty string.
  enum Kind { kSet, kConcat, kAlt, kRepeat } kind = kConcat;
  // One bit for each ASCII code, so the pattern's non-digit characters survive parsing. The
  // automaton later looks at the ten digit bits alone, while enumerate uses them all.
  std::bitset<128> set;
  std::vector<Node> children;
  int min = 1, max = 1;  // kRepeat; max -1 = unbounded
};

// Recursive descent, one method per precedence level: alternation, concatenation, quantified,
// atom. An error clears ok_, which is never set again, so the loops stop and the half-built tree
// is dropped in parse. Unknown syntax has to fail here: a construct that was skipped would give a
// pattern matching other numbers than the library's.
class PatternParser {
 public:
  explicit PatternParser(std::string_view s) : s_(s) {}

  // Unread input is an error too. In "1)2" the concatenation stops at the stray parenthesis, i_ is
  // 1 rather than 3, and the result is nullopt.
  std::optional<Node> parse() {
    Node n = alternation();
    if (!ok_ || i_ != s_.size()) return std::nullopt;
    return n;
  }

 private:
  Node alternation() {
    Node alt;
    alt.kind = Node::kAlt;
    alt.children.push_back(concatenation());
    while (ok_ && i_ < s_.size() && s_[i_] == '|') {
      ++i_;
      alt.children.push_back(concatenation());
    }
    // A single branch is returned bare, which spares the automaton two states for each group
    // without a "|".
    if (alt.children.size() == 1) return std::move(alt.children.front());
    return alt;
  }

  Node concatenation() {
    Node cat;
    cat.kind = Node::kConcat;
    while (ok_ && i_ < s_.size() && s_[i_] != '|' && s_[i_] != ')') cat.children.push_back(quantified());
    return cat;
  }

  // Reads an atom and wraps it in a kRepeat for each quantifier that follows. "{2}" gives min 2
  // and max 2, "{2,}" gives 2 and -1, "{2,5}" gives 2 and 5; a range such as "{5,2}" is refused.
  Node quantified() {
    Node atom = this->atom();
    while (ok_ && i_ < s_.size()) {
      int min = 0, max = -1;
      const char c = s_[i_];
      if (c == '?') {
        max = 1;
        ++i_;
      } else if (c == '*') {
        ++i_;
      } else if (c == '+') {
        min = 1;
        ++i_;
      } else if (c == '{') {
        ++i_;
        min = number();
        max = min;
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          max = i_ < s_.size() && s_[i_] == '}' ? -1 : number();
        }
        if (i_ >= s_.size() || s_[i_] != '}' || min < 0 || (max != -1 && max < min)) ok_ = false;
        ++i_;
      } else {
        break;
      }
      // Lazy and possessive quantifiers are not part of the subset.
      if (i_ < s_.size() && (s_[i_] == '?' || s_[i_] == '+')) ok_ = false;
      Node rep;
      rep.kind = Node::kRepeat;
      rep.min = min;
      rep.max = max;
      rep.children.push_back(std::move(atom));
      atom = std::move(rep);
    }
    return atom;
  }

  // Stops once the value has reached four digits, so it cannot overflow. For "{12345}" it reads
  // 1234 and leaves the 5, and the caller then fails because no closing brace follows.
  int number() {
    int n = 0;
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && n < 1000) n = n * 10 + (s_[i_++] - '0');
    if (i_ == start) ok_ = false;
    return n;
  }

  Node atom() {
    Node n;
    n.kind = Node::kSet;
    if (i_ >= s_.size()) {
      ok_ = false;
      return n;
    }
    const char c = s_[i_++];
    if (c == '(') {
      // Capturing and non-capturing groups are parsed alike, since nothing here reads a group's
      // text back.
      if (s_.substr(i_, 2) == "?:") i_ += 2;
      else if (i_ < s_.size() && s_[i_] == '?') ok_ = false;  // look-around, named groups
      Node inner = alternation();
      if (i_ >= s_.size() || s_[i_] != ')') ok_ = false;
      ++i_;
      return inner;
    }
    if (c == '[') return char_class();
    if (c == '\\') {
      if (!escape(n.set)) ok_ = false;
      return n;
    }
    // Metacharacters outside the subset are refused rather than taken literally, and bytes from
    // 0x80 up have no bit in the set.
    if (c == '.' || c == '^' || c == '$' || c == ')' || c == '|' || c == '*' || c == '+' || c == '?' || c == '{' ||
        static_cast<unsigned char>(c) >= 0x80) {
      ok_ = false;
      return n;
    }
    n.set.set(static_cast<unsigned char>(c));
    return n;
  }

  // After a backslash: \d or an escaped ASCII punctuation mark.
  bool escape(std::bitset<128>& set) {
    if (i_ >= s_.size()) return false;
    const char e = s_[i_++];
    if (e == 'd') {
      for (char d = '0'; d <= '9'; ++d) set.set(static_cast<unsigned char>(d));
      return true;
    }
    if (static_cast<unsigned char>(e) < 0x80 && !std::isalnum(static_cast<unsigned char>(e))) {
      set.set(static_cast<unsigned char>(e));
      return true;
    }
    return false;
  }

  // Reads a class whose opening bracket is already consumed. "[2-57]" sets 2, 3, 4, 5 and 7; a "-"
  // right before the closing bracket is a plain character, as is a "]" in first place.
  Node char_class() {
    Node n;
    n.kind = Node::kSet;
    bool negate = false;
    if (i_ < s_.size() && s_[i_] == '^') {
      negate = true;
      ++i_;
    }
    bool first = true;
    while (ok_ && i_ < s_.size() && (s_[i_] != ']' || first)) {
      first = false;
      char c = s_[i_++];
      if (c == '\\') {
        std::bitset<128> one;
        if (!escape(one)) ok_ = false;
        n.set |= one;
        continue;
      }
      if (static_cast<unsigned char>(c) >= 0x80 || c == '[') {
        ok_ = false;
        break;
      }
      if (i_ + 1 < s_.size() && s_[i_] == '-' && s_[i_ + 1] != ']') {
        const char hi = s_[i_ + 1];
        if (static_cast<unsigned char>(hi) >= 0x80 || hi == '\\' || hi < c) {
          ok_ = false;
          break;
        }
        for (int x = c; x <= hi; ++x) n.set.set(static_cast<std::size_t>(x));
        i_ += 2;
        continue;
      }
      n.set.set(static_cast<unsigned char>(c));
    }
    if (i_ >= s_.size() || s_[i_] != ']') ok_ = false;
    ++i_;
    // The flip covers all 128 codes, so "[^1]" holds letters and punctuation as well as the nine
    // other digits. In an automaton the extra bits have no effect.
    if (negate) n.set.flip();
    return n;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool ok_ = true;
};

// ---- Thompson automaton and subset construction over the ten digits ----

struct Nfa {
  // States are indices into both vectors, which add() grows together. eps holds the moves that
  // read nothing.
  std::vector<std::vector<int>> eps;
  std::vector<std::vector<std::pair<int, int>>> edges;  // (digit, target)

  int add() {
    eps.emplace_back();
    edges.emplace_back();
    return static_cast<int>(eps.size()) - 1;
  }

  // Returns false when the automaton grows past a sane size.
  bool build(const Node& n, int& start, int& end) {
    // Repeats copy their body once per iteration, so nested counts multiply; this check on entry
    // to each node stops the growth.
    if (eps.size() > 50000) return false;
    switch (n.kind) {
      case Node::kSet:
        start = add();
        end = add();
        // Characters other than digits get no edge. A set without digits therefore leaves its end
        // state unreachable and that part of the pattern cannot match.
        for (int d = 0; d < 10; ++d)
          if (n.set.test(static_cast<std::size_t>('0' + d))) edges[static_cast<std::size_t>(start)].push_back({d, end});
        return true;
      case Node::kConcat: {
        start = add();
        int cur = start;
        for (const auto& child : n.children) {
          int s, e;
          if (!build(child, s, e)) return false;
          eps[static_cast<std::size_t>(cur)].push_back(s);
          cur = e;
        }
        end = cur;
        return true;
      }
      case Node::kAlt: {
        start = add();
        end = add();
        for (const auto& child : n.children) {
          int s, e;
          if (!build(child, s, e)) return false;
          eps[static_cast<std::size_t>(start)].push_back(s);
          eps[static_cast<std::size_t>(e)].push_back(end);
        }
        return true;
      }
      case Node::kRepeat: {
        // "x{2,4}" becomes two copies of x in a row, then two more that can each be skipped by an
        // empty move to the end. The body is built anew for every copy, because a shared one would
        // let a path leave one iteration and continue in another.
        start = add();
        int cur = start;
        for (int k = 0; k < n.min; ++k) {
          int s, e;
          if (!build(n.children.front(), s, e)) return false;
          eps[static_cast<std::size_t>(cur)].push_back(s);
          cur = e;
        }
        if (n.max == -1) {
          int s, e;
          if (!build(n.children.front(), s, e)) return false;
          // Unbounded repeats go round through their own state: from `loop` a path either enters
          // the body again or leaves to the end. The mandatory copies come before it, so "x+"
          // still needs one x.
          const int loop = add();
          eps[static_cast<std::size_t>(cur)].push_back(loop);
          eps[static_cast<std::size_t>(loop)].push_back(s);
          eps[static_cast<std::size_t>(e)].push_back(loop);
          end = add();
          eps[static_cast<std::size_t>(loop)].push_back(end);
          return true;
        }
        end = add();
        for (int k = n.min; k < n.max; ++k) {
          int s, e;
          if (!build(n.children.front(), s, e)) return false;
          eps[static_cast<std::size_t>(cur)].push_back(end);
          eps[static_cast<std::size_t>(cur)].push_back(s);
          cur = e;
        }
        eps[static_cast<std::size_t>(cur)].push_back(end);
        return true;
      }
    }
    return false;
  }

  // Extends a set with every state reachable by empty moves. `mark` is scratch space with one
  // entry per state; it must be all zero on entry and is zeroed again before returning, so one
  // vector serves all calls. The set must hold no duplicates. Sorting makes equal sets compare
  // equal as map keys in compile and allows its binary search for the final state.
  void close(std::vector<int>& set, std::vector<char>& mark) const {
    std::vector<int> stack(set);
    for (int s : set) mark[static_cast<std::size_t>(s)] = 1;
    while (!stack.empty()) {
      const int s = stack.back();
      stack.pop_back();
      for (int t : eps[static_cast<std::size_t>(s)])
        if (!mark[static_cast<std::size_t>(t)]) {
          mark[static_cast<std::size_t>(t)] = 1;
          set.push_back(t);
          stack.push_back(t);
        }
    }
    for (int s : set) mark[static_cast<std::size_t>(s)] = 0;
    std::sort(set.begin(), set.end());
  }
};

// Enumerates a finite pattern's strings in the order a backtracking engine tries them.
bool enumerate(const Node& n, std::vector<std::string>& out) {
  switch (n.kind) {
    case Node::kSet:
      for (std::size_t c = 0; c < 128; ++c)
        if (n.set.test(c)) out.emplace_back(1, static_cast<char>(c));
      return out.size() <= kMaxPrefixStrings;
    case Node::kConcat: {
      // Starts from one empty string, so that the first child's strings are taken over unchanged
      // and an empty concatenation yields the empty string.
      std::vector<std::string> acc{""};
      for (const auto& child : n.children) {
        std::vector<std::string> part;
        if (!enumerate(child, part)) return false;
        // The earlier part varies slowest: all continuations of its first choice are tried before
        // its second choice, as in backtracking.
        std::vector<std::string> next;
        for (const auto& a : acc)
          for (const auto& b : part) {
            next.push_back(a + b);
            if (next.size() > kMaxPrefixStrings) return false;
          }
        acc = std::move(next);
      }
      out.insert(out.end(), acc.begin(), acc.end());
      return out.size() <= kMaxPrefixStrings;
    }
    case Node::kAlt:
      for (const auto& child : n.children)
        if (!enumerate(child, out)) return false;
      return true;
    case Node::kRepeat: {
      if (n.max == -1) return false;
      std::vector<std::string> one;
      if (!enumerate(n.children.front(), one)) return false;
      // Greedy: one more iteration (in the body's order) before stopping.
      std::function<bool(int, std::vector<std::string>&)> rep = [&](int k, std::vector<std::string>& res) {
        if (k < n.max) {
          std::vector<std::string> rest;
          if (!rep(k + 1, rest)) return false;
          for (const auto& a : one)
            for (const auto& b : rest) {
              res.push_back(a + b);
              if (res.size() > kMaxPrefixStrings) return false;
            }
        }
        // Stopping is allowed only from the minimum count on; below it the strings with another
        // iteration are the only ones.
        if (k >= n.min) res.emplace_back();
        return true;
      };
      std::vector<std::string> res;
      if (!rep(0, res)) return false;
      out.insert(out.end(), res.begin(), res.end());
      return out.size() <= kMaxPrefixStrings;
    }
  }
  return false;
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Keeps two cases apart that both return nullopt. An empty pattern means the description matches
// nothing, which is a definite answer; a pattern that does not compile clears `complete`, and
// verdicts based on the plan become kUndecided.
std::optional<DigitAutomaton> compile_or_absent(const std::string& pattern, bool& complete) {
  if (pattern.empty()) return std::nullopt;
  auto a = DigitAutomaton::compile(pattern);
  if (!a) complete = false;
  return a;
}

Desc make_desc(const PhoneNumberDesc& d, bool& complete) {
  Desc desc;
  desc.pattern = compile_or_absent(d.national_number_pattern(), complete);
  desc.lengths.assign(d.possible_length().begin(), d.possible_length().end());
  desc.local_lengths.assign(d.possible_length_local_only().begin(), d.possible_length_local_only().end());
  return desc;
}

// Builds the plan of one region. `complete` is threaded through the helpers and only ever goes
// from true to false, so a single unconvertible pattern is enough to mark the plan.
std::unique_ptr<Plan> make_plan(const PhoneMetadata& md) {
  auto plan = std::make_unique<Plan>();
  bool complete = true;
  plan->region = md.id();
  plan->non_geographic = plan->region == "001";
  plan->country_code = md.country_code();
  plan->country_code_digits = std::to_string(plan->country_code);
  // Without an international prefix in the metadata, the literal "NonMatch" is compiled instead.
  // No digit string starts with it, so consume returns -1. A list left empty by a failed
  // conversion means something else: read_country_code answers kUndecided for it.
  if (md.has_international_prefix()) plan->international_prefix = PrefixList::compile(md.international_prefix());
  else plan->international_prefix = PrefixList::compile("NonMatch");
  plan->has_national_prefix = !md.national_prefix_for_parsing().empty();
  // With a transform rule the prefix is not simply cut off but the number rewritten, which the
  // list cannot do. The list then stays absent while has_national_prefix is true, and
  // strip_national_prefix reports that as undecided.
  if (plan->has_national_prefix && md.national_prefix_transform_rule().empty())
    plan->national_prefix = PrefixList::compile(md.national_prefix_for_parsing());
  plan->general = make_desc(md.general_desc(), complete);
  if (plan->general.lengths.empty()) complete = false;
  // A number is valid when it is of any of these types, so the most frequent come first.
  for (const PhoneNumberDesc* d : {&md.fixed_line(), &md.mobile(), &md.toll_free(), &md.premium_rate(),
                                   &md.shared_cost(), &md.voip(), &md.personal_number(), &md.pager(), &md.uan(),
                                   &md.voicemail()})
    plan->types.push_back(make_desc(*d, complete));
  // Only an optimisation: if the product grows too large, of_any_type stays empty and has_type
  // asks the descriptions one by one. It is skipped for incomplete plans, where a missing pattern
  // would be taken for one that matches nothing.
  if (complete) plan->of_any_type = DigitAutomaton::of_any_type(plan->general, plan->types);
  plan->has_leading_digits = md.has_leading_digits();
  if (plan->has_leading_digits) {
    plan->leading_digits = DigitAutomaton::compile(md.leading_digits());
    if (!plan->leading_digits) complete = false;
  }
  for (const auto& f : md.number_format()) {
    Format format;
    auto pattern = DigitAutomaton::compile(f.pattern());
    if (!pattern) {
      complete = false;
      continue;
    }
    format.pattern = std::move(*pattern);
    if (f.leading_digits_pattern_size() > 0) {
      // Of several leading-digit patterns the last is used, the most detailed one in
      // libphonenumber's metadata.
      format.leading = DigitAutomaton::compile(f.leading_digits_pattern(f.leading_digits_pattern_size() - 1));
      if (!format.leading) complete = false;
    }
    const std::string& rule = f.national_prefix_formatting_rule();
    format.national_prefix_rule = !rule.empty();
    format.national_prefix_optional = f.national_prefix_optional_when_formatting();
    // A rule made of the first group alone, with or without parentheses, writes no national
    // prefix, so such a format does not ask for one.
    format.first_group_only = rule == "$1" || rule == "($1)" || rule == "($1" || rule == "$1)";
    plan->formats.push_back(std::move(format));
  }
  plan->complete = complete;
  return plan;
}


}  // namespace

// Subset construction: a state here is the set of Nfa states reachable by the same digits. For
// "7[48]", state 0 goes to 1 on 7, and 1 goes to 2 on both 4 and 8, because the two moves reach
// the same set. State 2 accepts, so full_match takes "74" and refuses "741", while prefix_match
// takes both.
std::optional<DigitAutomaton> DigitAutomaton::compile(std::string_view pattern) {
  auto node = PatternParser(pattern).parse();
  if (!node) return std::nullopt;
  Nfa nfa;
  int start, final_state;
  if (!nfa.build(*node, start, final_state)) return std::nullopt;
  std::vector<char> mark(nfa.eps.size(), 0);
  std::map<std::vector<int>, std::int32_t> index;
  std::vector<std::vector<int>> sets;
  DigitAutomaton dfa;
  std::vector<int> first{start};
  nfa.close(first, mark);
  index.emplace(first, 0);
  sets.push_back(std::move(first));
  // `sets` doubles as the work queue. Sets are numbered in order of discovery and processed in
  // that order, so the row pushed for `at` is the row of state `at`, and the start state is 0.
  for (std::size_t at = 0; at < sets.size(); ++at) {
    if (sets.size() > kMaxDfaStates) return std::nullopt;
    // A copy, because push_back below may reallocate `sets` and leave a reference dangling.
    const std::vector<int> current = sets[at];
    std::array<std::int32_t, 10> next;
    for (int d = 0; d < 10; ++d) {
      std::vector<int> moved;
      for (int s : current)
        for (const auto& [digit, target] : nfa.edges[static_cast<std::size_t>(s)])
          if (digit == d && !contains(moved, target)) moved.push_back(target);
      if (moved.empty()) {
        // -1 marks a dead end, on which both match methods stop at once.
        next[static_cast<std::size_t>(d)] = -1;
        continue;
      }
      nfa.close(moved, mark);
      auto [it, added] = index.emplace(moved, static_cast<std::int32_t>(sets.size()));
      if (added) sets.push_back(std::move(moved));
      next[static_cast<std::size_t>(d)] = it->second;
    }
    dfa.next_.push_back(next);
    dfa.accept_.push_back(std::binary_search(current.begin(), current.end(), final_state) ? 1 : 0);
  }
  return dfa;
}

// Folds the whole validity test into one automaton: the number must fit the general description
// and at least one type, each in both pattern and length. It walks all component automata in step,
// so has_type later needs a single pass over the digits.
std::optional<DigitAutomaton> DigitAutomaton::of_any_type(const Desc& general, const std::vector<Desc>& types) {
  if (!general.pattern) {  // matches nothing
    DigitAutomaton none;
    none.next_.push_back({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1});
    none.accept_.push_back(0);
    return none;
  }
  // Components: the general description first, then every type that has a pattern. A product
  // state is the depth (digits read) and each component's state (-1: dead).
  std::vector<const Desc*> parts{&general};
  for (const auto& t : types)
    if (t.pattern) parts.push_back(&t);
  // The depth is part of the state for this check: two inputs of different length may reach the
  // same pattern states and still differ in validity. A description without lengths sets no limit
  // of its own.
  auto length_ok = [](const Desc& d, std::size_t depth) {
    return d.lengths.empty() || contains(d.lengths, static_cast<int>(depth));
  };
  std::map<std::vector<std::int32_t>, std::int32_t> index;
  std::vector<std::vector<std::int32_t>> states;
  std::vector<std::int32_t> first(parts.size() + 1, 0);
  index.emplace(first, 0);
  states.push_back(first);
  DigitAutomaton dfa;
  for (std::size_t at = 0; at < states.size(); ++at) {
    if (states.size() > kMaxDfaStates) return std::nullopt;
    const std::vector<std::int32_t> current = states[at];
    const std::size_t depth = static_cast<std::size_t>(current[0]);
    // Entry 0 is the depth, so component i sits at i + 1, and current[1] is the general
    // description.
    bool accept = current[1] >= 0 && parts[0]->pattern->accept_[static_cast<std::size_t>(current[1])] &&
                  length_ok(*parts[0], depth);
    bool any = false;
    for (std::size_t i = 1; i < parts.size() && accept && !any; ++i)
      any = current[i + 1] >= 0 && parts[i]->pattern->accept_[static_cast<std::size_t>(current[i + 1])] &&
            length_ok(*parts[i], depth);
    std::array<std::int32_t, 10> next;
    for (int d = 0; d < 10; ++d) {
      next[static_cast<std::size_t>(d)] = -1;
      // No moves leave depth 17, the longest national number, which also keeps the product finite
      // when a pattern has an unbounded repeat.
      if (depth >= kMaxLengthForNsn || current[1] < 0) continue;
      std::vector<std::int32_t> moved(current.size());
      moved[0] = static_cast<std::int32_t>(depth + 1);
      bool alive = false;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::int32_t s = current[i + 1];
        moved[i + 1] = s < 0 ? -1 : parts[i]->pattern->next_[static_cast<std::size_t>(s)][static_cast<std::size_t>(d)];
        alive = alive || (i > 0 && moved[i + 1] >= 0);
      }
      // Once the general description or all types are dead, no further digit can lead to
      // acceptance. Dropping the state here keeps the product small.
      if (moved[1] < 0 || !alive) continue;
      auto [it, added] = index.emplace(moved, static_cast<std::int32_t>(states.size()));
      if (added) states.push_back(std::move(moved));
      next[static_cast<std::size_t>(d)] = it->second;
    }
    dfa.next_.push_back(next);
    dfa.accept_.push_back(accept && any ? 1 : 0);
  }
  return dfa;
}

// Needs the whole input to be digits and to end in an accepting state. The subtraction is
// unsigned, so characters below '0' wrap to large values and one comparison refuses every
// non-digit.
bool DigitAutomaton::full_match(std::string_view digits) const {
  std::int32_t s = 0;
  for (char c : digits) {
    const unsigned d = static_cast<unsigned char>(c) - '0';
    if (d > 9) return false;
    s = next_[static_cast<std::size_t>(s)][d];
    if (s < 0) return false;
  }
  return accept_[static_cast<std::size_t>(s)] != 0;
}

// True as soon as some beginning of the digits is accepted; what follows is not looked at. A
// pattern that accepts the empty string matches any input.
bool DigitAutomaton::prefix_match(std::string_view digits) const {
  std::int32_t s = 0;
  if (accept_[0]) return true;
  for (char c : digits) {
    const unsigned d = static_cast<unsigned char>(c) - '0';
    if (d > 9) return false;
    s = next_[static_cast<std::size_t>(s)][d];
    if (s < 0) return false;
    if (accept_[static_cast<std::size_t>(s)]) return true;
  }
  return false;
}

std::optional<PrefixList> PrefixList::compile(std::string_view pattern) {
  auto node = PatternParser(pattern).parse();
  if (!node) return std::nullopt;
  PrefixList list;
  if (!enumerate(*node, list.strings_)) return std::nullopt;
  return list;
}

// Returns the length of the first listed string that begins the text. 0 means that the empty
// string was reached in the list, -1 that nothing fits, so callers must test for a negative value
// and not for zero.
int PrefixList::consume(std::string_view text) const {
  for (const auto& s : strings_)
    if (s.empty() || (!text.empty() && text[0] == s[0] && text.starts_with(s))) return static_cast<int>(s.size());
  return -1;
}

bool Desc::matches(std::string_view nsn) const {
  if (!lengths.empty() && !contains(lengths, static_cast<int>(nsn.size()))) return false;
  return pattern && pattern->full_match(nsn);
}

bool Plan::general_pattern(std::string_view digits) const { return general.pattern && general.pattern->full_match(digits); }

// Judges the digit count alone. It relies on the lengths being in ascending order, as the metadata
// lists them: with 7 and 10 possible, 6 is too short, 11 too long and 8 invalid. Local-only
// lengths are tested first, so 6 gives kLocalOnly if it is listed there. A first length of -1 is
// the metadata's mark for "no numbers".
Length Plan::test_length(std::string_view nsn) const {
  const std::vector<int>& possible = general.lengths;
  if (possible.empty() || possible.front() == -1) return Length::kInvalid;
  const int n = static_cast<int>(nsn.size());
  if (contains(general.local_lengths, n)) return Length::kLocalOnly;
  if (possible.front() == n) return Length::kPossible;
  if (possible.front() > n) return Length::kTooShort;
  if (possible.back() < n) return Length::kTooLong;
  return std::find(possible.begin() + 1, possible.end(), n) != possible.end() ? Length::kPossible : Length::kInvalid;
}

// Both branches apply the same rule; the automaton is the quicker way when it could be built.
bool Plan::has_type(std::string_view nsn) const {
  if (of_any_type) return of_any_type->full_match(nsn);
  if (!general.matches(nsn)) return false;
  return std::any_of(types.begin(), types.end(), [&](const Desc& d) { return d.matches(nsn); });
}

const Plans& Plans::instance() {
  static const Plans plans;
  return plans;
}

// The order counts: the collection is parsed first, the two look-up maps are filled from it, and
// the loop over calling codes then resolves region names through those maps. Metadata pointers
// stay usable because collection_ lives as long as the plans.
Plans::Plans() : collection_(std::make_unique<PhoneMetadataCollection>()) {
  collection_->ParseFromArray(i18n::phonenumbers::metadata_get(), i18n::phonenumbers::metadata_size());
  for (const auto& md : collection_->metadata()) {
    // Held by pointer, so the addresses stored in the maps survive the growth of plans_.
    plans_.push_back(std::make_unique<Lazy>());
    plans_.back()->metadata = &md;
    if (md.id() == "001") non_geographic_[md.country_code()] = plans_.back().get();
    else by_region_[md.id()] = plans_.back().get();
  }
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  regions_.resize(1000);
  plans_by_code_.resize(regions_.size());
  any_leading_digits_.resize(regions_.size());
  shortest_valid_.assign(regions_.size(), 0);
  for (std::size_t cc = 1; cc < regions_.size(); ++cc) {
    std::list<std::string> list;
    util.GetRegionCodesForCountryCallingCode(static_cast<int>(cc), &list);
    regions_[cc].assign(list.begin(), list.end());
    for (const auto& r : regions_[cc]) {
      Lazy* lazy = nullptr;
      if (r == "001") {
        auto it = non_geographic_.find(static_cast<int>(cc));
        if (it != non_geographic_.end()) lazy = it->second;
      } else {
        auto it = by_region_.find(r);
        if (it != by_region_.end()) lazy = it->second;
      }
      // Pushed even when null, so that the entries stay parallel to regions_[cc] and the first one
      // still belongs to the main region.
      plans_by_code_[cc].push_back(lazy);
      if (!lazy) continue;
      // Valid numbers have one of the general description's lengths (shortest first).
      const auto& lengths = lazy->metadata->general_desc().possible_length();
      // Missing lengths and -1 both become 0, and with a shortest length of 0 too_short_for never
      // rules a number out.
      const int shortest = lengths.empty() ? 0 : std::max(lengths.Get(0), 0);
      // The first region sets the value and later ones can only lower it: 10 followed by 7 gives
      // 7.
      if (plans_by_code_[cc].size() == 1 || shortest < shortest_valid_[cc]) shortest_valid_[cc] = shortest;
    }
    if (regions_[cc].size() > 1) any_leading_digits_[cc] = std::make_unique<LazyUnion>();
  }
}

Plans::~Plans() = default;

// Builds the plan on the first request; other threads asking for the same region wait in call_once
// and then read the finished plan. The pointer stays valid as long as this object.
const Plan* Plans::get(Lazy* lazy) const {
  if (!lazy) return nullptr;
  std::call_once(lazy->once, [lazy] { lazy->plan = make_plan(*lazy->metadata); });
  return lazy->plan.get();
}

// One automaton for the leading digits of all regions sharing a calling code. It stays empty if a
// region's plan is missing or incomplete, if no region has leading digits, or if the joined
// pattern does not compile; is_valid then asks every region. The code is used as an index
// unchecked, so callers must have tested its range.
const std::optional<DigitAutomaton>& Plans::any_leading_digits(int country_code) const {
  static const std::optional<DigitAutomaton> kNone;
  LazyUnion* u = any_leading_digits_[static_cast<std::size_t>(country_code)].get();
  if (!u) return kNone;
  std::call_once(u->once, [&] {
    std::string any;
    for (Lazy* lazy : plans_by_code_[static_cast<std::size_t>(country_code)]) {
      const Plan* plan = get(lazy);
      if (!plan || !plan->complete) return;
      if (!plan->has_leading_digits) continue;
      any += (any.empty() ? "(?:" : "|(?:") + lazy->metadata->leading_digits() + ")";
    }
    if (!any.empty()) u->automaton = DigitAutomaton::compile(any);
  });
  return u->automaton;
}

// "001" is not found here, as non-geographic plans are keyed by calling code; for_calling_code
// handles both kinds.
const Plan* Plans::region(std::string_view code) const {
  auto it = by_region_.find(std::string(code));
  return it == by_region_.end() ? nullptr : get(it->second);
}

const Plan* Plans::for_calling_code(int country_code, std::string_view region_code) const {
  if (region_code == "001") {
    auto it = non_geographic_.find(country_code);
    return it == non_geographic_.end() ? nullptr : get(it->second);
  }
  return region(region_code);
}

const std::vector<std::string>& Plans::regions(int country_code) const {
  static const std::vector<std::string> kNone;
  if (country_code <= 0 || country_code >= static_cast<int>(regions_.size())) return kNone;
  return regions_[static_cast<std::size_t>(country_code)];
}

const std::string& Plans::main_region(int country_code) const {
  static const std::string kNone;
  const auto& list = regions(country_code);
  return list.empty() ? kNone : list.front();
}

const Plan* Plans::main_plan(int country_code) const {
  if (country_code <= 0 || country_code >= static_cast<int>(plans_by_code_.size())) return nullptr;
  const auto& list = plans_by_code_[static_cast<std::size_t>(country_code)];
  return list.empty() ? nullptr : get(list.front());
}

// A cheap early refusal, true only when certain. With a shortest length of 10, seven digits are
// refused unless a plus sign or an international prefix may lead to another country's numbers. An
// absent prefix list counts as uncertain and gives false.
bool Plans::too_short_for(const Plan& default_plan, std::string_view digits, bool plus) const {
  if (plus || default_plan.country_code <= 0 || default_plan.country_code >= static_cast<int>(shortest_valid_.size()))
    return false;
  if (digits.size() >= static_cast<std::size_t>(shortest_valid_[static_cast<std::size_t>(default_plan.country_code)]))
    return false;
  return default_plan.international_prefix && default_plan.international_prefix->consume(digits) < 0;
}

// Tries one, two and then three digits. In "4420..." 4 is no calling code but 44 is, so it returns
// 44 with a length of 2. Calling codes never begin with 0. On a result of 0 `length` is left
// untouched.
int Plans::extract_country_code(std::string_view digits, std::size_t* length) const {
  if (digits.empty() || digits[0] == '0') return 0;
  int cc = 0;
  for (std::size_t i = 1; i <= 3 && i <= digits.size(); ++i) {
    cc = cc * 10 + (digits[i - 1] - '0');
    if (known_calling_code(cc)) {
      *length = i;
      return cc;
    }
  }
  return 0;
}

// Three outcomes: nullopt when the prefix cannot be judged, false when nothing is removed, true
// when `digits` has been moved past the prefix. The caller's view changes only in the last case.
std::optional<bool> Plans::strip_national_prefix(const Plan& plan, std::string_view& digits) const {
  if (digits.empty() || !plan.has_national_prefix) return false;
  if (!plan.national_prefix) return std::nullopt;
  const int k = plan.national_prefix->consume(digits);
  if (k < 0) return false;
  const std::string_view rest = digits.substr(static_cast<std::size_t>(k));
  // A prefix is kept if removing it would spoil a number that fits as written. With prefix 8 and
  // ten-digit numbers, 8001234567 stays whole, because the nine digits left would no longer fit.
  if (plan.general_pattern(digits) && !plan.general_pattern(rest)) return false;
  digits = rest;
  return true;
}

// Decides where the country code comes from and records it in result->source. With kDefault the
// code is left at 0 for parse to fill in. `national` is a view into the digits passed in, so their
// buffer must outlive it.
Plans::Read Plans::read_country_code(const Plan& default_plan, std::string_view full, bool plus, Number* result,
                                     std::string_view* national) const {
  if (plus) {
    result->source = Source::kPlus;
  } else {
    if (!default_plan.international_prefix) return Read::kUndecided;
    const int k = default_plan.international_prefix->consume(full);
    // An international prefix counts only when the digit after it is not 0.
    if (k >= 0 && !(static_cast<std::size_t>(k) < full.size() && full[static_cast<std::size_t>(k)] == '0')) {
      result->source = Source::kIdd;
      full.remove_prefix(static_cast<std::size_t>(k));
    } else {
      result->source = Source::kDefault;
    }
  }
  if (result->source != Source::kDefault) {
    // After a plus sign or an international prefix, two digits or fewer cannot hold a code and a
    // number.
    if (full.size() <= kMinLengthForNsn) return Read::kError;
    std::size_t length = 0;
    result->country_code = extract_country_code(full, &length);
    if (result->country_code == 0) return Read::kInvalidCode;
    *national = full.substr(length);
    return Read::kOk;
  }
  *national = full;
  result->country_code = 0;
  // A number that starts with the region's own calling code, written without a plus sign.
  if (full.starts_with(default_plan.country_code_digits)) {
    std::string_view potential = full.substr(default_plan.country_code_digits.size());
    if (!strip_national_prefix(default_plan, potential)) return Read::kUndecided;
    // The leading code is removed only if that turns a misfit into a fit, or if the digits are too
    // long as they stand. With code 7 and ten-digit numbers, 74951234567 does not fit but
    // 4951234567 does, so the 7 is read as the country code.
    if ((!default_plan.general_pattern(full) && default_plan.general_pattern(potential)) ||
        default_plan.test_length(full) == Length::kTooLong) {
      result->source = Source::kWithoutPlus;
      result->country_code = default_plan.country_code;
      *national = potential;
    }
  }
  return Read::kOk;
}

// Reads a candidate as a number written in default_plan's region. `out` is written only with kYes.
// `international` is cleared at the start and may already be true when a later length check
// returns kNo.
Verdict Plans::parse(std::string_view candidate, const Plan& default_plan, Number* out, bool* international) const {
  if (international) *international = false;
  if (!default_plan.complete) return Verdict::kUndecided;
  // Besides matching the library's limit, this guarantees that the digits fit into `buffer` below.
  if (candidate.size() > kMaxInputLength) return Verdict::kNo;
  // The possible number: from the first plus sign or digit to the last digit.
  std::size_t begin = 0;
  while (begin < candidate.size() && candidate[begin] != '+' && !(candidate[begin] >= '0' && candidate[begin] <= '9'))
    ++begin;
  std::size_t end = candidate.size();
  while (end > begin && !std::isalnum(static_cast<unsigned char>(candidate[end - 1])) && candidate[end - 1] != '#')
    --end;
  const std::string_view number = candidate.substr(begin, end - begin);
  if (number.size() < kMinLengthForNsn) return Verdict::kNo;
  // Viable: two digits alone, or leading plus signs and at least three digits among punctuation.
  std::size_t plus = 0;
  while (plus < number.size() && number[plus] == '+') ++plus;
  const std::string_view body = number.substr(plus);
  const bool two_digits = number.size() == 2 && std::isdigit(static_cast<unsigned char>(number[0])) &&
                          std::isdigit(static_cast<unsigned char>(number[1]));
  const std::size_t digit_count = static_cast<std::size_t>(
      std::count_if(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; }));
  // A plus sign is accepted only in front; one between the digits refuses the candidate.
  if (!two_digits && (body.find('+') != std::string_view::npos || digit_count < 3)) return Verdict::kNo;

  Number result;
  std::string_view national;
  const Plan* plan = &default_plan;
  char buffer[kMaxInputLength];
  std::size_t count = 0;
  // Punctuation is dropped here, so "8 (495) 123-45-67" continues as 84951234567.
  for (char c : body)
    if (c >= '0' && c <= '9') buffer[count++] = c;
  const std::string_view full(buffer, count);
  Read read = read_country_code(default_plan, full, plus > 0, &result, &national);
  // An unknown calling code after a plus sign: read again as if the plus were not there.
  if (read == Read::kInvalidCode && plus > 0) {
    // The reset clears the kPlus source of the failed attempt. With 011 as international prefix,
    // "+01144..." fails first because no code begins with 0, and the second reading finds 44 after
    // the prefix. A second reading that yields no country code is refused.
    result = Number();
    read = read_country_code(default_plan, full, false, &result, &national);
    if (read == Read::kUndecided) return Verdict::kUndecided;
    if (read != Read::kOk || result.source == Source::kDefault) return Verdict::kNo;
  }
  if (read == Read::kUndecided) return Verdict::kUndecided;
  if (read != Read::kOk) return Verdict::kNo;
  if (international && result.source == Source::kPlus) *international = true;
  const bool from_code = result.source != Source::kDefault;
  if (!from_code) result.country_code = default_plan.country_code;
  if (from_code) {
    const Plan* main = main_plan(result.country_code);
    // With a code of its own, the number is read by the rules of that code's main region, not
    // those of the default region.
    if (main != &default_plan) plan = main;
    if (!plan) return Verdict::kUndecided;
  }
  if (!plan->complete) return Verdict::kUndecided;
  if (national.size() < kMinLengthForNsn) return Verdict::kNo;
  std::string_view potential = national;
  if (!strip_national_prefix(*plan, potential)) return Verdict::kUndecided;
  // The stripped form is taken only if its length is possible or too long. With prefix 8 and
  // ten-digit numbers, 84951234567 becomes 4951234567, but 8495123 keeps its 8, as six digits
  // would be too short.
  const Length length = plan->test_length(potential);
  if (length != Length::kTooShort && length != Length::kLocalOnly && length != Length::kInvalid)
    national = potential;
  if (national.size() < kMinLengthForNsn || national.size() > kMaxLengthForNsn) return Verdict::kNo;
  // Copied, because `national` points into the local buffer.
  result.nsn.assign(national);
  *out = std::move(result);
  return Verdict::kYes;
}

// First finds the region the number belongs to, then asks whether that region has a type for it.
// With a single region the search falls away. With several, the list order decides: the first
// region whose leading digits begin the number, or which has none and knows the number, is taken.
Verdict Plans::is_valid(const Number& number) const {
  if (number.country_code <= 0 || number.country_code >= static_cast<int>(plans_by_code_.size())) return Verdict::kNo;
  const auto& list = plans_by_code_[static_cast<std::size_t>(number.country_code)];
  if (list.empty()) return Verdict::kNo;
  const Plan* plan = nullptr;
  if (list.size() == 1) {
    plan = get(list.front());
    if (!plan) return Verdict::kNo;
  } else {
    // Most numbers of a shared code belong to the regions without leading digits (the US
    // for +1, Russia for +7): when no region's leading digits begin the number, only those
    // are asked.
    const auto& any = any_leading_digits(number.country_code);
    const bool leading = !any || any->prefix_match(number.nsn);
    for (Lazy* lazy : list) {
      const Plan* p = get(lazy);
      // An unreadable region ends the search, since it might have claimed the number before a
      // later one. A complete plan with has_leading_digits also holds the automaton used below,
      // because make_plan clears `complete` when it does not compile.
      if (!p || !p->complete) return Verdict::kUndecided;
      if (!leading && p->has_leading_digits) continue;
      if (p->has_leading_digits) {
        if (p->leading_digits->prefix_match(number.nsn)) {
          plan = p;
          break;
        }
      } else if (p->has_type(number.nsn)) {
        plan = p;
        break;
      }
    }
    if (!plan) return Verdict::kNo;
  }
  if (!plan->complete) return Verdict::kUndecided;
  return plan->has_type(number.nsn) ? Verdict::kYes : Verdict::kNo;
}

// Asks whether a number written without any country code lacks a national prefix its format calls
// for. Numbers with another source pass at once, as do non-geographic codes and codes without a
// plan.
Verdict Plans::national_prefix_present_if_required(const Number& number, std::string_view raw_digits) const {
  if (number.source != Source::kDefault) return Verdict::kYes;
  const Plan* plan = main_plan(number.country_code);
  if (!plan || plan->non_geographic) return Verdict::kYes;
  if (!plan->complete) return Verdict::kUndecided;
  // The answer is "present" whenever the written digits begin with a national prefix, so the
  // number's format is looked for only when they do not.
  std::string_view digits = raw_digits;
  const auto stripped = strip_national_prefix(*plan, digits);
  if (!stripped) return Verdict::kUndecided;
  if (*stripped) return Verdict::kYes;
  const Format* format = nullptr;
  for (const auto& f : plan->formats) {
    // The first format whose leading digits begin the number and whose pattern covers all of it is
    // the one that counts, so the order of the metadata is significant.
    if (f.leading && !f.leading->prefix_match(number.nsn)) continue;
    if (f.pattern.full_match(number.nsn)) {
      format = &f;
      break;
    }
  }
  // No prefix was written at this point. That is fine when no format applies, or when the format
  // has no rule, makes the prefix optional or prints the first group alone; otherwise the prefix
  // was due.
  if (!format || !format->national_prefix_rule || format->national_prefix_optional || format->first_group_only)
    return Verdict::kYes;
  return *stripped ? Verdict::kYes : Verdict::kNo;
}

// A weaker test than is_valid: it looks only at the length under the main region's plan, and a
// local-only length counts as possible.
Verdict Plans::is_possible(const Number& number) const {
  if (main_region(number.country_code).empty()) return Verdict::kNo;
  const Plan* plan = main_plan(number.country_code);
  if (!plan || !plan->complete) return Verdict::kUndecided;
  const Length length = plan->test_length(number.nsn);
  return length == Length::kPossible || length == Length::kLocalOnly ? Verdict::kYes : Verdict::kNo;
}

}  // namespace quorvel::phone_plan
