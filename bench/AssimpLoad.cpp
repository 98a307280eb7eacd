// The whole-process reference for tools/ModelLoad: Debian's general-purpose
// importer reading the same files, with no post-processing, or with
// triangulation and joined vertices (--join), as the model readers deliver
// them. Run it under /usr/bin/time -v next to ModelLoad.
//
//   AssimpLoad [--join] FILE...
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  unsigned flags = 0;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--join") == 0) {
    flags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices;
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--join] FILE...\n", argv[0]);
    return 2;
  }
  int failures = 0;
  for (int i = first; i < argc; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(argv[i], flags);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!scene) {
      std::printf("%s: %s\n", argv[i], importer.GetErrorString());
      ++failures;
      continue;
    }
    unsigned long faces = 0, vertices = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
      faces += scene->mMeshes[m]->mNumFaces;
      vertices += scene->mMeshes[m]->mNumVertices;
    }
    std::printf("%s: %u meshes, %lu faces, %lu vertices, %u materials, %u animations, %.1f ms\n", argv[i],
                scene->mNumMeshes, faces, vertices, scene->mNumMaterials, scene->mNumAnimations, ms);
  }
  return failures ? 1 : 0;
}
