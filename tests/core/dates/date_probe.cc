// Reads one JSON request per line on standard input and answers with one JSON line:
//   {"op": "search", "text": ..., "languages": [...], "reference": "2024-06-15"}
//     -> {"matches": [{"text", "start", "end", "date", "precision", "relative"}]}
//   {"op": "parse", "text": ..., "languages": [...]}  -> {"key": "2024-03-05" | null}
//   {"op": "detect", "text": ..., "hint": "en" | null} -> {"entities": [{"text", "start", "end"}]}
// Used by the comparison with an independent date parser (tests/core/dates/).
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/dates/date_engine.h"
#include "core/detection/regex_detectors/date_detector.h"

using nlohmann::json;
using namespace quorvel;

int main() {
  DateDetector detector;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json req = json::parse(line, nullptr, false);
    json res = json::object();
    if (req.is_discarded() || !req.is_object()) {
      res["error"] = "bad request";
      std::cout << res.dump() << "\n";
      continue;
    }
    std::string op = req.value("op", "");
    std::string text = req.value("text", "");
    std::vector<std::string> langs = req.value("languages", std::vector<std::string>{"ru", "en"});
    if (op == "search") {
      std::optional<dates::CalendarDate> ref;
      if (req.contains("reference")) {
        std::string r = req["reference"];
        ref = dates::CalendarDate{std::stoi(r.substr(0, 4)), std::stoi(r.substr(5, 2)), std::stoi(r.substr(8, 2))};
      }
      json ms = json::array();
      for (const auto& m : dates::search_dates(text, langs, ref)) {
        static const char* kPrec[] = {"day", "month_day", "month", "year"};
        ms.push_back({{"text", m.text}, {"start", m.start}, {"end", m.end}, {"date", m.date.iso()},
                      {"precision", kPrec[static_cast<int>(m.precision)]}, {"relative", m.relative}});
      }
      res["matches"] = ms;
    } else if (op == "parse") {
      auto p = dates::parse_date(text, langs);
      res["key"] = p ? json(p->key()) : json(nullptr);
    } else if (op == "detect") {
      DetectionContext ctx;
      if (req.contains("hint") && req["hint"].is_string()) ctx.language_hint = req["hint"].get<std::string>();
      json es = json::array();
      for (const auto& e : detector.detect({TextBlock{"b", text, {}, std::nullopt}}, ctx))
        es.push_back({{"text", e.text()}, {"start", e.span().start()}, {"end", e.span().end()}});
      res["entities"] = es;
    } else {
      res["error"] = "unknown op";
    }
    std::cout << res.dump() << std::endl;
  }
  return 0;
}
