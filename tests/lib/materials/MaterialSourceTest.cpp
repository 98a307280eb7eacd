// The default material source and its presets without a GPU: the defines
// each switch leaves, the texture slots and their order, the pool limit,
// design-time and run-time accessors, render-pass links, the user shader
// functions and storing a source with a form; the layered material's layers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/materials/Korvane.Material.Layered.h"
#include "lib/materials/Korvane.Material.Presets.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "platform/objects/Filer.h"

using namespace Korvane;

namespace MaterialSourceTestTypes {
// A form root that stores every component it owns.
class TSourceForm : public TComponent {
  KORVANE_CLASS(TSourceForm, TComponent)
 public:
  explicit TSourceForm(TComponent* AOwner) : TComponent(AOwner) {}
  // Hands every owned component to the writer, whichever root is asked for. The tests that store a
  // source rely on it to get the source into the form's text.
  void GetChildren(const TGetChildProc& AProc, TComponent*) override {
    for (int i = 0; i < ComponentCount(); ++i) AProc(Components(i));
  }
};
}  // namespace MaterialSourceTestTypes

using MaterialSourceTestTypes::TSourceForm;
KORVANE_IMPLEMENT_CLASS(TSourceForm, "Korvane.Test.MaterialSource")

namespace {

using V = std::vector<std::string>;

// Names in pool order. The tests compare whole vectors, so a slot in the wrong place fails just
// like a missing one.
V Slots(const TKorvaneDefaultMaterialSource& ASource) {
  V names;
  for (int i = 0; i < ASource.Bitmaps()->Count(); ++i) names.push_back(ASource.Bitmaps()->Items(i)->Name());
  return names;
}

// Reads the pool of the material instead of the source's bitmap pool. Comparing it with Slots
// shows whether the two have stayed in step.
V TextureSlots(const TKorvaneDefaultMaterialSource& ASource) {
  V names;
  TKorvaneTexturePool* pool = ASource.DefaultMaterial()->Textures();
  for (int i = 0; i < pool->Count(); ++i) names.push_back(pool->Items(i)->Name());
  return names;
}

// Both stages' defines of interest, as "NAME" for both, "NAME(fs)" for the
// fragment stage only and "NAME(vs)" for the vertex stage only.
V Defines(const TKorvaneDefaultMaterial& AMaterial) {
  // The result follows the order of this table, not the order in which the shaders define the
  // names. Expected lists must keep the same order, and a define that is not listed here goes
  // unnoticed.
  static const char* const names[] = {
      "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "USE_VERTEXCOLOR", "USE_COLORCLIP", "PHONG",
      "BLINNPHONG", "PBR", "DISPLACEMENT", "NORMALMAP", "BUMP", "SPECULARMAP", "POM", "POM_DISCARD", "PBR_TEX",
      "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO", "SHADOW", "SHADOWMAPPING",
      "VARIANCESHADOWMAPPING", "DEPTH", "REFLECTION", "REFRACTION", "ENVIRONMENT", "CLIPPINGPLANE"};
  V result;
  for (const char* n : names) {
    bool vs = AMaterial.VertexShaderNode()->Defined(n);
    bool fs = AMaterial.FragmentShaderNode()->Defined(n);
    if (vs && fs)
      result.push_back(n);
    else if (fs)
      result.push_back(std::string(n) + "(fs)");
    else if (vs)
      result.push_back(std::string(n) + "(vs)");
  }
  return result;
}

// Design mode is switched on after Create, so the constructor of T still runs in the run-time
// state and sets up its slots as usual. The result has no owner and is freed by the returned
// pointer.
template <class T>
TObjectPtr<TKorvaneDefaultMaterialSource> Make(bool ADesigning = false) {
  TObjectPtr<TKorvaneDefaultMaterialSource> source(T::Create(nullptr));
  if (ADesigning) source->SetDesigning(true);
  return source;
}

// Turns an action into the message it raised, so that one comparison covers both outcomes: an
// empty string means that nothing was raised. Only Exception is caught; anything else goes on to
// the test framework.
std::string Raised(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// The number in the text is the pool limit, so this has to change together with MaxPoolTextures.
const std::string PoolFull = "failed to add bitmap to pool - maximum number of textures in pool reached = 16";

// Holds a factory instead of a finished source, so each preset is built only when its case runs
// and no case can affect another.
struct TPresetCase {
  const char* Name;
  std::function<TObjectPtr<TKorvaneDefaultMaterialSource>()> Make;
  V Defines;
  V Slots;
};

// These eight slots come and go together with the shadow switch, in this order.
const V ShadowSlots = {"ShadowMapTexture0", "ShadowMapTexture1", "ShadowMapTexture2", "ShadowMapTexture3",
                       "ShadowMapTexture4", "ShadowMapTexture5", "ShadowMapTexture6", "ShadowMapTexture7"};

std::vector<TPresetCase> Presets() {
  const V lit = {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0(fs)"};
  const V bump = {"LIGHTING",   "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "BLINNPHONG",
                  "DISPLACEMENT", "NORMALMAP",  "BUMP"};
  // Slot order is part of what is expected: the bump map preset has its specular map first, while
  // PBR has it last. USE_TEXTURE0 reaches only the fragment stage in the Lambert, Phong and Blinn
  // rows, but both stages in the rows that have DISPLACEMENT.
  return {
      {"default", [] { return Make<TKorvaneDefaultMaterialSource>(); }, {"BLINNPHONG", "CLIPPINGPLANE"}, {}},
      {"vertex colour",
       [] { return Make<TKorvaneVertexColorMaterialSource>(); },
       {"LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR", "BLINNPHONG", "CLIPPINGPLANE"},
       {}},
      {"Lambert",
       [] { return Make<TKorvaneLambertMaterialSource>(); },
       {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0(fs)", "CLIPPINGPLANE"},
       {"Texture0"}},
      {"Phong",
       [] { return Make<TKorvanePhongMaterialSource>(); },
       {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0(fs)", "PHONG", "CLIPPINGPLANE"},
       {"Texture0"}},
      {"Blinn",
       [] { return Make<TKorvaneBlinnMaterialSource>(); },
       {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0(fs)", "BLINNPHONG", "CLIPPINGPLANE"},
       {"Texture0"}},
      {"normal map",
       [] { return Make<TKorvaneNormalMapMaterialSource>(); },
       {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "BLINNPHONG", "DISPLACEMENT", "NORMALMAP", "BUMP",
        "CLIPPINGPLANE"},
       {"Texture0", "NormalMapTexture", "DisplacementMapTexture"}},
      {"bump map",
       [] { return Make<TKorvaneBumpMapMaterialSource>(); },
       {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "BLINNPHONG", "DISPLACEMENT", "NORMALMAP", "BUMP",
        "SPECULARMAP", "CLIPPINGPLANE"},
       {"SpecularMapTexture", "Texture0", "NormalMapTexture", "DisplacementMapTexture"}},
      {"POM",
       [] { return Make<TKorvanePOMMaterialSource>(); },
       {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "BLINNPHONG", "DISPLACEMENT", "NORMALMAP", "BUMP",
        "POM", "POM_DISCARD", "CLIPPINGPLANE"},
       {"Texture0", "NormalMapTexture", "DisplacementMapTexture", "POMTexture"}},
      {"PBR",
       [] { return Make<TKorvanePBRMaterialSource>(); },
       {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "PBR", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM",
        "POM_DISCARD", "PBR_TEX(fs)", "PBR_TEX_ALBEDO(fs)", "PBR_TEX_METALLIC(fs)", "PBR_TEX_ROUGHNESS(fs)",
        "PBR_TEX_AO(fs)", "CLIPPINGPLANE"},
       {"Texture0", "NormalMapTexture", "DisplacementMapTexture", "POMTexture", "MetalnessTexture", "RoughnessTexture",
        "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"}},
  };
}

TEST(MaterialSourceTest, EveryPresetStartsWithItsDefinesAndSlotsInOrder) {
  for (const TPresetCase& c : Presets()) {
    TObjectPtr<TKorvaneDefaultMaterialSource> source = c.Make();
    // Defines reads both shader stages, so a define that is set in the wrong stage fails here
    // through its suffix.
    EXPECT_EQ(c.Defines, Defines(*source->DefaultMaterial())) << c.Name;
    EXPECT_EQ(c.Slots, Slots(*source)) << c.Name;
    // The material's texture pool follows the bitmap pool, entry for entry.
    EXPECT_EQ(c.Slots, TextureSlots(*source)) << c.Name;
  }
}

TEST(MaterialSourceTest, PresetValues) {
  auto pbr = Make<TKorvanePBRMaterialSource>();
  TKorvaneDefaultMaterial* m = pbr->DefaultMaterial();
  EXPECT_FLOAT_EQ(0.1f, m->NormalIntensity());
  // The PBR preset uses shading model 3; the Lambert preset, checked further down, uses 0.
  EXPECT_EQ(3, m->ShaderData().ShadingModel);
  EXPECT_EQ(TAlphaColorF::Create(0.03f, 0.03f, 0.03f, 1), m->Ambient());
  const TVector3D d = m->ShaderData().Material[0].Displacement;
  EXPECT_FLOAT_EQ(0.05f, d.X);
  EXPECT_FLOAT_EQ(0.5f, d.W);
  auto* pbrSource = static_cast<TKorvanePBRMaterialSource*>(pbr.get());
  EXPECT_TRUE(pbrSource->UseParallaxOcclusion());
  EXPECT_TRUE(pbrSource->ParallaxDiscardEdges());
  // Both switches start on, so turning them off proves that the setters take the defines out
  // again.
  pbrSource->SetUseParallaxOcclusion(false);
  pbrSource->SetParallaxDiscardEdges(false);
  EXPECT_FALSE(m->VertexShaderNode()->Defined("POM"));
  EXPECT_FALSE(m->FragmentShaderNode()->Defined("POM_DISCARD"));

  // The POM material keeps the property at 1; only the block starts at 0.1.
  auto pom = Make<TKorvanePOMMaterialSource>();
  EXPECT_FLOAT_EQ(1.0f, pom->DefaultMaterial()->NormalIntensity());
  EXPECT_FLOAT_EQ(50.0f, Make<TKorvanePhongMaterialSource>()->Shininess());
  EXPECT_EQ(0, Make<TKorvaneLambertMaterialSource>()->DefaultMaterial()->ShaderData().ShadingModel);

  // The vertex-colour preset never textures: switching texturing on changes
  // neither its switches nor its shader text.
  auto colour = Make<TKorvaneVertexColorMaterialSource>();
  // The whole shader text is kept, so any trace of the refused switch would show, not just a
  // changed define.
  const std::string text = colour->DefaultMaterial()->FragmentShaderNode()->ToString();
  colour->SetUseTexturing(true);
  EXPECT_FALSE(colour->UseTexturing());
  EXPECT_TRUE(colour->UseVertexColor());
  EXPECT_EQ(text, colour->DefaultMaterial()->FragmentShaderNode()->ToString());

  // Displacement components: X, Y, Z and the direction in W.
  auto normal = Make<TKorvaneNormalMapMaterialSource>();
  auto* n = static_cast<TKorvaneNormalMapMaterialSource*>(normal.get());
  // The steps give {1, 2, 3, 4}, then W becomes -1, then X becomes 7, which ends as {7, 2, 3, -1}.
  // Y is never set on its own and still reads 2.
  n->SetDisplacement(TVector3D{1, 2, 3, 4});
  n->SetDisplacementComponent(3, -1);
  n->SetDisplacementComponent(0, 7);
  EXPECT_EQ((TVector3D{7, 2, 3, -1}), normal->Displacement());
  EXPECT_FLOAT_EQ(2, n->DisplacementComponent(1));
}

TEST(MaterialSourceTest, SwitchesThroughTheSourceAddAndRemoveSlots) {
  auto source = Make<TKorvaneDefaultMaterialSource>();
  EXPECT_EQ(V{}, Slots(*source));
  source->SetUseTexture0(true);
  EXPECT_EQ(V{"Texture0"}, Slots(*source));
  EXPECT_EQ(V{"Texture0"}, TextureSlots(*source));
  source->SetShadows(true);
  // New slots go to the end: Texture0 stays first and the eight shadow maps follow, nine in all.
  V expected = {"Texture0"};
  expected.insert(expected.end(), ShadowSlots.begin(), ShadowSlots.end());
  EXPECT_EQ(expected, Slots(*source));
  EXPECT_EQ(expected, TextureSlots(*source));
  source->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping);
  // Changing the shadow method swaps defines in the shader but needs the same maps, so the slots
  // stay as they are.
  EXPECT_EQ(expected, Slots(*source));
  EXPECT_TRUE(source->DefaultMaterial()->FragmentShaderNode()->Defined("VARIANCESHADOWMAPPING"));
  // The switches go off in the reverse order, and each takes along only its own slots until both
  // pools are empty.
  source->SetShadows(false);
  source->SetUseTexture0(false);
  EXPECT_EQ(V{}, Slots(*source));
  EXPECT_EQ(V{}, TextureSlots(*source));

  // Reflections through the material refresh the slots too; environment
  // turns them off and brings its cube map.
  source->SetReflections(true);
  source->SetRefractions(true);
  EXPECT_EQ((V{"ReflectionTexture", "RefractionTexture"}), Slots(*source));
  source->SetEnvironment(true);
  // Only the cube map is left: switching the environment on has removed both the reflection and
  // the refraction slot.
  EXPECT_EQ(V{"EnvironmentTexture"}, Slots(*source));
  EXPECT_EQ(TKorvaneTextureKind::CubeMap, source->FindBitmapEntryByName("EnvironmentTexture")->TextureKind());
  EXPECT_TRUE(source->FindBitmapEntryByName("EnvironmentTexture")->IsDynamic());
}

TEST(MaterialSourceTest, APBRSourceCannotTakeShadowMapsAndStaysAsItWas) {
  auto source = Make<TKorvanePBRMaterialSource>();
  TKorvaneDefaultMaterial* m = source->DefaultMaterial();
  // Taken before the attempt, as the point of this test is that a refused switch leaves defines,
  // slots and shader text exactly as they were.
  const V defines = Defines(*m);
  const V slots = Slots(*source);
  const std::string fragmentText = m->FragmentShaderNode()->ToString();
  // The nine slots of the preset and the eight shadow maps would make 17, one over the limit of
  // 16, so the switch raises the pool's message.
  EXPECT_EQ(PoolFull, Raised([&] { source->SetShadows(true); }));
  EXPECT_FALSE(source->Shadows());
  EXPECT_EQ(defines, Defines(*m));
  EXPECT_EQ(slots, Slots(*source));
  EXPECT_EQ(slots, TextureSlots(*source));
  EXPECT_FALSE(m->AllowShadowMapTexture());
  // Comparing the full text also catches changes outside the defines that the helper looks for.
  EXPECT_EQ(fragmentText, m->FragmentShaderNode()->ToString());
  // The same for a method change while shadows are on elsewhere: nothing
  // switches on.
  EXPECT_EQ("", Raised([&] { source->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping); }));
  // With shadows off the new method needs no slots, so the change goes through without an error
  // and adds nothing.
  EXPECT_EQ(slots, Slots(*source));
}

TEST(MaterialSourceTest, AddBitmapLimitsNamesAndKinds) {
  auto source = Make<TKorvaneDefaultMaterialSource>();
  TKorvaneBitmapSlot slot;
  slot.Name = "Extra0";
  TKorvaneBitmapPoolEntry* first = source->AddBitmap(slot);
  EXPECT_EQ(TPixelFormatEx::RGBA8, first->InternalFormat());
  // The same kind: the slot is updated in place.
  slot.IsDynamic = true;
  // The same pointer comes back, so pointers that others hold to the entry stay good while a slot
  // is merely updated.
  EXPECT_EQ(first, source->AddBitmap(slot));
  EXPECT_TRUE(first->IsDynamic());
  // Another kind replaces it.
  slot.TextureKind = TKorvaneTextureKind::CubeMap;
  TKorvaneBitmapPoolEntry* cube = source->AddBitmap(slot);
  // The slot is replaced under its name, not added beside the old one. The earlier pointer is not
  // used again from here on.
  EXPECT_EQ(1, source->Bitmaps()->Count());
  EXPECT_EQ(TKorvaneTextureKind::CubeMap, cube->TextureKind());

  // Starts at 1 because Extra0 is there already, and ends with Extra15 in the sixteenth slot. The
  // slot record is still a dynamic cube map, so the later call for Extra3 finds the same kind and
  // updates in place.
  for (int i = 1; i < MaxPoolTextures; ++i) {
    slot.Name = "Extra" + std::to_string(i);
    source->AddBitmap(slot);
  }
  EXPECT_EQ(MaxPoolTextures, source->Bitmaps()->Count());
  slot.Name = "OneTooMany";
  EXPECT_EQ(PoolFull, Raised([&] { source->AddBitmap(slot); }));
  // An existing slot is only updated, also in a full pool.
  slot.Name = "Extra3";
  EXPECT_EQ("", Raised([&] { source->AddBitmap(slot); }));
  EXPECT_EQ(MaxPoolTextures, source->Bitmaps()->Count());
  EXPECT_EQ(MaxPoolTextures, source->DefaultMaterial()->Textures()->Count());
  // Switching texturing on needs a seventeenth slot: refused, nothing changes.
  EXPECT_EQ(PoolFull, Raised([&] { source->SetUseTexture0(true); }));
  // The switch itself is taken back as well, not just the slot that found no room.
  EXPECT_FALSE(source->UseTexture0());

  // A new, empty source, so that a full pool cannot be the reason for the errors below and the
  // name alone is what is refused.
  auto fresh = Make<TKorvaneDefaultMaterialSource>();
  slot.Name = "";
  EXPECT_EQ("failed to add bitmap to pool - no entry name supplied!", Raised([&] { fresh->AddBitmap(slot); }));
  slot.Name = "a b;";
  EXPECT_NE("", Raised([&] { fresh->AddBitmap(slot); }));
  // Neither refused name left an entry behind.
  EXPECT_EQ(0, fresh->Bitmaps()->Count());
}

// Describes one image property of some preset: how to build its source, how to read and write it,
// and the message expected when its slot is missing.
struct TAccessorCase {
  const char* Name;
  std::function<TObjectPtr<TKorvaneDefaultMaterialSource>(bool)> Make;
  std::function<TBitmap*(TKorvaneDefaultMaterialSource*)> Get;
  std::function<void(TKorvaneDefaultMaterialSource*, TBitmap*)> Set;
  std::string Message;
};

// Wraps the member functions of one preset class so that different classes fit into the same
// table. The casts hold because Make in the same case creates a T. Accessors inherited from the
// default source can be given too, as the first three cases do.
template <class T, class G, class S>
TAccessorCase Accessor(const char* AName, G AGet, S ASet, const char* AMessage) {
  return {AName, [](bool ADesigning) { return Make<T>(ADesigning); },
          [AGet](TKorvaneDefaultMaterialSource* ASource) { return (static_cast<T*>(ASource)->*AGet)(); },
          [ASet](TKorvaneDefaultMaterialSource* ASource, TBitmap* B) { (static_cast<T*>(ASource)->*ASet)(B); }, AMessage};
}

TEST(MaterialSourceTest, MissingSlotsReadNilWhileDesigningAndRaiseAtRunTime) {
  using D = TKorvaneDefaultMaterialSource;
  using P = TKorvanePBRMaterialSource;
  // Sources whose slot is missing: a vertex-colour source has none, and the
  // preset slots are taken away first.
  const std::vector<TAccessorCase> cases = {
      Accessor<TKorvaneVertexColorMaterialSource>("Texture", &D::Texture, &D::SetTexture,
                                                  "Texture0 not activated in material"),
      Accessor<TKorvaneVertexColorMaterialSource>("NormalMap", &D::NormalMap, &D::SetNormalMap,
                                                  "NormalMapTexture not activated in material"),
      Accessor<TKorvaneVertexColorMaterialSource>("DisplacementMap", &D::DisplacementMap, &D::SetDisplacementMap,
                                                  "DisplacementMapTexture not activated in material"),
      Accessor<TKorvaneBumpMapMaterialSource>(
          "bump SpecularMap", &TKorvaneBumpMapMaterialSource::SpecularMap,
          &TKorvaneBumpMapMaterialSource::SetSpecularMap,
          "TKorvaneBumpMapMaterialSource.GetSpecularMap not activated in material"),
      Accessor<TKorvanePOMMaterialSource>("ParallaxOcclusionMap", &TKorvanePOMMaterialSource::ParallaxOcclusionMap,
                                          &TKorvanePOMMaterialSource::SetParallaxOcclusionMap,
                                          "TKorvanePOMMaterialSource.ParallaxOcclusionMap not activated in material"),
      Accessor<P>("MetalnessTexture", &P::MetalnessTexture, &P::SetMetalnessTexture,
                  "TKorvanePBRMaterialSource.MetalnessTexture not activated in material"),
      Accessor<P>("RoughnessTexture", &P::RoughnessTexture, &P::SetRoughnessTexture,
                  "TKorvanePBRMaterialSource.RoughnessTexture not activated in material"),
      Accessor<P>("AmbientOcclusionTexture", &P::AmbientOcclusionTexture, &P::SetAmbientOcclusionTexture,
                  "TKorvanePBRMaterialSource.AmbientOcclusionTexture not activated in material"),
      Accessor<P>("EmissiveTexture", &P::EmissiveTexture, &P::SetEmissiveTexture,
                  "TKorvanePBRMaterialSource.EmissiveTexture not activated in material"),
      Accessor<P>("PBR SpecularMap", &P::SpecularMap, &P::SetSpecularMap,
                  "TKorvanePBRMaterialSource.GetSpecularMap not activated in material"),
  };
  TObjectPtr<TBitmap> image(TBitmap::Create(2, 2));
  image->Clear(0xFF102030);
  // Ten accessors, each in both modes, give twenty sources. Every round builds its own source,
  // because the steps below remove a slot from it.
  for (const TAccessorCase& c : cases) {
    for (bool designing : {false, true}) {
      TObjectPtr<TKorvaneDefaultMaterialSource> source = c.Make(designing);
      // With its slot the accessor reads and writes the slot's image.
      if (TKorvaneBitmapPoolEntry* entry = nullptr; source->Bitmaps()->Count() > 0) {
        // The slot is found through the getter: the entry whose bitmap it returns is the one the
        // accessor works on. That way the table needs no slot names. A vertex-colour source has no
        // slots and skips this part.
        for (int i = 0; i < source->Bitmaps()->Count() && !entry; ++i)
          if (c.Get(source.get()) == source->Bitmaps()->Items(i)->Bitmap()) entry = source->Bitmaps()->Items(i);
        ASSERT_NE(nullptr, entry) << c.Name;
        c.Set(source.get(), image.get());
        // The width of 2 comes from the assigned image, so the setter wrote to the very slot that
        // the getter reads.
        EXPECT_EQ(2, entry->Bitmap()->Width()) << c.Name;
        // Takes away the slot just used, so the checks below meet every source with its slot
        // missing.
        source->RemoveBitmap(entry->Name());
      }
      if (designing) {
        // While designing, the getter gives null and the setter does nothing, so a property can be
        // read and written without an error before its feature is switched on.
        EXPECT_EQ(nullptr, c.Get(source.get())) << c.Name;
        EXPECT_EQ("", Raised([&] { c.Set(source.get(), image.get()); })) << c.Name;
      } else {
        // The message is the same for reading and writing, also where its wording names only the
        // getter.
        EXPECT_EQ(c.Message, Raised([&] { c.Get(source.get()); })) << c.Name;
        EXPECT_EQ(c.Message, Raised([&] { c.Set(source.get(), image.get()); })) << c.Name;
      }
    }
  }

  // Setting Texture: at run time texturing must be switched on first; while
  // designing without the switch nothing is assigned.
  auto source = Make<TKorvaneDefaultMaterialSource>();
  EXPECT_EQ("Texture0 not activated in material", Raised([&] { source->SetTexture(image.get()); }));
  source->SetUseTexture0(true);
  source->SetTexture(image.get());
  EXPECT_EQ(2, source->FindBitmapByName("Texture0")->Width());
  auto designed = Make<TKorvaneDefaultMaterialSource>(true);
  designed->SetTexture(image.get());
  // The setter dropped the image without an error and did not create the slot on its own.
  EXPECT_EQ(V{}, Slots(*designed));
}

TEST(MaterialSourceTest, RemovingALinkedPassClearsEveryInputHoldingIt) {
  auto source = Make<TKorvaneDefaultMaterialSource>();
  TObjectPtr<TKorvaneRenderPassController> shadow(TKorvaneRenderPassSMStoreDepth::Create(nullptr));
  TObjectPtr<TKorvaneRenderPassController> depth(TKorvaneRenderPassCustomDepth::Create(nullptr));
  TObjectPtr<TKorvaneRenderPassController> other(TKorvaneRenderPassReflection::Create(nullptr));
  // The same pass goes into two inputs, here and with the depth pass below, to show that clearing
  // does not stop at the first match.
  source->SetMainShadowMapPass(shadow.get());
  source->SetShadowMapPass(3, shadow.get());
  source->SetDepthPass(depth.get());
  source->SetReflectionPass(other.get());
  source->SetRefractionPass(depth.get());
  // Linking a depth pass is what sets DEPTH, and its slot is made along with it.
  EXPECT_TRUE(source->DefaultMaterial()->FragmentShaderNode()->Defined("DEPTH"));
  // Linking passes switches no other define.
  EXPECT_FALSE(source->Reflections());
  // The depth slot comes with the define.
  EXPECT_EQ(V{"DepthTexture"}, Slots(*source));

  // Frees the pass while the source still links to it. The source has to drop both links, or its
  // getters would return a dangling pointer.
  shadow.reset();
  EXPECT_EQ(nullptr, source->MainShadowMapPass());
  EXPECT_EQ(nullptr, source->GetShadowMapPass(3));
  depth.reset();
  EXPECT_EQ(nullptr, source->DepthPass());
  EXPECT_EQ(nullptr, source->RefractionPass());
  // Losing the depth pass undoes all that linking it had done: the define and the slot go too.
  EXPECT_FALSE(source->DefaultMaterial()->FragmentShaderNode()->Defined("DEPTH"));
  EXPECT_EQ(V{}, Slots(*source));
  // A pass that still lives keeps its link, so only the inputs that held the freed ones were
  // cleared.
  EXPECT_EQ(other.get(), source->ReflectionPass());
  // Unlinking stops the notifications: freeing the source first is safe.
  source->SetReflectionPass(nullptr);
  // Here the order is turned round: the source goes first and the pass, unlinked by now, outlives
  // it.
  source.reset();
  other.reset();
}

TEST(MaterialSourceTest, UserFunctionsRebuildTheShaders) {
  auto source = Make<TKorvaneLambertMaterialSource>();
  TObjectPtr<TStrings> lines(TStrings::Create());
  lines->Add("void SurfaceShader(inout TLocals DATA){");
  lines->Add("  DATA.Alpha = 0.25;");
  lines->Add("}");
  source->SetSurfaceShader(lines.get());
  // The user's line must appear in the generated text, which shows that setting the function
  // rebuilt the fragment shader.
  EXPECT_NE(std::string::npos, source->DefaultMaterial()->FragmentShaderNode()->ToString().find("DATA.Alpha = 0.25;"));
  EXPECT_TRUE(source->DefaultMaterial()->UpdateShaderProgram());
  lines->SetStrings(1, "  DATA.TexCoord0 *= 3.0;");
  source->SetVertexShader(lines.get());
  EXPECT_NE(std::string::npos, source->DefaultMaterial()->VertexShaderNode()->ToString().find("*= 3.0;"));
}

TEST(MaterialSourceTest, ASourceIsStoredWithItsForm) {
  TObjectPtr<TSourceForm> form(TSourceForm::Create(nullptr));
  // The form owns the source, so a plain pointer is enough and the test does not free it.
  auto* source = TKorvaneLambertMaterialSource::Create(form.get());
  // The name is what FindComponent looks for in the copy that is read back.
  source->SetName("Sphere1");
  source->SetShininess(12);
  source->SetColor(0xFF336699);
  source->SetShadows(true);
  // Edits the source's own list in place instead of assigning a new one, so the stored text has to
  // come from that list.
  source->SurfaceShader()->SetStrings(1, "  DATA.Alpha = 0.5;");
  source->SetTextureTiling(0, TPointF{2, 3});
  const std::string text = WriteComponentToText(form.get());
  ASSERT_NE(std::string::npos, text.find("'  DATA.Alpha = 0.5;'")) << text;

  TObjectPtr<TSourceForm> copy(TSourceForm::Create(nullptr));
  ReadComponentFromText(text, copy.get());
  // Gives null both when the component is missing and when it came back as another class, so the
  // check below covers the two.
  auto* read = dynamic_cast<TKorvaneLambertMaterialSource*>(copy->FindComponent("Sphere1"));
  ASSERT_NE(nullptr, read) << text;
  EXPECT_FLOAT_EQ(12, read->Shininess());
  EXPECT_EQ(0xFF336699u, read->Color());
  EXPECT_TRUE(read->Shadows());
  EXPECT_EQ("  DATA.Alpha = 0.5;", read->SurfaceShader()->Strings(1));
  // Texture0 and the eight shadow maps: the slots come back because the stored switches are
  // applied again on reading, in the bitmap pool and in the material's pool alike.
  EXPECT_EQ(Slots(*source), Slots(*read));
  EXPECT_EQ(Slots(*source), TextureSlots(*read));
  EXPECT_EQ((TPointF{2, 3}), read->GetTextureTiling(0));
  // Reading the function back is not enough; it must also have been built into the shader of the
  // copy.
  EXPECT_NE(std::string::npos, read->DefaultMaterial()->FragmentShaderNode()->ToString().find("DATA.Alpha = 0.5;"));
}

TEST(MaterialSourceTest, SlotImagesAreStoredWithTheForm) {
  TObjectPtr<TSourceForm> form(TSourceForm::Create(nullptr));
  auto* source = TKorvaneNormalMapMaterialSource::Create(form.get());
  source->SetName("Wall");
  // The two images differ in size and colour, and the second is not square, so a swap of slots or
  // of width and height would be noticed.
  TObjectPtr<TBitmap> colour(TBitmap::Create(4, 4));
  colour->Clear(0xFF204060);
  TObjectPtr<TBitmap> bumps(TBitmap::Create(2, 3));
  bumps->Clear(0xFF8080FF);
  source->SetTexture(colour.get());
  source->SetNormalMap(bumps.get());
  const std::string text = WriteComponentToText(form.get());

  TObjectPtr<TSourceForm> copy(TSourceForm::Create(nullptr));
  ReadComponentFromText(text, copy.get());
  auto* read = dynamic_cast<TKorvaneNormalMapMaterialSource*>(copy->FindComponent("Wall"));
  ASSERT_NE(nullptr, read) << text;
  EXPECT_EQ(Slots(*source), Slots(*read));
  TBitmap* texture = read->Texture();
  // Stops the test on a wrong size, as the pixel read below needs an image that covers column 1
  // and row 2.
  ASSERT_EQ(4, texture->Width()) << text;
  ASSERT_EQ(4, texture->Height());
  TBitmapData data;
  // Pixels can only be read between Map and Unmap, so the test stops if mapping fails and unmaps
  // once the value is read.
  ASSERT_TRUE(texture->Map(TMapAccess::Read, data));
  EXPECT_EQ(0xFF204060u, data.GetPixel(1, 2));
  texture->Unmap(data);
  EXPECT_EQ(2, read->NormalMap()->Width());
  EXPECT_EQ(3, read->NormalMap()->Height());
  // A slot without an image stays empty.
  EXPECT_TRUE(read->DisplacementMap()->IsEmpty());
}

TEST(MaterialSourceTest, LayersFollowTheirSources) {
  TObjectPtr<TKorvaneLayeredMaterialSource> layered(TKorvaneLayeredMaterialSource::Create(nullptr));
  auto* material = static_cast<TKorvaneLayeredMaterial*>(layered->Material());
  EXPECT_EQ(0, material->GetMaterialsCount());
  // An index outside the list gives null instead of raising: here with no layers at all, and below
  // with 2 and -1 for two layers, whose valid indexes are 0 and 1.
  EXPECT_EQ(nullptr, material->GetMaterialItem(nullptr, 0));
  auto a = Make<TKorvaneLambertMaterialSource>();
  auto b = Make<TKorvanePhongMaterialSource>();
  layered->AddLayer("a", a.get());
  layered->AddLayer("b", b.get());
  EXPECT_EQ(2, material->GetMaterialsCount());
  EXPECT_EQ(nullptr, material->GetMaterialItem(nullptr, 2));
  EXPECT_EQ(nullptr, material->GetMaterialItem(nullptr, -1));
  // Freeing a source empties its layer but does not remove it. Layer 0 stays without a material,
  // so "b" keeps index 1.
  a.reset();
  EXPECT_EQ(nullptr, material->GetMaterialItem(nullptr, 0)->Material());
  EXPECT_EQ(b.get(), material->GetMaterialItem(nullptr, 1)->Material());
  EXPECT_EQ("b", layered->Materials()->Items(1)->Name());

  TObjectPtr<TKorvaneLayeredMaterialSource> second(TKorvaneLayeredMaterialSource::Create(nullptr));
  auto* other = static_cast<TKorvaneLayeredMaterial*>(second->Material());
  // Each layered material has shader names of its own. With shared names, freeing one material
  // would take the registered shaders away from the other.
  EXPECT_NE(material->VertexShaderName(), other->VertexShaderName());
  EXPECT_NE(material->PixelShaderName(), other->PixelShaderName());
  EXPECT_NE(nullptr, TShaderManager::GetShader(other->VertexShaderName()));
  // Copied into a string, because the material that gives the name is gone once the second source
  // is freed.
  const std::string name = other->VertexShaderName();
  second.reset();
  // The shader leaves the manager together with its material, so nothing stays registered under
  // the old name.
  EXPECT_EQ(nullptr, TShaderManager::GetShader(name));
  // Frees the last linked source while the layered one still lives, the same order that left an
  // empty layer for "a".
  b.reset();
}

}  // namespace
