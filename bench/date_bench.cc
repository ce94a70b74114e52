// Throughput of the date detector and of the date engine's search on mixed legal text.
//   build/bench/quorvel_bench --benchmark_filter=Date   (bytes_per_second = MB/s)
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/dates/date_engine.h"
#include "core/detection/regex_detectors/date_detector.h"

namespace {

using namespace quorvel;

// Paragraph-sized blocks of Russian, English, German, Spanish and Italian contract text, about
// one in three with a date, the others with numbers that are no dates.
std::vector<TextBlock> date_blocks(std::size_t target_bytes, std::size_t* bytes) {
  static const char* kLines[] = {
      "Настоящий договор заключён «05» марта 2024 года в г. Москве между ООО «Ромашка» и гражданином Ивановым.",
      "Стороны договорились, что оплата в размере 150 000 (сто пятьдесят тысяч) рублей производится по счёту № 17.",
      "This Agreement is made on the 5th day of March, 2024 between Acme Holdings LLC and John Smith.",
      "The Supplier shall deliver the Goods within thirty (30) days at its own cost, see Section 4.2 of Annex 3.",
      "Срок действия договора — до 31.12.2025 включительно; в 2026 году стороны вправе продлить его.",
      "Payment of USD 12,500.00 is due no later than January 15, 2025, with interest at 3.5% per annum.",
      "Dieser Vertrag wurde am 3. März 2024 in Berlin geschlossen; Az. 12 O 345/23, Seite 7 von 12.",
      "El presente contrato se firma en Madrid el 15 de julio de 2025, cláusula 7, apartado 3.",
      "Il presente contratto è stipulato in Roma, addì dieci marzo duemilaventiquattro, Rep. n. 12345.",
      "The parties met in Suite 200, 1500 Broadway, and agreed on a 5-10 unit range for each quarter.",
  };
  std::vector<TextBlock> blocks;
  // The fixed seed makes the line choice the same in each call and each run, so the benchmarks
  // below work on equal text and their figures can be compared.
  std::mt19937 rng(7);
  *bytes = 0;
  std::string text;
  int id = 0;
  // The size is checked before a block is added, so the total passes the target by less than one
  // block.
  while (*bytes < target_bytes) {
    text.clear();
    // Six random lines, each followed by a space, make one paragraph. The inner += returns text,
    // so the space goes onto the same string.
    for (int i = 0; i < 6; ++i) (text += kLines[rng() % std::size(kLines)]) += ' ';
    *bytes += text.size();
    // The text is copied into the block, not moved, because the loop clears and refills the same
    // string.
    blocks.push_back(TextBlock{"line/" + std::to_string(id++), text, {}, std::nullopt});
  }
  return blocks;
}

void BM_DateDetector(benchmark::State& state) {
  std::size_t bytes = 0;
  // The library may call this function several times to settle the iteration count. The static
  // blocks are built in the first call and kept.
  static const auto blocks = date_blocks(4 * 1024 * 1024, &bytes);
  // On later calls date_blocks does not run again and bytes stays 0, so the size is summed from
  // the blocks themselves.
  std::size_t total = 0;
  for (const auto& b : blocks) total += b.text.size();
  DateDetector detector;
  DetectionContext context;
  context.language_hint = "ru+en";
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(blocks, context));
  // One iteration covers all blocks, so the bytes done are iterations times total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DateDetector)->Unit(benchmark::kMillisecond);

void BM_DateSearch(benchmark::State& state) {
  std::size_t bytes = 0;
  static const auto blocks = date_blocks(4 * 1024 * 1024, &bytes);
  std::size_t total = 0;
  for (const auto& b : blocks) total += b.text.size();
  const std::vector<std::string> langs{"ru", "en"};
  // A fixed reference date keeps the search input independent of the day of the run.
  const dates::CalendarDate ref{2024, 1, 1};
  for (auto _ : state)
    for (const auto& b : blocks) benchmark::DoNotOptimize(dates::search_dates(b.text, langs, ref));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DateSearch)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The pattern pass alone (the combined baseline and pack pattern).
void BM_DatePatternPass(benchmark::State& state) {
  std::size_t bytes = 0;
  static const auto blocks = date_blocks(4 * 1024 * 1024, &bytes);
  std::size_t total = 0;
  for (const auto& b : blocks) total += b.text.size();
  // The detector is built once, outside the timed loop, so that only matching with its pattern is
  // measured.
  static const quorvel::DateDetector d;
  for (auto _ : state)
    for (const auto& b : blocks) benchmark::DoNotOptimize(d.pattern().find_all(b.text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DatePatternPass)->Unit(benchmark::kMillisecond);

}  // namespace
