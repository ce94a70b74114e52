#include "core/language/packs/russian/party_roles.h"

#include <initializer_list>
#include <string_view>

namespace quorvel::language::russian {
namespace {

// Case and number endings of the regular declensions, appended to a stem. Hard masculine
// (поставщик): the plural in -и after к, г, х, ж, ш, ч, щ and -ы otherwise.
void masculine_hard(std::vector<std::string>& out, std::string_view stem, bool plural_i) {
  for (const char* e : {"", "а", "у", "ом", "е", "ов", "ам", "ами", "ах"}) out.push_back(std::string(stem) + e);
  out.push_back(std::string(stem) + (plural_i ? "и" : "ы"));
}

// Soft masculine in -ь (покупатель): the stem without the soft sign.
void masculine_soft(std::vector<std::string>& out, std::string_view stem) {
  for (const char* e : {"ь", "я", "ю", "ем", "е", "и", "ей", "ям", "ями", "ях"}) out.push_back(std::string(stem) + e);
}

// Feminine in -а (сторона): the stem without -а; the genitive plural has no ending.
void feminine_a(std::vector<std::string>& out, std::string_view stem, bool plural_i) {
  for (const char* e : {"а", "е", "у", "ой", "ою", "", "ам", "ами", "ах"}) out.push_back(std::string(stem) + e);
  out.push_back(std::string(stem) + (plural_i ? "и" : "ы"));
}

// Feminine in -ия (спецификация): the stem without -ия.
void feminine_iya(std::vector<std::string>& out, std::string_view stem) {
  for (const char* e : {"ия", "ии", "ию", "ией", "ий", "иям", "иями", "иях"}) out.push_back(std::string(stem) + e);
}

// Neuter in -ие (приложение): the stem without -ие.
void neuter_ie(std::vector<std::string>& out, std::string_view stem) {
  for (const char* e : {"ие", "ия", "ию", "ием", "ии", "ий", "иям", "иями", "иях"})
    out.push_back(std::string(stem) + e);
}

// Adjectival nouns with a hard stem (поверенный, обвиняемый).
void adjectival(std::vector<std::string>& out, std::string_view stem) {
  for (const char* e : {"ый", "ого", "ому", "ым", "ом", "ая", "ой", "ую", "ые", "ых", "ыми"})
    out.push_back(std::string(stem) + e);
}

std::vector<std::string> build() {
  std::vector<std::string> w;
  for (const char* s : {"поставщик", "заказчик", "подрядчик", "субподрядчик", "работник", "заемщик", "заёмщик",
                        "должник", "страховщик", "перевозчик", "наследник", "участник", "собственник"})
    masculine_hard(w, s, true);
  for (const char* s : {"клиент", "арендатор", "гарант", "лицензиар", "лицензиат", "кредитор", "агент",
                        "принципал", "комиссионер", "комитент", "инвестор", "дистрибьютор", "дистрибутор",
                        "консультант", "бенефициар", "акционер", "договор", "контракт", "устав", "акт", "счет",
                        "счёт", "ответчик"})
    masculine_hard(w, s, std::string_view(s).ends_with("к"));
  // Fleeting vowel: продавец, займодавец, истец.
  for (const char* s : {"продав", "займодав", "ист"}) {
    w.push_back(std::string(s) + "ец");
    for (const char* e : {"ца", "цу", "цом", "це", "цы", "цов", "цам", "цами", "цах"}) w.push_back(std::string(s) + e);
  }
  for (const char* s : {"покупател", "исполнител", "арендодател", "поручител", "работодател", "наймодател",
                        "нанимател", "залогодател", "страховател", "выгодоприобретател", "получател",
                        "отправител", "хранител", "поклажедател", "приобретател", "представител", "доверител",
                        "заявител", "учредител", "руководител", "залогодержател"})
    masculine_soft(w, s);
  for (const char* s : {"сторон"}) feminine_a(w, s, false);
  for (const char* s : {"спецификац", "компан", "организац", "корпорац"}) feminine_iya(w, s);
  for (const char* s : {"приложен", "соглашен", "дополнен", "предприят", "учрежден"}) neuter_ie(w, s);
  for (const char* s : {"поверенн", "обвиняем"}) adjectival(w, s);
  for (const char* s : {"гражданин", "гражданина", "гражданину", "гражданином", "гражданине", "граждане",
                        "граждан", "гражданам", "гражданами", "гражданах", "гражданка", "гражданки",
                        "гражданке", "гражданку", "гражданкой", "свидетель", "свидетеля", "свидетелю",
                        "свидетелем", "свидетеле", "свидетели", "свидетелей", "суд", "суда", "суду", "судом",
                        "суде", "потерпевший", "потерпевшего", "потерпевшему", "потерпевшим", "потерпевшем",
                        "потерпевшая", "потерпевшей", "потерпевшую", "общество", "общества", "обществу", "обществом", "обществе"})
    w.push_back(s);
  return w;
}

}  // namespace

const std::vector<std::string>& party_roles() {
  static const std::vector<std::string> words = build();
  return words;
}

}  // namespace quorvel::language::russian
