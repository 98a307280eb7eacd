// A quad mesh of QuadGrid.h as a binary FBX 7400 file, laid out the way
// modelling suites write one: header extension, global settings, property
// templates, one mesh model with its geometry (control points, polygon
// vertex indices, edges, normals per corner, UVs index-to-direct, a material
// per polygon, the layer), three phong materials, the connections and an
// empty take list; every array zlib-compressed.
#pragma once

#include <string>
#include <vector>

#include "../tests/lib/formats/fbx/FbxTestWriter.h"
#include "QuadGrid.h"

namespace FbxGrid {

using namespace FbxTest;

inline Node LayerOf(const std::string& AType) {
  return Node("LayerElement", {}, {Node("Type", {Prop::S(AType)}), Node("TypedIndex", {Prop::I(0)})});
}

inline Node Layer(const std::string& AName, const std::string& ALabel, const std::string& AMapping,
                  const std::string& AReference, std::vector<Node> AData) {
  Node n(AName, {Prop::I(0)});
  n.Add(Node("Version", {Prop::I(101)}));
  n.Add(Node("Name", {Prop::S(ALabel)}));
  n.Add(Node("MappingInformationType", {Prop::S(AMapping)}));
  n.Add(Node("ReferenceInformationType", {Prop::S(AReference)}));
  for (Node& d : AData) n.Add(std::move(d));
  return n;
}

inline Node Template(const std::string& AType, const std::string& AClass, std::vector<Node> AProps) {
  return Node("ObjectType", {Prop::S(AType)},
              {Node("Count", {Prop::I(AType == "Material" ? QuadGrid::Materials : 1)}),
               Node("PropertyTemplate", {Prop::S(AClass)}, {Properties70(std::move(AProps))})});
}

// The file's bytes for the grid AGrid.
inline TBytes Document(const QuadGrid::TGrid& g) {
  std::vector<int32_t> pvi(g.Corners);
  std::vector<double> normals;
  normals.reserve(3 * g.Corners.size());
  for (size_t c = 0; c < g.Corners.size(); ++c) {
    normals.insert(normals.end(), {g.Normal(c, 0), g.Normal(c, 1), g.Normal(c, 2)});
    if (c % 4 == 3) pvi[c] = ~pvi[c];
  }

  std::vector<Node> objects;
  objects.push_back(Object("Model", 1, "Grid", "Model", "Mesh",
                           {Node("Version", {Prop::I(232)}),
                            Properties70({P3("Lcl Translation", "Lcl Translation", 0, 0, 0),
                                          P3("Lcl Rotation", "Lcl Rotation", 0, 0, 0),
                                          P3("Lcl Scaling", "Lcl Scaling", 1, 1, 1)}),
                            Node("Shading", {Prop::C(true)}), Node("Culling", {Prop::S("CullingOff")})}));
  objects.push_back(Object(
      "Geometry", 2, "Grid", "Geometry", "Mesh",
      {Properties70({}), Node("GeometryVersion", {Prop::I(124)}), Node("Vertices", {Prop::Da(g.Points, true)}),
       Node("PolygonVertexIndex", {Prop::Ia(pvi, true)}), Node("Edges", {Prop::Ia(g.Edges, true)}),
       Layer("LayerElementNormal", "", "ByPolygonVertex", "Direct", {Node("Normals", {Prop::Da(normals, true)})}),
       Layer("LayerElementUV", "UVMap", "ByPolygonVertex", "IndexToDirect",
             {Node("UV", {Prop::Da(g.UVs, true)}), Node("UVIndex", {Prop::Ia(g.UVIndex, true)})}),
       Layer("LayerElementMaterial", "", "ByPolygon", "IndexToDirect", {Node("Materials", {Prop::Ia(g.Quads, true)})}),
       Node("Layer", {Prop::I(0)},
            {Node("Version", {Prop::I(100)}), LayerOf("LayerElementNormal"), LayerOf("LayerElementMaterial"),
             LayerOf("LayerElementUV")})}));
  std::vector<Node> links = {OO(1, 0), OO(2, 1)};
  for (int m = 0; m < QuadGrid::Materials; ++m) {
    objects.push_back(Object("Material", 10 + m, "Mat" + std::to_string(m), "Material", "",
                             {Node("Version", {Prop::I(102)}), Node("ShadingModel", {Prop::S("phong")}),
                              Node("MultiLayer", {Prop::I(0)}),
                              Properties70({P("DiffuseColor", "Color", {Prop::D(0.2 + 0.3 * m), Prop::D(0.5), Prop::D(0.8)}),
                                            P("SpecularColor", "Color", {Prop::D(0.2), Prop::D(0.2), Prop::D(0.2)}),
                                            P("Shininess", "double", {Prop::D(20)})})}));
    links.push_back(OO(10 + m, 1));
  }

  std::vector<Node> top;
  top.push_back(Node("FBXHeaderExtension", {},
                     {Node("FBXHeaderVersion", {Prop::I(1003)}), Node("FBXVersion", {Prop::I(7400)}),
                      Node("EncryptionType", {Prop::I(0)}),
                      Node("CreationTimeStamp", {},
                           {Node("Version", {Prop::I(1000)}), Node("Year", {Prop::I(2026)}),
                            Node("Month", {Prop::I(1)}), Node("Day", {Prop::I(1)}),
                            Node("Hour", {Prop::I(0)}), Node("Minute", {Prop::I(0)}), Node("Second", {Prop::I(0)}),
                            Node("Millisecond", {Prop::I(0)})}),
                      Node("Creator", {Prop::S("Korvane3D grid writer")})}));
  top.push_back(Node("GlobalSettings", {},
                     {Node("Version", {Prop::I(1000)}),
                      Properties70({P("UpAxis", "int", {Prop::I(1)}), P("UpAxisSign", "int", {Prop::I(1)}),
                                    P("FrontAxis", "int", {Prop::I(2)}), P("FrontAxisSign", "int", {Prop::I(1)}),
                                    P("CoordAxis", "int", {Prop::I(0)}), P("CoordAxisSign", "int", {Prop::I(1)}),
                                    P("UnitScaleFactor", "double", {Prop::D(1)})})}));
  top.push_back(Node("Definitions", {},
                     {Node("Version", {Prop::I(100)}), Node("Count", {Prop::I(2 + QuadGrid::Materials)}),
                      Template("Model", "FbxNode", {P3("Lcl Scaling", "Lcl Scaling", 1, 1, 1)}),
                      Template("Geometry", "FbxMesh", {P("Primary Visibility", "bool", {Prop::I(1)})}),
                      Template("Material", "FbxSurfacePhong",
                               {P("DiffuseColor", "Color", {Prop::D(0.8), Prop::D(0.8), Prop::D(0.8)})})}));
  top.push_back(Node("Objects", {}, std::move(objects)));
  top.push_back(Node("Connections", {}, std::move(links)));
  top.push_back(Node("Takes", {}, {Node("Current", {Prop::S("")})}));
  return Writer(7400).Write(top);
}

// The file's bytes for a grid of ASide x ASide quads.
inline TBytes Document(int ASide) { return Document(QuadGrid::Make(ASide)); }

// The file's bytes for the subdivided closed surface of A x B x C quads a
// side, flat shaded unless AFlat is false (at full size, the layout of the
// loading figures as a modelling suite exports it: 516,096 normals, no two
// corners sharing one).
inline TBytes SphereDocument(int A = QuadGrid::SphereA, int B = QuadGrid::SphereB, int C = QuadGrid::SphereC,
                             bool AFlat = true) {
  return Document(QuadGrid::MakeSphere(A, B, C, AFlat));
}

// The file's bytes for the sphere of ASegments meridians and ARings
// parallels, its poles closed by fans of quads (at full size the counts of
// the subdivided surface, in the layout of a modelling suite's UV sphere).
inline TBytes UVSphereDocument(int ASegments = QuadGrid::UVSphereSegments, int ARings = QuadGrid::UVSphereRings) {
  return Document(QuadGrid::MakeUVSphere(ASegments, ARings));
}

}  // namespace FbxGrid
