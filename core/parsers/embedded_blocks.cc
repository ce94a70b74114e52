/*
 * Opens the Word and Excel parts inside a container, parses each with the parser for its kind, and
 * hands a callback either the parsed document or the reason it was refused. append_embedded_blocks
 * supplies such a callback, which moves the blocks into the container's ParsedDocument under
 * prefixed ids. Calls on one thread share a byte counter that only a call at depth 0 refills, so
 * work on a file has to begin there.
 */
#include "core/parsers/embedded_blocks.h"

#include "core/errors.h"
#include "core/ooxml/embeddings.h"
#include "core/parsers/docx_parser.h"
#include "core/parsers/xlsx_parser.h"

namespace quorvel {

using namespace ooxml;

// One package may expand to 128 MiB, so four at that limit use up the default budget of 512 MiB.
PackageLimits embedded_limits() {
  PackageLimits limits;
  limits.max_members = 5000;
  limits.max_member_size = 64ull << 20;
  limits.max_total_size = 128ull << 20;
  return limits;
}

namespace {

// What is left of kEmbeddedBudget for the file being read or written on this thread.
thread_local std::uint64_t budget_left = 0;

std::uint64_t expanded_size(const Package& package) {
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : package.members()) total += bytes.size();
  return total;
}

}  // namespace

void for_each_embedded_part(const Package& container, int depth, const std::function<void(EmbeddedReading&)>& visit,
                            std::uint64_t budget) {
  if (depth == 0) budget_left = budget;
  for (const EmbeddedPart& embedded : embedded_parts(container)) {
    EmbeddedReading reading;
    reading.part = embedded.part;
    if (embedded.kind == EmbeddedKind::kOther) {
      reading.reason = "not a Word or Excel document";
    } else if (depth + 1 > kMaxEmbeddingDepth) {
      // With kMaxEmbeddingDepth at 2, containers at depth 0 and 1 pass; at depth 2 the sum is 3
      // and the part is not even opened.
      reading.reason = "embedded too deep";
    } else {
      try {
        EmbeddedDocument document;
        document.part = embedded.part;
        document.package = Package::open_bytes(container.read(embedded.part), embedded_limits());
        const std::uint64_t size = expanded_size(document.package);
        // Compared before subtracting, because the unsigned counter would wrap. A refused package
        // costs nothing, so a smaller one after it may still fit; an accepted one stays charged
        // even if its parse fails.
        if (size > budget_left) throw PackageError("embedded packages exceed the budget of all");
        budget_left -= size;
        if (embedded.kind == EmbeddedKind::kWord) {
          document.format = "docx";
          document.parsed = parse_docx_package(document.package, embedded.part, depth + 1);
        } else {
          document.format = "xlsx";
          document.parsed = parse_xlsx_package(document.package, embedded.part, depth + 1);
        }
        // Set last, so a failure above leaves the document empty and only the reason filled.
        reading.document = std::move(document);
      } catch (const QuorvelError& e) {
        reading.reason = std::string("unreadable: ") + e.what();
      }
    }
    visit(reading);
  }
}

void append_embedded_blocks(const Package& container, std::string_view format_code, int depth,
                            ParsedDocument& parsed) {
  std::string read, removed;
  for_each_embedded_part(container, depth, [&](EmbeddedReading& reading) {
    if (!reading.document) {
      removed += (removed.empty() ? "" : "; ") + reading.part + " (" + reading.reason + ")";
      return;
    }
    read += (read.empty() ? "" : ", ") + reading.part;
    const std::string prefix = std::string(kEmbedPrefix) + reading.part + "/";
    for (TextBlock& block : reading.document->parsed.text_blocks) {
      // The part name keeps equal ids of different parts apart, and the table id takes the same
      // prefix so that cells of one table stay together.
      block.block_id = prefix + block.block_id;
      if (block.table)
        block.table = TableCellRef(prefix + block.table->table_id(), block.table->row(), block.table->col(),
                                   block.table->row_count(), block.table->col_count());
      parsed.text_blocks.push_back(std::move(block));
    }
    for (const Warning_& w : reading.document->parsed.warnings)
      parsed.warnings.emplace_back(w.code, reading.part + ": " + w.message, w.tier);
  });
  const std::string code(format_code);
  if (!read.empty())
    parsed.warnings.emplace_back(code + "_EMBEDDED_ANONYMIZED", "embedded documents anonymized: " + read,
                                 std::string(kTierInformational));
  if (!removed.empty())
    parsed.warnings.emplace_back(code + "_EMBEDDED_REMOVED", "embedded objects removed: " + removed,
                                 std::string(kTierInformational));
}

}  // namespace quorvel
