// Standard input for commands that read files: kept in a private folder (mode 700) as a
// plain-text file, with room for its output beside it; removed with everything in it when
// the command ends.
#pragma once

#include <filesystem>

namespace quorvel::cli {

class StdinFile {
 public:
  // Reads all of standard input. Throws WriteError when the folder or file cannot be made.
  StdinFile();
  ~StdinFile();
  StdinFile(const StdinFile&) = delete;
  StdinFile& operator=(const StdinFile&) = delete;

  std::filesystem::path input() const { return dir_ / "stdin.txt"; }
  std::filesystem::path output() const { return dir_ / "stdin.anonymized.txt"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace quorvel::cli
