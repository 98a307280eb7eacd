// Ondavar: the demo's main window until it is closed. It needs an X
// display; OndavarShot renders the same scene without one.
//
// Ondavar --uncapped (or ONDAVAR_UNCAPPED=1 in the environment) lifts the
// form's fixed frame rate of 60, for measuring: the viewport's frame timer
// then asks for the next frame as soon as the last one is on the window, and
// the caption shows how many frames the window really gets each second.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/Unit1.h"
#include "platform/graphics/Window.h"

using namespace Ondavar;

namespace {

bool Uncapped(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--uncapped") == 0) return true;
  const char* value = std::getenv("ONDAVAR_UNCAPPED");
  return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!TWindowHandle::DisplayAvailable()) {
    std::fprintf(stderr,
                 "Ondavar needs an X display (DISPLAY is not set or cannot be opened).\n"
                 "OndavarShot renders the demo offscreen and writes a PNG.\n");
    return 1;
  }
  try {
    Application->Initialize();
    CreateForm(Form1);
    if (Uncapped(argc, argv)) Form1->KorvaneViewport1->SetFixedFrameRate(1000);
    Form1->Show();
    Application->Run();
    Form1->Free();
  } catch (...) {
    Application->HandleException(nullptr);
    FreeAndNil(Form1);  // its timers stop before the process exits
    return 1;
  }
  return 0;
}
