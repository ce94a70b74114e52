// Russian Cyrillic to Latin (ICU "Russian-Latin/BGN; Latin-ASCII"), applied to runs of
// Cyrillic letters only, so Latin and other characters pass through unchanged.
// "Иванов Пётр Щукин" -> "Ivanov Petr Shchukin". Soft and hard signs leave no mark.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/language/base.h"

#include <unicode/translit.h>

namespace quorvel::language {

class RuEnTransliteration : public TransliterationRule {
 public:
  RuEnTransliteration();
  ~RuEnTransliteration() override;
  std::string transliterate(std::string_view text) const override;

 private:
  std::string convert_run(std::string_view cyrillic) const;

  mutable std::mutex mutex_;  // ICU transliterators are not safe for concurrent use
  std::unique_ptr<icu::Transliterator> transliterator_;
};

}  // namespace quorvel::language
