/*
 * Removes traces of authors and editing from a DOCX or XLSX package. The path overload loads the
 * file into a Package, and the in-memory overload runs every step on that one object before it is
 * saved. Where a part is deleted, its content-type override and relationships are deleted as well,
 * so that nothing in the package refers to a missing part.
 */
#include "core/metadata/ooxml_cleaner.h"

#include <array>
#include <cstring>

#include "core/io/files.h"
#include "core/metadata/image_metadata.h"
#include "core/ooxml/opc.h"
#include "core/ooxml/xml.h"

namespace quorvel {
namespace {

using namespace ooxml;

// Elements are matched by namespace and local name, so the prefixes a file uses do not matter. A
// package without this part is left alone.
void clear_core_properties(Package& package) {
  const std::string* bytes = package.find("docProps/core.xml");
  if (!bytes) return;
  static const std::array<std::pair<const char*, const char*>, 8> cleared = {{
      {ns::dc, "creator"},
      {ns::cp, "lastModifiedBy"},
      {ns::dc, "title"},
      {ns::dc, "subject"},
      {ns::dc, "description"},
      {ns::cp, "keywords"},
      {ns::dcterms, "created"},
      {ns::dcterms, "modified"},
  }};
  XmlDoc doc = parse_xml(*bytes);
  for (xmlNode* el : child_elements(root(doc.get())))
    for (const auto& [n, local] : cleared)
      if (is_element(el, n, local)) set_text(el, "");
  package.put("docProps/core.xml", serialize_xml(doc.get()));
}

void clear_app_properties(Package& package) {
  const std::string* bytes = package.find("docProps/app.xml");
  if (!bytes) return;
  static const std::array<const char*, 5> cleared = {"Author", "Company", "Manager", "Template", "LastAuthor"};
  XmlDoc doc = parse_xml(*bytes);
  for (xmlNode* el : child_elements(root(doc.get()))) {
    // This element is removed whole, and `continue` keeps the removed node out of the comparisons
    // below.
    if (local_name(el) == "HLinks") {
      remove_node(el);
      continue;
    }
    for (const char* local : cleared)
      if (local_name(el) == local) set_text(el, "");
  }
  package.put("docProps/app.xml", serialize_xml(doc.get()));
}

// The target with leading "/" and then leading "../" sequences removed.
std::string_view strip_target(std::string_view target) {
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  while (target.starts_with("../")) target.remove_prefix(3);
  // Both "../customXml/item1.xml" and "/customXml/item1.xml" come out as "customXml/item1.xml", so
  // one prefix test serves relationships written from different folders.
  return target;
}

}  // namespace

// An exception part way leaves the package partly cleaned, so the caller should discard it then.
void clean_ooxml_metadata(Package& package) {
  clear_core_properties(package);
  clear_app_properties(package);
  // A saved preview picture shows the original first page.
  for (const Relationship& rel : read_relationships(package, ""))
    if (relationship_type_is(rel.type, "thumbnail") && !rel.external)
      if (auto target = resolve_target("", rel.target)) remove_part(package, *target);

  for (const std::string& name : package.names())
    if (name.starts_with("customXml/")) package.remove(name);
  // Part names in the content types start with a slash, unlike the member names above.
  remove_content_type_overrides(
      package, [](std::string_view pn) { return pn.starts_with("/customXml/"); }, true, true);

  // Parts other than the root can point to custom XML, so the members ending in ".rels" are
  // searched too.
  std::vector<std::string> rels_members = {"_rels/.rels"};
  for (const std::string& name : package.names())
    if (name.ends_with(".rels")) rels_members.push_back(name);
  for (const std::string& member : rels_members)
    remove_relationships(
        package, member,
        [](const Relationship& rel) { return strip_target(rel.target).starts_with("customXml/"); }, true, true);

  // A pivot cache names the user who last refreshed it.
  for (const std::string& name : package.names()) {
    if (!name.starts_with("xl/pivotCache/pivotCacheDefinition") || !name.ends_with(".xml")) continue;
    XmlDoc doc = parse_xml(package.read(name));
    // Definitions without the attribute are not serialized again and keep their exact bytes.
    if (!attribute(root(doc.get()), nullptr, "refreshedBy")) continue;
    remove_attribute(root(doc.get()), nullptr, "refreshedBy");
    package.put(name, serialize_xml(doc.get()));
  }

  // Pictures keep their pixels and lose what cameras and editors wrote about them.
  for (const std::string& name : package.names()) {
    if (name.find("/media/") == std::string::npos) continue;
    const std::string* bytes = package.find(name);
    if (!bytes) continue;
    StrippedImage stripped = strip_image_metadata(*bytes);
    // Only kStripped carries new bytes; storing any other result would replace the picture with an
    // empty part.
    if (stripped.result == ImageMetadataResult::kStripped) package.put(name, std::move(stripped.bytes));
  }

  if (package.has("docProps/custom.xml")) {
    package.remove("docProps/custom.xml");
    remove_content_type_overrides(
        package, [](std::string_view pn) { return pn == "/docProps/custom.xml"; }, true, true);
    // The target may be written relative or from the package root, so both spellings are compared.
    remove_relationships(
        package, "_rels/.rels",
        [](const Relationship& rel) { return rel.target == "docProps/custom.xml" || rel.target == "/docProps/custom.xml"; },
        true, true);
  }
}

void clean_ooxml_metadata(const std::filesystem::path& path) {
  Package package = Package::open_file(path);
  clean_ooxml_metadata(package);
  // save() finishes before the write begins, so an error in opening, cleaning or saving never
  // reaches the file.
  io::write_file_atomic(path, package.save());
}

}  // namespace quorvel
