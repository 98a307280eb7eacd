// Loads model files through the loader registry and prints what each gave:
// meshes, triangles, vertices, materials, joints, animations and the time
// the load took. For whole-process figures (time, peak memory), run it
// under /usr/bin/time -v.
//
//   ModelLoad FILE...
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "ModelSummary.h"
#include "lib/assets/Korvane.Loader.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      const auto start = std::chrono::steady_clock::now();
      std::unique_ptr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, argv[i]));
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // A model without an id (COLLADA files leave it empty) goes by its
      // file's name.
      const std::string name = def->Id().empty() ? ExtractFileName(argv[i]) : def->Id();
      std::printf("%s: %s, %s, %.1f ms\n", argv[i], name.c_str(), ModelSummary(def.get()).c_str(), ms);
    } catch (const Exception& E) {
      std::printf("%s: %s: %s\n", argv[i], E.ClassName(), E.Message().c_str());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
