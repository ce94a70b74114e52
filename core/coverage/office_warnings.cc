/*
 * Reports what anonymising a DOCX or XLSX file leaves untouched, clears or may disturb. Each scan
 * opens the package and collects one flag per kind of finding, so a warning appears at most once
 * however often its cause occurs. The DOCX body is parsed as a tree, because a drawing must be
 * judged by its contents; worksheets are streamed, as only two element names matter there. A
 * QuorvelError that reaches a scan ends it, and the warnings gathered so far are returned.
 */
#include "core/coverage/office_warnings.h"

#include <libxml/xmlreader.h>

#include <climits>
#include <cstring>

#include "core/coverage/markup_warnings.h"
#include "core/ooxml/opc.h"
#include "core/ooxml/package.h"
#include "core/ooxml/xml.h"
#include "core/text/unicode.h"

namespace quorvel {
namespace {

using namespace ooxml;

// True only for a bibliography part with no source in it. Child elements and non-blank text rule
// it out, comments do not. XML that cannot be parsed gives false, so the caller treats it as a
// payload.
bool is_empty_bibliography(const std::string& bytes) {
  try {
    XmlDoc doc = parse_xml(bytes);
    xmlNode* r = root(doc.get());
    if (!is_element(r, ns::bibliography, "Sources")) return false;
    for (xmlNode* c = r->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) return false;
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        std::string t = text_content(c);
        if (!unicode::trim(t).empty()) return false;
      }
    }
    return true;
  } catch (const QuorvelError&) {
    return false;
  }
}

// Skips what only describes the items: customXml/itemProps1.xml and relationship parts do not
// count, while customXml/item1.xml does unless it is an empty bibliography. One such part is
// enough.
bool has_custom_xml_payload(const Package& package) {
  for (const auto& [name, bytes] : package.members()) {
    if (!name.starts_with("customXml/") || !name.ends_with(".xml")) continue;
    if (name.find("/_rels/") != std::string::npos) continue;
    std::string_view file = std::string_view(name).substr(name.rfind('/') + 1);
    if (file.starts_with("itemProps")) continue;
    if (!is_empty_bibliography(bytes)) return true;
  }
  return false;
}

// Element flags found while streaming one worksheet part.
void stream_worksheet(const std::string& bytes, bool& formulas, bool& hyperlinks) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return;
  xmlTextReaderPtr reader = xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!reader) return;
  // Malformed XML makes the reader return -1, which ends the loop; flags set before that point
  // stay.
  while (xmlTextReaderRead(reader) == 1) {
    int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) break;  // no DTDs in worksheets: stop reading this part
    if (type != XML_READER_TYPE_ELEMENT) continue;
    const char* local = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
    if (!local) continue;
    // Only local names are compared, so a prefixed x:f matches too. The flags are set and never
    // cleared, which lets one pair collect the findings of all sheets.
    if (std::strcmp(local, "f") == 0) formulas = true;
    if (std::strcmp(local, "hyperlink") == 0) hyperlinks = true;
    if (formulas && hyperlinks) break;
  }
  xmlFreeTextReader(reader);
}

constexpr const char* kWordShapeUri = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
constexpr const char* kWordGroupUri = "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";

// Whether an OLE object shows a file outside the package (o:OLEObject Type="Link"); an
// embedded one is anonymised or removed by the writer (embedded_blocks.h).
bool links_a_file(xmlNode* object) {
  for (xmlNode* n : descendants(object, [](xmlNode* e) { return local_name(e) == "OLEObject"; }))
    if (attribute(n, nullptr, "Type").value_or("") == "Link") return true;
  return false;
}

constexpr const char* kChartUri = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr const char* kDiagramUri = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
constexpr const char* kOfficeUri = "urn:schemas-microsoft-com:office:office";

// Whether a drawing or an mc:AlternateContent holds only what the DOCX parser reads and the
// writer cleans: shapes and text boxes, charts and diagrams (the text of their parts), and
// descriptions (wp:docPr descr/title, VML alt and o:title). A picture (a:blip, v:imagedata),
// an OLE object, another graphic or a title attribute of another kind keeps the warning.
bool only_cleaned_content(xmlNode* structure) {
  const bool drawing = is_element(structure, ns::w, "drawing");
  const bool alternate = is_element(structure, ns::mc, "AlternateContent");
  // Any other structure, such as w:object or w:instrText, is never excused here, so the caller's
  // remaining test decides.
  if (!drawing && !alternate) return false;
  // Set only by content known to be cleaned, so an empty or unknown drawing keeps its warning. The
  // loop runs on after it is set, because a picture found later still overrules it.
  bool cleaned = false;
  for (xmlNode* n : descendants(structure, [](xmlNode*) { return true; })) {
    const std::string_view local = local_name(n);
    if (local == "blip" || local == "imagedata" || local == "object" || local == "OLEObject") return false;
    if (local == "graphicData") {
      // Charts and diagrams count as cleaned at once. The Word shape and group URIs are merely let
      // through: a wsp or similar element must still be found. Any other URI keeps the warning.
      const std::string uri = attribute(n, nullptr, "uri").value_or("");
      if (uri == kChartUri || uri == kDiagramUri) {
        cleaned = true;
      } else if (uri != kWordShapeUri && uri != kWordGroupUri) {
        return false;
      }
    }
    // The accepted titles are o:title on any element and a plain title on docPr or cNvPr; a title
    // elsewhere matters only when it is not blank.
    const bool described = local == "docPr" || local == "cNvPr";
    for (xmlAttr* a = n->properties; a; a = a->next) {
      if (!a->name || std::strcmp(reinterpret_cast<const char*>(a->name), "title") != 0) continue;
      const bool office = a->ns && a->ns->href && std::strcmp(reinterpret_cast<const char*>(a->ns->href), kOfficeUri) == 0;
      if (office || (described && !a->ns)) continue;
      // libxml2 allocates this string and xmlFree releases it, so titled is worked out before
      // that.
      xmlChar* value = xmlNodeListGetString(n->doc, a->children, 1);
      const bool titled = value && !unicode::trim(reinterpret_cast<const char*>(value)).empty();
      xmlFree(value);
      if (titled) return false;
    }
    if (local == "shape" || local == "rect" || local == "roundrect" || local == "wsp") cleaned = true;
  }
  return cleaned;
}

}  // namespace

std::vector<Warning_> scan_docx(const std::filesystem::path& input_path) {
  std::vector<Warning_> out;
  try {
    Package package = Package::open_file(input_path);
    // Checked first, so that it is reported even when the main document is missing or cannot be
    // parsed.
    if (has_custom_xml_payload(package))
      out.emplace_back("DOCX_CUSTOMXML_UNSUPPORTED", "custom XML parts are not anonymized", "unsafe");

    const std::string* document = package.find("word/document.xml");
    if (!document) return out;
    XmlDoc doc = parse_xml(*document);
    xmlNode* body = first_child_named(root(doc.get()), ns::w, "body");
    if (!body) return out;

    struct Structure {
      const char* ns_uri;
      const char* local;
      const char* code;
      const char* message;
      const char* tier;
    };
    // The row order matters: row 1 is tied to links_a_file by its index below, and warnings come
    // out in this order. A new row also needs found and both loops enlarged.
    static const Structure structures[] = {
        {ns::w, "drawing", "DOCX_SHAPE_UNSUPPORTED", "drawing or shape content is not anonymized", "risky"},
        {ns::w, "object", "DOCX_OLE_UNSUPPORTED", "linked OLE objects are not anonymized", "risky"},
        {ns::mc, "AlternateContent", "DOCX_ALTERNATECONTENT_UNSUPPORTED", "AlternateContent is not anonymized",
         "risky"},
        {ns::w, "instrText", "DOCX_CROSSREF_MAY_DRIFT", "cross-references may drift after anonymization",
         "informational"},
    };
    bool found[4] = {false, false, false, false};
    // Nested structures are each judged alone: a picture in a w:drawing inside mc:AlternateContent
    // raises both warnings.
    for (xmlNode* n : descendants(body, [](xmlNode*) { return true; })) {
      for (std::size_t i = 0; i < 4; ++i)
        if (!found[i] && is_element(n, structures[i].ns_uri, structures[i].local) && !only_cleaned_content(n) &&
            (i != 1 || links_a_file(n)))
          found[i] = true;
    }
    for (std::size_t i = 0; i < 4; ++i)
      if (found[i]) out.emplace_back(structures[i].code, structures[i].message, structures[i].tier);

    // Link targets are kept in the part's relationships, not in its body. An "@", or a digit in a
    // target of four or more characters, is enough, and the first match ends the search.
    for (const Relationship& rel : read_relationships(package, "word/document.xml")) {
      if ((rel.type == "hyperlink" || rel.type.ends_with("/hyperlink")) && looks_like_personal_data(rel.target)) {
        out.emplace_back("DOCX_HYPERLINK_PII_IN_URL", "hyperlink target may contain PII", "unsafe");
        break;
      }
    }
  } catch (const QuorvelError&) {
    // An unreadable package or part ends the scan with what was found; the parser reports damage.
  }
  return out;
}

namespace {

// Whether a drawing of a workbook keeps something its text slots do not cover: a picture,
// whose pixels are not read, or a legacy (VML) shape with text that is not a cell comment
// (comments go with their drawing).
bool drawing_keeps_content(std::string_view name, const std::string& bytes) {
  const bool vml = name.ends_with(".vml");
  if (!vml && !name.ends_with(".xml")) return false;
  try {
    XmlDoc doc = parse_xml(bytes);
    if (!vml) return !descendants(root(doc.get()), [](xmlNode* n) { return local_name(n) == "blip"; }).empty();
    for (xmlNode* shape : descendants(root(doc.get()), [](xmlNode* n) { return local_name(n) == "shape"; })) {
      // Both flags are per shape: a comment's shape has text and a ClientData of type Note and
      // stays quiet, while a button with a caption has no Note and is reported.
      bool note = false, text = false;
      for (xmlNode* n : descendants(shape, [](xmlNode*) { return true; })) {
        if (local_name(n) == "ClientData" && attribute(n, nullptr, "ObjectType").value_or("") == "Note") note = true;
        if (local_name(n) == "textbox" && !unicode::trim(text_content(n)).empty()) text = true;
      }
      if (text && !note) return true;
    }
    return false;
  } catch (const QuorvelError&) {
    return true;  // a drawing that cannot be read cannot be shown to be clean
  }
}

}  // namespace

std::vector<Warning_> scan_xlsx(const std::filesystem::path& input_path) {
  std::vector<Warning_> out;
  try {
    Package package = Package::open_file(input_path);
    bool formulas = false, hyperlinks = false;
    bool drawings = false;
    // Members are visited to the end, but a drawing is no longer parsed once one has been found to
    // keep content, nor a worksheet once both its flags are set.
    for (const auto& [name, bytes] : package.members()) {
      if (!drawings && name.starts_with("xl/drawings/") && name.find("/_rels/") == std::string::npos)
        drawings = drawing_keeps_content(name, bytes);
      if (!(formulas && hyperlinks) && name.starts_with("xl/worksheets/") && name.ends_with(".xml"))
        stream_worksheet(bytes, formulas, hyperlinks);
    }
    if (drawings)
      out.emplace_back("XLSX_DRAWING_UNSUPPORTED", "pictures and legacy shape text in drawings are not anonymized",
                       "risky");
    if (formulas)
      out.emplace_back("XLSX_FORMULA_UNSUPPORTED", "formula cells are cleared during anonymization", "unsafe");
    if (hyperlinks)
      out.emplace_back("XLSX_HYPERLINK_UNSUPPORTED", "hyperlinks are cleared during anonymization", "unsafe");
  } catch (const QuorvelError&) {
  }
  return out;
}

}  // namespace quorvel
