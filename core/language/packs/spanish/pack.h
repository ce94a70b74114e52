// The Spanish language pack record (code, model package, parser, word-list files, precedences).
#pragma once

#include "core/language/base.h"

namespace quorvel::language {

LanguagePackPtr make_spanish_pack();

}  // namespace quorvel::language
