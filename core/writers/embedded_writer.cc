/*
 * Gives the documents embedded in a package the same treatment as their container. Each readable
 * one gets an entity map of its own, goes through the DOCX or XLSX writer and comes back as new
 * bytes, while the others are marked for removal. The results are collected during the walk and
 * applied to the container afterwards.
 */
#include "core/writers/embedded_writer.h"

#include "core/metadata/ooxml_cleaner.h"
#include "core/ooxml/embeddings.h"
#include "core/parsers/embedded_blocks.h"
#include "core/writers/docx_writer.h"
#include "core/writers/xlsx_writer.h"

namespace quorvel {

using namespace ooxml;

void write_embedded_parts(Package& container, int depth, const EntityTokenMap& mapping) {
  // Parts are changed after the walk, which reads the container as it was.
  std::vector<std::pair<std::string, std::string>> written;  // part -> new bytes; "" removes
  for_each_embedded_part(container, depth, [&](EmbeddedReading& reading) {
    if (!reading.document) {
      written.emplace_back(reading.part, "");
      return;
    }
    EmbeddedDocument& document = *reading.document;
    const std::string prefix = std::string(kEmbedPrefix) + reading.part + "/";
    EntityTokenMap own;
    for (const auto& [entity, token] : mapping) {
      const TextSpan& span = entity.span();
      // The inner writer knows only its own ids: for this part, "embed/{part}/body/p_0" becomes
      // "body/p_0", and the rest of the entity is carried over.
      if (!span.block_id().starts_with(prefix)) continue;
      own.set(Entity(entity.type(), entity.text(),
                     TextSpan(span.block_id().substr(prefix.size()), span.start(), span.end(), span.bbox(), span.page()),
                     entity.detector(), entity.language(), entity.normalized_text(), entity.confidence()),
              token);
    }
    // The depth grows by one, since these writers handle embedded parts of their own. The part
    // name stands in for both file names in error messages.
    const std::string bytes =
        document.format == "docx"
            ? write_docx_package(document.package, document.parsed, own, depth + 1, reading.part, reading.part)
            : write_xlsx_package(std::move(document.package), document.parsed, own, depth + 1, reading.part,
                                 reading.part);
    // The writer returns bytes, so they are opened again for the metadata cleaning, which
    // therefore works on the finished document.
    Package output = Package::open_bytes(bytes);
    clean_ooxml_metadata(output);
    written.emplace_back(reading.part, output.save());
  });
  for (auto& [part, bytes] : written) {
    if (bytes.empty())
      remove_embedded_part(container, part);
    else
      container.put(part, std::move(bytes));
  }
}

}  // namespace quorvel
