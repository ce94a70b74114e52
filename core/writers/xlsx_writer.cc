/*
 * Produces the bytes of an anonymised workbook. `write` opens the package, hands it to
 * `write_xlsx_package` and stores the result in one atomic step. That function works in a fixed
 * order: tokens go into cells, headers, footers and slot parts while the sheets still have their
 * old titles, then formulas, covered values, comments and hyperlinks are removed. After `sync` it
 * works on the package alone, renaming sheets and defined names and writing embedded parts before
 * it saves. A block whose place cannot be found ends the run with a WriteError.
 */
#include "core/writers/xlsx_writer.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/ooxml/header_footer.h"
#include "core/ooxml/sheet_names.h"
#include "core/ooxml/spreadsheet.h"
#include "core/parsers/xlsx_parser.h"
#include "core/writers/embedded_writer.h"
#include "core/writers/part_blocks_writer.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

using namespace ooxml;

// The whole string has to be one number that fits an int: "12" passes, while "", "12a" and "+12"
// do not. The sign is not tested, so zero and negative numbers are left to the cell lookup.
bool parse_positive(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The block text with each finding replaced by its token (entries in any order).
std::string replaced(const std::string& block_text, std::vector<const std::pair<Entity, std::string>*> group) {
  // Works from the last span to the first, so a token of another length does not shift the spans
  // still to come. In "Ann met Bob", [8:11] is replaced before [0:3].
  std::stable_sort(group.begin(), group.end(),
                   [](auto* a, auto* b) { return a->first.span().start() > b->first.span().start(); });
  std::string text = block_text;
  for (auto* entry : group) {
    // Measured again in each round because the text has changed length. Positions past the end are
    // cut to it: in a text of 5 characters, [3:9] replaces the last two.
    const int len = static_cast<int>(utf8::length(text));
    const int start = std::min(entry->first.span().start(), len);
    const int end = std::min(entry->first.span().end(), len);
    text = utf8::substr_cp(text, 0, start) + entry->second + utf8::substr_cp(text, end, len);
  }
  return text;
}

// Defined names whose reading holds a finding, each with a neutral new name ("Name_1"; names
// allow no brackets, so no token) that no other defined name has.
std::map<std::string, std::string> defined_name_renames(const Package& package, const ParsedDocument& parsed,
                                                        const EntityTokenMap& mapping) {
  std::map<std::string, std::string> renames;
  const std::vector<BlockEntries> groups = group_by_block(mapping, kXlsxNamePrefix);
  if (groups.empty()) return renames;
  XmlDoc workbook = parse_xml(package.read("xl/workbook.xml"));
  // Holds the names in folded case, since Excel treats names that differ only in case as the same.
  // It takes in all definedName elements, not just those that `user_defined_names` lists.
  std::set<std::string> taken;
  for (xmlNode* n : descendants_named(root(workbook.get()), ns::x, "definedName"))
    taken.insert(unicode::fold_case(attribute(n, nullptr, "name").value_or("")));
  const std::vector<xmlNode*> names = sheet::user_defined_names(root(workbook.get()));
  const BlockPositions block_index(parsed);
  int next = 1;
  for (const BlockEntries& group : groups) {
    std::size_t k = 0;
    const std::string_view digits = std::string_view(group.block_id).substr(kXlsxNamePrefix.size());
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    auto index = block_index(group.block_id);
    // The number in the id is a zero-based position in `names`, so that list must have the same
    // order as when the blocks were made.
    if (ec != std::errc() || end != digits.data() + digits.size() || k >= names.size() || !index)
      throw WriteError("invalid xlsx block id '" + group.block_id + "'");
    const std::string old_name = attribute(names[k], nullptr, "name").value_or("");
    if (sheet::defined_name_reading(old_name) != parsed.text_blocks[*index].text)
      throw WriteError("xlsx block '" + group.block_id + "' no longer matches its defined name");
    // Names in the scopes of different sheets can be spelled alike. The map is keyed by spelling,
    // so the first block picks the new name and the others share it.
    if (renames.count(old_name)) continue;
    std::string fresh;
    // `next` only grows, so a new name need not be added to `taken`. If the workbook already has
    // "name_1", the first two renames get "Name_2" and "Name_3".
    do fresh = "Name_" + std::to_string(next++);
    while (taken.count(unicode::fold_case(fresh)));
    renames[old_name] = fresh;
  }
  return renames;
}

}  // namespace

void XlsxWriter::write(const std::filesystem::path& input_path, const ParsedDocument& parsed,
                       const EntityTokenMap& mapping, const std::filesystem::path& output_path) const {
  Package input;
  try {
    input = Package::open_file(input_path);
  } catch (const QuorvelError& e) {
    throw WriteError("failed to read " + input_path.string() + ": " + e.what());
  }
  // Depth 0 marks this workbook as the outermost document.
  const std::string bytes =
      write_xlsx_package(std::move(input), parsed, mapping, 0, input_path.string(), output_path.string());
  try {
    io::write_file_atomic(output_path, bytes);
  } catch (const std::system_error& e) {
    throw WriteError("failed to write " + output_path.string() + ": " + e.code().message());
  }
}

std::string write_xlsx_package(Package input, const ParsedDocument& parsed, const EntityTokenMap& mapping, int depth,
                               const std::string& input_name, const std::string& output_name) {
  // An optional lets the model be built inside the try block, where a failure counts as a read
  // error, and still be used after it.
  std::optional<sheet::Workbook> workbook;
  try {
    workbook.emplace(std::move(input));
  } catch (const QuorvelError& e) {
    throw WriteError("failed to read " + input_name + ": " + e.what());
  }

  const BlockPositions block_index(parsed);


  // Renames are only collected here: later blocks look up their sheet by the old title in their
  // id.
  std::vector<std::pair<std::string, std::string>> renames;  // sheet title -> anonymised title
  try {
    for (auto& [id, group] : group_by_block(mapping, "xlsx/")) {
      const std::string invalid = "invalid xlsx block id '" + id + "'";
      // "xlsx/{sheet}/{row}/{col}": split at the first three "/" (sheet titles have none).
      auto s1 = id.find('/');
      auto s2 = id.find('/', s1 + 1);
      if (s2 == std::string::npos) throw WriteError(invalid);
      std::string title = id.substr(s1 + 1, s2 - s1 - 1);
      const std::string_view rest = std::string_view(id).substr(s2 + 1);
      // Tested before the row and column, because "name" has no third "/" and would be refused as
      // invalid.
      if (rest == "name" || rest.starts_with("headerFooter/")) {
        sheet::Worksheet* ws = workbook->worksheet_by_title(title);
        auto index = block_index(id);
        if (!ws) throw WriteError(invalid);
        if (!index) throw WriteError("missing parsed text for xlsx block '" + id + "'");
        const std::string& text = parsed.text_blocks[*index].text;
        if (rest == "name") {
          if (text != ws->title()) throw WriteError("xlsx block '" + id + "' no longer matches its sheet name");
          renames.emplace_back(ws->title(), replaced(text, group));
          continue;
        }
        xmlNode* node = sheet::find_header_footer(ws->root(), rest.substr(std::string_view("headerFooter/").size()));
        if (!node) throw WriteError(invalid);
        const std::string raw = text_content(node);
        // Spans refer to this readable form, not to the raw string with its "&" codes, so the
        // comparison uses the form while the replacement is given the raw string.
        if (sheet::header_footer_text(raw) != text)
          throw WriteError("xlsx block '" + id + "' no longer matches its header or footer");
        std::vector<sheet::TextReplacement> replacements;
        for (const auto* entry : group)
          replacements.push_back({entry->first.span().start(), entry->first.span().end(), entry->second});
        set_text(node, sheet::replace_in_header_footer(raw, std::move(replacements)));
        continue;
      }
      auto s3 = id.find('/', s2 + 1);
      if (s3 == std::string::npos) throw WriteError(invalid);
      int row = 0, col = 0;
      // For "xlsx/Sheet1/4/2" the separators are at 4, 11 and 13, which gives row 4 and column 2.
      if (!parse_positive(std::string_view(id).substr(s2 + 1, s3 - s2 - 1), row) ||
          !parse_positive(std::string_view(id).substr(s3 + 1), col))
        throw WriteError(invalid);
      sheet::Worksheet* ws = workbook->worksheet_by_title(title);
      if (!ws) throw WriteError(invalid);
      // The pass below clears covered cells, so a token written into one would be lost.
      if (ws->is_merged_cover(row, col)) throw WriteError("cannot write to merged xlsx cell for block '" + id + "'");
      auto index = block_index(id);
      const sheet::Cell* cell = ws->find(row, col);
      if (!index || !cell) throw WriteError("missing parsed text for xlsx block '" + id + "'");
      // The cell must hold no formula after this, or the pass below would clear it together with
      // its token.
      workbook->set_cell_text(cell->node, replaced(parsed.text_blocks[*index].text, group));
    }

    // Drawings, charts and pivot parts are not held by the workbook model: they are written
    // into the package directly, before the renames below read them again.
    write_slot_blocks(workbook->package(), kXlsxPartPrefix, xlsx_slot_part_kind, parsed, mapping);

    bool cleared_formula = false;
    // Runs over all worksheets, including those without findings, and only after the tokens are in
    // place.
    for (std::size_t i = 0; i < workbook->worksheet_entries().size(); ++i) {
      sheet::Worksheet& ws = workbook->worksheet(i);
      for (const sheet::Cell& cell : ws.cells()) {
        if (workbook->is_formula(cell.node)) {
          workbook->clear_cell(cell.node);
          cleared_formula = true;
        } else if (ws.is_merged_cover(cell.row, cell.col)) {
          // A value hidden under a merged range is never read, so it is not kept either.
          workbook->clear_cell(cell.node);
        }
      }
      workbook->remove_comments(ws);
      workbook->remove_hyperlinks(ws);
    }
    // The calculation chain lists the cells that have formulas. An entry for a cell that no longer
    // has one can make Excel report the file as damaged.
    if (cleared_formula) workbook->remove_calc_chain();
    // This list names the authors of threaded comments, which the loop has just removed from the
    // sheets.
    workbook->remove_persons();
  } catch (const XmlError& e) {
    throw WriteError("failed to read " + input_name + ": " + e.what());
  } catch (const PackageError& e) {
    throw WriteError("failed to read " + input_name + ": " + e.what());
  }

  try {
    // Brings the package up to date with the model. The steps below read and change the package
    // itself, so they depend on this call coming first.
    Package& package = workbook->sync();
    // Sheets are renamed last, in the package as written, so the references in every
    // part (defined names, validations, charts, pivot caches) follow the new names.
    sheet::rename_sheets(package, renames);
    // The argument is worked out before the call, so all name blocks are checked before the first
    // defined name changes.
    sheet::rename_defined_names(package, defined_name_renames(package, parsed, mapping));
    write_embedded_parts(package, depth, mapping);
    return package.save();
  } catch (const WriteError&) {
    // Has to come before the wider handler, which would put "failed to write" in front of a
    // message that already names its block.
    throw;
  } catch (const QuorvelError& e) {
    throw WriteError("failed to write " + output_name + ": " + e.what());
  }
}

}  // namespace quorvel
