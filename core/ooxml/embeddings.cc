/*
 * Lists the embedded objects of a package and removes one together with the markup that shows it.
 * Removal visits the .rels members that point to the part, parses the source part of each, and
 * widens every element naming the relationship to the element that carries the object. The
 * relationship ids inside that markup are collected before it is cut out. Afterwards those ids are
 * checked against what is left of the tree, and relationships no longer named are dropped, along
 * with targets that nothing else points to.
 */
#include "core/ooxml/embeddings.h"

#include <algorithm>
#include <set>

#include "core/ooxml/opc.h"
#include "core/ooxml/xml.h"

namespace quorvel::ooxml {
namespace {

constexpr const char* kOfficeVml = "urn:schemas-microsoft-com:office:office";

// The source part of a .rels member ("word/_rels/document.xml.rels" -> "word/document.xml").
std::string source_of(const std::string& rels_member) {
  // The 11 is "_rels/" (6) plus ".rels" (5). For "word/_rels/document.xml.rels", 28 characters
  // with pos 5, the second piece is 28 - 5 - 11 = 12 characters, "document.xml". "_rels/.rels"
  // gives "", the package itself.
  const auto pos = rels_member.rfind("_rels/");
  return rels_member.substr(0, pos) + rels_member.substr(pos + 6, rels_member.size() - pos - 11);
}

// Relationship ids an element names itself (r:id, r:embed, r:pict, o:relid, ...).
std::vector<std::string> own_ids(const xmlNode* n) {
  std::vector<std::string> ids;
  for (xmlAttr* a = n->properties; a; a = a->next) {
    const std::string_view href = a->ns && a->ns->href ? reinterpret_cast<const char*>(a->ns->href) : "";
    // Any attribute in the r namespace counts, whatever its local name; in the Office VML
    // namespace only relid does.
    if (href != ns::r && !(href == kOfficeVml && std::string_view(reinterpret_cast<const char*>(a->name)) == "relid"))
      continue;
    // libxml2 returns an allocated copy that must be freed here, and it may be null.
    xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
    if (v) ids.emplace_back(reinterpret_cast<const char*>(v));
    xmlFree(v);
  }
  return ids;
}

std::set<std::string> ids_below(xmlNode* node, bool self) {
  std::set<std::string> ids;
  if (self)
    for (auto& id : own_ids(node)) ids.insert(id);
  for (xmlNode* d : descendants(node, [](xmlNode*) { return true; }))
    for (auto& id : own_ids(d)) ids.insert(id);
  return ids;
}

// The element that carries an object whose relationship `holder` names.
xmlNode* carrier(xmlNode* holder) {
  // Climbs from the holder itself upwards and stops at the first element that carries an object.
  // For an oleObject the inner loop runs on to the top, so the outermost AlternateContent wins and
  // its alternative branches go together. With no match the holder alone is the carrier.
  for (xmlNode* n = holder; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    const std::string_view local = local_name(n);
    if (is_element(n, ns::w, "object") || local == "externalData") return n;
    if (is_element(n, ns::x, "oleObject")) {
      xmlNode* wrapper = n;
      for (xmlNode* p = n->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent)
        if (is_element(p, ns::mc, "AlternateContent")) wrapper = p;
      return wrapper;
    }
  }
  return holder;
}

bool is_referenced(const Package& package, const std::string& part) {
  for (const std::string& member : package.names()) {
    if (!member.ends_with(".rels")) continue;
    for (const Relationship& rel : read_relationships(package, source_of(member)))
      if (!rel.external)
        if (auto target = resolve_target(source_of(member), rel.target); target && *target == part) return true;
  }
  return false;
}

// Drops the relationships of `source` among `ids` that its tree no longer names, and the parts
// they pointed to that nothing else uses.
void drop_unused(Package& package, const std::string& source, xmlNode* tree, const std::set<std::string>& ids) {
  // Read after the markup was cut, so an id that is still used elsewhere in the tree keeps its
  // relationship.
  const std::set<std::string> still = ids_below(tree, true);
  std::vector<std::string> targets;
  remove_relationships(package, rels_part_for(source), [&](const Relationship& rel) {
    // Only ids from the removed markup are candidates. A document also has relationships that no
    // element names, such as the one to its styles, and those must stay.
    if (!ids.count(rel.id) || still.count(rel.id)) return false;
    if (!rel.external)
      if (auto target = resolve_target(source, rel.target)) targets.push_back(*target);
    return true;
  });
  // Runs once the relationships are gone, or is_referenced would still find them. The has() test
  // also covers a target listed twice, which the first round has already removed.
  for (const std::string& target : targets)
    if (package.has(target) && !is_referenced(package, target)) remove_part(package, target);
}

// Removes the legacy VML shapes numbered `shape_ids` from the VML drawings of `source`.
void remove_vml_shapes(Package& package, const std::string& source, const std::set<std::string>& shape_ids) {
  if (shape_ids.empty()) return;
  for (const Relationship& rel : read_relationships(package, source)) {
    if (rel.external || !relationship_type_is(rel.type, "vmlDrawing")) continue;
    auto vml = resolve_target(source, rel.target);
    if (!vml || !package.has(*vml)) continue;
    XmlDoc doc = parse_xml(package.read(*vml));
    std::set<std::string> ids;
    bool removed = false;
    for (xmlNode* shape : descendants(root(doc.get()), [](xmlNode* n) { return local_name(n) == "shape"; })) {
      std::string id = attribute(shape, nullptr, "id").value_or("");
      // The o:spid value, when present, takes precedence over id as the source of the shape
      // number.
      if (auto spid = attribute(shape, kOfficeVml, "spid")) id = *spid;
      // The prefix is 8 characters long, so "_x0000_s1025" yields "1025", the form in which an
      // oleObject's shapeId is compared.
      const std::string number = id.starts_with("_x0000_s") ? id.substr(8) : "";
      if (number.empty() || !shape_ids.count(number)) continue;
      for (const auto& i : ids_below(shape, true)) ids.insert(i);
      remove_node(shape);
      removed = true;
    }
    if (!removed) continue;
    package.put(*vml, serialize_xml(doc.get()));
    // The drawing has relationships of its own, so a picture used by a removed shape is dropped
    // through the drawing and not through the sheet.
    drop_unused(package, *vml, root(doc.get()), ids);
  }
}

}  // namespace

std::vector<EmbeddedPart> embedded_parts(const Package& package) {
  std::vector<EmbeddedPart> out;
  for (const std::string& name : package.names()) {
    if (!name.starts_with("word/embeddings/") && !name.starts_with("xl/embeddings/")) continue;
    // Skips the .rels members of embedded parts, which lie under the same folder.
    if (name.find("/_rels/") != std::string::npos) continue;
    EmbeddedKind kind = EmbeddedKind::kOther;
    if (name.ends_with(".docx")) kind = EmbeddedKind::kWord;
    if (name.ends_with(".xlsx")) kind = EmbeddedKind::kExcel;
    out.push_back({name, kind});
  }
  return out;
}

void remove_embedded_part(Package& package, const std::string& part) {
  for (const std::string& member : package.names()) {
    // An earlier round may have removed a part along with its .rels member, so presence is checked
    // again.
    if (!member.ends_with(".rels") || !package.has(member)) continue;
    const std::string source = source_of(member);
    std::set<std::string> to_part;
    for (const Relationship& rel : read_relationships(package, source))
      if (!rel.external)
        if (auto target = resolve_target(source, rel.target); target && *target == part) to_part.insert(rel.id);
    // Sources passed over here, such as the package itself with its empty name, still lose their
    // relationship in remove_part at the end.
    if (to_part.empty() || !package.has(source) || !source.ends_with(".xml")) continue;
    XmlDoc doc = parse_xml(package.read(source));
    // Starting from to_part means a relationship that no element names is dropped as well.
    std::set<std::string> ids = to_part, shape_ids;
    std::vector<xmlNode*> carriers;
    // Several holders can share a carrier, as when both branches of an AlternateContent name the
    // same id, so each carrier is listed once.
    for (xmlNode* holder : descendants(root(doc.get()), [&](xmlNode* n) {
           for (const auto& id : own_ids(n))
             if (to_part.count(id)) return true;
           return false;
         }))
      if (xmlNode* c = carrier(holder); std::find(carriers.begin(), carriers.end(), c) == carriers.end())
        carriers.push_back(c);
    auto inside_another = [&](xmlNode* c) {
      for (xmlNode* p = c->parent; p; p = p->parent)
        if (std::find(carriers.begin(), carriers.end(), p) != carriers.end()) return true;
      return false;
    };
    // Removing a carrier takes its whole subtree, so a carrier nested in another must not be
    // removed a second time.
    std::vector<xmlNode*> outermost;
    for (xmlNode* c : carriers)
      if (!inside_another(c)) outermost.push_back(c);
    for (xmlNode* gone : outermost) {
      for (const auto& id : ids_below(gone, true)) ids.insert(id);
      std::vector<xmlNode*> objects = descendants(gone, [](xmlNode* e) { return is_element(e, ns::x, "oleObject"); });
      // The carrier may itself be an oleObject without a wrapper, so it is checked for a shapeId
      // too.
      objects.push_back(gone);
      for (xmlNode* n : objects)
        if (is_element(n, ns::x, "oleObject"))
          if (auto sid = attribute(n, nullptr, "shapeId")) shape_ids.insert(*sid);
      // The parent has to be read before the node is removed.
      xmlNode* list = gone->parent;
      remove_node(gone);
      // An oleObjects list left empty goes too: the schema wants at least one object.
      if (list && is_element(list, ns::x, "oleObjects") && child_elements(list).empty()) remove_node(list);
    }
    package.put(source, serialize_xml(doc.get()));
    remove_vml_shapes(package, source, shape_ids);
    drop_unused(package, source, root(doc.get()), ids);
  }
  // drop_unused may already have removed the part. This call handles a part that is still there,
  // for instance one that no relationship points to.
  if (package.has(part)) remove_part(package, part);
}

}  // namespace quorvel::ooxml
