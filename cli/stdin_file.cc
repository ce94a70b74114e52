/*
 * Reads standard input to its end into a file in a new folder, so commands that need a path can
 * work on piped text.
 */
#include "cli/stdin_file.h"

#include <stdlib.h>

#include <iostream>
#include <iterator>
#include <string>

#include "core/errors.h"
#include "core/io/files.h"

namespace quorvel::cli {
namespace fs = std::filesystem;

StdinFile::StdinFile() {
  std::string pattern = (fs::temp_directory_path() / "quorvel-stdin-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw WriteError("cannot create a temporary folder for standard input");
  dir_ = pattern;
  try {
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    io::write_file_atomic(input(), text, 0600);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder is removed here.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

StdinFile::~StdinFile() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace quorvel::cli
