/*
 * Finds the tokens of a session in text and puts the original names back, first on text blocks in
 * memory and then on a plain text file. Both tests draw on one mapping, in which [Person_1] has
 * two spellings, so a single input exercises replacement, unknown tokens and ambiguous ones. The
 * lists that the search returns reappear in the file test as a count and as warnings.
 */
#include "core/restore/token_restore.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/io/files.h"

namespace quorvel::restore {
namespace {
namespace fs = std::filesystem;

// The order of the calls matters: the first surface added for [Person_1] is the one restored, and
// the second appears only in the warning.
TokenMapping session_mapping() {
  TokenMapping m;
  m.add_surface("[Person_1]", "Иван Петров");
  m.add_surface("[Person_1]", "И. Петров");
  m.add_surface("[EMAIL_1]", "ivan@example.ru");
  m.add_surface("[Company_12]", "Acme & Sons");
  return m;
}

TEST(FindSessionTokens, KnownUnknownAndLookAlikes) {
  std::vector<TextBlock> blocks = {
      {"line/0", "Письмо от [Person_1] ([EMAIL_1]).", {}, std::nullopt},
      {"line/1", "[Person_01] [person_1] [Person_1 [Person_2] [Company_12][Company_12]", {}, std::nullopt},
  };
  // "Письмо от " is 10 code points but 18 bytes, so the first token starts at 10. On line/1 the
  // wrong number, the wrong case and the missing bracket yield neither a replacement nor an
  // unknown token.
  TokenFindings f = find_session_tokens(blocks, session_mapping());
  std::vector<std::tuple<std::string, int, int, std::string>> got;
  for (const auto& [e, text] : f.replacements)
    got.emplace_back(e.span().block_id(), e.span().start(), e.span().end(), text);
  const std::vector<std::tuple<std::string, int, int, std::string>> want = {
      {"line/0", 10, 20, "Иван Петров"},  // code points, not bytes
      {"line/0", 22, 31, "ivan@example.ru"},
      {"line/1", 44, 56, "Acme & Sons"},
      {"line/1", 56, 68, "Acme & Sons"},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(f.unknown, std::vector<std::string>{"[Person_2]"});
  EXPECT_EQ(f.several_spellings, std::vector<std::string>{"[Person_1]"});
}

TEST(RestoreDocument, PlainTextComesBackWithNamesAndNotes) {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-restore-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path input = dir / "summary.anonymized.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(input) << "[Person_1] wrote to [EMAIL_1] about [DATE_4].\n";
  EXPECT_EQ(restored_output_path(input), dir / "summary.anonymized.restored.txt");

  RestoreResult r = restore_document(input, restored_output_path(input), session_mapping());
  EXPECT_EQ(io::read_file(r.output), "Иван Петров wrote to ivan@example.ru about [DATE_4].\n");
  EXPECT_EQ(r.restored, 2u);
  // ASSERT guards the indexing below; the unknown token is expected before the ambiguous one.
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0].code, "TOKEN_UNKNOWN");
  EXPECT_NE(r.warnings[0].message.find("[DATE_4]"), std::string::npos);
  EXPECT_EQ(r.warnings[1].code, "TOKEN_SEVERAL_SPELLINGS");
  EXPECT_NE(r.warnings[1].message.find("[Person_1] -> \"Иван Петров\" (also \"И. Петров\")"), std::string::npos)
      << r.warnings[1].message;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::restore
