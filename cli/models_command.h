// "quorvel models ...": list, install (download, import or a hand-copied archive), remove,
// verify and bundle the language models for another machine.
#pragma once

#include <string>
#include <vector>

namespace quorvel::cli {

// The usage lines of the command, for the program's help text.
extern const char* const kModelsUsage;

// Runs "models" with the arguments after it; returns the exit status (0 ok, 1 failed,
// 2 usage error).
int run_models_command(const std::vector<std::string>& args);

// Points QUORVEL_MODEL_DIR at the default model root when it is unset, so the pipeline
// reads the models this command installs.
void export_default_model_root();

}  // namespace quorvel::cli
