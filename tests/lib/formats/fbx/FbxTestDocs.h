// Documents for the FBX reader tests, built with the test writer, and the
// loading helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/formats/fbx/FbxTestWriter.h"
#include "lib/formats/fbx/Korvane.FBX.Model.h"

namespace FbxTest {

// Coordinates lie flat, three per point, and are stored uncompressed because Da is called without
// its Z flag.
inline Node Vertices(const std::vector<double>& AValues) { return Node("Vertices", {Prop::Da(AValues)}); }
inline Node PolygonVertexIndex(const std::vector<int32_t>& AValues) {
  // The indices are written unchanged, so the caller marks the last corner of each polygon the FBX
  // way, as the bitwise complement: a quad over points 0 to 3 is {0, 1, 2, -4}.
  return Node("PolygonVertexIndex", {Prop::Ia(AValues)});
}
inline Node Normals(const std::string& AMapping, const std::string& AReference, const std::vector<double>& AValues,
                    const std::vector<int32_t>& AIndex = {}) {
  std::vector<Node> data{Node("Normals", {Prop::Da(AValues)})};
  // An empty AIndex leaves the child out altogether, so "IndexToDirect" without indices gives a
  // layer that lacks its index array.
  if (!AIndex.empty()) data.push_back(Node("NormalsIndex", {Prop::Ia(AIndex)}));
  return LayerElement("LayerElementNormal", AMapping, AReference, std::move(data));
}
inline Node UVs(const std::string& AMapping, const std::string& AReference, const std::vector<double>& AValues,
                const std::vector<int32_t>& AIndex = {}) {
  std::vector<Node> data{Node("UV", {Prop::Da(AValues)})};
  if (!AIndex.empty()) data.push_back(Node("UVIndex", {Prop::Ia(AIndex)}));
  return LayerElement("LayerElementUV", AMapping, AReference, std::move(data));
}
inline Node MaterialLayer(const std::vector<int32_t>& AIndices) {
  // ByPolygon means one entry per polygon: {0, 0, 1} gives the third polygon material 1.
  return LayerElement("LayerElementMaterial", "ByPolygon", "IndexToDirect", {Node("Materials", {Prop::Ia(AIndices)})});
}
inline Node Geometry(int64_t AId, const std::string& AName, std::vector<Node> AChildren) {
  return Object("Geometry", AId, AName, "Geometry", "Mesh", std::move(AChildren));
}
// Normals for ACount corners, all (0, 0, 1), one per corner.
inline Node CornerNormals(size_t ACount) {
  std::vector<double> n;
  // Three values per corner, so 4 corners give 12 doubles.
  for (size_t i = 0; i < ACount; ++i) n.insert(n.end(), {0, 0, 1});
  return Normals("ByPolygonVertex", "Direct", n);
}
// A unit quad's four corners and one more point on each side.
inline std::vector<double> GridPoints(int ACount) {
  std::vector<double> v;
  // Points run in rows of four. The integer division happens before the cast and gives the row:
  // point 6 is (2, 1, 0).
  for (int i = 0; i < ACount; ++i) v.insert(v.end(), {double(i % 4), double(i / 4), 0});
  return v;
}
inline Node Material(int64_t AId, const std::string& AName, std::vector<Node> AProps = {}) {
  // Properties70 is written even when AProps is empty, whereas Model leaves it out.
  return Object("Material", AId, AName, "Material", "", {Node("ShadingModel", {Prop::S("phong")}), Properties70(std::move(AProps))});
}

// A refusal of the document read as AFilename, naming it.
inline std::string Named(const std::string& AMessage, const std::string& AFilename = "m.fbx") {
  // The default name must stay equal to LoadModel's, since LoadDocError loads under that one and
  // tests compare whole messages.
  return AMessage + " (file \"" + AFilename + "\")";
}

inline std::unique_ptr<Korvane::TFBXModel> LoadModel(const TBytes& ABytes, const std::string& AFilename = "m.fbx") {
  // Held from the start, so the model is freed when the load throws.
  std::unique_ptr<Korvane::TFBXModel> m(Korvane::TFBXModel::Create(nullptr, nullptr));
  // Set before loading, so that a refusal can name the file.
  m->SetFilename(AFilename);
  Korvane::Platform::TBytesStream s(ABytes);
  m->LoadFromStream(&s, Korvane::TFBXCache::Create());
  return m;
}
inline std::unique_ptr<Korvane::TFBXModel> LoadDoc(std::vector<Node> AObjects, std::vector<Node> AConnections,
                                                   std::vector<Node> AGlobal = {}, std::vector<Node> ADefs = {},
                                                   uint32_t AVersion = 7400) {
  // AVersion also picks the record size: 7400 writes 13-byte records, 7500 writes 25-byte ones.
  return LoadModel(Writer(AVersion).Write(Document(std::move(AObjects), std::move(AConnections), std::move(AGlobal),
                                                   std::move(ADefs))));
}
// The message of the exception a load raises, "(no error)" without one.
inline std::string LoadDocError(std::vector<Node> AObjects, std::vector<Node> AConnections,
                                std::vector<Node> ADefs = {}) {
  try {
    // The empty third argument leaves GlobalSettings out of the document.
    LoadDoc(std::move(AObjects), std::move(AConnections), {}, std::move(ADefs));
  } catch (const Korvane::Platform::Exception& E) {
    // Exceptions of other types pass through to the calling test.
    return E.Message();
  }
  return "(no error)";
}

}  // namespace FbxTest
