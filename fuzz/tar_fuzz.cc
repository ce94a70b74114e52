// The model-archive reader on arbitrary bytes: either a clear QuorvelError or members whose
// archive written again reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "core/nlp/tar.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> members;
  try {
    members = nlp::tar::read(bytes);
  } catch (const QuorvelError&) {
    return 0;
  }
  for (const auto& [name, body] : members)
    if (name.empty() || name.size() > 99) return 0;  // the writer takes short names only
  if (nlp::tar::read(nlp::tar::write(members)) != members) __builtin_trap();
  return 0;
}
