// The Italian language pack record (code, model package, parser, word-list files, precedences).
#pragma once

#include "core/language/base.h"

namespace quorvel::language {

LanguagePackPtr make_italian_pack();

}  // namespace quorvel::language
