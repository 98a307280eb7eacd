// The preset materials on the real compiler (llvmpipe): each source's
// shaders compile and draw a quad that a light brightens; a shader that
// fails while a form is designed goes to the log window once; the layered
// material's base pass; a context reset makes the pool's textures again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/assets/Korvane.Utils.Dialogs.h"
#include "lib/materials/Korvane.Material.Layered.h"
#include "lib/materials/Korvane.Material.Presets.h"
#include "platform/objects/Messages.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

struct TLitVertex {
  float X, Y, Z;
  float NX, NY, NZ;
  float U, V;
  uint32_t Color;
  float TX = 1, TY = 0, TZ = 0;
  float BX = 0, BY = 1, BZ = 0;
};
const TVertexDeclaration LitDeclaration{{TVertexFormat::Vertex, 0},   {TVertexFormat::Normal, 12},
                                        {TVertexFormat::TexCoord0, 24}, {TVertexFormat::Color0, 32},
                                        {TVertexFormat::Tangent, 36},   {TVertexFormat::BiNormal, 48}};
const uint16_t Indices[] = {0, 1, 2, 0, 2, 3};

// A quad facing the default camera, two units in front of it and larger
// than the view.
const std::vector<TLitVertex> FacingQuad = {{-4, -4, -2, 0, 0, 1, 0, 0, 0xFFFFFFFF},
                                            {4, -4, -2, 0, 0, 1, 1, 0, 0xFFFFFFFF},
                                            {4, 4, -2, 0, 0, 1, 1, 1, 0xFFFFFFFF},
                                            {-4, 4, -2, 0, 0, 1, 0, 1, 0xFFFFFFFF}};

Single Brightness(TAlphaColor AColor) {
  return static_cast<Single>(((AColor >> 16) & 0xFF) + ((AColor >> 8) & 0xFF) + (AColor & 0xFF));
}

struct TPresetGLTest : testing::Test {
  TTextureContext T{8, 8};
  TKorvaneContextOpenGLES& C = *T.Context;

  // Draws the quad once and returns the centre pixel.
  TAlphaColor DrawQuad(TMaterial* AMaterial) {
    EXPECT_TRUE(C.BeginSceneRendering());
    C.SetContextStates({TContextState::csZTestOn, TContextState::csAllFace, TContextState::csAlphaBlendOff});
    C.Clear(0xFF000000);
    C.DrawPrimitives(TPrimitivesKind::Triangles, FacingQuad.data(), Indices, LitDeclaration, sizeof(TLitVertex), 4, 2,
                     6, AMaterial, 1);
    C.EndSceneRendering();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    return Pixels(&C)[4 * 8 + 4];
  }

  static TKorvaneShaderLight Light() {
    TKorvaneShaderLight l{};
    l.LightType = 0;
    l.Position = TVector3D{0, 0, 10, 1};
    l.Direction = TVector3D{0, 0, -1, 1};
    l.Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
    l.Specular = TAlphaColorF::Create(1, 1, 1, 1);
    l.ConstantAttenuation = 1;
    l.Intensity = 1;
    l.Enabled = 1;
    return l;
  }
};

// A 2 x 2 image of one colour.
TObjectPtr<TBitmap> Image(TAlphaColor AColor) {
  TObjectPtr<TBitmap> image(TBitmap::Create(2, 2));
  image->Clear(AColor);
  return image;
}

struct TLitCase {
  const char* Name;
  std::function<TKorvaneDefaultMaterialSource*()> Make;
};

TEST_F(TPresetGLTest, EveryPresetCompilesAndALightBrightensItsQuad) {
  const std::vector<TLitCase> cases = {
      {"vertex colour", [] { return TKorvaneVertexColorMaterialSource::Create(nullptr); }},
      {"Lambert", [] { return TKorvaneLambertMaterialSource::Create(nullptr); }},
      {"Phong", [] { return TKorvanePhongMaterialSource::Create(nullptr); }},
      {"Blinn", [] { return TKorvaneBlinnMaterialSource::Create(nullptr); }},
      {"normal map", [] { return TKorvaneNormalMapMaterialSource::Create(nullptr); }},
      {"bump map", [] { return TKorvaneBumpMapMaterialSource::Create(nullptr); }},
      {"POM", [] { return TKorvanePOMMaterialSource::Create(nullptr); }},
      {"PBR", [] { return TKorvanePBRMaterialSource::Create(nullptr); }},
  };
  TObjectPtr<TBitmap> white = Image(0xFFFFFFFF);
  // The normal (0, 0, 1) in the normal map's RGBA byte order.
  TObjectPtr<TBitmap> flat = Image(0xFFFF8080);
  TObjectPtr<TBitmap> black = Image(0xFF000000);
  for (const TLitCase& c : cases) {
    TObjectPtr<TKorvaneDefaultMaterialSource> source(c.Make());
    // Plain images in every user slot: white colour, a flat normal, no height.
    for (int i = 0; i < source->Bitmaps()->Count(); ++i) {
      TKorvaneBitmapPoolEntry* entry = source->Bitmaps()->Items(i);
      if (entry->IsDynamic()) continue;
      const std::string& name = entry->Name();
      entry->Bitmap()->Assign(name == "NormalMapTexture" ? flat.get()
                              : name == "DisplacementMapTexture" || name == "POMTexture" || name == "EmissiveTexture"
                                  ? black.get()
                                  : white.get());
    }
    source->SetDiffuseF(TAlphaColorF::Create(0.8f, 0.8f, 0.8f, 1));
    source->SetAmbientF(TAlphaColorF::Create(0, 0, 0, 1));
    source->SetEmissiveF(TAlphaColorF::Create(0, 0, 0, 0));
    C.ClearLights();
    const TAlphaColor dark = DrawQuad(source->Material());
    EXPECT_FALSE(source->DefaultMaterial()->ErrorOnBuildingShader()) << c.Name;
    C.AddLight(Light());
    const TAlphaColor lit = DrawQuad(source->Material());
    EXPECT_GT(Brightness(lit), Brightness(dark) + 30) << c.Name << std::hex << " lit " << lit << " dark " << dark;
    C.ClearLights();
  }
}

// The Lambert, Phong and Blinn presets start with texturing on and an empty
// texture slot: given a colour alone they draw black, and the colour once
// texturing is switched off.
TEST_F(TPresetGLTest, AColouredPresetDrawsBlackUntilTexturingIsOff) {
  const std::vector<TLitCase> cases = {
      {"Lambert", [] { return TKorvaneLambertMaterialSource::Create(nullptr); }},
      {"Phong", [] { return TKorvanePhongMaterialSource::Create(nullptr); }},
      {"Blinn", [] { return TKorvaneBlinnMaterialSource::Create(nullptr); }},
  };
  C.AddLight(Light());
  for (const TLitCase& c : cases) {
    TObjectPtr<TKorvaneDefaultMaterialSource> source(c.Make());
    source->SetColor(claRed);
    EXPECT_TRUE(source->UseTexturing() && source->UseTexture0()) << c.Name;
    EXPECT_EQ(0u, DrawQuad(source->Material()) & 0xFFFFFF) << c.Name;
    source->SetUseTexturing(false);
    EXPECT_FALSE(source->UseTexture0()) << c.Name;
    const TAlphaColor drawn = DrawQuad(source->Material());
    const uint32_t red = (drawn >> 16) & 0xFF, green = (drawn >> 8) & 0xFF, blue = drawn & 0xFF;
    EXPECT_TRUE(red > 100 && red > green + 60 && red > blue + 60) << c.Name << std::hex << " " << drawn;
  }
  C.ClearLights();
}

TEST_F(TPresetGLTest, AShaderFailingWhileDesignedIsLoggedOnceUntilAChange) {
  TObjectPtr<TComponent> form(TComponent::Create(nullptr));
  auto* source = TKorvaneLambertMaterialSource::Create(form.get());
  source->SetName("Sphere1");
  source->SetDesigning(true);
  TObjectPtr<TStrings> bad(TStrings::Create());
  bad->Add("void SurfaceShader(inout TLocals DATA){");
  bad->Add("  this is no GLSL;");
  bad->Add("}");
  source->SetSurfaceShader(bad.get());
  TLoggingForm::ClearEntries();
  const Byte savedFlag = DesigningFlag;
  DesigningFlag = 1;
  DrawQuad(source->Material());
  DrawQuad(source->Material());
  DesigningFlag = savedFlag;
  ASSERT_EQ(1u, TLoggingForm::Entries().size());
  EXPECT_EQ("Sphere1 (TKorvaneLambertMaterialSource) - failed to compile shader ...", TLoggingForm::Entries()[0].Title);
  EXPECT_FALSE(TLoggingForm::Entries()[0].Message.empty());
  EXPECT_TRUE(TLoggingForm::Entries()[0].Reuse);
  EXPECT_TRUE(source->DefaultMaterial()->ErrorOnBuildingShader());

  // A change rebuilds and registers the shaders again; a good function
  // draws.
  TObjectPtr<TStrings> good(TStrings::Create());
  good->Add("void SurfaceShader(inout TLocals DATA){");
  good->Add("}");
  source->SetSurfaceShader(good.get());
  DesigningFlag = 1;
  DrawQuad(source->Material());
  DesigningFlag = savedFlag;
  EXPECT_FALSE(source->DefaultMaterial()->ErrorOnBuildingShader());
  EXPECT_EQ(1u, TLoggingForm::Entries().size());

  // At run time nothing is logged and the material keeps applying.
  source->SetDesigning(false);
  source->SetSurfaceShader(bad.get());
  try {
    DrawQuad(source->Material());
  } catch (const Exception&) {
  }
  EXPECT_FALSE(source->DefaultMaterial()->ErrorOnBuildingShader());
  EXPECT_EQ(1u, TLoggingForm::Entries().size());
  TLoggingForm::ClearEntries();
}

TEST_F(TPresetGLTest, TheLayeredBasePassWritesNoColour) {
  TObjectPtr<TKorvaneLayeredMaterialSource> layered(TKorvaneLayeredMaterialSource::Create(nullptr));
  EXPECT_TRUE(C.BeginSceneRendering());
  C.SetContextStates({TContextState::csZTestOn, TContextState::csAllFace, TContextState::csAlphaBlendOff});
  C.Clear(0xFF00FF00);
  C.DrawPrimitives(TPrimitivesKind::Triangles, FacingQuad.data(), Indices, LitDeclaration, sizeof(TLitVertex), 4, 2, 6,
                   layered->Material(), 1);
  EXPECT_EQ(nullptr, C.CurrentLayeredMaterial);
  C.EndSceneRendering();
  EXPECT_EQ(GL_NO_ERROR, glGetError());
  // Zero albedo and alpha over the whole quad.
  EXPECT_EQ(0x00000000u, Pixels(&C)[4 * 8 + 4]);

  // A layer draws over the base with its own material.
  TObjectPtr<TKorvaneDefaultMaterialSource> red(TKorvaneDefaultMaterialSource::Create(nullptr));
  red->SetEmissiveF(TAlphaColorF::Create(1, 0, 0, 1));
  red->SetDiffuseF(TAlphaColorF::Create(1, 0, 0, 1));
  layered->AddLayer("red", red.get());
  const TAlphaColor pixel = DrawQuad(layered->Material());
  EXPECT_GT((pixel >> 16) & 0xFF, 200u) << std::hex << pixel;
  EXPECT_LT(pixel & 0xFF, 40u) << std::hex << pixel;
}

TEST_F(TPresetGLTest, AContextResetMakesThePoolTexturesAgain) {
  TObjectPtr<TKorvaneDefaultMaterialSource> source(TKorvaneLambertMaterialSource::Create(nullptr));
  TObjectPtr<TBitmap> white = Image(0xFFFFFFFF);
  source->SetTexture(white.get());
  TKorvaneDefaultMaterial* material = source->DefaultMaterial();
  auto* before = dynamic_cast<TKorvaneTexture*>(material->FindTexturePoolEntryByName("Texture0")->Texture());
  ASSERT_NE(nullptr, before);
  // A mark that a texture made again does not carry.
  before->TextureUnit = 7;
  // Another slot changing keeps the texture of this one.
  source->SetShadows(true);
  EXPECT_EQ(before, material->FindTexturePoolEntryByName("Texture0")->Texture());
  EXPECT_EQ(7, before->TextureUnit);
  TMessageManager::DefaultManager()->SendMessage(nullptr, TContextResetMessage::Create(), true);
  auto* after = dynamic_cast<TKorvaneTexture*>(material->FindTexturePoolEntryByName("Texture0")->Texture());
  ASSERT_NE(nullptr, after);
  EXPECT_EQ(-1, after->TextureUnit);
  EXPECT_EQ(2, after->Width());
  EXPECT_EQ(after, source->FindBitmapByName("Texture0")->TextureReference());
}

}  // namespace

namespace {

struct TPoolRemovalCase {
  const char* Name;
  std::function<void(TKorvaneDefaultMaterialSource*, TKorvaneBitmapPoolEntry*)> Remove;
};

TEST_F(TPresetGLTest, EmptyingThePoolByAnyRoadLeavesNoTextureBehind) {
  const std::vector<TPoolRemovalCase> cases = {
      {"RemoveBitmap", [](TKorvaneDefaultMaterialSource* S, TKorvaneBitmapPoolEntry*) { S->RemoveBitmap("Texture0"); }},
      {"Clear", [](TKorvaneDefaultMaterialSource* S, TKorvaneBitmapPoolEntry*) { S->Bitmaps()->Clear(); }},
      {"Delete", [](TKorvaneDefaultMaterialSource* S, TKorvaneBitmapPoolEntry* E) { S->Bitmaps()->Delete(E->Index()); }},
      {"entry freed", [](TKorvaneDefaultMaterialSource*, TKorvaneBitmapPoolEntry* E) { E->Free(); }},
      {"entry moved out",
       [](TKorvaneDefaultMaterialSource*, TKorvaneBitmapPoolEntry* E) {
         // Leaves the pool but lives on: freed at the end of the case.
         E->SetCollection(nullptr);
       }},
      {"empty pool assigned",
       [](TKorvaneDefaultMaterialSource* S, TKorvaneBitmapPoolEntry*) {
         TObjectPtr<TKorvaneBitmapPool> empty(TKorvaneBitmapPool::Create(nullptr));
         S->SetBitmaps(empty.get());
       }},
  };
  TObjectPtr<TBitmap> white = Image(0xFFFFFFFF);
  for (const TPoolRemovalCase& c : cases) {
    TObjectPtr<TKorvaneDefaultMaterialSource> source(TKorvaneNormalMapMaterialSource::Create(nullptr));
    source->SetTexture(white.get());
    TKorvaneDefaultMaterial* material = source->DefaultMaterial();
    DrawQuad(source->Material());
    ASSERT_NE(nullptr, material->FindTexturePoolEntryByName("Texture0")) << c.Name;
    ASSERT_NE(std::string::npos, material->FragmentShaderNode()->ToString().find("_Texture0;")) << c.Name;
    TKorvaneBitmapPoolEntry* entry = source->FindBitmapEntryByName("Texture0");
    c.Remove(source.get(), entry);

    EXPECT_EQ(nullptr, source->FindBitmapEntryByName("Texture0")) << c.Name;
    EXPECT_EQ(nullptr, material->FindTexturePoolEntryByName("Texture0")) << c.Name;
    // What stays in the texture pool is exactly what stays in the bitmap pool.
    ASSERT_EQ(source->Bitmaps()->Count(), material->Textures()->Count()) << c.Name;
    for (int i = 0; i < material->Textures()->Count(); ++i)
      EXPECT_EQ(source->Bitmaps()->Items(i)->Name(), material->Textures()->Items(i)->Name()) << c.Name;
    EXPECT_EQ(std::string::npos, material->FragmentShaderNode()->ToString().find("_Texture0;")) << c.Name;
    // The next draw binds only live textures (a freed one fails under ASan).
    try {
      DrawQuad(source->Material());
    } catch (const Exception&) {
    }
    if (std::string(c.Name) == "entry moved out") entry->Free();
  }
}

}  // namespace
