// Parses arbitrary text as a GUID; whatever parses must print back to the
// same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"

using namespace Korvane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TGUID g;
  bool ok = TryStringToGUID(text, g);
  try {
    TGUID h = StringToGUID(text);
    if (!ok || h != g) std::abort();
    if (StringToGUID(g.ToString()) != g) std::abort();
  } catch (const EConvertError&) {
    if (ok) std::abort();
  }
  return 0;
}
