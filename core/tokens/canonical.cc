#include "core/tokens/canonical.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include "core/dates/date_engine.h"
#include "core/detection/regex_detectors/date_detector.h"
#include "core/language/packs/registry.h"
#include "core/tokens/legal_forms.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::tokens {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

std::string phone_component(const Entity& e) {
  if (e.normalized_text() && !e.normalized_text()->empty()) return *e.normalized_text();
  const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
  PhoneNumber number;
  if (util->Parse(e.text(), "RU", &number) == PhoneNumberUtil::NO_PARSING_ERROR && util->IsPossibleNumber(number)) {
    std::string e164;
    util->Format(number, PhoneNumberUtil::E164, &e164);
    return e164;
  }
  std::string digits;
  std::size_t pos = 0;
  while (pos < e.text().size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(e.text(), pos);
    if (unicode::is_digit(cp)) digits.append(e.text(), start, pos - start);
  }
  return digits;
}

std::string letters_and_digits(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(text, pos);
    if (unicode::is_alnum(cp)) out.append(text.substr(start, pos - start));
  }
  return out;
}

bool is_hex_with_optional_prefix(std::string_view s) {
  if (s.substr(0, 2) == "0x") s.remove_prefix(2);
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string crypto_component(const std::string& text) {
  std::string lower = unicode::to_lower(text);
  if (is_hex_with_optional_prefix(text) || lower.rfind("bc1", 0) == 0 || lower.rfind("ltc1", 0) == 0) return lower;
  return text;
}

std::string strip_company_quotes(std::string_view text) {
  static const std::u32string kQuotes = U"\"\u00AB\u00BB\u201E";
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(text, pos);
    if (kQuotes.find(cp) == std::u32string::npos) out.append(text.substr(start, pos - start));
  }
  return trimmed(out);
}

// A given name written out keeps its first three letters, lower-cased ("joh" of John, "iva"
// of Ивана once transliterated, so any grammatical case of Иван): John Hale and Jane Hale are
// two people. An initial keeps its letter; the token manager lets it stand for a name it
// starts. Absent for an absent name or one without letters.
std::optional<std::string> given_component(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  std::string out;
  int letters = 0;
  std::size_t pos = 0;
  while (pos < given->size() && letters < 3) {
    const std::size_t start = pos;
    if (!unicode::is_letter(utf8::next(*given, pos))) continue;
    out += given->substr(start, pos - start);
    ++letters;
  }
  if (letters == 0) return std::nullopt;
  return unicode::to_lower(out);
}

CanonicalKey key(TokenType type, std::initializer_list<std::optional<std::string>> parts);

// The text a person's or company's key is computed from: the surface of the party the
// mention stands for when the entity names one (a surname alone, a defined short name, a
// declined form), else the entity's own text.
const std::string& party_surface(const Entity& e) {
  return e.normalized_text() && !e.normalized_text()->empty() ? *e.normalized_text() : e.text();
}

// (PERSON, surname, first given name, second given name) through the pack's name parser, with the
// surname and given names transliterated where the pack has a rule; (PERSON, text) without
// a pack.
CanonicalKey person_key(const Entity& e) {
  const std::string& text = party_surface(e);
  const language::LanguagePack* pack = language::default_registry().for_code(entity_language(e));
  if (!pack || !pack->name_parser) return key(e.type(), {unicode::to_lower(text)});
  language::PersonName name = pack->name_parser->parse(text);
  std::string surname = unicode::to_lower(name.surname);
  std::optional<std::string> given1 = name.given1, given2 = name.given2;
  if (pack->transliteration) {
    surname = unicode::to_lower(pack->transliteration->transliterate(surname));
    if (given1) given1 = pack->transliteration->transliterate(*given1);
    if (given2) given2 = pack->transliteration->transliterate(*given2);
  }
  return key(e.type(), {surname, given_component(given1), given_component(given2)});
}

// The name in guillemets of a Russian company ("Вектор" of "Обществом с ограниченной
// ответственностью «Вектор»"): what surrounds it is a legal form, in any grammatical case.
std::optional<std::string_view> guillemet_name(std::string_view text) {
  std::size_t open = text.find("«");
  if (open == std::string_view::npos) return std::nullopt;
  open += std::string_view("«").size();
  std::size_t close = text.find("»", open);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(open, close - open);
}

std::string company_component(const Entity& e) {
  const std::string language = entity_language(e);
  std::string_view surface = party_surface(e);
  if (language == "ru")
    if (auto name = guillemet_name(surface)) surface = *name;
  std::string text = strip_company_quotes(surface);
  text = strip_legal_forms(text, language);
  const language::LanguagePack* pack = language::default_registry().for_code(language);
  if (pack && pack->transliteration) text = pack->transliteration->transliterate(text);
  return trimmed(unicode::to_lower(unicode::collapse_whitespace(text)));
}

CanonicalKey key(TokenType type, std::initializer_list<std::optional<std::string>> parts) {
  CanonicalKey k;
  k.emplace_back(std::string(member_name(type)));
  k.insert(k.end(), parts.begin(), parts.end());
  return k;
}

}  // namespace

std::string entity_language(const Entity& entity) {
  if (entity.language()) return *entity.language();
  if (ends_with(entity.detector(), "_ru")) return "ru";
  return "en";
}

std::optional<CanonicalKey> surface_key(const Entity& e) {
  if (e.type() != TokenType::PERSON && e.type() != TokenType::COMPANY) return std::nullopt;
  // The party surface, not the raw text: a bare "Smith" standing for "John Smith" must not
  // claim the token of every later "Smith".
  return CanonicalKey{"SURFACE", std::string(member_name(e.type())),
                      trimmed(unicode::to_lower(unicode::collapse_whitespace(party_surface(e))))};
}

CanonicalKey normalize_to_canonical_key(const Entity& e) {
  switch (e.type()) {
    case TokenType::EMAIL:
      return key(e.type(), {unicode::to_lower(e.text())});
    case TokenType::PHONE:
      return key(e.type(), {phone_component(e)});
    case TokenType::PERSON:
      return person_key(e);
    case TokenType::COMPANY:
      return key(e.type(), {company_component(e)});
    case TokenType::ADDRESS:
      return key(e.type(), {trimmed(unicode::to_lower(unicode::collapse_whitespace(e.text())))});
    case TokenType::DATE: {
      // One calendar date written several ways shares a key; unparsable text keys itself.
      auto parsed = dates::parse_date(e.text(), date_languages());
      return key(e.type(), {parsed ? parsed->key() : e.text()});
    }
    case TokenType::NUMBER:
      return key(e.type(), {e.detector(), letters_and_digits(e.text())});
    case TokenType::DATA:
      return key(e.type(), {unicode::to_lower(e.text())});
    case TokenType::CRYPTO:
      return key(e.type(), {crypto_component(e.text())});
    case TokenType::CUSTOM:
      return key(e.type(), {unicode::fold_case(unicode::collapse_whitespace(e.text()))});
  }
  return key(e.type(), {e.text()});
}

}  // namespace quorvel::tokens
