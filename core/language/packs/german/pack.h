// The German language pack record (code, model package, parser, word-list files, precedences).
#pragma once

#include "core/language/base.h"

namespace quorvel::language {

LanguagePackPtr make_german_pack();

}  // namespace quorvel::language
