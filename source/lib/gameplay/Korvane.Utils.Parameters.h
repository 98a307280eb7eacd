// TKorvaneParametersMap: named values of any simple type, with a JSON form.
#pragma once

#include <memory>
#include <string>

#include "lib/KorvaneBase.h"
#include "platform/objects/Containers.h"
#include "platform/rtl/Json.h"
#include "platform/objects/Object.h"
#include "platform/objects/Value.h"

namespace Korvane {

// Parameter name (case-sensitive) to value, which may be empty. The copying
// part of Assign holds the map's monitor; nothing else locks.
class TKorvaneParametersMap : public TObject, public TDictionary<std::string, TValue> {
  KORVANE_CLASS(TKorvaneParametersMap, TObject)
 public:
  // The object's life (the dictionary's own ends with it).
  using TObject::Life;
  TKorvaneParametersMap() = default;

  // The dictionary's setters, refusing floating-point values (also record
  // components) that are NaN or infinite: they have no stored form.
  // Raises EArgumentException naming the parameter.
  void Add(const std::string& AKey, const TValue& AValue);
  void AddOrSetValue(const std::string& AKey, const TValue& AValue);

  // Clears the map and copies ASource's entries (nothing when ASource is
  // this map).
  virtual void Assign(const TKorvaneParametersMap* ASource);

  // {"Values": [{"Key": name, "Value": value}, ...]}: integers as numbers
  // (32-bit values by their signed bits, larger 64-bit values as they are),
  // texts as strings, Booleans as true/false, other enumerations by their
  // ordinal, floating-point values as numbers, the known records as
  // {"Class": name, "FloatArrayValue": [components]}, anything else as null.
  // The caller owns the result.
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Clears the map and reads ToJSON's form: numbers with "." or "," or an
  // exponent as Double, other numbers as Integer (Int64 beyond 32 bits),
  // records from their class name and components (too few components give
  // the empty value), null and arrays as the empty value.
  void FromJSON(const TJSONObject* AData);
};

}  // namespace Korvane
