// Every kind of source the material factory makes compiles on the real
// compiler (llvmpipe), also without the textures a kind may use.
#include <gtest/gtest.h>

#include <string>

#include "../context/DrawGLFixtures.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/materials/Korvane.Material.Factory.h"
#include "lib/materials/Korvane.Material.Presets.h"
#include "lib/scene/Korvane.Model.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

// One corner of the quad that the test draws with each material the factory makes. Drawing puts
// the material's shaders to use, after which the material and GL are both asked for errors.
struct TVertex {
  float X, Y, Z;
  float NX, NY, NZ;
  float U, V;
};
// The offsets follow the field order of TVertex: three floats of position take 12 bytes, three of
// normal end at 24, and the texture coordinates bring the stride to 32. Reordering the struct
// means changing these.
const TVertexDeclaration Declaration{
    {TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, 12}, {TVertexFormat::TexCoord0, 24}};
const TVertex Quad[] = {{-4, -4, -2, 0, 0, 1, 0, 0}, {4, -4, -2, 0, 0, 1, 1, 0}, {4, 4, -2, 0, 0, 1, 1, 1},
                        {-4, 4, -2, 0, 0, 1, 0, 1}};
// Two triangles that share the diagonal from corner 0 to corner 2.
const uint16_t Indices[] = {0, 1, 2, 0, 2, 3};

// Gives the definition a small one-coloured texture for the channel. The bitmap is passed to the
// asset and the asset to the definition; neither is freed here.
void AddTexture(TMaterialDef* ADef, TColorChannelDef AChannel) {
  TBitmap* pixels = TBitmap::Create(2, 2);
  pixels->Clear(0xFFFF8080);
  auto* asset = TKorvaneTextureAsset::Create(nullptr);
  asset->ImportFromCachedBitmap("t.png", pixels);
  ADef->AddTexture(AChannel, asset, true);
}

struct TCase {
  const char* Name;
  TMaterialDefKind Kind;
  bool Diffuse;
  bool Normal;
  bool Reflection;
};

TEST(MaterialFactoryGLTest, EveryKindCompiles) {
  TTextureContext T{8, 8};
  ASSERT_NE(T.Context, nullptr);
  const TCase cases[] = {
      {"default", mkDefault, false, false, false},       {"default textured", mkDefault, true, false, false},
      {"colour", mkColor, false, false, false},          {"Lambert", mkLambert, true, false, false},
      {"Phong", mkPhong, false, false, false},           {"Blinn", mkBlinnPhong, true, false, false},
      {"normal map", mkNormalMap, true, true, false},    {"normal map alone", mkNormalMap, false, true, false},
      {"bump map", mkBumpMap, true, true, false},        {"bump map without diffuse", mkBumpMap, false, true, false},
      {"vertex colour", mkVertexColor, false, false, false}, {"custom", mkCustom, true, false, false},
      {"PBR", mkPBR, true, true, false},                 {"PBR bare", mkPBR, false, false, false},
      {"reflection without a pass", mkPhong, false, false, true},
      {"PBR reflection without a pass", mkPBR, false, false, true},
  };
  // Declared outside the loop, so it outlives each source made for it.
  TObjectPtr<TKorvaneModel> owner(TKorvaneModel::Create(nullptr));
  for (const TCase& c : cases) {
    // A new definition per case, so textures and reflection settings do not carry over.
    TObjectPtr<TMaterialDef> def(new TMaterialDef(nullptr, "m"));
    def->SetKind(c.Kind);
    if (c.Diffuse) AddTexture(def.get(), TColorChannelDef::Diffuse);
    if (c.Normal) AddTexture(def.get(), TColorChannelDef::Normal);
    if (c.Reflection) {
      def->UseReflection = true;
      def->ReflectionPower = 0.5f;
      def->UseRefraction = true;
      def->RefractionPower = 0.5f;
    }
    // The cast yields null both when nothing was made and when the source is of another class, and
    // the assertion then ends the whole test.
    auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), def.get()));
    ASSERT_NE(nullptr, source) << c.Name;
    ASSERT_TRUE(T.Context->BeginSceneRendering());
    T.Context->Clear(0xFF000000);
    // The counts are 4 vertices, 2 triangles and 6 indices, matching Quad and Indices.
    T.Context->DrawPrimitives(TPrimitivesKind::Triangles, Quad, Indices, Declaration, sizeof(TVertex), 4, 2, 6,
                              source->Material(), 1);
    T.Context->EndSceneRendering();
    // Read after the draw, so a shader built only on first use is covered. These are expectations,
    // so the remaining cases still run.
    EXPECT_FALSE(source->DefaultMaterial()->ErrorOnBuildingShader()) << c.Name;
    // Reading the GL error also clears it, which keeps it from being blamed on the next case.
    EXPECT_EQ(GL_NO_ERROR, glGetError()) << c.Name;
    source->Free();
  }
}

}  // namespace
