// Writes the FBX files of the loading figures, for whole-process runs of
// tools/ModelLoad next to bench/AssimpLoad (under /usr/bin/time):
//
//   FbxGridTool write-quads FILE   the 258k-triangle open quad grid
//   FbxGridTool write-sphere FILE  the 258k-triangle subdivided closed
//                                  surface, flat shaded, materials spread
//                                  over it (about 5.5 MB)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "FbxGrid.h"

int main(int argc, char** argv) {
  const std::string what = argc == 3 ? argv[1] : "";
  if (what == "write-quads" || what == "write-sphere") {
    const FbxTest::TBytes bytes =
        what == "write-quads" ? FbxGrid::Document(QuadGrid::Side258k) : FbxGrid::SphereDocument();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s write-quads FILE | write-sphere FILE\n", argv[0]);
  return 2;
}
