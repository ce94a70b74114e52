// Throughput of the whole pipeline and of the detection pass on generated plain text.
//   build/bench/quorvel_bench --benchmark_filter=.   (results in MB/s as bytes_per_second)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/detection/conflict_resolution.h"
#include "core/parsers/plain_text_parser.h"
#include "core/pipeline.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// A mixed Russian/English legal text with the kinds of data the detectors look for.
std::string generate_text(std::size_t target_bytes) {
  static const char* kLines[] = {
      "Настоящий договор заключён между ООО «Ромашка» в лице генерального директора Иванова Ивана Ивановича.",
      "This Agreement is made between Acme Holdings LLC and John Smith, residing at 221B Baker Street, London.",
      "Контактный телефон: +7 (495) 123-45-67, электронная почта ivanov@romashka.ru, ИНН 7707083893.",
      "Payment to IBAN DE89 3704 0044 0532 0130 00, BIC DEUTDEFF, card 4111 1111 1111 1111 by 5 March 2024.",
      "Стороны договорились о сроке исполнения обязательств до 31.12.2025 включительно.",
      "The Parties agree that this clause survives termination for a period of three (3) years.",
      "Паспорт серии 45 08 № 123456 выдан ОВД района Хамовники г. Москвы, код подразделения 772-001.",
      "Contact: jane.doe@example.com, phone (212) 555-0100, SWIFT: CHASUS33XXX.",
  };
  std::string text;
  std::mt19937 rng(42);
  while (text.size() < target_bytes) {
    text += kLines[rng() % std::size(kLines)];
    text += "\n";
  }
  return text;
}

struct Corpus {
  fs::path dir;
  fs::path input;
  std::size_t bytes = 0;
  explicit Corpus(std::size_t size) {
    dir = fs::temp_directory_path() / "quorvel-bench";
    fs::create_directories(dir);
    input = dir / "input.txt";
    std::string text = generate_text(size);
    bytes = text.size();
    std::ofstream(input, std::ios::binary) << text;
  }
};

const Corpus& corpus() {
  static Corpus c(4 * 1024 * 1024);
  return c;
}

void BM_ProcessDocument(benchmark::State& state) {
  const Corpus& c = corpus();
  auto registry = default_detector_registry();
  for (auto _ : state) {
    Session session = Session::create();
    ProcessOptions options;
    options.file_path = c.input;
    options.output_path = c.dir / "input.anonymized.txt";
    options.detectors = registry.get();
    benchmark::DoNotOptimize(process_document(options, session));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_ProcessDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectionPass(benchmark::State& state) {
  const Corpus& c = corpus();
  auto registry = default_detector_registry();
  ParsedDocument doc = PlainTextParser("txt").parse(c.input);
  DetectionContext context;
  for (auto _ : state) {
    std::vector<Entity> found;
    for (const auto& d : registry->active(QuorvelConfig{})) {
      auto e = d->detect(doc.text_blocks, context);
      found.insert(found.end(), e.begin(), e.end());
    }
    benchmark::DoNotOptimize(resolve_conflicts(std::move(found)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_DetectionPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
