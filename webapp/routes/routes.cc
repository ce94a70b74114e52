#include "webapp/routes/routes.h"

namespace quorvel::webapp {

void register_routes(App& app) {
  register_upload_routes(app);
  register_process_routes(app);
  // manual masks: register_manual_mask_routes(app);
  register_preview_routes(app);
  register_download_routes(app);
  register_session_routes(app);
  register_session_file_routes(app);
  // feedback: register_feedback_routes(app);
  // detector settings: register_settings_routes(app);
  register_lang_routes(app);
  // language models: register_language_model_routes(app);
  // update: register_update_routes(app);
  // lifecycle: register_lifecycle_routes(app);
}

}  // namespace quorvel::webapp
