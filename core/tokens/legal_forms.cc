/*
 * Removes company legal forms from a text, using one list per language. load turns the pack's JSON
 * file into caseless patterns, FormCache keeps the lists of recently used languages, and
 * strip_legal_forms runs the patterns in turn, each on the result of the one before. A language
 * without a pack has no patterns, so its text only has white space and edges tidied.
 */
#include "core/tokens/legal_forms.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/language/packs/registry.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::tokens {
namespace {

constexpr std::size_t kCachedLanguages = 4;

struct FormList {
  std::vector<std::string> forms;             // file order
  std::vector<std::unique_ptr<Regex>> rules;  // longest form first
};

// Turns a form into a pattern that matches it literally, except that a run of spaces matches any
// run of white space.
std::string escape_form(std::string_view form) {
  std::string out;
  bool in_space = false;
  std::size_t pos = 0;
  while (pos < form.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(form, pos);
    if (unicode::is_space(cp)) {
      if (!in_space) out += "\\s+";
      in_space = true;
      continue;
    }
    in_space = false;
    // ASCII letters and digits stay bare because a backslash would give some of them a meaning, as
    // in \d or \b.
    if (cp < 0x80 && !std::isalnum(static_cast<unsigned char>(cp))) out += '\\';
    out.append(form.substr(start, pos - start));
  }
  return out;
}

std::shared_ptr<const FormList> load(const std::string& language) {
  auto list = std::make_shared<FormList>();
  const language::LanguagePack* pack = language::default_registry().for_code(language);
  if (!pack) return list;
  const auto& path = pack->legal_forms_dict;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot read the legal-forms file");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("forms") || !doc["forms"].is_array())
    throw std::runtime_error(path.string() + ": not a JSON object with a \"forms\" list");
  for (const auto& f : doc["forms"]) {
    if (!f.is_string()) throw std::runtime_error(path.string() + ": \"forms\" holds a value that is not a string");
    list->forms.push_back(f.get<std::string>());
  }
  std::vector<std::string> ordered = list->forms;
  // Longest first, so that a short form does not eat part of a longer one. Length is in code
  // points, since Cyrillic letters take two bytes each.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return utf8::length(a) > utf8::length(b); });
  // Final stops are dropped because the pattern adds its own optional one: "Inc." and "Inc" give
  // the same rule. A form of stops alone is skipped, as its pattern could match nothing but a
  // stop.
  for (std::string form : ordered) {
    while (!form.empty() && form.back() == '.') form.pop_back();
    if (form.empty()) continue;
    list->rules.push_back(
        std::make_unique<Regex>("(?<!\\w)" + escape_form(form) + "\\.?(?!\\w)", Regex::kCaseless));
  }
  return list;
}

// Least recently used first out; guarded by its mutex.
class FormCache {
 public:
  std::shared_ptr<const FormList> get(const std::string& language) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == language) {
          entries_.splice(entries_.begin(), entries_, it);
          return entries_.front().second;
        }
      }
    }
    auto list = load(language);  // outside the lock: file reads and compiles
    std::lock_guard lock(mutex_);
    // Another thread may have loaded the same language meanwhile; its entry is used, so a language
    // is listed once.
    for (auto& e : entries_)
      if (e.first == language) return e.second;
    entries_.emplace_front(language, list);
    // Callers still holding the evicted list keep it alive through their shared_ptr.
    if (entries_.size() > kCachedLanguages) entries_.pop_back();
    return list;
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<const FormList>>> entries_;
};

FormCache& cache() {
  static FormCache c;
  return c;
}

std::string_view strip_edges(std::string_view s) {
  constexpr std::string_view kEdge = " \t\r\n,";
  std::size_t b = s.find_first_not_of(kEdge);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(kEdge);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<std::string> legal_forms(const std::string& language) { return cache().get(language)->forms; }

std::string strip_legal_forms(std::string_view text, const std::string& language) {
  auto list = cache().get(language);
  std::string current(text);
  for (const auto& rule : list->rules) {
    auto matches = rule->find_all(current);
    if (matches.empty()) continue;
    std::string next;
    std::size_t last = 0;
    for (const auto& m : matches) {
      // Copies the text between matches, leaving the matches out.
      next.append(current, last, m.start() - last);
      last = m.end();
    }
    next.append(current, last, std::string::npos);
    current = std::move(next);
  }
  return std::string(strip_edges(unicode::collapse_whitespace(current)));
}

}  // namespace quorvel::tokens
