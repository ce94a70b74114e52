// View models of the language-model rows: a manager row (JSON) turned into template data
// with its translated label and failure text, and the summary the top bar shows.
#pragma once

#include <nlohmann/json.hpp>

#include "webapp/templates.h"

namespace quorvel::webapp {

class Catalogs;

// Every key of `row` plus "label" (translation of "label_key"), "reason" (translation of
// "reason_key", the generic failure text for an untranslated code) and one flag per state
// ("is_installed", "is_running", "is_cancelling", "is_failed", "is_available", "is_importing").
TemplateData language_row_view(const nlohmann::ordered_json& row, Catalogs& catalogs);
TemplateList language_rows_view(const nlohmann::ordered_json& rows, Catalogs& catalogs);

// The top-bar summary of `rows`: "installed_codes" (upper-case codes of installed rows),
// "downloading" (some row running or cancelling) and "progress_percent" (rounded mean of the
// active rows' percentages, absent when none is active).
nlohmann::json model_status(const nlohmann::ordered_json& rows);
TemplateData model_status_view(const nlohmann::json& status);

// The "HX-Trigger" value for a row fragment, empty when none.
std::string row_trigger(const nlohmann::ordered_json& row);

}  // namespace quorvel::webapp
