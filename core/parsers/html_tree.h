// The HTML tree shared by the HTML parser, the HTML writer and the HTML coverage scan.
//
// libxml2's lenient HTML parser builds the tree. On top of it this module gives the
// element model the HTML reader and writer agree on:
//   - the child nodes of an element are its element, comment and processing-instruction
//     children; text nodes are not child nodes but belong to the "text" of their parent
//     (text before the first child node) or to the "tail" of the child node they follow;
//   - an element path is the sequence of child-node indices from the root;
//   - the root is the <html> element of a full document, or, for a fragment, its single
//     top-level element when there is nothing else around it, else a <div> wrapper.
// Parsing the same text twice yields the same root and the same paths.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::html {

// Deepest element nesting the parser accepts (libxml2's own limit without the "huge" option).
inline constexpr int kMaxNestingDepth = 256;

class HtmlTree {
 public:
  // Parses UTF-8 text. Never touches the network, never expands external entities, ignores
  // the document's own encoding declaration (the text is already decoded). Throws
  // std::runtime_error with the reason when the parser gives up (including nesting deeper
  // than kMaxNestingDepth).
  static HtmlTree parse(std::string_view utf8_text);

  xmlNode* root() const { return root_; }
  // The whole parsed document, including nodes outside the root.
  xmlDoc* document() const { return doc_.get(); }
  bool full_document() const { return full_document_; }

  // Serialises the root as HTML (UTF-8). For a full document the document type declaration
  // is written first when `with_doctype` is true and the tree has one; nodes outside the
  // root are never written. Consumes the tree's top level: call once, last.
  std::string serialize(bool with_doctype);

 private:
  struct DocDeleter {
    void operator()(xmlDoc* doc) const;
  };
  std::unique_ptr<xmlDoc, DocDeleter> doc_;
  xmlNode* root_ = nullptr;
  bool full_document_ = false;
};

// True when the text, after leading white space, comments and processing instructions,
// begins with "<html" or "<!doctype" in any case.
bool looks_like_full_document(std::string_view text);
// True when the text, after the same prefix, begins with "<!doctype".
bool starts_with_doctype(std::string_view text);

bool is_text_node(const xmlNode* node);
bool is_element(const xmlNode* node);
// Lower-cased tag name of an element ("" for other nodes).
std::string tag_name(const xmlNode* node);
// Child nodes (elements, comments, processing instructions) in order.
std::vector<xmlNode*> child_nodes(const xmlNode* element);
// The text before the first child node, and the text after a node up to its next sibling node.
std::string text_of(const xmlNode* element);
std::string tail_of(const xmlNode* node);
void set_text(xmlNode* element, std::string_view value);
void set_tail(xmlNode* node, std::string_view value);
// Attribute value; nullopt when absent (a value-less attribute reads as "").
std::optional<std::string> attribute(const xmlNode* element, const char* name);
void set_attribute(xmlNode* element, const std::string& name, std::string_view value);
// All text below a node (its own and its descendants'), as libxml2 reports it.
std::string text_content(const xmlNode* node);

// The node at `path` below `root`, or null when the path does not exist.
xmlNode* resolve_path(xmlNode* root, const std::vector<int>& path);
std::string path_to_string(const std::vector<int>& path);

}  // namespace quorvel::html
