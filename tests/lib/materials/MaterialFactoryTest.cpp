// The material factory of models: the sources it makes for each kind of
// material definition, what it shares and the shininess rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "lib/materials/Korvane.Material.Factory.h"
#include "lib/materials/Korvane.Material.Layered.h"
#include "lib/materials/Korvane.Material.Presets.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/objects/Filer.h"

namespace MaterialFactoryTestTypes {

using namespace Korvane;

// A texture of one colour in AChannel, its asset owned by the texture.
void AddTexture(TMaterialDef* ADef, TColorChannelDef AChannel, TAlphaColor AColor) {
  // The bitmap is not freed here, since the asset keeps the pixels it imports. Its side of 2 is
  // what the bump map check below reads back as the normal map's width.
  TBitmap* pixels = TBitmap::Create(2, 2);
  pixels->Clear(AColor);
  auto* asset = TKorvaneTextureAsset::Create(nullptr);
  asset->ImportFromCachedBitmap("t.png", pixels);
  ADef->AddTexture(AChannel, asset, true);
}

// The expected values show two ranges. Below 1 the value is multiplied by 100 and rounded up, so
// 0.123f gives 12.3 and then 13. From 1 on it is only rounded up, so 7.2f gives 8 and 1 stays 1.
// The product must be rounded to Single first: 0.07f is slightly more than 0.07, so a Double
// product is about 7.00000003 and its ceiling 8, while the Single product is exactly 7.
TEST(MaterialFactoryTest, ShininessTakesTheSingleProductBeforeTheCeiling) {
  const std::pair<Single, Single> cases[] = {{0.07f, 7},  {0.14f, 14}, {0.5f, 50}, {0.123f, 13},
                                             {7.2f, 8},   {1, 1},      {0, 0}};
  for (auto [specPow, shininess] : cases) EXPECT_EQ(shininess, TKorvaneMaterial::ShininessOf(specPow)) << specPow;
  // The definition's value reaches the source.
  TObjectPtr<TKorvaneModel> owner(TKorvaneModel::Create(nullptr));
  TObjectPtr<TMaterialDef> def(new TMaterialDef(nullptr, "m"));
  def->SetKind(mkPhong);
  def->SpecPow = 0.07f;
  // The cast also checks the class: a source of another family gives null and stops the test at
  // the assertion. The source belongs to the owner, so it is not freed here.
  auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), def.get()));
  ASSERT_NE(nullptr, source);
  EXPECT_EQ(7, source->Shininess());
}

TEST(MaterialFactoryTest, KindsChooseTheirPresetsTaggedParentedAndNotStored) {
  struct Case {
    TMaterialDefKind Kind;
    TClass Class;
  };
  // Three kinds share the Lambert preset, and mkCustom gets the default source class itself rather
  // than one of the presets. A new kind needs its own row here.
  const Case cases[] = {{mkDefault, TKorvaneLambertMaterialSource::ClassInfo()},
                        {mkColor, TKorvaneLambertMaterialSource::ClassInfo()},
                        {mkLambert, TKorvaneLambertMaterialSource::ClassInfo()},
                        {mkPhong, TKorvanePhongMaterialSource::ClassInfo()},
                        {mkBlinnPhong, TKorvaneBlinnMaterialSource::ClassInfo()},
                        {mkNormalMap, TKorvaneNormalMapMaterialSource::ClassInfo()},
                        {mkBumpMap, TKorvaneBumpMapMaterialSource::ClassInfo()},
                        {mkLayered, TKorvaneLayeredMaterialSource::ClassInfo()},
                        {mkVertexColor, TKorvaneVertexColorMaterialSource::ClassInfo()},
                        {mkCustom, TKorvaneDefaultMaterialSource::ClassInfo()},
                        {mkPBR, TKorvanePBRMaterialSource::ClassInfo()}};
  TObjectPtr<TKorvaneModel> owner(TKorvaneModel::Create(nullptr));
  owner->SetName("Owner");
  for (const Case& c : cases) {
    TObjectPtr<TMaterialDef> def(new TMaterialDef(nullptr, "m"));
    def->SetKind(c.Kind);
    TMaterialSource* source = TKorvaneMaterial::CreateMaterial(owner.get(), def.get());
    ASSERT_NE(nullptr, source) << c.Kind;
    // Comparing the class references demands the exact class. A dynamic_cast would also accept a
    // descendant and miss a wrongly chosen preset.
    EXPECT_EQ(c.Class, source->ClassType()) << c.Kind;
    EXPECT_EQ(def.get(), source->TagObject());
    EXPECT_EQ(owner.get(), source->Owner());
    EXPECT_EQ(owner.get(), source->Parent());
    EXPECT_FALSE(source->Stored());
    // The source is tagged with the definition, which ends with this iteration, so the source has
    // to go first.
    source->Free();
  }
  // A null definition is a valid argument and gives no source. The cast gives the bare null its
  // pointer type.
  EXPECT_EQ(nullptr, TKorvaneMaterial::CreateMaterial(owner.get(), static_cast<TMaterialDef*>(nullptr)));
  // Sources built by the factory are not written with their owner.
  TMaterialDef* kept = new TMaterialDef(nullptr, "kept");
  // The result is left to the owner, which the next check writes out as text. The preset class
  // names all end in the searched word, so one search covers whichever class was made.
  TKorvaneMaterial::CreateMaterial(owner.get(), kept);
  EXPECT_EQ(std::string::npos, WriteComponentToText(owner.get()).find("MaterialSource"));
  // The owner frees the source first, because the source's tag still points to the definition
  // deleted next.
  owner.reset();
  delete kept;
}

TEST(MaterialFactoryTest, TexturesSwitchesAndTheirAbsence) {
  TObjectPtr<TKorvaneModel> owner(TKorvaneModel::Create(nullptr));
  // A bump map without a diffuse texture switches texturing off.
  TObjectPtr<TMaterialDef> bump(new TMaterialDef(nullptr, "bump"));
  bump->SetKind(mkBumpMap);
  AddTexture(bump.get(), TColorChannelDef::Normal, 0xFFFF8080);
  auto* b = static_cast<TKorvaneBumpMapMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), bump.get()));
  EXPECT_FALSE(b->UseTexturing());
  // The normal map still arrives although texturing is off: the switch follows the diffuse texture
  // alone.
  EXPECT_EQ(2, b->NormalMap()->Width());

  // PBR: an emissive texture makes the emissive colour white; without one
  // the definition's colour stays.
  TObjectPtr<TMaterialDef> pbr(new TMaterialDef(nullptr, "pbr"));
  pbr->SetKind(mkPBR);
  pbr->Emissive = TAlphaColorF::Create(0.25f, 0, 0, 1);
  // Built before any texture is added, so it shows the untextured case. The same definition is
  // extended below and built a second time.
  auto* plain = static_cast<TKorvanePBRMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), pbr.get()));
  EXPECT_FALSE(plain->UsePBREmissiveTexture());
  EXPECT_FLOAT_EQ(0.25f, plain->EmissiveF().R);
  // The texture is green and the definition's colour a dark red, so the white expected below can
  // come from neither of them.
  AddTexture(pbr.get(), TColorChannelDef::Emissive, 0xFF00FF00);
  AddTexture(pbr.get(), TColorChannelDef::Diffuse, 0xFFFFFFFF);
  auto* lit = static_cast<TKorvanePBRMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), pbr.get()));
  EXPECT_TRUE(lit->UsePBREmissiveTexture());
  EXPECT_TRUE(lit->UsePBRAlbedoTexture());
  // Red rises from 0.25 to 1 and green from 0 to 1. Checking both tells white from a merely
  // brightened red.
  EXPECT_FLOAT_EQ(1, lit->EmissiveF().R);
  EXPECT_FLOAT_EQ(1, lit->EmissiveF().G);

  // Layers: one source per sub-definition, tagged with it.
  TObjectPtr<TMaterialDef> layered(new TMaterialDef(nullptr, "layers"));
  layered->SetKind(mkLayered);
  auto* first = new TMaterialDef(nullptr, "a");
  first->SetKind(mkPhong);
  auto* second = new TMaterialDef(nullptr, "b");
  // The order of these calls fixes the layer indices: the Phong definition becomes item 0, and the
  // one left at its default kind item 1.
  layered->AddLayeredMaterial(first);
  layered->AddLayeredMaterial(second);
  auto* l = static_cast<TKorvaneLayeredMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), layered.get()));
  ASSERT_EQ(2, l->Materials()->Count());
  auto* layer0 = static_cast<TKorvaneLayeredMaterialItem*>(l->Materials()->Items(0));
  ASSERT_NE(nullptr, layer0->Material());
  EXPECT_EQ(first, layer0->Material()->TagObject());
  EXPECT_EQ(TKorvanePhongMaterialSource::ClassInfo(), layer0->Material()->ClassType());
  // Locals are destroyed in reverse order, so the definitions would go before the owner declared
  // above them. Resetting the owner here frees its sources while the definitions they are tagged
  // with still exist.
  owner.reset();

  // Without an owner the layers' sources go with the layered source (a
  // leak fails under the leak checker).
  TObjectPtr<TMaterialSource> alone(TKorvaneMaterial::CreateMaterial(nullptr, layered.get()));
  auto* lone = static_cast<TKorvaneLayeredMaterialSource*>(alone.get());
  ASSERT_EQ(2, lone->Materials()->Count());
  TMaterialSource* sub = static_cast<TKorvaneLayeredMaterialItem*>(lone->Materials()->Items(1))->Material();
  ASSERT_NE(nullptr, sub);
  // With no owner passed in, the layered source itself owns the sources of its layers, which is
  // why freeing it is enough.
  EXPECT_EQ(lone, sub->Owner());
  alone.reset();
}

// The wrap modes a texture definition reads reach the source's texture, from
// an asset's shared bitmap (decoded from a file) and from a copy (a
// standalone asset holding its pixels).
TEST(MaterialFactoryTest, TheDefinitionsWrapModesReachTheTexture) {
  // The process id keeps test runs in parallel from writing and removing each other's file.
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("korvane-wrap-" + std::to_string(::getpid()) + ".png")).string();
  TBitmap* pixels = TBitmap::Create(2, 2);
  pixels->Clear(0xFF336699);
  pixels->SaveToFile(file);
  // Only the file is needed from here on, so this bitmap is freed by the test, unlike the cached
  // one below, which is handed to an asset.
  pixels->Free();
  TObjectPtr<TKorvaneModel> owner(TKorvaneModel::Create(nullptr));
  for (bool standalone : {false, true}) {
    SCOPED_TRACE(standalone ? "copy" : "shared");
    TObjectPtr<TMaterialDef> def(new TMaterialDef(nullptr, "m"));
    def->SetKind(mkPhong);
    auto* asset = TKorvaneTextureAsset::Create(nullptr);
    if (standalone) {
      TBitmap* cached = TBitmap::Create(2, 2);
      cached->Clear(0xFF336699);
      asset->ImportFromCachedBitmap(file, cached);
    } else {
      // No stream is passed, so the pixels come from the file written above.
      asset->ImportFromStream(file, nullptr, {});
    }
    TTextureDef* texture = def->AddTexture(TColorChannelDef::Diffuse, asset, true);
    std::unique_ptr<TJSONValue> json =
        TJSONObject::ParseJSONValue("{\"WrapS\":\"mirrored_repeat\",\"WrapT\":\"clamp_to_border\"}");
    // The modes must be read before the source is created, as the factory takes them from the
    // definition. The two axes get different modes so that swapping them would fail.
    texture->FromJSON(nullptr, dynamic_cast<TJSONObject*>(json.get()));
    auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), def.get()));
    ASSERT_NE(nullptr, source);
    auto* bitmap = dynamic_cast<TKorvaneTextureBitmap*>(source->Texture());
    ASSERT_NE(nullptr, bitmap);
    EXPECT_EQ(2, bitmap->Width());
    EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, bitmap->WrapS);
    EXPECT_EQ(TKorvaneTextureWrap::ClampToBorder, bitmap->WrapT);
    if (!standalone) {
      // The asset decoded a texture bitmap, which the definition set up.
      auto* shared = dynamic_cast<TKorvaneTextureBitmap*>(asset->Bitmap());
      ASSERT_NE(nullptr, shared);
      EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, shared->WrapS);
    }
    // Freed in each round, before the definition it is tagged with goes out of scope.
    source->Free();
  }
  std::filesystem::remove(file);
}

TEST(MaterialFactoryTest, MeshesOfOneModelShareASourceByReference) {
  TObjectPtr<TModelDef> model(TModelDef::Create());
  auto* material = new TMaterialDef(model.get(), "paint");
  material->SetKind(mkLambert);
  // Three references to compare: one with its definition already resolved, one with only a
  // matching id, and one whose id the model does not have.
  TObjectPtr<TMaterialRefDef> byRef(new TMaterialRefDef());
  byRef->SetId("paint");
  byRef->SetReference(material);
  TObjectPtr<TMaterialRefDef> byId(new TMaterialRefDef());
  byId->SetId("paint");
  TObjectPtr<TMaterialRefDef> missing(new TMaterialRefDef());
  missing->SetId("none");

  TObjectPtr<TKorvaneModel> scene(TKorvaneModel::Create(nullptr));
  // Both meshes sit under the same scene model, which is the setting in which a source is shared.
  TKorvaneMesh* one = TKorvaneMesh::Create(scene.get());
  one->SetParent(scene.get());
  TKorvaneMesh* two = TKorvaneMesh::Create(scene.get());
  two->SetParent(scene.get());
  TMaterialSource* first = TKorvaneMaterial::CreateMaterial(one, model.get(), byRef.get());
  ASSERT_NE(nullptr, first);
  // The shared source belongs to the mesh that asked first, not to the model, so its life ends
  // with that mesh.
  EXPECT_EQ(one, first->Owner());
  // The other mesh of the model finds it; a resolved reference without an
  // owner, or one found by id, builds a new one.
  EXPECT_EQ(first, TKorvaneMaterial::CreateMaterial(two, model.get(), byRef.get()));
  // Without an owner nobody else frees the result, so the caller does.
  TMaterialSource* free = TKorvaneMaterial::CreateMaterial(nullptr, model.get(), byRef.get());
  EXPECT_NE(first, free);
  free->Free();
  TMaterialSource* fromId = TKorvaneMaterial::CreateMaterial(two, model.get(), byId.get());
  EXPECT_NE(first, fromId);
  // The source is new, yet its tag is the same definition: the id was looked up in the model.
  EXPECT_EQ(material, fromId->TagObject());
  EXPECT_EQ(nullptr, TKorvaneMaterial::CreateMaterial(two, model.get(), missing.get()));
  // A null model gives no source, even when the reference already holds its definition.
  EXPECT_EQ(nullptr, TKorvaneMaterial::CreateMaterial(two, nullptr, byRef.get()));
  scene.reset();
}

// The factory sets a new source's switches with the material's builds held
// back: what it hands out carries the texts of its final switches, the same
// as building them again.
TEST(MaterialFactoryTest, SourcesComeWithTheTextsOfTheirFinalSwitches) {
  TObjectPtr<TKorvaneModel> owner(TKorvaneModel::Create(nullptr));
  struct Case {
    TMaterialDefKind Kind;
    bool Texture, Reflection, Clipping, Cutoff;
  };
  // The columns after the kind are texture, reflection, clipping and alpha cutoff. The rows run
  // from all switches off to all on, with mixtures between, since each combination can give a
  // different text.
  const Case cases[] = {{mkLambert, false, false, false, false}, {mkPhong, true, true, false, true},
                        {mkBlinnPhong, false, false, true, false}, {mkColor, false, true, true, true},
                        {mkVertexColor, false, false, false, false}, {mkNormalMap, true, false, false, true},
                        {mkBumpMap, true, true, false, false},      {mkPBR, true, false, true, false},
                        {mkCustom, true, true, true, true}};
  for (const Case& c : cases) {
    TObjectPtr<TMaterialDef> def(new TMaterialDef(nullptr, "m"));
    def->SetKind(c.Kind);
    def->UseReflection = c.Reflection;
    def->UseClipping = c.Clipping;
    def->UseAlphaCutoff = c.Cutoff;
    if (c.Texture) AddTexture(def.get(), TColorChannelDef::Diffuse, 0xFF336699);
    auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), def.get()));
    ASSERT_NE(nullptr, source) << static_cast<int>(c.Kind);
    TKorvaneDefaultMaterial* m = source->DefaultMaterial();
    // A material still holding its builds back would not rebuild on the change below, and the
    // comparison would prove nothing.
    ASSERT_FALSE(m->Updating());
    EXPECT_TRUE(m->UpdateShaderProgram());
    // The texts are copied before the rebuild, so the later calls compare old with new.
    const std::string vertex = m->VertexShaderSource().CodeText();
    const std::string fragment = m->FragmentShaderSource().CodeText();
    // The counts are compared as well, so a rebuild that registers a texture twice or loses one is
    // noticed.
    const size_t textures = m->FragmentShaderSource().Variables.size();
    const Integer pooled = m->ShaderData().Material[0].PoolTextures;
    // Forces the second build, with no switch altered since the factory finished.
    m->Change();
    EXPECT_EQ(vertex, m->VertexShaderSource().CodeText()) << static_cast<int>(c.Kind);
    EXPECT_EQ(fragment, m->FragmentShaderSource().CodeText()) << static_cast<int>(c.Kind);
    EXPECT_EQ(textures, m->FragmentShaderSource().Variables.size()) << static_cast<int>(c.Kind);
    EXPECT_EQ(pooled, m->ShaderData().Material[0].PoolTextures) << static_cast<int>(c.Kind);
  }
}

}  // namespace MaterialFactoryTestTypes
