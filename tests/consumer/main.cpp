#include <cstdio>

#include "platform/Exceptions.h"
#include "platform/Format.h"

using namespace Korvane::Platform;

int main() {
  try {
    throw EConvertError::CreateFmt("%s %d", {"installed package", 3});
  } catch (const Exception& E) {
    std::printf("consumer: %s: %s\n", E.ClassName(), E.Message().c_str());
    return E.Message() == "installed package 3" ? 0 : 1;
  }
}
