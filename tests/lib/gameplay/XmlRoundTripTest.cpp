/*
 * Checks that a tree written to text and read back is the same tree, for trees built in code and
 * for parsed ones. ExpectRoundTrip does the comparison for both output styles; the tests only
 * supply trees that are hard to write, such as text resembling markup, nested namespaces or a root
 * without a declaration.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestHelpers.h"

using namespace Korvane;
using namespace Korvane::Testing;

namespace {

// Writes the tree (beautified and not) and reads it back: the same tree.
void ExpectRoundTrip(TQv_XmlDocument* ADocument) {
  const std::string expected = Dump(ADocument->root());
  for (bool beautify : {true, false}) {
    const std::string text = ADocument->saveToString(beautify);
    TDocumentPtr again = Parse(text);
    EXPECT_EQ(expected, Dump(again->root())) << text;
    // Writing the reloaded tree must give the identical text, which also catches differences that
    // Dump does not show.
    EXPECT_EQ(text, again->saveToString(beautify));
  }
}

TEST(XmlRoundTripTest, TextsThatLookLikeMarkup) {
  const std::string texts[] = {
      "a < b && c > d",  "\"quoted\" and 'single'", "&amp; stays &amp;", "]]> and <![CDATA[",
      " padded\t",       "\x01" "control\x1F", "\r\nlines\r\n", "\xC3\xA9\xF0\x9F\x90\x9F",
      "&#65; &unknown;",
  };
  for (const std::string& t : texts) {
    TDocumentPtr doc = NewDocument();
    TQv_XmlElement* decl = NewDeclaration(doc.get());
    decl->setRawValue(t);
    TQv_XmlElement* root = NewElement(doc.get(), decl, "root");
    root->setAttribute_raw("a", t);
    root->setAttribute_raw("b", "x");
    NewElement(doc.get(), root, "text")->setRawValue(t);
    NewElement(doc.get(), root, "CDATA", qvData)->setRawValue(t);
    // A second CDATA node right beside the first. The parser joins sections that touch, so the two
    // survive only if the writer keeps them apart.
    NewElement(doc.get(), root, "CDATA", qvData)->setRawValue(t);
    // XML has no way to escape "-->" inside a comment, so such a text could not come back
    // unchanged.
    if (t.find("-->") == std::string::npos) NewElement(doc.get(), root, "COMMENT", qvComment)->setRawValue(t);
    SCOPED_TRACE(t);
    ExpectRoundTrip(doc.get());
  }
}

TEST(XmlRoundTripTest, NamespacesAndTheirUse) {
  TDocumentPtr doc = Parse(
      "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><r xmlns:a='urn:a'><a:x a:at='1' xmlns:b='urn:b'><b:y b:q='2'/></a:x></r>");
  ExpectRoundTrip(doc.get());
}

TEST(XmlRoundTripTest, RootWithoutDeclaration) {
  TDocumentPtr doc = NewDocument();
  TQv_XmlElement* root = NewElement(doc.get(), nullptr, "dialogue");
  doc->setRoot(root);
  NewElement(doc.get(), root, "item")->setAttribute("id", "1");
  ExpectRoundTrip(doc.get());
}

}  // namespace
