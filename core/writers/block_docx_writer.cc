/*
 * Builds a new, minimal DOCX from parsed text blocks, with the entities in them replaced by their
 * tokens. Replacements are grouped by block and applied to a copy of each block's text; the
 * resulting blocks then become one paragraph apiece in a document tree parsed from a fixed
 * skeleton. That part and a set of constant parts are zipped in memory and written out at the end.
 * The input file is not opened, so its formatting, metadata and other parts do not reach the
 * output.
 */
#include "core/writers/block_docx_writer.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <unordered_set>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/ooxml/package.h"
#include "core/ooxml/xml.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

// Word refuses a package with a part whose type is not declared. A part added to the package below
// needs an entry here unless one of the two extension defaults fits it.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/><Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/><Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/><Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>)";

// Readers find the main document through this part, not by a fixed path. The targets are relative
// to the package root and must match the names used in put().
constexpr const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/></Relationships>)";

// Targets here are relative to the folder of word/document.xml, so "styles.xml" means
// word/styles.xml.
constexpr const char* kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/></Relationships>)";

// The paragraphs written below name no style, so their look comes from these defaults. Font size
// is in half-points, so 22 is 11 pt; spacing is in twentieths of a point, so 160 is 8 pt.
constexpr const char* kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/><w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style><w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont"><w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/><w:unhideWhenUsed/></w:style></w:styles>)";

// Compatibility mode 15 keeps Word from opening the result in its compatibility mode for older
// formats.
constexpr const char* kSettings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:defaultTabStop w:val="720"/><w:characterSpacingControl w:val="doNotCompress"/><w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat></w:settings>)";

// A constant with empty title and author fields, so no property of the source document is carried
// over.
constexpr const char* kCore =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title></dc:title><dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy><cp:revision>1</cp:revision></cp:coreProperties>)";

constexpr const char* kApp =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"><Application>Quorvel</Application><DocSecurity>0</DocSecurity></Properties>)";

// The main part of an empty document: a body holding only the section properties (A4).
constexpr const char* kEmptyDocument =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body><w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/><w:cols w:space="708"/></w:sectPr></w:body></w:document>)";

// Follows the character range of XML 1.0. A control character such as 0x0B cannot appear there
// even as an escape, and one left in would make the part unreadable.
bool allowed_in_xml(char32_t cp) {
  if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
  if (cp < 0x20) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

// Appends one paragraph whose run holds `text`: text pieces in w:t, tabs as w:tab, line
// breaks as w:br (the same mapping as a DOCX object model's run text).
void append_paragraph(xmlNode* body, xmlNode* sect_pr, std::string_view text) {
  // w:sectPr has to stay the last child of w:body, which is why it is passed along with the
  // parent.
  xmlNode* p = ooxml::new_element_like(body, "p", body, sect_pr);
  // The paragraph exists by now, so an empty block still keeps its place as an empty line.
  if (text.empty()) return;
  xmlNode* r = ooxml::new_element_like(body, "r", p);
  std::string piece;
  // Ends the current stretch of text. It must run before a tab or break is added, or the text
  // would land after it: "a\tb" gives w:t, w:tab, w:t.
  auto flush = [&] {
    if (piece.empty()) return;
    xmlNode* t = ooxml::new_element_like(body, "t", r);
    // Without xml:space="preserve", Word drops spaces at the ends of a w:t, joining words split
    // around a tab or break.
    xmlNodeSetSpacePreserve(t, 1);
    ooxml::set_text(t, piece);
    piece.clear();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    // next() moves pos past the character, so start to pos is its byte range. The length tells an
    // invalid byte, one byte long, from a real U+FFFD, which takes three bytes in UTF-8 and is
    // kept.
    char32_t cp = utf8::next(text, pos);
    if (cp == '\t') {
      flush();
      ooxml::new_element_like(body, "tab", r);
    } else if (cp == '\n' || cp == '\r') {
      flush();
      ooxml::new_element_like(body, "br", r);
      // CR LF counts as one break: the LF is skipped here, while a lone CR or LF gives a break of
      // its own.
      if (cp == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    } else if (cp == 0xFFFD && pos - start == 1) {
      // an invalid byte: nothing XML can carry
    } else if (allowed_in_xml(cp)) {
      piece.append(text.substr(start, pos - start));
    }
  }
  // Text after the last tab or break is still waiting in `piece`.
  flush();
}

std::string document_xml(const std::vector<std::pair<std::string, std::string>>& blocks) {
  ooxml::XmlDoc doc = ooxml::parse_xml(kEmptyDocument);
  xmlNode* body = ooxml::first_child_named(ooxml::root(doc.get()), ooxml::ns::w, "body");
  xmlNode* sect_pr = ooxml::first_child_named(body, ooxml::ns::w, "sectPr");
  // Block ids play no part in the output; the order of the vector is the order of the paragraphs.
  for (const auto& [id, text] : blocks) append_paragraph(body, sect_pr, text);
  return ooxml::serialize_xml(doc.get(), true);
}

}  // namespace

void write_document_from_blocks(const std::filesystem::path& output_path,
                                const std::vector<std::pair<std::string, std::string>>& blocks,
                                const std::string& fmt) {
  // Tested first, so an unsupported format leaves an existing output file as it was.
  if (fmt != "docx") throw NotImplementedError("format '" + fmt + "' not yet supported");
  ooxml::Package package;
  package.put("[Content_Types].xml", kContentTypes);
  package.put("_rels/.rels", kRootRels);
  package.put("word/document.xml", document_xml(blocks));
  package.put("word/_rels/document.xml.rels", kDocumentRels);
  package.put("word/styles.xml", kStyles);
  package.put("word/settings.xml", kSettings);
  package.put("docProps/core.xml", kCore);
  package.put("docProps/app.xml", kApp);
  std::string bytes;
  try {
    // The whole package is built in memory before the output is opened, so a failure here does not
    // truncate an existing file.
    bytes = package.save();
  } catch (const QuorvelError& e) {
    throw WriteError("failed to write " + output_path.string() + ": " + e.what());
  }
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close(), since buffered bytes may reach the disk only then. A failed open also
  // shows up here, because writing to an unopened stream sets its error state.
  if (!out) throw WriteError("failed to write " + output_path.string() + ": " + io::last_error_reason());
}

void BlockDocxWriter::write(const std::filesystem::path& /*input_path*/, const ParsedDocument& parsed,
                            const EntityTokenMap& mapping, const std::filesystem::path& output_path) const {
  using Entry = std::pair<Entity, std::string>;
  // Holds pointers into `mapping`, which outlives this call, so entities and tokens are not
  // copied.
  std::map<std::string, std::vector<const Entry*>> by_block;
  for (const auto& entry : mapping) by_block[entry.first.span().block_id()].push_back(&entry);

  std::vector<std::pair<std::string, std::string>> blocks;
  blocks.reserve(parsed.text_blocks.size());
  std::unordered_set<std::string> parsed_ids;
  for (const auto& block : parsed.text_blocks) {
    parsed_ids.insert(block.block_id);
    std::string text = block.text;
    auto it = by_block.find(block.block_id);
    if (it != by_block.end()) {
      auto entries = it->second;
      // Replacing from the end backwards keeps the earlier offsets valid. With spans [0:4] and
      // [9:12], putting a 10-character token in the first one first would make offset 9 point at
      // that token's last character.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const Entry* a, const Entry* b) { return a->first.span().start() > b->first.span().start(); });
      for (const Entry* entry : entries) {
        const TextSpan& span = entry->first.span();
        // Spans count characters while std::string counts bytes: in "é x" the x is character 2 but
        // byte 3. The map is rebuilt for each entry because the previous replacement changed the
        // text.
        utf8::OffsetMap offsets(text);
        // The end is exclusive, so a span reaching exactly to the end of the block is accepted.
        if (span.end() > offsets.size())
          throw WriteError(block.block_id + ": span [" + std::to_string(span.start()) + ":" +
                           std::to_string(span.end()) + "] extends beyond block length " +
                           std::to_string(offsets.size()));
        std::size_t b0 = offsets.byte_offset(span.start());
        std::size_t b1 = offsets.byte_offset(span.end());
        text.replace(b0, b1 - b0, entry->second);
      }
    }
    blocks.emplace_back(block.block_id, std::move(text));
  }
  // Runs once all block ids are known. An entity pointing to an absent block stops the write
  // before the output is opened, instead of being dropped silently.
  for (const auto& entry : mapping) {
    const std::string& id = entry.first.span().block_id();
    if (!parsed_ids.count(id)) throw WriteError("missing parsed text for block '" + id + "'");
  }
  write_document_from_blocks(output_path, blocks, "docx");
}

}  // namespace quorvel
