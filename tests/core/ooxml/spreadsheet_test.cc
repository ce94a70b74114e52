/*
 * Checks the small conversions needed to read cells: references and ranges to numbers, number
 * formats to a date kind, and stored values to text. The kind found from a format is what the
 * serial conversion takes to choose between a date, a time or both. Input that cannot be converted
 * gives an empty optional, except for plain number text, which comes back as it was.
 */
#include "core/ooxml/spreadsheet.h"

#include <gtest/gtest.h>

namespace quorvel::ooxml::sheet {
namespace {

// Rows and columns count from 1, with letters as base 26 digits: AB is 1*26+2 = 28, and XFD is
// 24*676+6*26+4 = 16384, the last column. XFE is one past it and is refused.
TEST(Spreadsheet, CellReferences) {
  EXPECT_EQ(parse_cell_ref("B3")->row, 3);
  EXPECT_EQ(parse_cell_ref("$AB$10")->col, 28);
  EXPECT_EQ(parse_cell_ref("XFD1048576")->col, 16384);
  for (const char* bad : {"", "3", "B", "B0", "XFE1", "ABCD1", "B3x"}) EXPECT_FALSE(parse_cell_ref(bad)) << bad;
  EXPECT_EQ(column_name(28), "AB");
  // The corners are given in reverse, and the range still covers rows 6 to 7 and columns 1 to 2.
  auto r = parse_range("B7:A6");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->contains(6, 1) && r->contains(7, 2) && !r->contains(8, 2));
}

TEST(Spreadsheet, NumberFormatsShowDatesTimesOrNeither) {
  struct Case {
    int id;
    const char* code;
    DateKind kind;
  };
  // Built-in ids carry no code, so the id alone decides. In custom codes, letters inside quotes or
  // brackets such as "days" and [Red] must not count as date parts, while [h] does count as hours.
  for (const Case& c : std::vector<Case>{{14, "", DateKind::kDate},
                                         {22, "", DateKind::kDateTime},
                                         {21, "", DateKind::kTime},
                                         {0, "", DateKind::kNone},
                                         {4, "", DateKind::kNone},
                                         {164, "dd/mm/yyyy", DateKind::kDate},
                                         {165, "mmm\\ yy", DateKind::kDate},
                                         {166, "h:mm AM/PM", DateKind::kTime},
                                         {167, "[h]:mm:ss", DateKind::kTime},
                                         {168, "yyyy-mm-dd hh:mm", DateKind::kDateTime},
                                         {169, "0.00\"days\"", DateKind::kNone},
                                         {170, "[Red]#,##0;[Blue]-#,##0", DateKind::kNone},
                                         {171, "0.00E+00", DateKind::kNone},
                                         {172, "General", DateKind::kNone}})
    EXPECT_EQ(classify_number_format(c.id, c.code), c.kind) << c.id << " " << c.code;
}

TEST(Spreadsheet, SerialDatesAndNumbers) {
  // The fraction is the part of the day: 0.75*24 gives 18:00. Serial 1 is 1 January 1900 and 61 is
  // 1 March, because the 1900 system counts a 29 February that never existed as 60. The last
  // argument selects the 1904 system, which starts at 0.
  EXPECT_EQ(serial_to_text(45356, DateKind::kDate, false), "2024-03-05");
  EXPECT_EQ(serial_to_text(45356.75, DateKind::kDateTime, false), "2024-03-05 18:00:00");
  EXPECT_EQ(serial_to_text(0.5, DateKind::kTime, false), "12:00:00");
  EXPECT_EQ(serial_to_text(0.5 + 0.5 / 86400, DateKind::kTime, false), "12:00:00.500000");
  EXPECT_EQ(serial_to_text(1, DateKind::kDate, false), "1900-01-01");
  EXPECT_EQ(serial_to_text(61, DateKind::kDate, false), "1900-03-01");
  EXPECT_EQ(serial_to_text(0, DateKind::kDate, true), "1904-01-01");
  EXPECT_EQ(serial_to_text(-1, DateKind::kDate, false), std::nullopt);
  EXPECT_EQ(number_text("79161234567"), "79161234567");
  EXPECT_EQ(number_text("1.5"), "1.5");
  EXPECT_EQ(number_text("0.30000000000000004"), "0.30000000000000004");
  // Digits beyond the precision of a double are dropped here, but the 24-digit integer below keeps
  // each of its digits.
  EXPECT_EQ(number_text("0.1000000000000000055511151231257827"), "0.1");
  EXPECT_EQ(number_text("7.9161234567E10"), "79161234567");
  EXPECT_EQ(number_text("-0042"), "-42");
  EXPECT_EQ(number_text("123456789012345678901234"), "123456789012345678901234");
  EXPECT_EQ(number_text("abc"), "abc");
}

}  // namespace
}  // namespace quorvel::ooxml::sheet
