// Writing the tokens of slot blocks (parsers/part_blocks.h) back into the parts they were
// read from, each token in the piece of text where its finding starts.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/ooxml/package.h"
#include "core/parsers/part_blocks.h"
#include "core/writers/document_writer.h"

namespace quorvel {

// `root_of` gives the tree of a part, parsed once and kept (and serialised) by the caller.
// Throws WriteError "could not resolve slot block '{id}'" (an unknown part or slot) or "slot
// block '{id}' no longer matches its part"; ooxml::XmlError from `root_of`.
void write_slot_blocks(std::string_view prefix, const SlotPartClassifier& classify, const ParsedDocument& parsed,
                       const EntityTokenMap& mapping, const std::function<xmlNode*(const std::string&)>& root_of);

// The same on the members of a package, each changed member re-serialised in place.
void write_slot_blocks(ooxml::Package& package, std::string_view prefix, const SlotPartClassifier& classify,
                       const ParsedDocument& parsed, const EntityTokenMap& mapping);

}  // namespace quorvel
