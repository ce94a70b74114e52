// Page templates: logic-less mustache files from the templates directory. Every template
// can include every other one as a partial ({{> _stages}} for "_stages.html"). View models
// are prepared in C++; the context always carries the globals "_" (a section that
// translates its key: {{#_}}upload.title{{/_}}) and "current_lang".
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <kainjow/mustache.hpp>

#include "webapp/i18n.h"

namespace quorvel::webapp {

using TemplateData = kainjow::mustache::data;
using TemplateList = kainjow::mustache::list;

class Templates {
 public:
  // Loads every "*.html" of `dir`. Throws std::runtime_error for a template that does not parse.
  Templates(const std::filesystem::path& dir, std::shared_ptr<Catalogs> catalogs);
  // Renders `name` ("upload.html") with `context` plus the globals. Throws std::out_of_range
  // for an unknown template.
  std::string render(const std::string& name, TemplateData context) const;
  bool has(const std::string& name) const { return sources_.count(name) > 0; }

 private:
  std::map<std::string, std::string> sources_;
  std::shared_ptr<Catalogs> catalogs_;
};

}  // namespace quorvel::webapp
