/*
 * Wraps libxml2's HTML parser in an owned tree that can be read, edited and written back. Text
 * nodes are not treated as children: the run before an element's first child is its text, and the
 * run after a node is that node's tail. Reading, writing and path lookup all keep to this model,
 * so changing text leaves the child indices valid. A page is handled as a full document or as a
 * fragment, and parse records which so that serialize can write the same kind.
 */
#include "core/parsers/html_tree.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <stdexcept>

#include "core/text/unicode.h"

namespace quorvel::html {
namespace {

// The input is already UTF-8, so a charset named in the page must not be applied again
// (IGNORE_ENC). NODEFDTD keeps the parser from adding a doctype the page did not have, and NONET
// bars network access.
constexpr int kParseOptions = HTML_PARSE_NODEFDTD | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_IGNORE_ENC | HTML_PARSE_RECOVER;

const char* c(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

char ascii_lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Only the text is folded, so the prefix must be given in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != prefix[i]) return false;
  return true;
}

bool is_ascii_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

// The text after leading white space, comments and processing instructions (an XML
// declaration, say): pages saved by browsers often begin with a comment before the doctype.
std::string_view skip_prologue(std::string_view text) {
  // Loops because comments, instructions and white space may follow one another in any order.
  while (true) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    text.remove_prefix(i);
    if (text.substr(0, 4) == "<!--") {
      // The search starts behind the opening marker, so its own dashes cannot close the comment.
      // One that is never closed stops the skipping, and the text then starts with neither a
      // doctype nor <html.
      std::size_t end = text.find("-->", 4);
      if (end == std::string_view::npos) return text;
      text.remove_prefix(end + 3);
    } else if (text.substr(0, 2) == "<?") {
      std::size_t end = text.find('>', 2);
      if (end == std::string_view::npos) return text;
      text.remove_prefix(end + 1);
    } else {
      return text;
    }
  }
}

void ensure_parser_initialised() {
  static const bool done = [] {
    xmlInitParser();
    return true;
  }();
  (void)done;
}

xmlDoc* parse_document(std::string_view text) {
  ensure_parser_initialised();
  // libxml2 takes the length as an int, so a larger page would have its size cut by the cast.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error("page is too large");
  htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
  if (!ctxt) throw std::runtime_error("out of memory");
  xmlDoc* doc = htmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", kParseOptions);
  std::string failure;
  const xmlError* error = xmlCtxtGetLastError(ctxt);
  // In recovery mode the parser can return a tree although it gave up at the depth limit. Such a
  // tree may lack content, so this error is fatal even when a document exists; other errors count
  // only without one.
  if (error && error->message && std::strstr(error->message, "Excessive depth")) {
    failure = "markup is nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
  } else if (!doc) {
    failure = error && error->message ? std::string(error->message) : std::string("the parser produced no document");
    while (!failure.empty() && (failure.back() == '\n' || failure.back() == ' ')) failure.pop_back();
  }
  // The error belongs to the context, so its message had to be copied before this call.
  htmlFreeParserCtxt(ctxt);
  if (!failure.empty()) {
    // No owner holds the document yet, so it has to be freed by hand before the throw.
    if (doc) xmlFreeDoc(doc);
    throw std::runtime_error(failure);
  }
  return doc;
}

xmlNode* first_child_element(xmlNode* parent, const char* name) {
  for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
    if (is_element(n) && tag_name(n) == name) return n;
  return nullptr;
}

void remove_node(xmlNode* node) {
  // xmlFreeNode does not detach a node, so without the unlink its neighbours would keep pointers
  // to freed memory.
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

// Collects the run of text nodes starting at `first`.
std::vector<xmlNode*> text_run(xmlNode* first) {
  std::vector<xmlNode*> run;
  for (xmlNode* n = first; n && is_text_node(n); n = n->next) run.push_back(n);
  return run;
}

std::string join_run(const std::vector<xmlNode*>& run) {
  std::string out;
  for (xmlNode* n : run)
    if (n->content) out += c(n->content);
  return out;
}

// Replaces a run of text nodes by one holding `value`; `insert` places a new node when the
// run is empty.
template <typename Insert>
void store_run(const std::vector<xmlNode*>& run, std::string_view value, Insert insert) {
  // The copy ends in a null byte, which xmlNewText needs and a string_view does not promise.
  const std::string v(value);
  if (run.empty()) {
    if (v.empty()) return;
    insert(xmlNewText(x(v.c_str())));
    return;
  }
  // The first node takes the whole value and the rest go, as their old text would otherwise follow
  // the new: the run "a", "b" set to "X" becomes the single node "X".
  xmlNodeSetContentLen(run.front(), x(v.data()), static_cast<int>(v.size()));
  for (std::size_t i = 1; i < run.size(); ++i) remove_node(run[i]);
}

}  // namespace

void HtmlTree::DocDeleter::operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }

bool looks_like_full_document(std::string_view text) {
  std::string_view rest = skip_prologue(text);
  return starts_with_ci(rest, "<html") || starts_with_ci(rest, "<!doctype");
}

bool starts_with_doctype(std::string_view text) { return starts_with_ci(skip_prologue(text), "<!doctype"); }

HtmlTree HtmlTree::parse(std::string_view utf8_text) {
  HtmlTree tree;
  // A blank page is replaced by an empty html element, so there is a root to return.
  if (unicode::trim(utf8_text).empty()) {
    tree.doc_.reset(parse_document("<html></html>"));
    tree.full_document_ = true;
  } else if (looks_like_full_document(utf8_text)) {
    tree.doc_.reset(parse_document(utf8_text));
    tree.full_document_ = true;
  } else {
    // The wrapper gives loose text and sibling elements one common parent.
    std::string wrapped = "<html><body>";
    wrapped.append(utf8_text);
    wrapped.append("</body></html>");
    tree.doc_.reset(parse_document(wrapped));
  }
  xmlDoc* doc = tree.doc_.get();
  xmlNode* html = xmlDocGetRootElement(doc);
  if (!html) {
    html = xmlNewDocNode(doc, nullptr, x("html"), nullptr);
    xmlDocSetRootElement(doc, html);
  }
  if (tree.full_document_) {
    tree.root_ = html;
    return tree;
  }
  xmlNode* body = first_child_element(html, "body");
  if (!body) body = xmlNewChild(html, nullptr, x("body"), nullptr);
  auto kids = child_nodes(body);
  // A lone element with no text around it becomes the root itself. Anything else, such as
  // <p>A</p><p>B</p>, keeps the body as root, renamed to div, and is written with that div around
  // it.
  if (kids.size() == 1 && is_element(kids[0]) && unicode::trim(text_of(body)).empty() &&
      unicode::trim(tail_of(kids[0])).empty()) {
    tree.root_ = kids[0];
  } else {
    xmlNodeSetName(body, x("div"));
    tree.root_ = body;
  }
  return tree;
}

// Changes the tree it writes: for a full document, the top-level nodes other than the root are
// freed, and so is the doctype unless asked for. A later call cannot bring them back.
std::string HtmlTree::serialize(bool with_doctype) {
  xmlDoc* doc = doc_.get();
  xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
  if (!buf) throw std::runtime_error("out of memory");
  if (full_document_) {
    for (xmlNode* n = doc->children; n;) {
      // Read first, because the node may be freed below.
      xmlNode* next = n->next;
      bool keep = n == root_ || (n->type == XML_DTD_NODE && with_doctype);
      if (!keep) {
        xmlUnlinkNode(n);
        if (n->type == XML_DTD_NODE) {
          // The document must not keep a pointer to the freed DTD, which xmlFreeDoc would use
          // again.
          if (doc->intSubset == reinterpret_cast<xmlDtd*>(n)) doc->intSubset = nullptr;
          xmlFreeDtd(reinterpret_cast<xmlDtd*>(n));
        } else {
          xmlFreeNode(n);
        }
      }
      n = next;
    }
    // Format 0 adds no indentation, so no white space appears that the tree does not hold.
    htmlDocContentDumpFormatOutput(buf, doc, "UTF-8", 0);
  } else {
    htmlNodeDumpFormatOutput(buf, doc, root_, "UTF-8", 0);
  }
  xmlOutputBufferFlush(buf);
  std::string out;
  // With an encoder the finished bytes are in conv, otherwise in buffer. They are copied before
  // the close below frees both.
  if (buf->conv) {
    out.assign(c(xmlBufContent(buf->conv)), xmlBufUse(buf->conv));
  } else {
    out.assign(c(xmlBufContent(buf->buffer)), xmlBufUse(buf->buffer));
  }
  xmlOutputBufferClose(buf);
  return out;
}

bool is_text_node(const xmlNode* node) {
  return node && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

bool is_element(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }

// Gives "" for a comment or other non-element, so callers can compare names without testing the
// node type first.
std::string tag_name(const xmlNode* node) {
  if (!is_element(node) || !node->name) return "";
  std::string name = c(node->name);
  for (char& ch : name) ch = ascii_lower(ch);
  return name;
}

std::vector<xmlNode*> child_nodes(const xmlNode* element) {
  std::vector<xmlNode*> kids;
  for (xmlNode* n = element ? element->children : nullptr; n; n = n->next)
    if (!is_text_node(n)) kids.push_back(n);
  return kids;
}

// In <p>A<b>B</b>C</p> the text of p is "A", the text of b is "B" and the tail of b is "C".
std::string text_of(const xmlNode* element) { return join_run(text_run(element ? element->children : nullptr)); }

std::string tail_of(const xmlNode* node) { return join_run(text_run(node ? node->next : nullptr)); }

void set_text(xmlNode* element, std::string_view value) {
  store_run(text_run(element->children), value, [&](xmlNode* text) {
    // New text has to go in front of the first child; appended at the end it would read as the
    // last child's tail.
    if (element->children) {
      xmlAddPrevSibling(element->children, text);
    } else {
      xmlAddChild(element, text);
    }
  });
}

void set_tail(xmlNode* node, std::string_view value) {
  store_run(text_run(node->next), value, [&](xmlNode* text) { xmlAddNextSibling(node, text); });
}

std::optional<std::string> attribute(const xmlNode* element, const char* name) {
  if (!is_element(element)) return std::nullopt;
  xmlAttr* attr = xmlHasProp(element, x(name));
  // xmlHasProp may also return a default declared in a DTD, which is not an attribute of the
  // element. One present without a value gives "", unlike an absent one, which gives nullopt.
  if (!attr || attr->type != XML_ATTRIBUTE_NODE) return std::nullopt;
  xmlChar* value = xmlNodeListGetString(element->doc, attr->children, 1);
  std::string out = value ? c(value) : "";
  xmlFree(value);
  return out;
}

void set_attribute(xmlNode* element, const std::string& name, std::string_view value) {
  const std::string v(value);
  xmlSetProp(element, x(name.c_str()), x(v.c_str()));
}

// Unlike text_of, this takes in the text of all descendants.
std::string text_content(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content ? c(content) : "";
  xmlFree(content);
  return out;
}

// The path {1, 0} means the root's second non-text child, then that one's first; an empty path is
// the root. An index out of range, or a step below a non-element, gives nullptr.
xmlNode* resolve_path(xmlNode* root, const std::vector<int>& path) {
  xmlNode* node = root;
  for (int index : path) {
    if (!is_element(node) || index < 0) return nullptr;
    int i = 0;
    xmlNode* found = nullptr;
    for (xmlNode* n = node->children; n; n = n->next) {
      if (is_text_node(n)) continue;
      if (i++ == index) {
        found = n;
        break;
      }
    }
    if (!found) return nullptr;
    node = found;
  }
  return node;
}

std::string path_to_string(const std::vector<int>& path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) out += (i ? ", " : "") + std::to_string(path[i]);
  return out + "]";
}

}  // namespace quorvel::html
