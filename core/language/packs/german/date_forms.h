// The German pack's date forms: extra shapes for the date detector and their veto.
#pragma once

#include "core/language/date_extension.h"

namespace quorvel::language {

extern const DateLanguageExtension GERMAN_DATE_EXTENSION;

}  // namespace quorvel::language
