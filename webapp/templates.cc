/*
 * Loads the page templates into memory once and renders them on request. The constructor parses
 * each file only to catch errors early and keeps just the text. A render parses that text anew,
 * adds the translator, the language and one partial per loaded file to its own copy of the
 * context, and returns the page.
 */
#include "webapp/templates.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "webapp/renderers.h"

namespace quorvel::webapp {
namespace fs = std::filesystem;
using kainjow::mustache::mustache;

Templates::Templates(const fs::path& dir, std::shared_ptr<Catalogs> catalogs) : catalogs_(std::move(catalogs)) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    mustache check(ss.str());
    if (!check.is_valid())
      throw std::runtime_error("template " + entry.path().filename().string() + ": " + check.error_message());
    sources_.emplace(entry.path().filename().string(), ss.str());
  }
}

std::string Templates::render(const std::string& name, TemplateData context) const {
  const std::string& source = sources_.at(name);
  auto catalogs = catalogs_;
  context.set("_", kainjow::mustache::lambda{[catalogs](const std::string& key) {
                // The result is rendered again as a template: escape it, and keep braces out.
                std::string text = html_escape(catalogs->t(key));
                // Braces are replaced after the HTML escaping, so the ampersands of these entities
                // are not escaped in turn. A text "a{b}" becomes "a&#123;b&#125;", which the
                // second pass cannot take for a tag.
                std::string safe;
                for (char c : text) {
                  if (c == '{')
                    safe += "&#123;";
                  else if (c == '}')
                    safe += "&#125;";
                  else
                    safe += c;
                }
                return safe;
              }});
  context.set("current_lang", current_lang());
  for (const auto& [file, text] : sources_) {
    std::string partial_name = file.substr(0, file.size() - 5);  // without ".html"
    // The pointer stays good during the render: sources_ is filled only in the constructor.
    const std::string* src = &text;
    context.set(partial_name, kainjow::mustache::partial{[src] { return *src; }});
  }
  mustache tmpl(source);
  return tmpl.render(context);
}

}  // namespace quorvel::webapp
