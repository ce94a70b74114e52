/*
 * Appends feedback, detector and crash records as JSON lines to one file per kind and UTC day, and
 * validates such lines when they are read back. write_feedback and write_crash build a record,
 * pass it through the same validator that the parsing functions use, and only then call
 * append_line; log_detector_overreach formats its line itself and does not validate it. An entity
 * and the text around it enter a feedback record as digests, a length and word counts, and an
 * error's messages enter a crash record as one digest.
 */
#include "core/audit/logs.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <regex>
#include <system_error>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::audit {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 8> kFormats = {"docx", "pdf", "xlsx", "txt", "md", "csv", "html", "rtf"};
constexpr std::array<std::string_view, 15> kFeedbackTypes = {
    "PERSON", "COMPANY", "ADDRESS", "DATE", "EMAIL", "PHONE", "NUMBER", "DATA",
    "CRYPTO", "AMOUNT", "RATE", "DURATION", "INTERNAL_CODE", "JOB_TITLE", "PRODUCT"};
// The first nine feedback types; a false positive of type AMOUNT, for instance, is recorded as
// DATA.
constexpr std::array<std::string_view, 9> kUnmaskTypes = {"PERSON", "COMPANY", "ADDRESS", "DATE", "EMAIL",
                                                          "PHONE",  "NUMBER",  "DATA",    "CRYPTO"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

std::string hex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest throws, so no hash of unset bytes reaches a record.
  if (!EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  return hex(md, len);
}

std::tm utc_tm(Clock::time_point tp, long long& micros) {
  // floor, not truncation, keeps micros between 0 and 999999 even before 1970: -0.25 s becomes
  // second -1 plus 750000 microseconds.
  auto secs = std::chrono::floor<std::chrono::seconds>(tp);
  micros = std::chrono::duration_cast<std::chrono::microseconds>(tp - secs).count();
  std::time_t t = Clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// "2024-03-05T10:11:12.123456Z", or with "+00:00" and the fraction only when non-zero.
std::string iso_time(Clock::time_point tp, bool zulu) {
  long long micros = 0;
  std::tm tm = utc_tm(tp, micros);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  // Padding to six digits matters: 5 microseconds must read .000005, and is_datetime allows at
  // most six.
  if (zulu || micros) {
    std::snprintf(buf, sizeof buf, ".%06lld", micros);
    out += buf;
  }
  return out + (zulu ? "Z" : "+00:00");
}

std::string utc_date(Clock::time_point tp) {
  long long micros = 0;
  std::tm tm = utc_tm(tp, micros);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// One whole line per write(2) on an O_APPEND descriptor, so concurrent writers of the
// process never interleave inside a line.
fs::path append_line(const fs::path& dir, const std::string& kind, Clock::time_point at, const std::string& line) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
  }
  // The day comes from the record's time, not the moment of writing: kind "crash" on 5 March 2024
  // goes to crash-2024-03-05.jsonl.
  const fs::path path = dir / (kind + "-" + utc_date(at) + ".jsonl");
  // O_NOFOLLOW makes the open fail if the final name is a symbolic link; 0600 applies only when
  // the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  const std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A signal before any byte was written is no error, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

std::string utf8_prefix(std::string_view s, int n) {
  const int len = static_cast<int>(utf8::length(s));
  return utf8::substr_cp(s, 0, std::min(n, len));
}

std::string utf8_suffix(std::string_view s, int n) {
  const int len = static_cast<int>(utf8::length(s));
  const int from = std::max(0, len - n);
  return utf8::substr_cp(s, from, len);
}

std::string strip_ascii_punctuation(const std::string& w) {
  // The test c > 0 keeps the bytes of multi-byte characters out where char is signed, so only
  // ASCII marks are stripped: "(ACME)," gives "ACME", and marks inside a word stay.
  auto punct = [](char c) { return c > 0 && std::ispunct(static_cast<unsigned char>(c)); };
  std::size_t b = 0, e = w.size();
  while (b < e && punct(w[b])) ++b;
  while (e > b && punct(w[e - 1])) --e;
  return w.substr(b, e - b);
}

// Letters, digits and underscore only, lower-cased.
std::string compact_form(std::string_view s) {
  // Spaces and punctuation vanish, so "Jean-Luc" and "Jean Luc" both become "jeanluc" and can be
  // compared however they are written.
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = utf8::next(s, pos);
    if (unicode::is_alnum(c) || c == U'_') utf8::append(out, c);
  }
  return unicode::to_lower(out);
}

// No words give an empty hash and count 0, the pair that digest_or_empty and the 0 to 3 range let
// through.
struct Window {
  std::string hash;
  int count = 0;
};

// Takes the three words nearest the entity: for "a b c d e" the last flag gives "c d e", for text
// before it, and otherwise "a b c". Words are joined by single spaces, so line breaks and
// indentation do not change the hash.
Window window(const std::string& redacted, bool last) {
  std::vector<std::string> words = unicode::split_whitespace(redacted);
  if (words.size() > 3) {
    if (last)
      words.erase(words.begin(), words.end() - 3);
    else
      words.resize(3);
  }
  if (words.empty()) return {};
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
  return {digest(joined), static_cast<int>(words.size())};
}

// ---- validation ---------------------------------------------------------------------------

[[noreturn]] void fail(const std::string& field, const std::string& why) { throw ValidationError(field + ": " + why); }

bool is_digest(const ordered_json& v) {
  static const std::regex re("^sha256:[0-9a-f]{64}$");
  return v.is_string() && std::regex_match(v.get_ref<const std::string&>(), re);
}

bool is_datetime(const ordered_json& v) {
  static const std::regex re(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,6})?(Z|[+-]\d{2}:\d{2})$)");
  return v.is_string() && std::regex_match(v.get_ref<const std::string&>(), re);
}

bool is_version(const ordered_json& v) {
  static const std::regex re(R"(^\d+\.\d+\.\d+$)");
  return v.is_string() && std::regex_match(v.get_ref<const std::string&>(), re);
}

// Has to run before the field checks: they index a const object, where operator[] on a missing key
// is undefined behaviour. Missing fields are reported before extra ones, and an unlisted key is an
// error, so a record cannot carry stray data.
void require_fields(const ordered_json& j, const std::vector<std::string>& fields, const std::string& what) {
  if (!j.is_object()) throw ValidationError(what + ": not a JSON object");
  for (const auto& f : fields)
    if (!j.contains(f)) fail(f, "field required");
  for (const auto& [key, _] : j.items())
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) fail(key, "extra fields not permitted");
}

const std::string& str(const ordered_json& j, const char* field) {
  if (!j[field].is_string()) fail(field, "must be a string");
  return j[field].get_ref<const std::string&>();
}

long long integer(const ordered_json& j, const char* field, long long lo, long long hi) {
  if (!j[field].is_number_integer()) fail(field, "must be an integer");
  const long long v = j[field].get<long long>();
  if (v < lo || v > hi) fail(field, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
  return v;
}

void envelope(const ordered_json& j) {
  if (!is_datetime(j["timestamp"])) fail("timestamp", "must be an ISO 8601 date-time");
  if (!is_version(j["quorvel_version"])) fail("quorvel_version", "must match ^\\d+\\.\\d+\\.\\d+$");
  str(j, "session_id");
}

void digest_or_empty(const ordered_json& j, const char* field) {
  if (!(j[field].is_string() && j[field].get_ref<const std::string&>().empty()) && !is_digest(j[field]))
    fail(field, "must be a sha256 digest or empty");
}

const std::vector<std::string> kEnvelope = {"timestamp", "quorvel_version", "session_id"};

std::vector<std::string> with_envelope(std::vector<std::string> fields) {
  fields.insert(fields.begin(), kEnvelope.begin(), kEnvelope.end());
  return fields;
}

const std::vector<std::string>& mask_added_fields() {
  static const auto f = with_envelope(
      {"event", "document_format", "language_hint", "token_type_chosen_by_user", "active_detectors",
       "missed_text_length", "context_hash", "context_preceding_3_words", "context_following_3_words",
       "context_preceding_hash", "context_following_hash", "context_preceding_word_count",
       "context_following_word_count", "position_in_document"});
  return f;
}
const std::vector<std::string>& unmask_fields() {
  static const auto f = with_envelope({"event", "token_type_unmask_reason", "context_hash"});
  return f;
}
const std::vector<std::string>& summary_fields() {
  static const auto f = with_envelope({"event", "document_format", "language_hint", "entity_count_by_type",
                                       "processing_time_ms", "unsupported_structures", "recall_estimate"});
  return f;
}

// The event name picks the field list and the rules, so it is checked on its own before
// require_fields can run. The record comes back as the type that matches its event, holding the
// JSON.
FeedbackRecord validate_feedback(const ordered_json& j) {
  if (!j.is_object()) throw ValidationError("record: not a JSON object");
  if (!j.contains("event") || !j["event"].is_string()) fail("event", "field required");
  const std::string event = j["event"];
  if (event == "manual_mask_added") {
    require_fields(j, mask_added_fields(), event);
    envelope(j);
    if (!one_of(kFormats, str(j, "document_format"))) fail("document_format", "unknown document format");
    str(j, "language_hint");
    if (!one_of(kFeedbackTypes, str(j, "token_type_chosen_by_user")))
      fail("token_type_chosen_by_user", "unknown token type");
    if (!j["active_detectors"].is_array() ||
        !std::all_of(j["active_detectors"].begin(), j["active_detectors"].end(), [](auto& d) { return d.is_string(); }))
      fail("active_detectors", "must be a list of strings");
    // write_feedback puts the entity's length in code points here, so an empty entity or one above
    // 1000 makes it throw.
    integer(j, "missed_text_length", 1, 1000);
    if (!is_digest(j["context_hash"])) fail("context_hash", "must be a sha256 digest");
    // write_feedback leaves these two empty, but records with words in them, up to 200 characters,
    // still pass.
    for (const char* f : {"context_preceding_3_words", "context_following_3_words"})
      if (utf8::length(str(j, f)) > 200) fail(f, "at most 200 characters");
    digest_or_empty(j, "context_preceding_hash");
    digest_or_empty(j, "context_following_hash");
    integer(j, "context_preceding_word_count", 0, 3);
    integer(j, "context_following_word_count", 0, 3);
    str(j, "position_in_document");
    return ManualMaskAdded{j};
  }
  if (event == "manual_unmask") {
    require_fields(j, unmask_fields(), event);
    envelope(j);
    if (!one_of(kUnmaskTypes, str(j, "token_type_unmask_reason"))) fail("token_type_unmask_reason", "unknown type");
    if (!is_digest(j["context_hash"])) fail("context_hash", "must be a sha256 digest");
    return ManualUnmask{j};
  }
  if (event == "document_summary") {
    // unsupported_structures has a default: a record without it is read as an empty list.
    ordered_json k = j;
    if (!k.contains("unsupported_structures")) k["unsupported_structures"] = ordered_json::array();
    require_fields(k, summary_fields(), event);
    envelope(k);
    if (!one_of(kFormats, str(k, "document_format"))) fail("document_format", "unknown document format");
    str(k, "language_hint");
    if (!k["entity_count_by_type"].is_object()) fail("entity_count_by_type", "must be an object");
    for (const auto& [type, n] : k["entity_count_by_type"].items()) {
      if (!one_of(kFeedbackTypes, type)) fail("entity_count_by_type", "unknown token type");
      if (!n.is_number_integer() || n.get<long long>() < 0) fail("entity_count_by_type", "counts must be >= 0");
    }
    integer(k, "processing_time_ms", 0, INT64_MAX);
    if (!k["unsupported_structures"].is_array()) fail("unsupported_structures", "must be a list");
    for (const auto& s : k["unsupported_structures"])
      if (!s.is_string()) fail("unsupported_structures", "must be a list of strings");
    // null means that there is no estimate; the whole numbers 0 and 1 pass as well as fractions.
    const auto& r = k["recall_estimate"];
    if (!r.is_null() && !(r.is_number() && r.get<double>() >= 0.0 && r.get<double>() <= 1.0))
      fail("recall_estimate", "must be null or between 0.0 and 1.0");
    return DocumentSummary{k};
  }
  fail("event", "unknown event '" + event + "'");
}

// Looser than envelope: quorvel_version may be any string here, and document_format may be null,
// which write_crash writes when it was given none.
void validate_crash(const ordered_json& j) {
  require_fields(j,
                 {"event", "timestamp", "quorvel_version", "session_id", "phase", "error_type", "traceback_hash",
                  "document_format"},
                 "crash");
  if (str(j, "event") != "crash") fail("event", "must be 'crash'");
  if (!is_datetime(j["timestamp"])) fail("timestamp", "must be an ISO 8601 date-time");
  for (const char* f : {"quorvel_version", "session_id", "phase", "error_type"}) str(j, f);
  if (!is_digest(j["traceback_hash"])) fail("traceback_hash", "must be a sha256 digest");
  if (!j["document_format"].is_null() && !one_of(kFormats, str(j, "document_format")))
    fail("document_format", "unknown document format");
}

std::string class_name(const std::exception& e) {
  int status = 0;
  // __cxa_demangle returns malloc memory, hence free as the deleter; if it fails, the mangled name
  // is used.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && d ? d.get() : typeid(e).name();
  // The search for "::" stops at the first '<', so that a namespace in a template argument is not
  // taken for the class's own: a::Outer<b::Inner> gives Outer<b::Inner>.
  std::string head = name.substr(0, name.find('<'));
  auto colon = head.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The error's full rendering: each level "Class: message", nested errors below.
void render(const std::exception& e, std::string& out) {
  out += class_name(e) + ": " + e.what() + "\n";
  try {
    // Does nothing when no error is nested, which ends the recursion at the innermost level.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    render(inner, out);
  } catch (...) {
    out += "unknown\n";
  }
}

}  // namespace

std::string digest(std::string_view text) { return "sha256:" + sha256_hex(text); }

// Drops the brackets and the part after the last underscore: "[JOB_TITLE_3]" gives "JOB_TITLE_*",
// while "[DATA]" has no underscore and gives "DATA".
std::string generalize_token_name(std::string_view token_name) {
  std::string_view s = token_name;
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  const auto us = s.rfind('_');
  if (us == std::string_view::npos) return std::string(s);
  return std::string(s.substr(0, us)) + "_*";
}

// Works in two passes. Exact, case-sensitive occurrences of the entity are replaced first; then
// each remaining word is replaced if it looks like a piece of the entity. The result has single
// spaces between words, whatever the spacing of the input.
std::string redact_entity_fragments(std::string_view context, std::string_view entity_text) {
  std::string text(context);
  // An empty entity would match at every position and the loop would never end.
  if (!entity_text.empty()) {
    for (std::size_t pos = 0; (pos = text.find(entity_text, pos)) != std::string::npos;) {
      text.replace(pos, entity_text.size(), "[REDACTED]");
      // Steps over the 10 characters of "[REDACTED]", so an entity such as "RED" is not found
      // again inside the marker.
      pos += 10;
    }
  }
  const std::string entity_lower = unicode::to_lower(entity_text);
  const std::string entity_compact = compact_form(entity_text);
  std::string out;
  for (const auto& word : unicode::split_whitespace(text)) {
    const std::string trimmed = unicode::to_lower(strip_ascii_punctuation(word));
    const std::string compact = compact_form(word);
    // With the entity "Jean-Luc Picard", "Picard," matches through trimmed and "JeanLuc" only
    // through compact. Pieces under four characters are left alone, as short ones turn up inside
    // unrelated names by chance.
    const bool fragment = (utf8::length(trimmed) >= 4 && entity_lower.find(trimmed) != std::string::npos) ||
                          (utf8::length(compact) >= 4 && entity_compact.find(compact) != std::string::npos);
    out += (out.empty() ? "" : " ") + (fragment ? std::string("[REDACTED]") : word);
  }
  return out;
}

fs::path default_log_dir() {
  // "logs" in the state directory: QUORVEL_STATE_DIR when set, else ~/.quorvel.
  const char* state = std::getenv("QUORVEL_STATE_DIR");
  if (state && *state) return fs::path(state) / "logs";
  // Without HOME the logs go below the current folder, in ./.quorvel/logs.
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".quorvel" / "logs";
}

fs::path write_feedback(const FeedbackArgs& a) {
  // One time serves both the timestamp and the file name, so a record made around midnight lands
  // in the file of its own day.
  const Clock::time_point now = a.at.value_or(Clock::now());
  if (a.feedback_type != "missed_entity" && a.feedback_type != "false_positive" && a.feedback_type != "wrong_token")
    fail("feedback_type", "must be missed_entity, false_positive or wrong_token");
  // Hashes up to 20 code points on each side plus the entity as they stand, without redaction, so
  // the same passage gives the same digest again.
  const std::string context_hash =
      digest(utf8_suffix(a.surrounding_before, 20) + a.entity_text + utf8_prefix(a.surrounding_after, 20));
  // Redaction sees the whole surrounding text before window cuts it to three words, so an entity
  // repeated across the cut is still recognised, and its marker counts as one word.
  const Window before = window(redact_entity_fragments(a.surrounding_before, a.entity_text), true);
  const Window after = window(redact_entity_fragments(a.surrounding_after, a.entity_text), false);
  std::string type = "DATA";
  if (a.suggested_token_type) {
    std::string up = unicode::to_upper(*a.suggested_token_type);
    if (one_of(kFeedbackTypes, up)) type = up;
  }

  ordered_json r;
  r["timestamp"] = iso_time(now, true);
  r["quorvel_version"] = a.app_version;
  r["session_id"] = a.session_id;
  if (a.feedback_type == "missed_entity") {
    r["event"] = "manual_mask_added";
    r["document_format"] = a.document_format;
    r["language_hint"] = a.language_hint.value_or("");
    r["token_type_chosen_by_user"] = type;
    r["active_detectors"] = a.active_detectors;
    r["missed_text_length"] = static_cast<long long>(utf8::length(a.entity_text));
    r["context_hash"] = context_hash;
    // validate_feedback requires both keys, so they are written empty; the hashes and counts below
    // stand in for the words.
    r["context_preceding_3_words"] = "";
    r["context_following_3_words"] = "";
    r["context_preceding_hash"] = before.hash;
    r["context_following_hash"] = after.hash;
    r["context_preceding_word_count"] = before.count;
    r["context_following_word_count"] = after.count;
    r["position_in_document"] = a.detector_emitted.value_or("");
  } else {
    // false_positive and wrong_token share this event, and the record does not say which it was.
    r["event"] = "manual_unmask";
    r["token_type_unmask_reason"] = one_of(kUnmaskTypes, type) ? type : "DATA";
    r["context_hash"] = context_hash;
  }
  validate_feedback(r);
  return append_line(default_log_dir(), "feedback", now, r.dump());
}

fs::path log_detector_overreach(const std::string& doc_id, const std::string& token_name,
                                const std::vector<std::string>& categories, std::optional<Clock::time_point> at) {
  const Clock::time_point now = at.value_or(Clock::now());
  // Python's json.dumps layout: ", " between items, ": " after keys, non-ASCII escaped.
  auto s = [](const std::string& v) { return nlohmann::json(v).dump(-1, ' ', true); };
  std::string cats;
  for (const auto& c : categories) cats += (cats.empty() ? "" : ", ") + s(c);
  const std::string line = "{\"event\": \"detector_overreach\", \"doc_id_hash\": " +
                           s(sha256_hex(doc_id).substr(0, 16)) + ", \"token_pattern\": " +
                           s(generalize_token_name(token_name)) + ", \"categories\": [" + cats +
                           "], \"timestamp\": " + s(iso_time(now, false)) + "}";
  const char* env = std::getenv("QUORVEL_FEEDBACK_LOG_DIR");
  // The variable moves only these lines; write_feedback and write_crash go to default_log_dir.
  const fs::path dir = env && *env ? fs::path(env) : default_log_dir();
  return append_line(dir, "feedback", now, line);
}

fs::path write_crash(const CrashArgs& a, const std::exception_ptr& error) {
  const Clock::time_point now = a.at.value_or(Clock::now());
  std::string type = "Exception", rendering;
  try {
    // A null pointer leaves the type "Exception" and an empty rendering, so a record is written
    // all the same.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    type = class_name(e);
    render(e, rendering);
  } catch (...) {
    rendering = "unknown exception\n";
  }
  ordered_json r;
  r["event"] = "crash";
  r["timestamp"] = iso_time(now, true);
  r["quorvel_version"] = a.app_version;
  r["session_id"] = a.session_id;
  r["phase"] = a.phase;
  r["error_type"] = type;
  // The phase is part of the digest, so the same error in two phases gives two hashes; a message
  // that varies, with a file name for example, changes it too.
  r["traceback_hash"] = digest(a.phase + "\n" + rendering);
  r["document_format"] = a.document_format ? ordered_json(*a.document_format) : ordered_json(nullptr);
  validate_crash(r);
  return append_line(default_log_dir(), "crash", now, r.dump());
}

FeedbackRecord parse_feedback_line(std::string_view line) {
  // With false as the third argument parse returns a discarded value instead of throwing, so
  // callers get ValidationError for bad JSON too.
  ordered_json j = ordered_json::parse(line, nullptr, false);
  if (j.is_discarded()) throw ValidationError("malformed JSON");
  return validate_feedback(j);
}

void validate_crash_line(std::string_view line) {
  ordered_json j = ordered_json::parse(line, nullptr, false);
  if (j.is_discarded()) throw ValidationError("malformed JSON");
  validate_crash(j);
}

}  // namespace quorvel::audit
