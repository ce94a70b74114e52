// The .mo reader (checked against msgfmt's output), the .po reader, catalogue fallbacks and
// placeholder filling.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"
#include "webapp/i18n.h"

namespace quorvel::webapp {
namespace {

using testing::TempDir;

// Each entry stands for one case: the header, an escaped two-line text, a fuzzy entry, an empty
// translation, a context and a plural. msgfmt compiles the same text that parse_po reads, so both
// readers face one set of expectations.
const char* const kPo = R"(# a comment
msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "greeting"
msgstr "Привет, {name}!"

msgid "multi"
msgstr ""
"first line\n"
"second \"quoted\""

#, fuzzy
msgid "fuzzy.key"
msgstr "should not appear"

msgid "untranslated"
msgstr ""

msgctxt "menu"
msgid "open"
msgstr "Открыть"

msgid "file"
msgid_plural "files"
msgstr[0] "файл"
msgstr[1] "файла"
)";

// Shared by both readers, so a difference between the .po and .mo paths shows up as a failure of
// one call.
void expect_catalogue(const Catalog& c) {
  EXPECT_EQ(c.gettext("greeting"), "Привет, {name}!");
  EXPECT_EQ(c.gettext("multi"), "first line\nsecond \"quoted\"");
  // msgfmt leaves fuzzy entries out by default, so the .po reader has to drop them too. The lookup
  // then returns the key, as it does for an empty translation.
  EXPECT_EQ(c.gettext("fuzzy.key"), "fuzzy.key");
  EXPECT_EQ(c.gettext("untranslated"), "untranslated");
  // A context is joined to its msgid by byte 0x04. The hex escape ends before "open" because "o"
  // is not a hex digit.
  EXPECT_EQ(c.gettext(std::string("menu\x04open")), "Открыть");
  // A plural entry is found by its singular msgid alone and yields msgstr[0]. In the .mo file the
  // forms are separated by NUL bytes, so that reader has to cut both strings at the first one.
  EXPECT_EQ(c.gettext("file"), "файл");
  EXPECT_EQ(c.gettext("missing"), "missing");
  // The header has an empty msgid and must not become a key.
  EXPECT_FALSE(c.contains(""));
}

TEST(MoReader, ReadsWhatMsgfmtWrites) {
  TempDir dir;
  auto po = dir.write("x.po", kPo);
  const std::string mo = (dir / "x.mo").string();
  // Needs msgfmt on the PATH. The assertion stops the test before a missing x.mo would be read.
  ASSERT_EQ(std::system(("msgfmt -o '" + mo + "' '" + po.string() + "'").c_str()), 0);
  expect_catalogue(parse_mo(testing::read_bytes(mo)));
  expect_catalogue(parse_po(kPo));
}

TEST(MoReader, BigEndianAndMalformedFiles) {
  // A big-endian catalogue with one entry "k" -> "v", written by hand.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // Seven words of 4 bytes make a 28-byte header, so the table of originals starts at 28. Its one
  // descriptor of 8 bytes puts the translations at 36 and the first string at 44.
  std::string mo = be32(0x950412de) + be32(0) + be32(1) + be32(28) + be32(36) + be32(0) + be32(0);
  mo += be32(1) + be32(44);  // original "k" at 44
  mo += be32(1) + be32(46);  // translation "v" at 46
  // The explicit length keeps the NUL bytes, which would otherwise end the string after "k".
  mo += std::string("k\0v\0", 4);
  EXPECT_EQ(parse_mo(mo).gettext("k"), "v");

  EXPECT_THROW(parse_mo("not a catalogue at all"), std::runtime_error);
  EXPECT_THROW(parse_mo(mo.substr(0, 40)), std::runtime_error);  // strings cut off
  std::string huge_count = mo;
  // Bytes 8 to 11 hold the entry count. At 8 bytes a descriptor this count asks for about 16 GiB
  // per table from a 48-byte file, so it must be rejected before the tables are walked.
  huge_count.replace(8, 4, be32(0x7fffffff));
  EXPECT_THROW(parse_mo(huge_count), std::runtime_error);
}

TEST(Catalogs, FallbackRules) {
  TempDir only_ru;
  only_ru.write("ru.po", "msgid \"k\"\nmsgstr \"ру\"\n");
  Catalogs a(only_ru.path());
  EXPECT_EQ(a.t_in("ru", "k"), "ру");          // the source file when no compiled one exists
  EXPECT_EQ(a.t_in("fr", "k"), "ру");          // unknown language: the "ru" catalogue
  EXPECT_EQ(a.t_in("en", "k"), "ру");
  EXPECT_EQ(a.t_in("../ru", "k"), "ру");       // a name that is not a language reads no file
  EXPECT_EQ(a.t_in("ru", "absent"), "absent");

  TempDir both;
  both.write("ru.po", "msgid \"k\"\nmsgstr \"из po\"\n");
  // The doubled backslashes leave the \n for printf to expand, and the final "-" makes msgfmt read
  // the pipe. The status checked is that of msgfmt, the last command.
  ASSERT_EQ(std::system(("printf 'msgid \"k\"\\nmsgstr \"из mo\"\\n' | msgfmt -o '" + (both / "ru.mo").string() + "' -")
                            .c_str()),
            0);
  Catalogs b(both.path());
  EXPECT_EQ(b.t_in("ru", "k"), "из mo");  // compiled wins

  TempDir empty;
  Catalogs c(empty.path());
  EXPECT_EQ(c.t_in("en", "stage.parse"), "stage.parse");  // no catalogue at all: keys
  // The cache: a file written later is not read.
  empty.write("ru.po", "msgid \"stage.parse\"\nmsgstr \"x\"\n");
  // The empty result for "ru" was already settled, although only "en" had been asked for by name.
  EXPECT_EQ(c.t_in("ru", "stage.parse"), "stage.parse");
}

TEST(Translate, NamedPlaceholdersAndCurrentLanguage) {
  TempDir dir;
  dir.write("en.po",
            "msgid \"found\"\nmsgstr \"Found {count}\"\n"
            "msgid \"two\"\nmsgstr \"{a} and {b}\"\n"
            "msgid \"pos\"\nmsgstr \"{} items\"\n"
            "msgid \"braces\"\nmsgstr \"{{literal}} {n}\"\n");
  dir.write("ru.po", "msgid \"found\"\nmsgstr \"Найдено {count}\"\n");
  Catalogs cat(dir.path());
  set_lang("en");
  EXPECT_EQ(cat.t("found", {{"count", "3"}}), "Found 3");
  // Filling is all or nothing: "a" has a value, yet it stays a placeholder because "b" has none.
  EXPECT_EQ(cat.t("two", {{"a", "x"}}), "{a} and {b}");  // a missing value: unfilled
  EXPECT_EQ(cat.t("pos", {{"count", "1"}}), "{} items");  // positional: unfilled
  // Doubled braces collapse to single ones when the text is filled.
  EXPECT_EQ(cat.t("braces", {{"n", "1"}}), "{literal} 1");
  EXPECT_EQ(cat.t("absent"), "absent");
  set_lang("");
  EXPECT_EQ(current_lang(), "ru");
  EXPECT_EQ(cat.t("found", {{"count", "3"}}), "Найдено 3");
  // Another thread starts in the default language.
  set_lang("en");
  std::string other;
  // The join comes before the read of `other`, so the comparison cannot race with the thread.
  std::thread([&] { other = current_lang(); }).join();
  EXPECT_EQ(other, "ru");
  // The language outlives the test on this thread, so the default is put back for the tests that
  // follow.
  set_lang("ru");
}

TEST(Catalogs, ShippedCataloguesHaveEveryKeyTheCodeUses) {
  Catalogs cat(std::filesystem::path(QUORVEL_SHARE_DIR) / "webapp" / "i18n");
  const char* keys[] = {"stage.parse", "stage.ocr", "stage.detect_dict", "stage.detect_ner", "stage.resolve",
                        "stage.write", "processing.entities_found", "processing.error.title",
                        "processing.error.hint", "processing.error.hint_mac", "processing.error.restart",
                        "processing.error.open_log", "processing.error.model_required",
                        "warning.open_language_models", "settings.cat.people", "settings.cat.other",
                        "network.online_uptodate", "network.offline_ok", "update.in_progress_title"};
  for (const char* lang : {"ru", "en"}) {
    auto c = cat.get_catalog(lang);
    // Asks contains() because a lookup answers a missing key with the key itself and would hide
    // the gap.
    for (const char* k : keys) EXPECT_TRUE(c->contains(k)) << lang << " " << k;
  }
  EXPECT_EQ(cat.t_in("en", "processing.entities_found", {{"count", "3"}}), "Findings: 3");
}

}  // namespace
}  // namespace quorvel::webapp
