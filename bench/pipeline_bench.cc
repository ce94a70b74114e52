// Throughput of the whole pipeline, of the detection pass and of single detectors on
// generated plain text.
//   build/bench/quorvel_bench --benchmark_filter=.   (results in MB/s as bytes_per_second)
//   build/bench/quorvel_bench --benchmark_filter=SingleDetector   (e-mail, phone, ...)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/detection/conflict_resolution.h"
#include "core/parsers/plain_text_parser.h"
#include "core/language/ner_adapter.h"
#include "core/language/packs/registry.h"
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
  // A fixed seed gives the same text on each run, so results can be compared. The standard defines
  // the mt19937 sequence exactly, and taking the remainder instead of using a distribution class
  // keeps the choice of lines the same across standard libraries too.
  std::mt19937 rng(42);
  // Whole lines are added until the target is reached, so the text ends with a newline and may
  // exceed the target by less than one line. A target of 0 gives an empty text.
  while (text.size() < target_bytes) {
    text += kLines[rng() % std::size(kLines)];
    text += "\n";
  }
  return text;
}

// Contract prose in which one paragraph in ten carries contact data or amounts: the shape of
// a typical agreement, where most blocks hold no number at all.
std::string generate_prose(std::size_t target_bytes) {
  static const char* kProse[] = {
      "Арендатор обязуется использовать помещение исключительно по назначению, указанному в настоящем договоре.",
      "The Supplier shall deliver the Goods in accordance with the specifications agreed by the Parties in writing.",
      "Стороны освобождаются от ответственности за неисполнение обязательств вследствие обстоятельств непреодолимой силы.",
      "Any notice under this Agreement shall be in writing and delivered by hand or sent by registered mail.",
      "Настоящий договор вступает в силу с момента его подписания сторонами и действует до полного исполнения.",
      "This Agreement constitutes the entire agreement between the Parties and supersedes all prior understandings.",
      "Все изменения и дополнения к договору действительны, если они совершены в письменной форме.",
      "Neither Party may assign its rights under this Agreement without the prior written consent of the other.",
      "Споры разрешаются в Арбитражном суде города Москвы в соответствии с действующим законодательством.",
  };
  static const char* kData[] = {
      "Контактный телефон: +7 (495) 123-45-67, электронная почта ivanov@romashka.ru, ИНН 7707083893.",
      "Contact: jane.doe@example.com, phone (212) 555-0100, invoice of 12.03.2024 for 1 250 000 RUB.",
  };
  std::string text;
  std::mt19937 rng(7);
  while (text.size() < target_bytes) {
    // The first draw decides between the two lists, the second picks the line; just the chosen
    // branch draws, so the order of draws is fixed and the text is reproducible.
    text += rng() % 10 == 0 ? kData[rng() % std::size(kData)] : kProse[rng() % std::size(kProse)];
    text += "\n";
  }
  return text;
}

// The mixed text with every digit drawn afresh: no number (and no line) repeats, so nothing
// a detector remembers within a document helps it here.
std::string generate_fresh_numbers(std::size_t target_bytes) {
  // Starts from the same lines in the same order as the mixed corpus, since that generator's seed
  // is fixed. Replacing digits one for one keeps the size identical, so the two throughputs
  // compare directly. Random digits often break a check digit, such as that of a card number, so
  // the findings may differ.
  std::string text = generate_text(target_bytes);
  std::mt19937 rng(11);
  // Working byte by byte is enough although the text is UTF-8: the bytes of a Cyrillic letter lie
  // outside the ASCII range, so none of them can be mistaken for a digit.
  for (char& c : text)
    if (c >= '0' && c <= '9') c = static_cast<char>('0' + rng() % 10);
  return text;
}

// Selects both the generator and the file name in Corpus; a new kind needs a branch in each of the
// two conditionals there, or it falls through to the mixed text.
enum class Kind { kMixed, kProse, kFresh };

// Generates a text and puts it on disk, because the parser and the pipeline take a path. The size
// kept in bytes is that of the generated text, not the requested one, and is what the benchmarks
// multiply by their iterations to get bytes per second.
struct Corpus {
  fs::path dir;
  fs::path input;
  std::size_t bytes = 0;
  explicit Corpus(std::size_t size, Kind kind = Kind::kMixed) {
    dir = fs::temp_directory_path() / "quorvel-bench";
    fs::create_directories(dir);
    // Each kind has its own file name, since corpora of several kinds can exist in one run and
    // share the folder.
    input = dir / (kind == Kind::kProse ? "prose.txt" : kind == Kind::kFresh ? "fresh.txt" : "input.txt");
    std::string text = kind == Kind::kProse   ? generate_prose(size)
                       : kind == Kind::kFresh ? generate_fresh_numbers(size)
                                              : generate_text(size);
    bytes = text.size();
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // constructor returns.
    std::ofstream(input, std::ios::binary) << text;
  }
};

// Built on first use and kept until the program ends: a filtered run pays for just the corpora it
// needs, and benchmarks over the same corpus read the same 4 MiB file. Callers fetch it before
// their timed loop so that generation is not measured.
const Corpus& corpus() {
  static Corpus c(4 * 1024 * 1024);
  return c;
}

const Corpus& prose_corpus() {
  static Corpus c(4 * 1024 * 1024, Kind::kProse);
  return c;
}

const Corpus& fresh_corpus() {
  static Corpus c(4 * 1024 * 1024, Kind::kFresh);
  return c;
}

// Measures from reading the input file to writing the output. The detector registry is built once
// outside the loop, while the session is created anew inside it, so token assignment starts from
// an empty mapping in each iteration.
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
// Wall-clock time is used because the library's default CPU time covers the benchmark's own
// thread, and would leave out work done on pool threads.
BENCHMARK(BM_ProcessDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

// Detection as the pipeline runs it (packs for the NER detectors, the detection pool sized by
// QUORVEL_DETECTION_THREADS, the pattern detectors in one pass, the document rules), then
// conflict resolution.
void BM_DetectionPass(benchmark::State& state) {
  const Corpus& c = corpus();
  auto registry = default_detector_registry();
  // Parsed once before the loop, so reading the file is not part of the figure.
  ParsedDocument doc = PlainTextParser("txt").parse(c.input);
  const QuorvelConfig config;
  // DoNotOptimize keeps the compiler from dropping work whose result is not used.
  for (auto _ : state) benchmark::DoNotOptimize(resolve_conflicts(detect_entities(doc, config, *registry)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_DetectionPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The NER-backed detectors (persons, companies, addresses) of one language on a legal text in
// that language, models loaded; each model runs once per block for all three detectors.
std::vector<TextBlock> legal_blocks(const char* const* lines, std::size_t count, std::size_t target_bytes) {
  std::vector<TextBlock> blocks;
  std::size_t bytes = 0;
  std::mt19937 rng(7);
  while (bytes < target_bytes) {
    // Numbered so that no two blocks are the same text.
    std::string text = std::string(lines[rng() % count]) + " (" + std::to_string(blocks.size()) + ")";
    // The size has to be taken before the text is moved into the block below. The extra 1 stands
    // for the newline the line would have in a file, which keeps the figures comparable with the
    // file-based benchmarks.
    bytes += text.size() + 1;
    // The id is formed before the block is added, so it carries the same number as the text: the
    // first block is \"line/0\" and its text ends in \" (0)\".
    blocks.push_back(TextBlock{"line/" + std::to_string(blocks.size()), std::move(text), {}, std::nullopt});
  }
  return blocks;
}

// lang chooses three things that must agree: the sample lines, the detectors and the language
// pack. It has to be a code that has a pack, because the pack's model loader is used below without
// a check. A code without sample lines of its own would run on the English ones.
void BM_NerDetection(benchmark::State& state, const char* lang) {
  static const char* kRu[] = {
      "Общество с ограниченной ответственностью «Вектор», в лице генерального директора Смирнова Алексея Петровича, действующего на основании Устава, именуемое в дальнейшем Поставщик.",
      "Гражданин Российской Федерации Кузнецова Мария Сергеевна, зарегистрированная по адресу: 125009, г. Москва, ул. Тверская, д. 7, кв. 12.",
      "Споры разрешаются в Арбитражном суде города Санкт-Петербурга и Ленинградской области.",
      "Представитель покупателя Петров П.П. и ИП Сидоров С.С. подписали акт приёмки в Казани.",
      "Настоящий договор составлен в двух экземплярах, имеющих одинаковую юридическую силу."};
  static const char* kEn[] = {
      "This Services Agreement is entered into by Northwind Traders LLC and Blue Ocean Consulting, represented by Mr. Daniel Carter.",
      "Notices shall be delivered to 1200 Market Street, Suite 400, San Francisco, CA 94103, USA, attention of Emily Watson.",
      "The Receiving Party shall keep the Confidential Information in strict confidence for five years.",
      "Any dispute shall be settled by arbitration in London under the rules of the London Court of International Arbitration.",
      "Signed on behalf of Contoso Holdings Ltd by its director, Sarah O'Brien."};
  static const char* kDe[] = {
      "Dieser Vertrag wird zwischen der Nordlicht Software GmbH, vertreten durch den Geschäftsführer Herrn Thomas Becker, und der Muster Bau GmbH & Co. KG geschlossen.",
      "Lieferanschrift ist Hauptstraße 5, 10115 Berlin; Rechnungen gehen an Frau Dr. Julia Krüger.",
      "Der Auftragnehmer verpflichtet sich, die vertraulichen Informationen fünf Jahre lang geheim zu halten.",
      "Gerichtsstand ist München; es gilt das Recht der Bundesrepublik Deutschland.",
      "Ansprechpartner ist Max Mustermann, Leiter Einkauf der Alpha Beta AG."};
  static const char* kEs[] = {
      "Comparece D. Juan García López, en nombre y representación de Inversiones Delta S.L., con domicilio en Madrid.",
      "La sociedad GreenLeaf Organics, S.A. de C.V. contrata los servicios de Doña María de la Cruz Fernández.",
      "El proveedor se obliga a mantener la confidencialidad de la información durante cinco años.",
      "Cualquier controversia se someterá a los tribunales de Barcelona, con renuncia a cualquier otro fuero.",
      "Firmado en nombre de Banco Santander por su apoderado, Carmen Ortega Ruiz."};
  static const char* kIt[] = {
      "È comparso il signor Mario Rossi, in qualità di legale rappresentante della società Alfa Costruzioni S.r.l.",
      "La sede è in Via Giuseppe Garibaldi 12, 00184 Roma (RM); per informazioni contattare Luca De Santis.",
      "Il fornitore si impegna a mantenere riservate le informazioni per cinque anni.",
      "Per ogni controversia è competente in via esclusiva il Foro di Milano.",
      "Firmato da Giulia D'Amico per conto di Beta 2000 S.p.A."};
  const std::string_view code(lang);
  // 1 << 20 is 1,048,576 bytes of text for each language, so the languages are measured on nearly
  // equal amounts. Bytes, not characters, are counted: Russian text therefore holds fewer letters
  // for the same size.
  auto blocks = code == "ru"   ? legal_blocks(kRu, std::size(kRu), 1 << 20)
                : code == "de" ? legal_blocks(kDe, std::size(kDe), 1 << 20)
                : code == "es" ? legal_blocks(kEs, std::size(kEs), 1 << 20)
                : code == "it" ? legal_blocks(kIt, std::size(kIt), 1 << 20)
                               : legal_blocks(kEn, std::size(kEn), 1 << 20);
  // Counted again from the blocks, because the last one usually carries the total past the target.
  std::size_t bytes = 0;
  for (const auto& b : blocks) bytes += b.text.size() + 1;
  auto registry = default_detector_registry();
  const auto& packs = language::default_registry();
  DetectionContext shared;
  shared.language_hint = lang;
  // Detectors are paired with their own contexts because the pack differs: those with a language
  // get one, while the address detector runs with just the hint.
  std::vector<std::pair<DetectorPtr, DetectionContext>> detectors;
  for (const auto& d : registry->all()) {
    // Keeps the detectors bound to this language and drops those bound to another. Of the
    // detectors without a language, the one named \"address\" is taken and the rest are left out.
    // The inner code hides the outer variable of that name and is the detector's own language.
    if (auto code = d->ner_language()) {
      if (*code != lang) continue;
      DetectionContext with_pack = shared;
      with_pack.pack = packs.for_code(*code);
      detectors.emplace_back(d, with_pack);
    } else if (d->name() == "address") {
      detectors.emplace_back(d, shared);
    }
  }
  // Null when the pack's loader is of another class; there is then no cache to clear and the loop
  // simply goes on.
  const auto* model = dynamic_cast<const language::ModelNER*>(packs.for_code(lang)->ner_model_loader().get());
  for (auto _ : state) {
    // Clearing the cache makes each iteration run the model again; without it, later iterations
    // would measure lookups of remembered answers. It is done with the timer stopped so that the
    // clearing itself is not counted. Within one iteration the cache stays, so detectors sharing
    // the model can share its answers.
    state.PauseTiming();
    if (model) model->clear_cache();
    state.ResumeTiming();
    std::size_t found = 0;
    // The detectors run one after another on this thread, so the time is the sum of their times
    // and not that of the pipeline's pool.
    for (const auto& [d, context] : detectors) found += d->detect(blocks, context).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_NerDetection, ru, "ru")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NerDetection, en, "en")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NerDetection, de, "de")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NerDetection, es, "es")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NerDetection, it, "it")->Unit(benchmark::kMillisecond)->UseRealTime();

// One benchmark per registered detector over the mixed corpus, with the context the pipeline
// would give it: shows which detector a slow detection pass spends its time in.
void register_per_detector_benchmarks() {
  // Static because the registered functions run after this one has returned, and the detectors'
  // registry should still exist then.
  static auto registry = default_detector_registry();
  for (const auto& detector : registry->all()) {
    // The detector is captured by value: the loop variable is gone by the time the benchmark runs.
    // Its name becomes part of the benchmark's name, so one detector can be picked with
    // --benchmark_filter.
    benchmark::RegisterBenchmark(("BM_Detector/" + detector->name()).c_str(), [detector](benchmark::State& state) {
      const Corpus& c = corpus();
      // The loop creates lambdas from one and the same expression, so they share this static: the
      // corpus is parsed once, by whichever benchmark runs first, and the others reuse the
      // document.
      static const ParsedDocument doc = PlainTextParser("txt").parse(c.input);
      DetectionContext context;
      context.language_hint = "ru+en";
      // A detector bound to a language gets that language's pack even if the hint \"ru+en\" does
      // not name it; the others run without a pack.
      if (auto code = detector->ner_language()) context.pack = language::default_registry().for_code(*code);
      for (auto _ : state) benchmark::DoNotOptimize(detector->detect(doc.text_blocks, context));
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    })->Unit(benchmark::kMillisecond);
  }
}

// One detector of the default registry over the corpus, with the hint a Russian-English
// document gets (phone: regions RU, GB, US) or a four-language one (phone: + DE, IT).
void BM_SingleDetector(benchmark::State& state, const char* name, const char* hint, bool prose = false,
                       bool fresh = false) {
  // prose is tested first, so it wins if both flags are set. A call with neither uses the mixed
  // corpus.
  const Corpus& c = prose ? prose_corpus() : fresh ? fresh_corpus() : corpus();
  auto registry = default_detector_registry();
  auto detector = registry->find(name);
  // Returning is required after SkipWithError: the loop must not be entered, and there is no
  // detector to call. The run then reports this benchmark as an error and continues with the next.
  if (!detector) {
    state.SkipWithError("detector not registered");
    return;
  }
  ParsedDocument doc = PlainTextParser("txt").parse(c.input);
  DetectionContext context;
  context.language_hint = hint;
  std::size_t found = 0;
  for (auto _ : state) {
    auto entities = detector->detect(doc.text_blocks, context);
    // The count of the last iteration is shown beside the speed, so that a faster result which
    // finds less can be noticed.
    found = entities.size();
    benchmark::DoNotOptimize(entities);
  }
  state.counters["entities"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
// The second argument is the suffix of the benchmark's name; those after it go to the function.
// This one appears as BM_SingleDetector/email.
BENCHMARK_CAPTURE(BM_SingleDetector, email, "email", "ru+en")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SingleDetector, phone, "phone", "ru+en")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SingleDetector, phone_de_it, "phone", "ru+en+it+de")->Unit(benchmark::kMillisecond)->UseRealTime();
// The false is there to reach the last parameter: not the prose corpus, but the one with fresh
// digits.
BENCHMARK_CAPTURE(BM_SingleDetector, phone_fresh, "phone", "ru+en", false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The trailing true selects the prose corpus, where few blocks hold anything to find, so this
// shows how fast a detector passes over text without matches.
BENCHMARK_CAPTURE(BM_SingleDetector, email_prose, "email", "ru+en", true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SingleDetector, phone_prose, "phone", "ru+en", true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SingleDetector, phone_prose_de_it, "phone", "ru+en+it+de", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The packs' identifier detectors with their language in the hint (they search every block).
BENCHMARK_CAPTURE(BM_SingleDetector, identifiers_it, "legal_identifier_it", "ru+en+es+it+de")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SingleDetector, identifiers_es, "legal_identifier_es", "ru+en+es+it+de")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SingleDetector, identifiers_de, "legal_identifier_de", "ru+en+es+it+de")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// Written out instead of using BENCHMARK_MAIN because the per-detector benchmarks are registered
// at run time, which has to happen before the run starts. Initialize removes the library's own
// flags from argv; whatever is left is unknown, and the program ends with 1 instead of ignoring a
// mistyped flag.
int main(int argc, char** argv) {
  register_per_detector_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
