// Noise among Russian location spans: single places in the prepositional case and spans made
// of contract vocabulary only.
#pragma once

#include <string_view>

namespace quorvel::language::russian {

// True when a location span's text is noise rather than a place.
bool is_location_noise(std::string_view text);

}  // namespace quorvel::language::russian
