// Compiles patterns with PCRE2 and turns its raw offsets into Match objects. The public search
// functions check the subject's UTF-8, or rely on the caller having done so, and then go through
// match_at, which borrows the calling thread's scratch memory and copies the offsets out before
// returning. A compiled pattern is not changed by matching, which is what lets threads share it.
// The width macro must come before pcre2.h, since it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/text/regex.h"

#include <pcre2.h>

#include <stdexcept>

#include "core/text/utf8.h"

namespace quorvel {
namespace {

pcre2_code* as_code(void* p) { return static_cast<pcre2_code*>(p); }

// One JIT stack and match context per thread: complex patterns overflow the default 32 KiB.
// A match data block with room for kSharedPairs groups is reused by every match on the thread
// instead of one allocation per call; patterns with more groups get their own.
constexpr std::uint32_t kSharedPairs = 64;

// Scratch memory that a match writes to, so it cannot live in the shared Regex. A failed
// allocation leaves a null pointer: match_at then creates its own data block, and PCRE2 takes a
// null context as its defaults.
struct ThreadMatchState {
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_match_data* data = nullptr;
  ThreadMatchState() {
    data = pcre2_match_data_create(kSharedPairs, nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    context = pcre2_match_context_create(nullptr);
    // The context only refers to the stack, so the stack must outlive it; the destructor frees the
    // context first.
    if (stack && context) pcre2_jit_stack_assign(context, nullptr, stack);
    // Bound backtracking on hostile input instead of hanging.
    if (context) pcre2_set_match_limit(context, 10'000'000);
  }
  ~ThreadMatchState() {
    if (data) pcre2_match_data_free(data);
    if (context) pcre2_match_context_free(context);
    if (stack) pcre2_jit_stack_free(stack);
  }
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

}  // namespace

// An empty view can also mean a group that matched empty text; matched() and span() tell the two
// apart.
std::string_view Regex::Match::group(std::size_t i) const {
  if (i >= groups_.size() || !groups_[i].matched) return {};
  return subject_.substr(groups_[i].start, groups_[i].end - groups_[i].start);
}

std::string_view Regex::Match::group(std::string_view name) const {
  int n = regex_->group_number(name);
  return n < 0 ? std::string_view{} : group(static_cast<std::size_t>(n));
}

std::optional<Regex::Group> Regex::Match::span(std::string_view name) const {
  int n = regex_->group_number(name);
  if (n < 0 || static_cast<std::size_t>(n) >= groups_.size() || !groups_[n].matched) return std::nullopt;
  return groups_[n];
}

bool Regex::Match::matched(std::string_view name) const { return span(name).has_value(); }

Regex::Regex(std::string_view pattern, std::uint32_t flags) : pattern_(pattern) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & kCaseless) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  if (flags & kExtended) options |= PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options, &error,
                                   &error_offset, nullptr);
  if (!code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    throw std::invalid_argument("invalid pattern at offset " + std::to_string(error_offset) + ": " +
                                reinterpret_cast<const char*>(buffer) + " in " + pattern_);
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter if JIT is unavailable
  // Kept for match_at, which uses it to choose a data block and size the group list.
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures_);
  code_ = code;
}

Regex::~Regex() {
  if (code_) pcre2_code_free(as_code(code_));
}

Regex::Regex(Regex&& other) noexcept
    : pattern_(std::move(other.pattern_)), code_(other.code_), captures_(other.captures_) {
  // Leaves one owner of the compiled code, otherwise both destructors would free it.
  other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    if (code_) pcre2_code_free(as_code(code_));
    pattern_ = std::move(other.pattern_);
    code_ = other.code_;
    captures_ = other.captures_;
    other.code_ = nullptr;
  }
  return *this;
}

int Regex::group_number(std::string_view name) const {
  // PCRE2 wants a name ending in a null byte, which a string_view does not promise.
  std::string n(name);
  int rc = pcre2_substring_number_from_name(as_code(code_), reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? -1 : rc;
}

std::optional<Regex::Match> Regex::match_at(std::string_view subject, std::size_t from, std::uint32_t options) const {
  ThreadMatchState& state = thread_state();
  const std::uint32_t captures = captures_;
  // Group 0, the whole match, takes a pair too, so 63 captures fill the 64 pairs exactly and 64
  // captures need a separate block.
  const bool shared = state.data && captures < kSharedPairs;
  pcre2_match_data* data = shared ? state.data : pcre2_match_data_create_from_pattern(as_code(code_), nullptr);
  if (!data) return std::nullopt;
  // The whole subject is passed with an offset, not a substring, so lookbehind and \b can see the
  // text before `from`. With the UTF check off, invalid UTF-8 or an offset inside a character is
  // undefined behaviour.
  int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       options | PCRE2_NO_UTF_CHECK, data, state.context);
  std::optional<Match> result;
  // Negative codes cover errors, such as reaching the match limit, as well as a plain mismatch;
  // both come back as no result.
  if (rc >= 0) {
    Match& m = result.emplace();
    // The match borrows the subject's bytes and points at this Regex, so the text must outlive it,
    // and named lookups need the Regex to stay alive and in place.
    m.subject_ = subject;
    m.regex_ = this;
    // Only the pattern's own groups: the shared block may be larger.
    const std::uint32_t pairs = captures + 1;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    m.groups_.resize(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
      if (ovector[2 * i] != PCRE2_UNSET) m.groups_[i] = Group{ovector[2 * i], ovector[2 * i + 1], true};
    }
  }
  if (!shared) pcre2_match_data_free(data);
  return result;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t from) const {
  // `from` may equal the size: a pattern such as "$" can still match empty at the end.
  if (from > subject.size() || !utf8::is_valid(subject)) return std::nullopt;
  return match_at(subject, from, 0);
}

std::optional<Regex::Match> Regex::full_match(std::string_view subject) const {
  if (!utf8::is_valid(subject)) return std::nullopt;
  // The end anchor is part of matching, not a check afterwards, so "a|ab" backtracks to its second
  // branch and accepts "ab".
  auto m = match_at(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  return m;
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  // Validate once; every match below skips PCRE2's own per-call check.
  if (!utf8::is_valid(subject)) return {};
  return find_all_in_valid(subject);
}

// On "baa", the pattern "a*" gives [0,0), then [1,3), then [3,3). Without the extra step after an
// empty match the loop would find the same one forever.
std::vector<Regex::Match> Regex::find_all_in_valid(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = match_at(subject, pos, 0);
    if (!m) break;
    // Both offsets are read before the match is moved into the list, which takes its groups away.
    std::size_t end = m->end();
    std::size_t start = m->start();
    out.push_back(std::move(*m));
    if (end == start) {
      if (end >= subject.size()) break;
      pos = end + utf8::sequence_length(static_cast<unsigned char>(subject[end]));
    } else {
      pos = end;
    }
  }
  return out;
}

}  // namespace quorvel
