// Reads "scheme<TAB>value" lines on standard input and prints "scheme<TAB>value<TAB>1" when the
// scheme's detector reports exactly that value, "0" otherwise. Driven by
// validator_oracle_test.py, which compares the verdicts with python-stdnum.
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "core/detection/regex_detectors/regex_detectors.h"

using namespace quorvel;

namespace {

struct Probe {
  std::shared_ptr<Detector> detector;
  std::string prefix;  // text put before the value in its block (a keyword the gate needs)
};

}  // namespace

int main() {
  const std::map<std::string, Probe> probes = {
      {"inn", {std::make_shared<INNDetector>(), ""}},
      {"iban", {std::make_shared<IBANDetector>(), ""}},
      {"luhn", {std::make_shared<CardDetector>(), ""}},
      {"curp", {std::make_shared<CURPDetector>(), ""}},
      {"rfc", {std::make_shared<RFCMxDetector>(), ""}},
      {"bic", {std::make_shared<BICDetector>(), "SWIFT "}},
      {"bitcoin", {std::make_shared<CryptoWalletDetector>(), ""}},
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string scheme = line.substr(0, tab);
    const std::string value = line.substr(tab + 1);
    auto it = probes.find(scheme);
    if (it == probes.end()) {
      std::cerr << "unknown scheme " << scheme << "\n";
      return 2;
    }
    std::vector<TextBlock> blocks = {TextBlock{"line/0", it->second.prefix + value}};
    bool found = false;
    for (const auto& e : it->second.detector->detect(blocks, DetectionContext{})) found = found || e.text() == value;
    std::cout << scheme << '\t' << value << '\t' << (found ? 1 : 0) << '\n';
  }
  return 0;
}
