/*
 * Wraps libxml2 for parsing, navigating, editing and writing XML trees. parse_xml() hooks the
 * parser's SAX callbacks to stop at a document type declaration and hands back an owning XmlDoc.
 * The other functions work on raw nodes inside such a document, so a node pointer lasts only until
 * its node or the document is freed. Names are matched by namespace URI and not by prefix, since
 * each document may choose its own prefixes.
 */
#include "core/ooxml/xml.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>

namespace quorvel::ooxml {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// The callbacks reach this through the context's _private pointer, so it must outlive the parse.
struct ParseState {
  bool saw_dtd = false;
};

// Called when a DOCTYPE is met. The flag is needed besides the stop, so that parse_xml() can tell
// this refusal from a syntax error.
void refuse_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<ParseState*>(ctxt->_private)->saw_dtd = true;
  xmlStopParser(ctxt);
}

void refuse_entity(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<ParseState*>(ctxt->_private)->saw_dtd = true;
  xmlStopParser(ctxt);
}

struct CtxtDeleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// Visits in preorder, so the result is in document order. Matches are searched too unless descend
// says no; an empty descend enters every element.
void walk(xmlNode* node, const std::function<bool(xmlNode*)>& pred, const std::function<bool(xmlNode*)>& descend,
          std::vector<xmlNode*>& out) {
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (pred(c)) out.push_back(c);
    if (!descend || descend(c)) walk(c, pred, descend, out);
  }
}

}  // namespace

XmlDoc parse_xml(std::string_view bytes) {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw XmlError("part too large");
  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) throw XmlError("out of memory");
  ParseState state;
  ctxt->_private = &state;
  ctxt->sax->internalSubset = refuse_subset;
  ctxt->sax->externalSubset = refuse_subset;
  ctxt->sax->entityDecl = refuse_entity;
  // NOCDATA turns CDATA sections into plain text nodes. NOERROR and NOWARNING silence only the
  // printed reports; the last error can still be read from the context below.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
  XmlDoc owned(doc);
  // Tested first, because a stopped parse would otherwise be reported as malformed XML.
  if (state.saw_dtd) throw XmlError("document type declarations are not allowed");
  if (!doc || !ctxt->wellFormed) {
    const xmlError* err = xmlCtxtGetLastError(ctxt.get());
    // libxml2 messages usually end in a newline, which is trimmed below to keep what() on one
    // line.
    std::string message = err && err->message ? err->message : "not well-formed";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    int line = err ? err->line : 0;
    throw XmlError("line " + std::to_string(line) + ": " + message);
  }
  if (!xmlDocGetRootElement(doc)) throw XmlError("line 1: document has no root element");
  return owned;
}

std::string serialize_xml(xmlDoc* doc, bool standalone) {
  // This changes the document itself, so later calls without the flag also write standalone="yes".
  if (standalone) doc->standalone = 1;
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
  if (!buffer) throw XmlError("cannot serialise part");
  std::string out(C(buffer), static_cast<std::size_t>(size));
  xmlFree(buffer);
  return out;
}

xmlNode* root(xmlDoc* doc) { return xmlDocGetRootElement(doc); }

bool is_element(const xmlNode* node, const char* ns_uri, const char* local) {
  if (!node || node->type != XML_ELEMENT_NODE) return false;
  if (std::strcmp(C(node->name), local) != 0) return false;
  if (!ns_uri) return true;
  return node->ns && node->ns->href && std::strcmp(C(node->ns->href), ns_uri) == 0;
}

std::string_view local_name(const xmlNode* node) { return node && node->name ? C(node->name) : ""; }

const char* ns_of(const xmlNode* node) { return node && node->ns && node->ns->href ? C(node->ns->href) : ""; }

std::vector<xmlNode*> child_elements(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}

std::vector<xmlNode*> children_named(xmlNode* parent, const char* ns_uri, const char* local) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (is_element(c, ns_uri, local)) out.push_back(c);
  return out;
}

xmlNode* first_child_named(xmlNode* parent, const char* ns_uri, const char* local) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (is_element(c, ns_uri, local)) return c;
  return nullptr;
}

std::vector<xmlNode*> descendants(xmlNode* node, const std::function<bool(xmlNode*)>& pred,
                                  const std::function<bool(xmlNode*)>& descend) {
  std::vector<xmlNode*> out;
  if (node) walk(node, pred, descend, out);
  return out;
}

std::vector<xmlNode*> descendants_named(xmlNode* node, const char* ns_uri, const char* local) {
  return descendants(node, [&](xmlNode* n) { return is_element(n, ns_uri, local); });
}

// An attribute that is present but empty gives "", not nullopt. An unprefixed attribute has no
// namespace, even under a default one, so it is found only with a null ns_uri.
std::optional<std::string> attribute(const xmlNode* node, const char* ns_uri, const char* local) {
  if (!node || node->type != XML_ELEMENT_NODE) return std::nullopt;
  for (xmlAttr* a = node->properties; a; a = a->next) {
    if (std::strcmp(C(a->name), local) != 0) continue;
    bool ns_match = ns_uri ? (a->ns && a->ns->href && std::strcmp(C(a->ns->href), ns_uri) == 0) : (a->ns == nullptr);
    if (!ns_match) continue;
    xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
    std::string value = v ? C(v) : "";
    if (v) xmlFree(v);
    return value;
  }
  return std::nullopt;
}

void set_attribute(xmlNode* node, const char* ns_uri, const char* local, std::string_view value) {
  std::string v(value);
  if (!ns_uri) {
    xmlSetProp(node, X(local), X(v.c_str()));
    return;
  }
  xmlNs* n = xmlSearchNsByHref(node->doc, node, X(ns_uri));
  if (!n && std::strcmp(ns_uri, ns::xml) == 0) n = xmlSearchNs(node->doc, node, X("xml"));
  if (!n) n = xmlNewNs(node, X(ns_uri), nullptr);
  xmlSetNsProp(node, n, X(local), X(v.c_str()));
}

void remove_attribute(xmlNode* node, const char* ns_uri, const char* local) {
  for (xmlAttr* a = node->properties; a; a = a->next) {
    if (std::strcmp(C(a->name), local) != 0) continue;
    bool ns_match = ns_uri ? (a->ns && a->ns->href && std::strcmp(C(a->ns->href), ns_uri) == 0) : (a->ns == nullptr);
    if (!ns_match) continue;
    // This frees the attribute, so the loop must not go on to a->next.
    xmlRemoveProp(a);
    return;
  }
}

std::string text_content(const xmlNode* node) {
  xmlChar* t = xmlNodeGetContent(node);
  std::string out = t ? C(t) : "";
  if (t) xmlFree(t);
  return out;
}

void set_text(xmlNode* node, std::string_view text) {
  while (node->children) remove_node(node->children);
  if (text.empty()) return;
  std::string t(text);
  // xmlNewTextLen() takes the text literally, so & and < need no escaping here; serialising
  // escapes them.
  xmlNode* tn = xmlNewTextLen(X(t.c_str()), static_cast<int>(t.size()));
  xmlAddChild(node, tn);
}

// xmlFreeNode() does not unlink, so without the first step the parent would keep a pointer to
// freed memory. Pointers into the subtree are dead afterwards.
void remove_node(xmlNode* node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

// Each child moves to just before the node: x, node(a, b), y becomes x, a, node(b), y and then x,
// a, b, y. libxml2 may merge a text child into neighbouring text and free it, so child is not used
// after the move.
void unwrap_node(xmlNode* node) {
  while (node->children) {
    xmlNode* child = node->children;
    xmlUnlinkNode(child);
    xmlAddPrevSibling(node, child);
  }
  remove_node(node);
}

// The new element shares the xmlNs of like, so the element declaring it must stay alive. parent is
// used only when before is null.
xmlNode* new_element_like(xmlNode* like, const char* local, xmlNode* parent, xmlNode* before) {
  xmlNode* el = xmlNewDocNode(like->doc, like->ns, X(local), nullptr);
  if (before)
    xmlAddPrevSibling(before, el);
  else
    xmlAddChild(parent, el);
  return el;
}

}  // namespace quorvel::ooxml
