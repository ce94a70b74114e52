// The packaged self-test (`quorvel backend --config FILE --smoke-check`): proves from inside
// an installation, with no language model reachable, that it is the fail-closed desktop
// distribution, that it carries what it must (web resources, compiled catalogues, the
// Russian NER runtime, libphonenumber, the NLP pipeline's save-and-load) and lacks what it
// must not (the MuPDF backend, source catalogues, reachable model packages), and that a PDF
// goes through the whole pipeline with its text really removed.
//
// What each report key means in this program:
//   distribution, backend, allow_fallback  the PDF backend settings of the configuration file
//   mupdf_installed        the MuPDF backend is compiled into this program
//   mupdf_imported         a MuPDF backend has been created in this process
//   mupdf_alias_installed  a shared MuPDF library ships beside the program (<prefix>/lib...)
//   mupdf_alias_imported   a shared MuPDF library is mapped into this process
//   catalog_compiler_installed  PO source catalogues ship among the web resources (the
//                          runtime would read them instead of compiled ones)
//   catalog_compiler_imported   a PO source has been parsed in this process
//   web_resources_ready    _layout_head.html, upload.html, app.css and htmx.min.js exist
//   detector_count, app_version  of the web application's registry and version
//   language_models        per model package: reachable by the resolver under the test's
//                          environment (empty model root, external models only)
//   language_identifier_languages  the languages the identifier answers for its probes
//   russian_runtime_ready  the Russian news layout (embedding, morphology, NER archives)
//                          saves and loads back and tags with its entity ruler
//   russian_model_preinstalled  the Russian pack reports its model available
//   nlp_model_roundtrip_ready, translations_ready, phone_runtime_ready, the PDF probe keys:
//                          as their names say (see smoke.cc)
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::desktop {

inline constexpr const char* kProbeEmail = "smoke.probe@example.com";
inline constexpr const char* kProbeToken = "[EMAIL_1]";
inline constexpr const char* kProbeDetector = "mac_app_smoke_probe";

// The report, keys sorted, "passed" included.
nlohmann::json run_smoke_check(const std::string& config_path);

// The verdict over a report's keys (every key must be present).
bool smoke_passed(const nlohmann::json& report);

}  // namespace quorvel::desktop
