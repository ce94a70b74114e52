// Bookmark names of Word documents. A bookmark a user named after a person
// ("Whitcombe_address") carries that name in the package, and fields and hyperlinks refer to
// it by name, so a name is changed together with every reference to it.
//
// User bookmarks are those not named by Word itself (Word's own start with "_": _Toc…,
// _Ref…, _Hlk…, _GoBack). A name reads with "_" as a space ("Whitcombe address"), the same
// length, so findings in the reading are findings in the name.
//
// Document variables (w:docVar in word/settings.xml) are named things of the same kind: their
// values are text slots (part_text.h), their names are read like bookmark names and called
// by DOCVARIABLE fields.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ooxml::word {

// The user bookmarks (w:bookmarkStart) of a part, in document order.
std::vector<xmlNode*> user_bookmarks(xmlNode* part_root);
std::string bookmark_reading(std::string_view name);
// Every bookmark name of a part, Word's own included.
std::set<std::string> bookmark_names(xmlNode* part_root);

// Renames bookmarks (old name -> new name) in the given part trees, with every reference:
// hyperlink anchors (w:anchor) and field instructions (w:instrText, w:fldSimple w:instr)
// that name them as a whole word (REF, PAGEREF, NOTEREF, HYPERLINK \l, ...).
void rename_bookmarks(const std::vector<xmlNode*>& part_roots, const std::map<std::string, std::string>& renames);

// The document variables of a settings part, in document order.
std::vector<xmlNode*> document_variables(xmlNode* settings_root);
// Renames document variables in the settings tree and in the DOCVARIABLE fields of the parts.
void rename_document_variables(xmlNode* settings_root, const std::vector<xmlNode*>& part_roots,
                               const std::map<std::string, std::string>& renames);

}  // namespace quorvel::ooxml::word
