/*
 * Decodes a request body into JSON or form fields and reads typed values out of it. The field
 * readers do not throw on a bad field: they append an entry to the caller's errors array and
 * return nullopt, so a handler can read several fields, then throw one ValidationFailure before
 * dereferencing any result. A body that is not a JSON object throws at once.
 */
#include "webapp/request_body.h"

#include <charconv>

#include "webapp/app.h"

namespace quorvel::webapp {

nlohmann::json validation_error(const std::string& field, const std::string& msg, const std::string& type) {
  return {{"loc", {"body", field}}, {"msg", msg}, {"type", type}};
}

bool is_json_request(const httplib::Request& req) {
  // A prefix match, so "application/json; charset=utf-8" also counts; a missing header does not.
  return req.get_header_value("Content-Type").rfind("application/json", 0) == 0;
}

nlohmann::json json_object_body(const httplib::Request& req) {
  auto body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object())
    throw ValidationFailure(nlohmann::json::array({validation_error("", "body must be a JSON object", "json_invalid")}));
  return body;
}

std::map<std::string, std::string> form_fields(const httplib::Request& req) {
  std::map<std::string, std::string> out;
  std::string_view body = req.body;
  std::size_t pos = 0;
  // For "a=1&b" the pairs end at 3 and 5; pos then becomes 6, past the size, and the loop stops.
  // Empty pairs, as in "a=1&&b=2", are skipped.
  while (pos <= body.size() && !body.empty()) {
    std::size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view pair = body.substr(pos, amp - pos);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      // Without "=", eq is npos and substr takes the whole pair as the key, with an empty value.
      // Splitting comes before decoding, so an encoded "&" or "=" stays inside its field.
      std::string key = percent_decode(pair.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
      out[key] = value;
    }
    pos = amp + 1;
  }
  return out;
}

std::optional<std::string> read_string(const nlohmann::json& body, const std::string& field, nlohmann::json& errors,
                                       bool required) {
  // contains must come first: operator[] on a const object requires the key to exist. An explicit
  // null counts as missing.
  if (!body.contains(field) || body[field].is_null()) {
    if (required) errors.push_back(validation_error(field, "Field required", "missing"));
    return std::nullopt;
  }
  if (!body[field].is_string()) {
    errors.push_back(validation_error(field, "Input should be a valid string", "string_type"));
    return std::nullopt;
  }
  return body[field].get<std::string>();
}

std::optional<int> read_int(const nlohmann::json& body, const std::string& field, nlohmann::json& errors) {
  if (!body.contains(field) || body[field].is_null()) {
    errors.push_back(validation_error(field, "Field required", "missing"));
    return std::nullopt;
  }
  const auto& v = body[field];
  long long n = 0;
  if (v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_string()) {  // form fields arrive as text
    const std::string& s = v.get_ref<const std::string&>();
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The number must fill the whole string: "12a", " 12" and "+12" are refused, "-12" is
    // accepted.
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) {
      errors.push_back(validation_error(field, "Input should be a valid integer", "int_parsing"));
      return std::nullopt;
    }
  } else {
    errors.push_back(validation_error(field, "Input should be a valid integer", "int_type"));
    return std::nullopt;
  }
  // Tested while still 64 bits wide, because the cast below would silently change a larger value.
  if (n < INT32_MIN || n > INT32_MAX) {
    errors.push_back(validation_error(field, "Input should be a valid 32-bit integer", "int_range"));
    return std::nullopt;
  }
  return static_cast<int>(n);
}

void send_validation_failure(httplib::Response& res, const ValidationFailure& failure) {
  send_json(res, {{"detail", failure.errors}}, 422);
}

}  // namespace quorvel::webapp
