// Ondavar: the demo's main window until it is closed.
//
// Ondavar --uncapped (or ONDAVAR_UNCAPPED=1 in the environment) lifts the
// form's fixed frame rate of 60, for measuring: the viewport's frame timer
// then asks for the next frame as soon as the last one is on the window, and
// the caption shows how many frames the window really gets each second.
#include <cstdlib>
#include <cstring>

#include "demo/Unit1.h"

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
  try {
    Application->Initialize();
    CreateForm(Form1);
    if (Uncapped(argc, argv)) Form1->KorvaneViewport1->SetFixedFrameRate(1000);
    Form1->Show();
    Application->Run();
    Form1->Free();
  } catch (...) {
    Application->HandleException(nullptr);
    return 1;
  }
  return 0;
}
