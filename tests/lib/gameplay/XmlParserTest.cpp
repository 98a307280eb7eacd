/*
 * Feeds XML text to the document loader and checks either the tree that results or the exact error
 * message with its position. Accepted input is mostly compared through Dump, which turns a tree
 * into text with one node per line; refused input goes through ParseError, which turns the
 * exception into a string. Later tests vary how the bytes arrive: encoding marks, characters cut
 * by a block boundary, other token buffer sizes and streams of unknown size must not change the
 * tree. The last ones install a node-creating handler that supplies its own nodes, or that frees
 * the document or clears its root in the middle of a load.
 */
#include <gtest/gtest.h>

#include <string>

#include "EventHandlers.h"
#include "XmlTestHelpers.h"
#include "platform/UnsizedStreams.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;
using namespace Korvane::Testing;

namespace {

// Returns the message of the parse error, or "(no error)" when the text loads, so a case that
// unexpectedly succeeds fails as a plain string mismatch. Only EQv_XmlParseError is caught; an
// exception of an unrelated type would escape and fail the calling test. The file name is set
// before loading because the message quotes it.
std::string ParseError(const std::string& AText, const std::string& AFileName = "f.xml") {
  TDocumentPtr doc = NewDocument();
  doc->setFilename(AFileName);
  try {
    doc->loadFromString(AText);
  } catch (const EQv_XmlParseError& e) {
    return e.what();
  }
  return "(no error)";
}

// Every message the parser gives, with the position (UTF-16 code units of
// the decoded text) at which it gives it.
TEST(XmlParserTest, MessagesWithTheirPositions) {
  // The position counts the character at which the parser gives up, starting from 1. In "<a>",
  // U+00E9, "</b>" the name b ends at unit 7; with a character outside the basic plane in the same
  // place it ends at 8, because that one takes two units. At the end of the data the failed read
  // counts too, so "<a" reports 3.
  const struct {
    // A std::string rather than a char pointer, because one case holds a zero character: built
    // with an explicit length of 3, it reaches the parser whole instead of ending after "<a".
    std::string Text;
    std::string Message;
  } cases[] = {
      {"<a\xC3\xA9/>", "invalid character for token [\"f.xml\" at 3]"},
      {"<a b=c/>", "invalid character [\"f.xml\" at 6]"},
      {std::string("<a\0", 3), "unexpected end of data (#0) [\"f.xml\" at 3]"},
      {"<a", "unexpected end of data (#$FFFF) [\"f.xml\" at 3]"},
      {"<a b c/>", "invalid character while parsing attribute \"b\" [\"f.xml\" at 6]"},
      {"<a xmlns:x y/>", "invalid character while parsing namespace \"x\" [\"f.xml\" at 12]"},
      {"<a/x", "\">\" expected behind \"/\" [\"f.xml\" at 4]"},
      {"<?xml ?x", "invalid charater - \">\" expected behind \"?\" [\"f.xml\" at 8]"},
      {"<a ?>", "invalid charater \"?\" - only allowed for xml header tag [\"f.xml\" at 4]"},
      {"<a x: ", "incomplete namespace declaration \"x\" for attribute name [\"f.xml\" at 6]"},
      {"<a x:b='1'/>", "namespace \"x\" not defined for attribute \"b\" [\"f.xml\" at 10]"},
      {"</a>", "parent node is not a xml element [\"f.xml\" at 2]"},
      {"<a>\xC3\xA9</b>", "failed to close tag \"a\" - closing tag \"b\" found instead [\"f.xml\" at 7]"},
      {"<a>\xF0\x9F\x90\x9F</b>", "failed to close tag \"a\" - closing tag \"b\" found instead [\"f.xml\" at 8]"},
      {"<a></a >", "invalid character in closing tag a [\"f.xml\" at 7]"},
      {"<!--x", "invalid character found - \"-\" expected [\"f.xml\" at 6]"},
      {"<!DOCTYPE x", "invalid character found - \">\" expected [\"f.xml\" at 12]"},
      {"<!-x", "\"<!--\" expected for valid comment, but \"<!-\" found [\"f.xml\" at 4]"},
      {"<![CDAT[", "invalid character - \"CDATA[\" expected behind \"<![\" [\"f.xml\" at 7]"},
      {"<a><![CDATA[x", "invalid character found - \"]\" expected [\"f.xml\" at 14]"},
      {"<![CDATA x", "invalid character - \"[\" expected behind \"<![CDATA\" [\"f.xml\" at 9]"},
      {"<!DOCTYP x>", "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found [\"f.xml\" at 8]"},
      {"<?x:y?>", "namespace declaration not allowed for xml core node [\"f.xml\" at 3]"},
      {"<?php?>", "xml header expected [\"f.xml\" at 5]"},
      {"<?xml?><?xml?>", "xml header already exist [\"f.xml\" at 12]"},
      {"<?xml?><a/><?xml-stylesheet?>", "xml header already exist [\"f.xml\" at 27]"},
      {"< ", "invalid char in tag name [\"f.xml\" at 2]"},
      {"<x:", "incomplete namespace declaration \"x\" for tag name [\"f.xml\" at 3]"},
      {"<x:a/>", "namespace \"x\" not defined for tag \"a\" [\"f.xml\" at 6]"},
      {"<a>", "tag \"a\" not closed [\"f.xml\" at 4]"},
      {"<x:a xmlns:x='u'>", "tag \"x:a\" not closed [\"f.xml\" at 18]"},
      {"<a>>", "invalid character \">\" found [\"f.xml\" at 4]"},
      {"x<?xml?>", "node values only allowed for element nodes [\"f.xml\" at 1]"},
      {"<a/>x", "node values only allowed for element nodes [\"f.xml\" at 5]"},
      {"<a b=\"1\">\xF0\x9F\x90\x9F<c:", "incomplete namespace declaration \"c\" for tag name [\"f.xml\" at 14]"},
      // References naming no character fail at their end, in text and in
      // attribute values alike.
      {"<a>x&#0;</a>", "invalid character reference \"&#0;\" [\"f.xml\" at 8]"},
      {"<a>&#x0000;</a>", "invalid character reference \"&#x0000;\" [\"f.xml\" at 11]"},
      {"<a>&#xD800;</a>", "invalid character reference \"&#xD800;\" [\"f.xml\" at 11]"},
      {"<a>&#57343;</a>", "invalid character reference \"&#57343;\" [\"f.xml\" at 11]"},
      {"<a>&#x110000;</a>", "invalid character reference \"&#x110000;\" [\"f.xml\" at 13]"},
      {"<a>&#999999999;</a>", "invalid character reference \"&#999999999;\" [\"f.xml\" at 15]"},
      {"<a b='&#0;'/>", "invalid character reference \"&#0;\" [\"f.xml\" at 10]"},
      {"<a b=\"12&#xdfff;\"/>", "invalid character reference \"&#xdfff;\" [\"f.xml\" at 16]"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each case that differs, with its text
  // beside it.
  for (const auto& c : cases) EXPECT_EQ(c.Message, ParseError(c.Text)) << c.Text;
}

TEST(XmlParserTest, MessageIsFormattedBeforeTheFileNameIsAdded) {
  // The percent signs in the file name must come out unchanged. If the name were joined to the
  // message before the arguments were filled in, "%s" and "%d" would be taken as placeholders.
  EXPECT_EQ("tag \"a\" not closed [\"100%s %d.xml\" at 4]", ParseError("<a>", "100%s %d.xml"));
}

// The limit is read (and released) without recursion; one level more is
// refused where the element's name ends, and so is far deeper nesting.
TEST(XmlParserTest, NestingIsCapped) {
  // Exactly QvXmlMaxNesting elements inside one another, each closed again, which is the deepest
  // text that must still load.
  std::string deep;
  for (int i = 0; i < QvXmlMaxNesting; ++i) deep += "<a>";
  for (int i = 0; i < QvXmlMaxNesting; ++i) deep += "</a>";
  TDocumentPtr doc = Parse(deep);
  int depth = 0;
  // Follows the first child downwards and adds one for each element, the root included. The body
  // moves n on before the loop header counts, so the innermost element, which has no children, is
  // counted before the loop ends.
  for (const TQv_XmlNode* n = doc->root(); n; ++depth) {
    const auto* e = static_cast<const TQv_XmlElement*>(n);
    n = e->nodes() ? e->nodes()->front() : nullptr;
  }
  EXPECT_EQ(QvXmlMaxNesting, depth);
  // Each permitted "<a>" takes three units and the refused element fails after two more, "<a".
  // With a limit of 10, for example, the error would stand at 3 * 10 + 2 = 32.
  const std::string at = std::to_string(3 * QvXmlMaxNesting + 2);
  EXPECT_EQ("maximum nesting depth exceeded [\"f.xml\" at " + at + "]", ParseError("<a>" + deep + "</a>"));
  std::string deeper;
  for (int i = 0; i < 100000; ++i) deeper += "<a>";
  // The position is the same as for one level too many, which shows that the parser stops at the
  // first refused element instead of reading the rest of the text.
  EXPECT_EQ("maximum nesting depth exceeded [\"f.xml\" at " + at + "]", ParseError(deeper));
}

TEST(XmlParserTest, TreeOfATypicalDocument) {
  TDocumentPtr doc = Parse(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
      "<!-- a comment -->\n"
      "<root xmlns:x='urn:x' a=\"1\" x:b = 'two words' flag>\n"
      "  <a> hello <b/> world </a>\n"
      "  <x:item>&amp; &lt;&gt; &quot;&apos; &#65;&#x42;&#x10FFFF; &unknown; &#x12z; & ; </x:item>\n"
      "  <data><![CDATA[  raw <text> & ]]></data>\n"
      "  < c />\n"
      "</ root>");
  ASSERT_NE(nullptr, doc->root());
  // Text is trimmed piece by piece and joined without a space, so " hello " and " world " around b
  // become "helloworld", while the CDATA text keeps its blanks. Known references are decoded,
  // &#65; to A and &#x10FFFF; to four UTF-8 bytes; an unknown name, a malformed number and a lone
  // ampersand stay as written. An attribute without a value, such as flag, is kept with empty
  // text.
  EXPECT_EQ(
      "1 xml [] version=1.0 encoding=ISO-8859-1\n"
      "  5 COMMENT [ a comment ]\n"
      "  0 root [] xmlns:x=urn:x a=1 x:b=two words flag=\n"
      "    0 a [helloworld]\n"
      "      0 b []\n"
      "    0 x:item [& <> \"' AB\xF4\x8F\xBF\xBF &unknown; &#x12z; & ;]\n"
      "    0 data []\n"
      "      4 CDATA [  raw <text> & ]\n"
      "    0 c []\n",
      Dump(doc->root()));
  auto* root = static_cast<TQv_XmlElement*>(doc->root())->find("root");
  // find compares local names only.
  EXPECT_NE(nullptr, root->find("item"));
  EXPECT_EQ(root, root->find("item")->searchUpwardsForNode("root"));
  EXPECT_EQ(nullptr, root->find("item")->searchUpwardsForNode("nothing"));
  // The item declares nothing itself: x is found because the enclosing root element declares it.
  EXPECT_TRUE(root->find("item")->defined("x"));
  EXPECT_FALSE(root->find("item")->defined("y"));
  EXPECT_EQ(13, doc->node_count());
}

// A document reads from any stream that reads, whether or not it can
// tell its size or go back to its start; an error names its place there
// as well.
TEST(XmlParserTest, DocumentsReadFromStreamsThatCannotTellTheirSize) {
  // The 5000 blanks push the text past one 4096-byte block, so the loader has to come back to the
  // stream for more. The two-byte character checks decoding on the same path.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<root a=\"1\">\n  <a> hello <b/> w\xC3\xB6rld </a>\n" + std::string(5000, ' ') +
      "<c x='2'/>\n</root>";
  const std::string expected = Dump(Parse(text)->root());
  for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
    SCOPED_TRACE(kind.Name);
    // The ASSERT inside returns from the lambda only, so the broken document below is still tried
    // for this kind of stream.
    kind.Through(TestStreams::BytesOf(text), [&](TStream* S) {
      TDocumentPtr doc = NewDocument();
      doc->loadFromStream(S);
      ASSERT_NE(nullptr, doc->root());
      EXPECT_EQ(expected, Dump(doc->root()));
    });
    kind.Through(TestStreams::BytesOf("<root>\n<a></b>\n</root>"), [&](TStream* S) {
      TDocumentPtr doc = NewDocument();
      // ParseError uses this same name by default, and the two messages can only be equal if the
      // names match.
      doc->setFilename("f.xml");
      try {
        doc->loadFromStream(S);
        ADD_FAILURE() << "a broken document was read";
      } catch (const EQv_XmlParseError& E) {
        // The string load serves as the reference, so both the wording and the position must be
        // the same when the text comes from a stream.
        EXPECT_EQ(ParseError("<root>\n<a></b>\n</root>"), std::string(E.what()));
      }
    });
  }
}

TEST(XmlParserTest, RepeatedAttributeKeepsTheLastValue) {
  TDocumentPtr doc = Parse("<a x='1' x='2' xmlns:n='u' xmlns:n='v'/>");
  auto* a = static_cast<TQv_XmlElement*>(doc->root());
  EXPECT_EQ("2", a->attribute_raw("x"));
  EXPECT_EQ("v", a->getNamespace("n")->getRawValue());
  // Two, not one, because a namespace declaration is also held in the attribute list: one entry
  // for x and one for n, each repeated name having replaced its earlier entry.
  EXPECT_EQ(2, a->attributes()->Count());
}

TEST(XmlParserTest, DeclaredPrefixesForAttributes) {
  // The prefix xml is not predefined here and needs a declaration like any other. The error comes
  // after the value has been read: position 16 is the closing quote of 'de'.
  EXPECT_EQ("namespace \"xml\" not defined for attribute \"lang\" [\"f.xml\" at 16]",
            ParseError("<a xml:lang='de'/>"));
  EXPECT_NO_THROW(Parse("<a xmlns:xml='u' xml:lang='de'/>"));
  // A declaration on an enclosing element is enough; it need not stand on the element that uses
  // the prefix.
  EXPECT_NO_THROW(Parse("<p xmlns:xml='u'><a xml:lang='de'/></p>"));
  // "xmlns" without a colon is an ordinary attribute.
  TDocumentPtr doc = Parse("<a xmlns='u'/>");
  auto* a = static_cast<TQv_XmlElement*>(doc->root());
  EXPECT_EQ(nullptr, a->namespaces());
  EXPECT_EQ("u", a->attribute_raw("xmlns"));
}

TEST(XmlParserTest, WithoutDeclarationTheFirstTopLevelElementIsTheRoot) {
  TDocumentPtr doc = Parse("<!-- c --><first a='1'/><second/><![CDATA[x]]>");
  ASSERT_NE(nullptr, doc->root());
  // The dump begins at the first element, so the comment before it and the siblings after it do
  // not appear: they are not below the root.
  EXPECT_EQ("0 first [] a=1\n", Dump(doc->root()));
  // Loading again into a document with a root keeps the root.
  doc->loadFromString("<other/>");
  EXPECT_EQ("first", doc->root()->name());
  // A declaration is refused because the document already has a root, even though that root is an
  // ordinary element. No file name was set, hence the empty quotes, and 5 is the last letter of
  // "<?xml".
  EXPECT_EQ("xml header already exist [\"\" at 5]", [&] {
    try {
      doc->loadFromString("<?xml?>");
    } catch (const EQv_XmlParseError& e) {
      return std::string(e.what());
    }
    return std::string();
  }());
}

TEST(XmlParserTest, ValuesAndSpecialNodesKeepTheirText) {
  TDocumentPtr doc = Parse(
      "<?xml?><!DOCTYPE note SYSTEM \"note.dtd\"><a t=\"\n line \"><!--  x  -->"
      "<![CDATA[\r\n two \r\n]]></a>");
  // Nothing is trimmed here, unlike element text: the blank after "<!DOCTYPE", the line breaks in
  // the attribute value and those in the CDATA section all survive.
  EXPECT_EQ(
      "1 xml []\n"
      "  2 DOCTYPE [ note SYSTEM \"note.dtd\"]\n"
      "  0 a [] t=\n line \n"
      "    5 COMMENT [  x  ]\n"
      "    4 CDATA [\r\n two \r\n]\n",
      Dump(doc->root()));
  // A tree holding a document-type declaration cannot be written.
  EXPECT_THROW(doc->saveToString(true), EQv_XmlStoringError);
}

TEST(XmlParserTest, AdjacentCDataSectionsAreOneNode) {
  // The first two sections touch and join as "x]]" + ">y" = "x]]>y", the usual way to carry "]]>"
  // in CDATA, which a single section cannot hold. The blank before the third section ends the run,
  // so z becomes a node of its own, and the blank itself adds no text to a.
  TDocumentPtr doc = Parse("<a><![CDATA[x]]]]><![CDATA[>y]]> <![CDATA[z]]></a>");
  EXPECT_EQ("0 a []\n  4 CDATA [x]]>y]\n  4 CDATA [z]\n", Dump(doc->root()));
}

TEST(XmlParserTest, ByteOrderMarks) {
  const std::string utf8 = "<a t='\xC3\xA9'>\xE2\x82\xAC</a>";
  const std::u16string utf16 = u"<a t='\u00E9'>\u20AC</a>";
  std::string le = "\xFF\xFE", be = "\xFE\xFF", unmarked;
  for (char16_t c : utf16) {
    // Little-endian puts the low byte first, so U+20AC is appended as AC 20; the big-endian line
    // below appends 20 AC.
    le += static_cast<char>(c & 0xFF), le += static_cast<char>(c >> 8);
    be += static_cast<char>(c >> 8), be += static_cast<char>(c & 0xFF);
  }
  const std::string expected = Dump(Parse(utf8)->root());
  // Pins the reference dump itself, so that the comparisons below cannot all agree on the same
  // wrong decoding.
  EXPECT_EQ("0 a [\xE2\x82\xAC] t=\xC3\xA9\n", expected);
  EXPECT_EQ(expected, Dump(Parse("\xEF\xBB\xBF" + utf8)->root()));
  EXPECT_EQ(expected, Dump(Parse(le)->root()));
  EXPECT_EQ(expected, Dump(Parse(be)->root()));
  // UTF-16 without a mark is read as UTF-8 and fails.
  EXPECT_NE("(no error)", ParseError(le.substr(2)));
}

TEST(XmlParserTest, CharacterSplitAcrossTheReadBlock) {
  // The four-byte character straddles the 4096-byte boundary at each offset.
  for (int shift = 1; shift <= 3; ++shift) {
    // The opening tag and the filler end shift bytes before the boundary, so that many bytes of
    // the character fall in the first block. With shift 1 there are 3 + 4092 = 4095 bytes before
    // it: one byte of the character in the first block, three in the next.
    std::string text = "<a>" + std::string(4096 - 3 - shift, 'x') + "\xF0\x9F\x90\x9F" + "</a>";
    TDocumentPtr doc = Parse(text);
    const std::string& value = doc->root()->getRawValue();
    // The value is the filler plus the four bytes of the character. This must hold before the
    // substr below, which takes those last four bytes.
    ASSERT_EQ(4096u - 3 - shift + 4, value.size());
    EXPECT_EQ("\xF0\x9F\x90\x9F", value.substr(value.size() - 4));
  }
  // An error after it counts it as two code units.
  std::string text = "<a>" + std::string(4090, 'x') + "\xF0\x9F\x90\x9F" + "</b>";
  // 3 units for "<a>", 4090 for the filler, 2 for the character and 3 for "</b" make 4098.
  EXPECT_EQ("failed to close tag \"a\" - closing tag \"b\" found instead [\"f.xml\" at 4098]", ParseError(text));
}

TEST(XmlParserTest, TokenBufferSizeChangesNothing) {
  // Names, values, text, comment and CDATA are mostly longer than the largest buffer tried, 64, so
  // tokens have to be put together over several steps. The "]] ]>" inside the CDATA section looks
  // like its end but is not.
  const std::string text =
      "<?xml version=\"1.0\"?><root xmlns:ns=\"urn:some-long-namespace-name\" attribute-with-long-name="
      "\"a value that is longer than sixty-four characters, so that it spans several steps\">"
      "<ns:element_name_that_is_long>text run &amp; more text that goes on for a while</ns:element_name_that_is_long>"
      "<!-- a comment that is long enough to need several steps of reading ahead -->"
      "<![CDATA[data ]] ]> that is long enough to need several steps]]><e/></root>";
  const std::string expected = Dump(Parse(text)->root());
  // The reference was read with the helper's default size of 16. Going through each size from 1
  // moves the place where tokens are cut, so a terminator split between two steps would show up as
  // a different tree.
  for (Integer size = 1; size <= 64; ++size) EXPECT_EQ(expected, Dump(Parse(text, size)->root())) << size;
}

TEST(XmlParserTest, SectionsLongerThanAReadBlock) {
  // Comments and CDATA sections whose end lies blocks beyond their start,
  // with near-terminators on the way.
  const std::string comment = std::string(10000, 'x') + "-- ->" + std::string(5000, 'y');
  const std::string data = std::string(10000, 'x') + "]] ]>" + std::string(5000, 'y');
  for (Integer size : {1, 16, 64}) {
    TDocumentPtr doc = Parse("<a><!--" + comment + "--><![CDATA[" + data + "]]></a>", size);
    const auto* a = static_cast<const TQv_XmlElement*>(doc->root());
    ASSERT_EQ(2u, a->nodes()->size());
    EXPECT_EQ(comment, a->nodes()->at(0)->getRawValue());
    EXPECT_EQ(data, a->nodes()->at(1)->getRawValue());
  }
}

TEST(XmlParserTest, CreateNodeEventSuppliesNodes) {
  struct THandler {
    int Calls = 0;
    // Called for each node about to be made. Setting pNode supplies the node; leaving it alone
    // lets the parser make its own, as it does here for the declaration, a and b.
    void Create(TQv_XmlDocument* pSender, TQv_StreamReader*, TQv_XmlNode* pCurrent, const std::string& pNamespace,
                const std::string& pName, TQv_XmlNodeKind pKind, TQv_XmlNode*& pNode) {
      ++Calls;
      if (pName == "special") {
        pNode = QvXmlElementClass(pSender, pCurrent, pNamespace, pName);
        pNode->setRawValue("made here");
      }
    }
  } handler;
  TDocumentPtr doc = NewDocument();
  doc->onCreateNode = TQv_OnCreateNode(&handler, &THandler::Create);
  doc->loadFromString("<?xml?><special a='1'><b/></special>");
  EXPECT_EQ(4, handler.Calls);  // declaration, special, a, b
  // The parser goes on filling the supplied node: the attribute and the child are added to it, and
  // the text set by the handler stays.
  EXPECT_EQ("1 xml []\n  0 special [made here] a=1\n    0 b []\n", Dump(doc->root()));
}

TEST(XmlParserTest, MessagesReachedOnlyThroughSuppliedNodes) {
  // A supplied node that is not an element cannot declare namespaces; a
  // supplied element that is already closed takes no text.
  struct THandler {
    // Keeps the supplied node for the comparison with the root at the end. Each case asks for one
    // such node before its load fails.
    TQv_XmlNode* Made = nullptr;
    void Create(TQv_XmlDocument* pSender, TQv_StreamReader*, TQv_XmlNode*, const std::string& pNamespace,
                const std::string& pName, TQv_XmlNodeKind, TQv_XmlNode*& pNode) {
      if (pName == "attr") Made = pNode = TQv_XmlAttribute::Create(pSender, nullptr, pNamespace, pName);
      if (pName == "shut") {
        Made = pNode = QvXmlElementClass(pSender, nullptr, pNamespace, pName);
        // Closed before its content is read, so the parser meets the first letter of the text,
        // position 7 in "<shut>text", with an element that no longer accepts any.
        pNode->setClosed(true);
      }
    }
  };
  const struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"<attr xmlns:x='u'/>", "failed to define namespace in none element node \"attr\" [\"\" at 13]"},
      {"<shut>text</shut>", "invalid character found [\"\" at 7]"},
  };
  for (const auto& c : cases) {
    // A fresh handler and document for each case, so that neither Made nor the root is left over
    // from the case before.
    THandler handler;
    TDocumentPtr doc = NewDocument();
    doc->onCreateNode = TQv_OnCreateNode(&handler, &THandler::Create);
    try {
      doc->loadFromString(c.Text);
      ADD_FAILURE() << "no error";
    } catch (const EQv_XmlParseError& e) {
      EXPECT_EQ(c.Message, std::string(e.what()));
    }
    // The supplied nodes were the handler's; the first one became the root.
    EXPECT_EQ(handler.Made, doc->root());
  }
}

const TTabledEvents kDocumentEvents{"TQv_XmlDocument.onCreateNode"};

// The document's handler may free the document, or clear the root while a
// node below it is being read: the load then raises and touches neither
// the document nor the nodes that went.
TEST(XmlParserTest, AHandlerMayFreeTheDocumentOrTheNodeBeingRead) {
  // The handler is asked for xml (the declaration), a, x, b and y.
  const std::string kText = "<?xml?><a x='1'><b y='2'/></a>";
  const std::string kFreed = "the XML document or the node being read was freed while the document was read";
  for (const THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    for (const bool freeDocument : {true, false}) {
      for (int at = 1; at <= 5; ++at) {
        SCOPED_TRACE(std::string(freeDocument ? "free the document" : "clear the root") + " at call " +
                     std::to_string(at) + ", " + HandlerKindName(kind));
        // A plain pointer rather than TDocumentPtr, since the handler may free the document itself
        // and an owning pointer would then release it a second time.
        TQv_XmlDocument* doc = TQv_XmlDocument::Create();
        // Taken while the document certainly exists, because afterwards the document itself can no
        // longer be asked whether it is still there.
        const TLifeWatch life = doc->Life();
        THandlerHost<TQv_OnCreateNode> host;
        doc->onCreateNode = host.Event(kind);
        // The first function is the action and the second picks the call at which it runs, so the
        // loop over at tries each of the five requests in turn.
        host.Arm(
            [&] {
              // At the first request there is no root yet, so the cast gives null and nothing is
              // cleared.
              if (freeDocument)
                doc->Free();
              else if (auto* root = dynamic_cast<TQv_XmlElement*>(doc->root()))
                root->clear();
            },
            [&](TQv_XmlDocument*, TQv_StreamReader*, TQv_XmlNode*, const std::string&, const std::string&,
                TQv_XmlNodeKind, TQv_XmlNode*&) { return host.Calls() == at; });
        std::string error;
        try {
          doc->loadFromString(kText);
        } catch (const Exception& e) {
          error = e.Message();
        }
        EXPECT_TRUE(host.Ran());
        // Only a root cleared before a is read leaves the load whole.
        EXPECT_EQ(freeDocument || at >= 3 ? kFreed : "", error);
        // A load that is cut short asks for nothing more after the fatal call, so the count stays
        // at that call; an undisturbed one reaches all 5.
        EXPECT_EQ(freeDocument || at >= 3 ? at : 5, host.Calls());
        EXPECT_EQ(!freeDocument, life.Alive());
        if (life.Alive()) doc->Free();
      }
    }
  }
}

}  // namespace
