// HTML and RTF reading and writing on generated documents of about 2 MB with a finding in
// every block: parse + write throughput, in bytes of input per second.
//   build/bench/quorvel_markup_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/parsers/html_parser.h"
#include "core/parsers/rtf_parser.h"
#include "core/text/utf8.h"
#include "core/writers/block_docx_writer.h"
#include "core/writers/html_writer.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned to a parser.
fs::path scratch(const std::string& name, const std::string& bytes) {
  fs::path p = fs::temp_directory_path() / ("quorvel-bench-" + name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// Every "@"-word of every block as an e-mail finding.
EntityTokenMap findings(const ParsedDocument& doc) {
  EntityTokenMap map;
  int n = 0;
  for (const auto& b : doc.text_blocks) {
    // The first "@" of a block is the one used, so a block gives at most one finding and a block
    // without one gives none.
    std::size_t at = b.text.find('@');
    if (at == std::string::npos) continue;
    // The word runs from after the last space before the "@", or from the start of the text, up to
    // the next space or "<", or to the end of the text.
    std::size_t start = b.text.rfind(' ', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t end = b.text.find_first_of(" <", at);
    if (end == std::string::npos) end = b.text.size();
    // find works in bytes but TextSpan gets code points. In "Иван a@b" the address starts at byte
    // 9 but at code point 5, since each Cyrillic letter takes two bytes.
    utf8::OffsetMap offsets(b.text);
    map.set(Entity(TokenType::EMAIL, b.text.substr(start, end - start),
                   TextSpan(b.block_id, offsets.code_point(start), offsets.code_point(end)), "bench"),
            "[EMAIL_" + std::to_string(++n) + "]");
  }
  return map;
}

void BM_HtmlParseAndWrite(benchmark::State& state) {
  std::string page = "<!DOCTYPE html><html><head><title>Register</title></head><body><table>";
  // The running number makes each address distinct, so each finding has its own text as well as
  // its own token.
  for (int i = 0; page.size() < 2'000'000; ++i)
    page += "<tr><td>Иван <b>Петров</b> " + std::to_string(i) + "</td><td><a href=\"mailto:user" + std::to_string(i) +
            "@example.com\">user" + std::to_string(i) + "@example.com</a></td></tr>\n";
  page += "</table></body></html>";
  fs::path in = scratch("page.html", page);
  fs::path out = fs::temp_directory_path() / "quorvel-bench-page.out.html";
  for (auto _ : state) {
    // Building the findings map lies inside the loop too, so its cost is part of the measured
    // time.
    ParsedDocument doc = HtmlParser().parse(in);
    HtmlWriter().write(in, doc, findings(doc), out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  // The input is read again in each iteration, so the files can be removed only after the loop.
  fs::remove(in);
  fs::remove(out);
}

void BM_RtfParseAndWriteDocx(benchmark::State& state) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Arial;}}\\uc1\\pard\\f0 ";
  for (int i = 0; rtf.size() < 2'000'000; ++i)
    rtf += "\\'cf\\'e5\\'f2\\'f0 \\u1048?\\u1074?\\u1072?\\u1085?\\u1086?\\u1074? {\\b user" + std::to_string(i) +
           "@example.com}\\par\n";
  rtf += "}";
  fs::path in = scratch("doc.rtf", rtf);
  fs::path out = fs::temp_directory_path() / "quorvel-bench-doc.out.docx";
  for (auto _ : state) {
    ParsedDocument doc = RtfParser().parse(in);
    BlockDocxWriter().write(in, doc, findings(doc), out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rtf.size()));
  fs::remove(in);
  fs::remove(out);
}

}  // namespace

BENCHMARK(BM_HtmlParseAndWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfParseAndWriteDocx)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
