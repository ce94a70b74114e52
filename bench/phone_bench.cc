// The phone detector on number-dense text whose numbers never repeat: contact lines in the
// formats of every region the detector reads (Russia, the US, the UK, Germany, Italy, Spain,
// Mexico and numbers written with other country codes) between dates, amounts, identifiers
// and near-misses. Every iteration gets a new detector, so no window is answered from a
// previous iteration's memo.
//   build/bench/quorvel_bench --benchmark_filter=BM_PhoneFresh --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/detection/phone_detector.h"

using namespace quorvel;

namespace {

// '#' is a random digit.
const char* const kLines[] = {
    "Тел.: +7 (9##) ###-##-##, факс 8 (4##) ###-##-##, e-mail: office@example.ru",
    "Контактный телефон 8-9##-###-##-##, ИНН ##########, ОГРН #############.",
    "Phone: (2##) ###-####, mobile +1 ###-###-####, fax ###.###.####",
    "Call 1-800-###-#### or ###-###-#### between 9 and 5; invoice ####-##-## for $#,###.##.",
    "Tel. +44 20 7### ####, mobile 07### ######, office (01##) ### ####",
    "Telefon: +49 30 ########, Mobil 017# #######, Fax 0## / #######",
    "Tel. +39 06 #### ####, cell. +39 3## ### ####, fax 02 #### ####",
    "Teléfono: +34 9## ### ###, móvil 6## ### ###.",
    "Tel. +52 55 #### ####, celular +52 1 ## #### ####",
    "Tél. +33 1 ## ## ## ##, +41 ## ### ## ##, +31 ## ### ####",
    "Счёт № ##/##-#### от ##.##.#### на сумму # ### ###,## руб., р/с ####################",
    "Card #### #### #### ####, IBAN DE## #### #### #### #### ##, page ##-## (20##).",
    "Паспорт серии ## ## № ######, код подразделения ###-###, СНИЛС ###-###-### ##.",
    "Reference ###########, order ##########, batch ##-#####-##, time ####-##-## ##:##.",
};

std::string fresh_text(std::size_t target_bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < target_bytes) {
    for (const char* p = kLines[rng() % std::size(kLines)]; *p; ++p)
      text += *p == '#' ? static_cast<char>('0' + rng() % 10) : *p;
    text += '\n';
  }
  return text;
}

std::vector<TextBlock> fresh_blocks() {
  static const std::string text = fresh_text(1 << 20, 2026);
  std::vector<TextBlock> blocks;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    blocks.push_back(TextBlock{"line/" + std::to_string(blocks.size()), text.substr(start, end - start), {}, std::nullopt});
    start = end + 1;
  }
  return blocks;
}

void BM_PhoneFresh(benchmark::State& state, const char* hint) {
  static const std::vector<TextBlock> blocks = fresh_blocks();
  std::size_t bytes = 0;
  for (const auto& b : blocks) bytes += b.text.size() + 1;
  DetectionContext context;
  context.language_hint = hint;
  std::size_t found = 0;
  for (auto _ : state) {
    const PhoneDetector detector;
    auto entities = detector.detect(blocks, context);
    found = entities.size();
    benchmark::DoNotOptimize(entities);
  }
  state.counters["entities"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_PhoneFresh, ru_en, "ru+en")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PhoneFresh, ru_en_it_de, "ru+en+it+de")->Unit(benchmark::kMillisecond);

}  // namespace
