// The case forms of a Russian surname, so that a surname found once ("Иванов") is also
// recognised declined ("Иванова", "Иванову", "Ивановым").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::legal {

enum class Gender { kUnknown, kMale, kFemale };

// Other forms of `surname` (as written, any case form of the pattern it follows), without
// the surname itself; empty for indeclinable surnames (-ко, -ых, -их, foreign endings in a
// vowel other than -а/-я).
std::vector<std::string> russian_surname_forms(std::string_view surname, Gender gender = Gender::kUnknown);

// The gender a Russian patronymic or given name shows (-вич, -вна, -ична; a given name in
// -а/-я is female), or kUnknown.
Gender russian_gender(std::string_view given_or_patronymic);

}  // namespace quorvel::legal
