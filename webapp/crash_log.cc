/*
 * Records a failed run in the audit log. The format comes from the slot's parse result or, without
 * one, from detection on the input path; if validation rejects the record, it is written again
 * without the format.
 */
#include "webapp/crash_log.h"

#include <iostream>

#include "core/audit/logs.h"
#include "core/parsers/format_detection.h"
#include "webapp/app.h"

namespace quorvel::webapp {

void log_processing_crash(App& app, const SlotPtr& slot, const std::string& phase, const std::exception_ptr& error) {
  try {
    audit::CrashArgs args;
    args.session_id = app.state.session_manager->current()->session_id;
    args.phase = phase;
    args.app_version = app.state.app_version;
    std::filesystem::path input;
    {
      // The lock covers only these copies, so detection and log writing run without holding the
      // slot's mutex.
      std::lock_guard lock(slot->mutex);
      if (slot->parsed) args.document_format = slot->parsed->format;
      input = slot->input_path;
    }
    if (!args.document_format) {
      try {
        args.document_format = detect_format(input);
      } catch (...) {
      }
    }
    try {
      audit::write_crash(args, error);
    } catch (const audit::ValidationError&) {
      args.document_format.reset();  // a format outside the logged set
      audit::write_crash(args, error);
    }
  } catch (const std::exception& e) {
    std::cerr << "quorvel: crash record not written: " << e.what() << "\n";
  }
}

}  // namespace quorvel::webapp
