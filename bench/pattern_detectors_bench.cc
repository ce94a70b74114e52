// Throughput of the pattern detectors (identifiers, financial numbers, document numbers,
// crypto) over mixed legal text, all together and one by one.
//   build/bench/quorvel_bench --benchmark_filter='PatternDetectors|PatternPass|PackIdentifiers'
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/detection/regex_detectors/pattern_pass.h"
#include "core/detection/regex_detectors/regex_detectors.h"
#include "core/language/packs/german/identifiers.h"
#include "core/language/packs/italian/identifiers.h"
#include "core/language/packs/spanish/identifiers.h"

using namespace quorvel;

namespace {

// One line per block, as the plain-text parser makes them: prose in Russian and English with
// the identifiers the detectors look for, and near-misses that reach their gates.
std::vector<TextBlock> mixed_blocks(std::size_t target_bytes, std::size_t* bytes) {
  static const char* kLines[] = {
      "Настоящий договор заключён между ООО «Ромашка» в лице генерального директора Иванова Ивана Ивановича.",
      "This Agreement is made between Acme Holdings LLC and John Smith, residing at 221B Baker Street, London.",
      "ИНН 7707083893, КПП 770701001, ОГРН 1027700132195, р/с 40702810900000012345, БИК 044525225.",
      "Payment to IBAN DE89 3704 0044 0532 0130 00, BIC DEUTDEFF, card 4111 1111 1111 1111 by 5 March 2024.",
      "Стороны договорились о сроке исполнения обязательств до 31.12.2025 включительно.",
      "The Parties agree that this clause survives termination for a period of three (3) years.",
      "Паспорт серии 45 08 № 123456 выдан ОВД района Хамовники г. Москвы, код подразделения 772-001.",
      "Договор № 12/34-A от 01.02.2024; СНИЛС 112-233-445 95; свидетельство серии II-АБ.",
      "Contact: jane.doe@example.com, phone (212) 555-0100, SWIFT: CHASUS33XXX, EIN 12-3456789.",
      "CLABE 012180001234567899, RFC ABC-851204-XY1, CURP GOMA000229HDFRRN09, Ref: AB/CD/2024/12345.",
      "Wallet bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4 and 0x52908400098527886E0F7030069857D2E4169EE7.",
      "Order 2024-000154 of 12 items, invoice 99812, amount 1 250 000,00 RUB, VAT 20 % included.",
  };
  std::vector<TextBlock> blocks;
  std::mt19937 rng(42);
  *bytes = 0;
  while (*bytes < target_bytes) {
    std::string line = kLines[rng() % std::size(kLines)];
    *bytes += line.size() + 1;
    blocks.push_back(TextBlock{"line/" + std::to_string(blocks.size()), std::move(line)});
  }
  return blocks;
}

struct Fixture {
  std::size_t bytes = 0;
  std::vector<TextBlock> blocks = mixed_blocks(4 * 1024 * 1024, &bytes);
  std::vector<std::shared_ptr<Detector>> detectors = pattern_detectors();
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// All 22 pattern detectors, each over the whole document, one after another; their
// findings are kept until all have run, as the pipeline keeps them.
void BM_PatternDetectors_All(benchmark::State& state) {
  const Fixture& f = fixture();
  DetectionContext context;
  for (auto _ : state) {
    std::vector<std::vector<Entity>> found;
    for (const auto& d : f.detectors) found.push_back(d->detect(f.blocks, context));
    benchmark::DoNotOptimize(found.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_PatternDetectors_All)->Unit(benchmark::kMillisecond);

// The same detectors as one pass sharing each block's profile, as the pipeline runs them.
void BM_PatternPass(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<const patterns::PatternDetector*> members;
  for (const auto& d : f.detectors) members.push_back(dynamic_cast<const patterns::PatternDetector*>(d.get()));
  const patterns::PatternPass pass(members);
  for (auto _ : state) {
    auto found = pass.run(f.blocks);
    benchmark::DoNotOptimize(found.data());
    std::size_t total = 0;
    for (const auto& list : found) total += list.size();
    state.counters["findings"] = static_cast<double>(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_PatternPass)->Unit(benchmark::kMillisecond);

// The Italian, Spanish and German identifier detectors over the same text: they run on every
// document whatever its language, so this is what they add to a Russian/English one.
void BM_PackIdentifiers(benchmark::State& state) {
  const Fixture& f = fixture();
  const language::ItalianIdentifierDetector it;
  const language::SpanishIdentifierDetector es;
  const language::GermanIdentifierDetector de;
  DetectionContext context;
  context.language_hint = "ru+en";
  for (auto _ : state) {
    std::size_t total = 0;
    for (const Detector* d : {static_cast<const Detector*>(&it), static_cast<const Detector*>(&es),
                              static_cast<const Detector*>(&de)})
      total += d->detect(f.blocks, context).size();
    state.counters["findings"] = static_cast<double>(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_PackIdentifiers)->Unit(benchmark::kMillisecond);

void BM_PatternDetectors_One(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto& d = f.detectors[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(d->name());
  DetectionContext context;
  for (auto _ : state) benchmark::DoNotOptimize(d->detect(f.blocks, context));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_PatternDetectors_One)->DenseRange(0, 21)->Unit(benchmark::kMillisecond);

}  // namespace
