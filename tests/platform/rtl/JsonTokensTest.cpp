/*
 * Checks the JSON token layer in both directions: calls on a writer become text, text becomes
 * tokens, and tokens from a reader are fed back into a writer. Text output runs from
 * TJsonTextWriter through a TStringWriter into a TStringBuilder, while TJsonObjectWriter takes the
 * same calls and builds a value tree instead. WriteToken joins the two halves by pulling from a
 * reader, and what it copies depends on where that reader stands. Readers and writers keep their
 * position between calls, so the order of calls within a test matters.
 */
#include "platform/rtl/JsonTokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Korvane::Platform;

namespace {

// Formatting is set before the callback runs, so it applies from the first token. The text is
// taken while the writer still exists, so it must have reached the string writer by the last call
// of AWrite.
std::string Compact(const std::function<void(TJsonTextWriter&)>& AWrite,
                    TJsonFormatting AFormatting = TJsonFormatting::None) {
  TStringBuilder sb;
  TStringWriter sw(&sb);
  TJsonTextWriter w(&sw);
  w.Formatting = AFormatting;
  AWrite(w);
  return sw.ToString();
}

// Collects token kinds only, until Read returns false. Malformed text makes Read throw, and the
// exception passes through to the caller.
std::vector<TJsonToken> Tokens(const std::string& AText) {
  TJsonTextReader r(AText);
  std::vector<TJsonToken> out;
  while (r.Read()) out.push_back(r.TokenType());
  return out;
}

}  // namespace

// Negative zero compares equal to zero, so its sign needs its own case. 0.1f widened to double is
// no longer 0.1, so seventeen digits are needed to read the same double back. NaN and the
// infinities have no JSON number form and raise.
TEST(JsonFloatToStrTest, IntegralAsIntegerTextOthersShortestRoundTrip) {
  struct Case {
    double Value;
    const char* Text;
  } cases[] = {{3.0, "3"}, {-0.0, "-0"}, {0.0, "0"}, {-12.0, "-12"}, {0.1, "0.1"}, {1.5, "1.5"},
               {static_cast<double>(0.1f), "0.10000000149011612"}, {1e300, "1e+300"},
               {9007199254740992.0, "9007199254740992"}, {1e-7, "1e-07"}};
  for (const Case& c : cases) EXPECT_EQ(JsonFloatToStr(c.Value), c.Text) << c.Value;
  EXPECT_THROW(JsonFloatToStr(std::nan("")), EJsonWriterException);
  EXPECT_THROW(JsonFloatToStr(std::numeric_limits<double>::infinity()), EJsonWriterException);
}

TEST(JsonTextWriterTest, CompactTextOfEveryScalar) {
  const std::string text = Compact([](TJsonTextWriter& w) {
    w.WriteStartObject();
    w.WritePropertyName("s");
    w.WriteValue("a\"b\\c/\x01\n\t\xC3\xA4");
    w.WritePropertyName("i");
    w.WriteValue(int64_t{-5});
    w.WritePropertyName("u");
    // The largest unsigned value would come out as -1 if it went through a signed 64-bit path.
    w.WriteValue(uint64_t{18446744073709551615ull});
    w.WritePropertyName("f");
    w.WriteValue(2.5);
    w.WritePropertyName("b");
    w.WriteValue(true);
    w.WritePropertyName("n");
    w.WriteNull();
    w.WritePropertyName("a");
    w.WriteStartArray();
    w.WriteValue(1);
    w.WriteValue(false);
    w.WriteEndArray();
    w.WriteEndObject();
  });
  EXPECT_EQ(text,
            "{\"s\":\"a\\\"b\\\\c/\\u0001\\n\\t\xC3\xA4\",\"i\":-5,\"u\":18446744073709551615,\"f\":2.5,"
            "\"b\":true,\"n\":null,\"a\":[1,false]}");
}

TEST(JsonTextWriterTest, IndentedLayoutAndEmptyContainers) {
  const std::string text = Compact(
      [](TJsonTextWriter& w) {
        w.WriteStartObject();
        w.WritePropertyName("a");
        w.WriteStartArray();
        w.WriteValue(1);
        w.WriteValue(2);
        w.WriteEndArray();
        w.WritePropertyName("e");
        w.WriteStartObject();
        w.WriteEndObject();
        w.WritePropertyName("l");
        w.WriteStartArray();
        w.WriteEndArray();
        w.WriteEndObject();
      },
      TJsonFormatting::Indented);
  // The default indent is four spaces per level and lines end in CR LF. Empty containers stay
  // closed up on one line.
  EXPECT_EQ(text, "{\r\n    \"a\": [\r\n        1,\r\n        2\r\n    ],\r\n    \"e\": {},\r\n    \"l\": []\r\n}");
  EXPECT_EQ(Compact([](TJsonTextWriter& w) { w.WriteStartObject(); w.WriteEndObject(); }, TJsonFormatting::Indented),
            "{}");
}

TEST(JsonTextWriterTest, SettingsQuoteCharNamesIndentAndEmptyValues) {
  TStringBuilder sb;
  TStringWriter sw(&sb);
  TJsonTextWriter w(&sw);
  w.Formatting = TJsonFormatting::Indented;
  // Indentation counts IndentChar per level, so this gives one tab rather than one space.
  w.Indentation = 1;
  w.IndentChar = '\t';
  // The quote character also decides what is escaped: the apostrophe in "it's" becomes \' here,
  // where a double quote would need no escape.
  w.QuoteChar = '\'';
  w.QuoteName = false;
  w.EmptyValueHandling = TJsonEmptyValueHandling::Null;
  w.WriteStartObject();
  w.WritePropertyName("k");
  w.WriteValue("it's");
  w.WritePropertyName("gone");
  w.WriteValue("");  // left out: the property gets a null
  w.WriteEndObject();
  EXPECT_EQ(sw.ToString(), "{\r\n\tk: 'it\\'s',\r\n\tgone: null\r\n}");
}

TEST(JsonTextWriterTest, OrderOfCallsIsChecked) {
  TStringBuilder sb;
  TStringWriter sw(&sb);
  TJsonTextWriter w(&sw);
  w.WriteStartObject();
  EXPECT_THROW(w.WriteValue(1), EJsonWriterException);  // a value without a name
  // Each case takes a fresh writer, so none depends on the state left by a call that threw. They
  // share the string writer because its text is not examined.
  TJsonTextWriter w2(&sw);
  EXPECT_THROW(w2.WriteEndArray(), EJsonWriterException);
  TJsonTextWriter w3(&sw);
  w3.WriteStartArray();
  EXPECT_THROW(w3.WritePropertyName("x"), EJsonWriterException);
  TJsonTextWriter w4(&sw);
  w4.WriteStartArray();
  w4.WriteStartObject();
  w4.Close();  // closes both
  EXPECT_EQ(w4.Top(), 0);
}

TEST(JsonTextReaderTest, TokensAndValues) {
  // A leading UTF-8 byte order mark is passed over. The surrogate pair d83d de00 joins into the
  // single code point 1F600, which is the four bytes F0 9F 98 80 in the expected string.
  TJsonTextReader r("\xEF\xBB\xBF { \"a\" : [1, -2.5e1, \"x\\u00e4\\ud83d\\ude00\", true, null], \"b\": {} } ");
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.TokenType(), TJsonToken::StartObject);
  // A container's opening token reports the depth outside it; the name within it reports 1.
  EXPECT_EQ(r.Depth(), 0);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.TokenType(), TJsonToken::PropertyName);
  EXPECT_EQ(r.AsString(), "a");
  EXPECT_EQ(r.Depth(), 1);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.TokenType(), TJsonToken::StartArray);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.TokenType(), TJsonToken::Integer);
  EXPECT_EQ(r.AsInt64(), 1);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.TokenType(), TJsonToken::Float);
  EXPECT_EQ(r.AsDouble(), -25.0);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.AsString(), "x\xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_EQ(Tokens("[1,{\"k\":[]}]"),
            (std::vector<TJsonToken>{TJsonToken::StartArray, TJsonToken::Integer, TJsonToken::StartObject,
                                     TJsonToken::PropertyName, TJsonToken::StartArray, TJsonToken::EndArray,
                                     TJsonToken::EndObject, TJsonToken::EndArray}));
  EXPECT_TRUE(Tokens("  ").empty());
  // Negative zero keeps its sign through reading and writing.
  TJsonTextReader zero("[-0,-1e-400,-5]");
  TStringBuilder sb;
  TStringWriter sw(&sb);
  TJsonTextWriter w(&sw);
  // Int64 has no negative zero, so the sign would be lost on an integer path. -1e-400 is too small
  // for a double and becomes -0, without the error that the overflowing 1e999 raises.
  w.WriteToken(&zero);
  EXPECT_EQ(sw.ToString(), "[-0,-0,-5]");
  // A whole number beyond Int64 is a float.
  TJsonTextReader big("99999999999999999999");
  ASSERT_TRUE(big.Read());
  EXPECT_EQ(big.TokenType(), TJsonToken::Float);
}

TEST(JsonTextReaderTest, MalformedTextRaisesWithPosition) {
  // Some of these begin with valid tokens: "{} x" fails only after the closing brace. The loop
  // therefore reads on until the exception comes.
  const char* bad[] = {"{", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "[01]", "[1.]", "\"abc", "\"\\x\"", "[tru]",
                       "{} x", "[\"\x01\"]", "{1:2}", "[1 2]", "1e999"};
  for (const char* text : bad) {
    EXPECT_THROW(
        {
          TJsonTextReader r(text);
          while (r.Read()) {
          }
        },
        EJsonReaderException)
        << text;
  }
  TJsonTextReader r("{\n  \"a\": x}");
  try {
    while (r.Read()) {
    }
    FAIL();
  } catch (const EJsonReaderException& e) {
    EXPECT_EQ(e.LineNumber(), 2);
    // Positions count from one: two spaces, the quoted name, the colon and a space fill columns 1
    // to 7, so x stands at 8.
    EXPECT_EQ(e.LinePosition(), 8);
  }
}

TEST(JsonTextReaderTest, DepthIsCapped) {
  const int deep = TJsonReader::MaxDepth + 1;
  // The brackets balance, so nothing but the depth can raise here.
  TJsonTextReader r(std::string(deep, '[') + std::string(deep, ']'));
  EXPECT_THROW(
      {
        while (r.Read()) {
        }
      },
      EJsonReaderException);
  const int ok = TJsonReader::MaxDepth;
  TJsonTextReader fine(std::string(ok, '[') + std::string(ok, ']'));
  int n = 0;
  while (fine.Read()) ++n;
  EXPECT_EQ(n, 2 * ok);
}

TEST(JsonTextReaderTest, SkipPassesOverValuesAndContainers) {
  TJsonTextReader r("{\"a\":{\"x\":[1,2]},\"b\":3}");
  r.Read();  // {
  r.Read();  // "a"
  // Skipping from a name passes over its whole value, nested array included, and stops on the
  // closing token. The next Read then gives "b".
  r.Skip();
  EXPECT_EQ(r.TokenType(), TJsonToken::EndObject);
  r.Read();
  EXPECT_EQ(r.AsString(), "b");
}

TEST(JsonWriteTokenTest, CopiesTheWholeInputOrTheCurrentToken) {
  const std::string text = "{\"a\":[1,2.5,\"s\",null,true],\"o\":{\"k\":{}}}";
  TJsonTextReader r(text);
  TStringBuilder sb;
  TStringWriter sw(&sb);
  TJsonTextWriter w(&sw);
  // The reader has not been read yet, so everything is copied and the reader ends up exhausted.
  w.WriteToken(&r);
  EXPECT_EQ(sw.ToString(), text);
  EXPECT_FALSE(r.Read());

  // From a property name: the name and its value only.
  TJsonTextReader r2(text);
  r2.Read();
  r2.Read();
  TStringBuilder sb2;
  TStringWriter sw2(&sb2);
  TJsonTextWriter w2(&sw2);
  w2.WriteStartObject();
  // The reader stands on the name "a", so the caller supplies the surrounding braces. It is left
  // on the end of the array, and the next Read gives "o".
  w2.WriteToken(&r2);
  w2.WriteEndObject();
  EXPECT_EQ(sw2.ToString(), "{\"a\":[1,2.5,\"s\",null,true]}");
  ASSERT_TRUE(r2.Read());
  EXPECT_EQ(r2.AsString(), "o");
}

TEST(JsonObjectWriterTest, BuildsTheTreeOfTheTokens) {
  TJsonTextReader r("{\"i\":3,\"f\":0.25,\"s\":\"x\",\"t\":true,\"n\":null,\"a\":[{},[]]}");
  TJsonObjectWriter w;
  w.WriteToken(&r);
  // Extract hands the tree to the caller, after which JSON() is null.
  std::unique_ptr<TJSONValue> root = w.Extract();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->ToJSON(), "{\"i\":3,\"f\":0.25,\"s\":\"x\",\"t\":true,\"n\":null,\"a\":[{},[]]}");
  EXPECT_EQ(w.JSON(), nullptr);

  TJsonObjectWriter e;
  e.WriteStartObject();
  e.WritePropertyName("d");
  e.WriteValue(3.0);
  e.WritePropertyName("g");
  TGUID g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  e.WriteValue(g);
  e.WritePropertyName("b");
  // Bytes become base64: 1, 2, 3 give AQID and the lone 4 gives BA==.
  e.WriteValue(TBytes{1, 2, 3, 4});
  e.WritePropertyName("dt");
  // Day 25569 is 1970-01-01 and the half day is noon.
  e.WriteValue(TJsonDateTime{25569.5});
  e.WritePropertyName("u");
  e.WriteValue(uint64_t{18446744073709551615ull});
  // A name still waiting for its value when the object ends gets null.
  e.WritePropertyName("pending");
  e.WriteEndObject();
  EXPECT_EQ(e.JSON()->ToJSON(),
            "{\"d\":3,\"g\":\"{01020304-0506-0708-090A-0B0C0D0E0F10}\",\"b\":\"AQIDBA==\","
            "\"dt\":\"1970-01-01T12:00:00.000Z\",\"u\":18446744073709551615,\"pending\":null}");
  TJsonObjectWriter twoRoots;
  twoRoots.WriteValue(1);
  EXPECT_THROW(twoRoots.WriteValue(2), EJsonWriterException);
  TJsonObjectWriter nan;
  EXPECT_THROW(nan.WriteValue(std::nan("")), EJsonWriterException);
}
