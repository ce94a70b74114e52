/*
 * Reads a spreadsheet package into cell positions and display text, edits cells in place, and
 * writes the result back. The Workbook constructor resolves sheets, shared strings and styles
 * through the relationships of xl/workbook.xml, but a worksheet is parsed only when first asked
 * for. Parsed trees live in parts_, and Worksheet cells are pointers into them, so cell edits
 * change the tree and reach the package only when sync() serializes it. Methods that drop whole
 * parts or relationships change the package at once. Call sync() after the edits: it first
 * renumbers the shared strings still in use, then stores the trees.
 */
#include "core/ooxml/spreadsheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/ooxml/opc.h"

namespace quorvel::ooxml::sheet {
namespace {

// The limits of Excel's grid; 16384 is column XFD, as 24*676 + 6*26 + 4. References beyond them
// are rejected, which also keeps the casts to int in range.
constexpr int kMaxRow = 1048576;
constexpr int kMaxCol = 16384;

bool is_x(const xmlNode* n, const char* local) { return is_element(n, ns::x, local); }

// Accepts s only when the whole of it is a decimal integer: no spaces, no leading plus, no
// trailing text, no overflow. On false, out may still have been written ("12x" leaves 12), so
// callers should not take it as untouched.
bool parse_int(std::string_view s, long long& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
  // Shifts the origin to 0000-03-01. Counting years from March puts the leap day at the end of the
  // year, and 400-year eras of 146097 days all have the same shape. For z = 0 this gives era 4,
  // yoe 369, doy 306 and mp 10, which is 1 January; the last line then moves 1969 on to 1970.
  z += 719468;
  // Division truncates towards zero, so a negative z is shifted first to get the floor; doe then
  // stays within 0 to 146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// The inverse of civil_from_days, using the same March-based years: January and February count as
// months 10 and 11 of the year before. 1899-12-31 gives -25568, one of the epochs serial_to_text
// adds to.
long long days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

std::string rich_text(xmlNode* item) {
  // Text of an si or is element: its t, or the t of its runs; phonetic runs (rPh) excluded.
  std::string out;
  // Looks at direct children only, so text nested in an rPh is never reached. Runs are joined
  // without a separator, since a run boundary marks a change of formatting and not of words.
  for (xmlNode* c = item->children; c; c = c->next) {
    if (is_x(c, "t")) {
      out += text_content(c);
    } else if (is_x(c, "r")) {
      for (xmlNode* t : children_named(c, ns::x, "t")) out += text_content(t);
    }
  }
  return out;
}

}  // namespace

// Reads an A1 reference with optional "$" marks, in either letter case. The letters are base 26
// with A as 1: "$AB$12" gives column 1*26 + 2 = 28 and row 12. References without a row, such as
// "A", and positions outside the grid give nullopt.
std::optional<CellRef> parse_cell_ref(std::string_view ref) {
  std::size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  int col = 0;
  std::size_t letters = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    // Three letters are enough for XFD; stopping here also keeps col from overflowing on a long
    // word.
    if (++letters > 3) return std::nullopt;
    ++i;
  }
  if (letters == 0) return std::nullopt;
  if (i < ref.size() && ref[i] == '$') ++i;
  long long row = 0;
  if (!parse_int(ref.substr(i), row) || row < 1 || row > kMaxRow || col > kMaxCol) return std::nullopt;
  return CellRef{static_cast<int>(row), col};
}

// The digits run from 1 to 26 with no zero, hence the col - 1 in both steps. 28 gives remainder 1,
// "B", then 27 / 26 = 1, "A", so "AB"; 26 gives "Z" and stops. Zero or less gives an empty string.
std::string column_name(int col) {
  std::string out;
  while (col > 0) {
    int rem = (col - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + rem));
    col = (col - 1) / 26;
  }
  return out;
}

// A single cell becomes a range of one. The corners are sorted, so "B5:A1" reads as A1:B5 and
// first is the top left, which is_merged_cover relies on. Whole columns or rows ("A:C") and lists
// of ranges give nullopt.
std::optional<Range> parse_range(std::string_view ref) {
  auto colon = ref.find(':');
  auto first = parse_cell_ref(ref.substr(0, colon));
  if (!first) return std::nullopt;
  if (colon == std::string_view::npos) return Range{*first, *first};
  auto last = parse_cell_ref(ref.substr(colon + 1));
  if (!last) return std::nullopt;
  return Range{{std::min(first->row, last->row), std::min(first->col, last->col)},
               {std::max(first->row, last->row), std::max(first->col, last->col)}};
}

// Built-in ids are decided by number, because the styles part normally carries no code for them;
// other formats are judged by the letters left in the code. "[h]:mm" is a time, "d/m/yy h:mm" is
// both, and "0.00" is neither.
DateKind classify_number_format(int id, std::string_view code) {
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return DateKind::kDate;
  if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return DateKind::kTime;
  if (id == 22) return DateKind::kDateTime;
  if (id < 164 && code.empty()) return DateKind::kNone;
  // First section only; drop quoted text, escapes, fill/padding characters and bracketed
  // colours or conditions (an elapsed-time bracket such as [h] counts as time).
  std::string s;
  bool has_date = false, has_time = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      auto end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      auto end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      std::string_view inside = code.substr(i + 1, end - i - 1);
      // One repeated letter, as in [hh] or [s], is elapsed time. Other brackets are dropped whole;
      // otherwise the d of "[Red]0" would make a plain number a date.
      if (!inside.empty() && std::strchr("hHmMsS", inside[0]) && inside.find_first_not_of(inside[0]) == std::string_view::npos)
        has_time = true;
      i = end;
    } else {
      s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // The m of an am/pm marker is no month; left in, it would turn a code without h or s into a
  // date.
  for (const char* ampm : {"am/pm", "a/p"}) {
    for (auto pos = s.find(ampm); pos != std::string::npos; pos = s.find(ampm)) s.erase(pos, std::strlen(ampm));
  }
  if (s == "general") return has_time ? DateKind::kTime : DateKind::kNone;
  for (char c : s) {
    if (c == 'y' || c == 'd') has_date = true;
    if (c == 'h' || c == 's') has_time = true;
  }
  // An m is a month or a minute depending on its neighbours: with h or s in the code it adds
  // nothing, alone ("mmm") it means a date.
  if (!has_time && s.find('m') != std::string::npos) has_date = true;
  if (has_date && has_time) return DateKind::kDateTime;
  if (has_date) return DateKind::kDate;
  if (has_time) return DateKind::kTime;
  return DateKind::kNone;
}

std::optional<std::string> serial_to_text(double serial, DateKind kind, bool date1904) {
  // The upper limit also keeps the microsecond total near 2.6e17, well inside 64 bits.
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return std::nullopt;
  // Rounds the whole serial once, before splitting it, so that a time just short of midnight
  // carries into the next day and never prints as 24:00:00. 45292.75 splits into day 45292 and
  // 64800 seconds: 2024-01-01 18:00:00.
  long long micros_total = std::llround(serial * 86400.0 * 1e6);
  long long days = micros_total / 86400000000LL;
  long long micros = micros_total % 86400000000LL;
  long long epoch;
  if (date1904) {
    epoch = days_from_civil(1904, 1, 1);
  } else if (days < 60) {
    epoch = days_from_civil(1899, 12, 31);
  } else {
    // Serial 60 is the 29 February 1900 that never was; it reads as 28 February.
    epoch = days_from_civil(1899, 12, 30);
    if (days == 60) days = 59, epoch = days_from_civil(1899, 12, 31);
  }
  int y;
  unsigned m, d;
  civil_from_days(epoch + days, y, m, d);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", y, m, d);
  long long secs = micros / 1000000, frac = micros % 1000000;
  char time[32];
  if (frac)
    std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld.%06lld", secs / 3600, secs / 60 % 60, secs % 60, frac);
  else
    std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
  switch (kind) {
    case DateKind::kDate:
      return std::string(date);
    case DateKind::kTime:
      return std::string(time);
    default:
      return std::string(date) + " " + time;
  }
}

// Normalises a stored number for display: "007" becomes "7", "+5" becomes "5" and "1.50" becomes
// "1.5". Integers are tried first because the shortest form of a double may be scientific: 1000000
// would come out as "1e+06".
std::string number_text(std::string_view stored) {
  std::string_view s = stored;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.starts_with('+')) s.remove_prefix(1);
  long long i = 0;
  if (parse_int(s, i)) return std::to_string(i);
  std::string_view magnitude = s.starts_with('-') ? s.substr(1) : s;
  // Very long digit strings stay text, since a double keeps only about 17 significant digits.
  if (!magnitude.empty() && magnitude.find_first_not_of("0123456789") == std::string_view::npos) {
    // An integer beyond 64 bits: its digits without leading zeros.
    auto nz = magnitude.find_first_not_of('0');
    return (s.starts_with('-') ? "-" : "") + std::string(magnitude.substr(nz == std::string_view::npos ? magnitude.size() - 1 : nz));
  }
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::string(s);  // not a number: as stored
  char buf[64];
  // Gives the shortest digits that read back as the same double, so 0.1 stays "0.1".
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Builds the position index over the sheet's tree. The cells hold pointers into that tree, so it
// must outlive this object; Workbook keeps it in parts_.
Worksheet::Worksheet(std::string title, std::string part, xmlNode* root)
    : title_(std::move(title)), part_(std::move(part)), root_(root) {
  xmlNode* data = first_child_named(root, ns::x, "sheetData");
  int row_no = 0;
  for (xmlNode* row : children_named(data, ns::x, "row")) {
    long long r = 0;
    auto ra = attribute(row, nullptr, "r");
    // The r attribute is optional on rows and cells. A row without a usable one follows the row
    // before it: after row 5 comes 6.
    row_no = (ra && parse_int(*ra, r) && r >= 1 && r <= kMaxRow) ? static_cast<int>(r) : row_no + 1;
    int col_no = 0;
    for (xmlNode* c : children_named(row, ns::x, "c")) {
      auto ref = attribute(c, nullptr, "r");
      auto parsed = ref ? parse_cell_ref(*ref) : std::nullopt;
      int row_of = row_no;
      // A cell's own reference wins over its row's number, for that cell alone. A cell without one
      // takes the next column, so after C2 comes column 4.
      if (parsed) {
        row_of = parsed->row;
        col_no = parsed->col;
      } else {
        ++col_no;
      }
      // Only counted columns can get this far, as parse_cell_ref has already refused larger ones.
      if (col_no > kMaxCol) continue;
      if (index_.count({row_of, col_no})) continue;  // a duplicate position: the first one counts
      cells_.push_back(Cell{row_of, col_no, c});
      index_.emplace(std::make_pair(row_of, col_no), cells_.size() - 1);
      max_row_ = std::max(max_row_, row_of);
      max_col_ = std::max(max_col_, col_no);
    }
  }
  // Rows and cells may be stored out of order; after this, cells_ runs row by row, left to right.
  std::stable_sort(cells_.begin(), cells_.end(),
                   [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  // Sorting moved the cells, so the positions recorded while reading are stale, and find() would
  // return the wrong cell without this pass.
  for (std::size_t i = 0; i < cells_.size(); ++i) index_[{cells_[i].row, cells_[i].col}] = i;
  if (xmlNode* merges = first_child_named(root, ns::x, "mergeCells")) {
    for (xmlNode* m : children_named(merges, ns::x, "mergeCell")) {
      if (auto range = parse_range(attribute(m, nullptr, "ref").value_or(""))) {
        merged_.push_back(*range);
        // A merge can reach past the last stored cell, and the sheet's extent includes it.
        max_row_ = std::max(max_row_, range->last.row);
        max_col_ = std::max(max_col_, range->last.col);
      }
    }
  }
}

const Cell* Worksheet::find(int row, int col) const {
  auto it = index_.find({row, col});
  return it == index_.end() ? nullptr : &cells_[it->second];
}

// True for positions hidden under a merge. The top left cell is left out because it is the one
// that shows its value.
bool Worksheet::is_merged_cover(int row, int col) const {
  for (const Range& r : merged_)
    if (r.contains(row, col) && !(row == r.first.row && col == r.first.col)) return true;
  return false;
}

// Reads what cell_text needs before any sheet is opened. The tree of xl/workbook.xml is dropped at
// the end and not kept in parts_, so sync() does not write that part.
Workbook::Workbook(Package package) : package_(std::move(package)) {
  const std::string* bytes = package_.find("xl/workbook.xml");
  if (!bytes) throw PackageError("missing xl/workbook.xml");
  XmlDoc wb = parse_xml(*bytes);
  xmlNode* wb_root = root(wb.get());
  if (xmlNode* pr = first_child_named(wb_root, ns::x, "workbookPr")) {
    auto v = attribute(pr, nullptr, "date1904").value_or("");
    date1904_ = v == "1" || v == "true";
  }
  std::map<std::string, Relationship> rels;
  std::string styles_part;
  for (const Relationship& rel : read_relationships(package_, "xl/workbook.xml")) {
    rels[rel.id] = rel;
    if (rel.external) continue;
    auto target = resolve_target("xl/workbook.xml", rel.target);
    if (!target) continue;
    if (relationship_type_is(rel.type, "sharedStrings")) shared_strings_part_ = *target;
    if (relationship_type_is(rel.type, "styles")) styles_part = *target;
  }
  if (xmlNode* sheets = first_child_named(wb_root, ns::x, "sheets")) {
    for (xmlNode* s : children_named(sheets, ns::x, "sheet")) {
      auto it = rels.find(attribute(s, ns::r, "id").value_or(""));
      // Chart, macro and dialog sheets drop out here, as do entries with a missing or external
      // relationship. An index into entries_ is therefore not always the tab's position in the
      // workbook.
      if (it == rels.end() || it->second.external || !relationship_type_is(it->second.type, "worksheet")) continue;
      auto target = resolve_target("xl/workbook.xml", it->second.target);
      if (!target) continue;
      entries_.push_back(SheetEntry{attribute(s, nullptr, "name").value_or(""), *target});
    }
  }
  // One empty slot per entry, filled by worksheet() on first use.
  sheets_.resize(entries_.size());

  // Falls back to the usual path when no relationship leads to the shared strings.
  if (shared_strings_part_.empty() && package_.has("xl/sharedStrings.xml")) shared_strings_part_ = "xl/sharedStrings.xml";
  if (const std::string* sst = shared_strings_part_.empty() ? nullptr : package_.find(shared_strings_part_)) {
    XmlDoc doc = parse_xml(*sst);
    shared_root_ = root(doc.get());
    // A text's position in shared_texts_ is the index that cells of type "s" store, so an empty si
    // has to keep its place too.
    for (xmlNode* si : children_named(shared_root_, ns::x, "si")) shared_texts_.push_back(rich_text(si));
    parts_.emplace(shared_strings_part_, std::move(doc));
  }

  if (styles_part.empty()) styles_part = "xl/styles.xml";
  if (const std::string* styles = package_.find(styles_part)) {
    XmlDoc doc = parse_xml(*styles);
    xmlNode* sroot = root(doc.get());
    std::map<int, std::string> codes;
    if (xmlNode* fmts = first_child_named(sroot, ns::x, "numFmts"))
      for (xmlNode* f : children_named(fmts, ns::x, "numFmt")) {
        long long id = 0;
        // Bounds the id before it is narrowed to int.
        if (parse_int(attribute(f, nullptr, "numFmtId").value_or(""), id) && id >= 0 && id < 100000)
          codes[static_cast<int>(id)] = attribute(f, nullptr, "formatCode").value_or("");
      }
    if (xmlNode* xfs = first_child_named(sroot, ns::x, "cellXfs"))
      for (xmlNode* xf : children_named(xfs, ns::x, "xf")) {
        long long id = 0;
        parse_int(attribute(xf, nullptr, "numFmtId").value_or("0"), id);
        // Exactly one kind is pushed per xf, in order, because a cell's s attribute is an index
        // into this list. An id with no code of its own passes an empty one and is judged by its
        // number.
        auto it = codes.find(static_cast<int>(id));
        style_date_kinds_.push_back(
            classify_number_format(static_cast<int>(id), it == codes.end() ? std::string_view() : it->second));
      }
  }
}

// Parses the sheet's part on first use and keeps it, so the reference stays valid for later calls.
// The index must be below the number of entries; it is not checked. From here on the tree is what
// counts: sync() writes it over the package's copy, so a change made directly to that part in the
// package would be lost.
Worksheet& Workbook::worksheet(std::size_t index) {
  if (!sheets_[index]) {
    const SheetEntry& e = entries_[index];
    auto it = parts_.find(e.part);
    if (it == parts_.end()) it = parts_.emplace(e.part, parse_xml(package_.read(e.part))).first;
    sheets_[index] = std::make_unique<Worksheet>(e.title, e.part, root(it->second.get()));
  }
  return *sheets_[index];
}

// Compares titles exactly, including case, and parses only the sheet that matches.
Worksheet* Workbook::worksheet_by_title(std::string_view title) {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].title == title) return &worksheet(i);
  return nullptr;
}

bool Workbook::is_formula(const xmlNode* cell) const {
  return first_child_named(const_cast<xmlNode*>(cell), ns::x, "f") != nullptr;
}

std::string Workbook::shared_string(std::size_t index) const {
  return index < shared_texts_.size() ? shared_texts_[index] : std::string();
}

// A cell without an s attribute uses style 0. A malformed or out-of-range index counts as no date,
// so the value is shown as a number.
DateKind Workbook::date_kind_of_style(const xmlNode* cell) const {
  long long s = 0;
  if (!parse_int(attribute(cell, nullptr, "s").value_or("0"), s) || s < 0) return DateKind::kNone;
  return static_cast<std::size_t>(s) < style_date_kinds_.size() ? style_date_kinds_[static_cast<std::size_t>(s)]
                                                                 : DateKind::kNone;
}

// The text a reader would see, or nullopt when the cell holds no value or its shared string index
// points nowhere. A formula cell gives its stored result, since f is not looked at. A missing t
// means a number.
std::optional<std::string> Workbook::cell_text(const xmlNode* cell) const {
  xmlNode* c = const_cast<xmlNode*>(cell);
  const std::string type = attribute(cell, nullptr, "t").value_or("n");
  if (type == "inlineStr") {
    xmlNode* is = first_child_named(c, ns::x, "is");
    if (!is) return std::nullopt;
    return rich_text(is);
  }
  xmlNode* v = first_child_named(c, ns::x, "v");
  if (!v) return std::nullopt;
  std::string value = text_content(v);
  if (type == "s") {
    long long i = 0;
    if (!parse_int(value, i) || i < 0 || static_cast<std::size_t>(i) >= shared_texts_.size()) return std::nullopt;
    return shared_string(static_cast<std::size_t>(i));
  }
  if (type == "b") return value == "1" || value == "true" ? "True" : "False";
  if (type == "str" || type == "e") return value;
  if (type == "d") {
    // ISO 8601 stored date: shown per the cell's format.
    DateKind kind = date_kind_of_style(cell);
    // "2024-03-05T14:30:00Z" splits into "2024-03-05" and "14:30:00"; fractions and the zone are
    // cut off. A value with no time part reads as midnight.
    std::string date = value.substr(0, 10), time = value.size() > 11 ? value.substr(11, 8) : "00:00:00";
    if (kind == DateKind::kDate) return date;
    if (kind == DateKind::kTime) return time;
    return value.size() >= 10 ? date + " " + time : value;
  }
  if (value.empty()) return std::nullopt;
  DateKind kind = date_kind_of_style(cell);
  if (kind != DateKind::kNone) {
    double serial = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), serial);
    if (ec == std::errc())
      if (auto text = serial_to_text(serial, kind, date1904_)) return text;
  }
  return number_text(value);
}

// Replaces formula and value with inline text. Several cells may share one shared string, so
// writing inline changes this cell alone; the old entry is dropped by rebuild_shared_strings once
// nothing uses it. The style attribute stays.
void Workbook::set_cell_text(xmlNode* cell, std::string_view text) {
  for (xmlNode* child : child_elements(cell))
    if (is_x(child, "f") || is_x(child, "v") || is_x(child, "is")) remove_node(child);
  // cm and vm point to metadata of the formula and value just removed.
  remove_attribute(cell, nullptr, "cm");
  remove_attribute(cell, nullptr, "vm");
  set_attribute(cell, nullptr, "t", "inlineStr");
  // The schema wants extLst last in a cell, so the new element goes before it.
  xmlNode* ext = first_child_named(cell, ns::x, "extLst");
  xmlNode* is = xmlNewDocNode(cell->doc, cell->ns, reinterpret_cast<const xmlChar*>("is"), nullptr);
  if (ext)
    xmlAddPrevSibling(ext, is);
  else
    xmlAddChild(cell, is);
  xmlNode* t = xmlNewDocNode(cell->doc, cell->ns, reinterpret_cast<const xmlChar*>("t"), nullptr);
  xmlAddChild(is, t);
  set_text(t, text);
  // Without this mark, spaces at either end may be lost when the file is opened.
  if (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                        std::isspace(static_cast<unsigned char>(text.back()))))
    set_attribute(t, ns::xml, "space", "preserve");
}

// Empties the cell but keeps its element and style, so formatting survives and the pointers in
// Worksheet's cells stay valid.
void Workbook::clear_cell(xmlNode* cell) {
  for (xmlNode* child : child_elements(cell))
    if (is_x(child, "f") || is_x(child, "v") || is_x(child, "is")) remove_node(child);
  remove_attribute(cell, nullptr, "t");
  remove_attribute(cell, nullptr, "cm");
  remove_attribute(cell, nullptr, "vm");
}

// Links live in two places: the element in the sheet's tree, and the relationships that hold
// external targets. Removing just one would leave dangling ids or the addresses themselves.
void Workbook::remove_hyperlinks(Worksheet& sheet) {
  if (xmlNode* links = first_child_named(sheet.root(), ns::x, "hyperlinks")) remove_node(links);
  remove_relationships(package_, rels_part_for(sheet.part()),
                       [](const Relationship& rel) { return relationship_type_is(rel.type, "hyperlink"); });
}

// Collects part names first and removes afterwards, because the legacy drawing can be found only
// while the sheet's relationships are still there.
void Workbook::remove_comments(Worksheet& sheet) {
  std::vector<std::string> parts;
  std::set<std::string> vml_ids;
  bool had_comments = false;
  for (const Relationship& rel : read_relationships(package_, sheet.part())) {
    if (rel.external) continue;
    bool comments = relationship_type_is(rel.type, "comments");
    bool threaded = relationship_type_is(rel.type, "threadedComment");
    if (!comments && !threaded) continue;
    had_comments = true;
    if (auto target = resolve_target(sheet.part(), rel.target)) parts.push_back(*target);
  }
  // Without comments the legacy drawing may hold other things, such as form controls, so it is
  // kept.
  if (!had_comments) return;
  // The legacy drawing of a sheet with comments holds the comment boxes.
  if (xmlNode* legacy = first_child_named(sheet.root(), ns::x, "legacyDrawing")) {
    std::string id = attribute(legacy, ns::r, "id").value_or("");
    for (const Relationship& rel : read_relationships(package_, sheet.part()))
      if (rel.id == id && !rel.external)
        if (auto target = resolve_target(sheet.part(), rel.target)) parts.push_back(*target);
    remove_node(legacy);
  }
  for (const std::string& part : parts) remove_part(package_, part);
}

// The calculation chain lists the cells that hold formulas. Once formulas have been removed it no
// longer matches the sheets, and Excel builds a new one when it is absent.
void Workbook::remove_calc_chain() {
  for (const Relationship& rel : read_relationships(package_, "xl/workbook.xml"))
    if (relationship_type_is(rel.type, "calcChain"))
      if (auto target = resolve_target("xl/workbook.xml", rel.target)) remove_part(package_, *target);
  if (package_.has("xl/calcChain.xml")) remove_part(package_, "xl/calcChain.xml");
}

// Person parts hold the names of the authors of threaded comments, so removing the comments alone
// would leave those names behind.
void Workbook::remove_persons() {
  for (const Relationship& rel : read_relationships(package_, "xl/workbook.xml"))
    if (relationship_type_is(rel.type, "person") && !rel.external)
      if (auto target = resolve_target("xl/workbook.xml", rel.target)) remove_part(package_, *target);
}

// Drops the shared strings no cell uses, so that replaced text does not remain in the file, and
// renumbers the rest. With four items of which 0 and 3 are used, 0 stays 0 and 3 becomes 1.
void Workbook::rebuild_shared_strings() {
  if (!shared_root_) return;
  // Macro and dialog sheets may use shared strings too; this model does not read them, so
  // renumbering is only safe without them.
  for (const std::string& name : package_.names())
    if (name.starts_with("xl/macrosheets/") || name.starts_with("xl/dialogsheets/")) return;
  auto items = children_named(shared_root_, ns::x, "si");
  // Holds -1 for an unused item, 0 once a cell uses it, and finally its new index.
  std::vector<long long> remap(items.size(), -1);
  std::vector<xmlNode*> string_cells;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // This loads every listed worksheet, even those nobody has opened: a sheet left out would keep
    // old numbers that now mean other strings.
    for (const Cell& cell : worksheet(i).cells()) {
      if (attribute(cell.node, nullptr, "t").value_or("") != "s") continue;
      string_cells.push_back(cell.node);
    }
  }
  // The old index of each cell, or -1 when it is missing, malformed or out of range. All are read
  // before any is rewritten.
  std::vector<long long> cell_index(string_cells.size(), -1);
  for (std::size_t k = 0; k < string_cells.size(); ++k) {
    xmlNode* v = first_child_named(string_cells[k], ns::x, "v");
    long long i = 0;
    if (v && parse_int(text_content(v), i) && i >= 0 && static_cast<std::size_t>(i) < items.size()) {
      cell_index[k] = i;
      remap[static_cast<std::size_t>(i)] = 0;
    }
  }
  long long next = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (remap[i] < 0) {
      remove_node(items[i]);
    } else {
      remap[i] = next++;
    }
  }
  for (std::size_t k = 0; k < string_cells.size(); ++k) {
    xmlNode* v = first_child_named(string_cells[k], ns::x, "v");
    if (cell_index[k] >= 0)
      set_text(v, std::to_string(remap[static_cast<std::size_t>(cell_index[k])]));
    else
      clear_cell(string_cells[k]);  // an index that points nowhere
  }
  set_attribute(shared_root_, nullptr, "count", std::to_string(string_cells.size()));
  set_attribute(shared_root_, nullptr, "uniqueCount", std::to_string(next));
}

// The order matters: rebuilding changes the shared strings and may load and alter more sheets, so
// it has to come before the trees are serialized. The result refers to this Workbook's own package
// and is valid only as long as the Workbook is.
Package& Workbook::sync() {
  rebuild_shared_strings();
  for (auto& [name, doc] : parts_)
    if (package_.has(name)) package_.put(name, serialize_xml(doc.get()));
  return package_;
}

}  // namespace quorvel::ooxml::sheet
