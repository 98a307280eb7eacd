// Writes the FBX files of the loading figures, for whole-process runs of
// tools/ModelLoad next to bench/AssimpLoad (under /usr/bin/time):
//
//   FbxGridTool write-quads FILE   the 258k-triangle open quad grid
//   FbxGridTool write-sphere FILE  the 258k-triangle subdivided closed
//                                  surface, flat shaded, materials spread
//                                  over it (about 5.5 MB)
//   FbxGridTool write-uvsphere FILE  the 258k-triangle sphere of meridians
//                                  and parallels: poles of 64 corners,
//                                  materials in turn per quad, texture
//                                  coordinates shuffled
//   FbxGridTool write-triangle FILE  a model of one triangle with a normal
//                                  per corner and one material (for the
//                                  cost of a process's start)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "FbxGrid.h"

namespace {

using namespace FbxTest;

FbxTest::TBytes TriangleDocument() {
  std::vector<Node> objects;
  objects.push_back(Object("Model", 1, "Triangle", "Model", "Mesh", {Node("Version", {Prop::I(232)})}));
  objects.push_back(Object(
      "Geometry", 2, "Triangle", "Geometry", "Mesh",
      {Node("GeometryVersion", {Prop::I(124)}), Node("Vertices", {Prop::Da({0, 0, 0, 1, 0, 0, 0, 1, 0}, true)}),
       Node("PolygonVertexIndex", {Prop::Ia({0, 1, ~2}, true)}),
       FbxGrid::Layer("LayerElementNormal", "", "ByPolygonVertex", "Direct",
                      {Node("Normals", {Prop::Da({0, 0, 1, 0, 0, 1, 0, 0, 1}, true)})}),
       FbxGrid::Layer("LayerElementMaterial", "", "AllSame", "IndexToDirect", {Node("Materials", {Prop::Ia({0}, true)})}),
       Node("Layer", {Prop::I(0)},
            {Node("Version", {Prop::I(100)}), FbxGrid::LayerOf("LayerElementNormal"),
             FbxGrid::LayerOf("LayerElementMaterial")})}));
  objects.push_back(Object("Material", 10, "Mat", "Material", "",
                           {Node("ShadingModel", {Prop::S("phong")}),
                            Properties70({P("DiffuseColor", "Color", {Prop::D(0.8), Prop::D(0.5), Prop::D(0.2)})})}));
  std::vector<Node> top;
  top.push_back(Node("FBXHeaderExtension", {}, {Node("FBXHeaderVersion", {Prop::I(1003)}), Node("FBXVersion", {Prop::I(7400)})}));
  top.push_back(Node("Objects", {}, std::move(objects)));
  top.push_back(Node("Connections", {}, {OO(1, 0), OO(2, 1), OO(10, 1)}));
  return Writer(7400).Write(top);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc == 3 ? argv[1] : "";
  if (what == "write-triangle") {
    const FbxTest::TBytes bytes = TriangleDocument();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
  }
  if (what == "write-quads" || what == "write-sphere" || what == "write-uvsphere") {
    const FbxTest::TBytes bytes = what == "write-quads"    ? FbxGrid::Document(QuadGrid::Side258k)
                                  : what == "write-sphere" ? FbxGrid::SphereDocument()
                                                           : FbxGrid::UVSphereDocument();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s write-quads FILE | write-sphere FILE | write-uvsphere FILE | write-triangle FILE\n", argv[0]);
  return 2;
}
