// The Italian pack's date forms: extra shapes for the date detector and their veto.
#pragma once

#include "core/language/date_extension.h"

namespace quorvel::language {

extern const DateLanguageExtension ITALIAN_DATE_EXTENSION;

}  // namespace quorvel::language
