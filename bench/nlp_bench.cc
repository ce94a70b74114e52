// NER runtime benchmarks: model load time, tagging throughput (tokens per second, one
// thread) and resident memory of a loaded model, for every installed model package.
//   build/bench/quorvel_nlp_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/nlp/pipeline.h"

namespace {

using quorvel::nlp::Pipeline;

// The order matters: the registrations at the end pick packages by index and label them en, de,
// es, it and ru, so a new entry belongs at the end.
const char* kPackages[] = {"en_core_web_lg", "de_core_news_lg", "es_core_news_lg", "it_core_news_lg",
                           "ru_news_ner"};

// A language without a branch of its own gets the English paragraph.
std::string sample_text(const std::string& lang) {
  std::string para;
  if (lang == "ru")
    para = "Договор купли-продажи заключён между ООО «Ромашка» в лице генерального директора Иванова Ивана "
           "Петровича и гражданином Петровым Сергеем Николаевичем, проживающим в г. Москве. Стороны "
           "договорились о передаче имущества в срок до 1 марта 2024 года. ";
  else if (lang == "de")
    para = "Der Vertrag zwischen der Müller GmbH, vertreten durch Herrn Hans Schmidt, und Frau Anna Weber "
           "aus Berlin wurde am 3. März 2024 in München unterzeichnet. Die Parteien vereinbaren Folgendes. ";
  else if (lang == "es")
    para = "El contrato entre Construcciones García S.L., representada por don Juan Pérez López, y doña María "
           "Fernández, vecina de Madrid, se firmó en Sevilla el 3 de marzo de 2024. Las partes acuerdan lo siguiente. ";
  else if (lang == "it")
    para = "Il contratto tra la Rossi S.p.A., rappresentata dal sig. Mario Bianchi, e la signora Giulia Verdi, "
           "residente a Milano, è stato firmato a Roma il 3 marzo 2024. Le parti convengono quanto segue. ";
  else
    para = "This Agreement is made between Acme Holdings Ltd., represented by Mr. John Smith, and Jane Doe of "
           "London, and was signed in New York on 3 March 2024. The parties agree as follows. ";
  // The limit counts bytes, not letters. Cyrillic takes two bytes a letter, so the Russian text
  // has far fewer characters than the English one, and speed is therefore reported in tokens.
  std::string text;
  while (text.size() < 200000) text += para;
  return text;
}

// Finds the line that starts with "VmRSS:" and reads the number after those six characters; atol
// skips the blanks and stops at the unit. The result is in kB, or 0 where the file or the line
// does not exist.
long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// SkipWithError does not leave the function, so the return is needed to keep load_package from
// running for a package that was not found.
void BM_Load(benchmark::State& state, const char* package) {
  if (!quorvel::nlp::find_package(package)) {
    state.SkipWithError("package not installed");
    return;
  }
  long before = rss_kb();
  long after = before;
  for (auto _ : state) {
    auto p = Pipeline::load_package(package);
    // The reading is taken while p is still alive. p is destroyed at the end of the iteration, so
    // a reading after the loop would miss the loaded model.
    after = rss_kb();
    benchmark::DoNotOptimize(p);
  }
  state.counters["rss_delta_MB"] = double(after - before) / 1024.0;
}

void BM_Entities(benchmark::State& state, const char* package) {
  if (!quorvel::nlp::find_package(package)) {
    state.SkipWithError("package not installed");
    return;
  }
  auto p = Pipeline::load_package(package);
  // The text follows the language the loaded model reports, not the label in the benchmark's name.
  std::string text = sample_text(p.lang());
  // Tokens are counted once before timing starts; the count is the same for each iteration because
  // the text does not change.
  std::size_t tokens = p.tokens(text).size();
  for (auto _ : state) benchmark::DoNotOptimize(p.entities(text));
  // kIsRate divides the value by the elapsed time: 40,000 tokens over 10 iterations in 2 seconds
  // give 200,000 tokens per second.
  state.counters["tokens_per_s"] =
      benchmark::Counter(double(tokens) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Measures the tokenizer on a blank English pipeline, a baseline to set against the tagging
// figures. No package is looked up, so there is no skip path.
void BM_TokenizeOnly(benchmark::State& state) {
  auto p = Pipeline::blank("en");
  std::string text = sample_text("en");
  std::size_t tokens = p.tokens(text).size();
  for (auto _ : state) benchmark::DoNotOptimize(p.tokens(text));
  state.counters["tokens_per_s"] =
      benchmark::Counter(double(tokens) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_TokenizeOnly)->Unit(benchmark::kMillisecond);
// The second argument becomes part of the name, as in BM_Load/en, which a filter can select.
BENCHMARK_CAPTURE(BM_Load, en, kPackages[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, de, kPackages[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, es, kPackages[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, it, kPackages[3])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, ru, kPackages[4])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Entities, en, kPackages[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Entities, de, kPackages[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Entities, es, kPackages[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Entities, it, kPackages[3])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Entities, ru, kPackages[4])->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
