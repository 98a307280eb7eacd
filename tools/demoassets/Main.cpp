// DemoAssets DEMODIR: writes DEMODIR/assets/reef/reef-mod.dae,
// DEMODIR/assets/fish/fish.fbx and DEMODIR/resources/particle.png.
#include <cstdio>
#include <exception>

#include "tools/demoassets/DemoAssets.h"

// Hands its one argument to WriteAll and reports the outcome as exit status: 0 done, 1 exception,
// 2 wrong usage.
int main(int argc, char** argv) {
  // The program name counts too, so one argument gives 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DEMODIR\n", argv[0]);
    return 2;
  }
  try {
    DemoAssets::WriteAll(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
