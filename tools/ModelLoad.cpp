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
      long meshes = 0, triangles = 0, vertices = 0, joints = 0;
      def->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
        auto* mesh = dynamic_cast<TMeshDef*>(AChild);
        if (mesh && !dynamic_cast<TVertexGroupDef*>(mesh)) {
          ++meshes;
          if (mesh->IndexSource()) triangles += mesh->IndexSource()->Length() / 3;
          if (mesh->VertexSource()) vertices += mesh->VertexSource()->Length();
        }
        return true;
      });
      if (def->Armatures())
        for (TArmatureDef* a : *def->Armatures())
          if (a->Root()) joints += a->Root()->JointsCount() + 1;
      // A model without an id (COLLADA files leave it empty) goes by its
      // file's name.
      const std::string name = def->Id().empty() ? ExtractFileName(argv[i]) : def->Id();
      std::printf("%s: %s, %ld meshes, %ld triangles, %ld vertices, %d materials, %ld joints, %d animations, %.1f ms\n",
                  argv[i], name.c_str(), meshes, triangles, vertices, def->Materials().Count(), joints,
                  def->Animations() ? def->Animations()->Count() : 0, ms);
    } catch (const Exception& E) {
      std::printf("%s: %s: %s\n", argv[i], E.ClassName(), E.Message().c_str());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
