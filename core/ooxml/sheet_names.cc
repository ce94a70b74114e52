/*
 * Renames worksheets and defined names in a workbook package and carries the new names into text
 * that refers to them. A wanted sheet name is first made legal and unique, then old and new names
 * go into a case-folded lookup, and two small scanners walk formula text, one for sheet references
 * and one for defined names. The package-level functions parse a part, edit its tree and put it
 * back. They start with the workbook part, then visit worksheet, chart and pivot cache parts, and
 * end with docProps/app.xml.
 */
#include "core/ooxml/sheet_names.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "core/ooxml/xml.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::ooxml::sheet {
namespace {

constexpr std::string_view kForbidden = ":*?/\\";

// The key for comparing names: sheet names and defined names that differ in case alone count as
// the same name in a workbook.
std::string folded(std::string_view name) { return unicode::fold_case(name); }

std::string trimmed_name(std::string text) {
  auto strip = [](char c) { return c == ' ' || c == '\''; };
  while (!text.empty() && strip(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && strip(text[start])) ++start;
  return text.substr(start);
}

// The first `limit` code points of `text`; a "(" left open in what is kept is cut off with
// what follows it, so a token is never halved ("Claims of (Person_1" -> "Claims of").
std::string cut(const std::string& text, int limit) {
  if (static_cast<int>(utf8::length(text)) <= limit) return text;
  std::string kept = utf8::substr_cp(text, 0, limit);
  // With limit 15, "Claims of (Person_12)" is first cut to "Claims of (Pers"; the open bracket at
  // 10 has no partner, so the text shrinks to "Claims of " and is trimmed. A bracket at position 0
  // is left alone, as cutting there would leave nothing.
  const std::size_t open = kept.rfind('(');
  if (open != std::string::npos && kept.find(')', open) == std::string::npos && open > 0) kept.resize(open);
  return trimmed_name(std::move(kept));
}

bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '\\' || c >= 0x80; }
bool ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '\\' || c == '.' || c >= 0x80; }

std::string quoted_name(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// `first[:last]` with renamed parts replaced; nullopt when no part is renamed.
std::optional<std::string> renamed_ref(std::string_view ref, const SheetRenames& renames) {
  const std::size_t colon = ref.find(':');
  // Without a colon substr takes the whole reference. A sheet name cannot contain a colon, so the
  // first one separates the two ends: with Mar renamed to Spring, "Jan:Mar" gives "Jan:Spring".
  std::string_view first = ref.substr(0, colon);
  const std::string* a = renames.find(first);
  if (colon == std::string_view::npos) return a ? std::optional<std::string>(*a) : std::nullopt;
  std::string_view last = ref.substr(colon + 1);
  const std::string* b = renames.find(last);
  if (!a && !b) return std::nullopt;
  return (a ? *a : std::string(first)) + ":" + (b ? *b : std::string(last));
}

// Tests the local name alone, so the same check covers cell, chart, conditional format, validation
// and defined name formulas, which use different namespaces.
bool is_formula_element(const xmlNode* n) {
  const std::string_view local = local_name(n);
  return local == "f" || local == "formula" || local == "formula1" || local == "formula2" || local == "definedName";
}

// Sets changed to true but never back to false, so a caller that handles several parts resets it
// for each.
void rewrite_formulas(xmlNode* root_node, const SheetRenames& renames, bool& changed) {
  for (xmlNode* n : descendants(root_node, [](xmlNode* e) { return is_formula_element(e); })) {
    const std::string before = text_content(n);
    std::string after = rename_in_formula(before, renames);
    if (after != before) {
      set_text(n, after);
      changed = true;
    }
  }
}

}  // namespace

// Macro code can refer to sheets by name in parts that rename_sheets does not rewrite.
// rename_sheets does not ask this question itself, so it is for the caller to do so before
// renaming.
bool sheet_names_are_fixed(const Package& package) {
  for (const auto& [name, bytes] : package.members())
    if (name == "xl/vbaProject.bin" || name.starts_with("xl/macrosheets/") || name.starts_with("xl/dialogsheets/"))
      return true;
  return false;
}

// Expects taken to be case-folded already, because it is compared with folded candidates and not
// folded here. The steps run in order: replace characters, trim, cut, then number. "Q1/Q2 [draft]"
// becomes "Q1_Q2 (draft)", and a name with nothing left after trimming becomes "Sheet".
std::string legal_sheet_name(std::string_view wanted, const std::vector<std::string>& taken) {
  std::string name;
  for (char c : wanted) {
    if (c == '[') {
      name += '(';
    } else if (c == ']') {
      name += ')';
    } else if (kForbidden.find(c) != std::string_view::npos || c == '\r' || c == '\n' || c == '\t') {
      name += '_';
    } else {
      name += c;
    }
  }
  name = cut(trimmed_name(std::move(name)), kMaxSheetNameLength);
  if (name.empty()) name = "Sheet";
  std::set<std::string> used(taken.begin(), taken.end());
  used.insert("history");
  if (!used.count(folded(name))) return name;
  for (int n = 2;; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    // The suffix is plain ASCII, so its byte count equals its code points and the cut leaves
    // enough room. With "sales" taken, "Sales" becomes "Sales (2)", or "Sales (3)" if that is
    // taken as well.
    const std::string candidate =
        cut(name, kMaxSheetNameLength - static_cast<int>(suffix.size())) + suffix;
    if (!used.count(folded(candidate))) return candidate;
  }
}

void SheetRenames::add(const std::string& old_name, const std::string& new_name) {
  by_folded_[folded(old_name)] = new_name;
}

const std::string* SheetRenames::find(std::string_view name) const {
  auto it = by_folded_.find(folded(name));
  return it == by_folded_.end() ? nullptr : &it->second;
}

// Copies the formula token by token and swaps only sheet references followed by "!". With Sales
// renamed to North (2), SUM(Sales!A1:A3) becomes SUM('North (2)'!A1:A3): SUM and the cell range
// have no "!" after them and are copied. A replaced name is not looked up again, so renames cannot
// chain.
std::string rename_in_formula(std::string_view f, const SheetRenames& renames) {
  if (renames.empty()) return std::string(f);
  std::string out;
  out.reserve(f.size());
  bool other_book = false;  // the reference that follows a "[...]" is another book's
  std::size_t i = 0;
  while (i < f.size()) {
    const unsigned char c = static_cast<unsigned char>(f[i]);
    if (c == '"') {  // a string literal, "" inside it
      std::size_t j = i + 1;
      while (j < f.size() && !(f[j] == '"' && (j + 1 >= f.size() || f[j + 1] != '"'))) j += f[j] == '"' ? 2 : 1;
      j = std::min(j + 1, f.size());
      out.append(f.substr(i, j - i));
      i = j;
      other_book = false;
    } else if (c == '[') {  // a book index or a structured reference, brackets nested
      // Copied whole, so a table column that shares a sheet's name stays as it is. The flag set
      // afterwards protects the Sales in [1]Sales!A1; in T[Qty]+Sales!A1 the plus sign clears it
      // before Sales is reached.
      std::size_t j = i;
      int depth = 0;
      do {
        if (f[j] == '[') ++depth;
        if (f[j] == ']') --depth;
        ++j;
      } while (j < f.size() && depth > 0);
      out.append(f.substr(i, j - i));
      i = j;
      other_book = true;
    } else if (c == '\'') {  // 'quoted name'!  with '' inside
      std::string name;
      std::size_t j = i + 1;
      while (j < f.size()) {
        if (f[j] == '\'') {
          if (j + 1 < f.size() && f[j + 1] == '\'') {
            name += '\'';
            j += 2;
            continue;
          }
          break;
        }
        name += f[j++];
      }
      const std::size_t end = std::min(j + 1, f.size());
      std::optional<std::string> renamed;
      // A quoted reference can carry the book inside the quotes, as in '[1]Sales'!A1, so a bracket
      // in the name also rules out a rename.
      if (end < f.size() && f[end] == '!' && !other_book && name.find('[') == std::string::npos)
        renamed = renamed_ref(name, renames);
      out += renamed ? quoted_name(*renamed) : std::string(f.substr(i, end - i));
      i = end;
      other_book = false;
    } else if (ident_start(c)) {
      std::size_t j = i;
      while (j < f.size() && ident_char(static_cast<unsigned char>(f[j]))) ++j;
      std::size_t end = j;
      // First:Last! names a range of sheets.
      if (end < f.size() && f[end] == ':' && end + 1 < f.size() && ident_start(static_cast<unsigned char>(f[end + 1]))) {
        // Looks ahead without consuming: in Jan:Mar!A1 the "!" after Mar makes the pair one
        // reference, while in A1:B2 nothing but A1 is taken now.
        std::size_t k = end + 1;
        while (k < f.size() && ident_char(static_cast<unsigned char>(f[k]))) ++k;
        if (k < f.size() && f[k] == '!') end = k;
      }
      std::optional<std::string> renamed;
      if (end < f.size() && f[end] == '!' && !other_book) renamed = renamed_ref(f.substr(i, end - i), renames);
      out += renamed ? quoted_name(*renamed) : std::string(f.substr(i, end - i));
      i = end;
      other_book = false;
    } else {
      out += static_cast<char>(c);
      ++i;
      if (c != '!') other_book = false;
    }
  }
  return out;
}

std::map<std::string, std::string> rename_sheets(Package& package,
                                                 const std::vector<std::pair<std::string, std::string>>& wanted) {
  std::map<std::string, std::string> given;
  if (wanted.empty()) return given;
  XmlDoc workbook = parse_xml(package.read("xl/workbook.xml"));
  xmlNode* wb = root(workbook.get());
  std::vector<xmlNode*> sheets = descendants_named(first_child_named(wb, ns::x, "sheets"), ns::x, "sheet");
  std::vector<std::string> names;
  for (xmlNode* s : sheets) names.push_back(attribute(s, nullptr, "name").value_or(""));

  // New names in workbook order; each must differ from every other sheet's final name.
  SheetRenames renames;
  for (std::size_t k = 0; k < sheets.size(); ++k) {
    auto it = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == names[k]; });
    if (it == wanted.end()) continue;
    std::vector<std::string> taken;
    // Here names holds the final names of earlier sheets and the old ones of later sheets.
    // Swapping A and B therefore gives "B (2)" and "A": when the first sheet is handled, the
    // second is still called B.
    for (std::size_t other = 0; other < names.size(); ++other)
      if (other != k) taken.push_back(folded(names[other]));
    const std::string name = legal_sheet_name(it->second, taken);
    if (name == names[k]) continue;
    given[names[k]] = name;
    renames.add(names[k], name);
    set_attribute(sheets[k], nullptr, "name", name);
    names[k] = name;
  }
  if (renames.empty()) return given;

  bool changed = false;
  rewrite_formulas(wb, renames, changed);
  package.put("xl/workbook.xml", serialize_xml(workbook.get()));

  for (const std::string& member : package.names()) {
    const bool worksheet = member.starts_with("xl/worksheets/") && member.ends_with(".xml");
    const bool chart = (member.starts_with("xl/charts/") || member.starts_with("xl/chartsheets/")) &&
                       member.ends_with(".xml");
    const bool pivot = member.starts_with("xl/pivotCache/pivotCacheDefinition") && member.ends_with(".xml");
    if (!worksheet && !chart && !pivot) continue;
    const std::string& bytes = package.read(member);
    // Only parts that can hold a reference are parsed again.
    if (worksheet && bytes.find("formula") == std::string::npos && bytes.find(":f>") == std::string::npos) continue;
    XmlDoc doc = parse_xml(bytes);
    changed = false;
    rewrite_formulas(root(doc.get()), renames, changed);
    // A pivot source keeps the bare sheet name in an attribute, not in a formula, hence the direct
    // lookup.
    if (pivot)
      for (xmlNode* source : descendants_named(root(doc.get()), ns::x, "worksheetSource"))
        if (auto sheet_name = attribute(source, nullptr, "sheet"))
          if (const std::string* renamed = renames.find(*sheet_name)) {
            set_attribute(source, nullptr, "sheet", *renamed);
            changed = true;
          }
    if (changed) package.put(member, serialize_xml(doc.get()));
  }

  // docProps/app.xml lists sheet titles and named ranges ("Sheet1!Print_Area").
  if (const std::string* app = package.find("docProps/app.xml")) {
    XmlDoc doc = parse_xml(*app);
    changed = false;
    for (xmlNode* list : descendants(root(doc.get()), [](xmlNode* n) { return local_name(n) == "TitlesOfParts"; }))
      for (xmlNode* s : descendants(list, [](xmlNode* n) { return local_name(n) == "lpstr"; })) {
        const std::string before = text_content(s);
        // A title is a bare, unquoted name that the formula scanner would pass over for lack of a
        // "!", so the whole text is looked up first. An entry such as Sales!Print_Area takes the
        // second route.
        const std::string* renamed = renames.find(before);
        std::string after = renamed ? *renamed : rename_in_formula(before, renames);
        if (after != before) {
          set_text(s, after);
          changed = true;
        }
      }
    if (changed) package.put("docProps/app.xml", serialize_xml(doc.get()));
  }
  return given;
}

std::vector<xmlNode*> user_defined_names(xmlNode* workbook_root) {
  std::vector<xmlNode*> out;
  for (xmlNode* n : descendants_named(first_child_named(workbook_root, ns::x, "definedNames"), ns::x, "definedName")) {
    const std::string name = attribute(n, nullptr, "name").value_or("");
    // A leading underscore marks built-in names such as _xlnm.Print_Area, which are left out.
    if (!name.empty() && name.front() != '_') out.push_back(n);
  }
  return out;
}

// Swaps single bytes for single bytes, so an offset in the reading is also the offset in the name:
// Net_Sales.2024 reads as "Net Sales 2024".
std::string defined_name_reading(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '_' || c == '.') c = ' ';
  return out;
}

// Replaces whole words outside quotes and brackets unless "(" or "!" follows. With Rate renamed to
// Fee, Rate*Rate(1)+Rate!A1 becomes Fee*Rate(1)+Rate!A1, as the second is a call and the third a
// sheet. The new name goes in as given, without quotes, so it must already be a legal defined
// name.
std::string rename_names_in_formula(std::string_view f, const std::map<std::string, std::string>& renames) {
  if (renames.empty()) return std::string(f);
  std::map<std::string, std::string> by_folded;
  for (const auto& [old_name, new_name] : renames) by_folded[folded(old_name)] = new_name;
  std::string out;
  out.reserve(f.size());
  bool other_book = false;  // a name after "[1]!" is another workbook's
  std::size_t i = 0;
  while (i < f.size()) {
    const unsigned char c = static_cast<unsigned char>(f[i]);
    std::size_t j = i + 1;
    bool book = false;
    if (c == '"' || c == '\'') {  // a string literal or a quoted sheet name, doubled quotes inside
      while (j < f.size() && !(f[j] == static_cast<char>(c) && (j + 1 >= f.size() || f[j + 1] != static_cast<char>(c))))
        j += f[j] == static_cast<char>(c) ? 2 : 1;
      j = std::min(j + 1, f.size());
    } else if (c == '[') {  // another book or a structured reference, brackets nested
      int depth = 1;
      while (j < f.size() && depth > 0) {
        if (f[j] == '[') ++depth;
        if (f[j] == ']') --depth;
        ++j;
      }
      book = true;
    } else if (ident_start(c)) {
      while (j < f.size() && ident_char(static_cast<unsigned char>(f[j]))) ++j;
      const bool call_or_sheet = j < f.size() && (f[j] == '(' || f[j] == '!');
      // In [1]!Rate the flag is still set at Rate, so that word is copied unchanged.
      auto it = call_or_sheet || other_book ? by_folded.end() : by_folded.find(folded(f.substr(i, j - i)));
      if (it != by_folded.end()) {
        out += it->second;
        i = j;
        other_book = false;
        continue;
      }
    }
    out.append(f.substr(i, j - i));
    if (book) {
      other_book = true;
    } else if (c != '!') {
      other_book = false;
    }
    i = j;
  }
  return out;
}

void rename_defined_names(Package& package, const std::map<std::string, std::string>& renames) {
  if (renames.empty()) return;
  std::map<std::string, std::string> by_folded;
  // Keys are folded, so Rate and RATE are the same entry; if renames holds both, the one later in
  // map order wins.
  for (const auto& [old_name, new_name] : renames) by_folded[folded(old_name)] = new_name;
  auto renamed = [&](const std::string& name) -> const std::string* {
    auto it = by_folded.find(folded(name));
    return it == by_folded.end() ? nullptr : &it->second;
  };
  auto rewrite = [&](xmlNode* root_node) {
    bool changed = false;
    for (xmlNode* n : descendants(root_node, [](xmlNode* e) { return is_formula_element(e); })) {
      const std::string before = text_content(n);
      const std::string after = rename_names_in_formula(before, renames);
      if (after != before) {
        set_text(n, after);
        changed = true;
      }
    }
    return changed;
  };
  XmlDoc workbook = parse_xml(package.read("xl/workbook.xml"));
  // Definitions with the same name but a different sheet scope are all renamed, because formulas
  // are matched by name alone.
  for (xmlNode* n : descendants_named(root(workbook.get()), ns::x, "definedName"))
    if (const std::string* name = renamed(attribute(n, nullptr, "name").value_or("")))
      set_attribute(n, nullptr, "name", *name);
  rewrite(root(workbook.get()));
  package.put("xl/workbook.xml", serialize_xml(workbook.get()));
  for (const std::string& member : package.names()) {
    const bool sheet = member.starts_with("xl/worksheets/") && member.ends_with(".xml");
    const bool chart = member.starts_with("xl/charts/") && member.ends_with(".xml");
    const bool pivot = member.starts_with("xl/pivotCache/pivotCacheDefinition") && member.ends_with(".xml");
    if (!sheet && !chart && !pivot) continue;
    XmlDoc doc = parse_xml(package.read(member));
    bool changed = rewrite(root(doc.get()));
    // A pivot source can name a range by its defined name, held in an attribute that the formula
    // pass does not see.
    if (pivot)
      for (xmlNode* source : descendants_named(root(doc.get()), ns::x, "worksheetSource"))
        if (const std::string* name = renamed(attribute(source, nullptr, "name").value_or(""))) {
          set_attribute(source, nullptr, "name", *name);
          changed = true;
        }
    if (changed) package.put(member, serialize_xml(doc.get()));
  }
  if (const std::string* app = package.find("docProps/app.xml")) {
    XmlDoc doc = parse_xml(*app);
    bool changed = false;
    for (xmlNode* list : descendants(root(doc.get()), [](xmlNode* n) { return local_name(n) == "TitlesOfParts"; }))
      for (xmlNode* s : descendants(list, [](xmlNode* n) { return local_name(n) == "lpstr"; })) {
        const std::string before = text_content(s);
        const std::string* name = renamed(before);
        const std::string after = name ? *name : rename_names_in_formula(before, renames);
        if (after != before) {
          set_text(s, after);
          changed = true;
        }
      }
    if (changed) package.put("docProps/app.xml", serialize_xml(doc.get()));
  }
}

}  // namespace quorvel::ooxml::sheet
