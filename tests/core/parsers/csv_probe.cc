// Reads CSV text on standard input and prints its records as JSON, {"records": [[...], ...]}
// (an empty line as []), or {"error": "..."}. The separator is the first argument (",", ";"
// or "tab"). Driven by csv_oracle_test.py, which compares with Python's csv module.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "core/parsers/csv.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string arg = argv[1];
  const char delimiter = arg == "tab" ? '\t' : arg[0];
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const auto read = quorvel::csv::read(text, quorvel::csv::Dialect{delimiter});
  nlohmann::json out;
  if (read.error) {
    out["error"] = *read.error;
  } else {
    out["records"] = nlohmann::json::array();
    for (const auto& r : read.records) {
      auto row = nlohmann::json::array();
      if (!r.blank())
        for (const auto& f : r.fields) row.push_back(f.value);
      out["records"].push_back(row);
    }
  }
  std::cout << out.dump() << "\n";
  return 0;
}
