#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/formats/kvn/Korvane.BSON.Writer.h"
#include "lib/formats/kvn/Korvane.JSON.BSON.h"
#include "platform/TempFolder.h"
#include "platform/rtl/Json.h"

using namespace Korvane;

namespace {

TBytes Bytes(TMemoryStream& AStream) {
  const auto* p = static_cast<const uint8_t*>(AStream.Memory());
  return TBytes(p, p + AStream.Size());
}

TBytes WriteJson(const std::string& AText) {
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(AText);
  TMemoryStream s;
  {
    TKorvaneBSONWriter w(&s);
    w.WriteJsonValue(v.get());
  }
  return Bytes(s);
}

TBytes WriteTokens(const std::function<void(TBsonWriter&)>& AWrite) {
  TMemoryStream s;
  {
    TBsonWriter w(&s);
    AWrite(w);
  }
  return Bytes(s);
}

// The tree a BSON document reads to (nullptr for none): from memory, or
// (AArriving) from its zlib stream while a thread inflates it into a block
// larger than the document, as zipped bodies are read. ASetUp sets the
// reader's options.
std::unique_ptr<TJSONValue> ReadTree(const TBytes& AData, bool AArriving,
                                     const std::function<void(TBsonReader&)>& ASetUp) {
  TBytesStream s(AData);
  const TBytes packed = AArriving ? ZCompress(AData, zcFastest) : TBytes();
  std::unique_ptr<TZInflatingBlock> body =
      AArriving ? std::make_unique<TZInflatingBlock>(packed, AData.size() + 4096, 15) : nullptr;
  std::unique_ptr<TBsonReader> r =
      AArriving ? std::make_unique<TBsonReader>(body.get()) : std::make_unique<TBsonReader>(&s);
  ASetUp(*r);
  TJsonObjectWriter w;
  w.WriteToken(r.get());
  return w.Extract();
}

// The tree as compact JSON.
std::string ReadBack(const TBytes& AData, bool AArriving = false, bool ABlocks = false) {
  const std::unique_ptr<TJSONValue> tree =
      ReadTree(AData, AArriving, [ABlocks](TBsonReader& AReader) { AReader.SetReadNumberBlocks(ABlocks); });
  return tree ? tree->ToJSON() : std::string("<none>");
}

void AppendInt32(TBytes& A, int32_t V) {
  uint8_t b[4];
  std::memcpy(b, &V, 4);
  A.insert(A.end(), b, b + 4);
}

// A document of the given element bytes, with the right size field.
TBytes Doc(const TBytes& AElements) {
  TBytes d;
  AppendInt32(d, static_cast<int32_t>(AElements.size() + 5));
  d.insert(d.end(), AElements.begin(), AElements.end());
  d.push_back(0);
  return d;
}

// The message of reading a damaged document, the same from memory and
// while it arrives.
std::string ReadError(const TBytes& AData) {
  std::string messages[2];
  for (bool arriving : {false, true}) {
    try {
      ReadBack(AData, arriving);
      messages[arriving] = "<no error>";
    } catch (const EJsonReaderException& e) {
      messages[arriving] = e.Message();
    }
  }
  EXPECT_EQ(messages[0], messages[1]) << "read while arriving";
  return messages[0];
}

}  // namespace

TEST(BsonWriterTest, SpecVectors) {
  EXPECT_EQ(WriteJson("{}"), (TBytes{0x05, 0, 0, 0, 0}));
  EXPECT_EQ(WriteJson("{\"a\":1}"),
            (TBytes{0x10, 0, 0, 0, 0x01, 0x61, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x00}));
  // An array names its elements 0 and 1.
  EXPECT_EQ(WriteJson("{\"l\":[\"x\",\"y\"]}"),
            (TBytes{0x1F, 0, 0, 0, 0x04, 'l', 0, 0x17, 0, 0, 0, 0x02, '0', 0, 2, 0, 0, 0, 'x', 0, 0x02, '1', 0, 2,
                    0, 0, 0, 'y', 0, 0, 0}));
}

TEST(BsonWriterTest, NumbersBooleansNullsAndNesting) {
  const std::string json = "{\"n\":-2.5,\"i\":7,\"t\":true,\"f\":false,\"z\":null,\"o\":{\"s\":\"\xC3\xA4\"},\"e\":[]}";
  // Every number comes back as a double; integral ones as integer text.
  EXPECT_EQ(ReadBack(WriteJson(json)), "{\"n\":-2.5,\"i\":7,\"t\":true,\"f\":false,\"z\":null,\"o\":{\"s\":\"\\u00E4\"},\"e\":[]}");
  // Integer text beyond 2^53 (64-bit tags) is kept exactly as int64; a whole
  // double that large read back is a double again: what is read back
  // writes the same bytes again.
  const TBytes big = WriteJson("{\"tag\":9007199254740993}");
  EXPECT_EQ(big[4], 0x12);
  EXPECT_EQ(ReadBack(big), "{\"tag\":9007199254740993}");
  for (const char* text : {"{\"tag\":9007199254740993}", "{\"tag\":1.152921504606847e18}"}) {
    SCOPED_TRACE(text);
    const TBytes first = WriteJson(text);
    TBytesStream s(first);
    TBsonReader r(&s);
    TJsonObjectWriter tree;
    tree.WriteToken(&r);
    TMemoryStream again;
    {
      TKorvaneBSONWriter w(&again);
      w.WriteJsonValue(tree.JSON());
    }
    EXPECT_EQ(Bytes(again), first);
  }
  EXPECT_EQ(ReadBack(WriteJson("{\"m\":-9223372036854775808,\"x\":1e300,\"y\":0.1}")),
            "{\"m\":-9223372036854775808,\"x\":1e+300,\"y\":0.1}");
}

TEST(BsonWriterTest, FailuresOfTheTreeWriter) {
  class TJSONOdd : public TJSONValue {
   public:
    std::string Value() const override { return {}; }
    std::unique_ptr<TJSONValue> Clone() const override { return nullptr; }
    void AppendJSON(std::string&) const override {}
  } odd;
  TMemoryStream s;
  TKorvaneBSONWriter w(&s);
  try {
    w.WriteJsonValue(&odd);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "unexpected json value type \"TJSONOdd\" found");
  }
  TJSONObject o;
  TJSONArray a;
  TMemoryStream s2;
  TKorvaneBSONWriter raw(&s2);
  EXPECT_STREQ([&] { try { raw.WriteRawJsonValue(&o); } catch (const Exception& e) { return std::string(e.what()); } return std::string(); }().c_str(),
               "raw bson for json-object not supported");
  EXPECT_STREQ([&] { try { raw.WriteRawJsonValue(&a); } catch (const Exception& e) { return std::string(e.what()); } return std::string(); }().c_str(),
               "raw bson for json-array not supported");
  TJSONBool plain(true);
  EXPECT_THROW(raw.WriteRawJsonValue(&plain), Exception);
  TJSONNumber huge("1e999");
  EXPECT_THROW(raw.WriteRawJsonValue(&huge), Exception);
  TJSONString str("ab");
  raw.WriteRawJsonValue(&str);
  EXPECT_EQ(Bytes(s2), (TBytes{3, 0, 0, 0, 'a', 'b', 0}));
}

TEST(BsonWriterTest, GermanMessagesOfUnsupportedTokens) {
  struct Case {
    std::function<void(TBsonWriter&)> Write;
    const char* Message;
  } cases[] = {
      {[](TBsonWriter& w) { w.WriteComment("c"); }, "JSON-Kommentar kann nicht als BSON geschrieben werden"},
      {[](TBsonWriter& w) { w.WriteStartConstructor("Date"); }, "JSON-Konstruktor kann nicht als BSON geschrieben werden"},
      {[](TBsonWriter& w) { w.WriteRaw("1"); }, "Roh-JSON kann nicht als BSON geschrieben werden"},
      {[](TBsonWriter& w) { w.WriteRawValue("1"); }, "Roh-JSON kann nicht als BSON geschrieben werden"},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    TBsonWriter w(&s);
    w.WriteStartObject();
    try {
      c.Write(w);
      ADD_FAILURE() << c.Message;
    } catch (const EJsonWriterException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST(BsonWriterTest, EveryElementTypeBothWays) {
  const TGUID guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  TJsonOid oid;
  for (int i = 0; i < 12; ++i) oid.Bytes[i] = static_cast<uint8_t>(i + 1);
  const TBytes data = WriteTokens([&](TBsonWriter& w) {
    w.WriteStartObject();
    w.WritePropertyName("str");
    w.WriteValue("text");
    w.WritePropertyName("chr");
    w.WriteValue('c');
    w.WritePropertyName("i32");
    w.WriteValue(int32_t{-7});
    w.WritePropertyName("u32");
    w.WriteValue(uint32_t{4000000000u});  // beyond int32: int64
    w.WritePropertyName("i64");
    w.WriteValue(int64_t{-5000000000});
    w.WritePropertyName("u64");
    w.WriteValue(uint64_t{18446744073709551615ull});  // beyond int64: double
    w.WritePropertyName("byte");
    w.WriteValue(uint8_t{200});
    w.WritePropertyName("sgl");
    w.WriteValue(0.5f);
    w.WritePropertyName("ext");
    w.WriteValue(1.25L);
    w.WritePropertyName("bool");
    w.WriteValue(false);
    w.WritePropertyName("date");
    w.WriteValue(TJsonDateTime{25569.0 + 1.5 / 86400});  // 1.5 s: whole seconds
    w.WritePropertyName("guid");
    w.WriteValue(guid);
    w.WritePropertyName("bin");
    w.WriteValue(TBytes{7, 8}, TJsonBinaryType::UserDefined);
    w.WritePropertyName("old");
    w.WriteValue(TBytes{1, 2, 3}, TJsonBinaryType::BinaryOld);
    w.WritePropertyName("oid");
    w.WriteValue(oid);
    w.WritePropertyName("re");
    w.WriteValue(TJsonRegEx{"a.*", "i"});
    w.WritePropertyName("ref");
    w.WriteValue(TJsonDBRef{"coll", oid});
    w.WritePropertyName("code");
    w.WriteCode("f()");
    w.WritePropertyName("scope");
    w.WriteValue(TJsonCodeWScope{"g(x)", {{"x", "1"}, {"y", "two"}}});
    w.WritePropertyName("null");
    w.WriteNull();
    w.WritePropertyName("undef");
    w.WriteUndefined();
    w.WritePropertyName("min");
    w.WriteMinKey();
    w.WritePropertyName("max");
    w.WriteMaxKey();
    w.WriteEndObject();
  });
  TBytesStream s(data);
  TBsonReader r(&s);
  ASSERT_TRUE(r.Read());
  ASSERT_EQ(r.TokenType(), TJsonToken::StartObject);
  auto next = [&](const char* AName, TJsonToken AToken) {
    EXPECT_TRUE(r.Read());
    EXPECT_EQ(r.TokenType(), TJsonToken::PropertyName);
    EXPECT_EQ(r.AsString(), AName);
    EXPECT_TRUE(r.Read());
    EXPECT_EQ(r.TokenType(), AToken) << AName;
  };
  next("str", TJsonToken::String);
  EXPECT_EQ(r.AsString(), "text");
  next("chr", TJsonToken::String);
  EXPECT_EQ(r.AsString(), "c");
  next("i32", TJsonToken::Integer);
  EXPECT_EQ(r.AsInt64(), -7);
  next("u32", TJsonToken::Integer);
  EXPECT_EQ(r.AsInt64(), 4000000000);
  next("i64", TJsonToken::Integer);
  EXPECT_EQ(r.AsInt64(), -5000000000);
  next("u64", TJsonToken::Float);
  EXPECT_EQ(r.AsDouble(), 18446744073709551615.0);
  next("byte", TJsonToken::Integer);
  EXPECT_EQ(r.AsInt64(), 200);
  next("sgl", TJsonToken::Float);
  EXPECT_EQ(r.AsDouble(), 0.5);
  next("ext", TJsonToken::Float);
  EXPECT_EQ(r.AsDouble(), 1.25);
  next("bool", TJsonToken::Boolean);
  EXPECT_FALSE(r.AsBoolean());
  next("date", TJsonToken::Date);
  EXPECT_DOUBLE_EQ(r.AsDateTime(), 25569.0 + 1.0 / 86400);
  next("guid", TJsonToken::Bytes);
  EXPECT_EQ(r.BinaryType(), TJsonBinaryType::UUID);
  EXPECT_EQ(r.AsBytes(), (TBytes{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
  next("bin", TJsonToken::Bytes);
  EXPECT_EQ(r.BinaryType(), TJsonBinaryType::UserDefined);
  EXPECT_EQ(r.AsBytes(), (TBytes{7, 8}));
  next("old", TJsonToken::Bytes);
  EXPECT_EQ(r.AsBytes(), (TBytes{1, 2, 3}));
  next("oid", TJsonToken::Oid);
  EXPECT_EQ(std::memcmp(r.AsOid().Bytes, oid.Bytes, 12), 0);
  next("re", TJsonToken::RegEx);
  EXPECT_EQ(r.AsRegEx().RegEx, "a.*");
  EXPECT_EQ(r.AsRegEx().Options, "i");
  next("ref", TJsonToken::DBRef);
  EXPECT_EQ(r.AsDBRef().Ref, "coll");
  next("code", TJsonToken::String);
  EXPECT_EQ(r.AsString(), "f()");
  next("scope", TJsonToken::CodeWScope);
  EXPECT_EQ(r.AsCodeWScope().Code, "g(x)");
  ASSERT_EQ(r.AsCodeWScope().Scope.size(), 2u);
  EXPECT_EQ(r.AsCodeWScope().Scope[1].second, "two");
  next("null", TJsonToken::Null);
  next("undef", TJsonToken::Undefined);
  next("min", TJsonToken::MinKey);
  next("max", TJsonToken::MaxKey);
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.TokenType(), TJsonToken::EndObject);
  EXPECT_FALSE(r.Read());
}

TEST(BsonWriterTest, EmptyValueHandlingNullLeavesOutEmptyStringsAndBytes) {
  const TBytes data = WriteTokens([](TBsonWriter& w) {
    w.EmptyValueHandling = TJsonEmptyValueHandling::Null;
    w.WriteStartArray();
    w.WriteValue("");
    w.WriteValue(TBytes{});
    w.WriteValue("x");
    w.WriteEndArray();
  });
  // Only "x", named 0.
  EXPECT_EQ(data, (TBytes{0x0E, 0, 0, 0, 0x02, '0', 0, 2, 0, 0, 0, 'x', 0, 0}));
}

TEST(BsonWriterTest, FlushLeavesACompleteDocumentThatLaterWritesExtend) {
  TMemoryStream s;
  TBsonWriter w(&s);
  w.WriteStartObject();
  w.WritePropertyName("a");
  w.WriteStartArray();
  w.WriteValue(1);
  w.Flush();
  EXPECT_EQ(ReadBack(Bytes(s)), "{\"a\":[1]}");
  w.WriteValue(2);
  w.WriteEndArray();
  w.WritePropertyName("p");  // left without a value: written as null
  w.WriteEndObject();
  EXPECT_EQ(ReadBack(Bytes(s)), "{\"a\":[1,2],\"p\":null}");
}

TEST(BsonWriterTest, NamesWithZeroBytesAreRefused) {
  TMemoryStream s;
  TBsonWriter w(&s);
  w.WriteStartObject();
  w.WritePropertyName(std::string_view("a\0b", 3));
  EXPECT_THROW(w.WriteValue(1), EJsonWriterException);
}

TEST(BsonReaderTest, DamagedDocumentsRaise) {
  const TBytes okString = {0x02, 's', 0, 2, 0, 0, 0, 'x', 0};
  struct Case {
    const char* Name;
    TBytes Data;
    const char* Message;
  } cases[] = {
      {"element overruns the size", {0x0A, 0, 0, 0, 0x10, 'a', 0, 1, 0, 0, 0, 0}, "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"closing byte not 0", {0x05, 0, 0, 0, 0x01}, "Unerwartetes Ende des Objekt-Byte-Wertes"},
      {"size beyond the data", {0x40, 0, 0, 0, 0}, "Unerwartetes Ende der BSON-Daten"},
      {"truncated size", {0x05, 0}, "Unerwartetes Ende der BSON-Daten"},
      {"negative size", {0xFB, 0xFF, 0xFF, 0xFF, 0}, "Unerwartetes Ende der BSON-Daten"},
      {"size below minimum", {0x04, 0, 0, 0}, "Unerwartetes Ende der BSON-Daten"},
      {"unknown type", Doc({0x13, 'a', 0}), "Unbekannter BSON-Elementtyp $13"},
      {"unknown type 0x80", Doc({0x80, 'a', 0}), "Unbekannter BSON-Elementtyp $80"},
      {"name without end", {0x08, 0, 0, 0, 0x0A, 'a', 'b', 0}, "Unerwartetes Ende der BSON-Daten"},
      {"string length 0", Doc({0x02, 's', 0, 0, 0, 0, 0}), "Ung\xC3\xBCltige BSON-Stringl\xC3\xA4nge"},
      {"string beyond container", Doc({0x02, 's', 0, 0x50, 0, 0, 0, 'x', 0}), "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"negative binary", Doc({0x05, 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}), "Ung\xC3\xBCltige BSON-Bin\xC3\xA4rl\xC3\xA4nge"},
      {"old binary inner too long", Doc({0x05, 'b', 0, 5, 0, 0, 0, 2, 9, 0, 0, 0, 1}), "Ung\xC3\xBCltige BSON-Bin\xC3\xA4rl\xC3\xA4nge"},
      {"nested doc beyond parent", Doc({0x03, 'o', 0, 0x30, 0, 0, 0, 0}), "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"scope with a document",
       Doc({0x0F, 'c', 0, 0x19, 0, 0, 0, 2, 0, 0, 0, 'f', 0, 0x0D, 0, 0, 0, 0x03, 'd', 0, 5, 0, 0, 0, 0, 0, 0}),
       "Fehler beim Lesen von Code mit G\xC3\xBCltigkeitsbereich. Unerwartetes Token: StartObject"},
      {"truncated after an element", [&] { TBytes d = Doc(okString); d.erase(d.end() - 3, d.end()); return d; }(), "Unerwartetes Ende der BSON-Daten"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.Data), c.Message) << c.Name;
  EXPECT_EQ(ReadBack(Doc(okString)), "{\"s\":\"x\"}");
}

TEST(BsonReaderTest, ErrorsCarryTheByteOffset) {
  try {
    ReadBack(Doc({0x13, 'a', 0}));
    FAIL();
  } catch (const EJsonReaderException& e) {
    EXPECT_EQ(e.LinePosition(), 7);
  }
}

TEST(BsonReaderTest, NestingIsCapped) {
  // Documents nested one deeper than the reader accepts.
  const int depth = TJsonReader::MaxDepth + 1;
  std::function<TBytes(int)> build = [&](int ALevel) -> TBytes {
    if (ALevel == depth - 1) return {5, 0, 0, 0, 0};
    TBytes inner = build(ALevel + 1);
    TBytes e{0x03, 'o', 0};
    e.insert(e.end(), inner.begin(), inner.end());
    return Doc(e);
  };
  EXPECT_EQ(ReadError(build(0)), "The reader's MaxDepth of 256 has been exceeded.");
}

TEST(BsonReaderTest, LongNamesRootArraysAndEmptyInput) {
  const std::string name(300, 'n');
  TBytes e{0x08};
  e.insert(e.end(), name.begin(), name.end());
  e.push_back(0);
  e.push_back(1);
  EXPECT_EQ(ReadBack(Doc(e)), "{\"" + name + "\":true}");

  const TBytes arr = Doc({0x10, '0', 0, 4, 0, 0, 0});
  TBytesStream s(arr);
  TBsonReader r(&s, true);
  TJsonObjectWriter w;
  w.WriteToken(&r);
  EXPECT_EQ(w.JSON()->ToJSON(), "[4]");

  TBytesStream empty;
  TBsonReader none(&empty);
  EXPECT_FALSE(none.Read());
}

// Earlier writers passed names in 8-bit code pages through unchanged: texts
// that are no UTF-8 are read as Latin-1, so that distinct ones stay so.
TEST(BsonReaderTest, TextsThatAreNoUTF8AreReadAsLatin1) {
  auto doc = [](const std::string& AName, const std::string& AFirst, const std::string& ASecond) {
    TBytes e;
    for (const std::string* text : {&AFirst, &ASecond}) {
      e.push_back(0x02);
      const std::string name = AName + (text == &AFirst ? "1" : "2");
      e.insert(e.end(), name.begin(), name.end());
      e.push_back(0);
      AppendInt32(e, static_cast<int32_t>(text->size() + 1));
      e.insert(e.end(), text->begin(), text->end());
      e.push_back(0);
    }
    return Doc(e);
  };
  for (bool arriving : {false, true}) {
    const std::string read = ReadBack(doc("n\xE4", "Mat\xE4", "Mat\xF6"), arriving);
    EXPECT_EQ(ReadBack(doc("n\xC3\xA4", "Mat\xC3\xA4", "Mat\xC3\xB6"), arriving), read);
    EXPECT_NE(std::string::npos, read.find("Mat\\u00F6")) << read;
    // UTF-8 stays as it is.
    EXPECT_NE(std::string::npos, ReadBack(doc("n", "\xE2\x82\xAC", "x"), arriving).find("\\u20AC"));
  }
}

TEST(BsonReaderTest, ReadsFromTheStreamPositionOfAnyStream) {
  // A document after three bytes of something else, in a stream that is not in memory.
  TBytes data{9, 9, 9};
  const TBytes doc = WriteJson("{\"k\":[1,2]}");
  data.insert(data.end(), doc.begin(), doc.end());
  TBytesStream mem(data);
  mem.SetPosition(3);
  TBsonReader r(&mem);
  TJsonObjectWriter w;
  w.WriteToken(&r);
  EXPECT_EQ(w.JSON()->ToJSON(), "{\"k\":[1,2]}");
}

TEST(BsonReaderTest, SkipPassesOverValuesByTheirSize) {
  const TBytes data = WriteTokens([](TBsonWriter& w) {
    w.WriteStartObject();
    w.WritePropertyName("s");
    w.WriteValue("skipped");
    w.WritePropertyName("b");
    w.WriteValue(TBytes{1, 2, 3});
    w.WritePropertyName("o");
    w.WriteStartObject();
    w.WritePropertyName("deep");
    w.WriteValue(1);
    w.WriteEndObject();
    w.WritePropertyName("last");
    w.WriteValue(true);
    w.WriteEndObject();
  });
  TBytesStream s(data);
  TBsonReader r(&s);
  r.Read();
  r.Read();
  r.Skip();
  EXPECT_EQ(r.TokenType(), TJsonToken::String);
  EXPECT_FALSE(r.HasValue());
  r.Read();
  r.Skip();
  EXPECT_EQ(r.TokenType(), TJsonToken::Bytes);
  r.Read();
  EXPECT_EQ(r.AsString(), "o");
  r.Skip();
  EXPECT_EQ(r.TokenType(), TJsonToken::StartObject);
  r.Read();
  EXPECT_EQ(r.TokenType(), TJsonToken::EndObject);
  r.Read();
  EXPECT_EQ(r.AsString(), "last");
}

namespace {

// An element "a" holding an array of the given element bytes.
TBytes ArrayElement(const TBytes& AElements) {
  TBytes e{0x04, 'a', 0};
  const TBytes body = Doc(AElements);
  e.insert(e.end(), body.begin(), body.end());
  return e;
}

TBytes DoubleElement(const char* AName, double AValue) {
  TBytes e{0x01};
  e.insert(e.end(), AName, AName + std::strlen(AName) + 1);
  uint8_t b[8];
  std::memcpy(b, &AValue, 8);
  e.insert(e.end(), b, b + 8);
  return e;
}

}  // namespace

TEST(BsonReaderTest, ArraysOfDoublesAreReadPackedWithTheirExactDoubles) {
  const std::vector<double> values = {0.1, -0.0, 4.9e-324, 1e300, 3, static_cast<double>(0.013f), -2147483649.0};
  const TBytes data = WriteTokens([&](TBsonWriter& w) {
    w.WriteStartObject();
    w.WritePropertyName("a");
    w.WriteStartArray();
    for (double d : values) w.WriteValue(d);
    w.WriteEndArray();
    w.WritePropertyName("e");
    w.WriteStartArray();
    w.WriteEndArray();
    w.WritePropertyName("n");
    w.WriteStartArray();
    w.WriteStartArray();
    w.WriteValue(0.5);
    w.WriteEndArray();
    w.WriteValue("x");
    w.WriteEndArray();
    w.WriteEndObject();
  });
  TBytesStream s(data);
  TBsonReader r(&s);
  TJsonObjectWriter w;
  w.WriteToken(&r);
  auto* root = dynamic_cast<TJSONObject*>(w.JSON());
  ASSERT_NE(nullptr, root);
  auto* a = dynamic_cast<TJSONArray*>(root->GetValue("a"));
  ASSERT_NE(nullptr, a);
  ASSERT_TRUE(a->Packed());
  ASSERT_EQ(values.size(), a->PackedNumbers().size());
  EXPECT_EQ(0, std::memcmp(values.data(), a->PackedNumbers().data(), values.size() * sizeof(double)));
  EXPECT_TRUE(dynamic_cast<TJSONArray*>(root->GetValue("e"))->Packed());
  auto* n = dynamic_cast<TJSONArray*>(root->GetValue("n"));
  EXPECT_FALSE(n->Packed());
  EXPECT_TRUE(dynamic_cast<TJSONArray*>(n->Items(0))->Packed());

  // The tree's text is what the token-by-token copy into a text writer gives.
  TBytesStream again(data);
  TBsonReader r2(&again);
  TStringBuilder sb;
  TStringWriter sw(&sb);
  TJsonTextWriter text(&sw);
  text.WriteToken(&r2);
  EXPECT_EQ(sw.ToString(), root->ToJSON());
  EXPECT_EQ("{\"a\":[0.1,-0,5e-324,1e+300,3,0.013000000268220901,-2147483649],\"e\":[],\"n\":[[0.5],\"x\"]}",
            root->ToJSON());

  // Written back, the tree gives the same bytes.
  TMemoryStream out;
  {
    TKorvaneBSONWriter back(&out);
    back.WriteJsonValue(root);
  }
  EXPECT_EQ(data, Bytes(out));
}

TEST(BsonReaderTest, ArraysOfOtherValuesAreReadValueByValue) {
  // Integers keep their BSON kind: the array is not packed.
  const TBytes data = Doc(ArrayElement([] {
    TBytes e = DoubleElement("0", 1.5);
    const TBytes i{0x10, '1', 0, 2, 0, 0, 0};
    e.insert(e.end(), i.begin(), i.end());
    return e;
  }()));
  TBytesStream s(data);
  TBsonReader r(&s);
  TJsonObjectWriter w;
  w.WriteToken(&r);
  auto* a = dynamic_cast<TJSONArray*>(static_cast<TJSONObject*>(w.JSON())->GetValue("a"));
  ASSERT_NE(nullptr, a);
  EXPECT_FALSE(a->Packed());
  EXPECT_EQ("[1.5,2]", a->ToJSON());
}

TEST(BsonReaderTest, DamagedArraysOfDoublesRaiseAsAnyArray) {
  const TBytes one = DoubleElement("0", 1);
  auto join = [](TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  struct Case {
    const char* Name;
    TBytes Data;
    const char* Message;
  } cases[] = {
      {"double cut short", Doc(ArrayElement({0x01, '0', 0, 1, 2, 3, 4})),
       "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"double running into the closing byte", Doc(ArrayElement({0x01, '0', 0, 1, 2, 3, 4, 5, 6, 7})),
       "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"name without end", Doc(ArrayElement(join(one, {0x01, '1', '2', '3'}))), "Unerwartetes Ende der BSON-Daten"},
      {"type byte alone", Doc(ArrayElement(join(one, {0x01}))), "Unerwartetes Ende der BSON-Daten"},
      {"closing byte not 0",
       [&] {
         TBytes d = Doc(ArrayElement(one));
         d[d.size() - 2] = 7;  // the array's closing byte
         return d;
       }(),
       "Unerwartetes Ende des Objekt-Byte-Wertes"},
      {"unknown type after doubles", Doc(ArrayElement(join(one, {0x13, '1', 0}))), "Unbekannter BSON-Elementtyp $13"},
      {"array beyond its document",
       [&] {
         TBytes d = Doc(ArrayElement(one));
         d[7] = 0x40;  // the array's size field
         return d;
       }(),
       "Nach Ende des aktuellen Container-Kontexts gelesen"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.Data), c.Message) << c.Name;
  EXPECT_EQ(ReadBack(Doc(ArrayElement(join(one, DoubleElement("1", -2))))), "{\"a\":[1,-2]}");

  // NaN and infinities have no JSON form, packed or not.
  for (double bad : {std::nan(""), -std::numeric_limits<double>::infinity()})
    EXPECT_THROW(ReadBack(Doc(ArrayElement(join(one, DoubleElement("1", bad))))), EJsonWriterException);
}

namespace {

// An element "a" holding binary AData of subtype ASubtype (with ACount as its
// size field when given).
TBytes BinaryElement(uint8_t ASubtype, const TBytes& AData, int32_t ACount = -1) {
  TBytes e{0x05, 'a', 0};
  AppendInt32(e, ACount == -1 ? static_cast<int32_t>(AData.size()) : ACount);
  e.push_back(ASubtype);
  e.insert(e.end(), AData.begin(), AData.end());
  return e;
}

template <class T>
TBytes LittleEndian(std::initializer_list<T> AValues) {
  TBytes out;
  for (T v : AValues) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
  }
  return out;
}

// The tree of a document read with number blocks on, as compact JSON.
std::string ReadBlocks(const TBytes& AData) {
  TBytesStream s(AData);
  TBsonReader r(&s);
  r.SetReadNumberBlocks(true);
  TJsonObjectWriter w;
  w.WriteToken(&r);
  return w.JSON() ? w.JSON()->ToJSON() : std::string("<none>");
}

}  // namespace

TEST(BsonReaderTest, NumberBlocksReadAsArraysOfTheirNumbers) {
  struct Case {
    const char* Name;
    TBytes Data;
    const char* Json;
  } const cases[] = {
      {"floats", Doc(BinaryElement(0x80, LittleEndian<float>({0.5f, -0.0f, 0.1f}))),
       "{\"a\":[0.5,-0,0.10000000149011612]}"},
      {"unsigned integers", Doc(BinaryElement(0x81, LittleEndian<uint32_t>({0, 7, 4294967295u}))),
       "{\"a\":[0,7,4294967295]}"},
      {"doubles", Doc(BinaryElement(0x82, LittleEndian<double>({0.1, -1e300}))), "{\"a\":[0.1,-1e+300]}"},
      {"empty block", Doc(BinaryElement(0x81, {})), "{\"a\":[]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadBlocks(c.Data), c.Json);
    // Token by token (a reader of tokens that takes no arrays at once) the
    // same numbers, and a block skipped as a whole.
    TBytesStream s(c.Data);
    TBsonReader r(&s);
    r.SetReadNumberBlocks(true);
    TStringBuilder sb;
    TStringWriter sw(&sb);
    TJsonTextWriter text(&sw);
    text.WriteToken(&r);
    EXPECT_EQ(sw.ToString(), c.Json);
    TBytesStream again(c.Data);
    TBsonReader skip(&again);
    skip.SetReadNumberBlocks(true);
    ASSERT_TRUE(skip.Read() && skip.Read() && skip.Read());  // the document, the name, the array
    ASSERT_EQ(skip.TokenType(), TJsonToken::StartArray);
    skip.Skip();
    ASSERT_TRUE(skip.Read());
    EXPECT_EQ(skip.TokenType(), TJsonToken::EndArray);
    ASSERT_TRUE(skip.Read());
    EXPECT_EQ(skip.TokenType(), TJsonToken::EndObject);
  }
  // Without number blocks on, a block is the bytes it holds.
  EXPECT_EQ(ReadBack(Doc(BinaryElement(0x81, LittleEndian<uint32_t>({1})))), "{\"a\":\"AQAAAA==\"}");
}

// A tree's arrays of number blocks keep the blocks' form: copies of their
// bytes, or with views on the bytes where they lie in the data read.
TEST(BsonReaderTest, NumberBlocksAreHeldInTheirOwnFormViewedOrCopied) {
  const TBytes data = Doc(BinaryElement(0x80, LittleEndian<float>({0.5f, 0.1f, -2.0f})));
  for (const bool view : {true, false}) {
    SCOPED_TRACE(view ? "viewed" : "copied");
    TBytesStream s(data);
    TBsonReader r(&s);
    r.SetReadNumberBlocks(true);
    TJsonObjectWriter w;
    w.SetViewNumberBlocks(view);
    w.WriteToken(&r);
    auto* o = dynamic_cast<TJSONObject*>(w.JSON());
    ASSERT_NE(nullptr, o);
    auto* a = dynamic_cast<const TJSONArray*>(o->GetValue("a"));
    ASSERT_NE(nullptr, a);
    const TJsonNumberBlock* block = a->PackedBlock();
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(TJsonNumberKind::Float32, block->Kind);
    EXPECT_EQ(3u, block->Count);
    const uint8_t* memory = static_cast<const uint8_t*>(s.Memory());
    EXPECT_EQ(view, block->Data >= memory && block->Data < memory + s.Size());
    EXPECT_EQ(0, std::memcmp(block->Data, data.data() + data.size() - 1 - 12, 12));
    EXPECT_EQ("{\"a\":[0.5,0.10000000149011612,-2]}", o->ToJSON());
  }
  // Reading a block's numbers one by one leaves no block to take.
  TBytesStream s(data);
  TBsonReader r(&s);
  r.SetReadNumberBlocks(true);
  ASSERT_TRUE(r.Read() && r.Read() && r.Read() && r.Read());  // into the array, its first number
  TJsonNumberBlock block;
  EXPECT_FALSE(r.ReadNumberBlock(block));
  EXPECT_EQ(TJsonToken::Float, r.TokenType());
  EXPECT_EQ(0.5, r.AsDouble());
}

// Arrays of doubles reach a tree as blocks of the narrowest form that holds
// each number exactly, and read as the numbers they hold; with floats
// narrowed, doubles that stand for floats become those floats.
TEST(BsonReaderTest, ArraysOfDoublesReadAsBlocksOfTheirNarrowestExactForm) {
  struct Case {
    const char* Json;
    int Kind;        // TJsonNumberKind, -1 for an ordinary array
    int NarrowKind;  // with floats narrowed
    const char* NarrowJson;
  } const cases[] = {
      {"{\"a\":[1,2,4294967295]}", 1, 1, nullptr},
      {"{\"a\":[0.5,-0,3]}", 0, 0, nullptr},
      {"{\"a\":[-1,2]}", 0, 0, nullptr},
      {"{\"a\":[4294967296]}", 0, 0, nullptr},
      {"{\"a\":[0.1,2]}", 2, 2, nullptr},
      {"{\"a\":[0.100000001490116,1e-40]}", 2, 2, nullptr},
      {"{\"a\":[0.100000001490116,-0.744135975837708]}", 2, 0, "{\"a\":[0.10000000149011612,-0.7441359758377075]}"},
      {"{\"a\":[1,\"x\"]}", -1, -1, nullptr},
      // The edges of the floats: the smallest subnormal exactly, the double
      // after it (a subnormal stands only for itself), the largest float,
      // the double after it, and a normal float's neighbour.
      {"{\"a\":[1.401298464324817e-45,0.5]}", 0, 0, nullptr},
      {"{\"a\":[1.4012984643248174e-45,0.5]}", 2, 2, nullptr},
      {"{\"a\":[3.4028234663852886e+38,-1]}", 0, 0, nullptr},
      {"{\"a\":[3.402823466385289e+38,-1]}", 2, 2, nullptr},
      {"{\"a\":[0.10000000149011613,0.5]}", 2, 0, "{\"a\":[0.10000000149011612,0.5]}"},
  };
  for (const Case& c : cases) {
    for (const bool narrow : {false, true}) {
      SCOPED_TRACE(std::string(c.Json) + (narrow ? ", narrowed" : ""));
      TBytesStream s(WriteJson(c.Json));
      TBsonReader r(&s);
      r.SetNarrowFloats(narrow);
      TJsonObjectWriter w;
      w.WriteToken(&r);
      auto* o = dynamic_cast<TJSONObject*>(w.JSON());
      ASSERT_NE(nullptr, o);
      auto* a = dynamic_cast<const TJSONArray*>(o->GetValue("a"));
      ASSERT_NE(nullptr, a);
      const int kind = narrow ? c.NarrowKind : c.Kind;
      EXPECT_EQ(kind, a->PackedBlock() ? static_cast<int>(a->PackedBlock()->Kind) : -1);
      EXPECT_EQ(narrow && c.NarrowJson ? c.NarrowJson : c.Json, o->ToJSON());
    }
  }
}

// Long arrays are narrowed a few thousand numbers at a time as they are
// read: a number far into the array that leaves the form seen so far (the
// names have grown to several digits by then) decides the form of all of
// them, and the numbers read before it keep their exact values, from
// memory and while the document arrives.
TEST(BsonReaderTest, ANumberFarIntoALongArrayDecidesTheFormOfAllOfIt) {
  const auto wholes = [](size_t ACount) {
    std::vector<double> v(ACount);
    for (size_t i = 0; i < ACount; ++i) v[i] = static_cast<double>(i * 7 % 100003);
    return v;
  };
  const auto quarters = [](size_t ACount) {
    std::vector<double> v(ACount);
    for (size_t i = 0; i < ACount; ++i) v[i] = static_cast<double>(i) * 0.25 - 9.0;
    return v;
  };
  const auto with = [](std::vector<double> AValues, size_t AAt, double AValue) {
    AValues[AAt] = AValue;
    return AValues;
  };
  struct Case {
    const char* Name;
    std::vector<double> Numbers;
    int Kind;        // TJsonNumberKind
    int NarrowKind;  // with floats narrowed
  } const cases[] = {
      {"whole numbers", wholes(5000), 1, 1},
      {"whole numbers, then 0.5", with(wholes(5000), 4999, 0.5), 0, 0},
      {"whole numbers, then 2^32", with(wholes(5000), 4100, 4294967296.0), 0, 0},
      {"whole numbers, then 0.5, then 2^24 + 1", with(with(wholes(9000), 4100, 0.5), 8999, 16777217.0), 2, 2},
      {"whole numbers, then -1, then 0.1", with(with(wholes(9000), 2100, -1), 8000, 0.1), 2, 2},
      {"floats, then 0.1", with(quarters(7000), 6999, 0.1), 2, 2},
      {"floats, then one standing for a float", with(quarters(7000), 6500, 0.100000001490116), 2, 0},
      {"whole numbers, then one standing for a float", with(wholes(7000), 6500, -0.744135975837708), 2, 0},
      // Whole numbers followed by floats become floats where they lie when
      // every one is a float exactly.
      {"whole numbers up to 2^25, then 0.5", with(with(wholes(9000), 3000, 33554432.0), 8000, 0.5), 0, 0},
      {"whole numbers with 2^24 + 1, then 0.5", with(with(wholes(9000), 3000, 16777217.0), 8000, 0.5), 2, 2},
      {"whole numbers with 2^32 - 1, then -2", with(with(wholes(9000), 10, 4294967295.0), 8999, -2), 2, 2},
      {"long whole numbers, then 0.5", with(wholes(200000), 199999, 0.5), 0, 0},
      {"long floats, then 1e300", with(quarters(200000), 150001, 1e300), 2, 2},
      // Arrays this long are read by several threads from memory, a piece
      // each (while arriving, one by one): the pieces' forms decide the
      // form of all of them.
      {"very long whole numbers", wholes(600000), 1, 1},
      {"very long whole numbers, 0.5 in the last piece", with(wholes(600000), 590000, 0.5), 0, 0},
      {"very long whole numbers, 2^24 + 1 in the first piece, 0.5 in the last",
       with(with(wholes(600000), 5, 16777217.0), 590000, 0.5), 2, 2},
      {"very long floats, 0.1 in the middle piece", with(quarters(600000), 400000, 0.1), 2, 2},
      {"very long whole numbers, one standing for a float in the middle piece",
       with(wholes(600000), 300000, -0.744135975837708), 2, 0},
  };
  for (const Case& c : cases) {
    const TBytes data = WriteTokens([&](TBsonWriter& w) {
      w.WriteStartObject();
      w.WritePropertyName("a");
      w.WriteStartArray();
      for (const double d : c.Numbers) w.WriteValue(d);
      w.WriteEndArray();
      w.WriteEndObject();
    });
    for (const bool arriving : {false, true}) {
      for (const bool narrow : {false, true}) {
        SCOPED_TRACE(std::string(c.Name) + (arriving ? ", arriving" : "") + (narrow ? ", narrowed" : ""));
        const std::unique_ptr<TJSONValue> tree =
            ReadTree(data, arriving, [narrow](TBsonReader& AReader) { AReader.SetNarrowFloats(narrow); });
        auto* o = dynamic_cast<TJSONObject*>(tree.get());
        ASSERT_NE(nullptr, o);
        auto* a = dynamic_cast<const TJSONArray*>(o->GetValue("a"));
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, a->PackedBlock());
        const int kind = narrow ? c.NarrowKind : c.Kind;
        EXPECT_EQ(kind, static_cast<int>(a->PackedBlock()->Kind));
        const std::span<const double> numbers = a->PackedNumbers();
        ASSERT_EQ(c.Numbers.size(), numbers.size());
        size_t wrong = 0;
        for (size_t i = 0; i < numbers.size(); ++i) {
          const double expected = narrow && kind == 0 ? static_cast<float>(c.Numbers[i]) : c.Numbers[i];
          wrong += std::memcmp(&expected, &numbers[i], sizeof expected) != 0;
        }
        EXPECT_EQ(0u, wrong);
      }
    }
  }
}

// Writers name an array's elements by their index, but any names read: with
// names shorter than the index (more numbers in the same bytes) or longer,
// a long array keeps every number in its narrowest form, also when a number
// near its end takes it to doubles.
TEST(BsonReaderTest, ArraysNamedOtherwiseThanByIndexKeepAllTheirNumbers) {
  const auto wholes = [](size_t ACount, double ALast) {
    std::vector<double> v(ACount);
    for (size_t i = 0; i < ACount; ++i) v[i] = static_cast<double>(i % 1000);
    v.back() = ALast;
    return v;
  };
  const struct {
    const char* Name;
    std::function<std::string(size_t)> ElementName;
    std::vector<double> Numbers;
    int Kind;  // TJsonNumberKind
  } cases[] = {
      {"empty names, whole numbers", [](size_t) { return std::string(); }, wholes(300000, 7), 1},
      {"empty names, then 0.1", [](size_t) { return std::string(); }, wholes(300000, 0.1), 2},
      {"all named 0, then 0.5", [](size_t) { return std::string("0"); }, wholes(250000, 0.5), 0},
      {"long names, whole numbers", [](size_t I) { return "element" + std::to_string(I); }, wholes(200000, 3), 1},
      // As long as a long array named by index, but two names in the
      // middle one byte shorter and longer.
      {"two names off their index, whole numbers",
       [](size_t I) { return I == 300000 ? std::string("30000") : I == 300001 ? std::string("3000011") : std::to_string(I); },
       wholes(600000, 3), 1},
  };
  for (const auto& c : cases) {
    TBytes elements;
    for (size_t i = 0; i < c.Numbers.size(); ++i) {
      elements.push_back(0x01);
      const std::string name = c.ElementName(i);
      elements.insert(elements.end(), name.begin(), name.end());
      elements.push_back(0);
      uint8_t b[8];
      std::memcpy(b, &c.Numbers[i], 8);
      elements.insert(elements.end(), b, b + 8);
    }
    TBytes field = {0x04, 'a', 0};
    const TBytes array = Doc(elements);
    field.insert(field.end(), array.begin(), array.end());
    const TBytes data = Doc(field);
    for (const bool arriving : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (arriving ? ", arriving" : ""));
      const std::unique_ptr<TJSONValue> tree = ReadTree(data, arriving, [](TBsonReader&) {});
      auto* o = dynamic_cast<TJSONObject*>(tree.get());
      ASSERT_NE(nullptr, o);
      auto* a = dynamic_cast<const TJSONArray*>(o->GetValue("a"));
      ASSERT_NE(nullptr, a);
      ASSERT_NE(nullptr, a->PackedBlock());
      EXPECT_EQ(c.Kind, static_cast<int>(a->PackedBlock()->Kind));
      const std::span<const double> read = a->PackedNumbers();
      ASSERT_EQ(c.Numbers.size(), read.size());
      EXPECT_TRUE(std::equal(read.begin(), read.end(), c.Numbers.begin()));
    }
  }
}

// Long arrays one after another are read through the same room (the
// longest by several threads): every array keeps its own numbers, from
// memory, while arriving, and from a file, whose pages are given back when
// the document ends, also read again after a rewind.
TEST(BsonReaderTest, LongArraysOneAfterAnotherKeepTheirOwnNumbers) {
  const auto numbers = [](size_t ACount, double AStep, double AFrom) {
    std::vector<double> v(ACount);
    for (size_t i = 0; i < ACount; ++i) v[i] = AFrom + static_cast<double>(i % 65537) * AStep;
    return v;
  };
  const std::vector<std::vector<double>> arrays = {
      numbers(200000, 1, 0), numbers(150000, 0.25, -9), numbers(300000, 0.1, 3), numbers(5, 1, 2),
      numbers(600000, 1, 7), numbers(300000, 0.5, 1)};
  const TBytes data = WriteTokens([&](TBsonWriter& w) {
    w.WriteStartObject();
    for (size_t k = 0; k < arrays.size(); ++k) {
      w.WritePropertyName("a" + std::to_string(k));
      w.WriteStartArray();
      for (const double d : arrays[k]) w.WriteValue(d);
      w.WriteEndArray();
    }
    w.WriteEndObject();
  });
  const TestFiles::TTempFolder folder("korvane-bson");
  const std::string name = folder / "long.bson";
  {
    TFileStream out(name, fmCreate);
    out.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  TFileStream file(name, fmOpenRead);
  TBsonReader fromFile(&file);
  const std::string memory = "from memory", arriving = "arriving", again = "from the file again after a rewind";
  for (const std::string& road : {memory, arriving, std::string("from a file"), again}) {
    SCOPED_TRACE(road);
    std::unique_ptr<TJSONValue> tree;
    if (road == memory || road == arriving) {
      tree = ReadTree(data, road == arriving, [](TBsonReader&) {});
    } else {
      if (road == again) fromFile.Rewind();
      TJsonObjectWriter w;
      w.WriteToken(&fromFile);
      tree = w.Extract();
    }
    auto* o = dynamic_cast<TJSONObject*>(tree.get());
    ASSERT_NE(nullptr, o);
    const uint8_t* previous = nullptr;
    for (size_t k = 0; k < arrays.size(); ++k) {
      SCOPED_TRACE(k);
      auto* a = dynamic_cast<const TJSONArray*>(o->GetValue("a" + std::to_string(k)));
      ASSERT_NE(nullptr, a);
      ASSERT_NE(nullptr, a->PackedBlock());
      EXPECT_NE(previous, a->PackedBlock()->Data);
      previous = a->PackedBlock()->Data;
      const std::span<const double> read = a->PackedNumbers();
      ASSERT_EQ(arrays[k].size(), read.size());
      EXPECT_TRUE(std::equal(read.begin(), read.end(), arrays[k].begin()));
    }
  }
}

TEST(BsonReaderTest, DamagedNumberBlocksRaise) {
  const TBytes three = LittleEndian<float>({1, 2, 3});
  struct Case {
    const char* Name;
    TBytes Data;
    const char* Message;
  } const cases[] = {
      {"floats cut short", Doc(BinaryElement(0x80, TBytes(three.begin(), three.end() - 1))),
       "BSON-Zahlenblock von 11 Bytes ist kein Vielfaches von 4 Bytes"},
      {"doubles cut short", Doc(BinaryElement(0x82, three)),
       "BSON-Zahlenblock von 12 Bytes ist kein Vielfaches von 8 Bytes"},
      {"size beyond the document", Doc(BinaryElement(0x80, three, 16)),
       "Nach Ende des aktuellen Container-Kontexts gelesen"},
      {"negative size", Doc(BinaryElement(0x81, three, -4)), "Ung\xC3\xBCltige BSON-Bin\xC3\xA4rl\xC3\xA4nge"},
      {"NaN", Doc(BinaryElement(0x80, LittleEndian<float>({1, std::numeric_limits<float>::quiet_NaN()}))),
       "invalid floating point value: NaN or infinity"},
      {"infinite double", Doc(BinaryElement(0x82, LittleEndian<double>({-std::numeric_limits<double>::infinity()}))),
       "invalid floating point value: NaN or infinity"},
  };
  for (const Case& c : cases) {
    try {
      ReadBlocks(c.Data);
      ADD_FAILURE() << c.Name << " read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Name;
    }
  }
}

TEST(BsonWriterTest, NumberBlocksTakeTheNarrowestExactForm) {
  auto block = [](const std::string& AJson) {
    std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(AJson);
    TMemoryStream s;
    {
      TKorvaneBSONWriter w(&s);
      w.SetNumberBlocks(true);
      w.WriteJsonValue(v.get());
    }
    return Bytes(s);
  };
  struct Case {
    const char* Json;
    int Type;     // the member's BSON element type
    int Subtype;  // the binary subtype, -1 for an array
    const char* Back;
  } const cases[] = {
      {"{\"a\":[1,2,4294967295]}", 0x05, 0x81, "{\"a\":[1,2,4294967295]}"},
      // -0 is no unsigned integer; floats keep it.
      {"{\"a\":[0.5,-0]}", 0x05, 0x80, "{\"a\":[0.5,-0]}"},
      // A float written with the JSON form's 15 digits is stored as that float.
      {"{\"a\":[0.100000001490116,3]}", 0x05, 0x80, "{\"a\":[0.10000000149011612,3]}"},
      // Such floats that are all whole read back as integers, and are stored
      // so: what was read writes the same again.
      {"{\"a\":[2.000000000000001,3]}", 0x05, 0x81, "{\"a\":[2,3]}"},
      {"{\"a\":[2.000000000000001,3.5]}", 0x05, 0x80, "{\"a\":[2,3.5]}"},
      {"{\"a\":[0.1,3]}", 0x05, 0x82, "{\"a\":[0.1,3]}"},
      {"{\"a\":[1e-40]}", 0x05, 0x82, "{\"a\":[1e-40]}"},
      {"{\"a\":[4294967296,1e39]}", 0x05, 0x82, "{\"a\":[4294967296,1e+39]}"},
      // Whole floats beyond 2^53, given as integer text or with an exponent.
      {"{\"a\":[1.152921504606847e18,2]}", 0x05, 0x80, "{\"a\":[1152921504606846976,2]}"},
      // Anything but numbers, and integers the element form keeps as int64,
      // stay arrays; so does an empty one.
      {"{\"a\":[1,\"x\"]}", 0x04, -1, "{\"a\":[1,\"x\"]}"},
      {"{\"a\":[9007199254740993]}", 0x04, -1, "{\"a\":[9007199254740993]}"},
      {"{\"a\":[]}", 0x04, -1, "{\"a\":[]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    const TBytes data = block(c.Json);
    ASSERT_GT(data.size(), 12u);
    EXPECT_EQ(data[4], c.Type);
    if (c.Subtype >= 0) {
      EXPECT_EQ(data[11], c.Subtype);
    }
    EXPECT_EQ(ReadBlocks(data), c.Back);
    // What is read back writes the same bytes again.
    TBytesStream in(data);
    TBsonReader r(&in);
    r.SetReadNumberBlocks(true);
    TJsonObjectWriter tree;
    tree.WriteToken(&r);
    TMemoryStream again;
    {
      TKorvaneBSONWriter w(&again);
      w.SetNumberBlocks(true);
      w.WriteJsonValue(tree.JSON());
    }
    EXPECT_EQ(Bytes(again), data);
  }
  // Packed arrays (as readers make them) are written the same way.
  TJSONObject o;
  o.AddPair("a", std::make_unique<TJSONArray>(std::vector<double>{1, 2}));
  TMemoryStream s;
  {
    TKorvaneBSONWriter w(&s);
    w.SetNumberBlocks(true);
    w.WriteJsonValue(&o);
  }
  EXPECT_EQ(Bytes(s), Doc(BinaryElement(0x81, LittleEndian<uint32_t>({1, 2}))));
}

// A document of several MiB read while it arrives gives the tree it gives
// from memory: arrays of doubles of MiBs, read a piece at a time, names and
// strings longer than a piece, number blocks of files of earlier versions,
// arrays of other values and objects of many small arrays.
TEST(BsonReaderTest, DocumentsReadWhileTheyArriveGiveTheTreesTheyGiveFromMemory) {
  std::vector<float> floats(size_t{1} << 19);
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i) * 0.5f - 3.0f;
  TBytes block(floats.size() * 4);
  std::memcpy(block.data(), floats.data(), block.size());
  const TBytes data = WriteTokens([&](TBsonWriter& w) {
    w.WriteStartObject();
    w.WritePropertyName("positions");
    w.WriteStartArray();
    for (int i = 0; i < 400000; ++i) w.WriteValue(i * 0.25 - 7.0);
    w.WriteEndArray();
    w.WritePropertyName(std::string(300000, 'n'));
    w.WriteValue(std::string((size_t{3} << 20) + 11, 's'));
    w.WritePropertyName("mixed");
    w.WriteStartArray();
    for (int i = 0; i < 50000; ++i) {
      if (i % 3)
        w.WriteValue(i);
      else
        w.WriteValue(std::to_string(i));
    }
    w.WriteEndArray();
    w.WritePropertyName("maps");
    w.WriteStartObject();
    for (int i = 0; i < 20000; ++i) {
      w.WritePropertyName(std::to_string(i));
      w.WriteStartArray();
      w.WriteValue(static_cast<double>(i));
      w.WriteValue(i + 0.5);
      w.WriteEndArray();
    }
    w.WriteEndObject();
    w.WritePropertyName("block");
    w.WriteValue(block, static_cast<TJsonBinaryType>(TBsonNumberBlock::Float32));
    w.WriteEndObject();
  });
  ASSERT_GT(data.size(), size_t{12} << 20);
  EXPECT_TRUE(ReadBack(data, true) == ReadBack(data));
  const std::string blocks = ReadBack(data, false, true);
  EXPECT_NE(blocks.find("[-3,-2.5,-2,"), std::string::npos);
  EXPECT_TRUE(ReadBack(data, true, true) == blocks);
}
