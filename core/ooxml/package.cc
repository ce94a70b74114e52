/*
 * Turns the bytes of a zip archive into an ordered vector of name and data pairs, and such a
 * vector back into zip bytes, using libzip. Opening a path reads the file and hands its bytes to
 * the in-memory route, which checks and inflates members one by one. The vector carries order and
 * bytes, while a hash index maps a name to its position, so an edit that adds or shifts members
 * has to update both.
 */
#include "core/ooxml/package.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

namespace quorvel::ooxml {
namespace {

// Returns a copy, because libzip owns the text and zip_error_fini or zip_discard releases it;
// callers take the reason first and clean up afterwards.
std::string zip_error_reason(zip_error_t* error) { return zip_error_strerror(error); }

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

bool is_safe_member_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // drive letter
  std::size_t start = 0;
  // The bound includes size() so that a name ending in a slash still yields its last, empty
  // segment. Empty segments pass: "a//b" splits into "a", "" and "b", whereas "a/../b" fails at
  // its second segment.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view seg = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Read as unsigned char, since a signed char would make UTF-8 bytes from 0x80 up negative and so
  // refuse them as control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  return true;
}

Package Package::open_file(const std::filesystem::path& path, const PackageLimits& limits) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackageError(std::string("cannot read file (") + std::strerror(errno ? errno : ENOENT) + ")");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PackageError("cannot read file (input/output error)");
  return open_bytes(bytes, limits);
}

Package Package::open_bytes(std::string_view bytes, const PackageLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The zero tells libzip to borrow the caller's bytes and not to free them, so they have to stay
  // valid until the archive is discarded at the end of this function.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string reason = zip_error_reason(&error);
    zip_error_fini(&error);
    throw PackageError(reason);
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(source);
    std::string reason = zip_error_reason(&error);
    zip_error_fini(&error);
    throw PackageError(reason);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) throw PackageError("cannot list archive members");
  if (static_cast<std::uint64_t>(count) > limits.max_members)
    throw PackageError("archive has " + std::to_string(count) + " members, more than the limit of " +
                       std::to_string(limits.max_members));

  Package package;
  std::uint64_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0 || !st.name)
      throw PackageError("cannot read member " + std::to_string(i) + " (" +
                         zip_error_reason(zip_get_error(archive.get())) + ")");
    std::string name = st.name;
    if (!name.empty() && name.back() == '/') continue;  // directory entry
    if (!is_safe_member_name(name)) throw PackageError("unsafe member name '" + name + "'");
    if (package.has(name)) throw PackageError("duplicate member name '" + name + "'");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      throw PackageError("member '" + name + "' is encrypted");
    // The declared size allows a refusal before inflating, but a header may omit or misstate it,
    // so the loop below measures the real output as well.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.max_member_size)
      throw PackageError("member '" + name + "' expands beyond " + std::to_string(limits.max_member_size) + " bytes");

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file)
      throw PackageError("cannot open member '" + name + "' (" + zip_error_reason(zip_get_error(archive.get())) + ")");
    std::string data;
    // Reads pieces of at most 64 KiB and tests the limits after each, so a member overshoots a
    // limit by at most one piece before it is refused.
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0)
        throw PackageError("cannot read member '" + name + "' (" + zip_error_reason(zip_file_get_error(file.get())) +
                           ")");
      if (n == 0) break;
      data.append(buffer.data(), static_cast<std::size_t>(n));
      if (data.size() > limits.max_member_size)
        throw PackageError("member '" + name + "' expands beyond " + std::to_string(limits.max_member_size) +
                           " bytes");
      if (total + data.size() > limits.max_total_size)
        throw PackageError("archive expands beyond " + std::to_string(limits.max_total_size) + " bytes");
      // The quotient is a whole number and has to exceed max_ratio. With the default 200 and 10000
      // compressed bytes, 2009999 bytes give 200 and pass, while 2010000 give 201 and are refused.
      // The lower bound of 1 avoids a division by zero for a declared compressed size of 0.
      if (data.size() > limits.ratio_floor && (st.valid & ZIP_STAT_COMP_SIZE) &&
          data.size() / std::max<std::uint64_t>(st.comp_size, 1) > limits.max_ratio)
        throw PackageError("member '" + name + "' has a compression ratio above " + std::to_string(limits.max_ratio) +
                           " (zip bomb)");
    }
    total += data.size();
    package.members_.emplace_back(std::move(name), std::move(data));
    package.index_.emplace(package.members_.back().first, package.members_.size() - 1);
  }
  return package;
}

std::vector<std::string> Package::names() const {
  std::vector<std::string> out;
  out.reserve(members_.size());
  for (const auto& m : members_) out.push_back(m.first);
  return out;
}

// The pointer aims into the member vector, so a later remove() or a put() that appends can leave
// it dangling; a put() on the same name changes the bytes it shows.
const std::string* Package::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &members_[it->second].second;
}

const std::string& Package::read(std::string_view name) const {
  const std::string* data = find(name);
  if (!data) throw PackageError("missing member '" + std::string(name) + "'");
  return *data;
}

void Package::put(std::string_view name, std::string bytes) {
  auto it = index_.find(std::string(name));
  if (it != index_.end()) {
    members_[it->second].second = std::move(bytes);
    return;
  }
  if (!is_safe_member_name(name)) throw PackageError("unsafe member name '" + std::string(name) + "'");
  members_.emplace_back(std::string(name), std::move(bytes));
  index_.emplace(members_.back().first, members_.size() - 1);
}

bool Package::remove(std::string_view name) {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return false;
  // Erasing shifts later members down by one, which makes their indexed positions stale until
  // reindex() runs.
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(it->second));
  reindex();
  return true;
}

void Package::reindex() {
  index_.clear();
  for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].first, i);
}

std::string Package::save() const {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!sink) {
    std::string reason = zip_error_reason(&error);
    zip_error_fini(&error);
    throw PackageError("cannot create archive (" + reason + ")");
  }
  // The archive takes over one reference to the sink; the extra one keeps the written bytes
  // readable after zip_close has freed the archive.
  zip_source_keep(sink);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  if (!archive) {
    std::string reason = zip_error_reason(&error);
    zip_error_fini(&error);
    zip_source_free(sink);
    zip_source_free(sink);
    throw PackageError("cannot create archive (" + reason + ")");
  }
  zip_error_fini(&error);
  // Ends in a throw, so code after a fail() call can rely on the step having succeeded. The reason
  // is read before zip_discard, which frees the archive that holds it.
  auto fail = [&](const std::string& what) {
    std::string reason = zip_error_reason(zip_get_error(archive));
    zip_discard(archive);
    zip_source_free(sink);
    throw PackageError(what + " (" + reason + ")");
  };
  for (const auto& [name, data] : members_) {
    // Only borrows the member's bytes: compression happens in zip_close, so members_ must not
    // change before then.
    zip_source_t* member = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!member) fail("cannot add member '" + name + "'");
    zip_int64_t idx = zip_file_add(archive, name.c_str(), member, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(member);
      fail("cannot add member '" + name + "'");
    }
    zip_uint64_t u = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(archive, u, ZIP_CM_DEFLATE, 0) != 0) fail("cannot compress member '" + name + "'");
    // 1980-01-01 00:00: no time of writing in the output.
    zip_file_set_dostime(archive, u, 0, (0 << 9) | (1 << 5) | 1, 0);
  }
  // A failed zip_close leaves the archive allocated, so fail() may still read its error and
  // discard it. After success the archive is gone, and the errors below release just the sink.
  if (zip_close(archive) != 0) fail("cannot write archive");

  std::string out;
  if (zip_source_open(sink) != 0) {
    zip_source_free(sink);
    throw PackageError("cannot read written archive");
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    zip_int64_t n = zip_source_read(sink, buffer.data(), buffer.size());
    if (n < 0) {
      zip_source_close(sink);
      zip_source_free(sink);
      throw PackageError("cannot read written archive");
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  zip_source_close(sink);
  zip_source_free(sink);
  return out;
}

}  // namespace quorvel::ooxml
