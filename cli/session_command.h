// `quorvel session export|import`: a matter moved between a PostgreSQL token store and a
// session file.
#pragma once

#include <string>
#include <vector>

namespace quorvel::cli {

extern const char* const kSessionUsage;
extern const char* const kSessionOptions;

// The arguments after "session"; returns 0 on success, 1 on failure, 2 for a usage error.
int run_session_command(const std::vector<std::string>& args);

}  // namespace quorvel::cli
