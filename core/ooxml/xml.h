// libxml2 helpers for OOXML parts: safe parsing, serialisation and namespace-aware
// navigation. Parsing never fetches anything (XML_PARSE_NONET), never substitutes entities
// (no XML_PARSE_NOENT) and refuses any document type declaration outright, so entity
// expansion ("billion laughs") and external entities cannot happen. OOXML parts never
// carry a DTD.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace quorvel::ooxml {

// Namespaces of the parts this code touches.
namespace ns {
inline constexpr const char* w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr const char* x = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* rels = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* content_types = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* cp = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr const char* dc = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* dcterms = "http://purl.org/dc/terms/";
inline constexpr const char* bibliography = "http://schemas.openxmlformats.org/officeDocument/2006/bibliography";
inline constexpr const char* xml = "http://www.w3.org/XML/1998/namespace";
}  // namespace ns

// A part that is not well-formed; what() is "line {n}: {libxml2 message}".
class XmlError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// Parses one part. Throws XmlError for malformed XML or a document type declaration.
XmlDoc parse_xml(std::string_view bytes);

// UTF-8 with an XML declaration; `standalone` forces standalone="yes" (otherwise the
// document's own declaration value is kept).
std::string serialize_xml(xmlDoc* doc, bool standalone = false);

xmlNode* root(xmlDoc* doc);

// Element tests and navigation. `ns_uri` null matches any namespace.
bool is_element(const xmlNode* node, const char* ns_uri, const char* local);
std::string_view local_name(const xmlNode* node);
const char* ns_of(const xmlNode* node);  // namespace URI or ""
std::vector<xmlNode*> child_elements(xmlNode* parent);
std::vector<xmlNode*> children_named(xmlNode* parent, const char* ns_uri, const char* local);
xmlNode* first_child_named(xmlNode* parent, const char* ns_uri, const char* local);
// Every descendant element (not `node` itself) in document order for which `pred` holds;
// `descend` (optional) decides whether to look inside a matching or non-matching element.
std::vector<xmlNode*> descendants(xmlNode* node, const std::function<bool(xmlNode*)>& pred,
                                  const std::function<bool(xmlNode*)>& descend = nullptr);
std::vector<xmlNode*> descendants_named(xmlNode* node, const char* ns_uri, const char* local);

// Attributes; `ns_uri` null means an attribute without namespace.
std::optional<std::string> attribute(const xmlNode* node, const char* ns_uri, const char* local);
void set_attribute(xmlNode* node, const char* ns_uri, const char* local, std::string_view value);
void remove_attribute(xmlNode* node, const char* ns_uri, const char* local);

// Concatenated text of the node and its descendants.
std::string text_content(const xmlNode* node);
// Replaces all children of `node` by one text node (empty text removes them all).
void set_text(xmlNode* node, std::string_view text);

// Unlinks and frees `node` with its subtree.
void remove_node(xmlNode* node);
// Replaces `node` by its children, in place and in order, then frees it.
void unwrap_node(xmlNode* node);

// Creates an element in the namespace of `like` (same prefix), appended to `parent`
// or inserted before `before` when given.
xmlNode* new_element_like(xmlNode* like, const char* local, xmlNode* parent, xmlNode* before = nullptr);

}  // namespace quorvel::ooxml
