// GET "/session/lang/menu" and POST "/session/lang".
#include "webapp/app.h"
#include "webapp/i18n.h"
#include "webapp/renderers.h"
#include "webapp/routes/routes.h"
#include "webapp/settings.h"

namespace quorvel::webapp {

// Registers the language menu, built here as an HTML string, and the route that stores the choice
// in a cookie.
void register_lang_routes(App& app) {
  app.server.Get("/session/lang/menu", [](const httplib::Request&, httplib::Response& res) {
    const std::string current = current_lang();
    std::string html =
        "<div class=\"lang-menu-popover\" role=\"menu\" style=\"position:absolute;top:30px;right:0;background:#fff;"
        "border:1px solid #e4e4e7;border-radius:6px;padding:4px;min-width:140px;box-shadow:0 4px 12px "
        "rgba(0,0,0,0.08);font-size:11px;z-index:40;\">";
    for (const auto& [code, name] : kLanguages) {
      // One flag drives the aria-checked value, the background and the check mark, so they cannot
      // disagree.
      const bool is_current = code == current;
      std::string style = "padding:6px 10px;";
      if (is_current) style += "background:#f4f4f5;";
      style += "cursor:pointer;border-radius:4px;";
      html += "<div role=\"menuitemradio\" tabindex=\"0\" aria-checked=\"" + std::string(is_current ? "true" : "false") +
              "\" lang=\"" + html_escape(code) + "\" style=\"" + style + "\" onclick=\"window.setLang('" +
              html_escape(code) + "')\">" + html_escape(name) + (is_current ? " \u2713" : "") + "</div>";
    }
    html += "</div>";
    send_html(res, html);
  });

  app.server.Post("/session/lang", [&app](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    // The order matters: contains comes before body["lang"], which on a non-const object would
    // insert a null for an absent key.
    if (body.is_discarded() || !body.is_object() || !body.contains("lang") || !body["lang"].is_string())
      throw HttpError(422, "body must be a JSON object with a string \"lang\"");
    const std::string lang = body["lang"].get<std::string>();
    // Must precede the uses below, as the value goes unescaped into the cookie header and may be
    // saved as a setting.
    if (!is_ui_language(lang)) throw HttpError(400, "unsupported lang: " + lang);
    // The desktop application also saves the choice and makes it the default, so it does not
    // depend on the cookie alone. Elsewhere the choice lives in the cookie, kept for 365 days
    // (31536000 seconds).
    if (app.state.mac_app) {
      settings::save_ui_language(lang);
      app.state.set_default_language(lang);
    }
    res.set_header("Set-Cookie", "quorvel_lang=" + lang + "; Max-Age=31536000; Path=/; SameSite=lax");
    send_json(res, {{"lang", lang}});
  });
}

}  // namespace quorvel::webapp
