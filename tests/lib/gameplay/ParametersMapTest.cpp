/*
 * Checks the map from names to typed values: the exact JSON it writes, which types come back after
 * a round trip, which values it refuses and how it reads JSON it would not write itself. JSON
 * numbers carry no type, so several tests pin down how the reader picks integer or float from the
 * way a number is written. Most tests build a map, pass it through RoundTrip and compare kinds as
 * well as values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "lib/gameplay/Korvane.Utils.Parameters.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Types3D.h"

using namespace Korvane;

namespace {

using TMapPtr = TObjectPtr<TKorvaneParametersMap>;

// Hands the JSON tree straight to the reader without printing and parsing it as text. The
// temporary returned by ToJSON lives until the end of the full expression, so the raw pointer
// stays valid throughout FromJSON.
TMapPtr RoundTrip(const TKorvaneParametersMap* AMap) {
  TMapPtr back(TKorvaneParametersMap::Create());
  back->FromJSON(AMap->ToJSON().get());
  return back;
}

// Plain values become plain JSON values, while a record becomes an object with its class name and
// an array of its numbers. A Cardinal is written as a signed 32-bit number: 0xFF102030 is
// 4279246896, and minus 4294967296 that gives -15720400. A TRectF has no stored form but is
// accepted by the map and written as null, the same as an empty value.
TEST(ParametersMapTest, ToJsonForm) {
  TMapPtr map(TKorvaneParametersMap::Create());
  map->AddOrSetValue("count", TValue::From(5));
  map->AddOrSetValue("pos", TValue::From(TPointF{1, 2.5f}));
  map->AddOrSetValue("colour", TValue::From(Cardinal{0xFF102030}));
  map->AddOrSetValue("single", TValue::From(0.1f));
  map->AddOrSetValue("big", TValue::From(1e20));
  map->AddOrSetValue("none", TValue());
  map->AddOrSetValue("rect", TValue::From(TRectF{}));
  EXPECT_EQ(
      "{\"Values\":[{\"Key\":\"count\",\"Value\":5},"
      "{\"Key\":\"pos\",\"Value\":{\"Class\":\"TPointF\",\"FloatArrayValue\":[1,2.5]}},"
      "{\"Key\":\"colour\",\"Value\":-15720400},"
      "{\"Key\":\"single\",\"Value\":0.100000001490116},"
      "{\"Key\":\"big\",\"Value\":1E20},"
      "{\"Key\":\"none\",\"Value\":null},"
      "{\"Key\":\"rect\",\"Value\":null}]}",
      map->ToJSON()->ToJSON());
}

// Values come back equal, but not always with the type they had, since the reader has only the
// number's notation to go by.
TEST(ParametersMapTest, SimpleValuesSurviveJson) {
  TMapPtr map(TKorvaneParametersMap::Create());
  map->AddOrSetValue("i", TValue::From(5));
  map->AddOrSetValue("d", TValue::From(2.5));
  map->AddOrSetValue("whole", TValue::From(2.0));
  map->AddOrSetValue("tiny", TValue::From(1e-6));
  map->AddOrSetValue("b", TValue::From(true));
  map->AddOrSetValue("s", TValue::From(std::string("say \"hi\"\\\r\n")));
  // Keys need the same escaping as values, here for quotes and a line break.
  map->AddOrSetValue("name with \"quotes\"\n", TValue::From(std::string("abc")));
  // Does not fit into 32 bits, so it must come back through the 64-bit type without being cut.
  map->AddOrSetValue("big", TValue::From(int64_t{5000000000}));
  map->AddOrSetValue("empty", TValue());
  TMapPtr back = RoundTrip(map.get());
  // Stops the test if an entry was lost, so the lookups below deal only with names that should be
  // there.
  ASSERT_EQ(map->Count(), back->Count());
  EXPECT_EQ(5, back->Items("i").AsType<Integer>());
  EXPECT_EQ(tkFloat, back->Items("d").Kind());
  EXPECT_EQ(2.5, back->Items("d").AsExtended());
  // 2.0 is written as 2 and comes back as an Integer.
  EXPECT_EQ(tkInteger, back->Items("whole").Kind());
  EXPECT_EQ(2, back->Items("whole").AsInteger());
  // Exponent form without a decimal point comes back as a Double.
  EXPECT_EQ(tkFloat, back->Items("tiny").Kind());
  EXPECT_DOUBLE_EQ(1e-6, back->Items("tiny").AsExtended());
  EXPECT_TRUE(back->Items("b").AsBoolean());
  EXPECT_EQ("say \"hi\"\\\r\n", back->Items("s").AsString());
  EXPECT_EQ("abc", back->Items("name with \"quotes\"\n").AsString());
  EXPECT_EQ(5000000000, back->Items("big").AsType<int64_t>());
  EXPECT_TRUE(back->Items("empty").IsEmpty());
}

// Most checks on the larger records read a single late or middle component, which would differ if
// the numbers were stored in another order or cut short.
TEST(ParametersMapTest, RecordsSurviveJson) {
  TMapPtr map(TKorvaneParametersMap::Create());
  map->AddOrSetValue("p", TValue::From(TPoint{3, 4}));
  map->AddOrSetValue("pf", TValue::From(TPointF{1, 2}));
  map->AddOrSetValue("p3", TValue::From(TPoint3D{0.1f, 2, 3}));
  map->AddOrSetValue("v", TValue::From(TVector3D{1, 2, 3, 4}));
  map->AddOrSetValue("q", TValue::From(TQuaternion3D{{1, 2, 3}, 4}));
  map->AddOrSetValue("m", TValue::From(TMatrix{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The sixteen arguments run row by row, so the eighth is row 2, column 4, which is what the
  // check of m24 relies on.
  map->AddOrSetValue("m3", TValue::From(TMatrix3D::Create(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)));
  map->AddOrSetValue("c", TValue::From(TAlphaColorF{0.25f, 0.5f, 0.75f, 1}));
  TMapPtr back = RoundTrip(map.get());
  EXPECT_EQ((TPoint{3, 4}), back->Items("p").AsType<TPoint>());
  EXPECT_EQ((TPointF{1, 2}), back->Items("pf").AsType<TPointF>());
  // An exact comparison: writing must keep enough digits for the same float to come back. Nine
  // significant digits are sufficient for that.
  EXPECT_EQ(0.1f, back->Items("p3").AsType<TPoint3D>().X);
  EXPECT_EQ(4, back->Items("v").AsType<TVector3D>().W);
  EXPECT_EQ(4, back->Items("q").AsType<TQuaternion3D>().RealPart);
  EXPECT_EQ((TMatrix{1, 2, 3, 4, 5, 6, 7, 8, 9}), back->Items("m").AsType<TMatrix>());
  EXPECT_EQ(8, back->Items("m3").AsType<TMatrix3D>().m24);
  EXPECT_EQ(0.75f, back->Items("c").AsType<TAlphaColorF>().B);
}

// A value without a stored form is refused when it is set, so the map can
// always be written; the entry (or the value it had) stays as it was.
TEST(ParametersMapTest, NonFiniteValuesAreRefusedWhenSet) {
  const double inf = std::numeric_limits<double>::infinity();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  // Covers double and float, NaN and infinity, and records in which just one component is not
  // finite, at different positions.
  const TValue refused[] = {
      TValue::From(std::numeric_limits<double>::quiet_NaN()),
      TValue::From(-inf),
      TValue::From(nanf),
      TValue::From(TPointF{1, nanf}),
      TValue::From(TVector3D{1, 2, static_cast<float>(inf), 1}),
      TValue::From(TAlphaColorF{0, 0, 0, nanf}),
  };
  TMapPtr map(TKorvaneParametersMap::Create());
  map->AddOrSetValue("speed", TValue::From(2.5));
  for (const TValue& v : refused) {
    // Each value is tried by both routes: overwriting the existing "speed" and adding a new
    // "other". The message must name the parameter concerned.
    for (bool add : {false, true}) {
      try {
        if (add)
          map->Add("other", v);
        else
          map->AddOrSetValue("speed", v);
        ADD_FAILURE() << "no error";
      } catch (const EArgumentException& E) {
        EXPECT_EQ(add ? "parameter \"other\": NaN and infinite values cannot be stored"
                      : "parameter \"speed\": NaN and infinite values cannot be stored",
                  E.Message());
      }
    }
  }
  // After twelve refused calls, six values by two routes, there is still one entry with its first
  // value.
  ASSERT_EQ(1, map->Count());
  EXPECT_EQ(2.5, map->Items("speed").AsExtended());
  // Very large but finite, so it is accepted and survives the round trip; the refusal is not a
  // limit on size.
  map->AddOrSetValue("huge", TValue::From(-1e300));
  EXPECT_EQ(-1e300, RoundTrip(map.get())->Items("huge").AsExtended());
}

TEST(ParametersMapTest, FromJsonOfOddShapes) {
  // Ten elements, of which six are kept. An element with a string key and some value gets an entry
  // even if the value cannot be used; a numeric or missing key, a missing value or a bare number
  // gets none. For "half", 2.5 becomes 2 and 3.5 becomes 4.
  auto json = TJSONObject::ParseJSONValue(
      "{\"Values\":["
      "{\"Key\":\"half\",\"Value\":{\"Class\":\"TPoint\",\"FloatArrayValue\":[2.5,3.5]}},"
      "{\"Key\":\"short\",\"Value\":{\"Class\":\"TPoint3D\",\"FloatArrayValue\":[1,2]}},"
      "{\"Key\":\"unknown\",\"Value\":{\"Class\":\"TThing\",\"FloatArrayValue\":[1]}},"
      "{\"Key\":\"noarray\",\"Value\":{\"Class\":\"TPoint\"}},"
      "{\"Key\":\"array\",\"Value\":[1,2]},"
      "{\"Key\":\"comma\",\"Value\":1.0},"
      "{\"Key\":5,\"Value\":1},{\"Value\":1},{\"Key\":\"novalue\"},7"
      "]}");
  TMapPtr map(TKorvaneParametersMap::Create());
  map->FromJSON(static_cast<TJSONObject*>(json.get()));
  EXPECT_EQ(6, map->Count());
  // Halves round to even.
  EXPECT_EQ((TPoint{2, 4}), map->Items("half").AsType<TPoint>());
  // Too few numbers for the class, an unknown class, no number array, or an array in place of an
  // object all yield an empty value under the key, not an error.
  for (const char* empty : {"short", "unknown", "noarray", "array"}) EXPECT_TRUE(map->Items(empty).IsEmpty()) << empty;
  // The decimal point decides: 1.0 is read as a float although it is whole, whereas a 2.0 written
  // by the map appears as 2 and is read as an integer.
  EXPECT_EQ(tkFloat, map->Items("comma").Kind());

  // A wrong element type inside the number array raises an exception, unlike the unusable shapes
  // above, which only leave an empty value.
  auto bad = TJSONObject::ParseJSONValue(
      "{\"Values\":[{\"Key\":\"p\",\"Value\":{\"Class\":\"TPoint\",\"FloatArrayValue\":[1,\"x\"]}}]}");
  EXPECT_THROW(map->FromJSON(static_cast<TJSONObject*>(bad.get())), EInvalidCast);
  // Twenty digits without a point or exponent are read as an integer, and this one is beyond the
  // 64-bit range of about 9.2e18, so the conversion raises an error instead of falling back to a
  // float.
  auto huge = TJSONObject::ParseJSONValue("{\"Values\":[{\"Key\":\"n\",\"Value\":99999999999999999999}]}");
  EXPECT_THROW(map->FromJSON(static_cast<TJSONObject*>(huge.get())), EConvertError);
  // JSON without a "Values" array is read as an empty map, not reported as an error.
  auto none = TJSONObject::ParseJSONValue("{\"Other\":[]}");
  map->FromJSON(static_cast<TJSONObject*>(none.get()));
  EXPECT_EQ(0, map->Count());
}

// Assign replaces the content, so "old" must vanish. Assigning a map to itself must not clear it,
// and null empties it.
TEST(ParametersMapTest, AssignCopiesAndKeepsItself) {
  TMapPtr map(TKorvaneParametersMap::Create());
  map->AddOrSetValue("a", TValue::From(1));
  TMapPtr copy(TKorvaneParametersMap::Create());
  copy->AddOrSetValue("old", TValue::From(2));
  copy->Assign(map.get());
  EXPECT_EQ(1, copy->Count());
  EXPECT_EQ(1, copy->Items("a").AsInteger());
  copy->Assign(copy.get());
  EXPECT_EQ(1, copy->Count());
  copy->Assign(nullptr);
  EXPECT_EQ(0, copy->Count());
}

}  // namespace
