/*
 * Replaces findings inside the DOM of an HTML page and serialises the tree in the input's
 * encoding. write() parses the input again, so the element paths and value offsets stored with the
 * parsed document must fit this new tree; a path that leads nowhere or a range of the wrong length
 * raises WriteError. For each block the findings are sorted and checked, then each source fragment
 * rebuilds its slice of a text, tail or attribute value. Pictures in data URIs lose their metadata
 * next, and the page is encoded before the output file is opened.
 */
#include "core/writers/html_writer.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/metadata/image_metadata.h"
#include "core/parsers/html_parser.h"
#include "core/parsers/html_tree.h"
#include "core/parsers/plain_text.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "core/writers/plain_text_writer.h"

namespace quorvel {
namespace {

using Entry = std::pair<Entity, std::string>;

std::string span_text(const TextSpan& s) {
  return "[" + std::to_string(s.start()) + ":" + std::to_string(s.end()) + "]";
}

// The DOM value a fragment points at ("" when absent).
std::string read_value(xmlNode* node, const HtmlSourceFragment& f) {
  if (f.slot() == "text") return html::text_of(node);
  if (f.slot() == "tail") return html::tail_of(node);
  return html::attribute(node, f.attr_name().value_or("").c_str()).value_or("");
}

// The counterpart of read_value; both must pick the same place for a slot, with anything other
// than "text" and "tail" taken as an attribute.
void store_value(xmlNode* node, const HtmlSourceFragment& f, const std::string& value) {
  if (f.slot() == "text") {
    html::set_text(node, value);
  } else if (f.slot() == "tail") {
    html::set_tail(node, value);
  } else {
    html::set_attribute(node, f.attr_name().value_or(""), value);
  }
}

// Rebuilds the fragment's part of its DOM value: a finding is replaced by its token in the
// value where it starts; its characters in later values are dropped.
std::string rebuild_fragment(const HtmlSourceFragment& f, const utf8::OffsetMap& value,
                             const std::vector<const Entry*>& entries) {
  // Suppose "Mr An" covers block offsets [0,5), "na Li" covers [5,10), and the finding is [3,7).
  // The first fragment gives "Mr " plus the token. In the second the finding starts before ts, so
  // no token is written, the cursor moves to 7 and only " Li" is kept.
  const int ts = f.text_start();
  const int te = f.text_end();
  // Block offset -> value offset.
  auto chars = [&](int from, int to) {
    // A fragment may begin inside its value: with ts = 10 and value_start = 2, block offset 13 is
    // value offset 5.
    return value.slice(f.value_start() + (from - ts), f.value_start() + (to - ts));
  };
  std::string out;
  int cursor = ts;
  for (const Entry* entry : entries) {
    const TextSpan& span = entry->first.span();
    if (span.end() <= ts) continue;
    // Relies on the entries being sorted by start; the rest lie beyond this fragment.
    if (span.start() >= te) break;
    int overlap_start = std::max(span.start(), ts);
    int overlap_end = std::min(span.end(), te);
    if (overlap_start > cursor) out += chars(cursor, overlap_start);
    if (span.start() >= ts) out += entry->second;
    // The maximum stops a finding that lies inside an earlier one from moving the cursor back and
    // copying replaced characters out again.
    cursor = std::max(cursor, overlap_end);
  }
  if (cursor < te) out += chars(cursor, te);
  return out;
}

// Element paths to nodes, with each parent's child nodes listed once: rewriting only
// touches text nodes, so the lists stay valid, and a page with many findings among many
// siblings is not walked again for every fragment.
class PathResolver {
 public:
  explicit PathResolver(xmlNode* root) : root_(root) {}

  // Follows child indexes down from the root; an empty path gives the root itself. Returns null
  // where an index is out of range or the node to descend from is not an element.
  xmlNode* resolve(const std::vector<int>& path) {
    xmlNode* node = root_;
    for (int index : path) {
      if (!html::is_element(node) || index < 0) return nullptr;
      auto [it, inserted] = children_.try_emplace(node);
      if (inserted) it->second = html::child_nodes(node);
      if (static_cast<std::size_t>(index) >= it->second.size()) return nullptr;
      node = it->second[static_cast<std::size_t>(index)];
    }
    return node;
  }

 private:
  xmlNode* root_;
  std::unordered_map<xmlNode*, std::vector<xmlNode*>> children_;
};

// cp1251 output; a character the code page lacks (say from a numeric reference in the
// source) is written as a numeric character reference instead of failing the page.
std::string encode_cp1251_html(const std::string& text) {
  std::string out;
  // The usual case converts the whole text at once; only a failure leads to the
  // character-by-character pass, which starts again with an empty result.
  if (encode_cp1251(text, out)) return out;
  out.clear();
  std::string one;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(text, pos);
    if (encode_cp1251(std::string_view(text).substr(start, pos - start), one)) {
      out += one;
    } else {
      // The number is decimal: U+4E2D becomes "&#20013;".
      out += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
    }
  }
  return out;
}

}  // namespace

namespace {

// "data:image/jpeg;base64,..." (or png): the picture's EXIF, XMP, IPTC and comments go, as for
// the pictures of office documents; other sources stay as they are.
void strip_data_uri_image(xmlNode* element, const char* attribute_name) {
  const auto value = html::attribute(element, attribute_name);
  if (!value || value->size() < 16) return;
  std::string head = value->substr(0, std::min<std::size_t>(value->size(), 64));
  // Lower case serves the comparison only. The value is rebuilt from the original string, because
  // base64 distinguishes case.
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!head.starts_with("data:image/")) return;
  const auto comma = value->find(',');
  // ";base64" counts only before the first comma, where the media type and its parameters stand,
  // and within the 64 characters copied to `head`.
  if (comma == std::string::npos || head.substr(0, std::min(comma, head.size())).find(";base64") == std::string::npos)
    return;
  const auto bytes = base64::decode(std::string_view(*value).substr(comma + 1));
  if (!bytes) return;
  StrippedImage stripped = strip_image_metadata(*bytes);
  // The attribute is rewritten only if something was stripped; otherwise it keeps its original
  // encoding.
  if (stripped.result != ImageMetadataResult::kStripped) return;
  html::set_attribute(element, attribute_name, value->substr(0, comma + 1) + base64::encode(stripped.bytes));
}

// Loops over siblings and recurses into children, so the recursion is as deep as the page's
// nesting and does not grow with the number of siblings.
void strip_data_uri_image_metadata(xmlNode* node) {
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) {
      strip_data_uri_image(n, "src");
      strip_data_uri_image(n, "href");
    }
    if (n->children) strip_data_uri_image_metadata(n->children);
  }
}

}  // namespace

void HtmlWriter::write(const std::filesystem::path& input_path, const ParsedDocument& parsed,
                       const EntityTokenMap& mapping, const std::filesystem::path& output_path) const {
  DecodedPlainText decoded = read_text_input(input_path);
  std::optional<html::HtmlTree> parsed_tree;
  try {
    parsed_tree.emplace(html::HtmlTree::parse(decoded.text));
  } catch (const std::runtime_error& e) {
    throw ParseError(input_path.string() + ": failed to parse html (" + e.what() + ")");
  }
  html::HtmlTree& tree = *parsed_tree;
  PathResolver paths(tree.root());

  std::unordered_map<std::string, std::size_t> block_index;
  for (std::size_t i = 0; i < parsed.text_blocks.size(); ++i) block_index.emplace(parsed.text_blocks[i].block_id, i);

  for (auto& [id, entries] : group_by_block(mapping)) {
    auto found = block_index.find(id);
    std::optional<std::size_t> index;
    if (found != block_index.end()) index = found->second;
    if (!index) throw WriteError("missing parsed text for html block '" + id + "'");
    auto map_it = parsed.html_offset_map.find(id);
    if (map_it == parsed.html_offset_map.end()) throw WriteError("missing html offset map for block '" + id + "'");
    // Ascending order, which rebuild_fragment needs in order to stop early and to copy the text
    // between findings.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry* a, const Entry* b) { return a->first.span().start() < b->first.span().start(); });
    const int length = static_cast<int>(utf8::length(parsed.text_blocks[*index].text));
    // The spans of a block are checked before its first node is changed.
    for (const Entry* entry : entries) {
      const TextSpan& span = entry->first.span();
      if (span.end() > length)
        throw WriteError(id + ": span " + span_text(span) + " extends beyond block length " + std::to_string(length));
    }
    for (const auto& fragment : map_it->second.fragments) {
      xmlNode* node = paths.resolve(fragment.element_path());
      if (!node) throw WriteError("html offset map path " + html::path_to_string(fragment.element_path()) +
                                  " no longer exists");
      const std::string value = read_value(node, fragment);
      utf8::OffsetMap offsets(value);
      // Besides the bounds, the range must be as long in the value as in the block, because
      // rebuild_fragment converts offsets by a plain shift.
      if (fragment.value_start() < 0 || fragment.value_end() > offsets.size() ||
          fragment.value_start() > fragment.value_end() ||
          fragment.value_end() - fragment.value_start() != fragment.text_end() - fragment.text_start())
        throw WriteError("html offset map points outside a DOM value");
      // The text of the value on either side of the fragment is kept as it is.
      std::string rebuilt = std::string(offsets.slice(0, fragment.value_start())) +
                            rebuild_fragment(fragment, offsets, entries) +
                            std::string(offsets.slice(fragment.value_end(), offsets.size()));
      if (rebuilt != value) store_value(node, fragment, rebuilt);
    }
  }

  strip_data_uri_image_metadata(tree.root());

  // Whether the page gets a doctype follows the source text, not the tree.
  const std::string serialized = tree.serialize(html::starts_with_doctype(decoded.text));
  std::string encoded;
  if (decoded.encoding == "cp1251") {
    encoded = encode_cp1251_html(serialized);
  } else {
    encoded = encode_plain_text(serialized, decoded.encoding);
  }
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  out.close();
  // Closing flushes the stream, so this test also catches a failure to write the last buffered
  // bytes.
  if (!out) throw WriteError("failed to write " + output_path.string() + ": " + io::last_error_reason());
}

}  // namespace quorvel
