/*
 * Google Test cases that pin down how a JSON tree is read from text, changed, copied and written
 * back. Most of them push a table of texts through the same path: the parser gives an owning
 * pointer, or null for text it refuses; a cast checks the class of the node; then the node's
 * readings and its written text are compared with the table. The number tests demand that the text
 * survives unchanged, even where a node holds just a double. The later half turns to packed
 * storage, where arrays of numbers are held as plain doubles or as blocks of floats or integers,
 * and shows that nodes, copies and changes give the same results as an ordinary tree. The tests
 * share nothing but the two small parsing helpers, so they can run in any order.
 */
#include "platform/rtl/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Exceptions.h"

using namespace Korvane::Platform;

namespace {

// Uses the one-argument form of the parser, which refuses a leading byte order mark. The result is
// null for malformed text, so callers check it before use.
std::unique_ptr<TJSONValue> Parse(std::string_view AText) {
  return TJSONObject::ParseJSONValue(AText);
}

// Parses AText, which must hold an object.
std::unique_ptr<TJSONObject> ParseObject(std::string_view AText) {
  // Owns the tree until the cast has succeeded, so a value of another class is freed on the early
  // return.
  std::unique_ptr<TJSONValue> v = Parse(AText);
  auto* o = dynamic_cast<TJSONObject*>(v.get());
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function with a result. Callers therefore get null after a failure and must check for it
  // themselves.
  EXPECT_NE(nullptr, o) << AText;
  if (!o) return nullptr;
  // Ownership moves from the base pointer to the derived one. Without the release both pointers
  // would delete the same object.
  v.release();
  return std::unique_ptr<TJSONObject>(o);
}

TEST(JsonTest, RoundTripsToCompactText) {
  struct Case {
    const char* Input;
    const char* Expected;
  };
  const Case cases[] = {
      {" { \"a\" : 1 ,\n\t\"b\" : [ true , false , null ] }\r\n",
       "{\"a\":1,\"b\":[true,false,null]}"},
      {"\"x\"", "\"x\""},
      {"  42  ", "42"},
      {"true", "true"},
      {"null", "null"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ [ ] , { } , [ [ 1 ] ] ]", "[[],{},[[1]]]"},
      // Numbers keep their text exactly.
      {"[1.50,-0,1e3,2E-7,1e+2,-0.0,0,123456789012345678901234567890]",
       "[1.50,-0,1e3,2E-7,1e+2,-0.0,0,123456789012345678901234567890]"},
      {"{\"z\":1,\"a\":2,\"m\":3}", "{\"z\":1,\"a\":2,\"m\":3}"},  // insertion order
      {"\"a/b\"", "\"a\\/b\""},
      {"{\"\xC3\xA9\":\"\\u00e9\"}", "{\"\\u00E9\":\"\\u00E9\"}"},
      {"{\"Meshes\":[{\"Name\":\"Hull\",\"Positions\":\"0 1.5 -2\",\"Count\":3}]}",
       "{\"Meshes\":[{\"Name\":\"Hull\",\"Positions\":\"0 1.5 -2\",\"Count\":3}]}"},
  };
  // Four ways to the same text are compared: writing, ToString, writing a copy, and parsing the
  // written text once more.
  for (const auto& c : cases) {
    auto v = Parse(c.Input);
    ASSERT_NE(nullptr, v) << c.Input;
    EXPECT_EQ(c.Expected, v->ToJSON()) << c.Input;
    EXPECT_EQ(v->ToJSON(), v->ToString());
    EXPECT_EQ(c.Expected, v->Clone()->ToJSON());
    // The canonical text reads back to itself.
    auto again = Parse(v->ToJSON());
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(c.Expected, again->ToJSON());
  }
}

// Each temporary tree lives to the end of its statement, so the cast result can be compared with
// null there but must not be kept.
TEST(JsonTest, ParserMakesTheExpectedClasses) {
  EXPECT_NE(nullptr, dynamic_cast<TJSONTrue*>(Parse("true").get()));
  EXPECT_NE(nullptr, dynamic_cast<TJSONFalse*>(Parse("false").get()));
  EXPECT_NE(nullptr, dynamic_cast<TJSONNull*>(Parse("null").get()));
  EXPECT_NE(nullptr, dynamic_cast<TJSONNumber*>(Parse("1").get()));
  EXPECT_NE(nullptr, dynamic_cast<TJSONString*>(Parse("1").get()));  // numbers are strings
  // A number is also a TJSONString, but a quoted string is no number, even when its characters are
  // digits.
  EXPECT_EQ(nullptr, dynamic_cast<TJSONNumber*>(Parse("\"1\"").get()));
  EXPECT_NE(nullptr, dynamic_cast<TJSONArray*>(Parse("[]").get()));
  EXPECT_NE(nullptr, dynamic_cast<TJSONObject*>(Parse("{}").get()));
}

// Walks one object through lookup, adding and removing while two or more pairs share a name. Code
// that replaced a pair, or used a map for lookup, would fail here.
TEST(JsonTest, DuplicateNamesAreKeptAndLookupFindsTheFirst) {
  auto o = ParseObject("{\"a\":1,\"b\":2,\"a\":3}");
  ASSERT_NE(nullptr, o);
  EXPECT_EQ(3, o->Count());
  EXPECT_EQ("{\"a\":1,\"b\":2,\"a\":3}", o->ToJSON());
  EXPECT_EQ("1", o->GetValue("a")->Value());
  // GetValue and Values must return the very same node, as pointers are compared. The same holds
  // for Pairs and Get with the first pair.
  EXPECT_EQ(o->GetValue("a"), o->Values("a"));
  EXPECT_EQ(o->Pairs(0), o->Get("a"));
  EXPECT_EQ(nullptr, o->Get("A"));  // names are case-sensitive
  EXPECT_EQ(nullptr, o->GetValue("c"));

  // AddPair appends although the name exists twice already: the count goes from 3 to 4, and lookup
  // still finds the value 1.
  o->AddPair("a", 4);
  EXPECT_EQ(4, o->Count());
  EXPECT_EQ("1", o->GetValue("a")->Value());

  // RemovePair takes out the first match and hands it to the caller, so its name and value can
  // still be read. The next pair of that name, holding 3, is then what lookup finds.
  std::unique_ptr<TJSONPair> first = o->RemovePair("a");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ("a", first->JsonString()->Value());
  EXPECT_EQ("1", first->JsonValue()->Value());
  EXPECT_EQ("3", o->GetValue("a")->Value());
  EXPECT_EQ("{\"b\":2,\"a\":3,\"a\":4}", o->ToJSON());
  // Removing an unknown name gives null and does not throw.
  EXPECT_EQ(nullptr, o->RemovePair("zz"));
}

// Value() is compared as UTF-8 bytes. A surrogate pair is joined into one character: D83D DE00
// gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is F0 9F 98 80. A half without its partner
// becomes U+FFFD, and the text after it is still read as usual.
TEST(JsonTest, EscapesAreRead) {
  struct Case {
    const char* Json;
    // A std::string and not a C string, since one expected value has a zero byte in the middle.
    std::string Value;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9")", "A\xC3\xA9\xC3\xA9"},
      {R"("\u20ac")", "\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},                       // lone high surrogate
      {R"("\ude00")", "\xEF\xBF\xBD"},                       // lone low surrogate
      {R"("\ud83dx")", "\xEF\xBF\xBD" "x"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},             // the next escape stands alone
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ud83d\n")", "\xEF\xBF\xBD\n"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\xC3\xA9\"", "\xC3\xA9"},                          // raw UTF-8 is kept
      {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
      {"\"\x7F\"", "\x7F"},
      // Invalid UTF-8: each bad byte becomes U+FFFD.
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xC3\"", "\xEF\xBF\xBD"},                          // truncated before the quote
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    auto v = Parse(c.Json);
    ASSERT_NE(nullptr, v) << c.Json;
    EXPECT_EQ(c.Value, v->Value()) << c.Json;
  }
}

TEST(JsonTest, EscapesAreWritten) {
  struct Case {
    // A std::string, so that the case of a single zero byte keeps its length of one.
    std::string Value;
    const char* Json;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"\"\\/\b\t\n\f\r", R"("\"\\\/\b\t\n\f\r")"},
      {"\x01\x1F", R"("\u0001\u001F")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9", R"("\u00E9")"},
      {"\xE2\x82\xAC", R"("\u20AC")"},
      {"\xEF\xBF\xBF", R"("\uFFFF")"},
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
      {"\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")"},
      {"a\xFF" "b", R"("a\uFFFDb")"},  // invalid UTF-8 held in a string
  };
  for (const auto& c : cases) {
    TJSONString s(c.Value);
    EXPECT_EQ(c.Json, s.ToJSON());
    // The same text is used as a member name, which must be escaped exactly as a value is.
    TJSONObject o;
    o.AddPair(c.Value, 1);
    EXPECT_EQ(std::string("{") + c.Json + ":1}", o.ToJSON());
  }
  // As bytes the two-byte character takes eight: two quotes and the six ASCII characters of its
  // escape.
  EXPECT_EQ((TBytes{'"', '\\', 'u', '0', '0', 'E', '9', '"'}), TJSONString("\xC3\xA9").ToBytes());
}

// Integer readings are judged from the decimal text and not from the double. "0.0300e2" is 3 and
// passes, while "1.0000000000000000001" throws although its nearest double is exactly 1. Values
// beyond the doubles read as infinity, and values too small read as zero with the sign kept.
TEST(JsonTest, NumberConversions) {
  struct Case {
    const char* Text;
    std::optional<int64_t> Int64;  // empty: AsInt64 raises
    double Double;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"0", 0, 0.0},
      {"-0", 0, -0.0},
      {"42", 42, 42.0},
      {"-17", -17, -17.0},
      {"1.50", std::nullopt, 1.5},
      {"3.0", 3, 3.0},
      {"1e3", 1000, 1000.0},
      {"-2.5E+1", -25, -25.0},
      {"2.50e-1", std::nullopt, 0.25},
      {"-0.0e5", 0, -0.0},
      {"0.0300e2", 3, 3.0},
      {"1.0000000000000000001", std::nullopt, 1.0},  // not whole, though its double is
      {"9223372036854775807.0e0", INT64_MAX, 9223372036854775807.0},
      {"-9.223372036854775808e18", INT64_MIN, -9223372036854775808.0},
      {"9.223372036854775808e18", std::nullopt, 9223372036854775808.0},
      {"1e999999999999999999", std::nullopt, std::numeric_limits<double>::infinity()},
      {"0.1", std::nullopt, 0.1},
      {"2147483648", 2147483648LL, 2147483648.0},
      {"9223372036854775807", INT64_MAX, 9223372036854775807.0},
      {"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"1e19", std::nullopt, 1e19},
      {"1e400", std::nullopt, inf},
      {"-1e400", std::nullopt, -inf},
      {"1e-400", std::nullopt, 0.0},
      {"-1e-400", std::nullopt, -0.0},
      {"4.9e-324", std::nullopt, 4.9e-324},
      {"1.7976931348623157e308", std::nullopt, 1.7976931348623157e308},
      {"123456789012345678901234567890", std::nullopt, 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.Text);
    auto* n = dynamic_cast<TJSONNumber*>(v.get());
    ASSERT_NE(nullptr, n) << c.Text;
    // Reading a number must not tidy its text: "-2.5E+1" stays as it is in both Value and ToJSON.
    EXPECT_EQ(c.Text, n->Value());
    EXPECT_EQ(c.Text, n->ToJSON());
    double d = n->AsDouble();
    EXPECT_EQ(c.Double, d) << c.Text;
    // 0.0 and -0.0 compare equal, so the comparison before this one cannot tell them apart and the
    // sign bit is checked on its own.
    EXPECT_EQ(std::signbit(c.Double), std::signbit(d)) << c.Text;
    if (c.Int64) {
      EXPECT_EQ(*c.Int64, n->AsInt64()) << c.Text;
    } else {
      EXPECT_THROW(n->AsInt64(), EConvertError) << c.Text;
    }
    // AsInt: the same but within 32 bits.
    if (c.Int64 && *c.Int64 >= INT32_MIN && *c.Int64 <= INT32_MAX) {
      // For example 2147483648 passes AsInt64 but must throw here, being one above INT32_MAX.
      EXPECT_EQ(*c.Int64, n->AsInt()) << c.Text;
    } else {
      EXPECT_THROW(n->AsInt(), EConvertError) << c.Text;
    }
  }
}

// Text given to the constructor is kept letter for letter, while a double is turned into text of
// up to 15 digits. One third becomes "0.333333333333333", which does not read back to the same
// double.
TEST(JsonTest, NumbersBuiltFromValues) {
  struct Case {
    std::string Text;
    const char* Expected;
  };
  const Case cases[] = {
      {TJSONNumber(42).Value(), "42"},
      {TJSONNumber(-2147483647 - 1).Value(), "-2147483648"},
      {TJSONNumber(int64_t{5000000000}).Value(), "5000000000"},
      {TJSONNumber(1.5).Value(), "1.5"},
      {TJSONNumber(0.1).Value(), "0.1"},
      {TJSONNumber(-0.25).Value(), "-0.25"},
      {TJSONNumber(1e20).Value(), "1E20"},
      {TJSONNumber(1.5e-7).Value(), "1.5E-7"},
      {TJSONNumber(1.0 / 3.0).Value(), "0.333333333333333"},
      {TJSONNumber("1.50").Value(), "1.50"},
      {TJSONNumber(std::string_view("-0")).Value(), "-0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Expected, c.Text);
    // Whatever the text, it reads back as a number.
    EXPECT_NE(nullptr, dynamic_cast<TJSONNumber*>(Parse(c.Text).get())) << c.Text;
  }
  // NaN and the infinities have no JSON number form, so the constructor refuses them at once and
  // no such node can reach the writer.
  EXPECT_THROW(TJSONNumber{std::nan("")}, EArgumentException);
  EXPECT_THROW(TJSONNumber{std::numeric_limits<double>::infinity()}, EArgumentException);
  EXPECT_THROW(TJSONNumber{-std::numeric_limits<double>::infinity()}, EArgumentException);
  // The braces matter: TJSONNumber(bad) with round brackets, standing as a statement, would
  // declare a variable named bad. The texts break the JSON grammar by leading zeros, a plus sign,
  // missing digits, blanks or other characters, and bad text raises EConvertError where a bad
  // double raises EArgumentException.
  for (const char* bad : {"", "01", "+1", "1.", ".5", "1e", "1e+", " 1", "1 ", "abc", "0x10",
                          "NaN", "1,5", "--1"})
    EXPECT_THROW(TJSONNumber{bad}, EConvertError) << bad;
}

// A number holding a double answers every question as the number read from
// its text would, without making text until asked.
TEST(JsonTest, NumbersHoldingADoubleAgreeWithTheirText) {
  // Picked around the edges of the integer types: 2^31 - 1, 2^31 and -2^31 - 1 for 32 bits, 2^53
  // and its neighbours where doubles stop holding every whole number, and 9223372036854774784,
  // which is 2^63 - 1024 and the largest double that still fits in an int64_t.
  std::vector<double> values = {0.0, -0.0, 1.0, -3.0, 0.5, 0.1, static_cast<double>(0.013f), 1e-7,
                                2147483647.0, 2147483648.0, -2147483649.0,
                                9007199254740991.0, 9007199254740992.0, -9007199254740992.0,
                                9007199254740994.0, 4611686018427387904.0, 9223372036854774784.0,
                                9223372036854775808.0, -9223372036854775808.0, 1e19, 1e300,
                                4.9e-324, std::numeric_limits<double>::max(), -std::numeric_limits<double>::min()};
  // And doubles of every magnitude, with and without a fraction.
  uint64_t state = 88172645463325252ull;
  // The seed is fixed, so each run tests the same doubles and a failure can be repeated.
  for (int i = 0; i < 2000; ++i) {
    // A xorshift step. The state must start at a value other than zero, as zero would stay zero
    // for ever.
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    double d;
    std::memcpy(&d, &state, sizeof d);
    // Random bits can form a NaN or an infinity, which Shortest refuses with an exception, so
    // these are left out.
    if (std::isfinite(d)) values.push_back(d);
    // A whole number up to 1000002 scaled by a power of two from 2^-20 to 2^59. That gives
    // fractions, whole numbers within int64_t and whole numbers beyond it, which raw random bits
    // would seldom hit.
    values.push_back(std::ldexp(static_cast<double>(state % 1000003), static_cast<int>(state % 80) - 20));
  }
  for (double d : values) {
    std::unique_ptr<TJSONNumber> held = TJSONNumber::Shortest(d);
    const std::string text = held->Value();
    // Braces again: with round brackets this line would declare a function. The number built here
    // holds text, and it is the reference for the one holding a double.
    TJSONNumber read{std::string_view(text)};
    EXPECT_EQ(text, held->ToJSON());
    double back = held->AsDouble();
    EXPECT_EQ(0, std::memcmp(&back, &d, sizeof d)) << text;  // exactly the double, sign of zero too
    EXPECT_EQ(read.AsDouble(), back) << text;
    // Both start at the same value, so the comparison also covers failed conversions: the two
    // numbers must then leave the same thing behind.
    int64_t a = -1, b = -1;
    const bool ia = held->TryAsInt64(a), ib = read.TryAsInt64(b);
    EXPECT_EQ(ib, ia) << text;
    EXPECT_EQ(b, a) << text;
    int32_t i32a = -1, i32b = -1;
    EXPECT_EQ(read.TryGetValue(i32b), held->TryGetValue(i32a)) << text;
    EXPECT_EQ(i32b, i32a) << text;
    std::unique_ptr<TJSONValue> copy = held->Clone();
    EXPECT_EQ(text, copy->Value());
    // The copy is read as a double too, not just as text, so a clone that lost precision would be
    // noticed.
    EXPECT_EQ(back, static_cast<TJSONNumber*>(copy.get())->AsDouble());
  }
  EXPECT_EQ("3", TJSONNumber::Shortest(3.0)->Value());
  EXPECT_EQ("-0", TJSONNumber::Shortest(-0.0)->Value());
  EXPECT_EQ("0.1", TJSONNumber::Shortest(0.1)->Value());
  // Shortest writes its exponent as "e+300", while the constructor taking a double writes 1e20 as
  // "1E20". The two forms must not be mixed up, since packing depends on the shortest one.
  EXPECT_EQ("1e+300", TJSONNumber::Shortest(1e300)->Value());
  EXPECT_THROW(TJSONNumber::Shortest(std::nan("")), EArgumentException);
  EXPECT_THROW(TJSONNumber::Shortest(-std::numeric_limits<double>::infinity()), EArgumentException);
  // Written as a try block because the message is checked as well: it quotes the number's text,
  // although the node was made from a double.
  try {
    TJSONNumber::Shortest(0.5)->AsInt64();
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ("'0.5' is not a valid integer value", e.Message());
  }
}

// Malformed input is reported by a null result and not by an exception. Several texts hold a
// complete value followed by something else, such as "1 2" or "{}}", so the parser has to reach
// the end of the text before it accepts.
TEST(JsonTest, MalformedTextGivesNull) {
  // std::string with explicit lengths, as two cases contain a zero byte. The one of length 2 shows
  // that a zero after a complete number is not taken for the end of the text.
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "[",
      "[1,",
      "[1",
      "{\"a\"",
      "{\"a\":",
      "{\"a\":1",
      "[1,]",
      "[,1]",
      "[1,,2]",
      "{\"a\":1,}",
      "{,}",
      "{'a':1}",
      "['a']",
      "{a:1}",
      "{1:2}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{\"a\":1 \"b\":2}",
      "[1 2]",
      "\"abc",
      "\"a\nb\"",
      "\"a\tb\"",
      std::string("\"a\0b\"", 5),
      "\"\\x\"",
      "\"\\U0041\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\\",
      "\"\\u",
      "01",
      "-01",
      "00",
      "-",
      "+1",
      "1.",
      ".5",
      "1e",
      "1e+",
      "1.e3",
      "- 1",
      "0x1F",
      "tru",
      "nul",
      "True",
      "NULL",
      "NaN",
      "Infinity",
      "1 2",
      "[] x",
      "{}}",
      "[]]",
      "]",
      "}",
      ":",
      "\"a\":1",
      "/* c */ 1",
      "\f1",
      std::string("1\0", 2),
      "\xEF\xBB\xBF{}",  // a byte order mark only when allowed
  };
  // Nothing here is fatal, so a single run reports each wrongly accepted text.
  for (const auto& c : cases) EXPECT_EQ(nullptr, Parse(c)) << c;
}

TEST(JsonTest, NestingIsCapped) {
  // Far too deep: rejected without exhausting the stack.
  EXPECT_EQ(nullptr, Parse(std::string(100000, '[')));
  // The brackets match here, so it is the depth alone that makes the parser refuse the text.
  EXPECT_EQ(nullptr, Parse(std::string(100000, '[') + std::string(100000, ']')));
  // Objects have to count towards the limit as arrays do, or nested members could still use up the
  // stack.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(nullptr, Parse(objects));

  const int max = TJSONObject::MaxDepth;
  // Exactly MaxDepth levels are accepted, and the tree is written as well, because the writer has
  // to cope with the deepest tree the parser lets through. One level more is refused below.
  std::string deepest = std::string(max, '[') + std::string(max, ']');
  auto v = Parse(deepest);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(deepest, v->ToJSON());
  EXPECT_EQ(nullptr, Parse(std::string(max + 1, '[') + std::string(max + 1, ']')));
}

// The mark is skipped only when the second argument allows it, and the text and byte forms agree
// on this. Empty input gives null in each form, also when there is nothing after the mark.
TEST(JsonTest, BytesAndByteOrderMark) {
  const std::string withBom = "\xEF\xBB\xBF {\"a\":[1]}";
  auto v = TJSONObject::ParseJSONValue(withBom, true);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ("{\"a\":[1]}", v->ToJSON());
  EXPECT_EQ(nullptr, TJSONObject::ParseJSONValue(withBom));
  EXPECT_EQ(nullptr, TJSONObject::ParseJSONValue("\xEF\xBB\xBF", true));

  TBytes bytes(withBom.begin(), withBom.end());
  v = TJSONObject::ParseJSONValue(bytes, true);
  ASSERT_NE(nullptr, v);
  // Three bytes of the mark and one blank are dropped, so 13 bytes in give 9 bytes out.
  EXPECT_EQ(bytes.size() - 4, v->ToBytes().size());
  EXPECT_EQ(nullptr, TJSONObject::ParseJSONValue(bytes));
  EXPECT_EQ(nullptr, TJSONObject::ParseJSONValue(TBytes{}));
  EXPECT_EQ(nullptr, TJSONObject::ParseJSONValue(nullptr, 0));
  // A null pointer gives null whatever length comes with it; the length must not lead to a read.
  EXPECT_EQ(nullptr, TJSONObject::ParseJSONValue(nullptr, 5));
  const uint8_t two[] = {'1', '2', '3'};
  // The array holds three digits but the length says two, so reading on to the third would give
  // "123".
  v = TJSONObject::ParseJSONValue(two, 2);  // the length is respected
  ASSERT_NE(nullptr, v);
  EXPECT_EQ("12", v->ToJSON());
}

// Value() of an array or object is empty, not its JSON text, while true, false and null give their
// literal names. The string "null" and the null value thus have the same Value(), and Null() is
// what tells them apart.
TEST(JsonTest, ValueTextAndPredicates) {
  struct Case {
    const char* Json;
    const char* Value;
    bool IsNull;
  };
  const Case cases[] = {
      {"\"a\\\"b\"", "a\"b", false}, {"1.50", "1.50", false}, {"true", "true", false},
      {"false", "false", false},     {"null", "null", true},  {"{\"a\":1}", "", false},
      {"[1]", "", false},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.Json);
    ASSERT_NE(nullptr, v) << c.Json;
    EXPECT_EQ(c.Value, v->Value()) << c.Json;
    EXPECT_EQ(c.IsNull, v->Null()) << c.Json;
  }
  EXPECT_TRUE(dynamic_cast<TJSONBool*>(Parse("true").get())->AsBoolean());
  EXPECT_FALSE(dynamic_cast<TJSONBool*>(Parse("false").get())->AsBoolean());
}

// Reads one object through the overloads for text, integers, doubles, booleans and nodes. A wrong
// kind or an unknown name gives false and leaves the caller's variable untouched, so it can be set
// to a default beforehand.
TEST(JsonTest, TryGetValueReadsOnlyMatchingKinds) {
  auto o = ParseObject(
      "{\"s\":\"txt\",\"i\":42,\"big\":5000000000,\"f\":1.5,\"w\":2.0,\"b\":true,"
      "\"o\":{\"x\":1},\"a\":[1,2],\"n\":null}");
  ASSERT_NE(nullptr, o);

  std::string s = "unchanged";
  EXPECT_TRUE(o->TryGetValue("s", s));
  EXPECT_EQ("txt", s);
  EXPECT_TRUE(o->TryGetValue("i", s));  // a number's text
  EXPECT_EQ("42", s);
  // Set back, because the two successful reads above have changed it.
  s = "unchanged";
  for (const char* name : {"b", "n", "o", "a", "missing"}) {
    EXPECT_FALSE(o->TryGetValue(name, s)) << name;
    EXPECT_EQ("unchanged", s);
  }

  int i = -1;
  EXPECT_TRUE(o->TryGetValue<int>("i", i));
  EXPECT_EQ(42, i);
  EXPECT_TRUE(o->TryGetValue("w", i));
  EXPECT_EQ(2, i);
  i = -1;
  // Each name fails for its own reason: 5000000000 exceeds 32 bits, 1.5 has a fraction, and the
  // others are no numbers. In contrast 2.0 was accepted above, being whole in spite of its text.
  for (const char* name : {"big", "f", "s", "b", "n", "missing"}) {
    EXPECT_FALSE(o->TryGetValue(name, i)) << name;
    EXPECT_EQ(-1, i);
  }
  int64_t i64 = 0;
  EXPECT_TRUE(o->TryGetValue("big", i64));
  EXPECT_EQ(5000000000, i64);

  double d = 0;
  EXPECT_TRUE(o->TryGetValue("f", d));
  EXPECT_EQ(1.5, d);
  EXPECT_TRUE(o->TryGetValue("i", d));
  EXPECT_EQ(42.0, d);
  EXPECT_FALSE(o->TryGetValue("s", d));  // no conversion from string text

  bool b = false;
  EXPECT_TRUE(o->TryGetValue("b", b));
  EXPECT_TRUE(b);
  // Numbers are not taken as booleans, not even those other than zero.
  EXPECT_FALSE(o->TryGetValue("i", b));

  // The pointer that comes back is borrowed: the object still owns the child, so it must not be
  // deleted, nor used after the object is gone.
  TJSONObject* child = nullptr;
  EXPECT_TRUE(o->TryGetValue("o", child));
  ASSERT_NE(nullptr, child);
  EXPECT_EQ(1, child->Count());
  EXPECT_FALSE(o->TryGetValue("a", child));
  TJSONArray* arr = nullptr;
  EXPECT_TRUE(o->TryGetValue("a", arr));
  ASSERT_NE(nullptr, arr);
  EXPECT_EQ(2, arr->Count());

  const TJSONObject& co = *o;
  const TJSONArray* carr = nullptr;
  EXPECT_TRUE(co.TryGetValue("a", carr));
  // The const overload finds the same node as the other one, not a copy.
  EXPECT_EQ(arr, carr);

  // The value's own reading, without a name.
  int x = 0;
  EXPECT_TRUE(o->GetValue("i")->TryGetValue(x));
  EXPECT_EQ(42, x);
}

TEST(JsonTest, ArrayAddItemsRemoveAndIterate) {
  TJSONArray a;
  // Add returns the array, which allows the chain. The literal "s" is a trap for overloads: a
  // const char* turns into bool by a standard conversion, which the language prefers to building a
  // std::string, so a missing overload would store true.
  a.Add("s")->Add(std::string("t"))->Add(1)->Add(int64_t{5000000000})->Add(0.5)->Add(true);
  // The array takes over the raw pointer, so nobody deletes it here. The next line does the same
  // with a unique_ptr.
  a.Add(new TJSONNull());
  a.Add(std::make_unique<TJSONObject>());
  EXPECT_EQ("[\"s\",\"t\",1,5000000000,0.5,true,null,{}]", a.ToJSON());
  EXPECT_EQ(8, a.Count());
  EXPECT_EQ("t", a.Items(1)->Value());
  EXPECT_NE(nullptr, dynamic_cast<TJSONTrue*>(a.Items(5)));

  for (int bad : {-1, 8, 1000})
    EXPECT_THROW(a.Items(bad), EArgumentOutOfRangeException) << bad;
  // 8 is the count and so one past the last index, the usual slip. The failed calls must leave the
  // array as it was, which the count of 7 after one removal confirms.
  EXPECT_THROW(a.Remove(8), EArgumentOutOfRangeException);
  // The casts choose the overload, and both forms refuse a null, so the array does not come to
  // hold an empty slot.
  EXPECT_THROW(a.Add(static_cast<TJSONValue*>(nullptr)), EArgumentNilException);
  EXPECT_THROW(a.Add(std::unique_ptr<TJSONValue>()), EArgumentNilException);

  // The removed element goes to the caller and the later ones move down: 5000000000 was at index 3
  // and is now at 2.
  std::unique_ptr<TJSONValue> removed = a.Remove(2);
  EXPECT_EQ("1", removed->Value());
  EXPECT_EQ(7, a.Count());
  EXPECT_EQ("5000000000", a.Items(2)->Value());

  std::vector<std::string> seen;
  for (TJSONValue* v : a) seen.push_back(v->ToJSON());
  EXPECT_EQ((std::vector<std::string>{"\"s\"", "\"t\"", "5000000000", "0.5", "true", "null",
                                      "{}"}),
            seen);
  const TJSONArray& ca = a;
  int n = 0;
  for (const TJSONValue* v : ca) n += v != nullptr;
  EXPECT_EQ(7, n);
}

// An array is packed, that is held as plain doubles, only if the text can be rebuilt from them.
// The 17 digits of 12345678901234567 lie above 2^53, where odd numbers have no double of their
// own, so the value would come back as another number.
TEST(JsonTest, NumberArraysOfShortestTextAreReadPacked) {
  struct Case {
    const char* Text;
    bool Packed;
  } cases[] = {
      {"[0.1,2,-0,1e+300,5e-324,-123456789012345,0.25]", true},
      {"[]", true},
      {"[1.50]", false},        // not the shortest text of 1.5
      {"[1,1E5]", false},       // nor is "1E5" that of 100000
      {"[3,1e400]", false},     // beyond the doubles: kept as text
      {"[12345678901234567]", false},
      {"[1,2,\"x\"]", false},   // any other value makes nodes of the numbers before it
      {"[1,[2,3],4]", false},
      {"[1.0,2]", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TJSONValue> v = Parse(c.Text);
    auto* a = dynamic_cast<TJSONArray*>(v.get());
    ASSERT_NE(nullptr, a) << c.Text;
    EXPECT_EQ(c.Packed, a->Packed()) << c.Text;
    // An array that is not packed reports no packed numbers, so callers must look at Packed() or
    // at the size before using them.
    EXPECT_EQ(c.Packed ? a->Count() : 0, static_cast<int>(a->PackedNumbers().size())) << c.Text;
    // Either way the text is kept, also by a copy.
    EXPECT_EQ(c.Text, a->ToJSON());
    EXPECT_EQ(c.Text, a->Clone()->ToJSON());
  }
  // Arrays within other values are packed on their own.
  auto o = ParseObject("{\"a\":[1,[2,3],{\"b\":[4.5]}]}");
  // The outer array is ordinary because it holds other values, yet the arrays inside it are still
  // packed, one directly and one as an object's member.
  auto* outer = dynamic_cast<TJSONArray*>(o->GetValue("a"));
  EXPECT_TRUE(dynamic_cast<TJSONArray*>(outer->Items(1))->Packed());
  EXPECT_TRUE(dynamic_cast<TJSONArray*>(dynamic_cast<TJSONObject*>(outer->Items(2))->GetValue("b"))->Packed());
}

// Numbers of fixed-point text are packed exactly when their text is the
// shortest of their double, near the limits of that rule too: 15
// significant digits, trailing zeros, the length at which the scientific
// form becomes shorter. Random ones: floats as the definitions write them
// (15 digits) and decimals of every length, each read to its double and
// written back to its text.
TEST(JsonTest, FixedPointNumbersArePackedExactlyWhenTheirTextIsTheShortest) {
  // The shorter of the plain and the scientific form wins, and the plain one wins a tie. "0.001"
  // and "1e-03" have five characters each, so the plain text is packed, while "0.0001" has six
  // against five for "1e-04" and is not.
  struct Case {
    const char* Text;
    bool Packed;
  } const cases[] = {
      {"0.490453988313675", true},   {"-0.490453988313675", true},  {"123456789012.345", true},
      {"0.000123", true},            {"0.0000123", false},          {"1234567890123456", true},
      {"0.10", false},               {"100.5", true},               {"-0", true},
      {"0.001", true},               {"0.0001", false},             {"0.00001", false},
      {"123456789012345", true},     {"1234567890.12345", true},    {"0.30000000000000004", true},
      // Fractions of eight digits and more, which are read eight at a time.
      {"0.12345678", true},          {"9.87654321098765", true},    {"12345678.9012345", true},
      {"0.00000001234567", false},   {"1.2345678901234500", false}, {"0.4904539883136750", false},
      {"0.99999999999999", true},    {"-0.10000000100000", false},  {"0.1000000010000001", true},
  };
  for (const Case& c : cases) {
    // One number per array, so the result depends on this text alone and not on a neighbour.
    const std::string text = std::string("[") + c.Text + "]";
    std::unique_ptr<TJSONValue> v = Parse(text);
    auto* a = dynamic_cast<TJSONArray*>(v.get());
    ASSERT_NE(nullptr, a) << c.Text;
    EXPECT_EQ(c.Packed, a->Packed()) << c.Text;
    EXPECT_EQ(text, a->ToJSON());
    // The value is checked against strtod as an independent reader, for packed and ordinary arrays
    // alike.
    EXPECT_EQ(std::strtod(c.Text, nullptr), dynamic_cast<const TJSONNumber*>(a->Items(0))->AsDouble()) << c.Text;
  }
  uint64_t seed = 88172645463325252ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::string text = "[";
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    // The longest text is a negative float near 3.4e38 with 19 decimals: sign, 39 digits, point
    // and 19 digits make 60 characters, so 64 bytes are enough with the closing zero.
    char buf[64];
    if (i % 2) {
      float f;
      const auto bits = static_cast<uint32_t>(next());
      std::memcpy(&f, &bits, 4);
      // Printing an infinity or a NaN would put a word into the text and make the whole array
      // malformed.
      if (!std::isfinite(f)) continue;
      std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(next() % 20), static_cast<double>(f));
    } else {
      // Numbers below 10^11 divided by up to 10^15 and printed with 0 to 17 decimals. This gives
      // trailing zeros, rounded digits and values printed as plain zero.
      std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(next() % 18),
                    static_cast<double>(next() % 100000000000ull) / std::pow(10.0, static_cast<double>(next() % 16)));
    }
    // Decided by the numbers kept and not by i, since a round may be skipped and leave nothing
    // behind.
    if (values.size()) text += ",";
    text += buf;
    // Read back from the printed text, because printing has rounded the number and the parser sees
    // nothing but the text.
    values.push_back(std::strtod(buf, nullptr));
  }
  text += "]";
  std::unique_ptr<TJSONValue> v = Parse(text);
  auto* a = dynamic_cast<TJSONArray*>(v.get());
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(text, a->ToJSON());
  // Fatal, since the loop below indexes both sides by the same position.
  ASSERT_EQ(static_cast<int>(values.size()), a->Count());
  for (size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(values[i], dynamic_cast<const TJSONNumber*>(a->Items(static_cast<int>(i)))->AsDouble()) << i;
}

// An object whose members are all arrays of numbers under names of a few
// digits is held packed, and behaves as its pairs would in every use; any
// other member, before or after them, makes an ordinary object of it.
TEST(JsonTest, ObjectsOfNumberArraysUnderIndexNamesAreHeldPacked) {
  // The refused names show the limits: "01" has a leading zero and "1234567890" has ten digits. An
  // empty object does not count as packed either. In each case the text and the copy must be the
  // same as for a packed object.
  struct Case {
    const char* Text;
    bool Packed;
  } const cases[] = {
      {"{\"0\":[1,2],\"17\":[],\"5\":[0.5,-3]}", true},
      {"{}", false},
      {"{\"0\":[1],\"a\":[2]}", false},
      {"{\"a\":[2],\"0\":[1]}", false},
      {"{\"0\":[1],\"1\":2}", false},
      {"{\"0\":[1],\"1\":[2,\"x\"]}", false},
      {"{\"0\":[1],\"1\":[[2]]}", false},
      {"{\"01\":[1]}", false},
      {"{\"1234567890\":[1]}", false},
      {"{\"0\":[1.50]}", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TJSONObject> o = ParseObject(c.Text);
    ASSERT_NE(nullptr, o) << c.Text;
    EXPECT_EQ(c.Packed, o->PackedMembers() != nullptr) << c.Text;
    EXPECT_EQ(c.Text, o->ToJSON());
    EXPECT_EQ(c.Text, o->Clone()->ToJSON());
  }
  std::unique_ptr<TJSONObject> o = ParseObject("{\"0\":[1,2],\"17\":[],\"5\":[0.5,-3]}");
  // This pointer is valid only while the object stays packed. It becomes null below once a pair is
  // added, so it must be fetched again after a change.
  const TJSONPackedMembers* packed = o->PackedMembers();
  ASSERT_NE(nullptr, packed);
  ASSERT_EQ(3u, packed->Count());
  // The index is the position in the text and not the number in the name: "17" comes second and
  // stays there, before "5".
  EXPECT_EQ("17", packed->Name(1));
  EXPECT_EQ((std::vector<double>{0.5, -3}), std::vector<double>(packed->Numbers(2).begin(), packed->Numbers(2).end()));
  EXPECT_EQ(3, o->Count());
  // Reading the pairs keeps the members as they are.
  EXPECT_EQ("[0.5,-3]", o->GetValue("5")->ToJSON());
  EXPECT_EQ("17", o->Pairs(1)->JsonString()->Value());
  std::vector<std::string> names;
  for (const TJSONPair* p : *o) names.push_back(p->JsonString()->Value());
  EXPECT_EQ((std::vector<std::string>{"0", "17", "5"}), names);
  EXPECT_NE(nullptr, o->PackedMembers());
  // A change makes an ordinary object with the same members before it.
  o->AddPair("x", 1);
  // PackedMembers being null is the sign that the object has become ordinary. Its text shows that
  // no member was lost and the new one stands last.
  EXPECT_EQ(nullptr, o->PackedMembers());
  EXPECT_EQ("{\"0\":[1,2],\"17\":[],\"5\":[0.5,-3],\"x\":1}", o->ToJSON());
  // The removed pair is a temporary that lives until the end of the statement, long enough to
  // write its value.
  EXPECT_EQ("[]", o->RemovePair("17")->JsonValue()->ToJSON());
  EXPECT_EQ(3, o->Count());
  // Emptied, it stays an ordinary object.
  for (const char* name : {"0", "5", "x"}) o->RemovePair(name);
  const double one = 1;
  // AddPackedMember answers false and adds nothing, even though the object is empty again, so a
  // caller has to handle the refusal and add an ordinary pair instead.
  EXPECT_FALSE(o->AddPackedMember("1", std::span<const double>(&one, 1)));
  EXPECT_EQ(nullptr, o->PackedMembers());
  EXPECT_EQ("{}", o->ToJSON());
}

TEST(JsonTest, PackedNumbersBehaveAsNumbersOfTheirDouble) {
  // The same edges as for single numbers, among them both zeros, 2^53 and the smallest and largest
  // doubles, this time read through the nodes of a packed array.
  const std::vector<double> values = {0.0, -0.0, 3.0, 0.1, static_cast<double>(0.013f), -2147483649.0,
                                      9007199254740991.0, 9007199254740992.0, 1e300, 4.9e-324,
                                      std::numeric_limits<double>::max(), -1.5};
  std::string text = "[";
  // Built from the shortest texts, as other plain text would keep the array from being packed. The
  // text starts with the bracket, so a size of 1 means that no comma is due yet.
  for (double d : values) text += (text.size() > 1 ? "," : "") + TJSONNumber::Shortest(d)->Value();
  text += "]";
  std::unique_ptr<TJSONValue> v = Parse(text);
  auto* a = dynamic_cast<TJSONArray*>(v.get());
  ASSERT_NE(nullptr, a);
  ASSERT_TRUE(a->Packed());
  ASSERT_EQ(values.size(), a->PackedNumbers().size());
  // Compares bytes, because -0.0 would pass as 0.0 in a comparison of values.
  EXPECT_EQ(0, std::memcmp(a->PackedNumbers().data(), values.data(), values.size() * sizeof(double)));
  for (size_t i = 0; i < values.size(); ++i) {
    std::unique_ptr<TJSONNumber> expected = TJSONNumber::Shortest(values[i]);
    auto* n = dynamic_cast<const TJSONNumber*>(a->Items(static_cast<int>(i)));
    ASSERT_NE(nullptr, n) << i;
    EXPECT_EQ(expected->Value(), n->Value());
    const double back = n->AsDouble();
    EXPECT_EQ(0, std::memcmp(&back, &values[i], sizeof back)) << n->Value();
    int64_t x = -1, y = -1;
    // Both variables start at -1, so the comparison on the next line holds also for numbers that
    // are not whole, provided both conversions leave the same result.
    EXPECT_EQ(expected->TryAsInt64(x), n->TryAsInt64(y)) << n->Value();
    EXPECT_EQ(x, y) << n->Value();
  }
  // Reading the elements as values leaves the array packed.
  EXPECT_TRUE(a->Packed());
  EXPECT_EQ(text, a->ToJSON());

  // A packed array of doubles made directly; no JSON form for NaN and infinities.
  TJSONArray made(std::vector<double>{0.5, -0.0});
  EXPECT_TRUE(made.Packed());
  EXPECT_EQ("[0.5,-0]", made.ToJSON());
  // One bad value is enough to refuse the whole array, here the second of two.
  EXPECT_THROW(TJSONArray(std::vector<double>{1, std::nan("")}), EArgumentException);
  EXPECT_THROW(TJSONArray(std::vector<double>{std::numeric_limits<double>::infinity()}), EArgumentException);
}

// Numbers in scientific text that is not the shortest of their double, as
// FloatToStr writes values below 10^-3 ("6.12323426292584E-17"), keep an
// array of numbers packed when they are no whole numbers: their nodes, the
// text written back, copies and changes keep the text as read; whole
// numbers in such text still make nodes of the array.
TEST(JsonTest, PackedArraysKeepTheScientificTextOfFractions) {
  // A packed array normally rebuilds each text from its double. For these fractions that would
  // change "1.5E-05" into another spelling, so what was read has to be kept beside the doubles.
  struct Case {
    const char* Text;
    bool Packed;
  } const cases[] = {
      {"[0.5,6.12323426292584E-17,-1.5E-5,2]", true},
      {"[1.5e-5,1.5E-05]", true},
      {"[7.00000000000000E-4]", true},
      {"[1,1E5]", false},  // a whole number
      {"[1e-400]", false},  // beyond the doubles: kept as text
      {R"([2.5E-3,"x"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::unique_ptr<TJSONValue> v = Parse(c.Text);
    auto* a = dynamic_cast<TJSONArray*>(v.get());
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(c.Packed, a->Packed());
    EXPECT_EQ(c.Text, a->ToJSON());
    EXPECT_EQ(c.Text, a->Clone()->ToJSON());
  }
  std::unique_ptr<TJSONValue> v = Parse("[0.5,6.12323426292584E-17,-1.5E-5,2]");
  auto* a = dynamic_cast<TJSONArray*>(v.get());
  // Fatal, because the lines after it read the packed numbers by index.
  ASSERT_TRUE(a->Packed());
  ASSERT_EQ(4u, a->PackedNumbers().size());
  EXPECT_EQ(6.12323426292584E-17, a->PackedNumbers()[1]);
  EXPECT_EQ(-1.5E-5, a->PackedNumbers()[2]);
  const char* const texts[] = {"0.5", "6.12323426292584E-17", "-1.5E-5", "2"};
  for (int i = 0; i < 4; ++i) {
    auto* n = dynamic_cast<const TJSONNumber*>(a->Items(i));
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(texts[i], n->Value());
    EXPECT_EQ(a->PackedNumbers()[static_cast<size_t>(i)], n->AsDouble());
    int64_t whole = 0;
    // Only the last number, 2, is whole. The fractions must answer false although they are tiny
    // and close to zero.
    EXPECT_EQ(i == 3, n->TryAsInt64(whole)) << texts[i];
  }
  a->Add(int32_t{7});
  // Adding turns the array into ordinary nodes. The text below proves that the scientific
  // spellings move over to them instead of being written afresh from the doubles.
  EXPECT_FALSE(a->Packed());
  EXPECT_EQ("[0.5,6.12323426292584E-17,-1.5E-5,2,7]", a->ToJSON());
  // As the only member of an index map's object such an array is an
  // ordinary pair, keeping its text.
  auto o = ParseObject("{\"1\":[2.5E-5]}");
  ASSERT_NE(nullptr, o);
  EXPECT_EQ(nullptr, o->PackedMembers());
  EXPECT_EQ("{\"1\":[2.5E-5]}", o->ToJSON());
}

// A long text parsed while the caller is told how much of it has been
// read: what it was told is read never again, so bytes overwritten there
// change nothing; the counts rise, a few MiB apart, within the text.
TEST(JsonTest, ParsingTellsWhatTextIsReadNoMore) {
  // The text opens with a byte order mark, which the reference parse below skips by starting at
  // the fourth byte, since that form refuses it.
  std::string text = "\xEF\xBB\xBF{\"a\":[";
  // 900000 numbers make about 8.9 million bytes, and the long string below adds 3 MiB. The text is
  // thus big enough for at least two calls that lie 4 MiB apart.
  for (int i = 0; i < 900000; ++i) text += (i ? "," : "") + std::to_string(i) + ".25";
  text += "],\"b\":{\"7\":[1,2]},\"c\":\"";
  text += std::string(3 << 20, 'x');
  text += "\",\"d\":[1.5E-5,\"s\",{\"e\":null}]}";
  const std::unique_ptr<TJSONValue> expected = Parse(std::string_view(text).substr(3));
  ASSERT_NE(nullptr, expected);
  // A copy for the parser to read, so that overwriting it leaves the text and the expected tree
  // alone.
  std::vector<uint8_t> bytes(text.begin(), text.end());
  std::vector<size_t> told;
  const std::unique_ptr<TJSONValue> read =
      TJSONObject::ParseJSONValue(bytes.data(), bytes.size(), true, [&](size_t ARead) {
        // A failure here leaves just the callback and not the test, but it does so before the
        // memset could write past the buffer.
        ASSERT_LE(ARead, bytes.size());
        // Wipes from the very start up to the count, not just the newly read part. A node that
        // still pointed into the text would show question marks when the trees are compared.
        std::memset(bytes.data(), '?', ARead);
        told.push_back(ARead);
      });
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(expected->ToJSON(), read->ToJSON());
  ASSERT_GE(told.size(), 2u);
  // Each count must exceed the one before by at least 4194304 bytes, which also proves that the
  // counts rise.
  for (size_t i = 1; i < told.size(); ++i) EXPECT_GE(told[i] - told[i - 1], size_t{4} << 20);
  // Malformed text is refused as ever.
  std::vector<uint8_t> cut(text.begin(), text.end() - 1);
  EXPECT_EQ(nullptr, TJSONObject::ParseJSONValue(cut.data(), cut.size(), true, [](size_t) {}));
}

// Parsed for readers of floats, an array whose numbers are all whole
// numbers in [0, 2^32) becomes a block of such integers, one whose numbers
// all stand for floats a block of those floats; any other array, and every
// array without that wish, keeps its doubles. A long array's room serves
// the next.
TEST(JsonTest, ArraysOfFloatsAndIntegersAreReadAsBlocksForReadersOfFloats) {
  // Fifteen digits are more than enough to tell one float from another, so reading such a text and
  // rounding it to a float gives back f exactly. The expected list holds f widened to a double.
  std::string longFloats = "[";
  std::vector<double> longExpected;
  for (int i = 0; i < 150000; ++i) {
    const float f = static_cast<float>(i) / 7.0f;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", static_cast<double>(f));
    longFloats += (i ? "," : "") + std::string(buf);
    longExpected.push_back(f);
  }
  longFloats += "]";
  struct TCase {
    const char* Name;
    std::string Array;
    int Kind;  // TJsonNumberKind, -1 for doubles
    std::vector<double> Numbers;
  } const cases[] = {
      {"whole numbers", "[0,7,4294967295]", 1, {0, 7, 4294967295.0}},
      {"floats", "[0.5,-0,1024.25]", 0, {0.5, -0.0, 1024.25}},
      {"floats of 15 digits", "[0.100000001490116,-0.744135975837708]", 0,
       {static_cast<double>(0.1f), static_cast<double>(-0.744135975837708f)}},
      {"scientific text", "[7.63877978897654E-5,1]", 0, {static_cast<double>(7.63877978897654E-5f), 1}},
      {"a double", "[0.1,2]", -1, {0.1, 2}},
      {"beyond the integers", "[4294967296,-1]", 0, {4294967296.0, -1}},
      {"no float", "[123456789.5]", -1, {123456789.5}},
      {"long floats", longFloats, 0, longExpected},
      {"after a long array", "[1.5,2.5]", 0, {1.5, 2.5}},
  };
  // Each array is parsed with and without the wish for floats. 0.1 keeps its doubles because a
  // float cannot give its text back, and 123456789.5 does so because it needs 28 significant bits
  // where a float has 24.
  for (const TCase& c : cases) {
    for (const bool narrow : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (narrow ? ", narrowed" : ""));
      // The array stands before and after the long one. The second copy shows that room left over
      // from 150000 numbers does not leak stale values or a wrong size into a short array.
      const std::string text = "{\"a\":" + c.Array + ",\"m\":{\"3\":[1,2]},\"b\":" + longFloats + ",\"c\":" +
                               c.Array + "}";
      const auto* data = reinterpret_cast<const uint8_t*>(text.data());
      const std::unique_ptr<TJSONValue> tree =
          TJSONObject::ParseJSONValue(data, text.size(), false, [](size_t) {}, narrow);
      auto* o = dynamic_cast<const TJSONObject*>(tree.get());
      ASSERT_NE(nullptr, o);
      for (const char* name : {"a", "c"}) {
        auto* a = dynamic_cast<const TJSONArray*>(o->GetValue(name));
        ASSERT_NE(nullptr, a);
        const int kind = narrow ? c.Kind : -1;
        // Without the wish there is no block at all, and the array is packed as plain doubles
        // whatever its numbers are.
        EXPECT_EQ(kind, a->PackedBlock() ? static_cast<int>(a->PackedBlock()->Kind) : -1);
        const std::span<const double> numbers = a->PackedNumbers();
        ASSERT_EQ(c.Numbers.size(), numbers.size());
        // For a block the widened numbers are compared byte by byte, which keeps -0 apart from 0.
        // Otherwise the array must write the same text as one parsed on its own.
        if (kind >= 0)
          EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), c.Numbers.begin(),
                                 [](double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; }));
        else
          EXPECT_EQ(Parse(c.Array)->ToJSON(), a->ToJSON());
      }
      // An index map stays packed members of doubles.
      auto* m = dynamic_cast<const TJSONObject*>(o->GetValue("m"));
      ASSERT_NE(nullptr, m);
      ASSERT_NE(nullptr, m->PackedMembers());
      EXPECT_EQ("{\"3\":[1,2]}", m->ToJSON());
    }
  }
}

TEST(JsonTest, ChangingAPackedArrayKeepsItsValues) {
  struct Case {
    const char* Name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*Change)(TJSONArray&);
    const char* Expected;
  } cases[] = {
      {"add", [](TJSONArray& A) { A.Add("x"); }, "[1,0.5,2,\"x\"]"},
      {"remove", [](TJSONArray& A) { EXPECT_EQ("0.5", A.Remove(1)->Value()); }, "[1,2]"},
      {"remove after reading",
       [](TJSONArray& A) {
         // Reading an element first creates the nodes. The removal must go on with those same
         // nodes, or a pointer handed out earlier would dangle.
         const TJSONValue* last = A.Items(2);
         EXPECT_EQ("1", A.Remove(0)->Value());
         EXPECT_EQ(last, A.Items(1));  // the nodes read before are kept
       },
       "[0.5,2]"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TJSONValue> v = Parse("[1,0.5,2]");
    auto* a = static_cast<TJSONArray*>(v.get());
    ASSERT_TRUE(a->Packed());
    // Copied while the original is still packed, so the copy must own its numbers and stay packed
    // after the original has changed.
    std::unique_ptr<TJSONValue> copy = a->Clone();
    c.Change(*a);
    EXPECT_FALSE(a->Packed()) << c.Name;
    EXPECT_TRUE(a->PackedNumbers().empty()) << c.Name;
    EXPECT_EQ(c.Expected, a->ToJSON()) << c.Name;
    std::string seen;
    for (const TJSONValue* e : *a) seen += e->ToJSON() + ";";
    // Each element adds one semicolon and none of the elements contains one, so the semicolons
    // count what the iteration visited.
    EXPECT_EQ(static_cast<size_t>(a->Count()), static_cast<size_t>(std::count(seen.begin(), seen.end(), ';')));
    // The copy made before is not touched.
    EXPECT_EQ("[1,0.5,2]", copy->ToJSON()) << c.Name;
    EXPECT_TRUE(static_cast<TJSONArray*>(copy.get())->Packed());
  }
  EXPECT_THROW(static_cast<TJSONArray*>(Parse("[1]").get())->Items(1), EArgumentOutOfRangeException);
}

// Arrays packed from number blocks keep the block's form, viewed where it
// lies, copied or taken over with the room that holds it, and read as the
// arrays of doubles of the same numbers.
TEST(JsonTest, ArraysPackedFromNumberBlocksReadAsTheirNumbers) {
  // Gives the raw bytes of the values as they lie in memory, in the byte order of the machine.
  auto bytesOf = [](const auto& AValues) {
    std::vector<uint8_t> out(sizeof(AValues[0]) * AValues.size());
    std::memcpy(out.data(), AValues.data(), out.size());
    return out;
  };
  const std::vector<float> floats = {0.5f, -0.0f, 0.1f, 3e38f};
  const std::vector<uint32_t> integers = {0, 7, 4294967295u};
  const std::vector<double> doubles = {0.1, -1e300, 4.9e-324};
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    TJsonNumberKind Kind;
    std::vector<double> Numbers;
  } const cases[] = {
      {"floats", bytesOf(floats), TJsonNumberKind::Float32, {0.5, -0.0, static_cast<double>(0.1f), 3e38f}},
      {"integers", bytesOf(integers), TJsonNumberKind::UInt32, {0, 7, 4294967295.0}},
      {"doubles", bytesOf(doubles), TJsonNumberKind::Float64, doubles},
      {"empty", {}, TJsonNumberKind::UInt32, {}},
  };
  for (const TCase& c : cases) {
    // The second constructor argument decides: true lets the array look at the caller's bytes,
    // which must then outlive it, and false makes it take its own copy.
    for (const bool view : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (view ? " viewed" : " copied"));
      std::vector<uint8_t> bytes = c.Bytes;
      // Room for doubles holding the bytes, as a reader's scratch is.
      auto room = std::make_unique<TJsonNumberStore>((bytes.size() + 7) / 8);
      TJsonNumberStore& store = *room;
      // The room is counted in doubles and rounded up: the 12 bytes of the three integers need (12
      // + 7) / 8 = 2 of them. The empty case is skipped, as memcpy must not be given a null
      // pointer.
      if (!bytes.empty()) std::memcpy(store.data(), bytes.data(), bytes.size());
      const auto* stored = reinterpret_cast<const uint8_t*>(store.data());
      TJsonNumberBlock block{view ? bytes.data() : stored, c.Numbers.size(), c.Kind, true};
      // The array is made through a pointer so that it can be destroyed before its clone is read.
      auto a = std::make_unique<TJSONArray>(block, view);
      TJSONArray expected{std::vector<double>(c.Numbers)};
      ASSERT_TRUE(a->Packed());
      ASSERT_NE(nullptr, a->PackedBlock());
      EXPECT_EQ(c.Kind, a->PackedBlock()->Kind);
      EXPECT_EQ(static_cast<int>(c.Numbers.size()), a->Count());
      if (!c.Numbers.empty()) {
        // A viewing array must point at the caller's bytes and a copying one must not. An empty
        // block is left out, since its pointer says nothing.
        EXPECT_EQ(view, a->PackedBlock()->Data == bytes.data());
        EXPECT_NE(stored, a->PackedBlock()->Data);
      }
      // Overwritten before it is freed, so an array still reading from this room would show -1 and
      // not pass by luck.
      std::fill(store.begin(), store.end(), -1.0);
      room.reset();  // the reader's room goes before the array is cloned
      // A clone holds its own bytes: it outlives the viewed ones.
      std::unique_ptr<TJSONValue> clone = a->Clone();
      ASSERT_EQ(c.Numbers.size(), a->PackedNumbers().size());
      EXPECT_TRUE(std::equal(c.Numbers.begin(), c.Numbers.end(), a->PackedNumbers().begin(),
                             [](double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; }));
      EXPECT_EQ(expected.ToJSON(), a->ToJSON());
      for (size_t i = 0; i < c.Numbers.size(); ++i)
        EXPECT_EQ(expected.Items(static_cast<int>(i))->Value(), a->Items(static_cast<int>(i))->Value());
      // The viewed bytes are wiped and released, and the array is destroyed. What the clone writes
      // afterwards can only come from its own storage.
      std::fill(bytes.begin(), bytes.end(), uint8_t{0xFF});
      bytes.clear();
      bytes.shrink_to_fit();
      a.reset();
      EXPECT_EQ(expected.ToJSON(), clone->ToJSON());
      // A change makes an ordinary array of the same values.
      auto* copy = static_cast<TJSONArray*>(clone.get());
      copy->Add("x");
      EXPECT_FALSE(copy->Packed());
      EXPECT_EQ(nullptr, copy->PackedBlock());
      const std::string before = expected.ToJSON();
      // Drops the closing bracket of the old text and appends the new element. An empty array
      // gives "[" and "\"x\"]" with no comma between them.
      EXPECT_EQ(before.substr(0, before.size() - 1) + (c.Numbers.empty() ? "" : ",") + "\"x\"]", copy->ToJSON());
    }
  }
  // Floats that are NaN or infinite have no JSON number form; integers are never such.
  const std::vector<float> nan = {1, std::numeric_limits<float>::quiet_NaN()};
  const std::vector<double> infinity = {std::numeric_limits<double>::infinity()};
  // As floats these bits would be an infinity and a NaN. As integers they are 2139095040 and
  // 4294967295, so the check for finite values has to depend on the kind of the block.
  const std::vector<uint32_t> ones = {0x7F800000u, 0xFFFFFFFFu};
  for (const bool view : {true, false}) {
    // The bytes are a temporary that lives until the end of the statement, so they are still there
    // when the constructor checks them, also for a view.
    EXPECT_THROW(TJSONArray(TJsonNumberBlock{bytesOf(nan).data(), 2, TJsonNumberKind::Float32}, view),
                 EArgumentException);
    EXPECT_THROW(TJSONArray(TJsonNumberBlock{bytesOf(infinity).data(), 1, TJsonNumberKind::Float64}, view),
                 EArgumentException);
    const std::vector<uint8_t> bits = bytesOf(ones);
    EXPECT_EQ("[2139095040,4294967295]",
              TJSONArray(TJsonNumberBlock{bits.data(), 2, TJsonNumberKind::UInt32}, view).ToJSON());
  }
}

// Reading a packed array creates its nodes on first use, even through a const pointer. Four
// threads do so at once, and each must see the same finished nodes.
TEST(JsonTest, ThreadsReadingAPackedArrayShareOneSetOfNodes) {
  std::string text = "[";
  for (int i = 0; i < 5000; ++i) text += (i ? "," : "") + std::to_string(i) + ".5";
  text += "]";
  std::unique_ptr<TJSONValue> v = Parse(text);
  const auto* a = static_cast<const TJSONArray*>(v.get());
  ASSERT_TRUE(a->Packed());
  // Sized before the first thread starts. Each thread writes its own slot, so no lock is needed
  // for the results.
  std::vector<const TJSONValue*> seen(4);
  std::vector<std::thread> threads;
  // The index is captured by value, because the loop has moved on by the time a thread runs.
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      double sum = 0;
      for (const TJSONValue* e : *a) sum += static_cast<const TJSONNumber*>(e)->AsDouble();
      // The whole parts add up to 5000 * 4999 / 2 = 12497500 and the halves to 2500. Multiples of
      // 0.5 of this size are exact in a double, so the sum can be compared for equality.
      EXPECT_EQ(5000.0 * 4999 / 2 + 2500, sum);
      seen[t] = a->Items(4999);
    });
  // All threads must have ended before their slots are read.
  for (std::thread& t : threads) t.join();
  // Compares pointers: a second set of nodes with equal values would fail.
  for (const TJSONValue* e : seen) EXPECT_EQ(seen[0], e);
  EXPECT_EQ("4999.5", seen[0]->Value());
}

TEST(JsonTest, ObjectAddPairPairsAndIterate) {
  TJSONObject o;
  // Kept as a raw pointer so that it can be filled after it has been handed over. It must not be
  // deleted here.
  auto* inner = new TJSONArray();
  // One pair for each kind of value AddPair takes. As with arrays, the literal "text" must arrive
  // as a string and not as a boolean, and each call returns the object for the next one.
  o.AddPair("s", "text")
      ->AddPair("v", std::string_view("view"))
      ->AddPair("i", 7)
      ->AddPair("l", int64_t{-5000000000})
      ->AddPair("d", 2.5)
      ->AddPair("t", true)
      ->AddPair("f", false)
      ->AddPair("arr", inner)
      ->AddPair("obj", std::make_unique<TJSONObject>());
  inner->Add(1);  // the pair owns it; it is still the caller's to fill
  EXPECT_EQ(
      "{\"s\":\"text\",\"v\":\"view\",\"i\":7,\"l\":-5000000000,\"d\":2.5,\"t\":true,"
      "\"f\":false,\"arr\":[1],\"obj\":{}}",
      o.ToJSON());
  EXPECT_EQ(9, o.Count());
  EXPECT_EQ("i", o.Pairs(2)->JsonString()->Value());
  // The pair holds the very array that was added and not a copy, which is why filling it
  // afterwards showed in the text.
  EXPECT_EQ(inner, o.Pairs(7)->JsonValue());
  EXPECT_THROW(o.Pairs(9), EArgumentOutOfRangeException);
  EXPECT_THROW(o.Pairs(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(o.AddPair("x", static_cast<TJSONValue*>(nullptr)), EArgumentNilException);
  // The refused null left no half-made pair behind: the name "x" was not added either.
  EXPECT_EQ(9, o.Count());

  std::string names;
  for (TJSONPair* p : o) names += p->JsonString()->Value() + ",";
  EXPECT_EQ("s,v,i,l,d,t,f,arr,obj,", names);
}

// The copy keeps the class of each node and the text "1.0", but shares no node with the original.
TEST(JsonTest, CloneIsDeepAndKeepsClasses) {
  auto o = ParseObject("{\"a\":[true,false,null,1.0,\"x\"],\"b\":{\"c\":1}}");
  ASSERT_NE(nullptr, o);
  std::unique_ptr<TJSONValue> copy = o->Clone();
  auto* c = dynamic_cast<TJSONObject*>(copy.get());
  ASSERT_NE(nullptr, c);
  auto* arr = dynamic_cast<TJSONArray*>(c->GetValue("a"));
  ASSERT_NE(nullptr, arr);
  EXPECT_NE(o->GetValue("a"), arr);
  EXPECT_NE(nullptr, dynamic_cast<TJSONTrue*>(arr->Items(0)));
  EXPECT_NE(nullptr, dynamic_cast<TJSONFalse*>(arr->Items(1)));
  EXPECT_NE(nullptr, dynamic_cast<TJSONNull*>(arr->Items(2)));
  EXPECT_NE(nullptr, dynamic_cast<TJSONNumber*>(arr->Items(3)));

  // Changing the original leaves the copy alone.
  dynamic_cast<TJSONObject*>(o->GetValue("b"))->AddPair("d", 2);
  // The returned pair is dropped at once, which destroys the array of the original. If the copy
  // shared any of it, the text below would be read from freed memory.
  o->RemovePair("a");
  EXPECT_EQ("{\"a\":[true,false,null,1.0,\"x\"],\"b\":{\"c\":1}}", c->ToJSON());
  EXPECT_EQ("{\"b\":{\"c\":1,\"d\":2}}", o->ToJSON());
}

}  // namespace
