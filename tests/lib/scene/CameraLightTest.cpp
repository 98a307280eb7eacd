/*
 * Exercises cameras and lights against the definitions behind them: who creates, shares and frees
 * a definition, what loading from one sets, and which values survive copying, clamping and a trip
 * through form text. The owner passed to Create decides where a definition goes: under a mesh with
 * a model definition it joins that model's list, elsewhere it stays private to the camera or
 * light. Passing a definition to Create links it, and the tests then call LoadFromDefinition to
 * apply its values. Objects sharing a model definition have to go before it, which sets the
 * teardown order throughout.
 */
#include <gtest/gtest.h>

#include <string>

#include "Expect3D.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Light.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "platform/objects/Filer.h"

namespace CameraLightTestTypes {

using namespace Korvane;
using Korvane::Test::ExpectPoint;

// A mesh standing for a model: its definition is a model definition, freed
// with the fixture.
struct ModelFixture {
  TObjectPtr<TModelDef> Def{TModelDef::Create()};
  TObjectPtr<TKorvaneMesh> Mesh{TKorvaneMesh::Create(nullptr)};
  // The link has to exist before a test creates a camera or light, because creation already looks
  // at the owner mesh's definition to find the list.
  ModelFixture() { Mesh->Def = Def.get(); }
  ~ModelFixture() {
    Mesh.reset();  // the cameras and lights go first, then the definition
  }
};

// A null list counts as empty, so an absent list shows up as a wrong count instead of a crash.
Integer CountOf(auto* AList) { return AList ? AList->Count() : 0; }

// ---------------------------------------------------------------------------
// Camera

TEST(KorvaneCameraTest, CameraUnderModelMeshAddsOneDefaultDefinitionToTheList) {
  ModelFixture model;
  // Ownership by the mesh is enough to reach the model's list; no parent is set here.
  auto* camera = TKorvaneCamera::Create(model.Mesh.get());
  ASSERT_EQ(CountOf(model.Def->Cameras()), 1);
  TCameraDef* def = model.Def->Cameras()->Items(0);
  EXPECT_EQ(camera->Def(), def);
  EXPECT_EQ(def->FOV(), 45);
  EXPECT_EQ(def->NearPlane(), 1);
  EXPECT_EQ(def->FarPlane(), 1000);
  // The camera itself starts with its own planes.
  EXPECT_EQ(camera->NearPlane(), 1);
  // The far plane of 10000 against the definition's 1000 shows that creating a camera does not
  // load the default definition into it; values move only with LoadFromDefinition.
  EXPECT_EQ(camera->FarPlane(), 10000);
}

TEST(KorvaneCameraTest, CameraBuiltForADefinitionLeavesTheListAlone) {
  ModelFixture model;
  // This entry is the one counted below. If the camera added a default definition of its own
  // despite being given one, the count would be 2.
  auto* listed = TCameraDef::Create(model.Def.get());
  listed->SetId("Cam");
  auto* camera = TKorvaneCamera::Create(model.Mesh.get(), listed);
  camera->LoadFromDefinition(listed);
  EXPECT_EQ(CountOf(model.Def->Cameras()), 1);
  EXPECT_EQ(camera->Def(), listed);
}

TEST(KorvaneCameraTest, PrivateDefinitionsAreFreedWithTheCamera) {
  // On a form, and under a mesh whose definition is no model: no list takes
  // the definition, so the camera frees it (the leak checker watches).
  TObjectPtr<TComponent> form(TComponent::Create(nullptr));
  auto* onForm = TKorvaneCamera::Create(form.get());
  ASSERT_NE(onForm->Def(), nullptr);
  TObjectPtr<TMeshDef> meshDef(TMeshDef::Create(nullptr));
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  mesh->Def = meshDef.get();
  auto* underMesh = TKorvaneCamera::Create(mesh.get());
  ASSERT_NE(underMesh->Def(), nullptr);
  EXPECT_EQ(underMesh->Def()->Owner(), meshDef.get());
  // The mesh and its camera go while meshDef, the owner of the camera's private definition, is
  // still alive. The camera's freeing must also detach the definition from that owner, or meshDef
  // would free it a second time at the end of the test.
  mesh.reset();
  form.reset();
}

TEST(KorvaneCameraTest, LoadFromDefinitionTakesNameTargetPlanesAndMatrix) {
  TObjectPtr<TComponent> form(TComponent::Create(nullptr));
  form->SetName("CameraTargetForm");
  TObjectPtr<TDummy> target(TDummy::Create(nullptr));
  target->SetName("CameraTarget");
  // The target has no owner and is not part of the form, so registering it globally is what lets
  // the look-up find it by name.
  RegisterGlobalComponent(target.get());
  TObjectPtr<TCameraDef> def(TCameraDef::Create(nullptr));
  def->SetId("Main Cam");
  // Written in lower case while the component is called CameraTarget, so the look-up has to ignore
  // case.
  def->SetTarget("cameratarget");
  def->SetFOV(60);
  def->SetNearPlane(0.5f);
  def->SetFarPlane(250);
  def->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));

  auto* camera = TKorvaneCamera::Create(form.get(), def.get());
  camera->LoadFromDefinition(def.get());
  // A component name must be a valid identifier, so the space in the id "Main Cam" becomes an
  // underscore.
  EXPECT_EQ(camera->Name(), "Main_Cam");
  EXPECT_EQ(camera->Target(), target.get());
  EXPECT_EQ(camera->FOV(), 60);
  EXPECT_EQ(camera->AngleOfView(), 60);
  EXPECT_EQ(camera->NearPlane(), 0.5f);
  EXPECT_EQ(camera->FarPlane(), 250);
  ExpectPoint(camera->Position()->Point(), {1, 2, 3});

  // A target the look-up does not find clears the old one.
  def->SetTarget("NoSuchComponent");
  // Loading the same definition again also checks that the camera's own name does not count as a
  // clash: it stays Main_Cam.
  camera->LoadFromDefinition(def.get());
  EXPECT_EQ(camera->Target(), nullptr);
  EXPECT_EQ(camera->Name(), "Main_Cam");
  // Undone while the target is still alive, so no later look-up in this process can find it by
  // name.
  UnRegisterGlobalComponent(target.get());
}

TEST(KorvaneCameraTest, AssignFromCopiesPlanesOnlyFromFrameworkCameras) {
  TObjectPtr<TComponent> form(TComponent::Create(nullptr));
  auto* target = TDummy::Create(form.get());
  auto* plain = TCamera::Create(form.get());
  plain->Position()->SetPoint({4, 5, 6});
  plain->RotationAngle()->SetPoint({0, 90, 0});
  plain->SetTarget(target);
  plain->SetAngleOfView(30);

  auto* camera = TKorvaneCamera::Create(form.get());
  // 7 and 70 differ from the start values 1 and 10000, so both a reset to defaults and an unwanted
  // copy would show. A plain TCamera has no such planes to hand over.
  camera->SetNearPlane(7);
  camera->SetFarPlane(70);
  camera->AssignFrom(plain);
  ExpectPoint(camera->AbsolutePosition(), {4, 5, 6});
  ExpectPoint(camera->RotationAngle()->Point(), {0, 90, 0});
  EXPECT_EQ(camera->Target(), target);
  EXPECT_EQ(camera->AngleOfView(), 30);
  EXPECT_EQ(camera->NearPlane(), 7);
  EXPECT_EQ(camera->FarPlane(), 70);

  auto* other = TKorvaneCamera::Create(form.get());
  other->SetNearPlane(0.25f);
  other->SetFarPlane(500);
  camera->AssignFrom(other);
  EXPECT_EQ(camera->NearPlane(), 0.25f);
  EXPECT_EQ(camera->FarPlane(), 500);
  EXPECT_TRUE(camera->UpdateNeeded());
}

TEST(KorvaneCameraTest, MatrixChangeSetsUpdateNeededAndPerspectiveMatrixRaises) {
  TObjectPtr<TKorvaneCamera> camera(TKorvaneCamera::Create(nullptr));
  EXPECT_FALSE(camera->UpdateNeeded());
  camera->Position()->SetX(3);
  EXPECT_TRUE(camera->UpdateNeeded());
  // The cast discards the result, since only the exception matters.
  EXPECT_THROW((void)camera->PerspectiveMatrix(), Exception);
}

TEST(KorvaneCameraTest, DuplicatingDoesNotGrowTheModelDefinition) {
  ModelFixture model;
  auto* camera = TKorvaneCamera::Create(model.Mesh.get());
  camera->SetParent(model.Mesh.get());
  auto* light = TKorvaneLight::Create(model.Mesh.get());
  light->SetParent(model.Mesh.get());
  ASSERT_EQ(CountOf(model.Def->Cameras()), 1);
  ASSERT_EQ(CountOf(model.Def->Lights()), 1);
  // The copy's camera and light are built while the model already lists one definition for each.
  // Had they gone through the default path of creation, both counts would rise to 2.
  TObjectPtr<TComponent> copy(model.Mesh->Duplicate(nullptr, false));
  EXPECT_EQ(CountOf(model.Def->Cameras()), 1);
  EXPECT_EQ(CountOf(model.Def->Lights()), 1);
  TKorvaneCamera* copiedCamera = nullptr;
  TKorvaneLight* copiedLight = nullptr;
  // Duplicates belong to the copied mesh, so they are found among its components by type.
  for (int i = 0; i < copy->ComponentCount(); ++i) {
    if (auto* c = dynamic_cast<TKorvaneCamera*>(copy->Components(i))) copiedCamera = c;
    if (auto* l = dynamic_cast<TKorvaneLight*>(copy->Components(i))) copiedLight = l;
  }
  ASSERT_NE(copiedCamera, nullptr);
  ASSERT_NE(copiedLight, nullptr);
  EXPECT_EQ(copiedCamera->Def(), camera->Def());
  EXPECT_EQ(copiedLight->Def(), light->Def());
  // The copies point at the same definitions as the originals, so they go while the model is
  // alive, and freeing them must leave those definitions to the originals.
  copy.reset();
}

// ---------------------------------------------------------------------------
// Light

TEST(KorvaneLightTest, SettersClampToTheirRanges) {
  TObjectPtr<TKorvaneLight> light(TKorvaneLight::Create(nullptr));
  struct Case {
    Integer Index;  // -1: Intensity
    Single Value, Expected;
  };
  // Intensity and scattering indexes 0 and 3 clamp to 0 through 10, while indexes 1 and 2 have an
  // upper limit of 1. So 11 at index 0 becomes 10, but 2 at index 1 becomes 1.
  const Case cases[] = {{-1, 25, 10}, {-1, -1, 0}, {-1, 3.5f, 3.5f}, {0, 11, 10}, {0, -2, 0},
                        {1, 2, 1},    {1, 0.5f, 0.5f}, {2, 3, 2},   {3, 11, 10}, {3, -0.1f, 0}};
  for (const Case& c : cases) {
    if (c.Index < 0) {
      light->SetIntensity(c.Value);
      EXPECT_EQ(light->Intensity(), c.Expected) << c.Value;
    } else {
      light->SetScattering(c.Index, c.Value);
      EXPECT_EQ(light->GetScattering(c.Index), c.Expected) << c.Index << " " << c.Value;
    }
  }
  // Other indexes read 0 and change nothing.
  const TVector3D before = light->Scattering();
  // 4 and -1 lie just outside the valid indexes 0 to 3, so the first and last components are
  // compared afterwards to catch a write that strays into them.
  light->SetScattering(4, 5);
  light->SetScattering(-1, 5);
  EXPECT_EQ(light->GetScattering(4), 0);
  EXPECT_EQ(light->Scattering().X, before.X);
  EXPECT_EQ(light->Scattering().W, before.W);
}

TEST(KorvaneLightTest, LoadFromDefinitionAppliesEveryValueThroughTheClamps) {
  TObjectPtr<TLightDef> def(TLightDef::Create(nullptr));
  def->SetId("Sun");
  def->SetLightType(TLightType::Spot);
  def->SetDiffuse({1, 0, 0, 1});
  def->SetAmbient({0.2f, 0.3f, 0.4f, 1});
  def->SetSpecular({0.5f, 0.5f, 0.5f, 1});
  // Above the limit on purpose: 100 has to arrive as 10, which shows that loading goes through the
  // setter. The scattering exposure of 3 arrives as 1 in the same way.
  def->SetIntensity(100);
  def->SetConstantAttenuation(2);
  def->SetLinearAttenuation(0.5f);
  def->SetQuadraticAttenuation(0.25f);
  def->SetScatteringIntensity(0.2f);
  def->SetScatteringExposure(3);
  def->SetScatteringDecay(0.9f);
  def->SetScatteringDensity(0.5f);
  def->SetDirection({0, 1, 0});
  def->SetTransform(TMatrix3D::CreateTranslation({7, 8, 9}));

  TObjectPtr<TKorvaneLight> light(TKorvaneLight::Create(nullptr, def.get()));
  light->LoadFromDefinition(def.get());
  EXPECT_EQ(light->Def(), def.get());
  EXPECT_EQ(light->Name(), "Sun");
  EXPECT_EQ(light->LightType(), TLightType::Spot);
  // The diffuse colour becomes the light's packed colour with alpha in the top byte: red 1 and
  // alpha 1 give FF for alpha, FF for red and 0 for the rest.
  EXPECT_EQ(light->Color(), 0xFFFF0000u);
  EXPECT_EQ(light->Ambient(), (TAlphaColorF{0.2f, 0.3f, 0.4f, 1}));
  EXPECT_EQ(light->Specular(), (TAlphaColorF{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(light->Intensity(), 10);
  EXPECT_EQ(light->ConstantAttenuation(), 2);
  EXPECT_EQ(light->LinearAttenuation(), 0.5f);
  EXPECT_EQ(light->QuadraticAttenuation(), 0.25f);
  EXPECT_EQ(light->GetScattering(0), 0.2f);
  EXPECT_EQ(light->GetScattering(1), 1);
  EXPECT_EQ(light->GetScattering(2), 0.9f);
  EXPECT_EQ(light->GetScattering(3), 0.5f);
  ExpectPoint(light->Position()->Point(), {7, 8, 9});
  // The direction is taken over as rotation angles component by component, not turned into a
  // rotation that points along it.
  ExpectPoint(light->RotationAngle()->Point(), {0, 1, 0});
}

TEST(KorvaneLightTest, LightDescriptionExCarriesTheLightsOwnValues) {
  TObjectPtr<TKorvaneLight> light(TKorvaneLight::Create(nullptr));
  light->SetColor(0xFF00FF00);
  light->SetAmbient({0.2f, 0.2f, 0.2f, 1});
  light->SetIntensity(2);
  light->SetLinearAttenuation(0.125f);
  light->Position()->SetPoint({1, 2, 3});
  const TKorvaneShaderLight d = light->LightDescriptionEx();
  EXPECT_EQ(d.Ambient, (TAlphaColorF{0.2f, 0.2f, 0.2f, 1}));
  // Diffuse comes from the packed Color, here full green with full alpha. Specular,
  // ConstantAttenuation and Scattering were not set, so the checks on them expect start values.
  EXPECT_EQ(d.Diffuse, (TAlphaColorF{0, 1, 0, 1}));
  EXPECT_EQ(d.Specular, (TAlphaColorF{1, 1, 1, 1}));
  EXPECT_EQ(d.Intensity, 2);
  EXPECT_EQ(d.ConstantAttenuation, 1);
  EXPECT_EQ(d.LinearAttenuation, 0.125f);
  EXPECT_EQ(d.Scattering.Y, 0.0034f);
  EXPECT_EQ(d.Position.X, 1);
  EXPECT_EQ(d.Position.Z, 3);
  EXPECT_TRUE(d.IsEnabled());
}

TEST(KorvaneLightTest, LightUnderModelMeshAddsOneDefinitionAndFormLightOwnsItsOwn) {
  ModelFixture model;
  auto* light = TKorvaneLight::Create(model.Mesh.get());
  ASSERT_EQ(CountOf(model.Def->Lights()), 1);
  EXPECT_EQ(light->Def(), model.Def->Lights()->Items(0));
  // Without an owner there is no model list to join, so this light gets a definition of its own
  // and the model's count stays at 1.
  TObjectPtr<TKorvaneLight> onForm(TKorvaneLight::Create(nullptr));
  EXPECT_NE(onForm->Def(), nullptr);
  EXPECT_EQ(CountOf(model.Def->Lights()), 1);
}

TEST(KorvaneLightTest, FormKeepsValuesSetToZeroAndOmitsStartValues) {
  TObjectPtr<TKorvaneLight> fresh(TKorvaneLight::Create(nullptr));
  fresh->SetName("Fresh");
  const std::string freshText = WriteComponentToText(fresh.get());
  // Each word is searched as a substring, so "Attenuation" covers the constant, linear and
  // quadratic properties at once.
  for (const char* name : {"Intensity", "Attenuation", "Scattering"})
    EXPECT_EQ(freshText.find(name), std::string::npos) << freshText;

  TObjectPtr<TKorvaneLight> light(TKorvaneLight::Create(nullptr));
  light->SetName("Lamp");
  light->SetIntensity(0);
  // Zero differs from the start value of 1, so it must be written out. If zeros were skipped, the
  // light read back would keep its start value and 0 would silently turn into 1.
  light->SetConstantAttenuation(0);
  light->SetLinearAttenuation(0.5f);
  light->SetScattering(2, 0);
  light->SetScattering(3, 0);
  light->SetSpotCutOff(45);
  const std::string text = WriteComponentToText(light.get());
  TObjectPtr<TComponent> read(ReadComponentFromText(text, nullptr));
  auto* back = dynamic_cast<TKorvaneLight*>(read.get());
  ASSERT_NE(back, nullptr) << text;
  EXPECT_EQ(back->Intensity(), 0) << text;
  EXPECT_EQ(back->ConstantAttenuation(), 0);
  EXPECT_EQ(back->LinearAttenuation(), 0.5f);
  EXPECT_EQ(back->QuadraticAttenuation(), 0);
  // Index 0 was not touched, so it reads back as its start value, while indexes 2 and 3 keep their
  // explicit zeros.
  EXPECT_EQ(back->GetScattering(0), 0.1f);
  EXPECT_EQ(back->GetScattering(2), 0);
  EXPECT_EQ(back->GetScattering(3), 0);
  EXPECT_EQ(back->SpotCutOff(), 45);
}

}  // namespace CameraLightTestTypes
