/*
 * Keeps one map from extension to exporter, shared by lookup, registration and removal;
 * registering by class creates the instance, then goes through the pointer overload.
 */
#include "lib/formats/kvn/Korvane.Exporter.h"

#include "platform/rtl/Exceptions.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneExporter, "Korvane.Exporter")

namespace {
// A function-local static is built on first call, so registration during static initialization
// finds a constructed map.
std::map<std::string, std::unique_ptr<TKorvaneExporter>>& Registry() {
  static std::map<std::string, std::unique_ptr<TKorvaneExporter>> registry;
  return registry;
}
}  // namespace

TKorvaneExporter* TKorvaneExporter::GetExporter(const std::string& AExt) {
  auto it = Registry().find(AExt);
  return it == Registry().end() ? nullptr : it->second.get();
}

void TKorvaneExporter::RegisterExporter(const std::string& AExt, TKorvaneExporter* AExporter) {
  std::unique_ptr<TKorvaneExporter>& slot = Registry()[AExt];
  // Resetting a unique_ptr to the pointer it already holds would delete the object and keep a
  // dangling pointer.
  if (slot.get() == AExporter) return;
  slot.reset(AExporter);
}

void TKorvaneExporter::RegisterExporter(const std::string& AExt, TClass AClass) {
  TObjectPtr<TObject> instance(AClass->CreateInstance());
  auto* exporter = dynamic_cast<TKorvaneExporter*>(instance.get());
  if (!exporter) throw EInvalidCast("Invalid class typecast");
  // Ownership is given up only once the cast has succeeded.
  instance.release();
  RegisterExporter(AExt, exporter);
}

void TKorvaneExporter::UnregisterExporter(const std::string& AExt) { Registry().erase(AExt); }

// Both base methods raise, so a descendant must override each one its callers use.
void TKorvaneExporter::SaveToFile(TModelDef*, const std::string&) { throw EAbstractError("Abstract Error"); }
void TKorvaneExporter::SaveToStream(TModelDef*, TStream*) { throw EAbstractError("Abstract Error"); }

}  // namespace Korvane
