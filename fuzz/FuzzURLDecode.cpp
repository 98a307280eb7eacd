// Decodes arbitrary text as URL-encoded; what decodes must encode to a text
// that decodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NetEncoding.h"

using namespace Korvane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    std::string decoded = TNetEncoding::URL.Decode(text);
    if (decoded.size() > text.size()) std::abort();
    if (TNetEncoding::URL.Decode(TNetEncoding::URL.Encode(decoded)) != decoded) std::abort();
  } catch (const EConvertError&) {
  }
  return 0;
}
