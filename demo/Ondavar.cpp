// Ondavar: the demo's main window until it is closed. It needs an X
// display; OndavarShot renders the same scene without one.
#include <cstdio>

#include "demo/Unit1.h"
#include "platform/graphics/Window.h"

using namespace Ondavar;

int main() {
  if (!TWindowHandle::DisplayAvailable()) {
    std::fprintf(stderr,
                 "Ondavar needs an X display (DISPLAY is not set or cannot be opened).\n"
                 "OndavarShot renders the demo offscreen and writes a PNG.\n");
    return 1;
  }
  try {
    Application->Initialize();
    CreateForm(Form1);
    Form1->Show();
    Application->Run();
    Form1->Free();
  } catch (...) {
    Application->HandleException(nullptr);
    return 1;
  }
  return 0;
}
