/*
 * Tests how attribute and node text turns into typed values and back. StringToValue decides the
 * kind of a text; setAttribute and attribute pass text through that typed form, while the _raw
 * variants leave it untouched, and the getAttribute overloads differ in which kinds they accept,
 * refuse or throw on. The last tests cover format settings and which list releases an attribute or
 * a namespace declaration.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "XmlTestHelpers.h"
#include "platform/rtl/Clock.h"

using namespace Korvane;
using namespace Korvane::Testing;

namespace {

TEST(XmlValueTest, StringToValue) {
  TDocumentPtr doc = NewDocument();
  enum TExpect { Empty, Int, Dbl, Bool, Text };
  // Number holds the expected value for the numeric kinds and 1 or 0 for Bool; for Empty and Text
  // it is not looked at. Note that 3000000000 is expected as text: it is beyond the 32-bit Integer
  // and is not turned into a floating-point value.
  const struct {
    const char* In;
    TExpect Kind;
    double Number;
  } cases[] = {
      {"", Empty, 0},        {"42", Int, 42},         {"-7", Int, -7},        {"+5", Int, 5},
      {"007", Int, 7},       {"0x1F", Int, 31},       {"1.5", Dbl, 1.5},      {".5", Dbl, 0.5},
      {"-2.", Dbl, -2},      {"1E-6", Dbl, 1e-6},     {"2e3", Dbl, 2000},     {"1.5E20", Dbl, 1.5e20},
      {"true", Bool, 1},     {"FALSE", Bool, 0},      {"True", Bool, 1},      {"1,5", Text, 0},
      {"1.2.3", Text, 0},    {"3000000000", Text, 0}, {"12 ", Text, 0},       {"-INF", Text, 0},
      {"tree", Text, 0},     {"word", Text, 0},       {"$1F", Text, 0},       {"(empty)", Text, 0},
  };
  for (const auto& c : cases) {
    const TValue v = doc->StringToValue(c.In);
    SCOPED_TRACE(c.In);
    switch (c.Kind) {
      case Empty: EXPECT_TRUE(v.IsEmpty()); break;
      case Int:
        ASSERT_EQ(tkInteger, v.Kind());
        EXPECT_EQ(c.Number, v.AsInteger());
        break;
      case Dbl:
        ASSERT_EQ(tkFloat, v.Kind());
        EXPECT_DOUBLE_EQ(c.Number, v.AsExtended());
        break;
      case Bool:
        ASSERT_TRUE(v.IsType<bool>());
        EXPECT_EQ(c.Number != 0, v.AsBoolean());
        break;
      case Text:
        ASSERT_EQ(tkUString, v.Kind());
        EXPECT_EQ(c.In, v.AsString());
        break;
    }
  }
}

TEST(XmlValueTest, AttributeNormalisesThroughTheTypedValue) {
  TDocumentPtr doc = NewDocument();
  TQv_XmlElement* e = NewElement(doc.get(), nullptr, "e");
  doc->setRoot(e);
  const struct {
    const char* In;
    const char* Stored;
  } cases[] = {{"007", "7"},     {"+5", "5"},     {"0x1F", "31"},   {"1.50", "1.5"}, {"TRUE", "True"},
               {"1,5", "1,5"},   {"1.2.3", "1.2.3"}, {"word", "word"}, {"1e-6", "1E-6"}, {"", "(empty)"}};
  for (const auto& c : cases) {
    e->setAttribute("a", c.In);
    // setAttribute normalises while storing: "007" becomes the integer 7 and is stored as "7", and
    // empty text is stored as "(empty)".
    EXPECT_EQ(c.Stored, e->attribute_raw("a")) << c.In;
    e->setAttribute_raw("b", c.In);
    EXPECT_EQ(c.In, e->attribute_raw("b"));
    // After a raw store the same normalising happens on reading instead, so attribute gives "7"
    // where attribute_raw still gives "007".
    EXPECT_EQ(c.Stored, e->attribute("b")) << c.In;
  }
  // Absent attributes read as empty text.
  EXPECT_EQ("", e->attribute("none"));
  EXPECT_EQ("", e->attribute_raw("none"));
  // The index is cut at colons: prefix and name.
  e->setAttribute_raw("p:n:rest", "v");
  // Only the first two parts of the index count: the attribute is stored as p:n and "rest" is
  // dropped. If the full index still found something, the expression would give an empty string
  // and the check would fail.
  EXPECT_EQ("n", e->findAttribute("p:n:rest") ? "" : e->findAttribute("p:n")->name());
  EXPECT_EQ("p", e->findAttribute("p:n")->getNamespace());
}

TEST(XmlValueTest, GettersByTheKindOfTheText) {
  TDocumentPtr doc = NewDocument();
  TQv_XmlElement* e = NewElement(doc.get(), nullptr, "e");
  doc->setRoot(e);
  e->setAttribute_raw("empty", "");
  e->setAttribute_raw("int", "42");
  e->setAttribute_raw("dbl", "1.5");
  e->setAttribute_raw("exp", "1E-6");
  e->setAttribute_raw("bool", "true");
  e->setAttribute_raw("text", "abc");
  e->setAttribute_raw("comma", "1,5");

  std::string s;
  EXPECT_TRUE(e->getAttribute("empty", s));
  EXPECT_EQ("", s);
  EXPECT_TRUE(e->getAttribute("text", s));
  EXPECT_EQ("abc", s);
  // Text that reads as a number or a boolean is refused by the string getter; it is not handed
  // over as text.
  for (const char* name : {"int", "dbl", "bool"}) EXPECT_THROW(e->getAttribute(name, s), EInvalidCast) << name;

  // Starts at 9 so that the 0 below proves the getter wrote the value. The other getters are
  // likewise given starting values that differ from the result.
  Integer i = 9;
  EXPECT_TRUE(e->getAttribute("empty", i));
  EXPECT_EQ(0, i);
  EXPECT_TRUE(e->getAttribute("int", i));
  EXPECT_EQ(42, i);
  for (const char* name : {"dbl", "bool", "text"}) EXPECT_THROW(e->getAttribute(name, i), EInvalidCast) << name;

  bool b = true;
  EXPECT_TRUE(e->getAttribute("empty", b));
  EXPECT_FALSE(b);
  EXPECT_TRUE(e->getAttribute("bool", b));
  EXPECT_TRUE(b);
  for (const char* name : {"int", "dbl", "text"}) EXPECT_THROW(e->getAttribute(name, b), EInvalidCast) << name;

  // The double getter has its own rules: for empty, boolean and plain text it returns false
  // instead of throwing, and for empty and boolean text the variable keeps its old value.
  double d = 7;
  EXPECT_FALSE(e->getAttribute("empty", d));
  EXPECT_EQ(7, d);
  EXPECT_FALSE(e->getAttribute("bool", d));
  EXPECT_EQ(7, d);
  EXPECT_TRUE(e->getAttribute("int", d));
  EXPECT_EQ(42, d);
  EXPECT_TRUE(e->getAttribute("exp", d));
  EXPECT_DOUBLE_EQ(1e-6, d);
  // A comma is accepted as the decimal sign here, although StringToValue classes "1,5" as text.
  EXPECT_TRUE(e->getAttribute("comma", d));
  EXPECT_EQ(1.5, d);
  EXPECT_FALSE(e->getAttribute("text", d));

  float f = 7;
  // Unlike the double getter, the float one accepts empty text as 0, and it throws for boolean and
  // plain text.
  EXPECT_TRUE(e->getAttribute("empty", f));
  EXPECT_EQ(0, f);
  EXPECT_TRUE(e->getAttribute("dbl", f));
  EXPECT_EQ(1.5f, f);
  for (const char* name : {"bool", "text"}) EXPECT_THROW(e->getAttribute(name, f), EInvalidCast) << name;

  TValue v;
  EXPECT_TRUE(e->getAttribute("exp", v));
  EXPECT_EQ(tkFloat, v.Kind());
  // Absent: false and the zero value.
  EXPECT_FALSE(e->getAttribute("none", v));
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_FALSE(e->getAttribute("none", i));
  // The variable held 42, so an absent attribute does overwrite it. The double is set to 0 as
  // well, whereas an empty attribute left it alone.
  EXPECT_EQ(0, i);
  EXPECT_FALSE(e->getAttribute("none", d));
  EXPECT_EQ(0, d);
}

TEST(XmlValueTest, DateTimesAndOtherSettings) {
  TDocumentPtr doc = NewDocument();
  TQv_XmlElement* e = NewElement(doc.get(), nullptr, "e");
  doc->setRoot(e);
  // A date-time is a number of days with the time as its fraction, so adding the two parts gives
  // one moment. 14:30 comes out as 2:30 PM under the default settings.
  e->setValue(TValue::FromDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 30, 0, 0)));
  EXPECT_EQ("3/5/2024 2:30:00 PM", e->getRawValue());
  TFormatSettings german = TFormatSettings::Create("de-DE");
  doc->setFormat(german);
  e->setValue(TValue::From(1.5));
  // Only the settings changed: the same 1.5 is now written with the German decimal comma.
  EXPECT_EQ("1,5", e->getRawValue());
}

TEST(XmlValueTest, EachObjectIsReleasedOnce) {
  // Run under the address sanitizer: a double release or a leak fails.
  TDocumentPtr doc = Parse("<a xmlns:x='u' xmlns:y='v' x:b='1' c='2'/>");
  auto* a = static_cast<TQv_XmlElement*>(doc->root());
  a->clearAttributes();
  EXPECT_EQ(nullptr, a->attributes());
  // The declarations went with them.
  EXPECT_EQ(nullptr, a->getNamespace("x"));
  EXPECT_EQ(nullptr, a->getNamespace("y"));
  EXPECT_FALSE(a->defined("x"));

  doc = Parse("<a xmlns:x='u' c='2'/>");
  a = static_cast<TQv_XmlElement*>(doc->root());
  a->clearNamespaces();
  EXPECT_EQ(nullptr, a->namespaces());
  // Before the call the list held the declaration and c. Clearing the namespaces takes the
  // declaration out of this list too, otherwise it would keep a pointer to a released object.
  EXPECT_EQ(1, a->attributes()->Count());
  EXPECT_EQ("2", a->attribute_raw("c"));
  EXPECT_EQ("<a c=\"2\" />", doc->saveToString(false));

  // Removing a declaration hands it back from both lists.
  doc = Parse("<a xmlns:x='u'/>");
  a = static_cast<TQv_XmlElement*>(doc->root());
  // Fetched before the removal, since afterwards neither list can find it. The caller then owns
  // the declaration and has to free it.
  TQv_XmlNamespace* x = a->getNamespace("x");
  a->removeAttribute(x);
  EXPECT_EQ(nullptr, a->getNamespace("x"));
  EXPECT_EQ(nullptr, a->findAttribute("x"));
  x->Free();

  // An attribute that replaces another releases it; one that replaces a
  // declaration in the attribute list leaves the declaration to its list.
  doc = Parse("<a xmlns:x='u' x='plain' x='again'/>");
  a = static_cast<TQv_XmlElement*>(doc->root());
  EXPECT_EQ("u", a->getNamespace("x")->getRawValue());
  EXPECT_EQ("again", a->attribute_raw("x"));
  // x='plain' takes the declaration's place in the attribute list, and x='again' then replaces
  // 'plain'. The declaration is still in the namespace list, so both it and the last x are
  // written.
  EXPECT_EQ("<a xmlns:x=\"u\" x=\"again\" />", doc->saveToString(false));
}

}  // namespace
