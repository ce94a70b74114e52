/*
 * Packs named byte strings into an uncompressed tar archive in memory and unpacks such archives
 * into the same kind of map. Writing builds each 512-byte header by hand, with fixed metadata and
 * members in map order, so equal input gives identical bytes. Reading goes through libarchive and
 * reports malformed or short data as QuorvelError.
 */
#include "core/nlp/tar.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>

#include "core/errors.h"

namespace quorvel::nlp::tar {
namespace {

// Writes width - 1 zero-padded digits and a NUL, so `value` must fit in them; 0644 in 8 bytes
// becomes "0000644".
void put_octal(char* field, std::size_t width, unsigned long long value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

// Counts the checksum field itself (bytes 148 to 155) as spaces, so the result does not depend on
// what is stored there.
unsigned checksum(const char* block) {
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  return sum;
}

}  // namespace

std::string write(const std::map<std::string, std::string>& members) {
  std::string out;
  for (const auto& [name, bytes] : members) {
    // The name field has 100 bytes; 99 leaves room for a terminating NUL.
    if (name.empty() || name.size() > 99) throw QuorvelError("tar member name too long: " + name);
    char h[512];
    std::memset(h, 0, sizeof h);
    std::memcpy(h, name.data(), name.size());
    put_octal(h + 100, 8, 0644);
    put_octal(h + 108, 8, 0);
    put_octal(h + 116, 8, 0);
    put_octal(h + 124, 12, bytes.size());
    put_octal(h + 136, 12, 0);
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // Must follow all other header fields, because the sum covers them. snprintf puts six digits
    // and a NUL in bytes 148 to 154, and the space completes the field.
    std::snprintf(h + 148, 8, "%06o", checksum(h));
    h[155] = ' ';
    out.append(h, 512);
    out.append(bytes);
    // Pads data to a block boundary: 1000 bytes get 24 zeros, while 1024 get none thanks to the
    // outer modulo.
    out.append((512 - bytes.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of the archive.
  out.append(1024, '\0');
  return out;
}

std::map<std::string, std::string> read(std::string_view bytes) {
  // libarchive is the product's one archive reader; only plain tar is accepted here (no
  // compression filters, no other formats) and only regular members are returned.
  struct Reader {
    // Owned by a local struct so that the handle is also freed when an exception leaves the
    // function.
    archive* a = archive_read_new();
    ~Reader() { archive_read_free(a); }
  } r;
  archive_read_support_format_tar(r.a);
  archive_read_support_format_gnutar(r.a);
  if (archive_read_open_memory(r.a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    throw QuorvelError(std::string("malformed tar archive: ") + archive_error_string(r.a));
  std::map<std::string, std::string> out;
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings are tolerated; only more severe codes are lower than ARCHIVE_WARN.
    if (rc < ARCHIVE_WARN) throw QuorvelError(std::string("malformed tar archive: ") + archive_error_string(r.a));
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    const bool regular = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
    std::string data;
    if (regular && archive_entry_size(entry) > 0) {
      // An uncompressed member cannot be larger than its archive, so a false size is rejected
      // before memory is allocated.
      if (static_cast<std::uint64_t>(archive_entry_size(entry)) > bytes.size())
        throw QuorvelError("truncated tar member");
      data.resize(static_cast<std::size_t>(archive_entry_size(entry)));
      la_ssize_t got = archive_read_data(r.a, data.data(), data.size());
      if (got < 0 || static_cast<std::size_t>(got) != data.size()) throw QuorvelError("truncated tar member");
    }
    // If a name occurs twice, the later member wins.
    if (regular && !name.empty()) out[name] = std::move(data);
  }
  return out;
}

}  // namespace quorvel::nlp::tar
