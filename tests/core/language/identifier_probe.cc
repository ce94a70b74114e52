// Reads "scheme<TAB>value" lines on standard input and prints "scheme<TAB>value<TAB>1" when the
// scheme's pack detector reports exactly that value, "0" otherwise. Driven by
// identifier_oracle_test.py, which compares the verdicts with python-stdnum.
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "core/language/packs/german/identifiers.h"
#include "core/language/packs/italian/identifiers.h"
#include "core/language/packs/spanish/identifiers.h"

using namespace quorvel;

namespace {

struct Probe {
  std::shared_ptr<const Detector> detector;
  std::string hint;
  std::string prefix;  // text put before the value in its block (the label a pattern needs)
};

}  // namespace

int main() {
  auto it = std::make_shared<language::ItalianIdentifierDetector>();
  auto es = std::make_shared<language::SpanishIdentifierDetector>();
  auto de = std::make_shared<language::GermanIdentifierDetector>();
  const std::map<std::string, Probe> probes = {
      {"it_cf", {it, "it", "codice fiscale: "}},
      {"it_cf_bare", {it, "it", "nato a Roma, "}},
      {"it_iva", {it, "it", "P.IVA "}},
      {"es_dni", {es, "es", "con domicilio en Madrid y "}},
      {"es_nie", {es, "es", "extranjero con "}},
      {"es_nif", {es, "es", "con NIF "}},
      {"de_idnr", {de, "de", "Steuer-ID: "}},
      {"de_vat", {de, "de", "Umsatzsteuer "}},
      {"de_hr", {de, "de", "Amtsgericht Aachen, "}},
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string scheme = line.substr(0, tab);
    const std::string value = line.substr(tab + 1);
    auto found_probe = probes.find(scheme);
    if (found_probe == probes.end()) {
      std::cerr << "unknown scheme " << scheme << "\n";
      return 2;
    }
    const Probe& probe = found_probe->second;
    std::vector<TextBlock> blocks = {TextBlock{"line/0", probe.prefix + value + ".", {}, std::nullopt}};
    DetectionContext context;
    context.language_hint = probe.hint;
    bool found = false;
    for (const auto& e : probe.detector->detect(blocks, context)) found = found || e.text() == value;
    std::cout << scheme << '\t' << value << '\t' << (found ? 1 : 0) << '\n';
  }
  return 0;
}
