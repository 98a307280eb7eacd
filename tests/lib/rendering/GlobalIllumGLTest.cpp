// Voxelization and global illumination on llvmpipe: the voxel levels a
// triangle lands in, the shadow cone against a CPU port on the read-back
// voxels, and the composite renderer's frame with global illumination on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Controller.Passes.FXAA.h"
#include "lib/rendering/Korvane.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Korvane.Controller.Passes.Voxelize.h"
#include "lib/rendering/ViewportGLFixtures.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

// One triangle (or a quad of two) with its face normal.
TMeshDef* PolygonDef(const std::vector<TPoint3D>& APoints) {
  // The normal comes from the first three points, so they must not lie on one line. For the wall
  // at z = 3, the edges (8, 0, 0) and (8, 8, 0) give the cross product (0, 0, 64), which
  // normalizes to (0, 0, 1). Every vertex gets that same normal, which keeps the face flat.
  TMeshDef* def = TMeshDef::Create();
  def->SetId("polygon");
  def->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
  def->VertexSource()->SetLength(static_cast<Integer>(APoints.size()));
  const TPoint3D a = APoints[1] - APoints[0], b = APoints[2] - APoints[0];
  const TPoint3D n = TPoint3D{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X}.Normalize();
  for (size_t i = 0; i < APoints.size(); ++i) {
    def->VertexSource()->SetVertices(static_cast<Integer>(i), APoints[i]);
    def->VertexSource()->SetNormals(static_cast<Integer>(i), n);
  }
  std::vector<UInt32> indices{0, 1, 2};
  // A quad is a fan around point 0, so its four points must follow the outline in order; swapping
  // two would fold the triangles over each other. With any other count just the first three points
  // are drawn.
  if (APoints.size() == 4) indices.insert(indices.end(), {0, 2, 3});
  def->CreateIndexSource(TIndexFormat::UInt32);
  def->AddIndices(indices, 0, static_cast<Integer>(indices.size()), 0);
  def->SetFaceOrientation(TFaceOrientation::TwoFace);
  return def;
}

// A lit scene whose own cube starts hidden, so that the voxels and shadows a test measures come
// from the shapes it adds. Tests set the detail, render a frame, and then fetch the passes through
// the accessors below.
struct TGIScene : TLitScene {
  // The framework's default material, which writes the G-buffer (a mesh
  // without a material source draws with GL's fixed pipeline).
  TKorvaneDefaultMaterialSource* GBufferMaterial = nullptr;

  TGIScene(Integer AW, Integer AH) : TLitScene(AW, AH) {
    Cube->SetVisible(false);
    GBufferMaterial = TKorvaneDefaultMaterialSource::Create(Form);
  }

  TKorvaneMesh* AddPolygon(const std::vector<TPoint3D>& APoints) {
    TKorvaneMesh* mesh = TKorvaneMesh::Create(Form);
    mesh->SetParent(Viewport);
    mesh->LoadFromDefinition(PolygonDef(APoints));
    // Without this material the mesh would not reach the G-buffer, and the position texture the
    // cone test reads would miss it.
    mesh->SetMaterialSource(GBufferMaterial);
    mesh->SetOpaque(true);
    return mesh;
  }
  TCompositeRenderer* Renderer() const { return dynamic_cast<TCompositeRenderer*>(Viewport->MainPassRenderer()); }
  // Null when the viewport's main renderer is not a composite one, or when its voxelize control is
  // of another type. Tests that dereference the pass directly rely on neither being the case.
  TKorvaneRenderPassVoxelize* Voxelize() const {
    return Renderer() ? dynamic_cast<TKorvaneRenderPassVoxelize*>(Renderer()->VoxelizeCtrl()) : nullptr;
  }
};

// The voxel texture read back: V x V x 8V RGBA8 voxels.
struct TVoxels {
  // Voxels along one edge of a level. It stays 0 when the read-back fails, and every count is then
  // 0 too, so a test that expects empty slices must first assert V or a failed read would pass for
  // an empty texture.
  Integer V = 0;
  TBytes Bytes;
  // x runs fastest, then y, then z, with four bytes a voxel and alpha last. There is no range
  // check: callers keep x and y below V and z below 8V. The index is widened to size_t before
  // multiplying.
  const Byte* At(Integer x, Integer y, Integer z) const {
    return &Bytes[((static_cast<size_t>(z) * V + y) * V + x) * 4];
  }
  // Both ends are inclusive, and a voxel counts as filled as soon as its alpha is not zero.
  int CountInSlices(Integer AFirst, Integer ALast) const {
    int n = 0;
    for (Integer z = AFirst; z <= ALast; ++z)
      for (Integer y = 0; y < V; ++y)
        for (Integer x = 0; x < V; ++x) n += At(x, y, z)[3] != 0;
    return n;
  }
  // The eight levels are stacked along z, V slices each: at V = 32, level 1 is slices 32 to 63.
  int CountInLevel(Integer ALevel) const { return CountInSlices(ALevel * V, ALevel * V + V - 1); }
  // Trilinear, border 0, as the GPU samples the texture's alpha.
  double Alpha(double s, double t, double r) const {
    // Voxel centres sit at half steps, hence the 0.5. At V = 32, s = 0.5 gives fx = 15.5, an even
    // blend of voxels 15 and 16. The coordinate r spans the whole stack of eight levels, not one
    // level.
    const double fx = s * V - 0.5, fy = t * V - 0.5, fz = r * 8 * V - 0.5;
    // The floor matters below zero: s = 0 gives fx = -0.5, whose lower neighbour is -1, while a
    // plain cast would truncate to 0 and make the weight negative.
    const Integer x0 = static_cast<Integer>(std::floor(fx)), y0 = static_cast<Integer>(std::floor(fy)),
                  z0 = static_cast<Integer>(std::floor(fz));
    const double ax = fx - x0, ay = fy - y0, az = fz - z0;
    double sum = 0;
    for (int dz = 0; dz < 2; ++dz)
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const Integer x = x0 + dx, y = y0 + dy, z = z0 + dz;
          // A corner outside the texture adds nothing yet keeps its share of the weight, which is
          // what a border of 0 means. Between two levels there is no border: a sample at the very
          // start of level 1 still blends in the last slice of level 0.
          if (x < 0 || y < 0 || z < 0 || x >= V || y >= V || z >= 8 * V) continue;
          sum += At(x, y, z)[3] / 255.0 * (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay) * (dz ? az : 1 - az);
        }
    return sum;
  }
};

// Returns V = 0 when there is no texture, when the read fails, or when the byte count does not fit
// V x V x 8V voxels of four bytes. A V other than 0 therefore means that indexing by V stays
// inside Bytes.
TVoxels ReadVoxels(TKorvaneRenderPassVoxelize* APass) {
  TVoxels voxels;
  auto* texture = dynamic_cast<TKorvaneTexture*>(APass->GetTexture3D());
  Int64 size = 0;
  if (!texture || !texture->RequestTextureData(voxels.Bytes, size, 0)) return voxels;
  voxels.V = APass->VoxelSize();
  if (size != Int64{voxels.V} * voxels.V * voxels.V * 8 * 4) voxels.V = 0;
  return voxels;
}

// The shadow cone of the global illumination shader on the CPU.
double ShadowCone(const TVoxels& AVoxels, TPoint3D P, TPoint3D L, double d, const TPoint3D& ACenter,
                  double AStrength) {
  // Half the edge of each level's cube around the voxel centre, in world units: level 0 reaches 2
  // units to either side, level 7 reaches 128.
  static const double scalings[8] = {2, 4, 8, 16, 32, 48, 64, 128};
  // The march ends at the light, so whatever stands behind it casts no shadow. The first sample is
  // 0.1 away from P; for a light nearer than that the loop does not run and the result is 0.
  const double m = std::min(128.0, d);
  double occlusion = 0, t = 0.1;
  const TPoint3D origin = P - ACenter;
  while (t < m && occlusion < 0.95) {
    const TPoint3D q = origin + L * static_cast<Single>(t);
    const double len = q.Length();
    int level = 0;
    // Picks the finest level whose reach covers the sample's distance from the centre. A distance
    // of 5 is not above 8 but is above 4, so it takes level 2. Beyond 64 the answer is level 7,
    // even past its reach of 128.
    for (int i = 7; i > 0; --i)
      if (len > scalings[i - 1]) {
        level = i;
        break;
      }
    // Half a voxel of the chosen level, as a voxel is 2 x scaling / V wide: 0.0625 for level 0 at
    // V = 32. The lower bound takes effect at V = 256, where level 0 would give about 0.0078.
    const double f = std::max(0.015, scalings[level] / AVoxels.V);
    const double s[3] = {(q.X / scalings[level] + 1) / 2, (q.Y / scalings[level] + 1) / 2,
                         (q.Z / scalings[level] + 1) / 2};
    double a = 0;
    // Samples past the last level count as empty. The third coordinate is squeezed into an eighth
    // and shifted by the level, which selects that level's part of the stack.
    if (std::all_of(s, s + 3, [](double c) { return c >= 0 && c <= 1; }))
      a = AVoxels.Alpha(s[0], s[1], s[2] / 8 + level / 8.0);
    // Fades the occlusion in near the surface, where the wall's own voxels are. For a light 4.24
    // away, the first sample at t = 0.1 has e of about 0.6 and a weight of about 0.64; full weight
    // is reached near t = 0.28.
    const double e = std::clamp(std::sqrt(t) * 8 / m, 0.0, 1.0);
    // Front-to-back accumulation: a sample darkens just the part not yet occluded, so the sum
    // cannot pass 1, and the loop can stop at 0.95 because little is left to add.
    occlusion += (1 - occlusion) * a * e * e * (3 - 2 * e);
    // The step grows with the distance once t x tan(0.375) exceeds 1, at about t = 2.54; before
    // that it is f. As f is never below 0.015, the loop is certain to advance.
    t += std::max(f, f * t * std::tan(0.375));
  }
  return occlusion * AStrength;
}

// ---- voxelization ----
TEST(VoxelizeGLTest, VoxelSizeStaysAMultipleOf32WithinTheContextsLimit) {
  TGIScene scene(16, 16);
  scene.Viewport->SetGlobalIllumDetail(1);
  scene.Viewport->RenderManual();
  TKorvaneRenderPassVoxelize* pass = scene.Voxelize();
  ASSERT_NE(nullptr, pass);
  // The limit follows from the context's largest 3D texture, whose depth must hold eight levels.
  // The expected values use it, so the test does not depend on the driver.
  const Integer limit = TKorvaneRenderPassVoxelize::MaxVoxelSize(TKorvaneContext::MaxTexture3DSize());
  // Sizes round down to a multiple of 32 and are then held between 32 and the limit: 100 becomes
  // 96, 20 and -64 both become 32.
  struct {
    Integer Set, Stored;
  } cases[] = {{100, 96}, {192, std::min<Integer>(192, limit)}, {600, limit}, {20, 32}, {-64, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Set);
    pass->SetVoxelSize(c.Set);
    EXPECT_EQ(c.Stored, pass->VoxelSize());
  }
  EXPECT_EQ(0, limit % 32);
  // The 256 is 8 x 32, the depth of the smallest voxel size, which is the floor even where the
  // context reports less.
  EXPECT_LE(limit * 8, std::max<Integer>(TKorvaneContext::MaxTexture3DSize(), 256));
}

TEST(VoxelizeGLTest, TheVoxelTextureIsMadeOnlyOnceADetailAboveZeroRenders) {
  TGIScene scene(16, 16);
  scene.Viewport->RenderManual();
  TKorvaneRenderPassVoxelize* pass = scene.Voxelize();
  ASSERT_NE(nullptr, pass);
  EXPECT_FALSE(pass->HasTexture3D());
  // Setting the detail alone must not make the texture; the next frame does.
  scene.Viewport->SetGlobalIllumDetail(1);
  EXPECT_FALSE(scene.Voxelize()->HasTexture3D());
  scene.Viewport->RenderManual();
  pass = scene.Voxelize();
  ASSERT_TRUE(pass->HasTexture3D());
  const TVoxels voxels = ReadVoxels(pass);
  // ReadVoxels leaves V at 0 on a failed or wrongly sized read, so this equality also shows that
  // the texture has the full size of its eight levels.
  EXPECT_EQ(pass->VoxelSize(), voxels.V);
}

TEST(VoxelizeGLTest, DetailFallsBackToTheLargestSizeTheContextHolds) {
  TGIScene scene(16, 16);
  scene.Viewport->RenderManual();
  TContext3D* context = scene.Viewport->MainPassRenderer()->SharedContext();
  const Integer limit = TKorvaneContext::MaxTexture3DSize();
  // Passed by reference: the call lowers it to the detail actually used. With a limit of 2048 the
  // largest size is 2048 / 8 = 256, and the requested 7 comes back as 5.
  Integer detail = 7;
  const Integer size = TKorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(context, detail);
  EXPECT_LE(size * 8, limit);
  if (limit == 2048) {
    EXPECT_EQ(256, size);
    EXPECT_EQ(5, detail);
  }
  Integer zero = 0;
  // With a null context there is no limit to consult, and detail 0 still yields a size, 64.
  EXPECT_EQ(64, TKorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(nullptr, zero));
}

// A platform control drawing three vertices in the plane z = 1 (inside
// level 0) as points, lines or one triangle, without instances.
class TPrimitivesControl : public TControl3D {
 public:
  // The index buffer is sized from the kind: three separate segments closing the outline need six
  // indices, while points and the single triangle need three. The index list below must have the
  // same length.
  TPrimitivesControl(TComponent* AOwner, TPrimitivesKind AKind)
      : TControl3D(AOwner), FKind(AKind), FVertices({TVertexFormat::Vertex, TVertexFormat::Normal}, 3),
        FIndices(AKind == TPrimitivesKind::Lines ? 6 : 3) {
    const TPoint3D corners[3] = {{-1, -1, 1}, {1, -1, 1}, {0, 1, 1}};
    for (Integer i = 0; i < 3; ++i) {
      FVertices.SetVertices(i, corners[i]);
      FVertices.SetNormals(i, {0, 0, -1});
    }
    const std::vector<Integer> indices =
        AKind == TPrimitivesKind::Lines ? std::vector<Integer>{0, 1, 1, 2, 2, 0} : std::vector<Integer>{0, 1, 2};
    for (size_t i = 0; i < indices.size(); ++i) FIndices.SetIndices(static_cast<Integer>(i), indices[i]);
  }

 protected:
  void Render() override {
    TContext3D* context = Context();
    context->SetMatrix(AbsoluteMatrix());
    switch (FKind) {
      case TPrimitivesKind::Points: context->DrawPoints(&FVertices, &FIndices, nullptr, 1); break;
      case TPrimitivesKind::Lines: context->DrawLines(&FVertices, &FIndices, nullptr, 1); break;
      default: context->DrawTriangles(&FVertices, &FIndices, nullptr, 1); break;
    }
  }

 private:
  TPrimitivesKind FKind;
  TVertexBuffer FVertices;
  TIndexBuffer FIndices;
};

TEST(VoxelizeGLTest, OnlyTrianglesAreVoxelized) {
  struct {
    const char* Name;
    TPrimitivesKind Kind;
    bool Filled;
  } cases[] = {{"points", TPrimitivesKind::Points, false},
               {"lines", TPrimitivesKind::Lines, false},
               // Drawn without instances: the pass draws it at its own matrix.
               {"triangle", TPrimitivesKind::Triangles, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh scene for each kind, so that voxels from the case before cannot be mistaken for this
    // one's.
    TGIScene scene(16, 16);
    auto* control = FinishConstruction(new TPrimitivesControl(scene.Form, c.Kind));
    control->SetParent(scene.Viewport);
    scene.Viewport->SetGlobalIllumDetail(1);
    scene.Viewport->RenderManual();
    const TVoxels voxels = ReadVoxels(scene.Voxelize());
    ASSERT_EQ(32, voxels.V);
    if (c.Filled) {
      // Level 0 holds the triangle at z = 1: slice 24.
      EXPECT_GT(voxels.CountInSlices(24, 24), 0);
      // In level 0, z = 1 maps to (1 / 2 + 1) / 2 x 32 = 24. The two counts being equal shows that
      // the triangle did not spill into a neighbouring slice.
      EXPECT_EQ(voxels.CountInLevel(0), voxels.CountInSlices(24, 24));
    } else {
      for (Integer level = 0; level < 8; ++level) EXPECT_EQ(0, voxels.CountInLevel(level)) << level;
    }
  }
}

TEST(VoxelizeGLTest, TrianglesLandOnlyInTheLevelsThatHoldThem) {
  TGIScene scene(16, 16);
  // Ten units along x from the centre (the origin: the camera is 5 away),
  // outside the camera's view: only levels 3 to 7 hold it. Each level is
  // rasterised at its voxel centres, so the triangle spans more than one
  // voxel of level 7 (8 units at V = 32) to cover a centre in every level.
  scene.AddPolygon({{10, -5, -5}, {10, 5, -5}, {10, 0, 5}});
  scene.Viewport->SetGlobalIllumDetail(1);
  scene.Viewport->RenderManual();
  TKorvaneRenderPassVoxelize* pass = scene.Voxelize();
  ASSERT_NE(nullptr, pass);
  EXPECT_EQ(32, pass->VoxelSize());
  // The levels are cubes around this point, so the expectations below hold only while it is at the
  // origin.
  const TPoint3D center = pass->VoxelCenter();
  EXPECT_NEAR(0, center.Length(), 1e-3);
  const TVoxels voxels = ReadVoxels(pass);
  ASSERT_EQ(32, voxels.V);
  for (Integer level = 0; level < 8; ++level) {
    SCOPED_TRACE(level);
    // At x = 10 the triangle is outside level 2, which reaches 8, and inside level 3, which
    // reaches 16.
    if (level < 3)
      EXPECT_EQ(0, voxels.CountInLevel(level));
    else
      EXPECT_GT(voxels.CountInLevel(level), 0);
  }
}

TEST(VoxelizeGLTest, ATriangleOnALevelsFaceStaysInThatLevel) {
  TGIScene scene(16, 16);
  // In the plane z = 2: level 0's far face.
  scene.AddPolygon({{-0.5f, -0.5f, 2}, {0.5f, -0.5f, 2}, {0.5f, 0.5f, 2}, {-0.5f, 0.5f, 2}});
  scene.Viewport->SetGlobalIllumDetail(1);
  scene.Viewport->RenderManual();
  const TVoxels voxels = ReadVoxels(scene.Voxelize());
  ASSERT_EQ(32, voxels.V);
  // In level 0 the plane maps to (2 / 2 + 1) / 2 x 32 = 32, one past the last slice. It has to
  // land in slice 31; slice 32 already belongs to level 1 and would put the plane at that level's
  // far opposite side.
  EXPECT_GT(voxels.CountInSlices(31, 31), 0);
  // Level 1 holds the plane at its slice 24, never at its first.
  EXPECT_EQ(0, voxels.CountInSlices(32, 32));
  // Level 1 reaches 4, so z = 2 maps to (2 / 4 + 1) / 2 x 32 = 24 within the level.
  EXPECT_GT(voxels.CountInSlices(32 + 24, 32 + 24), 0);
}

// ---- global illumination ----

TEST(GlobalIllumGLTest, AnOccluderShadowsTheWallAsTheConeTraces) {
  TGIScene scene(32, 32);
  // A wall facing the camera, a point light to the left, a small occluder
  // on the line from the light to the wall's centre.
  scene.AddPolygon({{-4, -4, 3}, {4, -4, 3}, {4, 4, 3}, {-4, 4, 3}});
  // The midpoint between the light at (-3, 0, 0) and the wall's centre at (0, 0, 3).
  scene.AddCube({-1.5f, 0, 1.5f}, 1)->SetMaterialSource(scene.GBufferMaterial);
  scene.Light->SetLightType(TLightType::Point);
  scene.Light->Position()->SetPoint({-3, 0, 0});
  scene.Viewport->SetGlobalIllumDetail(1);
  // With no softness the blur pass does not run, so the texture read below can be compared with
  // the cone texel by texel.
  scene.Viewport->SetGlobalIllumSoftness(0);
  scene.Viewport->RenderManual();
  TCompositeRenderer* renderer = scene.Renderer();
  ASSERT_NE(nullptr, renderer);
  auto* gi = dynamic_cast<TKorvaneRenderPassGlobalIllum*>(renderer->GlobalIllumCtrl());
  ASSERT_NE(nullptr, gi);
  TKorvaneRenderPassVoxelize* voxelize = scene.Voxelize();
  const TVoxels voxels = ReadVoxels(voxelize);
  ASSERT_EQ(32, voxels.V);

  auto* output = dynamic_cast<TKorvaneTexture*>(gi->GetOutputTexture());
  ASSERT_NE(nullptr, output);
  TBytes giBytes, positionBytes;
  Int64 giSize = 0, positionSize = 0;
  ASSERT_TRUE(output->RequestTextureData(giBytes, giSize, 0));
  auto* position = dynamic_cast<TKorvaneTexture*>(renderer->PositionTexture()->KorvaneTexture());
  ASSERT_TRUE(position->RequestTextureData(positionBytes, positionSize, 0));
  const Integer w = output->Width(), h = output->Height();
  // Four bytes a pixel here and eight for the positions. Both sizes are checked against the same w
  // and h, because one (x, y) indexes both buffers.
  ASSERT_EQ(Int64{w} * h * 4, giSize);
  ASSERT_EQ(Int64{w} * h * 8, positionSize);
  const auto alphaAt = [&](Integer x, Integer y) { return giBytes[(static_cast<size_t>(y) * w + x) * 4 + 3] / 255.0; };
  const auto positionAt = [&](Integer x, Integer y) {
    // Half floats, transferred as RGBA: a float texture's declared BGRA
    // read-back format becomes RGBA.
    const auto* p = reinterpret_cast<const uint16_t*>(&positionBytes[(static_cast<size_t>(y) * w + x) * 8]);
    // Decodes a 16-bit float by hand: 0x4200 has exponent 16 and mantissa 512, so (1 + 0.5) x 2 =
    // 3. Exponent 0 marks zero and the subnormals, which have no implied leading 1.
    const auto half = [](uint16_t v) {
      const int e = (v >> 10) & 31, m = v & 1023;
      const double s = (v & 0x8000) ? -1 : 1;
      return e == 0 ? s * m * std::pow(2.0, -24) : s * (1 + m / 1024.0) * std::pow(2.0, e - 15);
    };
    return TPoint3D{static_cast<Single>(half(p[0])), static_cast<Single>(half(p[1])), static_cast<Single>(half(p[2]))};
  };
  const TPoint3D light{-3, 0, 0};
  // The wall's centre, in the occluder's shadow, and a point near its top
  // edge, whose cone towards the light (0.75 wide) passes above the
  // occluder.
  const Integer cx = w / 2, cy = h / 2, ly = 2;
  const TPoint3D shadowed = positionAt(cx, cy), lit = positionAt(cx, ly);
  // Both pixels must show the wall at z = 3. If one showed the occluder or the background, the
  // cone would start from the wrong point and the comparison would mean nothing.
  ASSERT_NEAR(3, shadowed.Z, 0.05);
  ASSERT_NEAR(3, lit.Z, 0.05);
  const auto expected = [&](const TPoint3D& P) {
    // Being const, toLight is not changed by Normalize, so Length still gives the full distance to
    // the light: about 4.24 from the wall's centre.
    const TPoint3D toLight = light - P;
    const double cone = ShadowCone(voxels, P, toLight.Normalize(), toLight.Length(), voxelize->VoxelCenter(), 0.4);
    // The factor 0.4 applies twice, once inside ShadowCone and once here, so even full occlusion
    // gives no more than 0.16. The tolerance of 0.02 is about five steps of an 8-bit channel.
    return std::clamp(cone * 0.4, 0.0, 1.0);
  };
  EXPECT_NEAR(expected(shadowed), alphaAt(cx, cy), 0.02);
  EXPECT_NEAR(expected(lit), alphaAt(cx, ly), 0.02);
  // Agreement with the CPU alone would also hold if neither side found a shadow; this demands a
  // visible difference between the two points.
  EXPECT_GT(alphaAt(cx, cy), alphaAt(cx, ly) + 0.03);
}

TEST(GlobalIllumGLTest, OnlyAVoxelizePassServesAsVoxelGeometry) {
  TGIScene scene(16, 16);
  scene.Viewport->RenderManual();
  TObjectPtr<TKorvaneRenderPassGlobalIllum> gi(TKorvaneRenderPassGlobalIllum::Create(scene.Form));
  TObjectPtr<TKorvaneRenderPassFXAA> other(TKorvaneRenderPassFXAA::Create(scene.Form));
  // A pass of another type is refused and leaves the geometry null.
  gi->SetVoxelGeometry(other.get());
  EXPECT_EQ(nullptr, gi->VoxelGeometry());
  auto* voxelize = TKorvaneRenderPassVoxelize::Create(scene.Form);
  gi->SetVoxelGeometry(voxelize);
  EXPECT_EQ(voxelize, gi->VoxelGeometry());
  // Freeing the voxelize pass must clear the reference, or the illumination pass would keep a
  // dangling pointer.
  voxelize->Free();
  EXPECT_EQ(nullptr, gi->VoxelGeometry());
}

// ---- the uniform blocks ----

struct TMemberOffset {
  std::string Name;
  size_t Offset;
};

// The members' offsets the linked program reports (-1 for a name it does
// not know).
std::vector<GLint> ProgramOffsets(TShaderProgram* AProgram, const std::vector<TMemberOffset>& AMembers) {
  // These pointers refer to the strings in AMembers, which outlive the calls. The result keeps the
  // order of AMembers, and the caller pairs the two by index.
  std::vector<const char*> names;
  for (const TMemberOffset& m : AMembers) names.push_back(m.Name.c_str());
  std::vector<GLuint> indices(names.size(), GL_INVALID_INDEX);
  std::vector<GLint> offsets(names.size(), -1);
  const auto program = static_cast<GLuint>(AProgram->Prog());
  Platform::GL.glGetUniformIndices(program, static_cast<GLsizei>(names.size()), names.data(), indices.data());
  // Queried one at a time because GL rejects a whole request that contains an invalid index. A
  // skipped name keeps its -1, which matches no real offset and so shows up as a mismatch.
  for (size_t i = 0; i < indices.size(); ++i)
    if (indices[i] != GL_INVALID_INDEX)
      Platform::GL.glGetActiveUniformsiv(program, 1, &indices[i], GL_UNIFORM_OFFSET, &offsets[i]);
  return offsets;
}

// The fields of the first and the last light of a block whose light array
// starts at AFirst.
std::vector<TMemberOffset> LightMembers(size_t AFirst) {
  using L = TKorvaneShaderLight;
  // The names must be spelled exactly as in the shader, which can differ from the C++ field, as
  // _SpotCutOff does from SpotCutoff.
  const TMemberOffset fields[] = {{"_LightType", offsetof(L, LightType)},
                                  {"_Position", offsetof(L, Position)},
                                  {"_Direction", offsetof(L, Direction)},
                                  {"_Ambient", offsetof(L, Ambient)},
                                  {"_Diffuse", offsetof(L, Diffuse)},
                                  {"_Specular", offsetof(L, Specular)},
                                  {"_Scattering", offsetof(L, Scattering)},
                                  {"_SpotCutOff", offsetof(L, SpotCutoff)},
                                  {"_SpotCosCutoff", offsetof(L, SpotCosCutoff)},
                                  {"_SpotExponent", offsetof(L, SpotExponent)},
                                  {"_ConstantAttenuation", offsetof(L, ConstantAttenuation)},
                                  {"_LinearAttenuation", offsetof(L, LinearAttenuation)},
                                  {"_QuadraticAttenuation", offsetof(L, QuadraticAttenuation)},
                                  {"_Intensity", offsetof(L, Intensity)},
                                  {"_Enabled", offsetof(L, Enabled)}};
  std::vector<TMemberOffset> members;
  // The first light checks the fields' places, the last one the array stride: a stride that is 4
  // bytes off shifts the last light by 4 x (PassMaxLights - 1) bytes.
  for (size_t light : {size_t{0}, size_t{PassMaxLights - 1}})
    for (const TMemberOffset& f : fields)
      members.push_back({"_Lights[" + std::to_string(light) + "]." + f.Name, AFirst + light * sizeof(L) + f.Offset});
  return members;
}

TEST(GlobalIllumGLTest, PassBlocksMatchTheCompiledShadersOffsets) {
  TGIScene scene(16, 16);
  scene.AddPolygon({{-1, -1, 1}, {1, -1, 1}, {0, 1, 1}});
  scene.Viewport->SetGlobalIllumDetail(1);
  scene.Viewport->SetGlobalIllumSoftness(0);
  scene.Viewport->RenderManual();
  TCompositeRenderer* renderer = scene.Renderer();
  ASSERT_NE(nullptr, renderer);
  auto* context = dynamic_cast<TKorvaneContext*>(renderer->SharedContext());
  ASSERT_NE(nullptr, context);
  TVoxelizeMaterial* voxelize = scene.Voxelize()->VoxelizeMaterial();
  auto* gi = dynamic_cast<TKorvaneRenderPassGlobalIllum*>(renderer->GlobalIllumCtrl())->GlobalIllumMaterial();
  TDeferredCompositeMaterial* composite = renderer->DeferredCompositeCtrl()->CompositeMaterial();
  ASSERT_TRUE(voxelize && gi && composite);

  using V = TVoxelizeShaderData;
  using G = TGlobalIllumShaderData;
  using C = TCompositeShaderData;
  // What the C++ side believes about one uniform block: its total size, where its light array
  // starts, and the offsets of its other members. The voxel material is a nested struct in C++,
  // but its names carry no prefix in the shader, so its offsets are sums of two.
  struct TBlock {
    const char* Name;
    TShaderProgram* Program;
    size_t Size, Lights;
    std::vector<TMemberOffset> Members;
  } blocks[] = {
      {"VoxelizeShaderData",
       context->GetOrCreateProgram(voxelize->VertexShader(), voxelize->GeometryShader(), voxelize->PixelShader()),
       sizeof(V), offsetof(V, Lights),
       {{"_DiffuseColor", offsetof(V, Material) + offsetof(TVoxelMaterial, DiffuseColor)},
        {"_SpecularColor", offsetof(V, Material) + offsetof(TVoxelMaterial, SpecularColor)},
        {"_DiffuseReflectivity", offsetof(V, Material) + offsetof(TVoxelMaterial, DiffuseReflectivity)},
        {"_SpecularReflectivity", offsetof(V, Material) + offsetof(TVoxelMaterial, SpecularReflectivity)},
        {"_Emissivity", offsetof(V, Material) + offsetof(TVoxelMaterial, Emissivity)},
        {"_Transparency", offsetof(V, Material) + offsetof(TVoxelMaterial, Transparency)},
        {"_TextureOffset", offsetof(V, TextureOffset)},
        {"_NumberOfLights", offsetof(V, NumberOfLights)}}},
      {"GlobalIllumShaderData", context->GetOrCreateProgram(gi->VertexShader(), nullptr, gi->PixelShader()), sizeof(G), offsetof(G, Lights),
       {{"_ViewMatrix", offsetof(G, ViewMatrix)},
        {"_ProjMatrix", offsetof(G, ProjMatrix)},
        {"_CanvasSize", offsetof(G, CanvasSize)},
        {"_VoxelCenter", offsetof(G, VoxelCenter)},
        {"_GlobalIllum", offsetof(G, GlobalIllum)},
        {"_VoxelSize", offsetof(G, VoxelSize)},
        {"_ShadowStrength", offsetof(G, ShadowStrength)},
        {"_Reflection", offsetof(G, Reflection)},
        {"_NumberOfLights", offsetof(G, NumberOfLights)}}},
      {"CompositeShaderData",
       context->GetOrCreateProgram(composite->VertexShader(), nullptr, composite->DrawnPixelShader(context)), sizeof(C), offsetof(C, Lights),
       {{"_VoxelCenter", offsetof(C, VoxelCenter)},
        {"_GlobalIllum", offsetof(C, GlobalIllum)},
        {"_Saturation", offsetof(C, Saturation)},
        {"_EmissiveBlur", offsetof(C, EmissiveBlur)},
        {"_VoxelSize", offsetof(C, VoxelSize)},
        {"_ShadowLimit", offsetof(C, ShadowLimit)},
        {"_Reflection", offsetof(C, Reflection)},
        {"_NumberOfLights", offsetof(C, NumberOfLights)}}},
  };
  for (TBlock& block : blocks) {
    SCOPED_TRACE(block.Name);
    ASSERT_NE(nullptr, block.Program);
    const auto program = static_cast<GLuint>(block.Program->Prog());
    const GLuint index = Platform::GL.glGetUniformBlockIndex(program, block.Name);
    // GL returns this value when the linked program has no active block of that name; the size
    // query after it needs a real index.
    ASSERT_NE(GL_INVALID_INDEX, index);
    GLint size = 0;
    Platform::GL.glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    // The sizes must agree down to the trailing padding, which the member offsets alone would not
    // reveal.
    EXPECT_EQ(static_cast<GLint>(block.Size), size);
    std::vector<TMemberOffset> members = block.Members;
    for (TMemberOffset& m : LightMembers(block.Lights)) members.push_back(std::move(m));
    const std::vector<GLint> offsets = ProgramOffsets(block.Program, members);
    // EXPECT rather than ASSERT, so that one run names every member that is out of place.
    for (size_t i = 0; i < members.size(); ++i)
      EXPECT_EQ(static_cast<GLint>(members[i].Offset), offsets[i]) << members[i].Name;
  }
}

// ---- the frame ----

TEST(GlobalIllumGLTest, DetailWithoutSoftnessRunsVoxelizeAndIlluminationButNoBlur) {
  TGIScene scene(32, 24);
  // Undoes the hiding done by TGIScene, as this test looks at the cube in the final frame.
  scene.Cube->SetVisible(true);
  scene.Viewport->SetGlobalIllumDetail(3);
  scene.Viewport->SetGlobalIllumSoftness(0);
  TCompositeRenderer* renderer = scene.Renderer();
  ASSERT_NE(nullptr, renderer);
  int voxelizeRuns = 0, giRuns = 0, blurRuns = 0;
  const auto counter = [](int& ACount) {
    // The event refers to the caller's int, not to the parameter, so it stays valid after counter
    // returns. The three counts must outlive the last render.
    return TRenderPassEvent([&ACount](TObject*, TContext3D*, Integer, TRenderPass*) { ++ACount; });
  };
  ASSERT_NE(nullptr, renderer->VoxelizeCtrl());
  renderer->VoxelizeCtrl()->OnBeginRender = counter(voxelizeRuns);
  renderer->GlobalIllumCtrl()->OnBeginRender = counter(giRuns);
  renderer->GlobalIllumBlurCtrl()->OnBeginRender = counter(blurRuns);
  scene.Viewport->RenderManual();
  // The voxelize pass runs once for each of its eight levels, the illumination once a frame.
  EXPECT_EQ(8, voxelizeRuns);
  EXPECT_EQ(1, giRuns);
  EXPECT_EQ(0, blurRuns);
  // With the blur skipped, the composite must take the illumination pass's own output; reading the
  // blur's would show a texture that was not drawn this frame.
  EXPECT_EQ(renderer->GlobalIllumCtrl(), renderer->DeferredCompositeCtrl()->GlobalIllumPass());
  // The shown frame still holds the lit cube.
  TObjectPtr<TBitmap> shot(scene.Viewport->MakeScreenshot());
  EXPECT_GT(Red(PixelOf(shot.get(), shot->Width() / 2, shot->Height() / 2)), 100);
}

}  // namespace
