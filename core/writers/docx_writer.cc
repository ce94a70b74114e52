/*
 * Replaces findings in a Word package held in memory and returns the saved bytes;
 * DocxWriter::write adds reading the input and writing the output file. write_docx_package works
 * in stages on one WordDocument: paragraph runs, slot blocks, bookmark and variable names, then
 * field instructions and external link targets by surface text, and last the embedded documents,
 * whose writer calls back into it one level deeper. In the first stages block ids lead from a map
 * entry to its parsed text and its place in the XML; the surface stage needs no ids.
 */
#include "core/writers/docx_writer.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/ooxml/bookmarks.h"
#include "core/ooxml/opc.h"
#include "core/ooxml/wordprocessing.h"
#include "core/ooxml/xml.h"
#include "core/parsers/docx_blocks.h"
#include "core/parsers/docx_parser.h"
#include "core/parsers/docx_xml.h"
#include "core/parsers/embedded_blocks.h"
#include "core/writers/embedded_writer.h"
#include "core/writers/part_blocks_writer.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

using namespace ooxml;

using Replacements = std::vector<std::pair<std::string, std::string>>;  // surface -> token, longest first

// The search resumes after the inserted token, so a token that contains its own surface is not
// replaced again. An empty surface would match at every position, so callers must leave those out.
// `changed` is only ever set to true; the caller clears it.
std::string replace_surfaces(std::string text, const Replacements& surfaces, bool& changed) {
  for (const auto& [surface, token] : surfaces) {
    std::size_t pos = 0;
    while ((pos = text.find(surface, pos)) != std::string::npos) {
      text.replace(pos, surface.size(), token);
      pos += token.size();
      changed = true;
    }
  }
  return text;
}

// Field instructions (HYPERLINK "mailto:...") and hyperlink tooltips keep text outside runs.
void replace_in_fields(xmlNode* root, const Replacements& surfaces) {
  for (xmlNode* n : descendants(root, [](xmlNode* n) {
         return is_element(n, ns::w, "instrText") || is_element(n, ns::w, "fldSimple") ||
                is_element(n, ns::w, "hyperlink");
       })) {
    bool changed = false;
    if (is_element(n, ns::w, "instrText")) {
      std::string t = replace_surfaces(text_content(n), surfaces, changed);
      if (changed) set_text(n, t);
      continue;
    }
    const char* attr = is_element(n, ns::w, "fldSimple") ? "instr" : "tooltip";
    if (auto v = attribute(n, ns::w, attr)) {
      std::string t = replace_surfaces(*v, surfaces, changed);
      if (changed) set_attribute(n, ns::w, attr, t);
    }
  }
}

void replace_in_relationship_targets(Package& package, const Replacements& surfaces) {
  for (const std::string& name : package.names()) {
    if (!name.starts_with("word/") || !name.ends_with(".rels")) continue;
    XmlDoc doc = parse_xml(package.read(name));
    bool changed = false;
    for (xmlNode* rel : child_elements(root(doc.get()))) {
      // Only external targets hold free text such as a mail address. The others name parts of the
      // package, and a token there would break the link.
      if (attribute(rel, nullptr, "TargetMode").value_or("") != "External") continue;
      auto target = attribute(rel, nullptr, "Target");
      if (!target) continue;
      bool this_changed = false;
      std::string t = replace_surfaces(*target, surfaces, this_changed);
      if (this_changed) {
        set_attribute(rel, nullptr, "Target", t);
        changed = true;
      }
    }
    // Parts without a match are not serialised again and keep their bytes.
    if (changed) package.put(name, serialize_xml(doc.get()));
  }
}

// The names of named things (bookmarks, document variables) whose blocks under `prefix` hold
// a finding, each with a neutral new name "{stem}{n}" none of `taken` has (such names allow
// no brackets, so no token). `named` lists the things of a part in block order.
std::map<std::string, std::string> neutral_names(const std::vector<BlockEntries>& groups, std::string_view prefix,
                                                 const ParsedDocument& parsed,
                                                 const std::function<std::vector<xmlNode*>(const std::string&)>& named,
                                                 const std::string& stem, const std::set<std::string>& taken) {
  const BlockPositions block_index(parsed);
  std::map<std::string, std::string> renames;
  int next = 1;
  for (const BlockEntries& group : groups) {
    auto slot = parse_slot_block_id(prefix, group.block_id);
    auto index = block_index(group.block_id);
    // An id that does not parse gives an empty list, which the next check turns into an error
    // before anything is indexed.
    std::vector<xmlNode*> things = slot ? named(slot->first) : std::vector<xmlNode*>{};
    if (!index || !slot || slot->second >= things.size())
      throw WriteError("could not resolve DOCX name for block '" + group.block_id + "'");
    const std::string old_name = attribute(things[slot->second], ns::w, "name").value_or("");
    // The slot is only a position in a list, so the name found there must still read as the parsed
    // text; otherwise a different bookmark or variable would be renamed.
    if (word::bookmark_reading(old_name) != parsed.text_blocks[*index].text)
      throw WriteError("DOCX name for block '" + group.block_id + "' no longer matches");
    // Renaming goes by old name, so things that share a name, or several findings in one name, get
    // a single new name.
    if (renames.count(old_name)) continue;
    std::string fresh;
    // The counter runs on across findings, which keeps the new names distinct from each other as
    // well as from `taken`. With "Bookmark1" taken, the first two names are "Bookmark2" and
    // "Bookmark3".
    do fresh = stem + std::to_string(next++);
    while (taken.count(fresh));
    renames[old_name] = fresh;
  }
  return renames;
}

// A bookmark or document variable whose name holds a finding gets a neutral name, and every
// field or hyperlink that calls it follows.
void rename_found_names(word::WordDocument& document, const ParsedDocument& parsed, const EntityTokenMap& mapping) {
  const std::vector<BlockEntries> bookmarks = group_by_block(mapping, kDocxBookmarkPrefix);
  const std::vector<BlockEntries> variables = group_by_block(mapping, kDocxVariablePrefix);
  if (bookmarks.empty() && variables.empty()) return;
  std::vector<xmlNode*> roots;
  // Names are gathered from every text part, not just the parts with findings, so that a new name
  // is unused in the whole document.
  std::set<std::string> marks;
  for (const std::string& name : document.package().names())
    if (is_word_text_part(name))
      if (xmlNode* r = document.part_root(name)) {
        roots.push_back(r);
        for (const std::string& mark : word::bookmark_names(r)) marks.insert(mark);
      }
  // With findings in variables only, the bookmark group is empty and this passes an empty rename
  // map.
  word::rename_bookmarks(roots, neutral_names(bookmarks, kDocxBookmarkPrefix, parsed, [&](const std::string& part) {
    xmlNode* r = is_word_text_part(part) ? document.part_root(part) : nullptr;
    return r ? word::user_bookmarks(r) : std::vector<xmlNode*>{};
  }, "Bookmark", marks));
  xmlNode* settings = document.part_root("word/settings.xml");
  if (!settings || variables.empty()) return;
  std::set<std::string> vars;
  for (xmlNode* v : word::document_variables(settings)) vars.insert(attribute(v, ns::w, "name").value_or(""));
  word::rename_document_variables(settings, roots, neutral_names(variables, kDocxVariablePrefix, parsed, [&](const std::string& part) {
    return part == "word/settings.xml" ? word::document_variables(settings) : std::vector<xmlNode*>{};
  }, "Variable", vars));
}

bool is_note_block(const std::string& id) { return id.starts_with("footnotes/") || id.starts_with("endnotes/"); }

}  // namespace

// Locates the span through the parse-time run offsets, then edits the paragraph's current runs.
// The offsets are not updated afterwards, so several findings in one paragraph must be replaced
// from the last to the first; each call then changes only text at or after its own start.
void replace_span_in_runs(xmlNode* paragraph, const TextBlock& block, int start, int end, const std::string& token) {
  const auto& book = block.runs;
  int first = -1, last = -1;
  for (std::size_t i = 0; i < book.size(); ++i) {
    // The start belongs to the run that contains it, the end to the run whose last character it
    // closes. With runs [0,5) and [5,9), the span [2,5) stays in the first run and [5,9) in the
    // second; neither reaches over the boundary. Runs without text match neither test.
    if (first < 0 && book[i].text_start <= start && start < book[i].text_end) first = static_cast<int>(i);
    if (book[i].text_start < end && end <= book[i].text_end) last = static_cast<int>(i);
  }
  if (first < 0 || last < 0 || last < first)
    throw WriteError("could not map span [" + std::to_string(start) + ":" + std::to_string(end) +
                     "] to runs in this block — the span may extend beyond the paragraph");
  auto model = ooxml::word::runs(paragraph);
  const int count = static_cast<int>(model.size());
  // The run ids are checked before the first change, so a bad id leaves the paragraph as it was.
  for (int i = first; i <= last; ++i) {
    int id = book[static_cast<std::size_t>(i)].run_id;
    if (id < 0 || id >= count)
      throw WriteError(block.block_id + ": run_id " + std::to_string(id) + " is outside available runs (" +
                       std::to_string(count) + ")");
  }
  const Run& first_run = book[static_cast<std::size_t>(first)];
  const Run& last_run = book[static_cast<std::size_t>(last)];
  // Offsets within the run. For runs "Call An" [0,7) and "na now" [7,13) and the finding [5,9),
  // the local start is 5 and the local end is 9 - 7 = 2. The first run becomes "Call " plus the
  // token, the last one " now".
  const int local_start = start - first_run.text_start;
  const int local_end = end - last_run.text_start;
  xmlNode* first_node = model[static_cast<std::size_t>(first_run.run_id)];
  xmlNode* last_node = model[static_cast<std::size_t>(last_run.run_id)];
  if (first == last) {
    // The text is read from the node, not from the parsed block, because a finding further right
    // may already have put its token in this run.
    std::string text = word::run_text(first_node);
    int len = static_cast<int>(utf8::length(text));
    // The minimum keeps the slice in range if the run is now shorter than it was at parse time.
    word::set_run_text(first_node, utf8::substr_cp(text, 0, local_start) + token +
                                       utf8::substr_cp(text, std::min(local_end, len), len));
    return;
  }
  std::string last_text = word::run_text(last_node);
  int last_len = static_cast<int>(utf8::length(last_text));
  std::string suffix = utf8::substr_cp(last_text, std::min(local_end, last_len), last_len);
  std::string first_text = word::run_text(first_node);
  word::set_run_text(first_node, utf8::substr_cp(first_text, 0, local_start) + token);
  // Runs in between are emptied, not removed: run ids are positions in the paragraph's run list,
  // and the findings still to be replaced rely on them.
  for (int i = first + 1; i < last; ++i)
    word::set_run_text(model[static_cast<std::size_t>(book[static_cast<std::size_t>(i)].run_id)], "");
  word::set_run_text(last_node, suffix);
}

void DocxWriter::write(const std::filesystem::path& input_path, const ParsedDocument& parsed,
                       const EntityTokenMap& mapping, const std::filesystem::path& output_path) const {
  Package input;
  try {
    input = Package::open_file(input_path);
  } catch (const QuorvelError& e) {
    throw WriteError("failed to read " + input_path.string() + ": " + e.what());
  }
  // The complete output is built before the path is touched, so a failure up to here leaves an
  // existing file alone.
  const std::string bytes = write_docx_package(input, parsed, mapping, 0, input_path.string(), output_path.string());
  try {
    io::write_file_atomic(output_path, bytes);
  } catch (const std::system_error& e) {
    throw WriteError("failed to write " + output_path.string() + ": " + e.code().message());
  }
}

std::string write_docx_package(const Package& input, const ParsedDocument& parsed, const EntityTokenMap& mapping,
                               int depth, const std::string& input_name, const std::string& output_name) {
  // Optional only so that the document can be built inside the try block and used after it.
  std::optional<word::WordDocument> document;
  try {
    document.emplace(sanitize_docx_package(input));
  } catch (const QuorvelError& e) {
    throw WriteError("failed to read " + input_name + ": " + e.what());
  }

  const BlockPositions block_index(parsed);

  try {
    for (auto& [id, group] : group_by_block(mapping)) {
      // Slots, bookmarks and embedded documents are written below.
      if (id.starts_with(kDocxPartPrefix) || id.starts_with(kDocxBookmarkPrefix) ||
          id.starts_with(kDocxVariablePrefix) || id.starts_with(kEmbedPrefix))
        continue;
      auto index = block_index(id);
      const bool note = is_note_block(id);
      if (!index) {
        // The separate message for manual overrides applies only when the block id is unknown and
        // is not a footnote or endnote; one such entry in the group is enough.
        bool manual = !note && std::any_of(group.begin(), group.end(),
                                           [](auto* e) { return e->first.detector() == "manual_override"; });
        if (manual) throw WriteError("manual_override anchor " + id + " not found");
        throw WriteError("could not resolve text block '" + id + "'");
      }
      xmlNode* paragraph = resolve_docx_paragraph(*document, id);
      if (!paragraph)
        throw WriteError(note ? "could not resolve DOCX note paragraph for block '" + id + "'"
                              : "could not resolve DOCX paragraph for block '" + id + "'");
      // Last finding first: replacing [8:12] leaves the offsets of [2:5] valid, while the other
      // order would shift the text under the later span.
      std::stable_sort(group.begin(), group.end(),
                       [](auto* a, auto* b) { return a->first.span().start() > b->first.span().start(); });
      const TextBlock& block = parsed.text_blocks[*index];
      for (auto* entry : group)
        replace_span_in_runs(paragraph, block, entry->first.span().start(), entry->first.span().end(), entry->second);
    }

    write_slot_blocks(kDocxPartPrefix, docx_slot_part_kind, parsed, mapping,
                      [&](const std::string& part) { return document->part_root(part); });
    // Renaming has to come before the surface pass below. If a bookmark name were a finding, that
    // pass would put the token into the field instruction that calls it, and the old name would no
    // longer be there for the renaming to follow.
    rename_found_names(*document, parsed, mapping);

    Replacements surfaces;
    for (const auto& [entity, token] : mapping)
      if (!entity.text().empty()) surfaces.emplace_back(entity.text(), token);
    // Longest first, measured in bytes: if "Anna" went before "Anna Lee", the longer surface would
    // no longer match and " Lee" would stay. Equal lengths keep the map's order.
    std::stable_sort(surfaces.begin(), surfaces.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    if (!surfaces.empty()) {
      for (const std::string& name : document->package().names())
        if (is_word_text_part(name))
          if (xmlNode* root = document->part_root(name)) replace_in_fields(root, surfaces);
      replace_in_relationship_targets(document->package(), surfaces);
    }
  } catch (const XmlError& e) {
    throw WriteError("failed to read " + input_name + ": " + e.what());
  }

  try {
    // The package that is saved is the one sync() returns, so edits to part roots belong before
    // this line.
    Package& package = document->sync();
    // Embedded parts are rewritten before the final sanitising, which thus sees the container with
    // its new parts.
    write_embedded_parts(package, depth, mapping);
    return sanitize_docx_package(package).save();
  } catch (const WriteError&) {
    // Passed on as it is, so that a message about an embedded document keeps the name of its part
    // instead of being wrapped in the output's name.
    throw;
  } catch (const QuorvelError& e) {
    throw WriteError("failed to write " + output_name + ": " + e.what());
  }
}

}  // namespace quorvel
