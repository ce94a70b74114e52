// Reads "code<TAB>sentence" lines from standard input, classifies each sentence with the
// language-hint classifier and prints the share classified as its code, per code, plus what
// the misses were classified as. Driven by tools/language_hint_accuracy.py.
#include <iomanip>
#include <iostream>
#include <map>
#include <string>

#include "core/language/detection.h"

int main() {
  struct Score {
    int total = 0, correct = 0;
    std::map<std::string, int> misses;
  };
  std::map<std::string, Score> scores;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string code = line.substr(0, tab);
    auto got = quorvel::language::classify_language(std::string_view(line).substr(tab + 1));
    Score& s = scores[code];
    ++s.total;
    if (got == code)
      ++s.correct;
    else
      ++s.misses[got ? *got : "none"];
  }
  for (const auto& [code, s] : scores) {
    std::cout << code << ": " << std::fixed << std::setprecision(1) << 100.0 * s.correct / s.total << "% of "
              << s.total << " sentences";
    for (const auto& [other, n] : s.misses) std::cout << "  " << other << "=" << n;
    std::cout << "\n";
  }
}
