// Embedded objects of Word and Excel packages: the parts under word/embeddings/ and
// xl/embeddings/ (OLE package parts such as a workbook pasted into a letter or the workbook
// behind a chart, and OLE binaries), and their removal with everything that shows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ooxml/package.h"

namespace quorvel::ooxml {

// What an embedded part holds, by its name: a Word or Excel package (.docx, .xlsx), or
// anything else.
enum class EmbeddedKind { kWord, kExcel, kOther };

struct EmbeddedPart {
  std::string part;
  EmbeddedKind kind = EmbeddedKind::kOther;
};

// The embedded parts of a package, in member order.
std::vector<EmbeddedPart> embedded_parts(const Package& package);

// Removes an embedded part together with what shows or names it: every relationship to it;
// in the parts holding those relationships the element that carries the object (w:object,
// an oleObject with its mc:AlternateContent wrapper, a chart's c:externalData) with the
// legacy VML shape that draws an oleObject; the preview pictures of those elements when no
// other relationship uses them; its content-type override. Throws XmlError for a damaged
// part.
void remove_embedded_part(Package& package, const std::string& part);

}  // namespace quorvel::ooxml
