/*
 * Checks the language table and the map from language ids to texts, with its XML and JSON forms.
 * The writing tests fix the exact output, while the reading tests use hand-written input that
 * includes shapes the writer does not produce. The round trips join both sides for texts that are
 * awkward to escape.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestHelpers.h"
#include "lib/gameplay/Korvane.Utils.Language.h"

using namespace Korvane;
using namespace Korvane::Testing;

namespace {

using TMapPtr = TObjectPtr<TKorvaneLanguageMap>;

// Valid indexes run from 0 to 4. Unknown ids give index 0, and indexes just outside the range (5
// and -1) give "en-us", so neither lookup signals a failure to its caller.
TEST(LanguageMapTest, LanguageTable) {
  const struct {
    const char* Id;
    Integer Index;
  } ids[] = {{"en-us", 0}, {"en-uk", 1}, {"de-de", 2}, {"de-at", 3}, {"de-ch", 4},
             {"EN-US", 0}, {"fr-fr", 0}, {"", 0}};
  for (const auto& c : ids) EXPECT_EQ(c.Index, LanguageIndexOf(c.Id)) << c.Id;
  EXPECT_EQ("de-ch", LanguageIdOf(4));
  EXPECT_EQ("en-us", LanguageIdOf(5));
  EXPECT_EQ("en-us", LanguageIdOf(-1));
}

TEST(LanguageMapTest, ToXmlWritesTheDocumentedLayout) {
  TMapPtr map(TKorvaneLanguageMap::Create());
  map->AddOrSetValue("en-us", "Hello");
  map->AddOrSetValue("de-de", "Hallo");
  TDocumentPtr doc = NewDocument();
  // This document has no declaration: top is created without a parent and made the root, so the
  // expected text starts directly with its tag.
  TQv_XmlElement* top = NewElement(doc.get(), nullptr, "top");
  doc->setRoot(top);
  // With the flag set, the entries go into a new element of the given name, marked as
  // multilingual, and that element is returned.
  TQv_XmlElement* text = map->ToXml("text", true, top);
  EXPECT_EQ("text", text->name());
  EXPECT_EQ(
      "<top>\r\n"
      "\t<text type=\"multilingual\">\r\n"
      "\t\t<lang id=\"en-us\">\r\n"
      "\t\t\t<![CDATA[Hello]]>\r\n"
      "\t\t</lang>\r\n"
      "\t\t<lang id=\"de-de\">\r\n"
      "\t\t\t<![CDATA[Hallo]]>\r\n"
      "\t\t</lang>\r\n"
      "\t</text>\r\n"
      "</top>\r\n",
      doc->saveToString(true));
  // Without creating a tag the entries join the parent's children.
  TMapPtr other(TKorvaneLanguageMap::Create());
  other->AddOrSetValue("en-uk", "Hi");
  // Returns the parent itself and ignores the name. The parent already holds "text", so the one
  // added entry brings its children to 2.
  EXPECT_EQ(top, other->ToXml("ignored", false, top));
  EXPECT_EQ(2u, top->nodes()->size());
  EXPECT_EQ("lang", top->nodes()->back()->name());
  EXPECT_THROW(other->ToXml("x", true, nullptr), EArgumentNilException);
}

TEST(LanguageMapTest, FromXmlReadsBothForms) {
  TMapPtr map(TKorvaneLanguageMap::Create());
  // Must survive the leaf form, which adds to the map, and be replaced by the list form further
  // down, which clears it first.
  map->AddOrSetValue("en-us", "keep");
  // Leaf form: adds one entry; "id" wins over "lang".
  TDocumentPtr leaf = Parse("<name id='de-de' lang='en-uk'>  Hallo  </name>");
  map->FromXml(static_cast<TQv_XmlElement*>(leaf->root()));
  EXPECT_EQ(2, map->Count());
  EXPECT_EQ("Hallo", map->Items("de-de"));
  TDocumentPtr byLang = Parse("<name lang='en-uk'>Hi</name>");
  map->FromXml(static_cast<TQv_XmlElement*>(byLang->root()));
  EXPECT_EQ("Hi", map->Items("en-uk"));

  // List form: cleared first; CDATA exactly, plain text trimmed, a "lang"
  // with only a comment or an element contributes nothing.
  TDocumentPtr list = Parse(
      "<text type='multilingual'>"
      "<lang id='en-us'><![CDATA[ Hello,\r\n world ]]></lang>"
      "<lang id='de-de'>  plain  </lang>"
      "<lang id='de-at'><!-- only a comment --></lang>"
      "<lang id='de-ch'><b>no data</b></lang>"
      "<lang>no id</lang><other id='x'>skipped</other>"
      "</text>");
  // Three entries are in the map before this call. Of the six child elements only the first two
  // supply both an id and a text, so exactly two remain; "en-uk" disappears because the list does
  // not mention it.
  map->FromXml(static_cast<TQv_XmlElement*>(list->root()));
  EXPECT_EQ(2, map->Count());
  EXPECT_EQ(" Hello,\r\n world ", map->Items("en-us"));
  EXPECT_EQ("plain", map->Items("de-de"));

  // An id that reads as a number fails.
  TDocumentPtr numeric = Parse("<name id='42'>x</name>");
  EXPECT_THROW(map->FromXml(static_cast<TQv_XmlElement*>(numeric->root())), EInvalidCast);
}

// The sequence "]]>" ends a CDATA section, so a text containing it cannot stand unchanged in a
// single one, and the reader has to join whatever pieces it finds. Markup and entities must come
// back literally: "&amp;" stays five characters long.
TEST(LanguageMapTest, XmlRoundTripKeepsTextsThatLookLikeMarkup) {
  TMapPtr map(TKorvaneLanguageMap::Create());
  map->AddOrSetValue("en-us", "a ]]> b");
  map->AddOrSetValue("de-de", "]]>]]>");
  map->AddOrSetValue("de-at", "<b>&amp;</b>\r\n");
  TDocumentPtr doc = NewDocument();
  // The declaration is the parent of top here, so after parsing it is the root and the lookup goes
  // down through "top" to "text".
  TQv_XmlElement* decl = NewDeclaration(doc.get());
  TQv_XmlElement* top = NewElement(doc.get(), decl, "top");
  map->ToXml("text", true, top);
  // Both layouts must give the same texts, so the line breaks and tabs added by beautifying may
  // not leak into the values.
  for (bool beautify : {true, false}) {
    TDocumentPtr again = Parse(doc->saveToString(beautify));
    TMapPtr back(TKorvaneLanguageMap::Create());
    back->FromXml(static_cast<TQv_XmlElement*>(again->root())->find("top")->find("text"));
    EXPECT_EQ(map->Count(), back->Count());
    for (const auto& pair : *map) EXPECT_EQ(pair.Value, back->Items(pair.Key)) << pair.Key;
  }
}

TEST(LanguageMapTest, JsonRoundTripAndAssign) {
  TMapPtr map(TKorvaneLanguageMap::Create());
  // Kept until later in the test, where reading it must empty a map that has entries.
  auto empty = map->ToJSON();
  EXPECT_EQ("{\"Values\":[]}", empty->ToJSON());
  map->AddOrSetValue("en-us", "Hello");
  EXPECT_EQ("{\"Values\":[{\"Key\":\"en-us\",\"Value\":\"Hello\"}]}", map->ToJSON()->ToJSON());
  map->AddOrSetValue("de-de", "say \"hi\"\\\r\n");
  TMapPtr back(TKorvaneLanguageMap::Create());
  // Reading JSON replaces the content: this entry must be gone, leaving the two from the source.
  back->AddOrSetValue("x", "gone");
  back->FromJSON(map->ToJSON().get());
  EXPECT_EQ(2, back->Count());
  EXPECT_EQ("say \"hi\"\\\r\n", back->Items("de-de"));
  back->FromJSON(empty.get());
  EXPECT_EQ(0, back->Count());

  // Elements of another shape are skipped.
  auto odd = TJSONObject::ParseJSONValue(
      "{\"Values\":[1,{\"Key\":5,\"Value\":\"n\"},{\"Key\":\"a\"},{\"Key\":\"b\",\"Value\":2},"
      "{\"Key\":\"ok\",\"Value\":\"yes\"}]}");
  // Of five array elements only the last has a string for both key and value. A bare number, a
  // numeric key, a missing value and a numeric value are passed over without an error.
  back->FromJSON(static_cast<TJSONObject*>(odd.get()));
  EXPECT_EQ(1, back->Count());
  EXPECT_EQ("yes", back->Items("ok"));

  back->Assign(map.get());
  EXPECT_EQ(2, back->Count());
  // Clearing the target before copying would lose everything when source and target are the same
  // object.
  back->Assign(back.get());  // itself: unchanged
  EXPECT_EQ(2, back->Count());
  // Null is a valid argument and empties the map.
  back->Assign(nullptr);
  EXPECT_EQ(0, back->Count());
}

}  // namespace
