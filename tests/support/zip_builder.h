// Builds zip archives byte for byte in tests, including hostile ones (traversal names,
// stored or deflated members) that the package model itself would refuse to write.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members, bool deflate = true) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(sink);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open_from_source");
  for (const auto& [name, data] : members) {
    zip_source_t* s = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_int64_t idx = zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add " + name);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  zip_source_open(sink);
  std::string out;
  char buf[65536];
  for (zip_int64_t n; (n = zip_source_read(sink, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  zip_source_close(sink);
  zip_source_free(sink);
  zip_error_fini(&error);
  return out;
}

}  // namespace quorvel::testing
