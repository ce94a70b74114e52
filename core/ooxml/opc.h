// Open Packaging Conventions on top of Package: relationship parts, content types and
// part-name arithmetic. These are what let a writer remove a part "with its
// relationships and content-type overrides" in one call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ooxml/package.h"
#include "core/ooxml/xml.h"

namespace quorvel::ooxml {

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;  // TargetMode="External"
};

// "word/document.xml" -> "word/_rels/document.xml.rels"; "" (the package) -> "_rels/.rels".
std::string rels_part_for(std::string_view part_name);
// The part a relative target of `source_part` points to ("word/document.xml" + "../customXml/item1.xml"
// -> "customXml/item1.xml"; a leading "/" is package-absolute). nullopt when it climbs above the root.
std::optional<std::string> resolve_target(std::string_view source_part, std::string_view target);

// The relationships of a source part (empty when it has no .rels part). Throws XmlError.
std::vector<Relationship> read_relationships(const Package& package, std::string_view source_part);

// True when the relationship type is `suffix` or ends in "/" + suffix ("hyperlink", "comments").
bool relationship_type_is(std::string_view type, std::string_view suffix);

// Removes the Relationship elements of one .rels member for which `pred` holds; re-serialises
// the member only when something was removed (or always when `always_serialise`). Returns the
// number removed. A missing member removes nothing. Throws XmlError.
int remove_relationships(Package& package, std::string_view rels_member,
                         const std::function<bool(const Relationship&)>& pred, bool always_serialise = false,
                         bool standalone = false);

// Removes [Content_Types].xml Override elements whose PartName satisfies `pred`; same
// serialisation rule as remove_relationships. Throws XmlError.
int remove_content_type_overrides(Package& package, const std::function<bool(std::string_view)>& pred,
                                  bool always_serialise = false, bool standalone = false);

// Removes a part, its own .rels member, every relationship in the package whose resolved
// internal target is the part, and its content-type override.
void remove_part(Package& package, std::string_view part_name);

}  // namespace quorvel::ooxml
