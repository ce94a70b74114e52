// Writing the documents embedded in a Word or Excel package (parsers/embedded_blocks.h).
#pragma once

#include "core/ooxml/package.h"
#include "core/writers/document_writer.h"

namespace quorvel {

// For each embedded part of `container` (`depth` documents deep, 0 for a file): a document
// that for_each_embedded_part reads gets the tokens of its "embed/{part}/" entries of `mapping`
// through its own writer, loses its metadata (metadata/ooxml_cleaner.h) and replaces the
// part; any other part is removed with what shows it (ooxml/embeddings.h). Throws WriteError,
// ooxml::XmlError or ooxml::PackageError.
void write_embedded_parts(ooxml::Package& container, int depth, const EntityTokenMap& mapping);

}  // namespace quorvel
