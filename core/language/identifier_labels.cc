/*
 * Turns the compiled-in JSON label table into one regular expression per identifier kind. Parsing
 * and pattern building happen together on the first call to either accessor, and the result is
 * kept in a static, so the references handed out stay valid for the rest of the run.
 */
#include "core/language/identifier_labels.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "identifier_labels_data.h"

namespace quorvel::language {
namespace {

// Tests single bytes; the special characters are all ASCII, so the bytes of a Cyrillic letter pass
// through unchanged.
void append_escaped(std::string& out, char c) {
  static constexpr std::string_view kSpecial = R"(\^$.|?*+()[]{}/#)";
  if (kSpecial.find(c) != std::string_view::npos) out += '\\';
  out += c;
}

struct CompiledLabels {
  std::map<std::string, LabelsByLanguage> table;
  std::map<std::string, std::string, std::less<>> patterns;
};

const CompiledLabels& compiled() {
  static const CompiledLabels labels = [] {
    CompiledLabels c;
    const auto json = nlohmann::json::parse(kIdentifierLabelsJson);
    for (const auto& [kind, by_language] : json.items()) {
      // Keys starting with an underscore are not kinds and get neither labels nor a pattern.
      if (kind.empty() || kind[0] == '_') continue;
      std::vector<std::string> entries;
      for (const auto& [code, list] : by_language.items()) {
        for (const auto& entry : list) {
          c.table[kind][code].push_back(entry.get<std::string>());
          entries.push_back(entry.get<std::string>());
        }
      }
      // Longer labels first, so "VAT number" wins over "VAT"; duplicates across languages once.
      std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        // Alternation takes the first branch that matches, hence length first. The byte-order
        // tie-break puts equal strings side by side, which std::unique needs to remove them.
        return a.size() != b.size() ? a.size() > b.size() : a < b;
      });
      entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
      std::string pattern = "(?:";
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) pattern += '|';
        pattern += label_entry_pattern(entries[i]);
      }
      pattern += ')';
      c.patterns.emplace(kind, std::move(pattern));
    }
    return c;
  }();
  return labels;
}

}  // namespace

// "VAT number" becomes (?i:VAT\s+number) and "No." becomes (?i:No\.). The text after "re:" is
// spliced in unescaped, so it must be a valid pattern itself. The group keeps case-insensitivity
// and any alternation inside the entry.
std::string label_entry_pattern(std::string_view entry) {
  if (entry.substr(0, 3) == "re:") return "(?i:" + std::string(entry.substr(3)) + ")";
  std::string out = "(?i:";
  for (char c : entry) {
    if (c == ' ') {
      out += R"(\s+)";
    } else if (c == '-') {
      out += R"([-\x{2010}\x{2011}\s]?)";
    } else {
      append_escaped(out, c);
    }
  }
  out += ')';
  return out;
}

const std::map<std::string, LabelsByLanguage>& identifier_label_table() { return compiled().table; }

const std::string& identifier_label_pattern(std::string_view kind) {
  const auto& patterns = compiled().patterns;
  auto it = patterns.find(kind);
  if (it == patterns.end()) throw std::out_of_range("no identifier label table for '" + std::string(kind) + "'");
  return it->second;
}

}  // namespace quorvel::language
