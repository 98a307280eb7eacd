// The computed shapes drawn from their static definitions on llvmpipe: the
// mesh data is empty, so every pixel comes from the definition's buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Cube.h"
#include "lib/scene/Korvane.Sphere.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

constexpr TAlphaColor Background = 0xFF000000;

// Position only; with instancing the instance matrix moves it.
const char* const TintVertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 12) in mat4 a_ModelMatrix;
uniform int u_Instanced;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  if (u_Instanced != 0) p = a_ModelMatrix * p;
  gl_Position = p;
}
)";
const char* const TintPixelCode = R"(#version 430
uniform vec4 u_Tint;
out vec4 o_Color;
void main() { o_Color = u_Tint; }
)";

// A source whose material draws in one colour.
class TTintSource : public TMaterialSource {
 public:
  explicit TTintSource(TComponent* AOwner) : TMaterialSource(AOwner) {}
  TTintMaterial* Tint() const { return static_cast<TTintMaterial*>(Material()); }

 protected:
  TMaterial* CreateMaterial() override {
    static TContextShader* vs = RegisterGLSL("CubeSphereDraw.Tint.fvs", TContextShaderKind::VertexShader, TintVertexCode);
    static TContextShader* ps = RegisterGLSL("CubeSphereDraw.Tint.fps", TContextShaderKind::PixelShader, TintPixelCode);
    return FinishConstruction(new TTintMaterial(vs, ps));
  }
};

class THost : public TFmxObject, public IViewport3D {
 public:
  THost(TComponent* AOwner, TContext3D* AContext) : TFmxObject(AOwner), FContext(AContext) {}
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return FContext; }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override {}
  TPointF ScreenToLocal(const TPointF& AP) override { return AP; }

 private:
  TContext3D* FContext;
};

std::string Row(const std::vector<TAlphaColor>& APixels, Integer AWidth, Integer AY, TAlphaColor AColor) {
  std::string result;
  for (Integer x = 0; x < AWidth; ++x)
    result += APixels[static_cast<size_t>(AY * AWidth + x)] == AColor ? '1' : '0';
  return result;
}

TEST(CubeSphereDrawGLTest, ShapesDrawFromTheirStaticDefinitions) {
  TTextureContext T{8, 8};
  ASSERT_NE(T.Context, nullptr);
  TObjectPtr<THost> host(FinishConstruction(new THost(nullptr, T.Context)));
  auto* source = new TTintSource(host.get());
  FinishConstruction(source);
  source->Tint()->Tint = 0xFF00FF00;

  // The unit cube spans clip space -0.5 .. 0.5: the middle four columns;
  // the large one has 32-bit indices, which a 16-bit draw would wrap.
  TKorvaneCube* small = TKorvaneCube::Create(host.get());
  TKorvaneCube* large = TKorvaneCube::Create(host.get());
  large->SetSubdivisionsWidth(53);
  large->SetSubdivisionsHeight(53);
  large->SetSubdivisionsDepth(53);
  TKorvaneSphere* sphere = TKorvaneSphere::Create(host.get());
  for (TKorvaneMesh* shape : std::vector<TKorvaneMesh*>{small, large, sphere}) {
    shape->SetParent(host.get());
    shape->SetMaterialSource(source);
    shape->SetVisible(false);
  }
  ASSERT_EQ(large->MeshDef()->IndexSource()->Format(), TIndexFormat::UInt32);
  for (TKorvaneMesh* shape : std::vector<TKorvaneMesh*>{small, large, sphere}) {
    ASSERT_EQ(shape->GetMeshData()->VertexBuffer()->Length(), 0);
    shape->SetVisible(true);
    ASSERT_TRUE(T.Context->BeginSceneRendering());
    T.Context->Clear(Background);
    shape->RenderInternal();
    const std::vector<TAlphaColor> pixels = Pixels(T.Context);
    T.Context->EndSceneRendering();
    EXPECT_EQ("00000000", Row(pixels, 8, 0, 0xFF00FF00)) << shape->ClassName();
    EXPECT_EQ("00111100", Row(pixels, 8, 3, 0xFF00FF00)) << shape->ClassName();
    EXPECT_EQ("00111100", Row(pixels, 8, 4, 0xFF00FF00)) << shape->ClassName();
    shape->SetVisible(false);
  }
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

}  // namespace
