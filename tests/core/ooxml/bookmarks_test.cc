/*
 * Checks which bookmarks of a Word document count as the user's own, how their names read as text,
 * and that renaming a bookmark or a document variable also changes the fields and links that refer
 * to it. Each test parses a small document, lets the functions change the tree in place and looks
 * for the expected pieces in the serialized XML. Bookmarks and document variables are separate
 * sets of names, so each kind of field follows its own.
 */
#include "core/ooxml/bookmarks.h"

#include <gtest/gtest.h>

#include "core/ooxml/xml.h"

namespace quorvel::ooxml::word {
namespace {

const std::string kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

TEST(Bookmarks, UserBookmarksAndTheirReading) {
  XmlDoc doc = parse_xml("<w:document " + kW + "><w:body><w:p><w:bookmarkStart w:id=\"0\" w:name=\"_Toc12\"/>"
                         "<w:bookmarkStart w:id=\"1\" w:name=\"Eleanor_Whitcombe\"/><w:bookmarkStart w:id=\"2\" "
                         "w:name=\"_GoBack\"/><w:bookmarkStart w:id=\"3\" w:name=\"Fees\"/></w:p></w:body></w:document>");
  std::vector<std::string> names;
  // Names with a leading underscore, such as "_Toc12" and "_GoBack", are Word's own and are
  // skipped here, while bookmark_names below returns all four.
  for (xmlNode* b : user_bookmarks(root(doc.get()))) names.push_back(attribute(b, ns::w, "name").value_or(""));
  EXPECT_EQ(names, (std::vector<std::string>{"Eleanor_Whitcombe", "Fees"}));
  EXPECT_EQ(bookmark_reading("Eleanor_Whitcombe"), "Eleanor Whitcombe");
  EXPECT_EQ(bookmark_names(root(doc.get())).size(), 4u);
}

// The bookmark and every reference follow; a longer name that only begins with the old one,
// and text outside fields, stay.
TEST(Bookmarks, RenameFollowsReferences) {
  XmlDoc doc = parse_xml(
      "<w:document " + kW + "><w:body><w:p><w:bookmarkStart w:id=\"1\" w:name=\"Whitcombe\"/>"
      "<w:bookmarkStart w:id=\"2\" w:name=\"Whitcombe_2\"/><w:r><w:t>Whitcombe</w:t></w:r></w:p><w:p>"
      "<w:r><w:instrText xml:space=\"preserve\"> REF Whitcombe \\h </w:instrText></w:r>"
      "<w:fldSimple w:instr=\" PAGEREF Whitcombe_2 \"/><w:fldSimple w:instr=\"HYPERLINK \\l &quot;Whitcombe&quot;\"/>"
      "<w:hyperlink w:anchor=\"Whitcombe\"/></w:p></w:body></w:document>");
  rename_bookmarks({root(doc.get())}, {{"Whitcombe", "Bookmark1"}});
  const std::string out = serialize_xml(doc.get());
  // The kept pieces are listed beside the changed ones, so a plain search and replace over the XML
  // would fail: it would also hit "Whitcombe_2" and the visible text. Quotes inside an attribute
  // come back from the serializer as &quot;.
  for (const char* expected : {"w:name=\"Bookmark1\"", "w:name=\"Whitcombe_2\"", "<w:t>Whitcombe</w:t>",
                               "> REF Bookmark1 \\h </w:instrText>", "w:instr=\" PAGEREF Whitcombe_2 \"",
                               "w:instr=\"HYPERLINK \\l &quot;Bookmark1&quot;\"", "w:anchor=\"Bookmark1\""})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
}

TEST(Bookmarks, DocumentVariablesFollowedByTheirFieldsOnly) {
  XmlDoc settings = parse_xml("<w:settings " + kW + "><w:docVars><w:docVar w:name=\"Petrov\" w:val=\"x\"/>"
                              "</w:docVars></w:settings>");
  XmlDoc doc = parse_xml("<w:document " + kW + "><w:body><w:p><w:r><w:instrText> DOCVARIABLE Petrov </w:instrText>"
                         "</w:r><w:r><w:instrText> REF Petrov </w:instrText></w:r></w:p></w:body></w:document>");
  // The variable is declared in the settings part and used in the document part, so both trees go
  // into one call. Renaming just one of them would leave a field that points to no variable.
  rename_document_variables(root(settings.get()), {root(doc.get())}, {{"Petrov", "Variable1"}});
  EXPECT_NE(serialize_xml(settings.get()).find("w:name=\"Variable1\""), std::string::npos);
  const std::string out = serialize_xml(doc.get());
  EXPECT_NE(out.find("> DOCVARIABLE Variable1 <"), std::string::npos) << out;
  EXPECT_NE(out.find("> REF Petrov <"), std::string::npos) << out;  // a bookmark of the same name is another thing
}

}  // namespace
}  // namespace quorvel::ooxml::word
