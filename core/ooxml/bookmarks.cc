/*
 * Finds bookmarks and document variables in parsed Word parts and renames them along with the
 * fields and links that call them. The trees are edited in place, and nothing here writes them
 * back to a package. Both renaming functions take a map from old to new name. A name that fills a
 * whole attribute is looked up directly, while field instructions go through one word scanner.
 */
#include "core/ooxml/bookmarks.h"

#include <cctype>

#include "core/ooxml/xml.h"

namespace quorvel::ooxml::word {
namespace {

// Bytes from 0x80 up count as part of a name, so a non-ASCII letter in UTF-8 never splits a word.
// The parameter is unsigned because std::isalnum is undefined for negative values.
bool name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// `text` with every whole-word occurrence of a renamed name replaced.
std::string renamed_in(const std::string& text, const std::map<std::string, std::string>& renames, bool& changed) {
  // Runs of name characters are looked up whole and other bytes are copied through. With Anna ->
  // B1, " REF Anna \h " becomes " REF B1 \h ", while "Anna_2" is one longer word and stays.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!name_char(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && name_char(static_cast<unsigned char>(text[j]))) ++j;
    const std::string word = text.substr(i, j - i);
    auto it = renames.find(word);
    if (it != renames.end()) {
      out += it->second;
      // Set here but never cleared, so the caller must pass it in as false.
      changed = true;
    } else {
      out += word;
    }
    i = j;
  }
  return out;
}

}  // namespace

std::vector<xmlNode*> user_bookmarks(xmlNode* part_root) {
  std::vector<xmlNode*> out;
  for (xmlNode* b : descendants_named(part_root, ns::w, "bookmarkStart")) {
    // A bookmark without a name reads as "" and is left out; the empty test must come before
    // front().
    const std::string name = attribute(b, ns::w, "name").value_or("");
    if (!name.empty() && name.front() != '_') out.push_back(b);
  }
  return out;
}

std::string bookmark_reading(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '_') c = ' ';
  return out;
}

std::set<std::string> bookmark_names(xmlNode* part_root) {
  std::set<std::string> out;
  // A bookmark without a name adds an empty string to the set.
  for (xmlNode* b : descendants_named(part_root, ns::w, "bookmarkStart"))
    out.insert(attribute(b, ns::w, "name").value_or(""));
  return out;
}

void rename_bookmarks(const std::vector<xmlNode*>& part_roots, const std::map<std::string, std::string>& renames) {
  if (renames.empty()) return;
  for (xmlNode* part : part_roots) {
    for (xmlNode* n : descendants(part, [](xmlNode* e) {
           return is_element(e, ns::w, "bookmarkStart") || is_element(e, ns::w, "hyperlink") ||
                  is_element(e, ns::w, "instrText") || is_element(e, ns::w, "fldSimple");
         })) {
      if (is_element(n, ns::w, "instrText")) {
        bool changed = false;
        std::string text = renamed_in(text_content(n), renames, changed);
        if (changed) set_text(n, text);
        continue;
      }
      const char* attr = is_element(n, ns::w, "bookmarkStart") ? "name"
                         : is_element(n, ns::w, "hyperlink")    ? "anchor"
                                                                : "instr";
      auto value = attribute(n, ns::w, attr);
      if (!value) continue;
      // Compared as a string_view because == on two char pointers would compare addresses. Only an
      // instruction is searched for words; a bookmark name or anchor must equal the old name in
      // full.
      if (attr == std::string_view("instr")) {
        bool changed = false;
        std::string text = renamed_in(*value, renames, changed);
        if (changed) set_attribute(n, ns::w, attr, text);
      } else if (auto it = renames.find(*value); it != renames.end()) {
        set_attribute(n, ns::w, attr, it->second);
      }
    }
  }
}

std::vector<xmlNode*> document_variables(xmlNode* settings_root) {
  return descendants_named(first_child_named(settings_root, ns::w, "docVars"), ns::w, "docVar");
}

void rename_document_variables(xmlNode* settings_root, const std::vector<xmlNode*>& part_roots,
                               const std::map<std::string, std::string>& renames) {
  if (renames.empty()) return;
  for (xmlNode* var : document_variables(settings_root))
    if (auto it = renames.find(attribute(var, ns::w, "name").value_or("")); it != renames.end())
      set_attribute(var, ns::w, "name", it->second);
  // Keeps the rename to fields that call a variable: with Client renamed, " DOCVARIABLE Client "
  // changes, but " REF Client " names a bookmark and is left alone.
  auto calls_variable = [](const std::string& instruction) {
    return instruction.find("DOCVARIABLE") != std::string::npos || instruction.find("docvariable") != std::string::npos;
  };
  for (xmlNode* part : part_roots)
    for (xmlNode* n : descendants(part, [](xmlNode* e) {
           return is_element(e, ns::w, "instrText") || is_element(e, ns::w, "fldSimple");
         })) {
      const bool simple = is_element(n, ns::w, "fldSimple");
      const std::string before = simple ? attribute(n, ns::w, "instr").value_or("") : text_content(n);
      if (!calls_variable(before)) continue;
      bool changed = false;
      const std::string after = renamed_in(before, renames, changed);
      if (!changed) continue;
      if (simple)
        set_attribute(n, ns::w, "instr", after);
      else
        set_text(n, after);
    }
}

}  // namespace quorvel::ooxml::word
