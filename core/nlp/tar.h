// Minimal ustar archive writer and in-memory reader (libarchive) for the model files. The
// reader never touches the file system: it returns the regular-file members by name and
// ignores every other entry type (links, devices, directories).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorvel::nlp::tar {

// Builds an archive of the given members (name -> bytes; names of at most 99 bytes).
std::string write(const std::map<std::string, std::string>& members);
// Reads the regular-file members of an archive; throws QuorvelError when it is malformed.
std::map<std::string, std::string> read(std::string_view archive);

}  // namespace quorvel::nlp::tar
