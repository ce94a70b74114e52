/*
 * Builds a copy of a docx package with tracked changes accepted and comments taken out. The
 * Package overload of sanitize_docx_package does the work: it drops the comment parts, runs
 * accept_all_changes and then remove_comments on each text part, and copies the other members as
 * they are. Afterwards it removes the relationships and content types that refer to the dropped
 * parts. The remaining entry points open a package from bytes or a path and return the saved
 * result.
 */
#include "core/parsers/docx_xml.h"

#include <array>

#include "core/ooxml/opc.h"
#include "core/ooxml/xml.h"

namespace quorvel {
namespace {

using namespace ooxml;

bool is_w(const xmlNode* n, const char* local) { return is_element(n, ns::w, local); }

// The prefix test also takes in names such as "word/commentsExtended.xml".
bool is_comment_part(std::string_view name) {
  return (name.starts_with("word/comments") && name.ends_with(".xml")) || name == "word/people.xml";
}

bool is_comment_relationship(const Relationship& rel) {
  static const std::array<const char*, 5> types = {"comments", "commentsExtended", "commentsIds",
                                                   "commentsExtensible", "people"};
  for (const char* t : types)
    if (relationship_type_is(rel.type, t)) return true;
  // Falls back on the target, written relative to the word folder, when the type is not one of the
  // five.
  return rel.target.starts_with("comments") || rel.target == "people.xml";
}

// Matches are collected before the first removal, and none lies inside another, so no node in the
// list is freed along with its parent.
void remove_all(xmlNode* root, const std::function<bool(xmlNode*)>& pred) {
  // Outermost matches only: their subtrees go with them.
  for (xmlNode* n : descendants(root, pred, [&](xmlNode* n) { return !pred(n); })) remove_node(n);
}

void strip_authors(xmlNode* node) {
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    remove_attribute(c, ns::w, "author");
    remove_attribute(c, ns::w, "initials");
    strip_authors(c);
  }
}

}  // namespace

// Position 5 is just past "word/", so a further slash means a subfolder: "word/header1.xml" passes
// and "word/headers/a.xml" does not.
bool is_word_text_part(std::string_view name) {
  if (name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml") return true;
  return (name.starts_with("word/header") || name.starts_with("word/footer")) && name.ends_with(".xml") &&
         name.find('/', 5) == std::string_view::npos;
}

void accept_all_changes(xmlNode* root) {
  // A table row whose properties mark it deleted goes as a whole.
  remove_all(root, [](xmlNode* n) {
    if (!is_w(n, "tr")) return false;
    xmlNode* pr = first_child_named(n, ns::w, "trPr");
    return pr && first_child_named(pr, ns::w, "del");
  });
  // Deleted and moved-away content goes with its element, and the Change elements take the former
  // properties with them. w:ins and w:moveTo are left out because their content is kept.
  remove_all(root, [](xmlNode* n) {
    return is_w(n, "del") || is_w(n, "moveFrom") || is_w(n, "moveFromRangeStart") || is_w(n, "moveFromRangeEnd") ||
           is_w(n, "moveToRangeStart") || is_w(n, "moveToRangeEnd") || is_w(n, "rPrChange") ||
           is_w(n, "pPrChange") || is_w(n, "sectPrChange") || is_w(n, "tblPrChange") || is_w(n, "tblPrExChange") ||
           is_w(n, "tblGridChange") || is_w(n, "trPrChange") || is_w(n, "tcPrChange") ||
           is_w(n, "numberingChange") || is_w(n, "cellIns") || is_w(n, "cellDel") || is_w(n, "cellMerge");
  });
  // Innermost first, so nested insertions unwrap cleanly.
  auto inserted = descendants(root, [](xmlNode* n) { return is_w(n, "ins") || is_w(n, "moveTo"); });
  // The list is in document order, with parents before children, so walking it backwards unwraps a
  // w:moveTo inside a w:ins first.
  for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) unwrap_node(*it);
  strip_authors(root);
}

// Removes just the anchors in the text; the comments themselves are in parts that
// sanitize_docx_package drops.
void remove_comments(xmlNode* root) {
  remove_all(root, [](xmlNode* n) {
    return is_w(n, "commentRangeStart") || is_w(n, "commentRangeEnd") || is_w(n, "commentReference");
  });
}

Package sanitize_docx_package(const Package& package) {
  Package out;
  for (const auto& [name, bytes] : package.members()) {
    if (is_comment_part(name)) continue;
    if (is_word_text_part(name)) {
      // Malformed XML in a text part makes parse_xml throw, and the whole call fails with it.
      XmlDoc doc = parse_xml(bytes);
      accept_all_changes(root(doc.get()));
      remove_comments(root(doc.get()));
      out.put(name, serialize_xml(doc.get()));
    } else {
      out.put(name, bytes);
    }
  }
  // A relationship left behind would point at a member no longer in the package.
  for (const std::string& name : out.names())
    if (name.ends_with(".rels")) remove_relationships(out, name, is_comment_relationship);
  // Part names in the content types start with a slash, unlike the member names tested in
  // is_comment_part.
  remove_content_type_overrides(out, [](std::string_view pn) {
    return (pn.starts_with("/word/comments") && pn.ends_with(".xml")) || pn == "/word/people.xml";
  });
  return out;
}

std::string sanitize_docx_package_bytes(std::string_view bytes) {
  return sanitize_docx_package(Package::open_bytes(bytes)).save();
}

std::string sanitize_docx_package(const std::filesystem::path& path) {
  return sanitize_docx_package(Package::open_file(path)).save();
}

}  // namespace quorvel
