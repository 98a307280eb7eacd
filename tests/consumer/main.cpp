#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/formats/Korvane.Imaging.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/graphics/Bitmap.h"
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

// The share of pixels of the picture that differ clearly from its corner
// pixel, the viewport's background: 0 for a blank picture.
double DrawnShare(const std::string& AFileName) {
  TObjectPtr<TBitmap> picture(new TBitmap());
  picture->LoadFromFile(AFileName);
  TBitmapData data;
  if (!picture->Map(TMapAccess::Read, data)) return 0;
  const TAlphaColor background = data.GetPixel(0, 0);
  auto channel = [](TAlphaColor c, int shift) { return int((c >> shift) & 0xFF); };
  Int64 drawn = 0;
  for (Integer y = 0; y < picture->Height(); ++y)
    for (Integer x = 0; x < picture->Width(); ++x) {
      const TAlphaColor c = data.GetPixel(x, y);
      int difference = 0;
      for (int shift : {0, 8, 16}) difference += std::abs(channel(c, shift) - channel(background, shift));
      drawn += difference > 24;
    }
  picture->Unmap(data);
  return double(drawn) / (double(picture->Width()) * picture->Height());
}

}  // namespace

// korvane_consumer [PNG]: checks the package from this side; with a PNG (an
// example's picture) also that something was drawn on at least a twentieth
// of it.
int main(int argc, char** argv) {
  if (argc > 1) {
    try {
      const double share = DrawnShare(argv[1]);
      if (share < 0.05) {
        std::printf("consumer: %s is blank (%.1f%% of it drawn)\n", argv[1], share * 100);
        return 1;
      }
      std::printf("consumer: %s shows a picture (%.0f%% of it drawn)\n", argv[1], share * 100);
    } catch (const Exception& E) {
      std::printf("consumer: %s: %s\n", E.ClassName(), E.Message().c_str());
      return 1;
    }
  }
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
