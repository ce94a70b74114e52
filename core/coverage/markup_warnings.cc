/*
 * Looks through HTML pages and RTF files for content that is left as it is, dropped or easily
 * missed, and returns it as tiered warnings. An HTML file is read, decoded and parsed, then walk
 * visits the tree once and sets flags in HtmlFindings, which scan_html turns into at most one
 * warning per kind. RTF is only searched as raw bytes. Suspicion of personal data rests on
 * looks_like_personal_data, a cheap test that also fires on harmless numbers.
 */
#include "core/coverage/markup_warnings.h"

#include <exception>
#include <string>

#include "core/io/files.h"
#include "core/parsers/html_parser.h"
#include "core/parsers/html_tree.h"
#include "core/parsers/plain_text.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

struct HtmlFindings {
  bool has_script = false;
  bool script_pii = false;
  bool comment_pii = false;
  bool meta_pii = false;
  bool hidden_text = false;
};

std::string attr_or_empty(const xmlNode* node, const char* name) { return html::attribute(node, name).value_or(""); }

// The style is folded and stripped of spaces first, so "Display: None" matches too. Only the
// element's own attributes count; rules in style sheets are not looked at.
bool is_hidden(const xmlNode* element) {
  if (html::attribute(element, "hidden")) return true;
  std::string style = unicode::fold_case(attr_or_empty(element, "style"));
  std::erase(style, ' ');
  return style.find("display:none") != std::string::npos;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A <meta> the writer keeps as it is (its content is not text for people: og:url, og:image,
// a contact field of an unknown vocabulary) whose content looks like personal data. Keys of
// the page-description vocabularies are judged by looks_like_personal_data; any other key
// only by an "@", so viewport and image sizes stay quiet.
bool kept_meta_looks_personal(const xmlNode* meta) {
  const std::string key = html::meta_key(meta);
  if (key.empty() || html::is_text_meta(key)) return false;
  const std::string content = attr_or_empty(meta, "content");
  if (content.find('@') != std::string::npos) return true;
  // A size such as og:image:width = 1200 has four characters and a digit, and would be taken for
  // personal data below.
  if (key.ends_with(":width") || key.ends_with(":height")) return false;
  for (std::string_view prefix : {"og:", "twitter:", "article:", "profile:", "book:", "dc.", "dcterms."})
    if (starts_with(key, prefix)) return looks_like_personal_data(content);
  return false;
}

// Goes along siblings in a loop and down into children by recursion, so stack use follows the
// depth of the page, not its length. Flags are never cleared, and a text check stops once its flag
// is set, which saves collecting text again.
void walk(const xmlNode* node, HtmlFindings& found) {
  for (; node; node = node->next) {
    if (node->type == XML_COMMENT_NODE) {
      if (!found.comment_pii && node->content &&
          looks_like_personal_data(reinterpret_cast<const char*>(node->content)))
        found.comment_pii = true;
      continue;
    }
    if (!html::is_element(node)) continue;
    const std::string tag = html::tag_name(node);
    if (tag == "script") {
      found.has_script = true;
      if (!found.script_pii && looks_like_personal_data(html::text_content(node))) found.script_pii = true;
    } else if (tag == "meta" && !found.meta_pii && kept_meta_looks_personal(node)) {
      found.meta_pii = true;
    }
    // An empty hidden element is not reported, as it has no text that a preview could fail to
    // show.
    if (!found.hidden_text && is_hidden(node) && !unicode::trim(html::text_content(node)).empty())
      found.hidden_text = true;
    walk(node->children, found);
  }
}

}  // namespace

// An "@" counts at any length, so "a@b" is true; otherwise "123" is too short, "1234" passes and
// "abcd" has no digit.
bool looks_like_personal_data(std::string_view value) {
  if (value.empty()) return false;
  if (value.find('@') != std::string_view::npos) return true;
  if (utf8::length(value) < 4) return false;
  std::size_t pos = 0;
  while (pos < value.size())
    if (unicode::is_digit(utf8::next(value, pos))) return true;
  return false;
}

std::vector<Warning_> scan_html(const std::filesystem::path& input_path) {
  std::vector<Warning_> warnings;
  try {
    std::string bytes = io::read_file(input_path);
    DecodedPlainText decoded = decode_plain_text_bytes(bytes, input_path.string());
    // A blank page has nothing to report and never reaches the parser.
    if (unicode::trim(decoded.text).empty()) return warnings;
    html::HtmlTree tree = html::HtmlTree::parse(decoded.text);
    HtmlFindings found;
    walk(tree.document()->children, found);
    // The two script warnings exclude each other: suspected personal data replaces the milder
    // notice that scripts are unchecked.
    if (found.script_pii) {
      warnings.emplace_back("HTML_SCRIPT_PII_SUSPECTED", "script content may contain PII and is not anonymized",
                            std::string(kTierUnsafe));
    } else if (found.has_script) {
      warnings.emplace_back("HTML_SCRIPT_UNCHECKED", "script content is not anonymized", std::string(kTierRisky));
    }
    if (found.comment_pii)
      warnings.emplace_back("HTML_COMMENT_PII_SUSPECTED", "HTML comment may contain PII and is not anonymized",
                            std::string(kTierUnsafe));
    if (found.meta_pii)
      warnings.emplace_back("HTML_META_PII_SUSPECTED", "HTML meta tag may contain PII and is not anonymized",
                            std::string(kTierUnsafe));
    if (found.hidden_text)
      warnings.emplace_back("HTML_HIDDEN_TEXT", "HTML hidden text is anonymized but may be invisible in preview",
                            std::string(kTierInformational));
  } catch (const std::exception&) {
    // Unreadable or unparsable: the parser reports the damage; the scan reports what it found.
  }
  return warnings;
}

std::vector<Warning_> scan_rtf(const std::filesystem::path& input_path) {
  std::vector<Warning_> warnings;
  // Added before the file is read, so it is returned even when reading fails.
  warnings.emplace_back("RTF_CONVERTED_TO_DOCX", "RTF input is converted to DOCX; source formatting is not preserved.",
                        std::string(kTierInformational));
  std::string bytes;
  try {
    bytes = io::read_file(input_path);
  } catch (const std::exception&) {
    return warnings;
  }
  // A plain substring search for the control words, without parsing the RTF; one warning covers
  // both, however many there are.
  if (bytes.find("\\object") != std::string::npos || bytes.find("\\pict") != std::string::npos)
    warnings.emplace_back("RTF_OBJECT_DROPPED", "RTF embedded objects or pictures are dropped during conversion.",
                          std::string(kTierRisky));
  return warnings;
}

}  // namespace quorvel
