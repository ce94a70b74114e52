/*
 * Builds DOCX files from parsed text blocks, one paragraph per block, and reads them back to check
 * the result. Replacements go in through an EntityTokenMap whose spans point into the blocks; the
 * output is then judged by python-docx for its paragraph texts and by ooxml::Package for leftover
 * originals. The python check is optional: the helper gives nullopt where the interpreter or the
 * module is absent, and the tests then do without it.
 */
#include "core/writers/block_docx_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

#include "core/errors.h"
#include "core/ooxml/package.h"
#include "core/writers/writer_factory.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;

// Paragraph texts of a DOCX as python-docx (an independent reader) sees them.
std::optional<std::vector<std::string>> python_docx_paragraphs(const std::filesystem::path& docx) {
  if (!std::filesystem::exists("/usr/bin/python3")) return std::nullopt;
  std::string command =
      "/usr/bin/python3 -c 'import sys, json, docx; "
      "print(json.dumps([p.text for p in docx.Document(sys.argv[1]).paragraphs]))' '" +
      docx.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = pclose(pipe);
  // Tested before the exit status, because a missing module also makes python exit with an error
  // and has to count as absent, not as a failure. The 2>&1 in the command brings that message into
  // out.
  if (out.find("No module named") != std::string::npos) return std::nullopt;
  EXPECT_EQ(status, 0) << out;
  return nlohmann::json::parse(out).get<std::vector<std::string>>();
}

TEST(BlockDocxWriter, TokensInPlaceAndPythonDocxReadsTheParagraphs) {
  TempDir dir;
  ParsedDocument doc;
  doc.format = "rtf";
  // Spans count code points, not bytes: the name takes 0 to 11, the comma and space 11 to 13, the
  // address 13 to 22.
  doc.text_blocks = {{"body/p_0", "Иван Петров, ivan@x.ru", {}, std::nullopt},
                     {"body/p_1", "a\tb <&> \x01 end", {}, std::nullopt},
                     {"body/p_2", "Звоните Ивану", {}, std::nullopt}};
  EntityTokenMap map;
  map.set(Entity(TokenType::PERSON, "Иван Петров", TextSpan("body/p_0", 0, 11), "t"), "[Person_1]");
  map.set(Entity(TokenType::EMAIL, "ivan@x.ru", TextSpan("body/p_0", 13, 22), "t"), "[EMAIL_1]");
  map.set(Entity(TokenType::PERSON, "Ивану", TextSpan("body/p_2", 8, 13), "t"), "[Person_1]");
  auto writer = writer_for_format("rtf", ".rtf");
  EXPECT_EQ(writer->output_suffix(), ".docx");
  writer->write(dir / "in.rtf", doc, map, dir / "out.docx");

  auto paragraphs = python_docx_paragraphs(dir / "out.docx");
  if (!paragraphs) GTEST_SKIP() << "python-docx is not installed";
  // XML 1.0 cannot hold \x01, so it is dropped and the spaces on its two sides end up next to each
  // other.
  EXPECT_EQ(*paragraphs, (std::vector<std::string>{"[Person_1], [EMAIL_1]", "a\tb <&>  end", "Звоните [Person_1]"}));
  // No member of the package holds a replaced surface.
  auto package = ooxml::Package::open_file(dir / "out.docx");
  for (const auto& [name, bytes] : package.members()) {
    EXPECT_EQ(bytes.find("ivan@x.ru"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("Петров"), std::string::npos) << name;
  }
}

TEST(BlockDocxWriter, EmptyBlocksAndErrors) {
  TempDir dir;
  write_document_from_blocks(dir / "e.docx", {{"a", ""}, {"b", "x"}}, "docx");
  if (auto paragraphs = python_docx_paragraphs(dir / "e.docx")) {
    EXPECT_EQ(*paragraphs, (std::vector<std::string>{"", "x"}));
  }
  write_document_from_blocks(dir / "none.docx", {}, "docx");
  if (auto paragraphs = python_docx_paragraphs(dir / "none.docx")) {
    EXPECT_TRUE(paragraphs->empty());
  }
  try {
    write_document_from_blocks(dir / "x.pdf", {}, "pdf");
    FAIL();
  } catch (const NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "format 'pdf' not yet supported");
  }
  try {
    write_document_from_blocks(dir / "missing-dir" / "x.docx", {}, "docx");
    FAIL();
  } catch (const WriteError& e) {
    // rfind from position 0 tests for a prefix; the reason after the colon is left open.
    EXPECT_EQ(std::string(e.what()).rfind("failed to write " + (dir / "missing-dir" / "x.docx").string() + ": ", 0),
              0u);
  }

  ParsedDocument doc;
  doc.text_blocks = {{"body/p_0", "short", {}, std::nullopt}};
  auto expect_error = [&](const Entity& e, const std::string& message) {
    EntityTokenMap map;
    map.set(e, "[X_1]");
    try {
      // in.rtf is not created here: this writer works from the parsed blocks, and both expected
      // errors concern the blocks and spans.
      BlockDocxWriter().write(dir / "in.rtf", doc, map, dir / "o.docx");
      ADD_FAILURE() << message;
    } catch (const WriteError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  };
  // The block "short" has 5 code points, so a span ending at 9 runs past it.
  expect_error(Entity(TokenType::DATA, "x", TextSpan("body/p_0", 2, 9), "t"),
               "body/p_0: span [2:9] extends beyond block length 5");
  expect_error(Entity(TokenType::DATA, "x", TextSpan("body/p_9", 0, 1), "t"), "missing parsed text for block 'body/p_9'");
}

}  // namespace
}  // namespace quorvel
