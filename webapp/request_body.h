// Reading request bodies: JSON objects and URL-encoded forms. A body that does not fit is
// refused with 422 and the list of validation errors, as {"detail": [...]}.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quorvel::webapp {

// Answered with 422 and {"detail": [{"loc": [...], "msg": ..., "type": ...}, ...]}.
struct ValidationFailure : std::runtime_error {
  nlohmann::json errors;
  explicit ValidationFailure(nlohmann::json errors)
      : std::runtime_error("validation failed"), errors(std::move(errors)) {}
};

// One validation error entry.
nlohmann::json validation_error(const std::string& field, const std::string& msg, const std::string& type);

bool is_json_request(const httplib::Request& req);
// The body as a JSON object, or ValidationFailure.
nlohmann::json json_object_body(const httplib::Request& req);
// The body's URL-encoded fields (never the query string); later duplicates win.
std::map<std::string, std::string> form_fields(const httplib::Request& req);

// Field readers over a JSON object; each missing or mistyped field adds an error to `errors`.
std::optional<std::string> read_string(const nlohmann::json& body, const std::string& field,
                                       nlohmann::json& errors, bool required = true);
std::optional<int> read_int(const nlohmann::json& body, const std::string& field, nlohmann::json& errors);

// Sends ValidationFailure's answer.
void send_validation_failure(httplib::Response& res, const ValidationFailure& failure);

}  // namespace quorvel::webapp
