#include "core/nlp/tar.h"

#include <cstdio>
#include <cstring>

#include "core/errors.h"

namespace quorvel::nlp::tar {
namespace {

void put_octal(char* field, std::size_t width, unsigned long long value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

unsigned long long get_octal(const char* field, std::size_t width) {
  unsigned long long v = 0;
  std::size_t i = 0;
  while (i < width && (field[i] == ' ' || field[i] == '\0')) ++i;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v > (1ULL << 60)) throw QuorvelError("malformed tar header");
    v = v * 8 + static_cast<unsigned>(field[i] - '0');
  }
  return v;
}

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
    std::snprintf(h + 148, 8, "%06o", checksum(h));
    h[155] = ' ';
    out.append(h, 512);
    out.append(bytes);
    out.append((512 - bytes.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

std::map<std::string, std::string> read(std::string_view archive) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos + 512 <= archive.size()) {
    const char* h = archive.data() + pos;
    bool zero = true;
    for (int i = 0; i < 512 && zero; ++i) zero = h[i] == 0;
    if (zero) return out;
    if (get_octal(h + 148, 8) != checksum(h)) throw QuorvelError("tar header checksum mismatch");
    unsigned long long size = get_octal(h + 124, 12);
    pos += 512;
    if (size > archive.size() - pos) throw QuorvelError("truncated tar member");
    std::string name(h, strnlen(h, 100));
    if (std::memcmp(h + 257, "ustar", 5) == 0 && h[345]) {
      std::string prefix(h + 345, strnlen(h + 345, 155));
      name = prefix + "/" + name;
    }
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    char type = h[156];
    if ((type == '0' || type == '\0') && !name.empty()) out[name] = std::string(archive.substr(pos, size));
    std::size_t padded = (size + 511) / 512 * 512;
    if (padded > archive.size() - pos) return out;
    pos += padded;
  }
  if (pos != archive.size()) throw QuorvelError("truncated tar archive");
  return out;
}

}  // namespace quorvel::nlp::tar
