// Sanitising of Word packages before they are read or written: tracked changes are
// accepted, comments are removed with their parts, relationships and content-type
// overrides, and reviewer identities (word/people.xml, w:author attributes, formatting
// change records) are dropped, so neither deleted text nor comment text nor reviewer names
// reach a parser or an output.
#pragma once

#include <libxml/tree.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/ooxml/package.h"

namespace quorvel {

// True for "word/document.xml", "word/footnotes.xml", "word/endnotes.xml" and
// "word/header*.xml" / "word/footer*.xml".
bool is_word_text_part(std::string_view name);

// Accepts every tracked change below `root`, in place: deleted table rows, w:del and
// w:moveFrom go with their content (and the move range markers), then w:ins and w:moveTo
// are replaced by their children; formatting change records (w:rPrChange, w:pPrChange, ...)
// and cell insert/delete/merge markers are removed.
void accept_all_changes(xmlNode* root);
// Removes w:commentRangeStart, w:commentRangeEnd and w:commentReference below `root`.
void remove_comments(xmlNode* root);

// A sanitised copy of the package (members in the same order; throws ooxml::XmlError for a
// malformed text, relationship or content-types part).
ooxml::Package sanitize_docx_package(const ooxml::Package& package);
// The same from zip bytes / a file, returning zip bytes (throws ooxml::PackageError too).
std::string sanitize_docx_package_bytes(std::string_view bytes);
std::string sanitize_docx_package(const std::filesystem::path& path);

}  // namespace quorvel
