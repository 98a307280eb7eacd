// OndavarShot [PNGFILE]: the demo's form without a window. It renders 300
// frames (the models, paths, particles and timer running on the real
// clock), writes the last one as a PNG (by default ondavar-shot.png beside
// the executable), prints the file's path and exits with 0; on a failure it
// prints the reason and exits with 1. A PNGFILE that cannot be written as a
// PNG (not named .png, a folder, in a folder that does not exist or where no
// file can be made) is refused before anything is rendered.
#include <cstdio>

#include "demo/Unit1.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "platform/native/Os.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

using namespace Ondavar;

namespace {

// Raises when APath cannot take the PNG.
void CheckShotFile(const std::string& APath) {
  if (DirectoryExists(APath)) throw Exception(Format("\"%s\" is a folder, not a PNG file", {APath}));
  if (LowerCase(ExtractFileExt(APath)) != ".png")
    throw Exception(Format("\"%s\" is not named as a PNG file (.png)", {APath}));
  const std::string folder = ExtractFileDir(APath);
  if (!folder.empty() && !DirectoryExists(folder))
    throw Exception(Format("\"%s\" cannot be written: its folder does not exist", {APath}));
  // The PNG is made beside the file and takes its place, or is written into
  // a file of that name the program may write.
  if (!(FileExists(APath) && Native::WriteAccess(APath) == 0) && !HasWriteAccess(folder))
    throw Exception(Format("\"%s\" cannot be written: no file can be made in its folder", {APath}));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string path = argc > 1 ? std::string(argv[1])
                                      : IncludeTrailingPathDelimiter(ExtractFilePath(ParamStr(0))) + "ondavar-shot.png";
    CheckShotFile(path);
    Application->Initialize();
    std::string failure;
    Application->SetOnException([&failure](TObject*, const Exception& E) {
      if (failure.empty()) failure = E.Message();
    });
    CreateForm(Form1);
    if (!failure.empty()) throw Exception(failure);
    for (int frame = 0; frame < 300; ++frame) {
      Application->ProcessMessages();
      Form1->KorvaneViewport1->RenderManual();
    }
    TBitmap* shot = Form1->KorvaneViewport1->MakeScreenshot();
    try {
      shot->SaveToFile(path);
    } catch (...) {
      shot->Free();
      throw;
    }
    shot->Free();
    Form1->Free();
    std::printf("%s\n", path.c_str());
  } catch (const Exception& E) {
    std::fprintf(stderr, "OndavarShot: %s\n", E.Message().c_str());
    // The form's timers run on threads of their own: they stop with it,
    // before the process exits.
    FreeAndNil(Form1);
    return 1;
  }
  return 0;
}
