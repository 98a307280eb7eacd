// The JSON parser on arbitrary bytes: it must never crash, whatever it
// accepts must write out as text that reads back to the same text, and its
// packed number arrays must read as their numbers.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "platform/rtl/Json.h"

using namespace Korvane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(data, size, true);
  if (!v) return 0;
  const std::string text = v->ToJSON();
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();  // the writer emits ASCII only
  std::unique_ptr<TJSONValue> again = TJSONObject::ParseJSONValue(text);
  if (!again || again->ToJSON() != text) std::abort();
  if (v->Clone()->ToJSON() != text) std::abort();
  FuzzSupport::CheckPackedArrays(v.get());
  // The readers accept whatever the parser built.
  if (auto* n = dynamic_cast<TJSONNumber*>(v.get())) {
    int64_t i = 0;
    (void)n->AsDouble();
    (void)n->TryAsInt64(i);
  } else if (auto* o = dynamic_cast<TJSONObject*>(v.get())) {
    for (TJSONPair* p : *o) {
      double d = 0;
      (void)o->GetValue(p->JsonString()->Value());
      (void)o->TryGetValue(p->JsonString()->Value(), d);
    }
  }
  return 0;
}
