#include "core/language/detection.h"

#include <cstdio>  // CLD2's header needs it first

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include <cld2/public/compact_lang_det.h>

#include "core/language/baseline.h"
#include "core/language/function_words.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language {
namespace {

// Below this many code points the function words may overrule CLD2.
constexpr std::size_t kShortText = 200;

// The canonical order of codes in a hint.
constexpr std::array<std::string_view, 5> kHintOrder = {"ru", "en", "es", "it", "de"};

// CLD2 knows some hundred languages and cannot be restricted; restricting its answer means
// reading a close relative of one of the five as that language: on short Spanish sentences
// CLD2 often answers Galician, on Russian ones Ukrainian or Bulgarian.
std::optional<std::string> code_of(CLD2::Language lang) {
  switch (lang) {
    case CLD2::RUSSIAN:
    case CLD2::UKRAINIAN:
    case CLD2::BELARUSIAN:
    case CLD2::BULGARIAN:
      return "ru";
    case CLD2::ENGLISH:
    case CLD2::SCOTS:
      return "en";
    case CLD2::SPANISH:
    case CLD2::GALICIAN:
    case CLD2::PORTUGUESE:
      return "es";
    case CLD2::ITALIAN:
    case CLD2::CORSICAN:
      return "it";
    case CLD2::GERMAN:
    case CLD2::LUXEMBOURGISH:
      return "de";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> classify_language(std::string_view text) {
  // CLD2 keeps no state between calls: concurrent classification is safe. It reports up to
  // three languages with their share of the text; the first of ours among them answers.
  if (!utf8::is_valid(text)) return std::nullopt;
  CLD2::Language language3[3];
  int percent3[3];
  int text_bytes = 0;
  bool is_reliable = false;
  CLD2::ExtDetectLanguageSummary(text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true, language3,
                                 percent3, &text_bytes, &is_reliable);
  std::optional<std::string> answer;
  for (int i = 0; i < 3 && !answer; ++i)
    if (percent3[i] > 0) answer = code_of(language3[i]);
  // On a line or two CLD2 often answers English or nothing for Spanish ("El director general
  // de Comercio explicará la futura Ley ..."); the function words then decide. A language
  // that is none of ours (French) is left as it is.
  const bool latin_or_none = answer ? *answer != "ru" : language3[0] == CLD2::UNKNOWN_LANGUAGE;
  if (latin_or_none && utf8::length(text) < kShortText)
    if (auto by_words = function_word_language(text)) return by_words;
  return answer;
}

std::optional<std::string> detect_language_hint(const std::vector<TextBlock>& blocks) {
  std::map<std::string, int> votes;
  for (const auto& block : blocks) {
    if (utf8::length(block.text) < kMinSampleLength) continue;
    if (auto code = classify_language(block.text)) ++votes[*code];
  }
  if (votes.empty()) return std::nullopt;
  int top = 0;
  for (const auto& [code, count] : votes) top = std::max(top, count);
  std::string hint;
  for (auto code : kHintOrder) {
    auto it = votes.find(std::string(code));
    if (it == votes.end()) continue;
    if (is_baseline_language(code) || it->second == top) {
      if (!hint.empty()) hint += '+';
      hint += code;
    }
  }
  return hint;
}

std::vector<std::string> read_language_hint(const std::optional<std::string>& hint) {
  if (!hint) return {};
  std::string text = unicode::to_lower(unicode::trim(*hint));
  if (text.empty() || text == "und" || text == "unknown") return {};
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t sep = text.find_first_of("+,", pos);
    if (sep == std::string::npos) sep = text.size();
    std::string part = text.substr(pos, sep - pos);
    if (!part.empty() && part != "und" && part != "unknown") out.push_back(std::move(part));
    pos = sep + 1;
  }
  return out;
}

}  // namespace quorvel::language

namespace quorvel::language {

std::string language_hint_from_choice(std::string_view codes) {
  std::array<bool, kHintOrder.size()> chosen{};
  for (const auto& code : read_language_hint(std::string(codes))) {
    const std::string trimmed(unicode::trim(code));
    const auto it = std::find(kHintOrder.begin(), kHintOrder.end(), trimmed);
    if (it == kHintOrder.end())
      throw std::invalid_argument("unknown language '" + trimmed + "' (choose among ru, en, es, it, de)");
    chosen[static_cast<std::size_t>(it - kHintOrder.begin())] = true;
  }
  std::string hint;
  for (std::size_t i = 0; i < kHintOrder.size(); ++i) {
    if (!chosen[i]) continue;
    if (!hint.empty()) hint += '+';
    hint += kHintOrder[i];
  }
  return hint;
}

}  // namespace quorvel::language
