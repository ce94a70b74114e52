// The inputs of one batch: files named on the command line and every file below the folders
// named there, each with the output path that mirrors its place in the tree.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::batch {

struct BatchInput {
  std::filesystem::path input;
  std::filesystem::path output;
  std::string format;  // empty for a named file whose format is decided (and may fail) later
};

struct SkippedInput {
  std::filesystem::path path;
  std::string reason;  // "unsupported", "link outside the folder", "link to a folder", "not a regular file"
};

struct InputPlan {
  std::vector<BatchInput> inputs;  // named files in command-line order, then each folder's files sorted by path
  std::vector<SkippedInput> skipped;
};

// A named file keeps its own name ("<stem>.anonymized<suffix>" beside it, or in `out_dir`).
// A named folder F maps to out_dir/<name of F>/..., its subfolders mirrored; `out_dir` is
// required then (std::invalid_argument otherwise). In folders:
//   - files whose format is not supported are skipped;
//   - a link to a file is followed only when its target lies inside the folder; links to
//     folders are never followed (no loops, no escape);
//   - the output folder, when it lies inside, and staging leftovers (".name.partial-...")
//     are not walked.
// `output_name` turns an input path into its output file name (for example
// "a.anonymized.docx"). Throws std::invalid_argument for a path that does not exist.
InputPlan plan_inputs(const std::vector<std::filesystem::path>& paths,
                      const std::optional<std::filesystem::path>& out_dir,
                      const std::function<std::string(const std::filesystem::path&)>& output_name);

}  // namespace quorvel::batch
