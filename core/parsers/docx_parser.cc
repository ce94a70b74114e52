/*
 * Turns a docx package into a ParsedDocument. DocxParser::parse opens the file and hands over to
 * parse_docx_package, which refuses encrypted input, sanitises the package, checks the main part
 * and builds a WordDocument. It then appends blocks in a fixed order: paragraphs, slot texts,
 * embedded content, bookmark names and variable names. Errors caught on the way are rethrown as
 * ParseError with the document's name in front.
 */
#include "core/parsers/docx_parser.h"

#include "core/errors.h"
#include "core/ooxml/bookmarks.h"
#include "core/ooxml/wordprocessing.h"
#include "core/ooxml/xml.h"
#include "core/parsers/docx_blocks.h"
#include "core/parsers/docx_xml.h"
#include "core/parsers/embedded_blocks.h"
#include "core/parsers/part_blocks.h"
#include "core/text/unicode.h"

#include <unordered_set>

namespace quorvel {

using namespace ooxml;

namespace {

// Whether a text box of the body, a header, a footer or a note holds a paragraph the walk
// did not read (one anchored where the block model does not look): its text would stay.
bool has_unread_text_box(word::WordDocument& document, const std::unordered_set<const xmlNode*>& read) {
  // A part shared by several sections can be listed more than once, which repeats work but does
  // not change the answer.
  std::vector<xmlNode*> roots = {document.body()};
  for (const auto& section : document.sections())
    for (const std::string& part : section.parts)
      if (!part.empty())
        if (xmlNode* r = document.part_root(part)) roots.push_back(r);
  for (const char* notes : {"word/footnotes.xml", "word/endnotes.xml"})
    if (xmlNode* r = document.part_root(notes)) roots.push_back(r);
  // Nodes are compared by address, so `read` must have been filled from this same WordDocument.
  // Paragraphs with only whitespace do not count as unread.
  for (xmlNode* r : roots)
    for (xmlNode* box : descendants_named(r, ns::w, "txbxContent"))
      for (xmlNode* paragraph : word::nested_paragraphs(box))
        if (!read.count(paragraph) && !unicode::trim(word::paragraph_text(paragraph)).empty()) return true;
  return false;
}

}  // namespace

ParsedDocument DocxParser::parse(const std::filesystem::path& path) const {
  Package input;
  try {
    input = Package::open_file(path);
  } catch (const PackageError& e) {
    throw ParseError(path.string() + ": invalid docx package (" + e.what() + ")");
  }
  // Stands outside the try block because parse_docx_package words its own errors.
  return parse_docx_package(input, path.string(), 0);
}

ParsedDocument parse_docx_package(const Package& input, const std::string& p, int depth) {
  // Either member alone is enough, and the test comes before any part is parsed as XML.
  if (input.has("EncryptedPackage") || input.has("EncryptionInfo")) throw EncryptedFileError(p, "IRM-protected docx");

  Package sanitized;
  try {
    sanitized = sanitize_docx_package(input);
  } catch (const QuorvelError& e) {
    // The sanitising error does not say which part failed, so the text parts are parsed again one
    // by one, and the first that fails is named. If all of them parse, the general message below
    // is used.
    for (const auto& [name, bytes] : input.members()) {
      if (!is_word_text_part(name)) continue;
      try {
        parse_xml(bytes);
      } catch (const XmlError& culprit) {
        throw ParseError(p + ": malformed " + name + " (" + culprit.what() + ")");
      }
    }
    throw ParseError(p + ": failed to sanitize docx package (" + e.what() + ")");
  }

  // Points into `sanitized`, which is moved into the document further down, so it must not be used
  // after that.
  const std::string* document_xml = sanitized.find("word/document.xml");
  if (!document_xml) throw ParseError(p + ": missing word/document.xml");
  try {
    // This tree serves only the check, giving malformed XML and a missing body messages of their
    // own before the model is built.
    XmlDoc doc = parse_xml(*document_xml);
    if (!first_child_named(root(doc.get()), ns::w, "body"))
      throw ParseError(p + ": missing w:body element in word/document.xml");
  } catch (const XmlError& e) {
    throw ParseError(p + ": malformed word/document.xml (" + e.what() + ")");
  }

  // Optional, so that construction can sit inside the try block while the document lives on after
  // it.
  std::optional<word::WordDocument> document;
  try {
    document.emplace(std::move(sanitized));
  } catch (const QuorvelError& e) {
    throw ParseError(p + ": DocModel rejected package (" + e.what() + ")");
  }

  ParsedDocument parsed;
  parsed.format = "docx";
  std::unordered_set<const xmlNode*> read;
  try {
    walk_docx_paragraphs(*document, [&](const DocxParagraphVisit& v) {
      TextBlock block;
      block.block_id = v.block_id;
      // Text and run offsets come from the same pass, so the offsets fit block.text.
      block.runs = docx_run_bookkeeping(v.paragraph, &block.text);
      block.table = v.table;
      parsed.text_blocks.push_back(std::move(block));
      read.insert(v.paragraph);
    });
    // Needs the finished walk, since `read` is complete only then. A hit adds a warning and
    // parsing goes on.
    if (has_unread_text_box(*document, read))
      parsed.warnings.emplace_back("DOCX_TEXTBOX_UNSUPPORTED", "textbox content is not anonymized", "risky");
    append_slot_blocks(document->package(), kDocxPartPrefix, ooxml::docx_slot_part_kind, parsed.text_blocks);
    // Passes the nesting depth on, so that documents embedded in this one can be counted from it.
    append_embedded_blocks(document->package(), "DOCX", depth, parsed);
    for (const std::string& name : document->package().names()) {
      if (!is_word_text_part(name)) continue;
      // k restarts in each part, which is why the id carries the part name:
      // "docx-bookmark/word/document.xml/0". These blocks have no runs, as a name is an attribute
      // and not paragraph text.
      const std::vector<xmlNode*> marks = word::user_bookmarks(document->part_root(name));
      for (std::size_t k = 0; k < marks.size(); ++k)
        parsed.text_blocks.push_back(TextBlock{std::string(kDocxBookmarkPrefix) + name + "/" + std::to_string(k),
                                               word::bookmark_reading(attribute(marks[k], ns::w, "name").value_or("")),
                                               {}, std::nullopt});
    }
    // The settings part is optional. Variable names go through the same bookmark_reading as
    // bookmark names.
    if (xmlNode* settings = document->part_root("word/settings.xml")) {
      const std::vector<xmlNode*> vars = word::document_variables(settings);
      for (std::size_t k = 0; k < vars.size(); ++k)
        parsed.text_blocks.push_back(TextBlock{std::string(kDocxVariablePrefix) + "word/settings.xml/" + std::to_string(k),
                                               word::bookmark_reading(attribute(vars[k], ns::w, "name").value_or("")),
                                               {}, std::nullopt});
    }
  } catch (const XmlError& e) {
    throw ParseError(p + ": DocModel rejected package (" + e.what() + ")");
  }
  return parsed;
}

}  // namespace quorvel
