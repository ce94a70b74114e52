/*
 * Works out part names and edits the relationship and content-type members of a package. Resolved
 * targets come out without a leading slash, the same form as member names, so the two can be
 * compared directly. The two editing functions follow one pattern: parse the member, remove the
 * elements the predicate picks, and write the result back. remove_part combines them, running the
 * relationship edit over the .rels members left in the package and then clearing the content-type
 * override.
 */
#include "core/ooxml/opc.h"

namespace quorvel::ooxml {

std::string rels_part_for(std::string_view part_name) {
  if (part_name.empty()) return "_rels/.rels";
  auto slash = part_name.rfind('/');
  // A part at the root has no folder to keep: "a.xml" gives "_rels/a.xml.rels".
  if (slash == std::string_view::npos) return "_rels/" + std::string(part_name) + ".rels";
  return std::string(part_name.substr(0, slash)) + "/_rels/" + std::string(part_name.substr(slash + 1)) + ".rels";
}

std::optional<std::string> resolve_target(std::string_view source_part, std::string_view target) {
  // Used as a stack: first the folders of the source, then the target's segments, with ".."
  // popping one. From "xl/worksheets/sheet1.xml", "../media/image1.png" starts at [xl,
  // worksheets], pops to [xl] and ends as "xl/media/image1.png".
  std::vector<std::string> segments;
  std::string_view rest = target;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  } else {
    auto slash = source_part.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : source_part.substr(0, slash);
    std::size_t start = 0;
    while (start < dir.size()) {
      auto end = dir.find('/', start);
      if (end == std::string_view::npos) end = dir.size();
      if (end > start) segments.emplace_back(dir.substr(start, end - start));
      start = end + 1;
    }
  }
  // Drop a fragment or query.
  if (auto cut = rest.find_first_of("#?"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::size_t start = 0;
  // At start == rest.size() the segment is empty and adds nothing; the next start lies past the
  // end and stops the loop.
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view seg = rest.substr(start, end - start);
    if (seg == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.emplace_back(seg);
    }
    start = end + 1;
  }
  // An empty target, or one that is only a fragment such as "#top", adds no segments and so yields
  // the source's folder, "word" for "word/document.xml", not nullopt.
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

namespace {

// Relationship elements of a parsed .rels part: in its default namespace, else the standard one.
const char* rels_namespace(xmlDoc* doc) {
  xmlNode* r = root(doc);
  const char* n = ns_of(r);
  return *n ? n : ns::rels;
}

// Missing attributes become empty strings, and without TargetMode="External" a relationship counts
// as internal.
Relationship to_relationship(xmlNode* el) {
  Relationship rel;
  rel.id = attribute(el, nullptr, "Id").value_or("");
  rel.type = attribute(el, nullptr, "Type").value_or("");
  rel.target = attribute(el, nullptr, "Target").value_or("");
  rel.external = attribute(el, nullptr, "TargetMode").value_or("") == "External";
  return rel;
}

}  // namespace

std::vector<Relationship> read_relationships(const Package& package, std::string_view source_part) {
  std::vector<Relationship> out;
  const std::string* bytes = package.find(rels_part_for(source_part));
  if (!bytes) return out;
  XmlDoc doc = parse_xml(*bytes);
  for (xmlNode* el : children_named(root(doc.get()), rels_namespace(doc.get()), "Relationship"))
    out.push_back(to_relationship(el));
  return out;
}

bool relationship_type_is(std::string_view type, std::string_view suffix) {
  if (type == suffix) return true;
  // The slash before the suffix stops a match inside a longer word: "image" fits ".../image" but
  // not ".../bigimage". The strict size test comes first so that the index cannot fall below zero.
  return type.size() > suffix.size() && type.ends_with(suffix) && type[type.size() - suffix.size() - 1] == '/';
}

int remove_relationships(Package& package, std::string_view rels_member,
                         const std::function<bool(const Relationship&)>& pred, bool always_serialise,
                         bool standalone) {
  const std::string* bytes = package.find(rels_member);
  if (!bytes) return 0;
  XmlDoc doc = parse_xml(*bytes);
  int removed = 0;
  for (xmlNode* el : children_named(root(doc.get()), rels_namespace(doc.get()), "Relationship")) {
    // The predicate is called once for each Relationship, removed or not, so it may gather data as
    // it goes; drop_unused in embeddings.cc collects its targets this way.
    if (pred(to_relationship(el))) {
      remove_node(el);
      ++removed;
    }
  }
  if (removed > 0 || always_serialise) package.put(rels_member, serialize_xml(doc.get(), standalone));
  return removed;
}

int remove_content_type_overrides(Package& package, const std::function<bool(std::string_view)>& pred,
                                  bool always_serialise, bool standalone) {
  const std::string* bytes = package.find("[Content_Types].xml");
  if (!bytes) return 0;
  XmlDoc doc = parse_xml(*bytes);
  xmlNode* r = root(doc.get());
  const char* n = *ns_of(r) ? ns_of(r) : ns::content_types;
  int removed = 0;
  for (xmlNode* el : children_named(r, n, "Override")) {
    // The predicate gets PartName as written in the XML, where part names begin with "/", unlike
    // the package's member names.
    if (pred(attribute(el, nullptr, "PartName").value_or(""))) {
      remove_node(el);
      ++removed;
    }
  }
  if (removed > 0 || always_serialise) package.put("[Content_Types].xml", serialize_xml(doc.get(), standalone));
  return removed;
}

void remove_part(Package& package, std::string_view part_name) {
  // An owned copy, because the caller's view may refer to storage that the removals below change.
  const std::string name(part_name);
  package.remove(name);
  package.remove(rels_part_for(name));
  for (const std::string& member : package.names()) {
    if (!member.ends_with(".rels")) continue;
    // The source part of "dir/_rels/file.rels" is "dir/file"; of "_rels/.rels" the package.
    std::string source;
    auto pos = member.rfind("_rels/");
    if (pos != std::string::npos) source = member.substr(0, pos) + member.substr(pos + 6, member.size() - pos - 11);
    // Each target is resolved against its own source, so "media/a.png" from word/document.xml and
    // "../media/a.png" from a part in word/charts/ are both recognised as word/media/a.png.
    remove_relationships(package, member, [&](const Relationship& rel) {
      // An external target is not a part name, even if its text would resolve to one.
      if (rel.external) return false;
      auto resolved = resolve_target(source, rel.target);
      return resolved && *resolved == name;
    });
  }
  // The slash turns the member name into the PartName form. A part typed only by a Default
  // extension entry has no Override, and nothing is removed for it.
  remove_content_type_overrides(package, [&](std::string_view pn) { return pn == "/" + name; });
}

}  // namespace quorvel::ooxml
