/*
 * Builds small XML trees in memory, saves them and compares the outcome with exact text, exact
 * error messages or a parsed copy of the tree. A tree hangs either under a declaration node, which
 * NewDeclaration makes the document's root, or under an element passed to setRoot. The flag given
 * to saveToString or saveToStream chooses between indented and compact text. Refused trees are
 * recognised by the message of EQv_XmlStoringError, and the loops then remove the offending node
 * so that the next case starts from a tree that can be written.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestHelpers.h"
#include "platform/rtl/Streams.h"
#include "platform/graphics/Types3D.h"

using namespace Korvane;
using namespace Korvane::Testing;

namespace {

std::string FromHex(const std::string& AHex) {
  std::string out;
  // Each step covers two digits and one separator, so "3C 3F" gives 0x3C at i = 0 and 0x3F at i =
  // 3. Digits without separators would be skipped; a trailing space does no harm, as the loop then
  // ends.
  for (size_t i = 0; i + 1 < AHex.size(); i += 3) out += static_cast<char>(std::stoi(AHex.substr(i, 2), nullptr, 16));
  return out;
}

class XmlWriterTest : public testing::Test {
 protected:
  // gtest builds a new fixture for each test, so nodes, file name and settings never carry over
  // from one test to another.
  TDocumentPtr doc = NewDocument();
};

TEST_F(XmlWriterTest, WorkedExampleByteForByte) {
  TQv_XmlElement* decl = NewDeclaration(doc.get());
  // The root element is a child of the declaration node, yet it is written after the declaration
  // and without a tab. Indentation starts with the root element's own children.
  TQv_XmlElement* root = NewElement(doc.get(), decl, "root");
  root->addAttribute("a", 1);
  NewElement(doc.get(), root, "child")->setRawValue("hello");
  NewElement(doc.get(), root, "empty");

  const std::string expected = FromHex(
      "3C 3F 78 6D 6C 20 76 65 72 73 69 6F 6E 3D 22 31 2E 30 22 20 65 6E 63 6F 64 69 6E 67 3D 22 55 54 46 2D 38 22 "
      "20 73 74 61 6E 64 61 6C 6F 6E 65 3D 22 79 65 73 22 3F 3E 0D 0A 3C 72 6F 6F 74 20 61 3D 22 31 22 3E 0D 0A 09 "
      "3C 63 68 69 6C 64 3E 68 65 6C 6C 6F 3C 2F 63 68 69 6C 64 3E 0D 0A 09 3C 65 6D 70 74 79 20 2F 3E 0D 0A 3C 2F "
      "72 6F 6F 74 3E 0D 0A ");
  // Checked first, so that a slip in the table stops the test here instead of looking like a
  // difference in the writer.
  ASSERT_EQ(115u, expected.size());
  EXPECT_EQ(expected, doc->saveToString(true));
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><root a=\"1\"><child>hello</child>"
      "<empty /></root>",
      doc->saveToString(false));
}

TEST_F(XmlWriterTest, ElementLayoutCases) {
  TQv_XmlElement* root = NewElement(doc.get(), nullptr, "r");
  doc->setRoot(root);
  // Text and children: the text right after ">", the children after it.
  root->setRawValue("t");
  TQv_XmlElement* a = NewElement(doc.get(), root, "a");
  EXPECT_EQ("<r>t\r\n\t<a />\r\n</r>\r\n", doc->saveToString(true));
  // The child list exists but is empty: the end tag still on its own line.
  root->remove(a);
  ASSERT_NE(nullptr, root->nodes());
  EXPECT_EQ("<r>t\r\n</r>\r\n", doc->saveToString(true));
  // remove(a) left an empty child list behind; clear() drops the list itself and keeps the text
  // "t". The layout follows whether the list exists, not how many children it holds.
  root->clear();
  EXPECT_EQ(nullptr, root->nodes());
  EXPECT_EQ("<r>t</r>\r\n", doc->saveToString(true));
}

TEST_F(XmlWriterTest, DeclarationWritesExactlyItsThreeAttributes) {
  const struct {
    const char* Version;
    const char* Encoding;
    bool Other;
    const char* Expected;
  } cases[] = {
      {"1.1", nullptr, false, "<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"yes\"?>"},
      {"1.0", "latin1", true, "<?xml version=\"1.0\" encoding=\"latin1\" standalone=\"yes\"?>"},
      {nullptr, nullptr, true, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"},
  };
  // A null entry means the attribute is not set. They are added in the order other, encoding,
  // version but come out as version, encoding, standalone: the writer picks them by name, drops
  // "other" and fills the gaps with 1.0, UTF-8 and yes.
  for (const auto& c : cases) {
    TDocumentPtr d = NewDocument();
    TQv_XmlElement* decl = NewElement(d.get(), nullptr, "xml", qvDocument);
    d->setRoot(decl);
    if (c.Other) decl->addAttribute("other", "x");
    if (c.Encoding) decl->addAttribute("encoding", c.Encoding);
    if (c.Version) decl->addAttribute("version", c.Version);
    EXPECT_EQ(c.Expected, d->saveToString(false));
  }
}

TEST_F(XmlWriterTest, NothingWithoutRootOrStream) {
  EXPECT_EQ("", doc->saveToString(true));
  NewDeclaration(doc.get());
  doc->saveToStream(nullptr, true);  // does nothing
  // The three old bytes must be gone from the result: the text replaces the stream's content
  // rather than following it.
  TStringStream stream("old");
  doc->saveToStream(&stream, false);
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", stream.DataString());
}

TEST_F(XmlWriterTest, FlushSetsTheStreamSize) {
  TQv_XmlElement* root = NewElement(doc.get(), nullptr, "a");
  doc->setRoot(root);
  // The old content is far longer than the five bytes of "<a />". If the size were not set after
  // writing, 195 of the x characters would still follow the new text.
  TStringStream stream(std::string(200, 'x'));
  doc->saveToStream(&stream, false);
  EXPECT_EQ("<a />", stream.DataString());
  EXPECT_EQ(5, stream.Position());
}

TEST_F(XmlWriterTest, ValuesAreWrittenInTheirTextForm) {
  TQv_XmlElement* e = NewElement(doc.get(), nullptr, "e");
  doc->setRoot(e);
  // A float is widened to double before it becomes text, so the error of 0.1f shows within the
  // fifteen significant digits, while the double 0.1 rounds back to "0.1".
  e->addAttribute("s", 0.1f);
  e->addAttribute("d", 0.1);
  e->addAttribute("b", true);
  e->addAttribute("i", -42);
  e->addAttribute("small", 0.000001);
  e->addAttribute("text", "007");
  EXPECT_EQ("0.100000001490116", e->attribute_raw("s"));
  EXPECT_EQ("0.1", e->attribute_raw("d"));
  EXPECT_EQ("True", e->attribute_raw("b"));
  EXPECT_EQ("-42", e->attribute_raw("i"));
  EXPECT_EQ("1E-6", e->attribute_raw("small"));
  // addAttribute keeps a text, writing through attribute normalises it.
  EXPECT_EQ("007", e->attribute_raw("text"));
  e->setAttribute("text", "007");
  EXPECT_EQ("7", e->attribute_raw("text"));
  // An empty value and a record have no plain text form; a fixed placeholder is stored for them
  // and no error is raised.
  e->setValue(TValue());
  EXPECT_EQ("(empty)", e->getRawValue());
  e->setValue(TValue::From(TPoint{1, 2}));
  EXPECT_EQ("(record)", e->getRawValue());
}

TEST_F(XmlWriterTest, UnwritableNodesFailBeforeWritingThem) {
  TQv_XmlElement* decl = NewDeclaration(doc.get());
  TQv_XmlElement* root = NewElement(doc.get(), decl, "root");
  TQv_XmlElement* bad = NewElement(doc.get(), root, "DOCTYPE", qvDocType);
  // The %s proves that the file name enters the message as plain text. Used as a format string it
  // would be expanded instead of appearing unchanged.
  doc->setFilename("50%s.xml");
  try {
    doc->saveToString(true);
    FAIL() << "no error";
  } catch (const EQv_XmlStoringError& e) {
    EXPECT_STREQ("invalid node kind [\"50%s.xml\" at 0]", e.what());
  }
  bad->setKind(qvAttribute);
  EXPECT_THROW(doc->saveToString(true), EQv_XmlStoringError);
  // Left in the tree, this node would raise its own error and hide the ones the cases below
  // expect.
  root->remove(bad);

  // Names, prefixes and comments that could not be read back.
  const struct {
    const char* Prefix;
    const char* Name;
    TQv_XmlNodeKind Kind;
    const char* Text;
    const char* Message;
  } cases[] = {
      {"", "a b", qvDefault, "", "invalid node name \"a b\" [\"50%s.xml\" at 0]"},
      {"", "", qvDefault, "", "invalid node name \"\" [\"50%s.xml\" at 0]"},
      {"x", "a", qvDefault, "", "namespace \"x\" not defined for tag \"a\" [\"50%s.xml\" at 0]"},
      {"", "c", qvComment, "a-->b", "invalid comment text - \"-->\" not allowed [\"50%s.xml\" at 0]"},
      {"", "xml", qvDocument, "", "invalid node kind [\"50%s.xml\" at 0]"},
  };
  for (const auto& c : cases) {
    TQv_XmlElement* e = QvXmlElementClass(doc.get(), root, c.Prefix, c.Name);
    e->setKind(c.Kind);
    e->setRawValue(c.Text);
    try {
      doc->saveToString(false);
      // ADD_FAILURE records the failure and goes on, where FAIL would leave the test and skip the
      // remaining cases.
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EQv_XmlStoringError& err) {
      EXPECT_EQ(c.Message, std::string(err.what()));
    }
    root->remove(e);
  }
}

// Text that would read back as something else (U+FFFD for bytes that are
// not UTF-8, a document cut short for NUL) is refused with the node's name.
TEST_F(XmlWriterTest, ValuesThatWouldNotReadBackAreRefused) {
  // The bytes break UTF-8 in different ways: \xC3 is a lead byte with nothing after it,
  // \xED\xA0\x80 encodes the surrogate U+D800, \xFF never occurs, \x80 is a continuation byte
  // without a lead, and \xC0\xAF is an overlong form of "/".
  const struct {
    TQv_XmlNodeKind Kind;
    bool Attribute;
    // A std::string and not a const char*, because "a\0b" contains a NUL and needs its length of 3
    // given.
    std::string Text;
    const char* Message;
  } cases[] = {
      {qvDefault, false, "caf\xE9", "invalid text of node \"x:item\" - not valid UTF-8 [\"t.xml\" at 0]"},
      {qvDefault, false, "\xC3", "invalid text of node \"x:item\" - not valid UTF-8 [\"t.xml\" at 0]"},
      {qvDefault, false, "\xED\xA0\x80", "invalid text of node \"x:item\" - not valid UTF-8 [\"t.xml\" at 0]"},
      {qvDefault, false, std::string("a\0b", 3), "invalid text of node \"x:item\" - NUL character [\"t.xml\" at 0]"},
      {qvData, false, "\xFF", "invalid text of node \"x:item\" - not valid UTF-8 [\"t.xml\" at 0]"},
      {qvComment, false, "\x80", "invalid text of node \"x:item\" - not valid UTF-8 [\"t.xml\" at 0]"},
      {qvDefault, true, "\xC0\xAF", "invalid text of node \"x:at\" - not valid UTF-8 [\"t.xml\" at 0]"},
  };
  doc->setFilename("t.xml");
  TQv_XmlElement* root = NewElement(doc.get(), nullptr, "root");
  doc->setRoot(root);
  // The prefix has to be declared here, since a tag with an undeclared prefix is refused for that
  // reason alone, as the test above shows.
  TQv_XmlNamespace::Create(doc.get(), root, "", "x")->setRawValue("urn:x");
  for (const auto& c : cases) {
    TQv_XmlElement* e = QvXmlElementClass(doc.get(), root, "x", "item");
    e->setKind(c.Kind);
    if (c.Attribute)
      e->setAttribute_raw("x:at", c.Text);
    else
      e->setRawValue(c.Text);
    try {
      doc->saveToString(false);
      ADD_FAILURE() << c.Message << ": no error";
    } catch (const EQv_XmlStoringError& err) {
      EXPECT_EQ(c.Message, std::string(err.what()));
    }
    root->remove(e);
  }
  // Valid multi-byte text is written as it stands; NUL in an attribute or a
  // CDATA section reads back as written.
  TQv_XmlElement* ok = NewElement(doc.get(), root, "ok");
  ok->setRawValue("caf\xC3\xA9 \xF0\x9F\x90\x9F");
  ok->setAttribute_raw("nul", std::string("a\0b", 3));
  NewElement(doc.get(), ok, "CDATA", qvData)->setRawValue(std::string("c\0d", 3));
  const std::string text = doc->saveToString(false);
  EXPECT_NE(std::string::npos, text.find("caf\xC3\xA9 \xF0\x9F\x90\x9F"));
  TDocumentPtr back = Parse(text);
  // Comparing the trees and not the text checks what a reader gets back, whatever form the NULs
  // take in the file.
  EXPECT_EQ(Dump(doc->root()), Dump(back->root()));
}

TEST_F(XmlWriterTest, DeclarationsAreWrittenBeforeTheirUse) {
  TQv_XmlElement* root = NewElement(doc.get(), nullptr, "root");
  doc->setRoot(root);
  // The attribute is added before the namespace it depends on exists; the writer still has to put
  // xmlns:x in front of x:lang.
  root->setAttribute_raw("x:lang", "de");
  TQv_XmlNamespace::Create(doc.get(), root, "", "x")->setRawValue("urn:x");
  QvXmlElementClass(doc.get(), root, "x", "item");
  const std::string text = doc->saveToString(false);
  EXPECT_EQ("<root xmlns:x=\"urn:x\" x:lang=\"de\"><x:item /></root>", text);
  TDocumentPtr again = Parse(text);
  EXPECT_EQ(Dump(root), Dump(again->root()));
}

// The deepest tree the parser reads is written and read back without
// recursion; one level more is refused. Indented text grows with the nodes,
// not with their depth squared.
TEST_F(XmlWriterTest, NestingUpToTheLimitIsWrittenAndReadBack) {
  TQv_XmlElement* node = NewDeclaration(doc.get());
  // The declaration is the document's root and does not count as a level. QvXmlMaxNesting elements
  // go below it, and node ends up at the innermost one.
  for (int i = 0; i < QvXmlMaxNesting; ++i) node = NewElement(doc.get(), node, "a");
  node->setRawValue("bottom");
  for (bool beautify : {false, true}) {
    const std::string text = doc->saveToString(beautify);
    // Compact, a level costs the seven bytes of "<a></a>", below the ten allowed. Indented, it has
    // a start line and an end line, each indented by at most QvXmlMaxIndent; without that cap the
    // size would grow with the square of the depth.
    EXPECT_LT(text.size(), size_t(QvXmlMaxNesting) * (beautify ? 2 * QvXmlMaxIndent + 20 : 10));
    TDocumentPtr back = Parse(text);
    const TQv_XmlNode* n = back->root();
    int depth = 0;
    // The walk stops at the first node without a child list, so the innermost element must come
    // back with nodes() null and not with an empty list.
    while (static_cast<const TQv_XmlElement*>(n)->nodes()) {
      n = static_cast<const TQv_XmlElement*>(n)->nodes()->front();
      ++depth;
    }
    EXPECT_EQ(QvXmlMaxNesting, depth);
    EXPECT_EQ("bottom", n->getRawValue());
  }
  // The innermost element becomes a parent, which puts "b" one level past the limit. The file name
  // was never set, hence the empty quotes in the message.
  NewElement(doc.get(), node, "b");
  try {
    doc->saveToString(false);
    ADD_FAILURE() << "no error";
  } catch (const EQv_XmlStoringError& err) {
    EXPECT_EQ("maximum nesting depth exceeded [\"\" at 0]", std::string(err.what()));
  }
}

// A document that refuses control characters (as the gameplay files do)
// refuses them in every kind of text; tab, line feed and carriage return
// stay allowed. Other documents write them as before.
TEST_F(XmlWriterTest, ControlCharactersAreRefusedWhereTheDocumentSaysSo) {
  doc->setFilename("t.xml");
  TQv_XmlElement* root = NewElement(doc.get(), nullptr, "root");
  doc->setRoot(root);
  // "\x0B" "b" is split because a hex escape swallows every hex digit after it, and b is one.
  for (const char* text : {"\x01", "a\x1F", "\x0B" "b"}) {
    for (TQv_XmlNodeKind kind : {qvDefault, qvData, qvComment, qvAttribute}) {
      // For qvAttribute the carrier is an ordinary element and the text goes into its attribute,
      // so the error has to name "at" and not "item".
      TQv_XmlElement* e = NewElement(doc.get(), root, "item", kind == qvAttribute ? qvDefault : kind);
      if (kind == qvAttribute)
        e->setAttribute_raw("at", text);
      else
        e->setRawValue(text);
      // The same tree is saved under both settings, so only the switch can make the difference
      // between success and refusal.
      doc->set_control_characters(true);
      EXPECT_NO_THROW(doc->saveToString(false));
      doc->set_control_characters(false);
      const std::string name = kind == qvAttribute ? "at" : "item";
      try {
        doc->saveToString(false);
        ADD_FAILURE() << "no error for " << int(kind);
      } catch (const EQv_XmlStoringError& err) {
        EXPECT_EQ("invalid text of node \"" + name + "\" - control character [\"t.xml\" at 0]", std::string(err.what()));
      }
      root->remove(e);
    }
  }
  // The refusing setting is still in force from the last pass of the loop, so this shows the three
  // exceptions under it.
  NewElement(doc.get(), root, "ok")->setAttribute_raw("at", "\t\r\n");
  EXPECT_NO_THROW(doc->saveToString(true));
}

}  // namespace
