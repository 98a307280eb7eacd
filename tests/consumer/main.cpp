#include <cstdio>
#include <string>

#include "lib/formats/Korvane.Imaging.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

using namespace Korvane;

namespace {

// The image formats register themselves when the program starts; nothing here
// names the Targa module, so it is only there when the package's modules are
// all linked in and their initialisers ran.
bool TargaRegistered() {
  for (TImageFileFormat* format : ImageFileFormats())
    if (format->Extensions().IndexOf("tga") >= 0) return true;
  return false;
}

}  // namespace

int main() {
  // One call into the framework library, one into the platform layer.
  if (ClampInt(12, 0, 10) != 10) return 1;
  if (!TargaRegistered()) {
    std::printf("consumer: the image formats were not registered\n");
    return 1;
  }
  // An exception raised and caught on this side of the package keeps its
  // class name and message.
  try {
    throw EConvertError::CreateFmt("%s %d", {"installed package", 3});
  } catch (const Exception& E) {
    if (std::string(E.ClassName()) != "EConvertError" || E.Message() != "installed package 3") {
      std::printf("consumer: the exception came back as %s: %s\n", E.ClassName(), E.Message().c_str());
      return 1;
    }
  }
  std::printf("consumer: the installed package builds, links and runs\n");
  return 0;
}
