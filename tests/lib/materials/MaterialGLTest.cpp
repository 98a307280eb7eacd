// The default material drawn on the real compiler (llvmpipe): the uniform
// block read back after a draw, the textures of linked render passes, a lit
// quad, compile failures while designing, and shaders that do not outlive
// their material.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../context/DrawGLFixtures.h"
#include "lib/assets/Korvane.Utils.Dialogs.h"
#include "lib/materials/Korvane.Material.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

// A source linking render passes to texture names.
class TPassSource : public TMaterialSource, public TKorvaneMaterialSourceLink {
  KORVANE_CLASS(TPassSource, TMaterialSource)
 public:
  explicit TPassSource(TComponent* AOwner) : TMaterialSource(AOwner) {}
  TKorvaneDefaultMaterial* Default() const { return static_cast<TKorvaneDefaultMaterial*>(FMaterial); }
  const TKorvaneRenderPassInputs* GetInputs() const override { return &Inputs; }
  void UpdateDefaultBitmaps() override {}
  TKorvaneRenderPassInputs Inputs;

 protected:
  TMaterial* CreateMaterial() override { return TKorvaneDefaultMaterial::Create(this); }
};

KORVANE_IMPLEMENT_CLASS(TPassSource, "MaterialGLTest")

// A pass of class T that shows a given texture and texture matrix.
template <class T>
class TGivenPass : public T {
 public:
  TGivenPass(TTexture* ATexture, const TMatrix3D& AMatrix) : T(nullptr), FTexture(ATexture) {
    this->FTextureMatrix = AMatrix;
  }
  TTexture* GetOutputTexture() override { return FTexture; }

 private:
  TTexture* FTexture;
};

// The input pass of a blur pass comes from its shader source.
class TInputSource : public TKorvaneRenderPassMaterialSource {
 public:
  using TKorvaneRenderPassMaterialSource::TKorvaneRenderPassMaterialSource;

 protected:
  TMaterial* CreateMaterial() override { return TColorMaterial::Create(); }
  void DoPassesChanged(TObject*) override {}
};

struct TVertex {
  float Position[3];
  float Normal[3];
};
const TVertexDeclaration QuadDeclaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, 12}};
const TVertex Quad[4] = {{{-1, -1, 0}, {0, 0, 1}}, {{1, -1, 0}, {0, 0, 1}}, {{1, 1, 0}, {0, 0, 1}},
                         {{-1, 1, 0}, {0, 0, 1}}};
const uint16_t QuadIndices[] = {0, 1, 2, 0, 2, 3};
constexpr TAlphaColor Background = 0xFF204060;

// A pass matrix that no step has written.
TMatrix3D Untouched() { return TKorvaneShaderData::Create().PassData[0].ReflectTextureMatrix; }

TMatrix3D Shift(Single AX) { return TMatrix3D::CreateTranslation({AX, 0, 0}); }

// A 1 x 1 framework texture with a GPU name.
TObjectPtr<TKorvaneTexture> GpuTexture() {
  TObjectPtr<TKorvaneTexture> t(CreateKorvaneTexture());
  t->SetSize(1, 1);
  t->Initialize();
  return t;
}

struct MaterialGLTest : testing::Test {
  TTextureContext T{1, 1};
  TKorvaneContextOpenGLES& C = *T.Context;
  TObjectPtr<TPassSource> Source{FinishConstruction(new TPassSource(nullptr))};
  TKorvaneDefaultMaterial& M = *Source->Default();

  void TearDown() override { TLoggingForm::ClearEntries(); }

  // Draws the quad once with AMaterial (M by default).
  void Draw(TMaterial* AMaterial = nullptr) {
    ASSERT_TRUE(C.BeginSceneRendering());
    C.SetContextStates({TContextState::csZTestOff, TContextState::csAllFace, TContextState::csAlphaBlendOff});
    C.Clear(Background);
    C.SetMatrix(TMatrix3D::Identity());
    C.SetCameraMatrix(TMatrix3D::Identity());
    C.SetProjectionMatrix(TMatrix3D::Identity());
    C.DrawPrimitives(TPrimitivesKind::Triangles, Quad, QuadIndices, QuadDeclaration, sizeof(TVertex), 4, 2, 6,
                     AMaterial ? AMaterial : &M, 1);
    C.EndSceneRendering();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
  }

  // The program linked from M's shaders for its last draw.
  TShaderProgram* Program() {
    TContextShader* vs = TShaderManager::GetShader(M.VertexShaderName());
    TContextShader* ps = M.AppliedPixelShader();
    return vs && ps ? C.GetProgram(vs, ps) : nullptr;
  }

  // The block as the GPU holds it.
  TKorvaneShaderData Uploaded() {
    TKorvaneShaderData d;
    std::memset(static_cast<void*>(&d), 0xCD, sizeof d);
    TShaderProgram* program = Program();
    EXPECT_NE(nullptr, program);
    if (!program) return d;
    PUniformBufferStruct entry = program->GetUniformBufferByName("ShaderData");
    EXPECT_NE(nullptr, entry);
    if (!entry || !entry->Buffer) return d;
    const TBytes bytes = BufferBytes(GL_ARRAY_BUFFER, entry->Buffer->Handle());
    EXPECT_EQ(sizeof d, bytes.size());
    if (bytes.size() == sizeof d) std::memcpy(static_cast<void*>(&d), bytes.data(), sizeof d);
    return d;
  }
};

TKorvaneShaderLight Light(Single AIntensity, bool AEnabled) {
  TKorvaneShaderLight l{};
  l.LightType = 0;
  l.Position = TVector3D::Create(0, 0, 10, 1);
  l.Direction = TVector3D::Create(0, -0.6f, -0.8f, 0);
  l.Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  l.ConstantAttenuation = 1;
  l.Intensity = AIntensity;
  l.Enabled = AEnabled ? 1 : 0;
  return l;
}

}  // namespace

TEST_F(MaterialGLTest, UploadedBlockHoldsLightsFogOptionsAndNormalIntensity) {
  for (int i = 0; i < 45; ++i) C.AddLight(Light(static_cast<Single>(i), i % 9 != 4));  // 5 of them off
  C.Fog = TKorvaneFogSettings::Create(true, ShaderFogLinear, 0.25f, 0, 5000);
  C.ActivateClipPlane(0, TPlaneF::Create(0, 1, 0, -2));
  C.TranslucentRendering = true;
  M.SetInverseNormalMapping(true);
  M.SetNormalIntensity(2);
  Draw();
  TKorvaneShaderData d = Uploaded();
  EXPECT_EQ(32, d.LightsCount);
  // The enabled lights in list order, without gaps.
  std::vector<Single> expected;
  for (int i = 0; i < 45 && expected.size() < 32; ++i)
    if (i % 9 != 4) expected.push_back(static_cast<Single>(i));
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(expected[i], d.Lights[i].Intensity) << i;
  EXPECT_EQ(ShaderFogEnabled | ShaderFogLinear, d.FogMode);
  EXPECT_FLOAT_EQ(0.1f, d.FogStart);
  EXPECT_FLOAT_EQ(1000.0f, d.FogEnd);
  EXPECT_FLOAT_EQ(0.25f, d.FogDensity);
  EXPECT_EQ(ShaderOptionClipPlane | ShaderOptionTranslucentPass, d.Options);
  EXPECT_EQ(TVector3D::Create(0, 1, 0, -2), d.ClippingPlane);
  EXPECT_FLOAT_EQ(-2.0f, d.PassData[0].NormalIntensity);
  EXPECT_EQ(1.0f, d.ViewSize.X);
  EXPECT_EQ(1.0f, d.ViewSize.Y);

  C.TranslucentRendering = false;
  C.DeactivateClipPlane(0);
  Draw();
  d = Uploaded();
  EXPECT_EQ(0, d.Options);
  EXPECT_EQ(TVector3D::Create(0, 0, 0, 0), d.ClippingPlane);
}

TEST_F(MaterialGLTest, ShadowMapsComeFromDepthAndVarianceBlurPasses) {
  auto depthTexture = GpuTexture(), blurTexture = GpuTexture(), plainTexture = GpuTexture();
  TObjectPtr<TGivenPass<TKorvaneRenderPassVSMStoreDepth>> depth(
      FinishConstruction(new TGivenPass<TKorvaneRenderPassVSMStoreDepth>(depthTexture.get(), Shift(1))));
  TObjectPtr<TGivenPass<TKorvaneRenderPassVSMBlur>> blur(
      FinishConstruction(new TGivenPass<TKorvaneRenderPassVSMBlur>(blurTexture.get(), Shift(5))));
  TObjectPtr<TInputSource> blurShader(FinishConstruction(new TInputSource(blur.get())));
  blur->SetShader(blurShader.get());
  blurShader->SetInputPass(depth.get());
  TObjectPtr<TGivenPass<TKorvaneRenderPassSMStoreDepth>> plain(
      FinishConstruction(new TGivenPass<TKorvaneRenderPassSMStoreDepth>(plainTexture.get(), Shift(2))));
  plain->SetEnabled(false);  // shadow inputs are bound whatever their switch
  TObjectPtr<TGivenPass<TKorvaneRenderPassReflection>> wrongClass(
      FinishConstruction(new TGivenPass<TKorvaneRenderPassReflection>(plainTexture.get(), Shift(3))));
  Source->Inputs.Add("ShadowMapTexture0", blur.get());
  Source->Inputs.Add("ShadowMapTexture1", plain.get());
  Source->Inputs.Add("ShadowMapTexture2", wrongClass.get());
  Source->Inputs.Add("ShadowMapTexture9", plain.get());
  Source->Inputs.Add("ShadowMapTextureX", plain.get());
  for (const char* name : {"ShadowMapTexture0", "ShadowMapTexture1"}) {
    TKorvaneTexturePoolEntry* e = M.Textures()->Add();
    e->SetName(name);
    e->SetIsDynamic(true);
  }
  M.SetShadows(true);
  Draw();
  const TKorvaneShaderData d = Uploaded();
  const TMatrix3D bias = depth->BiasMatrix();
  EXPECT_EQ(Shift(1) * bias, d.PassData[0].ShadowMapMatrix[0]);  // the blur's input pass
  EXPECT_EQ(Shift(2) * bias, d.PassData[0].ShadowMapMatrix[1]);
  EXPECT_EQ(Untouched(), d.PassData[0].ShadowMapMatrix[2]);
  // The blur pass's output is bound under its name, at the unit the program gave it.
  TShaderProgram* program = Program();
  ASSERT_NE(nullptr, program);
  TContextShaderVariable v0, v1;
  ASSERT_TRUE(program->Variables().TryGetValue("ShadowMapTexture0", v0));
  ASSERT_TRUE(program->Variables().TryGetValue("ShadowMapTexture1", v1));
  EXPECT_EQ(v0.TextureUnit, blurTexture->TextureUnit);
  EXPECT_EQ(v1.TextureUnit, plainTexture->TextureUnit);
  EXPECT_EQ(-1, depthTexture->TextureUnit);

  // Without shadows nothing is written.
  M.SetShadows(false);
  blurShader->SetInputPass(nullptr);
  Draw();
  EXPECT_EQ(Shift(1) * bias, Uploaded().PassData[0].ShadowMapMatrix[0]);
  blur->SetShader(nullptr);
}

TEST_F(MaterialGLTest, ReflectionAndRefractionMatricesFollowTheirPasses) {
  auto texture = GpuTexture();
  TObjectPtr<TGivenPass<TKorvaneRenderPassReflection>> reflection(
      FinishConstruction(new TGivenPass<TKorvaneRenderPassReflection>(texture.get(), Shift(4))));
  Source->Inputs.Add("ReflectionTexture", reflection.get());
  TKorvaneTexturePoolEntry* slot = M.Textures()->Add();  // the slot the source keeps for it
  slot->SetName("ReflectionTexture");
  slot->SetIsDynamic(true);
  M.SetReflections(true);
  M.SetReflectionPower(0);
  Draw();
  EXPECT_EQ(Untouched(), Uploaded().PassData[0].ReflectTextureMatrix);  // no power
  M.SetReflectionPower(0.5f);
  reflection->SetEnabled(false);
  Draw();
  EXPECT_EQ(Untouched(), Uploaded().PassData[0].ReflectTextureMatrix);  // disabled
  reflection->SetEnabled(true);
  Draw();
  EXPECT_EQ(Shift(4) * reflection->BiasMatrix(), Uploaded().PassData[0].ReflectTextureMatrix);
}

TEST_F(MaterialGLTest, EnvironmentMappingUploadsTheFixedBiasMatrixAsWritten) {
  auto texture = GpuTexture();
  TObjectPtr<TGivenPass<TKorvaneRenderPassEnvironment>> environment(
      FinishConstruction(new TGivenPass<TKorvaneRenderPassEnvironment>(texture.get(), Shift(4))));
  Source->Inputs.Add("EnvironmentTexture", environment.get());
  TKorvaneTexturePoolEntry* slot = M.Textures()->Add();
  slot->SetName("EnvironmentTexture");
  slot->SetIsDynamic(true);
  slot->SetPixelFormat(TKorvaneTextureKind::CubeMap, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte);
  M.SetEnvironment(true);
  Draw();
  // Scale 0.5 and offset 0.5 in the last column, exactly these 16 floats
  // in the block.
  const float expected[16] = {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1};
  const TMatrix3D uploaded = Uploaded().PassData[0].ReflectTextureMatrix;
  float got[16];
  std::memcpy(got, &uploaded, sizeof got);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(expected[i], got[i]) << i;
}

TEST_F(MaterialGLTest, LitQuadShowsTheLambertColour) {
  M.SetShadingModel(smLambert);
  M.SetUseLighting(true);
  M.SetDiffuse(TAlphaColorF::Create(0.5f, 0.25f, 1, 1));
  M.SetAmbient(TAlphaColorF::Create(0, 0, 0, 1));
  M.SetEmissive(TAlphaColorF::Create(0, 0, 0, 0));
  C.AddLight(Light(1, true));
  Draw();
  const TAlphaColor c = Pixels(&C)[0];
  const float expected[] = {0.5f * 0.5f * 0.8f, 0.25f * 0.25f * 0.8f, 0.8f};
  const int shifts[] = {16, 8, 0};
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(static_cast<int>((c >> shifts[i]) & 0xFF), std::lround(expected[i] * 255), 1) << i;
}

// A draw uses the variant of the lights, fog and pass it finds: a light
// added, a light's type changed or the fog switched picks another variant
// at the next draw, a configuration seen before its variant again, and
// each draws what the general text draws. A switch change drops them.
TEST_F(MaterialGLTest, ChangedLightsAndFogPickTheirVariantAtTheNextDraw) {
  struct TGeneralText {
    ~TGeneralText() { MaterialShaderVariants = true; }
  } restore;
  M.SetShadingModel(smPhong);
  M.SetUseLighting(true);
  M.SetUseSpecular(true);
  M.SetShininess(20);
  M.SetDiffuse(TAlphaColorF::Create(0.7f, 0.5f, 0.3f, 1));
  M.SetSpecular(TAlphaColorF::Create(0.4f, 0.4f, 0.4f, 1));
  auto light = [](Integer AType) {
    TKorvaneShaderLight l = Light(0.8f, true);
    l.LightType = AType;
    l.Position = TVector3D::Create(0.3f, 0.2f, 1.5f, 1);
    l.Direction = TVector3D::Create(0, 0, -1, 0);
    l.LinearAttenuation = 0.2f;
    l.SpotCosCutoff = 0.5f;
    l.SpotExponent = 1;
    return l;
  };
  // Draws with the variant, then with the general text; returns the
  // variant's pixel and shader after checking the general text's pixel.
  auto draw = [&](const char* ALabel) {
    MaterialShaderVariants = true;
    Draw();
    const TAlphaColor pixel = Pixels(&C)[0];
    TContextShader* shader = M.AppliedPixelShader();
    EXPECT_NE(shader, M.PixelShader()) << ALabel;
    MaterialShaderVariants = false;
    Draw();
    EXPECT_EQ(M.AppliedPixelShader(), M.PixelShader()) << ALabel;
    EXPECT_EQ(Pixels(&C)[0], pixel) << ALabel;
    MaterialShaderVariants = true;
    return std::make_pair(pixel, shader);
  };
  C.AddLight(light(1));
  const auto point = draw("point");
  EXPECT_EQ(1, M.VariantCount());
  C.AddLight(light(0));
  const auto twoLights = draw("point and directional");
  EXPECT_NE(twoLights.second, point.second);
  EXPECT_NE(twoLights.first, point.first);
  C.ClearLights();
  C.AddLight(light(2));
  C.AddLight(light(0));
  const auto spot = draw("spot and directional");
  EXPECT_NE(spot.second, twoLights.second);
  // The fragment is at the eye; the fog's end before its start fogs it.
  C.Fog = TKorvaneFogSettings::Create(true, ShaderFogLinear, 0, 2, 1);
  C.Fog.Color = TAlphaColorF::Create(0, 0, 1, 1);
  const auto fogged = draw("fog");
  EXPECT_NE(fogged.second, spot.second);
  EXPECT_NE(fogged.first, spot.first);
  EXPECT_EQ(4, M.VariantCount());
  // The first configuration again: its variant, nothing new made.
  C.Fog.Enabled = false;
  C.ClearLights();
  C.AddLight(light(1));
  const auto again = draw("point again");
  EXPECT_EQ(again.second, point.second);
  EXPECT_EQ(again.first, point.first);
  EXPECT_EQ(4, M.VariantCount());
  // A switch changes the text: the next draw drops the old variants.
  M.SetShininess(1);
  M.SetShadingModel(smBlinnPhong);
  draw("Blinn-Phong without a specular term");
  EXPECT_EQ(1, M.VariantCount());
}

TEST_F(MaterialGLTest, TwoMaterialsDrawTheirOwnColours) {
  TObjectPtr<TPassSource> other{FinishConstruction(new TPassSource(nullptr))};
  for (TKorvaneDefaultMaterial* m : {&M, other->Default()}) {
    m->SetUseLighting(true);
    m->SetAmbient(TAlphaColorF::Create(0, 0, 0, 1));
  }
  M.SetEmissive(TAlphaColorF::Create(1, 0, 0, 1));
  other->Default()->SetEmissive(TAlphaColorF::Create(0, 0, 1, 1));
  for (int round = 0; round < 2; ++round) {
    Draw(&M);
    const TAlphaColor first = Pixels(&C)[0];
    Draw(other->Default());
    const TAlphaColor second = Pixels(&C)[0];
    EXPECT_EQ(0xFFFF0000u, first) << round;
    EXPECT_EQ(0xFF0000FFu, second) << round;
  }
}

TEST_F(MaterialGLTest, CompileFailureWhileDesigningIsShownOnceThenPropagatesAtRunTime) {
  const Byte designing = DesigningFlag;
  Source->SetName("Sphere1");
  Source->SetDesigning(true);
  DesigningFlag = 1;
  M.FragmentShaderNode()->SurfaceFunction()->SourceCode()->Clear();
  M.FragmentShaderNode()->SurfaceFunction()->SourceCode()->Add("  this is no GLSL;");
  M.Change();
  Draw();
  ASSERT_EQ(1u, TLoggingForm::Entries().size());
  const TLoggingForm::TEntry& entry = TLoggingForm::Entries()[0];
  EXPECT_EQ("Sphere1 (TPassSource) - failed to compile shader ...", entry.Title);
  EXPECT_TRUE(entry.Reuse);
  EXPECT_FALSE(entry.Message.empty());
  EXPECT_TRUE(M.ErrorOnBuildingShader());
  Draw();  // does not apply again
  EXPECT_EQ(1u, TLoggingForm::Entries().size());
  M.Change();  // a change registers new shaders and tries again
  Draw();
  EXPECT_EQ(2u, TLoggingForm::Entries().size());

  // Not designed: the failure reaches the caller of the draw.
  Source->SetDesigning(false);
  M.Change();
  ASSERT_TRUE(C.BeginSceneRendering());
  EXPECT_THROW(M.Apply(&C), Exception);
  C.EndSceneRendering();
  EXPECT_EQ(2u, TLoggingForm::Entries().size());
  DesigningFlag = designing;
}

// Materials of equal switches generate equal text: they compile and link
// once, each still drawing with its own block, and the program goes with the
// last of them.
TEST_F(MaterialGLTest, MaterialsOfEqualTextShareOneProgram) {
  auto paint = [](TKorvaneDefaultMaterial& AMaterial, const TAlphaColorF& AColor) {
    AMaterial.SetUseLighting(true);
    AMaterial.SetAmbient(TAlphaColorF::Create(0, 0, 0, 1));
    AMaterial.SetEmissive(AColor);
  };
  paint(M, TAlphaColorF::Create(1, 0, 0, 1));
  Draw();
  const Integer programs = TKorvaneContext::ProgramCount();
  TShaderProgram* shared = Program();
  ASSERT_NE(nullptr, shared);
  {
    TObjectPtr<TPassSource> other{FinishConstruction(new TPassSource(nullptr))};
    TKorvaneDefaultMaterial& o = *other->Default();
    paint(o, TAlphaColorF::Create(0, 0, 1, 1));
    Draw(&o);
    EXPECT_EQ(programs, TKorvaneContext::ProgramCount());
    EXPECT_EQ(M.AppliedPixelShader()->Handle(), o.AppliedPixelShader()->Handle());
    EXPECT_EQ(0xFF0000FFu, Pixels(&C)[0]);
    // The material drawn last leaves the shared block pointing at its data.
  }
  // The freed material took its block pointer with it; M draws on.
  EXPECT_EQ(shared, Program());
  EXPECT_EQ(programs, TKorvaneContext::ProgramCount());
  EXPECT_EQ(nullptr, shared->GetUniformBufferByName("ShaderData"));
  Draw();
  EXPECT_EQ(0xFFFF0000u, Pixels(&C)[0]);
}

TEST_F(MaterialGLTest, FreedMaterialsLeaveNoShadersOrPrograms) {
  Draw();
  const Integer shaders = TShaderManager::ShaderCount();
  const Integer programs = TKorvaneContext::ProgramCount();
  for (int i = 0; i < 3; ++i) {
    TObjectPtr<TPassSource> other{FinishConstruction(new TPassSource(nullptr))};
    other->Default()->SetUseLighting(true);
    Draw(other->Default());
    // Its vertex shader, its general fragment shader and the one of the
    // draw's variant.
    EXPECT_EQ(shaders + 3, TShaderManager::ShaderCount());
    EXPECT_EQ(programs + 1, TKorvaneContext::ProgramCount());
  }
  EXPECT_EQ(shaders, TShaderManager::ShaderCount());
  EXPECT_EQ(programs, TKorvaneContext::ProgramCount());
  // A rebuilt material replaces its program instead of adding one.
  M.SetUseLighting(true);
  Draw();
  EXPECT_EQ(shaders, TShaderManager::ShaderCount());
  EXPECT_EQ(programs, TKorvaneContext::ProgramCount());
}
