// Whole-process figures for the COLLADA reader (run under /usr/bin/time -v):
//
//   ColladaGridTool write FILE        writes the benchmarks' 250k-triangle grid
//   ColladaGridTool write-quads FILE  writes the 258k-triangle quad grid as
//                                     three <polylist> (about 30 MB)
//   ColladaGridTool write-sphere FILE writes the 258k-triangle subdivided
//                                     closed surface, flat shaded, the same
//                                     way (about 30 MB)
//   ColladaGridTool write-triangle FILE writes a model of one triangle (for
//                                     the cost of a process's start)
//   ColladaGridTool assimp FILE [pp]  loads FILE with Debian's importer, with no
//                                     post-processing or, with "pp", with
//                                     Triangulate | JoinIdenticalVertices
//
// Our side of the comparison is tools/ModelLoad on the same file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "ColladaGrid.h"

#ifdef KORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace {

// One triangle: positions only, in one <triangles>, in a scene node.
const char* const TriangleDocument = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_geometries>
    <geometry id="tri-mesh" name="tri">
      <mesh>
        <source id="tri-positions">
          <float_array id="tri-positions-array" count="9">0 0 0 1 0 0 0 1 0</float_array>
          <technique_common><accessor source="#tri-positions-array" count="3" stride="3">
            <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
          </accessor></technique_common>
        </source>
        <vertices id="tri-vertices"><input semantic="POSITION" source="#tri-positions"/></vertices>
        <triangles count="1"><input semantic="VERTEX" source="#tri-vertices" offset="0"/><p>0 1 2</p></triangles>
      </mesh>
    </geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="Scene" name="Scene">
      <node id="tri" name="tri" type="NODE"><instance_geometry url="#tri-mesh"/></node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "write-triangle") == 0) {
    std::ofstream out(argv[2], std::ios::binary);
    out << TriangleDocument;
    return out ? 0 : 1;
  }
  const bool quads = argc >= 3 && std::strcmp(argv[1], "write-quads") == 0;
  const bool sphere = argc >= 3 && std::strcmp(argv[1], "write-sphere") == 0;
  if (quads || sphere || (argc >= 3 && std::strcmp(argv[1], "write") == 0)) {
    const std::string text = quads    ? ColladaGrid::QuadPolylistDocument(QuadGrid::Side258k)
                             : sphere ? ColladaGrid::SpherePolylistDocument()
                                      : ColladaGrid::GridDocument(ColladaGrid::Side250k);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out ? 0 : 1;
  }
#ifdef KORVANE_HAVE_ASSIMP
  if (argc >= 3 && std::strcmp(argv[1], "assimp") == 0) {
    const bool post = argc >= 4 && std::strcmp(argv[3], "pp") == 0;
    const auto start = std::chrono::steady_clock::now();
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(argv[2], post ? aiProcess_Triangulate | aiProcess_JoinIdenticalVertices : 0u);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!scene) {
      std::fprintf(stderr, "%s\n", importer.GetErrorString());
      return 1;
    }
    unsigned faces = 0, vertices = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
      faces += scene->mMeshes[i]->mNumFaces;
      vertices += scene->mMeshes[i]->mNumVertices;
    }
    std::printf("%s: %u meshes, %u faces, %u vertices, %.1f ms\n", argv[2], scene->mNumMeshes, faces, vertices, ms);
    return 0;
  }
#endif
  std::fprintf(stderr, "usage: %s write FILE | write-quads FILE | write-sphere FILE | write-triangle FILE | assimp FILE [pp]\n", argv[0]);
  return 2;
}
