// Base64 (RFC 4648, standard alphabet with padding), for data: URIs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::base64 {

std::string encode(std::string_view bytes);
// White space is skipped; padding is optional; any other character outside the alphabet, or a
// length that cannot be, gives nothing.
std::optional<std::string> decode(std::string_view text);

}  // namespace quorvel::base64
