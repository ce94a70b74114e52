/*
 * Decides what a table header or form label stands for by looking its normalised words up in a
 * fixed phrase table. The table is built on first use, with its phrases passed through the same
 * normalize_header as the headers, so both sides fold alike and a lookup is plain string equality.
 * classify_header tries the whole header and then the word windows inside it, while
 * is_header_phrase accepts only the whole text and is_header_word a single word. The lexicon and
 * the word set cut from it are shared statics that stay unchanged once built.
 */
#include "core/detection/table_headers.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::table_columns {
namespace {

// ---- Header lexicon -----------------------------------------------------------------------

struct LexiconGroup {
  HeaderKind kind;
  TokenType type;
  const char* label;    // identifiers: the label shown to the detectors; "" = the header itself
  // Adjacent literals are joined into one string, so a line that is continued needs its closing
  // bar: without it the last phrase fuses with the first one of the next line and neither is
  // found.
  const char* phrases;  // "|"-separated, written naturally; normalised at load
};

// Five languages (en, ru, de, es, it). Phrases are matched as whole words inside a header.
constexpr LexiconGroup kLexicon[] = {
    {HeaderKind::kTyped, TokenType::PERSON, "",
     "name|full name|client name|customer name|client|customer|employee|employee name|signatory|signed by|"
     "names|clients|customers|employees|signatories|contacts|сотрудники|клиенты|"
     "contact person|contact name|contact|person|first name|last name|surname|given name|family name|"
     "middle name|tenant|landlord|borrower|guarantor|beneficiary|representative|owner|holder|account holder|"
     "cardholder|patient|applicant|witness|heir|buyer|seller|recipient|payee|payer|director|attorney|"
     "фио|ф и о|фамилия|имя|отчество|фамилия имя отчество|фамилия и имя|имя и фамилия|сотрудник|работник|"
     "клиент|контактное лицо|контакт|подписант|представитель|руководитель|директор|ответственный|"
     "ответственное лицо|получатель|плательщик|владелец|собственник|арендатор|арендодатель|заемщик|"
     "поручитель|наследник|свидетель|пациент|физическое лицо|"
     "vorname|nachname|familienname|vollständiger name|mitarbeiter|mitarbeitername|kunde|kundenname|"
     "ansprechpartner|kontaktperson|unterzeichner|vertreter|mieter|vermieter|inhaber|kontoinhaber|empfänger|"
     "käufer|verkäufer|zeuge|"
     "nombre|nombres|apellido|apellidos|apellidos y nombres|nombre y apellidos|nombre completo|empleado|"
     "trabajador|cliente|nombre del cliente|persona de contacto|contacto|firmante|representante|titular|"
     "arrendatario|arrendador|comprador|vendedor|testigo|beneficiario|"
     "nome|cognome|nome e cognome|cognome e nome|nominativo|dipendente|nome cliente|referente|"
     "persona di contatto|contatto|firmatario|rappresentante|intestatario|conduttore|locatore|acquirente|"
     "venditore|testimone"},
    {HeaderKind::kTyped, TokenType::COMPANY, "",
     "company|company name|organisation|organization|employer|firm|legal entity|supplier|vendor|contractor|"
     "компания|организация|наименование организации|наименование компании|контрагент|поставщик|подрядчик|"
     "работодатель|юридическое лицо|firma|unternehmen|arbeitgeber|lieferant|empresa|razón social|proveedor|"
     "empleador|azienda|società|ragione sociale|fornitore|datore di lavoro"},
    {HeaderKind::kTyped, TokenType::ADDRESS, "",
     "address|street|street address|home address|residential address|postal address|mailing address|"
     "billing address|registered address|legal address|адрес|адрес регистрации|адрес проживания|"
     "место жительства|юридический адрес|фактический адрес|почтовый адрес|adresse|anschrift|straße|wohnort|"
     "wohnadresse|dirección|domicilio|calle|indirizzo|residenza|domicilio fiscale"},
    {HeaderKind::kTyped, TokenType::EMAIL, "",
     "email|e mail|email address|mail|электронная почта|эл почта|почта|e mail adresse|correo|"
     "correo electrónico|posta elettronica|indirizzo email|pec"},
    {HeaderKind::kTyped, TokenType::PHONE, "",
     "phone|phone number|telephone|tel|mobile|mobile phone|cell|cell phone|телефон|тел|мобильный|"
     "мобильный телефон|номер телефона|моб телефон|telefon|telefonnummer|handy|mobil|mobilnummer|teléfono|"
     "móvil|celular|telefono|cellulare|numero di telefono"},
    {HeaderKind::kTyped, TokenType::DATE, "",
     "date of birth|birth date|birthdate|dob|birthday|дата рождения|д р|geburtsdatum|geburtstag|"
     "fecha de nacimiento|data di nascita|data nascita"},
    {HeaderKind::kIdentifier, TokenType::NUMBER, "паспорт",
     "паспорт|паспортные данные|серия и номер паспорта|номер паспорта|серия номер паспорта"},
    {HeaderKind::kIdentifier, TokenType::NUMBER, "passport",
     "passport|passport no|passport number|reisepass|pasaporte|passaporto"},
    {HeaderKind::kIdentifier, TokenType::NUMBER, "ИНН", "инн|inn|taxpayer number|tin"},
    {HeaderKind::kIdentifier, TokenType::NUMBER, "СНИЛС", "снилс|snils"},
    {HeaderKind::kIdentifier, TokenType::NUMBER, "БИК", "бик"},
    {HeaderKind::kIdentifier, TokenType::NUMBER, "р/с",
     "р с|расчетный счет|счет|номер счета|резервный счет|банковский счет|лицевой счет|счет получателя|"
     "account|account no|account number|bank account|acct no"},
    {HeaderKind::kIdentifier, TokenType::NUMBER, "к/с", "к с|корр счет|корреспондентский счет|кор счет"},
    {HeaderKind::kIdentifier, TokenType::NUMBER, "",
     "огрн|огрнип|кпп|iban|swift|bic|card number|номер карты|codice fiscale|partita iva|p iva|dni|nie|nif|cif|"
     "steuer id|steuernummer|steuer identifikationsnummer|steueridentifikationsnummer|ssn|"
     "social security number|tax id|vat number|ust id|personalausweis|ausweisnummer|carta d identità|"
     "documento de identidad|national id|id number|ein"},
    {HeaderKind::kNeutral, TokenType::NUMBER, "",
     "amount|sum|total|subtotal|price|unit price|cost|fee|qty|quantity|currency|payment method|payment type|"
     "payment|method|status|department|dept|division|team|code|product code|item code|sku|category|type|item|"
     "item name|product|product name|service|invoice|invoice number|invoice no|number|no|id|employee id|"
     "client id|customer id|position|job title|title|role|date|due date|invoice date|period|month|year|"
     "count|rate|vat|tax|discount|balance|"
     "сумма|итого|цена|стоимость|количество|кол во|валюта|способ оплаты|статус|отдел|подразделение|"
     "департамент|код|категория|тип|должность|наименование|товар|услуга|номер|дата|период|"
     "betrag|summe|preis|menge|anzahl|währung|zahlungsart|zahlungsmethode|abteilung|kategorie|typ|datum|"
     "importe|monto|suma|precio|cantidad|moneda|método de pago|forma de pago|estado|departamento|código|"
     "categoría|tipo|cargo|fecha|"
     "importo|somma|totale|prezzo|quantità|valuta|metodo di pagamento|stato|reparto|dipartimento|ufficio|"
     "codice|ruolo|data"},
};

using Lexicon = std::unordered_map<std::string, HeaderMeaning>;

// The function-local static is filled once, even when several threads make the first call
// together, so classify_header can keep pointers into it.
const Lexicon& lexicon() {
  static const Lexicon table = [] {
    Lexicon t;
    for (const auto& group : kLexicon) {
      std::string_view all(group.phrases);
      while (!all.empty()) {
        const std::size_t bar = all.find('|');
        const std::string_view phrase = all.substr(0, bar);
        all = bar == std::string_view::npos ? std::string_view{} : all.substr(bar + 1);
        // The first group naming a phrase keeps it.
        t.emplace(normalize_header(phrase), HeaderMeaning{group.kind, group.type, group.label});
      }
    }
    return t;
  }();
  return table;
}

// Decides only between phrases of equal word count. The kind is tested first because identifiers
// and neutral columns both carry type NUMBER and would otherwise fall to the default rank 0, which
// PERSON holds. In "Client phone" both words match alone, and PHONE's 5 beats PERSON's 0, so the
// column is read as phone numbers.
int tie_rank(const HeaderMeaning& m) {
  if (m.kind == HeaderKind::kIdentifier) return 7;
  if (m.kind == HeaderKind::kNeutral) return 2;
  switch (m.type) {
    case TokenType::EMAIL: return 6;
    case TokenType::PHONE: return 5;
    case TokenType::DATE: return 4;
    case TokenType::ADDRESS: return 3;
    case TokenType::COMPANY: return 1;
    default: return 0;
  }
}

// Longer texts get no partial match, so a sentence that merely mentions a lexicon word is not
// taken for a label. The exact lookup comes earlier and has no such limit.
constexpr std::size_t kMaxHeaderWords = 8;
// Longest window tried inside a header. A lexicon phrase with more words than this would match
// only as the whole header.
constexpr std::size_t kMaxPhraseWords = 5;

}  // namespace

// Builds the key used on both sides of the lexicon. "р/с" becomes "р с", which is how that phrase
// is spelled in the table. Text without a letter or digit gives an empty string, which callers
// must treat as no match.
std::string normalize_header(std::string_view text) {
  const std::string folded = unicode::strip_accents(unicode::fold_case(text));
  std::string out;
  out.reserve(folded.size());
  std::size_t pos = 0;
  bool space = true;  // no leading space
  while (pos < folded.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(folded, pos);
    if (unicode::is_letter(cp) || unicode::is_digit(cp)) {
      out.append(folded, start, pos - start);
      space = false;
    } else if (!space) {
      out.push_back(' ');
      space = true;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Inside a header, more words win, then the higher tie_rank, then the leftmost phrase. In "Client
// account number", "client" is found first, "account" replaces it with rank 7 against 0, and
// "account number" replaces that with two words against one, so the column is an account
// identifier.
std::optional<HeaderMeaning> classify_header(std::string_view text) {
  // The limit counts bytes before normalisation: 200 bytes hold 100 Cyrillic letters, as UTF-8
  // spends two on each.
  if (text.size() > 200) return std::nullopt;
  const std::string normalized = normalize_header(text);
  if (normalized.empty()) return std::nullopt;
  const Lexicon& lex = lexicon();
  auto exact = lex.find(normalized);
  // Gives identifier groups without a label the header as written, trimmed but not normalised:
  // "Codice fiscale cliente" keeps that whole text as its label. It works on a copy, so the shared
  // lexicon entry stays as it is.
  auto with_label = [&](const HeaderMeaning& m) {
    HeaderMeaning out = m;
    if (out.kind == HeaderKind::kIdentifier && out.label.empty()) out.label = std::string(unicode::trim(text));
    return out;
  };
  if (exact != lex.end()) return with_label(exact->second);

  // The views point into `normalized`, which has to outlive them. Normalising left single spaces
  // only, so no word is empty.
  std::vector<std::string_view> words;
  std::string_view rest(normalized);
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    words.push_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  }
  if (words.size() > kMaxHeaderWords) return std::nullopt;
  const HeaderMeaning* best = nullptr;
  std::size_t best_words = 0;
  std::string phrase;
  for (std::size_t i = 0; i < words.size(); ++i) {
    phrase.clear();
    for (std::size_t n = 1; n <= kMaxPhraseWords && i + n <= words.size(); ++n) {
      if (n > 1) phrase += ' ';
      phrase += words[i + n - 1];
      auto it = lex.find(phrase);
      if (it == lex.end()) continue;
      // The strict comparison keeps the earlier phrase when both length and rank are equal.
      if (!best || n > best_words || (n == best_words && tie_rank(it->second) > tie_rank(*best))) {
        best = &it->second;
        best_words = n;
      }
    }
  }
  if (!best) return std::nullopt;
  return with_label(*best);
}

// Expects a word that already went through normalize_header: "name" is found, "Name" is not. The
// set is cut from the lexicon's own phrases, so it follows changes there and also holds their
// joining words, such as "de" and "y".
bool is_header_word(std::string_view normalized_word) {
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> out;
    for (const auto& [phrase, meaning] : lexicon()) {
      std::string_view rest(phrase);
      while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        out.emplace(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
      }
    }
    return out;
  }();
  return words.count(std::string(normalized_word)) > 0;
}

// Compares the whole normalised text, with no window search. Neutral phrases count too, so
// "Summe:" is accepted just as "Name" is. The empty test turns away text made only of punctuation.
bool is_header_phrase(std::string_view text) {
  if (text.size() > 200) return false;
  const std::string normalized = normalize_header(text);
  return !normalized.empty() && lexicon().count(normalized) > 0;
}

}  // namespace quorvel::table_columns
