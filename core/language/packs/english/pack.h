// The English language pack record (code, model package, parser, word-list files, precedences).
#pragma once

#include "core/language/base.h"

namespace quorvel::language {

LanguagePackPtr make_english_pack();

}  // namespace quorvel::language
