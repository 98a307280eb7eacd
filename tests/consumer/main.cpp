#include <cstdio>

#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

using namespace Korvane;

int main() {
  // One call into the framework library, one into the platform layer.
  if (ClampInt(12, 0, 10) != 10) return 1;
  try {
    throw EConvertError::CreateFmt("%s %d", {"installed package", 3});
  } catch (const Exception& E) {
    std::printf("consumer: %s: %s\n", E.ClassName(), E.Message().c_str());
    return E.Message() == "installed package 3" ? 0 : 1;
  }
}
