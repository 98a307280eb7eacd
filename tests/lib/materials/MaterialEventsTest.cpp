// The material table (MaterialTable.h) on the framework's classes of
// material: the default material and its presets, the particle, layered
// and sky-box materials and the render passes' materials, each alone and
// made by its source, through the setters of the class and of its source.
// The default material's switches that need texture slots refresh the
// source's bitmap pool, which reports its change too; the source's setters
// go on with the slots after the material's.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "lib/animation/Korvane.Material.Particle.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "lib/materials/Korvane.Material.Layered.h"
#include "lib/materials/Korvane.Material.Presets.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/rendering/Korvane.Controller.Passes.Bokeh.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Controller.Passes.FXAA.h"
#include "lib/rendering/Korvane.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Korvane.Controller.Passes.ShadowMap.h"
#include "lib/rendering/Korvane.Controller.Passes.Voxelize.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "platform/objects/Messages.h"
#include "platform/objects/PersistentStrings.h"
#include "platform/scene3d/MaterialTable.h"

using namespace Korvane;
using MaterialTable::Setter;
using MaterialTable::SourceSetter;
using MaterialTable::TRoad;
using MaterialTable::TSubject;

namespace {

// Twenty-five class names under TMaterial, the same names in the same order as the entries of
// Subjects(). Each entry there joins a class to a list of roads, and each pairing of a class with
// one of its roads is a test of its own that goes through MaterialTable::Run. A class added here
// needs an entry there too, with the roads of its own setters on top of MaterialRoads().
const TTabledClasses kMaterialClasses{
    "TMaterial",
    {"TKorvaneDefaultMaterial", "TKorvaneVertexColorMaterial", "TKorvaneLambertMaterial", "TKorvanePhongMaterial",
     "TKorvaneBlinnMaterial", "TKorvaneNormalMapMaterial", "TKorvaneBumpMapMaterial", "TKorvanePOMMaterial",
     "TKorvanePBRMaterial", "TKorvaneParticleMaterial", "TKorvaneLayeredMaterial", "TKorvaneSkyBoxMaterial",
     "TKorvaneRenderPassMaterial", "TBlurMaterial", "TEmissiveBlurMaterial", "TGlobalIllumBlurMaterial",
     "TVSMBlurMaterial", "TBokehMaterial", "TCustomDepthMaterial", "TSMStoreDepthMaterial", "TVSMStoreDepthMaterial",
     "TDeferredCompositeMaterial", "TFXAAMaterial", "TGlobalIllumMaterial", "TVoxelizeMaterial"}};

using TDefault = TKorvaneDefaultMaterial;
using TDefaultSource = TKorvaneDefaultMaterialSource;
using TArm = const std::function<void()>&;

// The setters of the default material and of its source that report a
// change, each on every class of default material; with ATextured, the
// roads of the first texture's slot too (the vertex-colour material has
// none).
std::vector<TRoad> DefaultRoads(bool ATextured) {
  // Starts from the roads that the subjects in this table share and appends the default material's
  // own: 30 of them, or 32 with ATextured. The order matters only for the index in the test
  // parameter; the roads do not build on one another.
  std::vector<TRoad> roads = MaterialTable::MaterialRoads();
  // Wraps a plain setter call as a road on the material. The roads vector is captured by
  // reference, so this helper must not outlive the function.
  const auto add = [&](const char* AName, std::function<void(TDefault*)> ASet) {
    roads.push_back(Setter<TDefault>(AName, std::move(ASet)));
  };
  add("shading model", [](TDefault* M) { M->SetShadingModel(smPBR); });
  // The switches are flipped rather than set to a fixed value, because the presets may start with
  // different defaults: setting true where the value is already true would be no change, and the
  // road would have nothing to report.
  add("lighting", [](TDefault* M) { M->SetUseLighting(!M->UseLighting()); });
  add("specular", [](TDefault* M) { M->SetUseSpecular(!M->UseSpecular()); });
  add("texturing", [](TDefault* M) { M->SetUseTexturing(!M->UseTexturing()); });
  add("texture 0", [](TDefault* M) { M->SetUseTexture0(!M->UseTexture0()); });
  add("PBR albedo texture", [](TDefault* M) { M->SetUsePBRAlbedoTexture(!M->UsePBRAlbedoTexture()); });
  add("PBR metallic texture", [](TDefault* M) { M->SetUsePBRMetallicTexture(!M->UsePBRMetallicTexture()); });
  add("PBR roughness texture", [](TDefault* M) { M->SetUsePBRRoughnessTexture(!M->UsePBRRoughnessTexture()); });
  add("PBR AO texture", [](TDefault* M) { M->SetUsePBRAOTexture(!M->UsePBRAOTexture()); });
  add("PBR emissive texture", [](TDefault* M) { M->SetUsePBREmissiveTexture(!M->UsePBREmissiveTexture()); });
  add("PBR specular texture", [](TDefault* M) { M->SetUsePBRSpecularTexture(!M->UsePBRSpecularTexture()); });
  add("colour clipping", [](TDefault* M) { M->SetUseColorClipping(!M->UseColorClipping()); });
  add("vertex colour", [](TDefault* M) { M->SetUseVertexColor(!M->UseVertexColor()); });
  add("alpha cutoff", [](TDefault* M) { M->SetUseAlphaCutoff(!M->UseAlphaCutoff()); });
  add("shadows", [](TDefault* M) { M->SetShadows(!M->Shadows()); });
  // Here and in the shading model a fixed value is set, since these properties are enumerations
  // and cannot be flipped.
  add("shadow method", [](TDefault* M) { M->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping); });
  add("depth mapping", [](TDefault* M) { M->SetDepthMapping(!M->DepthMapping()); });
  add("reflections", [](TDefault* M) { M->SetReflections(!M->Reflections()); });
  add("refractions", [](TDefault* M) { M->SetRefractions(!M->Refractions()); });
  add("environment", [](TDefault* M) { M->SetEnvironment(!M->Environment()); });
  // Written out by hand because the handler must be armed in the middle of the road, which a
  // one-call setter leaves no place for. It touches the material alone and ignores the source
  // argument, and its flag is false; the hand-written roads that need a source have true.
  roads.push_back({"change held by an update", false, [](TMaterial* M, TMaterialSource*, TArm AArm) {
                     auto* m = dynamic_cast<TDefault*>(M);
                     // The change is made while the update is open and the handler is armed only
                     // after it, so the report under test is the one that comes out of EndUpdate.
                     // Arming before the setter would no longer show that the report was held
                     // back. Nothing may use m after EndUpdate, as the handler can have freed it.
                     m->BeginUpdate();
                     m->SetUseSpecular(!m->UseSpecular());
                     AArm();
                     m->EndUpdate();
                   }});
  // The switch that drops a slot: the source's pool reports the removal
  // while the slots are refreshed.
  roads.push_back({"reflections off, their slot removed", true, [](TMaterial* M, TMaterialSource*, TArm AArm) {
                     // Reflections are first switched on, so that there is a slot to drop. That
                     // change happens before AArm and belongs to the preparation; only switching
                     // off runs against the armed handler. Without the first step a material that
                     // starts with reflections off would see no change at all.
                     auto* m = dynamic_cast<TDefault*>(M);
                     m->SetReflections(true);
                     AArm();
                     m->SetReflections(false);
                   }});
  // The counterpart of add for setters called on the source, which pass the change on to the
  // material it made.
  const auto source = [&](const char* AName, std::function<void(TDefaultSource*)> ASet) {
    roads.push_back(SourceSetter<TDefaultSource>(AName, std::move(ASet)));
  };
  source("texture 0 of the source", [](TDefaultSource* S) { S->SetUseTexture0(!S->UseTexture0()); });
  // DefaultSubject takes this road away from the PBR material by comparing this exact text. If the
  // name changes here, it must change in Subjects() as well, or the road comes back for that class
  // without any message.
  source("shadows of the source", [](TDefaultSource* S) { S->SetShadows(!S->Shadows()); });
  source("shadow method of the source",
         [](TDefaultSource* S) { S->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping); });
  source("depth pass of the source", [](TDefaultSource* S) { S->SetDepthPass(nullptr); });
  source("vertex shader of the source", [](TDefaultSource* S) {
    // The list is left empty, as the road needs the call and not a working shader. The lambda's
    // own pointer holds it, so it stays valid until the setter has returned, even if the handler
    // frees the source during the call.
    TObjectPtr<TStrings> lines(TStrings::Create());
    S->SetVertexShader(lines.get());
  });
  source("surface shader of the source", [](TDefaultSource* S) {
    TObjectPtr<TStrings> lines(TStrings::Create());
    S->SetSurfaceShader(lines.get());
  });
  // The change comes in as a broadcast through the message manager and not as a call on the
  // source, so the parameter goes unused. It is still a source road, because a source has to exist
  // and be listening when the message is sent.
  source("context reset",
         [](TDefaultSource*) { TMessageManager::DefaultManager()->SendMessage(nullptr, TContextResetMessage::Create()); });
  // Same pattern as the road for reflections, but from the source's side: the texture is switched
  // on before arming to create the slot, and switching it off is the step under test.
  roads.push_back({"texture 0 off in the source, its slot removed", true,
                   [](TMaterial*, TMaterialSource* ASource, TArm AArm) {
                     auto* s = dynamic_cast<TDefaultSource*>(ASource);
                     s->SetUseTexture0(true);
                     AArm();
                     s->SetUseTexture0(false);
                   }});
  // The roads below address texture slot 0 directly, so they are left out for a class without that
  // slot. The vertex-colour material is the one that passes false and ends with 30 roads here.
  if (!ATextured) return roads;
  // Texture 0 is switched on before arming because the tiling belongs to a slot: index 0 has to
  // exist before its tiling can be set.
  roads.push_back({"texture tiling", true, [](TMaterial*, TMaterialSource* ASource, TArm AArm) {
                     auto* s = dynamic_cast<TDefaultSource*>(ASource);
                     s->SetUseTexture0(true);
                     AArm();
                     s->SetTextureTiling(0, TPointF{2, 2});
                   }});
  // The slot and the 4 by 4 image are both prepared before arming, so the handler can meet only
  // the report of SetTexture. The image is held by the lambda and does not depend on the source
  // surviving the call.
  roads.push_back({"texture assigned", true, [](TMaterial*, TMaterialSource* ASource, TArm AArm) {
                     auto* s = dynamic_cast<TDefaultSource*>(ASource);
                     s->SetUseTexture0(true);
                     TObjectPtr<TBitmap> image(TBitmap::Create(4, 4));
                     AArm();
                     s->SetTexture(image.get());
                   }});
  return roads;
}

// AWithout: a road the class cannot take (its source's slots would not fit).
template <class M, class S>
TSubject DefaultSubject(const char* AName, std::vector<TRoad> AExtra = {}, bool ATextured = true,
                        const std::string& AWithout = "") {
  std::vector<TRoad> roads = DefaultRoads(ATextured);
  // The removal runs before AExtra is added, so it can take out only a road from DefaultRoads,
  // never one of the class's own. The PBR material, for example, has 32 roads, loses one and gains
  // the four of PBRRoads(), which makes 35 besides those of MaterialRoads(). A name that matches
  // nothing is ignored silently.
  std::erase_if(roads, [&](const TRoad& R) { return R.Name == AWithout; });
  for (TRoad& r : AExtra) roads.push_back(std::move(r));
  // Both makers are stored as functions and not called here, so each run can build fresh objects;
  // this matters because a handler may have destroyed those of the run before. The lone material
  // gets no owner, while the source belongs to the component it is given.
  return {AName, [] { return static_cast<TMaterial*>(M::Create(nullptr)); },
          [](TComponent* AOwner) -> TMaterialSource* { return S::Create(AOwner); }, std::move(roads)};
}

// One switch, flipped once on the material and once through the source. The list is used for the
// POM material and again as the base of PBRRoads().
std::vector<TRoad> POMRoads() {
  return {Setter<TKorvanePOMMaterial>("parallax discard edges",
                                      [](TKorvanePOMMaterial* M) { M->SetParallaxDiscardEdges(!M->ParallaxDiscardEdges()); }),
          SourceSetter<TKorvanePOMMaterialSource>("parallax discard edges of the source",
                                                  [](TKorvanePOMMaterialSource* S) {
                                                    S->SetParallaxDiscardEdges(!S->ParallaxDiscardEdges());
                                                  })};
}

std::vector<TRoad> PBRRoads() {
  // The POM roads act on the POM classes, so reusing them relies on the PBR material and its
  // source being of those classes too.
  std::vector<TRoad> roads = POMRoads();
  roads.push_back(Setter<TKorvanePBRMaterial>(
      "parallax occlusion", [](TKorvanePBRMaterial* M) { M->SetUseParallaxOcclusion(!M->UseParallaxOcclusion()); }));
  roads.push_back(SourceSetter<TKorvanePBRMaterialSource>(
      "parallax occlusion of the source",
      [](TKorvanePBRMaterialSource* S) { S->SetUseParallaxOcclusion(!S->UseParallaxOcclusion()); }));
  return roads;
}

// These come on top of the default roads, since the particle material is registered through
// DefaultSubject. Both switches appear twice, on the material and on the source.
std::vector<TRoad> ParticleRoads() {
  using TParticle = TKorvaneParticleMaterial;
  using TParticleSource = TKorvaneParticleMaterialSource;
  return {Setter<TParticle>("particle texture", [](TParticle* M) { M->SetUseTexture(!M->UseTexture()); }),
          Setter<TParticle>("texture atlas", [](TParticle* M) { M->SetIsTextureAtlas(!M->IsTextureAtlas()); }),
          SourceSetter<TParticleSource>("particle texture of the source",
                                        [](TParticleSource* S) { S->SetUseTexture(!S->UseTexture()); }),
          SourceSetter<TParticleSource>("texture atlas of the source",
                                        [](TParticleSource* S) { S->SetIsTextureAtlas(!S->IsTextureAtlas()); })};
}

std::vector<TRoad> SkyBoxRoads() {
  // The sky box is not a default material, so it starts from the common roads and none of the
  // texture-slot or shading roads apply. Its reset road below repeats the broadcast for this
  // source class.
  std::vector<TRoad> roads = MaterialTable::MaterialRoads();
  roads.push_back(Setter<TKorvaneSkyBoxMaterial>("cube map", [](TKorvaneSkyBoxMaterial* M) { M->SetCubeMap(nullptr); }));
  roads.push_back(SourceSetter<TKorvaneSkyBoxMaterialSource>("cube map of the source",
                                                              [](TKorvaneSkyBoxMaterialSource* S) {
                                                                // The source is handed a newly created bitmap with
                                                                // nothing loaded into it, where the material's road
                                                                // passes null. The local pointer keeps the bitmap
                                                                // for the length of the call.
                                                                TObjectPtr<TKorvaneTextureBitmap> empty(
                                                                    CreateKorvaneTextureBitmap());
                                                                S->SetCubeMap(empty.get());
                                                              }));
  roads.push_back(SourceSetter<TKorvaneSkyBoxMaterialSource>("context reset of the sky", [](TKorvaneSkyBoxMaterialSource*) {
    TMessageManager::DefaultManager()->SendMessage(nullptr, TContextResetMessage::Create());
  }));
  return roads;
}

// A pass material of class M, alone or made by its source S (which a pass
// owns as no component: here the test's owner holds it).
template <class M, class S>
TSubject PassSubject(const char* AName, std::vector<TRoad> AExtra = {}) {
  std::vector<TRoad> roads = MaterialTable::MaterialRoads();
  for (TRoad& r : AExtra) roads.push_back(std::move(r));
  return {AName, [] { return static_cast<TMaterial*>(M::Create(nullptr)); },
          [](TComponent* AOwner) -> TMaterialSource* {
            // Created without an owner and inserted afterwards, so that freeing the test's owner
            // takes the source along, as it does for the sources that get their owner in Create.
            S* source = S::Create(nullptr);
            AOwner->InsertComponent(source);
            return source;
          },
          std::move(roads)};
}

// Shared by the four blur materials, and so written against their common class TBlurMaterial. The
// same property is set with a null texture and with a default-made TFollowedTexture, two forms of
// argument that each deserve a road.
std::vector<TRoad> BlurRoads() {
  return {Setter<TBlurMaterial>("input texture", [](TBlurMaterial* M) { M->SetInputTexture(nullptr); }),
          Setter<TBlurMaterial>("followed input texture",
                                [](TBlurMaterial* M) { M->SetInputTexture(TFollowedTexture()); })};
}

// One road for each of the six input textures. Null is passed throughout, so no texture has to be
// created and no graphics context is needed for it.
std::vector<TRoad> DeferredCompositeRoads() {
  using T = TDeferredCompositeMaterial;
  return {Setter<T>("albedo texture", [](T* M) { M->SetAlbedoTexture(nullptr); }),
          Setter<T>("translucent albedo texture", [](T* M) { M->SetTranslucentAlbedoTexture(nullptr); }),
          Setter<T>("alpha texture", [](T* M) { M->SetAlphaTexture(nullptr); }),
          Setter<T>("position texture", [](T* M) { M->SetPositionTexture(nullptr); }),
          Setter<T>("normals texture", [](T* M) { M->SetNormalsTexture(nullptr); }),
          Setter<T>("emissive texture", [](T* M) { M->SetEmissiveTexture(nullptr); })};
}

const std::vector<TSubject>& Subjects() {
  // Built once, on the first call, and never changed afterwards. The test parameters are positions
  // in this vector and in its road lists, and the tests keep references into it, so the contents
  // must be the same at registration and while the tests run.
  static const std::vector<TSubject> subjects = [] {
    // Default materials go through DefaultSubject and pass materials through PassSubject; the
    // layered, sky-box and render-pass entries are spelled out. TKorvaneRenderPassMaterial has
    // null in place of a source maker, so only roads that work on a material alone fit it.
    std::vector<TSubject> all = {
        DefaultSubject<TKorvaneDefaultMaterial, TKorvaneDefaultMaterialSource>("TKorvaneDefaultMaterial"),
        DefaultSubject<TKorvaneVertexColorMaterial, TKorvaneVertexColorMaterialSource>("TKorvaneVertexColorMaterial",
                                                                                       {}, false),
        DefaultSubject<TKorvaneLambertMaterial, TKorvaneLambertMaterialSource>("TKorvaneLambertMaterial"),
        DefaultSubject<TKorvanePhongMaterial, TKorvanePhongMaterialSource>("TKorvanePhongMaterial"),
        DefaultSubject<TKorvaneBlinnMaterial, TKorvaneBlinnMaterialSource>("TKorvaneBlinnMaterial"),
        DefaultSubject<TKorvaneNormalMapMaterial, TKorvaneNormalMapMaterialSource>("TKorvaneNormalMapMaterial"),
        DefaultSubject<TKorvaneBumpMapMaterial, TKorvaneBumpMapMaterialSource>("TKorvaneBumpMapMaterial"),
        DefaultSubject<TKorvanePOMMaterial, TKorvanePOMMaterialSource>("TKorvanePOMMaterial", POMRoads()),
        // The PBR maps leave no room for the eight shadow maps.
        DefaultSubject<TKorvanePBRMaterial, TKorvanePBRMaterialSource>("TKorvanePBRMaterial", PBRRoads(), true,
                                                                       "shadows of the source"),
        DefaultSubject<TKorvaneParticleMaterial, TKorvaneParticleMaterialSource>("TKorvaneParticleMaterial",
                                                                                 ParticleRoads()),
        {"TKorvaneLayeredMaterial", [] { return static_cast<TMaterial*>(TKorvaneLayeredMaterial::Create(nullptr)); },
         [](TComponent* AOwner) -> TMaterialSource* { return TKorvaneLayeredMaterialSource::Create(AOwner); },
         MaterialTable::MaterialRoads()},
        {"TKorvaneSkyBoxMaterial", [] { return static_cast<TMaterial*>(TKorvaneSkyBoxMaterial::Create(nullptr)); },
         [](TComponent* AOwner) -> TMaterialSource* { return TKorvaneSkyBoxMaterialSource::Create(AOwner); },
         SkyBoxRoads()},
        {"TKorvaneRenderPassMaterial",
         [] { return static_cast<TMaterial*>(TKorvaneRenderPassMaterial::Create(nullptr)); }, nullptr,
         MaterialTable::MaterialRoads()},
        PassSubject<TBlurMaterial, TBlurMaterialSource>("TBlurMaterial", BlurRoads()),
        PassSubject<TEmissiveBlurMaterial, TEmissiveBlurMaterialSource>("TEmissiveBlurMaterial", BlurRoads()),
        PassSubject<TGlobalIllumBlurMaterial, TGlobalIllumBlurMaterialSource>("TGlobalIllumBlurMaterial",
                                                                              BlurRoads()),
        PassSubject<TVSMBlurMaterial, TVSMBlurMaterialSource>("TVSMBlurMaterial", BlurRoads()),
        PassSubject<TBokehMaterial, TBokehMaterialSource>("TBokehMaterial"),
        PassSubject<TCustomDepthMaterial, TCustomDepthMaterialSource>("TCustomDepthMaterial"),
        PassSubject<TSMStoreDepthMaterial, TSMStoreDepthMaterialSource>("TSMStoreDepthMaterial"),
        PassSubject<TVSMStoreDepthMaterial, TVSMStoreDepthMaterialSource>("TVSMStoreDepthMaterial"),
        PassSubject<TDeferredCompositeMaterial, TDeferredCompositeMaterialSource>("TDeferredCompositeMaterial",
                                                                                  DeferredCompositeRoads()),
        PassSubject<TFXAAMaterial, TFXAAMaterialSource>(
            "TFXAAMaterial", {Setter<TFXAAMaterial>("input texture", [](TFXAAMaterial* M) { M->SetInputTexture(nullptr); })}),
        PassSubject<TGlobalIllumMaterial, TGlobalIllumMaterialSource>(
            "TGlobalIllumMaterial",
            {Setter<TGlobalIllumMaterial>("position texture",
                                          [](TGlobalIllumMaterial* M) { M->SetPositionTexture(nullptr); }),
             Setter<TGlobalIllumMaterial>("normals texture",
                                          [](TGlobalIllumMaterial* M) { M->SetNormalsTexture(nullptr); })}),
        PassSubject<TVoxelizeMaterial, TVoxelizeMaterialSource>("TVoxelizeMaterial"),
    };
    return all;
  }();
  return subjects;
}

// The parameter holds two positions: first the subject in Subjects(), second the road in that
// subject's Roads. The pair {0, 2} means the third road of TKorvaneDefaultMaterial.
class MaterialEventsTest : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(MaterialEventsTest, AHandlerThatFreesTheMaterialItsSourceOrTheOwnerOrRaisesEndsTheCallSoundly) {
  const TSubject& subject = Subjects()[GetParam().first];
  // The ways a handler can end the call, named in the test's title, are left to Run; this file
  // supplies only the class and the road.
  MaterialTable::Run(subject, subject.Roads[GetParam().second]);
}

// GoogleTest asks for the values and the names while it registers the tests, before any of them
// runs, so this is where Subjects() is first needed.
INSTANTIATE_TEST_SUITE_P(EveryClass, MaterialEventsTest, ::testing::ValuesIn(SubjectRoadCases(Subjects())),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& AInfo) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, while road names contain spaces and commas; hence the
                           // helper. Two roads of one subject should therefore not share a name.
                           return SubjectRoadName(Subjects()[AInfo.param.first].ClassName,
                                                  Subjects()[AInfo.param.first].Roads[AInfo.param.second].Name);
                         });

}  // namespace
