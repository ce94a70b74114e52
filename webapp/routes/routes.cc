/*
 * Calls the register function of each route group on the application, one after another; httplib
 * tries handlers in registration order, so the sequence decides between overlapping patterns.
 */
#include "webapp/routes/routes.h"

namespace quorvel::webapp {

void register_routes(App& app) {
  register_upload_routes(app);
  register_process_routes(app);
  register_manual_mask_routes(app);
  register_preview_routes(app);
  register_download_routes(app);
  register_matter_routes(app);
  register_session_routes(app);
  register_feedback_routes(app);
  register_settings_routes(app);
  register_terms_routes(app);
  register_session_file_routes(app);
  register_lang_routes(app);
  register_language_model_routes(app);
  register_update_routes(app);
  register_lifecycle_routes(app);
}

}  // namespace quorvel::webapp
