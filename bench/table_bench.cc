// CSV reading and the column pass on generated invoice tables: bytes per second for the
// reader, cells per second for the column pass (its cost must grow linearly with the cells).
//
//   ./build/bench/quorvel_table_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/detection/regex_detectors/regex_detectors.h"
#include "core/detection/table_columns.h"
#include "core/parsers/csv.h"

namespace quorvel {
namespace {

const char* const kNames[] = {"Laura Whitfield", "Derek Banks", "Иванов Иван Иванович", "Anna Bianchi"};

// Each record ends in CRLF, while its last field is quoted and holds a comma, doubled quotes and a
// bare line feed, so the reader cannot just split at commas and line ends. Row 1 begins
// INV-1,Derek Banks,7707083893,7.50,Wire.
std::string invoice_csv(int rows) {
  std::string text = "invoice_id,client_name,ИНН,amount,payment_method,notes\r\n";
  for (int r = 0; r < rows; ++r) {
    text += "INV-" + std::to_string(r) + "," + kNames[r % 4] + "," + (r % 2 ? "7707083893" : "1234567890") + "," +
            std::to_string(r * 7 % 1000) + ".50," + (r % 3 ? "Wire" : "Card") +
            ",\"paid, thanks; \"\"ok\"\"\nsecond line\"\r\n";
  }
  return text;
}

// Makes one block per cell, the header included as row 0. The 6 is the column count of invoice_csv
// and must change with it. 1,000 invoices give 1,001 records, or 6,006 cells.
std::vector<TextBlock> csv_blocks(const std::string& text) {
  auto read = csv::read(text, csv::sniff_dialect(text));
  std::vector<TextBlock> blocks;
  const int rows = static_cast<int>(read.records.size());
  for (std::size_t r = 0; r < read.records.size(); ++r)
    for (std::size_t c = 0; c < read.records[r].fields.size(); ++c)
      blocks.push_back(TextBlock{csv::block_id(r, c), read.records[r].fields[c].value, {},
                                 TableCellRef("csv", static_cast<int>(r), static_cast<int>(c), rows, 6)});
  return blocks;
}

void BM_CsvRead(benchmark::State& state) {
  const std::string text = invoice_csv(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Dialect sniffing is inside the loop, so the figure covers it together with the reading.
    auto read = csv::read(text, csv::sniff_dialect(text));
    benchmark::DoNotOptimize(read.records.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CsvRead)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_TableColumns(benchmark::State& state) {
  const auto blocks = csv_blocks(invoice_csv(static_cast<int>(state.range(0))));
  // The label readers are prepared once, outside the timed loop.
  std::vector<DetectorPtr> all;
  for (const auto& d : pattern_detectors()) all.push_back(d);
  const auto readers = table_columns::label_readers(all);
  // A model finding in every other name cell, so half of the cells are claimed.
  std::vector<Entity> found;
  // Column 1 is client_name. Odd rows are taken, which also leaves out the header in row 0.
  for (const auto& b : blocks)
    if (b.table->col() == 1 && b.table->row() % 2)
      found.emplace_back(TokenType::PERSON, b.text, TextSpan(b.block_id, 0, 5), "person_en");
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts from a fresh copy, so none builds on the result of the one before; the
    // copying is not timed.
    std::vector<Entity> entities = found;
    state.ResumeTiming();
    table_columns::apply(blocks, entities, readers, DetectionContext{});
    benchmark::DoNotOptimize(entities.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blocks.size()));
  // The cell count is the N against which Complexity() fits the times of the four sizes.
  state.SetComplexityN(static_cast<int64_t>(blocks.size()));
}
BENCHMARK(BM_TableColumns)->Arg(1'000)->Arg(10'000)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
