// `quorvel anonymize`: files and folders in one run on one session.
#pragma once

#include <string>
#include <vector>

namespace quorvel::cli {

// The arguments after "anonymize"; returns the exit status (0 every file succeeded, 1 any
// failed, 2 usage error (after printing `usage`), 130 interrupted).
int run_anonymize_command(const std::vector<std::string>& args, const std::string& usage);

// The lines of the usage text for this command.
extern const char* const kAnonymizeUsage;
extern const char* const kAnonymizeOptions;

}  // namespace quorvel::cli
