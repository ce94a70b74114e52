/*
 * Turns the paths of a batch into a plan of input and output pairs, plus a list of skipped entries
 * with reasons. plan_inputs splits the paths into files and folders, adds the files first, then
 * has walk_folder append each folder's finds to the same plan. Bad arguments throw, while trouble
 * with a single entry becomes a skipped record and the walk goes on.
 */
#include "core/batch/folder_walk.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/parsers/format_detection.h"

namespace quorvel::batch {
namespace fs = std::filesystem;

namespace {

// Compares whole path components, not characters: with root /data/in, /data/in/a.txt is within,
// but /data/inbox/a.txt is not, as "in" and "inbox" differ. Both paths must be canonical, or a
// ".." or a link could make the answer wrong.
bool is_within(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

bool is_staging_leftover(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() > 1 && name[0] == '.' && name.find(".partial-") != std::string::npos;
}

// The canonical form of a path that exists (links resolved).
fs::path canonical_or_throw(const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  if (ec) throw std::invalid_argument(path.string() + ": " + ec.message());
  return c;
}

void walk_folder(const fs::path& folder, const fs::path& out_root,
                 const std::optional<fs::path>& out_dir_canonical,
                 const std::function<std::string(const fs::path&)>& output_name, InputPlan& plan) {
  const fs::path root = canonical_or_throw(folder);
  std::vector<BatchInput> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) throw std::invalid_argument(folder.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const fs::file_status link_status = it->symlink_status();
    // The link's own status is used, so a link to a folder is not taken for a folder here and
    // reaches the link checks below.
    if (fs::is_directory(link_status)) {
      // Never walk into our own outputs.
      if (out_dir_canonical && fs::equivalent(path, *out_dir_canonical, ec)) it.disable_recursion_pending();
      continue;
    }
    if (is_staging_leftover(path)) continue;
    if (fs::is_symlink(link_status)) {
      fs::path target = fs::canonical(path, ec);
      if (ec) {
        plan.skipped.push_back({path, "broken link"});
        ec.clear();
        continue;
      }
      if (fs::is_directory(target, ec)) {
        plan.skipped.push_back({path, "link to a folder"});
        continue;
      }
      // Both sides have their links resolved, so a chain of links that ends outside is caught too.
      if (!is_within(target, root)) {
        plan.skipped.push_back({path, "link outside the folder"});
        continue;
      }
    }
    if (!fs::is_regular_file(path, ec)) {
      plan.skipped.push_back({path, "not a regular file"});
      continue;
    }
    std::string format;
    try {
      format = detect_format(path);
    } catch (const QuorvelError&) {
      plan.skipped.push_back({path, "unsupported"});
      continue;
    }
    // Relative to the folder as it was named, since the iterator's paths begin with that and not
    // with root: for docs, docs/a/x.txt gives a/x.txt and lands in out_root/a.
    const fs::path relative = path.lexically_relative(folder);
    found.push_back({path, out_root / relative.parent_path() / output_name(path), format});
  }
  // A failed step ends the iteration: say so rather than pass over the rest silently.
  if (ec) plan.skipped.push_back({folder, "not read to the end: " + ec.message()});
  // Directory order is the file system's: sort, so a run is the same on every machine.
  std::sort(found.begin(), found.end(), [](const BatchInput& a, const BatchInput& b) { return a.input < b.input; });
  plan.inputs.insert(plan.inputs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace

InputPlan plan_inputs(const std::vector<fs::path>& paths, const std::optional<fs::path>& out_dir,
                      const std::function<std::string(const fs::path&)>& output_name) {
  InputPlan plan;
  std::optional<fs::path> out_dir_canonical;
  if (out_dir) {
    std::error_code ec;
    // The output folder may not exist yet; weakly_canonical resolves the part that does.
    fs::path c = fs::weakly_canonical(*out_dir, ec);
    if (!ec) out_dir_canonical = c;
  }
  std::vector<fs::path> files, folders;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      if (!out_dir) throw std::invalid_argument("--out-dir is required when a folder is given (" + p.string() + ")");
      folders.push_back(p);
    } else {
      files.push_back(p);
    }
  }
  for (const auto& f : files) {
    fs::path out = out_dir ? *out_dir / output_name(f) : f.parent_path() / output_name(f);
    plan.inputs.push_back({f, out, ""});
  }
  for (const auto& folder : folders) {
    // The canonical form gives a real name even for "." or "docs/", whose own filename() is "." or
    // empty.
    fs::path name = canonical_or_throw(folder).filename();
    walk_folder(folder, *out_dir / name, out_dir_canonical, output_name, plan);
  }
  return plan;
}

}  // namespace quorvel::batch
