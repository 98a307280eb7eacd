// The base of model file writers and their registry: one writer instance per
// extension (exact text, by convention lower case with the dot), owned by
// the registry and freed when it is removed, replaced or the program ends.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/objects/Object.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TKorvaneExporter : public TObject {
  KORVANE_CLASS(TKorvaneExporter, TObject)
 public:
  TKorvaneExporter() = default;

  // The registered instance, or nil.
  static TKorvaneExporter* GetExporter(const std::string& AExt);
  // Adds or replaces the entry, taking ownership; a replaced instance is
  // freed. Registering the instance already registered there changes
  // nothing.
  static void RegisterExporter(const std::string& AExt, TKorvaneExporter* AExporter);
  // Creates an instance through the class's virtual constructor.
  static void RegisterExporter(const std::string& AExt, TClass AClass);
  // Removes the entry and frees its instance.
  static void UnregisterExporter(const std::string& AExt);

  virtual void SaveToFile(TModelDef* AModel, const std::string& AFilename);
  virtual void SaveToStream(TModelDef* AModel, TStream* AStream);
};

}  // namespace Korvane
