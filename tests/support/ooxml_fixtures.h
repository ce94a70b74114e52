// Minimal hand-written DOCX and XLSX packages for tests, so each test shows the exact XML
// it exercises.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/zip_builder.h"

namespace quorvel::testing {

// Bare attributes, to be pasted into a start tag after a space; they bind the w and r prefixes
// used by the fragments below.
inline const char* kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// An empty argument gives a valid part with no relationships, which is what docx_zip writes by
// default.
inline std::string rels_xml(const std::string& relationships) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + relationships +
         "</Relationships>";
}

// The type is only the last segment of the URI, such as "worksheet". An internal target is
// relative to the folder of the part that owns the relationships: "worksheets/sheet1.xml" in the
// workbook's list means xl/worksheets/sheet1.xml. An external one is marked so that it is not
// looked up in the package.
inline std::string rel(const std::string& id, const std::string& type, const std::string& target,
                       bool external = false) {
  return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
         type + "\" Target=\"" + target + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

// A Word package whose body is `body`; `doc_rels` are extra relationships of the document.
inline std::string docx_zip(const std::string& body, const std::vector<std::pair<std::string, std::string>>& extra = {},
                            const std::string& doc_rels = "") {
  std::vector<std::pair<std::string, std::string>> members = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels", rels_xml(rel("rId1", "officeDocument", "word/document.xml"))},
      {"word/document.xml", std::string("<w:document ") + kWordNs + "><w:body>" + body + "</w:body></w:document>"},
      {"word/_rels/document.xml.rels", rels_xml(doc_rels)},
  };
  // Extras are appended, not merged: one named "word/document.xml" would stand beside the built-in
  // member instead of replacing it.
  members.insert(members.end(), extra.begin(), extra.end());
  return make_zip(members);
}

// For further parts passed as extras: the root "hdr" gives a <w:hdr> element with both namespaces
// declared.
inline std::string word_part(const std::string& root, const std::string& content) {
  return "<w:" + root + " " + kWordNs + ">" + content + "</w:" + root + ">";
}

// Text and props are inserted as raw XML, so a test must write & as &amp; itself. The properties
// come before the text, as the schema orders them, and xml:space keeps leading and trailing spaces
// that a reader could otherwise drop.
inline std::string run(const std::string& text, const std::string& props = "") {
  return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
inline std::string para(const std::string& text) { return "<w:p>" + run(text) + "</w:p>"; }

inline const char* kSheetNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A workbook with the given worksheets (title, sheetData-and-more XML), shared strings and
// styles; `extra` members are appended.
inline std::string xlsx_zip(const std::vector<std::pair<std::string, std::string>>& sheets,
                            const std::vector<std::string>& shared_strings, const std::string& styles,
                            const std::vector<std::pair<std::string, std::string>>& extra = {},
                            const std::string& workbook_rels_extra = "") {
  std::string sheet_list, wb_rels, overrides;
  std::vector<std::pair<std::string, std::string>> members;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Sheets are numbered from 1, and this number ties three places together: for the first sheet,
    // r:id "rId1" in the workbook, the relationship "rId1", and the part sheet1.xml. The loop at
    // the end must name its members the same way.
    std::string n = std::to_string(i + 1);
    sheet_list += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    wb_rels += rel("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
    overrides += "<Override PartName=\"/xl/worksheets/sheet" + n +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  // Lettered ids cannot collide with the numbered sheet ids. Extra relationships must avoid both
  // kinds.
  wb_rels += rel("rIdS", "sharedStrings", "sharedStrings.xml") + rel("rIdY", "styles", "styles.xml") +
             workbook_rels_extra;
  members.push_back({"[Content_Types].xml",
                     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" + overrides +
                         "</Types>"});
  members.push_back({"_rels/.rels", rels_xml(rel("rId1", "officeDocument", "xl/workbook.xml"))});
  members.push_back({"xl/workbook.xml", std::string("<workbook ") + kSheetNs + "><sheets>" + sheet_list +
                                            "</sheets></workbook>"});
  members.push_back({"xl/_rels/workbook.xml.rels", rels_xml(wb_rels)});
  std::string sst = std::string("<sst ") + kSheetNs + ">";
  // Each string is the inner XML of its item, for example <t>Name</t>, which leaves room for rich
  // text runs. Cells refer to an item by its position, counted from 0, so the order given by the
  // test matters.
  for (const auto& s : shared_strings) sst += "<si>" + s + "</si>";
  members.push_back({"xl/sharedStrings.xml", sst + "</sst>"});
  members.push_back({"xl/styles.xml", std::string("<styleSheet ") + kSheetNs + ">" + styles + "</styleSheet>"});
  // The second half of each pair is everything inside the worksheet element, so the test supplies
  // the sheetData element itself and may put other elements around it.
  for (std::size_t i = 0; i < sheets.size(); ++i)
    members.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                       std::string("<worksheet ") + kSheetNs + ">" + sheets[i].second + "</worksheet>"});
  members.insert(members.end(), extra.begin(), extra.end());
  return make_zip(members);
}

}  // namespace quorvel::testing
