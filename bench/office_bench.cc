// DOCX and XLSX end to end (parse, detect with the default registry, write, clean metadata)
// and the format work alone (parse + write with no findings):
//   build/bench/quorvel_office_bench
// Inputs are generated: a ~100-page contract (about 50,000 words, a table every 40
// paragraphs, runs split as an editor leaves them) and a 10,000-row sheet. The peak resident
// set size of the process is reported as the counter "peak_rss_mb".
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "core/io/files.h"
#include "core/ooxml/package.h"
#include "core/parsers/docx_parser.h"
#include "core/parsers/xlsx_parser.h"
#include "core/pipeline.h"
#include "core/writers/docx_writer.h"
#include "core/writers/xlsx_writer.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// The contract draws from all six sentences, the 10,000-row sheet from the first three, so
// reordering them changes both inputs.
const char* kSentences[] = {
    "This Agreement is made between Acme Holdings LLC and John Smith, residing at 221B Baker Street, London.",
    "Настоящий договор заключён между ООО «Ромашка» в лице генерального директора Иванова Ивана Ивановича.",
    "Payment to IBAN DE89 3704 0044 0532 0130 00 by 5 March 2024, contact jane.doe@example.com.",
    "The Parties agree that this clause survives termination for a period of three (3) years.",
    "Контактный телефон: +7 (495) 123-45-67, ИНН 7707083893, срок исполнения до 31.12.2025.",
    "Each Party shall keep confidential all information received from the other Party under this Agreement.",
};

// Quotes are left as they are because the results go into element text, not into attributes. Each
// input character is handled once, so an "&" that was just written is not escaped again, and UTF-8
// bytes pass through unchanged.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The cuts fall at one and two thirds of the bytes, then move forward past UTF-8 continuation
// bytes so that no letter is split. "Иван" has 8 bytes: a is 2 and stays, b is 5, inside "а", and
// moves to 6, giving "И", "ва" and "н".
std::string paragraph_xml(const std::string& text) {
  // Three runs per paragraph, the middle one bold, as editors leave them.
  std::size_t a = text.size() / 3, b = 2 * text.size() / 3;
  while (a < text.size() && (static_cast<unsigned char>(text[a]) & 0xC0) == 0x80) ++a;
  while (b < text.size() && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) ++b;
  // Escaping comes after cutting, so an entity such as &amp; cannot be split between runs.
  // xml:space="preserve" keeps the blanks that fall at the edges of a run.
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escape(text.substr(0, a)) +
         "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + xml_escape(text.substr(a, b - a)) +
         "</w:t></w:r><w:r><w:t xml:space=\"preserve\">" + xml_escape(text.substr(b)) + "</w:t></w:r></w:p>";
}

// Wraps relationship entries in their root element, for the package itself as well as for a
// workbook.
std::string rels(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
         "</Relationships>";
}

// Creating a directory that already exists is no error, so each caller can use this without
// checking. Generated inputs and outputs share the directory.
fs::path bench_dir() {
  fs::path dir = fs::temp_directory_path() / "quorvel-office-bench";
  fs::create_directories(dir);
  return dir;
}

// The file is generated on the first call; later calls return the same path. The static makes the
// returned reference valid for the rest of the program.
const fs::path& contract() {
  static fs::path path = [] {
    std::mt19937 rng(7);
    std::string body;
    std::size_t words = 0;
    for (int p = 0; words < 50000; ++p) {
      std::string text;
      for (int s = 0; s < 2; ++s) text += std::string(kSentences[rng() % std::size(kSentences)]) + " ";
      // Each sentence is followed by one space, so counting spaces counts words: 15 words have 14
      // spaces between them and one after. Words in tables are not counted towards the 50,000.
      for (char c : text) words += c == ' ';
      body += paragraph_xml(text);
      // p starts at 0, so p % 40 == 39 puts a table after the 40th, 80th and each further 40th
      // paragraph.
      if (p % 40 == 39) {
        body += "<w:tbl>";
        for (int r = 0; r < 4; ++r) {
          body += "<w:tr>";
          // Each row starts one sentence later than the row above, and the modulo wraps the last
          // cell, 3 + 3 = 6, back to sentence 0.
          for (int c = 0; c < 4; ++c) body += "<w:tc>" + paragraph_xml(kSentences[(r + c) % std::size(kSentences)]) + "</w:tc>";
          body += "</w:tr>";
        }
        body += "</w:tbl>";
      }
    }
    ooxml::Package pkg;
    pkg.put("[Content_Types].xml",
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
            "ContentType=\"application/xml\"/></Types>");
    // The root relationship is what leads a reader to the main document, so its target must match
    // the part name used below.
    pkg.put("_rels/.rels", rels("<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                                "2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"));
    pkg.put("word/document.xml",
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
                "<w:sectPr/></w:body></w:document>");
    fs::path out = bench_dir() / "contract.docx";
    io::write_file_atomic(out, pkg.save());
    return out;
  }();
  return path;
}

const fs::path& sheet() {
  static fs::path path = [] {
    const char* ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    std::string data;
    std::string sst;
    // The next index into the shared strings. Indexes count from 0, so the cell of row 1 refers to
    // string 0; each <si> added must go with exactly one increment.
    int strings = 0;
    for (int r = 1; r <= 10000; ++r) {
      data += "<row r=\"" + std::to_string(r) + "\">";
      data += "<c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(strings) + "</v></c>";
      sst += "<si><t>" + xml_escape(std::string("Client ") + std::to_string(r) + " " + kSentences[r % 3]) + "</t></si>";
      ++strings;
      // The LL suffix is needed because the number does not fit in 32 bits.
      data += "<c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(79160000000LL + r) + "</v></c>";
      // s="1" selects the second cell format in styles.xml, whose built-in number format 14 is a
      // date, so the serial 45000 shows as 15 March 2023. The values run from 45000 to 45699.
      data += "<c r=\"C" + std::to_string(r) + "\" s=\"1\"><v>" + std::to_string(45000 + r % 700) + "</v></c>";
      data += "<c r=\"D" + std::to_string(r) + "\"><v>" + std::to_string(r * 1.25) + "</v></c>";
      // A formula cell holds the formula first and its stored value after it; the stored value
      // here is a constant 0.
      data += "<c r=\"E" + std::to_string(r) + "\"><f>D" + std::to_string(r) + "*2</f><v>0</v></c>";
      data += "</row>";
    }
    ooxml::Package pkg;
    pkg.put("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    pkg.put("xl/workbook.xml", std::string("<workbook ") + ns +
                                   "><sheets><sheet name=\"Clients\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    const std::string t = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // rId1 must equal the r:id of the sheet in workbook.xml, and the targets are relative to the
    // xl folder.
    pkg.put("xl/_rels/workbook.xml.rels",
            rels("<Relationship Id=\"rId1\" Type=\"" + t + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                 "<Relationship Id=\"rId2\" Type=\"" + t + "sharedStrings\" Target=\"sharedStrings.xml\"/>"
                 "<Relationship Id=\"rId3\" Type=\"" + t + "styles\" Target=\"styles.xml\"/>"));
    // The order of the xf entries is the index that cells use: 0 is the general format, 1 the date
    // format of column C.
    pkg.put("xl/styles.xml", std::string("<styleSheet ") + ns +
                                 "><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>");
    pkg.put("xl/sharedStrings.xml", std::string("<sst ") + ns + ">" + sst + "</sst>");
    pkg.put("xl/worksheets/sheet1.xml", std::string("<worksheet ") + ns + "><sheetData>" + data +
                                            "</sheetData></worksheet>");
    fs::path out = bench_dir() / "schedule.xlsx";
    io::write_file_atomic(out, pkg.save());
    return out;
  }();
  return path;
}

// A client contact sheet: name, company, phone, e-mail, address, amount and department, every
// row in one of five languages or British/US English, names and phones that never repeat.
const fs::path& contact_sheet(int rows) {
  // One path per row count. References to map elements stay valid when others are added, so a
  // returned reference survives later calls with another count.
  static std::map<int, fs::path> made;
  auto found = made.find(rows);
  if (found != made.end()) return found->second;
  // syllables needs six entries because surnames index it with a remainder of 6. given may have
  // any length but zero, since its size is the divisor.
  struct Language {
    std::vector<std::string> given, syllables;
    std::string company, phone_prefix, street, city, department;
  };
  // Row i takes entry i % 6. The company "ООО" also serves as the mark for the Russian rows below,
  // so changing that text changes how their names are built.
  const Language languages[] = {
      {{"James", "Oliver", "Emma", "Sophie"}, {"ash", "ford", "well", "ton", "brook", "ley"}, "Ltd", "+44 20 7", "High Street", "London", "Litigation"},
      {{"Ethan", "Grace", "Mason", "Chloe"}, {"har", "ring", "ton", "wood", "ridge", "son"}, "Inc.", "+1 212 5", "Main Street", "New York, NY", "Compliance"},
      {{"Lukas", "Anna", "Jonas", "Lea"}, {"brand", "auer", "kessel", "ring", "hof", "mann"}, "GmbH", "+49 30 9", "Hauptstraße", "10115 Berlin", "Rechtsabteilung"},
      {{"Javier", "Lucía", "Pablo", "Elena"}, {"cas", "tel", "lanos", "villa", "nueva", "rra"}, "S.L.", "+34 91 4", "Calle Mayor", "28013 Madrid", "Asesoría Jurídica"},
      {{"Marco", "Giulia", "Luca", "Chiara"}, {"santa", "ngelo", "bel", "lucci", "fer", "rari"}, "S.r.l.", "+39 06 8", "Via Roma", "00184 Roma", "Ufficio Legale"},
      {{"Алексей", "Мария", "Дмитрий", "Ольга"}, {"крав", "цов", "бело", "зер", "лиха", "чёв"}, "ООО", "+7 495 6", "ул. Ленина", "Москва", "Юридический отдел"},
  };
  std::string sst, data;
  int strings = 0;
  // Adds the string and the cell that refers to it in one step, which keeps the index in <v> in
  // line with the order of the <si> entries. Text cells must go through here.
  auto text_cell = [&](char column, int r, const std::string& text) {
    sst += "<si><t>" + xml_escape(text) + "</t></si>";
    data += std::string("<c r=\"") + column + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(strings++) + "</v></c>";
  };
  data += "<row r=\"1\">";
  const char* headers[] = {"Name", "Company", "Phone", "E-mail", "Address", "Amount", "Department"};
  for (int c = 0; c < 7; ++c) text_cell(static_cast<char>('A' + c), 1, headers[c]);
  data += "</row>";
  for (int i = 0; i < rows; ++i) {
    // Sheet rows count from 1 and row 1 holds the headers, so the first contact, i = 0, is in row
    // 2.
    const int r = i + 2;
    const Language& l = languages[i % std::size(languages)];
    // A surname from three syllables and the row's digits as letters: no two alike.
    std::string surname;
    // The last three base-6 digits of i pick the syllables, and i / 216 is then written in base 20
    // with the letters a to t. For i = 1000 the digits are 4, 4 and 3, and 1000 / 216 is 4: "fer",
    // "fer", "lucci" and "e" give "Ferferluccie".
    for (int k = 0, n = i; k < 3; ++k, n /= 6) surname += l.syllables[static_cast<std::size_t>(n % 6)];
    for (int n = i / 216; n > 0; n /= 20) surname += static_cast<char>('a' + n % 20);
    // toupper is undefined for negative values, which a plain char can hold for bytes outside
    // ASCII, hence the cast.
    surname = static_cast<char>(std::toupper(static_cast<unsigned char>(surname[0]))) + surname.substr(1);
    if (l.company == "ООО") surname = l.syllables[static_cast<std::size_t>(i % 6)] + surname;
    // The given name changes every seven rows: for i = 1000, 142 % 4 = 2 picks "Luca".
    const std::string given = l.given[static_cast<std::size_t>(i / 7 % l.given.size())];
    char phone[32];
    // The last four digits of i fill the second group and the rest raises the first: i = 12345
    // gives "101 2345". Within one prefix the numbers repeat only after 9,000,000 rows.
    std::snprintf(phone, sizeof phone, "%03d %04d", 100 + (i / 10000) % 900, i % 10000);
    data += "<row r=\"" + std::to_string(r) + "\">";
    text_cell('A', r, given + " " + surname);
    text_cell('B', r, l.company == "ООО" ? "ООО «" + surname + "»" : surname + " Holdings " + l.company);
    text_cell('C', r, l.phone_prefix + phone);
    // Mailbox names as varied as real ones: the package stays within the zip-bomb ratio.
    char mailbox[24];
    // Unsigned multiplication wraps around at 32 bits by definition, and because the factor is
    // odd, different rows get different eight-digit names.
    std::snprintf(mailbox, sizeof mailbox, "%08x", static_cast<unsigned>(i) * 2654435761u);
    text_cell('D', r, std::string(1, static_cast<char>('a' + i % 26)) + mailbox + "@example.org");
    text_cell('E', r, std::to_string(1 + i % 200) + " " + l.street + ", " + l.city);
    // The amount is a plain number and takes no shared string, so it does not go through
    // text_cell.
    data += "<c r=\"F" + std::to_string(r) + "\"><v>" + std::to_string(1000 + i) + "</v></c>";
    text_cell('G', r, l.department);
    data += "</row>";
  }
  const char* ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  ooxml::Package pkg;
  pkg.put("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  pkg.put("xl/workbook.xml", std::string("<workbook ") + ns +
                                 "><sheets><sheet name=\"Contacts\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  const std::string t = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  pkg.put("xl/_rels/workbook.xml.rels",
          rels("<Relationship Id=\"rId1\" Type=\"" + t + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
               "<Relationship Id=\"rId2\" Type=\"" + t + "sharedStrings\" Target=\"sharedStrings.xml\"/>"));
  pkg.put("xl/sharedStrings.xml", std::string("<sst ") + ns + ">" + sst + "</sst>");
  pkg.put("xl/worksheets/sheet1.xml", std::string("<worksheet ") + ns + "><sheetData>" + data + "</sheetData></worksheet>");
  // The row count in the name keeps sheets of different sizes from overwriting each other.
  fs::path out = bench_dir() / ("contacts-" + std::to_string(rows) + ".xlsx");
  io::write_file_atomic(out, pkg.save());
  return made.emplace(rows, out).first->second;
}

// ru_maxrss is in kB on Linux and is the highest value since the process started. It never falls,
// so a benchmark that runs later also shows the peak of earlier ones; filter for a single
// benchmark to see its own.
void report_rss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void end_to_end(benchmark::State& state, const fs::path& input, const std::string& suffix) {
  // The options hold a bare pointer to the registry, so it has to outlive the loop. Building it
  // here also keeps its cost out of the timing.
  auto registry = default_detector_registry();
  std::size_t entities = 0;
  for (auto _ : state) {
    // Each iteration gets a new session, so nothing stored in one run carries over to the next,
    // and each run writes to the same output path.
    Session session = Session::create();
    ProcessOptions options;
    options.file_path = input;
    options.output_path = bench_dir() / ("out" + suffix);
    options.detectors = registry.get();
    entities = process_document(options, session).entities.size();
  }
  state.counters["entities"] = static_cast<double>(entities);
  report_rss(state);
}

// The argument is evaluated before end_to_end starts, so generating the contract is not timed.
void BM_DocxEndToEnd(benchmark::State& state) { end_to_end(state, contract(), ".docx"); }
// Wall-clock time is used because CPU time of the main thread would leave out work done on other
// threads and waiting for the disk. The count is fixed at three iterations.
BENCHMARK(BM_DocxEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_XlsxEndToEnd(benchmark::State& state) { end_to_end(state, sheet(), ".xlsx"); }
BENCHMARK(BM_XlsxEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Rows per second over 1k and 10k rows shows whether the cost is linear in the rows. (At 100k
// rows this generator's shared strings are regular enough to compress past the zip-bomb
// ratio; a workbook saved by a spreadsheet program is not.)
void BM_ContactSheetEndToEnd(benchmark::State& state) {
  // range(0) is the value given with Arg at the registration, here the number of rows.
  const auto& input = contact_sheet(static_cast<int>(state.range(0)));
  end_to_end(state, input, ".xlsx");
  // Set after end_to_end because the iteration count is complete only once its loop has ended.
  // With UseRealTime the rate is per second of wall-clock time.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ContactSheetEndToEnd)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DocxParseAndWrite(benchmark::State& state) {
  for (auto _ : state) {
    // The writer gets the original file as well as the parsed document; the empty map means there
    // is nothing to replace.
    ParsedDocument doc = DocxParser().parse(contract());
    DocxWriter().write(contract(), doc, EntityTokenMap(), bench_dir() / "plain.docx");
  }
  report_rss(state);
}
// No iteration count is set, so the library chooses one that runs long enough to measure.
BENCHMARK(BM_DocxParseAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XlsxParseAndWrite(benchmark::State& state) {
  for (auto _ : state) {
    ParsedDocument doc = XlsxParser().parse(sheet());
    XlsxWriter().write(sheet(), doc, EntityTokenMap(), bench_dir() / "plain.xlsx");
  }
  report_rss(state);
}
BENCHMARK(BM_XlsxParseAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
