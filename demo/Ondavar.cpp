// Ondavar: the demo's main window until it is closed.
#include "demo/Unit1.h"

using namespace Ondavar;

int main() {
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
