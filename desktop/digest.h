// SHA-256 digests as lower-case hex (OpenSSL EVP).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::desktop {

std::string sha256_hex(std::string_view bytes);
// The digest of a file's bytes, read in blocks. Throws std::system_error when unreadable.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace quorvel::desktop
