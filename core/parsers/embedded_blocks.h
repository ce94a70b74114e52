// Documents embedded in Word and Excel documents (ooxml/embeddings.h): a .docx or .xlsx
// embedded part is read as a document of its own, and its blocks join the container's with
// ids "embed/{part}/{its own id}" (tables likewise), so detection reads them with the rest
// and one token stands for one surface in both. The writer writes such a part back through
// its own writer (writers/embedded_writer.h).
//
// Any other embedded object (an OLE binary, a PDF, a presentation), a package that does not
// open or parse within embedded_limits(), one nested more than kMaxEmbeddingDepth documents
// deep, and any package once the embedded packages opened for one file (at every depth)
// exceed kEmbeddedBudget bytes in all, is removed by the writer, with what shows it. Warnings (informational,
// naming the parts): {FORMAT}_EMBEDDED_ANONYMIZED for the documents read,
// {FORMAT}_EMBEDDED_REMOVED for the parts removed; a read document's own warnings follow,
// each message led by its part name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "core/ooxml/package.h"

namespace quorvel {

inline constexpr std::string_view kEmbedPrefix = "embed/";
// A document embedded in a document embedded in the file is read; one level further is not.
inline constexpr int kMaxEmbeddingDepth = 2;

// Tighter than a file's own limits, as nesting multiplies them.
ooxml::PackageLimits embedded_limits();
// Uncompressed bytes of all embedded packages opened while reading (or writing) one file: a
// file of many small packages that each expand is refused as a whole, not one at a time. The
// count starts again at each depth-0 call on the thread.
inline constexpr std::uint64_t kEmbeddedBudget = 512ull << 20;

struct EmbeddedDocument {
  std::string part;
  std::string format;  // "docx" or "xlsx"
  ooxml::Package package;
  ParsedDocument parsed;
};

struct EmbeddedReading {
  std::string part;
  std::optional<EmbeddedDocument> document;  // nullopt: the part is removed
  std::string reason;                         // why it is removed
};

// Visits the embedded parts of a container `depth` documents deep (0 for a file) in member
// order, each read or not; one package is held at a time. A depth-0 call starts the count
// at `budget`.
void for_each_embedded_part(const ooxml::Package& container, int depth,
                            const std::function<void(EmbeddedReading&)>& visit,
                            std::uint64_t budget = kEmbeddedBudget);

// Appends the blocks and warnings of for_each_embedded_part; `format_code` is "DOCX" or "XLSX".
void append_embedded_blocks(const ooxml::Package& container, std::string_view format_code, int depth,
                            ParsedDocument& parsed);

}  // namespace quorvel
