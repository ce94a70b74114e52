// Which members an archive yields: selection by prefix or by exact members, zip and tar
// alike, and the members that are refused before anything is written.
#include "core/model_install/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/model_install/install_error.h"
#include "tests/core/model_install/fixtures.h"
#include "tests/support/temp_dir.h"

namespace quorvel::model_install {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::ArchiveMember;
using quorvel::testing::build_archive;
using quorvel::testing::file_member;
using quorvel::testing::TempDir;

// Writes the archive to a folder of its own, extracts it into dir and returns the error code, or
// an empty string on success. The temporary folder is gone on return, but dir belongs to the
// caller and can still be checked. The name a.part gives no hint of the format.
std::string extract_code(const MacLanguageModel& entry, const std::string& archive, const fs::path& dir) {
  TempDir tmp;
  auto path = tmp.write("a.part", archive);
  try {
    extract_model_data(entry, path, dir);
  } catch (const ModelInstallError& e) {
    return e.code();
  }
  return "";
}

TEST(Extract, PrefixSelectionInTarAndZipIgnoresWhatLiesOutside) {
  auto files = fixtures::standard_files(1, 1000);
  for (const std::string format : {"tar", "zip"}) {
    SCOPED_TRACE(format);
    // One of the outside members is a code file. It must be passed over like the README and must
    // not make the archive fail.
    std::vector<ArchiveMember> members = {file_member("README.txt", "outside"), file_member("tools/setup.py", "x")};
    // The prefix is cut off on extraction: tm_news/ner/model.bin ends up as model/ner/model.bin.
    for (const auto& [p, b] : files) members.push_back(file_member("tm_news/" + p, b));
    auto entry = fixtures::make_package("1.0.0", files, "https://h/x").entry;
    TempDir out;
    EXPECT_EQ(extract_code(entry, build_archive(members, format), out / "model"), "");
    EXPECT_EQ(quorvel::testing::read_bytes(out / "model" / "ner" / "model.bin"), files["ner/model.bin"]);
    EXPECT_FALSE(fs::exists(out / "model" / "README.txt"));
    struct stat st {};
    ASSERT_EQ(::stat((out / "model" / "config.cfg").c_str(), &st), 0);
    // The mask removes the file type bits from st_mode. Files are open to their owner alone, and
    // folders need the execute bit as well to be entered, hence 0700 below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((out / "model" / "ner").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST(Extract, ExactMembersAreRenamedAndOthersSkipped) {
  std::map<std::string, std::string> files = {{"a.tar", "AAAA"}, {"b.tar", "BB"}};
  MacLanguageModel e = fixtures::make_package("1.0.0", files, "https://h/x").entry;
  // The fixture's entry selects by prefix, so that is cleared before members are listed; an entry
  // may use only one of the two.
  e.archive_data_prefix.reset();
  e.archive_members = {{"pkg/one.tar", "a.tar"}, {"pkg/two.tar", "b.tar"}};
  e.required_paths = {"a.tar", "b.tar"};
  auto archive = build_archive({file_member("pkg/one.tar", "AAAA"), file_member("pkg/two.tar", "BB"),
                                file_member("pkg/meta.json", "{}")});
  TempDir out;
  EXPECT_EQ(extract_code(e, archive, out / "model"), "");
  EXPECT_EQ(quorvel::testing::read_bytes(out / "model" / "b.tar"), "BB");
  // The member lies in the same pkg folder as the others, but isn't listed, so it is left out
  // without an error.
  EXPECT_FALSE(fs::exists(out / "model" / "meta.json"));
}

TEST(Extract, NothingSelectedOrNotAnArchiveIsInvalid) {
  auto pkg = fixtures::make_package("1.0.0", fixtures::standard_files(2, 100), "https://h/x");
  TempDir out;
  // A readable archive, but with nothing under tm_news/: an empty selection is an error and not an
  // empty model.
  EXPECT_EQ(extract_code(pkg.entry, build_archive({file_member("other/config.cfg", "x")}), out / "m1"),
            "invalid_archive");
  EXPECT_EQ(extract_code(pkg.entry, "this is not an archive at all", out / "m2"), "invalid_archive");
  // The archive is cut to half its bytes, so it starts out well and breaks off while being read.
  // Each attempt gets its own target folder, so none sees what another left.
  EXPECT_EQ(extract_code(pkg.entry, pkg.archive.substr(0, pkg.archive.size() / 2), out / "m3"), "invalid_archive");
}

}  // namespace
}  // namespace quorvel::model_install
