// `quorvel restore`: the tokens of a session file back to their original text.
#pragma once

#include <string>
#include <vector>

namespace quorvel::cli {

extern const char* const kRestoreUsage;
extern const char* const kRestoreOptions;

// The arguments after "restore"; returns 0 when every file was restored, 1 when any failed
// (or the session file could not be opened), 2 for a usage error (after printing `usage`).
int run_restore_command(const std::vector<std::string>& args, const std::string& usage);

}  // namespace quorvel::cli
