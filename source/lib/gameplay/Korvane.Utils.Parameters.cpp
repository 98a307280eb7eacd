/*
 * Holds named values in a dictionary that refuses NaN and infinite numbers, and turns it into JSON
 * and back. One table of record forms drives writing, reading and the finite check, so a record
 * type known to one is known to all three. Both Assign and FromJSON clear the map and insert
 * through AddOrSetValue, which applies the check. Since the map's own notifications may free it,
 * they ask a life watch after the clear and after each insertion before touching the map again.
 */
#include "lib/gameplay/Korvane.Utils.Parameters.h"

#include <cmath>
#include <vector>

#include "platform/graphics/Colors.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Strings.h"
#include "platform/objects/Threads.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneParametersMap, "Korvane.Utils.Parameters")

namespace {

// The records with a JSON form: name, component count, and the two ways.
struct TRecordForm {
  const char* Name;
  // The least number of components a JSON record must bring. It has to cover the highest index
  // that Make uses, because Make does not check the vector's size.
  size_t Count;
  // Doubles as the type test: false means that the value is not this record, and AOut is then left
  // as it was.
  bool (*Read)(const TValue& AValue, std::vector<Single>& AOut);
  // Needs at least Count numbers; RecordToValue checks that before calling.
  TValue (*Make)(const std::vector<double>& AIn);
};

template <class T>
bool ReadRecord(const TValue& AValue, T& AOut) {
  return AValue.TryAsType(AOut);
}

// Components travel as Single in both directions, so reading narrows the JSON doubles to the
// precision they were written with.
Single S(double AValue) { return static_cast<Single>(AValue); }

// Writing takes the first row whose Read succeeds, reading the row whose name matches. Within a
// row, Read and Make must keep the same component order, or a record comes back with its parts
// exchanged.
const TRecordForm kRecords[] = {
    {"TPoint", 2,
     [](const TValue& v, std::vector<Single>& o) {
       TPoint p;
       if (!ReadRecord(v, p)) return false;
       o = {static_cast<Single>(p.X), static_cast<Single>(p.Y)};
       return true;
     },
     [](const std::vector<double>& a) {
       // The coordinates pass through Single before they are rounded to Integer, so whole numbers
       // are exact up to 16777216.
       return TValue::From(TPoint{static_cast<Integer>(Round(S(a[0]))), static_cast<Integer>(Round(S(a[1])))});
     }},
    {"TPointF", 2,
     [](const TValue& v, std::vector<Single>& o) {
       TPointF p;
       if (!ReadRecord(v, p)) return false;
       o = {p.X, p.Y};
       return true;
     },
     [](const std::vector<double>& a) { return TValue::From(TPointF{S(a[0]), S(a[1])}); }},
    {"TPoint3D", 3,
     [](const TValue& v, std::vector<Single>& o) {
       TPoint3D p;
       if (!ReadRecord(v, p)) return false;
       o = {p.X, p.Y, p.Z};
       return true;
     },
     [](const std::vector<double>& a) { return TValue::From(TPoint3D{S(a[0]), S(a[1]), S(a[2])}); }},
    {"TVector3D", 4,
     [](const TValue& v, std::vector<Single>& o) {
       TVector3D p;
       if (!ReadRecord(v, p)) return false;
       o = {p.X, p.Y, p.Z, p.W};
       return true;
     },
     [](const std::vector<double>& a) { return TValue::From(TVector3D{S(a[0]), S(a[1]), S(a[2]), S(a[3])}); }},
    {"TQuaternion3D", 4,
     [](const TValue& v, std::vector<Single>& o) {
       TQuaternion3D q;
       if (!ReadRecord(v, q)) return false;
       // The imaginary part comes first and the real part last; Make takes a[3] as the real part
       // to match.
       o = {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
       return true;
     },
     [](const std::vector<double>& a) {
       return TValue::From(TQuaternion3D{{S(a[0]), S(a[1]), S(a[2])}, S(a[3])});
     }},
    {"TMatrix", 9,
     [](const TValue& v, std::vector<Single>& o) {
       TMatrix m;
       if (!ReadRecord(v, m)) return false;
       o = {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33};
       return true;
     },
     [](const std::vector<double>& a) {
       return TValue::From(TMatrix{S(a[0]), S(a[1]), S(a[2]), S(a[3]), S(a[4]), S(a[5]), S(a[6]), S(a[7]), S(a[8])});
     }},
    {"TMatrix3D", 16,
     [](const TValue& v, std::vector<Single>& o) {
       TMatrix3D m;
       if (!ReadRecord(v, m)) return false;
       o.clear();
       // Row by row: M[r][c] lands at index r * 4 + c, so M[2][3] is component 11. Make uses the
       // same formula.
       for (int r = 0; r < 4; ++r)
         for (int c = 0; c < 4; ++c) o.push_back(m.M[r][c]);
       return true;
     },
     [](const std::vector<double>& a) {
       TMatrix3D m;
       for (int r = 0; r < 4; ++r)
         for (int c = 0; c < 4; ++c) m.M[r][c] = S(a[static_cast<size_t>(r * 4 + c)]);
       return TValue::From(m);
     }},
    {"TAlphaColorF", 4,
     [](const TValue& v, std::vector<Single>& o) {
       TAlphaColorF c;
       if (!ReadRecord(v, c)) return false;
       o = {c.R, c.G, c.B, c.A};
       return true;
     },
     [](const std::vector<double>& a) { return TValue::From(TAlphaColorF{S(a[0]), S(a[1]), S(a[2]), S(a[3])}); }},
};

// A JSON number also passes the cast to TJSONString, so it has to be ruled out separately. A null
// pointer fails the first cast and gives false, which lets callers pass the result of a lookup
// unchecked.
bool IsJsonString(const TJSONValue* AValue) {
  return dynamic_cast<const TJSONString*>(AValue) && !dynamic_cast<const TJSONNumber*>(AValue);
}

// Chooses the JSON form by the value's kind. A kind without a form becomes null, so its key is
// still written and reads back with the empty value.
std::unique_ptr<TJSONValue> ValueToJSON(const TValue& AValue) {
  if (AValue.IsEmpty()) return std::make_unique<TJSONNull>();
  switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64: {
      const TTypeInfo* type = AValue.TypeInfo();
      // An unsigned 64-bit value above the signed maximum shows up here as a negative ordinal. It
      // is refused instead of being written as a negative number, and the exception ends the whole
      // ToJSON call.
      if (type->CppType == typeid(uint64_t) && AValue.AsOrdinal() < 0) throw EInvalidCast("Invalid class typecast");
      // A uint32_t of 4278190080 is written as -16777216 and is read back as that Integer; the
      // bits are the same, the type is not.
      const int64_t v = AValue.AsOrdinal();
      // Unsigned 32-bit values (colours) keep their bits as a signed number.
      if (type->CppType == typeid(uint32_t)) return std::make_unique<TJSONNumber>(static_cast<int32_t>(v));
      if (v >= INT32_MIN && v <= INT32_MAX) return std::make_unique<TJSONNumber>(static_cast<int32_t>(v));
      return std::make_unique<TJSONNumber>(v);
    }
    case tkChar:
    case tkUString:
      return std::make_unique<TJSONString>(AValue.AsString());
    case tkEnumeration:
      // Booleans share this kind with the other enumerations, so they must be picked out before
      // the ordinal is written.
      if (AValue.IsType<bool>()) return std::make_unique<TJSONBool>(AValue.AsBoolean());
      return std::make_unique<TJSONNumber>(AValue.AsOrdinal());
    case tkFloat:
      return std::make_unique<TJSONNumber>(AValue.AsExtended());
    case tkRecord:
      for (const TRecordForm& form : kRecords) {
        std::vector<Single> components;
        if (!form.Read(AValue, components)) continue;
        auto record = std::make_unique<TJSONObject>();
        record->AddPair("Class", std::make_unique<TJSONString>(form.Name));
        auto array = std::make_unique<TJSONArray>();
        for (Single c : components) array->Add(static_cast<double>(c));
        record->AddPair("FloatArrayValue", std::move(array));
        return record;
      }
      return std::make_unique<TJSONNull>();
    default:
      return std::make_unique<TJSONNull>();
  }
}

// The type follows from the number's text: "1.5" gives a Double, "7" an Integer, "3000000000" an
// Int64 since it does not fit 32 bits, and "1e5" a Double.
TValue NumberToValue(const TJSONNumber* ANumber) {
  const std::string text = ANumber->Value();
  if (text.find_first_of(".,") != std::string::npos) return TValue::From(ANumber->AsDouble());
  Integer i;
  if (TryStrToInt(text, i)) return TValue::From(i);
  Int64 big;
  if (TryStrToInt64(text, big)) return TValue::From(big);
  if (text.find_first_of("eE") != std::string::npos) return TValue::From(ANumber->AsDouble());
  // Reached by text that fits none of the forms above, such as a whole number too large for 64
  // bits.
  return TValue::From(StrToInt(text));  // raises the conversion error
}

// Gives the empty value when the class name or the array is missing or has the wrong JSON type;
// FromJSON still stores that under the key.
TValue RecordToValue(const TJSONObject* AObject) {
  const TJSONValue* name = AObject->GetValue("Class");
  const auto* array = dynamic_cast<const TJSONArray*>(AObject->GetValue("FloatArrayValue"));
  if (!IsJsonString(name) || !array) return TValue();
  const std::string className = name->Value();
  for (const TRecordForm& form : kRecords) {
    if (className != form.Name) continue;
    std::vector<double> numbers;
    for (const TJSONValue* element : *array) {
      const auto* number = dynamic_cast<const TJSONNumber*>(element);
      // Stricter than the other malformed cases: a component that is no number raises. FromJSON
      // passes this on, and the entries read before it stay in the map.
      if (!number) throw EInvalidCast("Invalid class typecast");
      numbers.push_back(number->AsDouble());
    }
    // Too few components: malformed.
    if (numbers.size() < form.Count) return TValue();
    // Surplus components are ignored: a "TPoint" with [1, 2, 3] becomes the point (1, 2).
    return form.Make(numbers);
  }
  // A class name that the table does not hold.
  return TValue();
}

// Raises for a floating-point value, or a record component, that is NaN or
// infinite.
void CheckFinite(const std::string& AKey, const TValue& AValue) {
  if (AValue.IsEmpty()) return;
  bool finite = true;
  if (AValue.Kind() == tkFloat) {
    finite = std::isfinite(AValue.AsExtended());
  } else if (AValue.Kind() == tkRecord) {
    // The first form that reads the value decides. A record that no form knows passes, and ToJSON
    // later writes it as null.
    for (const TRecordForm& form : kRecords) {
      std::vector<Single> components;
      if (!form.Read(AValue, components)) continue;
      for (Single c : components) finite = finite && std::isfinite(c);
      break;
    }
  }
  if (!finite)
    throw EArgumentException::CreateFmt("parameter \"%s\": NaN and infinite values cannot be stored", {AKey});
}

}  // namespace

// The check runs before the dictionary is touched, so a refused value leaves the map as it was.
void TKorvaneParametersMap::Add(const std::string& AKey, const TValue& AValue) {
  CheckFinite(AKey, AValue);
  TDictionary::Add(AKey, AValue);
}

void TKorvaneParametersMap::AddOrSetValue(const std::string& AKey, const TValue& AValue) {
  CheckFinite(AKey, AValue);
  TDictionary::AddOrSetValue(AKey, AValue);
}

void TKorvaneParametersMap::Assign(const TKorvaneParametersMap* ASource) {
  // Clearing would otherwise empty the source before it is copied.
  if (ASource == this) return;
  // A handler of the map's notifications may free it: nothing of it is
  // touched after that.
  const TLifeWatch life = Life();
  Clear();
  if (!life.Alive()) return;
  TMonitorLock lock(this, life);
  // A null source therefore leaves the map cleared.
  if (!ASource) return;
  for (const auto& pair : *ASource) {
    // Goes through this class's setter, so a refused value raises and the entries copied up to
    // then remain.
    AddOrSetValue(pair.Key, pair.Value);
    if (!life.Alive()) return;
  }
}

std::unique_ptr<TJSONObject> TKorvaneParametersMap::ToJSON() const {
  auto result = std::make_unique<TJSONObject>();
  auto values = std::make_unique<TJSONArray>();
  for (const auto& pair : *this) {
    auto entry = std::make_unique<TJSONObject>();
    entry->AddPair("Key", std::make_unique<TJSONString>(pair.Key));
    // May raise for a value that has no JSON number; the unfinished objects are then released by
    // their unique pointers.
    entry->AddPair("Value", ValueToJSON(pair.Value));
    values->Add(std::move(entry));
  }
  result->AddPair("Values", std::move(values));
  return result;
}

void TKorvaneParametersMap::FromJSON(const TJSONObject* AData) {
  const TLifeWatch life = Life();
  Clear();
  // Null data has the same effect as data without entries: an empty map.
  if (!life.Alive() || !AData) return;
  const auto* values = dynamic_cast<const TJSONArray*>(AData->GetValue("Values"));
  if (!values) return;
  for (const TJSONValue* element : *values) {
    const auto* entry = dynamic_cast<const TJSONObject*>(element);
    // Entries of the wrong shape are passed over, so one of them does not stop the rest from
    // loading.
    if (!entry) continue;
    const TJSONValue* key = entry->GetValue("Key");
    const TJSONValue* value = entry->GetValue("Value");
    if (!IsJsonString(key) || !value) continue;
    // Stays empty when none of the branches below applies, which is how null and arrays become the
    // empty value.
    TValue v;
    if (const auto* number = dynamic_cast<const TJSONNumber*>(value)) {
      v = NumberToValue(number);
    } else if (const auto* boolean = dynamic_cast<const TJSONBool*>(value)) {
      v = TValue::From(boolean->AsBoolean());
    } else if (const auto* object = dynamic_cast<const TJSONObject*>(value)) {
      v = RecordToValue(object);
    } else if (IsJsonString(value)) {
      v = TValue::From(value->Value());
    }
    // When a key occurs twice, the later entry wins.
    AddOrSetValue(key->Value(), v);
    if (!life.Alive()) return;
  }
}

}  // namespace Korvane
