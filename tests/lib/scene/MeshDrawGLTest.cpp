// A mesh drawn through the framework's OpenGL context on llvmpipe, once and
// with instances; results are the pixels of the frame buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Mesh.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

// Checks mesh drawing and render state against a small off-screen target. The first test draws one
// quad with a tint material, reads the first pixel row back as a string of ones and zeros, then
// repeats this with instances added. The second renders empty groups and asks OpenGL which depth
// and culling state they left behind. Rendering and reading back both happen between
// BeginSceneRendering and EndSceneRendering.
constexpr TAlphaColor Background = 0xFF000000;

// Reads just the first AWidth entries, one pixel row, so APixels must hold at least that many. The
// match is exact, alpha included: a blended edge pixel counts as '0'.
std::string Columns(const std::vector<TAlphaColor>& APixels, Integer AWidth, TAlphaColor AColor) {
  std::string result;
  for (Integer x = 0; x < AWidth; ++x) result += APixels[static_cast<size_t>(x)] == AColor ? '1' : '0';
  return result;
}

TEST(MeshDrawGLTest, DrawsOnceAndOnceAnInstance) {
  TTextureContext T{8, 8};
  ASSERT_NE(T.Context, nullptr);
  TObjectPtr<TDrawHost> host(FinishConstruction(new TDrawHost(nullptr, T.Context)));
  TKorvaneMesh* mesh = TKorvaneMesh::Create(host.get());
  mesh->SetParent(host.get());
  // A narrow quad at the centre over the whole height, both faces drawn.
  TMeshDef* def = TMeshDef::Create();
  def->SetId("quad");
  def->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
  def->VertexSource()->SetLength(4);
  const TPoint3D corners[4] = {{-0.25f, -1, 0}, {0.25f, -1, 0}, {0.25f, 1, 0}, {-0.25f, 1, 0}};
  for (int i = 0; i < 4; ++i) def->VertexSource()->SetVertices(i, corners[i]);
  def->CreateIndexSource(TIndexFormat::UInt32);
  // Two triangles that share the diagonal from corner 0 to corner 2.
  const std::vector<UInt32> indices{0, 1, 2, 0, 2, 3};
  def->AddIndices(indices, 0, 6, 0);
  def->SetFaceOrientation(TFaceOrientation::TwoFace);
  mesh->LoadFromDefinition(def);
  auto* source = new TTintSource(host.get());
  FinishConstruction(source);
  source->Tint()->Tint = 0xFF00FF00;
  mesh->SetMaterialSource(source);

  ASSERT_TRUE(T.Context->BeginSceneRendering());
  T.Context->Clear(Background);
  mesh->RenderInternal();
  // Eight columns span x from -1 to 1, 0.25 each, so the quad from -0.25 to 0.25 fills columns 3
  // and 4.
  EXPECT_EQ("00011000", Columns(Pixels(T.Context), 8, 0xFF00FF00));

  // Two more instances, moved left and right; entry 0 stays the mesh.
  mesh->AddInstanceItem("left", TMatrix3D::CreateTranslation({-0.5f, 0, 0}));
  mesh->AddInstanceItem("right", TMatrix3D::CreateTranslation({0.5f, 0, 0}));
  source->Tint()->Instanced = true;
  // Without this clear, columns 3 and 4 would still be green from the first draw and hide the loss
  // of entry 0.
  T.Context->Clear(Background);
  mesh->RenderInternal();
  // Left covers -0.75 to -0.25, columns 1 and 2; right covers columns 5 and 6; the mesh itself
  // fills 3 and 4 between them.
  EXPECT_EQ("01111110", Columns(Pixels(T.Context), 8, 0xFF00FF00));
  T.Context->EndSceneRendering();
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(MeshDrawGLTest, TranslucentControlsWritingDepthTestItWithoutWritingAndDrawBothFaces) {
  TTextureContext T{4, 4};
  ASSERT_NE(T.Context, nullptr);
  TObjectPtr<TDrawHost> host(FinishConstruction(new TDrawHost(nullptr, T.Context)));
  struct TCase {
    const char* Name;
    bool Opaque, ZWrite;
    GLboolean DepthMask;
    bool Culling;
  } cases[] = {
      {"opaque", true, true, GL_TRUE, true},
      {"translucent", false, true, GL_FALSE, false},
      {"translucent without depth writes", false, false, GL_FALSE, true},
  };
  ASSERT_TRUE(T.Context->BeginSceneRendering());
  // The cases share one context, so state carries over: the third must turn culling back on after
  // the second left it off.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKorvaneGroup* group = TKorvaneGroup::Create(host.get());
    group->SetParent(host.get());
    group->SetOpaque(c.Opaque);
    group->SetZWrite(c.ZWrite);
    group->RenderInternal();
    // Starts as GL_TRUE so that a query that writes nothing fails the two translucent cases.
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(c.DepthMask, mask);
    EXPECT_EQ(c.Culling, glIsEnabled(GL_CULL_FACE) == GL_TRUE);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    group->Free();
  }
  T.Context->EndSceneRendering();
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

}  // namespace
