// The demo's assets (DemoAssets.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/formats/fbx/FbxTestWriter.h"
#include "platform/graphics/Bitmap.h"
#include "tools/demoassets/DemoAssets.h"

using namespace FbxTest;
namespace fs = std::filesystem;

namespace DemoAssets {

namespace {

constexpr double Pi = 3.14159265358979323846;

// A closed spindle of ARings rings of ASides points along Z (from AZ0 to
// AZ1), radius ARadius(t) for t in [0, 1], with a point at each end.
template <class R>
Mesh Spindle(int ARings, int ASides, double AZ0, double AZ1, double AFlatY, R ARadius) {
  Mesh m;
  auto add = [&](double x, double y, double z, double nx, double ny, double nz) {
    const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
    m.Points.insert(m.Points.end(), {x, y, z});
    m.Normals.insert(m.Normals.end(), {nx / l, ny / l, nz / l});
  };
  add(0, 0, AZ0, 0, 0, -1);
  for (int r = 1; r <= ARings; ++r) {
    const double t = double(r) / (ARings + 1);
    const double z = AZ0 + (AZ1 - AZ0) * t, rad = ARadius(t);
    for (int s = 0; s < ASides; ++s) {
      const double a = 2 * Pi * s / ASides;
      add(rad * std::cos(a), rad * AFlatY * std::sin(a), z, std::cos(a), std::sin(a) / AFlatY, 0);
    }
  }
  add(0, 0, AZ1, 0, 0, 1);
  const int last = 1 + ARings * ASides;
  for (int s = 0; s < ASides; ++s) {
    const int n = (s + 1) % ASides;
    m.Triangles.insert(m.Triangles.end(), {0, 1 + n, 1 + s});
    for (int r = 0; r + 1 < ARings; ++r) {
      const int a = 1 + r * ASides, b = a + ASides;
      m.Triangles.insert(m.Triangles.end(), {a + s, a + n, b + s, a + n, b + n, b + s});
    }
    const int a = 1 + (ARings - 1) * ASides;
    m.Triangles.insert(m.Triangles.end(), {a + s, a + n, last});
  }
  return m;
}

// ---------------------------------------------------------------------------
// Reef

// A bumpy disc of radius ARadius at y = 0 (normals towards -Y, the scene's up).
Mesh Floor(double ARadius) {
  Mesh m;
  const int rings = 6, sides = 24;
  m.Points.insert(m.Points.end(), {0, 0, 0});
  m.Normals.insert(m.Normals.end(), {0, -1, 0});
  for (int r = 1; r <= rings; ++r)
    for (int s = 0; s < sides; ++s) {
      const double a = 2 * Pi * s / sides, rad = ARadius * r / rings;
      const double bump = r == rings ? 0 : -0.15 * std::sin(3 * a + r) * std::cos(r * 1.7);
      m.Points.insert(m.Points.end(), {rad * std::cos(a), bump, rad * std::sin(a)});
      m.Normals.insert(m.Normals.end(), {0, -1, 0});
    }
  for (int s = 0; s < sides; ++s) {
    const int n = (s + 1) % sides;
    m.Triangles.insert(m.Triangles.end(), {0, 1 + s, 1 + n});
    for (int r = 0; r + 1 < rings; ++r) {
      const int a = 1 + r * sides, b = a + sides;
      m.Triangles.insert(m.Triangles.end(), {a + s, b + s, a + n, a + n, b + s, b + n});
    }
  }
  return m;
}

// A rock: a lumpy spindle standing up (towards -Y) at (AX, AZ).
Mesh Rock(double AX, double AZ, double AHeight, double AWidth, int ASeed) {
  Mesh m = Spindle(5, 10, 0, AHeight, 1.0, [&](double t) {
    return AWidth * (0.35 + 0.65 * std::sin(Pi * (0.15 + 0.85 * t)));
  });
  for (size_t i = 0; i < m.Points.size(); i += 3) {
    const double x = m.Points[i], y = m.Points[i + 1], z = m.Points[i + 2];
    const double wobble = 1 + 0.15 * std::sin(ASeed * 1.3 + z * 2.1 + std::atan2(y, x) * 3);
    // (x, y, z) becomes (x, -z, y): a quarter turn about X, which takes the
    // spindle's axis Z to the scene's up, -Y. A turn keeps the winding.
    m.Points[i] = AX + x * wobble;
    m.Points[i + 1] = -z;
    m.Points[i + 2] = AZ + y * wobble;
    const double nx = m.Normals[i], ny = m.Normals[i + 1], nz = m.Normals[i + 2];
    m.Normals[i] = nx;
    m.Normals[i + 1] = -nz;
    m.Normals[i + 2] = ny;
  }
  return m;
}

std::string Floats(const std::vector<double>& AValues) {
  std::ostringstream s;
  for (size_t i = 0; i < AValues.size(); ++i) s << (i ? " " : "") << AValues[i];
  return s.str();
}

}  // namespace

// The scene's one light is a pale cyan (0x58C0E8: red a third of its blue)
// and the fog is dark blue. The reef is shaded by the light alone: the lit
// colour is the diffuse colour squared times the light's, and an effect's
// emitted colour is not read from the document. Diffuse colours within one
// come out no redder than the light and sink into the fog as navy shapes,
// so the reef's go above one in the channels the light is short of (the
// rocks' and the yellow coral's red twice and more, the rocks' and corals'
// green 1.3 to 1.7, blue below one): the rocks show stone grey, the corals
// yellow and green, the floor a dim sand, and half fogged they still stand
// out from the navy.
std::vector<ReefPart> ReefParts() {
  return {
      {"Floor", Floor(7.5), 1.2, 0.8, 0.5},
      {"RockA", Rock(2.5, 1.5, 3.0, 1.2, 1), 2.1, 1.4, 0.85},
      {"RockB", Rock(-4.0, -1.0, 2.2, 1.0, 2), 2.0, 1.32, 0.8},
      {"CoralA", Rock(-1.5, 4.5, 2.6, 0.5, 3), 2.6, 1.65, 0.3},
      {"CoralB", Rock(4.5, -3.5, 1.8, 0.45, 4), 0.8, 1.6, 0.35},
  };
}

std::string ReefDocument(const std::vector<ReefPart>& AParts) {
  std::ostringstream d;
  d << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
       "  <asset><contributor><authoring_tool>Korvane3D DemoAssets</authoring_tool></contributor>"
       "<unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n";
  d << "  <library_effects>\n";
  for (const ReefPart& p : AParts)
    d << "    <effect id=\"" << p.Name << "-fx\"><profile_COMMON><technique sid=\"common\"><lambert>"
      << "<diffuse><color>" << p.R << " " << p.G << " " << p.B << " 1</color></diffuse>"
      << "</lambert></technique></profile_COMMON></effect>\n";
  d << "  </library_effects>\n  <library_materials>\n";
  for (const ReefPart& p : AParts)
    d << "    <material id=\"" << p.Name << "-mat\" name=\"" << p.Name << "\"><instance_effect url=\"#" << p.Name
      << "-fx\"/></material>\n";
  d << "  </library_materials>\n  <library_geometries>\n";
  for (const ReefPart& p : AParts) {
    const Mesh& m = p.Shape;
    const size_t n = m.Points.size() / 3;
    d << "    <geometry id=\"" << p.Name << "-mesh\" name=\"" << p.Name << "\"><mesh>\n"
      << "      <source id=\"" << p.Name << "-pos\"><float_array id=\"" << p.Name << "-pos-a\" count=\""
      << m.Points.size() << "\">" << Floats(m.Points) << "</float_array><technique_common><accessor source=\"#"
      << p.Name << "-pos-a\" count=\"" << n << "\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
      << "<param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>\n"
      << "      <source id=\"" << p.Name << "-nrm\"><float_array id=\"" << p.Name << "-nrm-a\" count=\""
      << m.Normals.size() << "\">" << Floats(m.Normals) << "</float_array><technique_common><accessor source=\"#"
      << p.Name << "-nrm-a\" count=\"" << n << "\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
      << "<param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>\n"
      << "      <vertices id=\"" << p.Name << "-v\"><input semantic=\"POSITION\" source=\"#" << p.Name
      << "-pos\"/></vertices>\n"
      << "      <triangles material=\"mat\" count=\"" << m.Triangles.size() / 3 << "\">"
      << "<input semantic=\"VERTEX\" source=\"#" << p.Name << "-v\" offset=\"0\"/>"
      << "<input semantic=\"NORMAL\" source=\"#" << p.Name << "-nrm\" offset=\"0\"/><p>";
    for (size_t i = 0; i < m.Triangles.size(); ++i) d << (i ? " " : "") << m.Triangles[i];
    d << "</p></triangles>\n    </mesh></geometry>\n";
  }
  d << "  </library_geometries>\n  <library_visual_scenes><visual_scene id=\"Reef\" name=\"Reef\">\n";
  for (const ReefPart& p : AParts)
    d << "    <node id=\"" << p.Name << "\" name=\"" << p.Name << "\" type=\"NODE\"><instance_geometry url=\"#"
      << p.Name << "-mesh\"><bind_material><technique_common><instance_material symbol=\"mat\" target=\"#" << p.Name
      << "-mat\"/></technique_common></bind_material></instance_geometry></node>\n";
  d << "  </visual_scene></library_visual_scenes>\n  <scene><instance_visual_scene url=\"#Reef\"/></scene>\n"
       "</COLLADA>\n";
  return d.str();
}

// ---------------------------------------------------------------------------
// Fish

constexpr int64_t Second = 46186158000;  // FBX time units per second

// The fish in its own units: 50 long along Z (2 scene units at the form's
// scale of 0.04), the head at +Z. The spine bone holds the front half, the
// tail bone (at z = -5) the rear; the animation swings the tail about Y
// (its keys hold the tail's whole local transform: rotation and offset).
TBytes FishDocument() {
  const Mesh m = Spindle(10, 12, -25, 25, 0.55, [](double t) {
    // Slim tail stalk, full body, round head.
    return 9.0 * std::pow(std::sin(Pi * (0.08 + 0.92 * t)), 0.8) * (0.35 + 0.65 * t);
  });
  std::vector<int32_t> polygons;
  for (size_t i = 0; i < m.Triangles.size(); i += 3)
    polygons.insert(polygons.end(), {m.Triangles[i], m.Triangles[i + 1], ~m.Triangles[i + 2]});
  std::vector<double> cornerNormals;
  for (int t : m.Triangles)
    cornerNormals.insert(cornerNormals.end(), m.Normals.begin() + 3 * t, m.Normals.begin() + 3 * t + 3);

  // Weights: the front to the spine, the rear to the tail, blended over the
  // middle.
  std::vector<int32_t> spineIdx, tailIdx;
  std::vector<double> spineW, tailW;
  for (size_t i = 0; i < m.Points.size() / 3; ++i) {
    const double z = m.Points[3 * i + 2];
    const double w = std::clamp((z + 10) / 15, 0.0, 1.0);  // 1 at the head
    if (w > 0) spineIdx.push_back(int32_t(i)), spineW.push_back(w);
    if (w < 1) tailIdx.push_back(int32_t(i)), tailW.push_back(1 - w);
  }
  const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<double> tailAt = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
  const std::vector<double> tailInv = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};

  auto cluster = [](int64_t AId, const std::string& AName, std::vector<int32_t> AIdx, std::vector<double> AW,
                    const std::vector<double>& ATransform, const std::vector<double>& ALink) {
    return Object("Deformer", AId, AName, "SubDeformer", "Cluster",
                  {Node("Version", {Prop::I(100)}), Node("Indexes", {Prop::Ia(AIdx)}),
                   Node("Weights", {Prop::Da(AW)}), Node("Transform", {Prop::Da(ATransform)}),
                   Node("TransformLink", {Prop::Da(ALink)})});
  };
  auto poseNode = [](int64_t AId, const std::vector<double>& AMatrix) {
    return Node("PoseNode", {}, {Node("Node", {Prop::L(AId)}), Node("Matrix", {Prop::Da(AMatrix)})});
  };

  // Key times and the tail's swing (degrees about Y) over one second.
  std::vector<int64_t> times;
  std::vector<float> swing;
  for (int k = 0; k <= 8; ++k) {
    times.push_back(Second * k / 8);
    swing.push_back(float(25 * std::sin(2 * Pi * k / 8)));
  }
  auto curve = [&](int64_t AId, const std::vector<float>& AValues) {
    return Object("AnimationCurve", AId, "", "AnimCurve", "",
                  {Node("Default", {Prop::D(0)}), Node("KeyVer", {Prop::I(4008)}),
                   Node("KeyTime", {Prop::La(times)}), Node("KeyValueFloat", {Prop::Fa(AValues)}),
                   Node("KeyAttrFlags", {Prop::Ia({0x00000104})}),
                   Node("KeyAttrDataFloat", {Prop::Fa({0, 0, 0, 0})}),
                   Node("KeyAttrRefCount", {Prop::Ia({int32_t(times.size())})})});
  };
  const std::vector<float> zeros(times.size(), 0.0f);
  // The keys are absolute: a baked bone carries its translation as well as
  // its rotation, else it would swing about the armature's origin.
  const std::vector<float> tailOffset(times.size(), -5.0f);
  auto curveNode = [](int64_t AId, const std::string& AName, double AX, double AY, double AZ) {
    return Object("AnimationCurveNode", AId, AName, "AnimCurveNode", "",
                  {Properties70({P("d|X", "Number", {Prop::D(AX)}), P("d|Y", "Number", {Prop::D(AY)}),
                                 P("d|Z", "Number", {Prop::D(AZ)})})});
  };

  std::vector<Node> objects = {
      Model(1, "Fish", "Mesh"),
      Object("Geometry", 2, "FishGeo", "Geometry", "Mesh",
             {Node("Vertices", {Prop::Da(m.Points)}), Node("PolygonVertexIndex", {Prop::Ia(polygons)}),
              LayerElement("LayerElementNormal", "ByPolygonVertex", "Direct",
                           {Node("Normals", {Prop::Da(cornerNormals)})}),
              Node("Layer", {Prop::I(0)},
                   {Node("Version", {Prop::I(100)}),
                    Node("LayerElement", {}, {Node("Type", {Prop::S("LayerElementNormal")}),
                                               Node("TypedIndex", {Prop::I(0)})})})}),
      Object("Material", 3, "Scales", "Material", "",
             {Node("ShadingModel", {Prop::S("lambert")}),
              // The light has little red: an orange glow of its own keeps
              // the fish orange and clear of the fog wherever it swims. A
              // glow much stronger (with the emissive blur on top) runs into
              // white in red and green and shows the fish a pale yellow.
              Properties70({P3("DiffuseColor", "Color", 1.0, 0.55, 0.1), P("DiffuseFactor", "Number", {Prop::D(1)}),
                            P3("AmbientColor", "Color", 0.3, 0.15, 0.05),
                            P3("EmissiveColor", "Color", 0.4, 0.1, 0.0)})}),
      Model(4, "Armature", "Null"),
      Model(5, "Spine", "LimbNode"),
      Model(6, "Tail", "LimbNode", {P3("Lcl Translation", "Lcl Translation", 0, 0, -5)}),
      Object("Deformer", 10, "Fish", "Deformer", "Skin", {Node("Version", {Prop::I(101)})}),
      cluster(11, "Spine", spineIdx, spineW, identity, identity),
      cluster(12, "Tail", tailIdx, tailW, tailInv, tailAt),
      Object("Pose", 20, "Fish", "Pose", "BindPose",
             {Node("Type", {Prop::S("BindPose")}), Node("Version", {Prop::I(100)}), Node("NbPoseNodes", {Prop::I(4)}),
              poseNode(1, identity), poseNode(4, identity), poseNode(5, identity), poseNode(6, tailAt)}),
      Object("AnimationStack", 30, "Swim", "AnimStack", "",
             {Properties70({P("LocalStop", "KTime", {Prop::L(Second)}), P("ReferenceStop", "KTime", {Prop::L(Second)})})}),
      Object("AnimationLayer", 31, "Base", "AnimLayer", ""),
      curveNode(32, "R", 0, 0, 0),
      curve(33, zeros),
      curve(34, swing),
      curve(35, zeros),
      curveNode(36, "T", 0, 0, -5),
      curve(37, zeros),
      curve(38, zeros),
      curve(39, tailOffset),
  };
  std::vector<Node> connections = {OO(1, 0),  OO(2, 1),   OO(3, 1),   OO(4, 0),   OO(5, 4),
                                   OO(6, 5),  OO(10, 2),  OO(11, 10), OO(12, 10), OO(5, 11),
                                   OO(6, 12), OO(31, 30), OO(32, 31), OP(32, 6, "Lcl Rotation"),
                                   OP(33, 32, "d|X"),     OP(34, 32, "d|Y"),      OP(35, 32, "d|Z"),
                                   OO(36, 31),            OP(36, 6, "Lcl Translation"), OP(37, 36, "d|X"),
                                   OP(38, 36, "d|Y"),     OP(39, 36, "d|Z")};
  // The scene's own axes: up -Y, front +Z, X to the side; centimetre-free
  // units (scale factor 1, nothing to convert).
  std::vector<Node> global = {P("UpAxis", "int", {Prop::I(1)}),        P("UpAxisSign", "int", {Prop::I(-1)}),
                              P("FrontAxis", "int", {Prop::I(2)}),     P("FrontAxisSign", "int", {Prop::I(1)}),
                              P("CoordAxis", "int", {Prop::I(0)}),     P("CoordAxisSign", "int", {Prop::I(1)}),
                              P("OriginalUpAxis", "int", {Prop::I(1)}), P("OriginalUpAxisSign", "int", {Prop::I(-1)}),
                              P("UnitScaleFactor", "double", {Prop::D(1)}),
                              P("OriginalUnitScaleFactor", "double", {Prop::D(1)}),
                              P("TimeMode", "enum", {Prop::I(6)})};
  return Writer(7400).Write(Document(std::move(objects), std::move(connections), std::move(global)));
}

namespace {

// A soft white dot: opaque in the middle, fading to transparent at the rim.
void WriteParticle(const std::string& APath) {
  Korvane::Platform::TBitmap b(128, 128);
  Korvane::Platform::TBitmapData data;
  if (!b.Map(Korvane::Platform::TMapAccess::Write, data)) throw std::runtime_error("cannot map the sprite");
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const double dx = (x + 0.5 - 64) / 64, dy = (y + 0.5 - 64) / 64;
      const double r = std::sqrt(dx * dx + dy * dy);
      const double a = r >= 1 ? 0 : std::pow(1 - r, 1.5);
      const uint32_t alpha = uint32_t(std::lround(a * 255));
      data.SetPixel(x, y, (alpha << 24) | 0x00FFFFFF);
    }
  b.Unmap(data);
  b.SaveToFile(APath);
}

void WriteFile(const fs::path& APath, const void* AData, size_t ASize) {
  fs::create_directories(APath.parent_path());
  std::ofstream f(APath, std::ios::binary);
  f.write(static_cast<const char*>(AData), std::streamsize(ASize));
  if (!f) throw std::runtime_error("cannot write " + APath.string());
}

}  // namespace

void WriteAll(const fs::path& ADemoDir) {
  const fs::path out = ADemoDir / "assets";
  const std::string dae = ReefDocument(ReefParts());
  WriteFile(out / "reef" / "reef-mod.dae", dae.data(), dae.size());
  const TBytes fbx = FishDocument();
  WriteFile(out / "fish" / "fish.fbx", fbx.data(), fbx.size());
  const fs::path resources = ADemoDir / "resources";
  fs::create_directories(resources);
  WriteParticle((resources / "particle.png").string());
}

}  // namespace DemoAssets
