// Crash records of failed processing runs (class name and digest only, see core/audit).
#pragma once

#include <exception>
#include <string>

#include "webapp/session.h"

namespace quorvel::webapp {

class App;

// Appends a crash record for a failed run of `slot` in `phase` ("processing", "manual_mask",
// "apply_overrides", "unmask"). Never throws: a log that cannot be written is reported on
// the error stream and the failure's own handling goes on.
void log_processing_crash(App& app, const SlotPtr& slot, const std::string& phase, const std::exception_ptr& error);

}  // namespace quorvel::webapp
