// The default material without a GPU: its switches and the defines they set,
// value limits, the texture declarations of the pool, shader names, and a
// switch that cannot get its texture slots.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/materials/Korvane.Material.h"

using namespace Korvane;

namespace {

// Called without a source the material stands alone, which is enough for tests of defines and
// values. Tests that need slot refreshes go through TLinkSource below. The returned pointer owns
// the material, so resetting it frees the object.
TObjectPtr<TKorvaneDefaultMaterial> NewMaterial(TMaterialSource* ASource = nullptr) {
  return TObjectPtr<TKorvaneDefaultMaterial>(TKorvaneDefaultMaterial::Create(ASource));
}

// "both", "fs" or "none": where AName is defined.
std::string Where(const TKorvaneDefaultMaterial& M, const char* AName) {
  // Each stage has its own node builder and is asked separately. A define found in the vertex
  // stage alone gives "vs", which no test here expects, so such a misplaced define shows up as a
  // mismatch.
  const bool vs = M.VertexShaderNode()->Defined(AName), fs = M.FragmentShaderNode()->Defined(AName);
  return vs && fs ? "both" : fs ? "fs" : vs ? "vs" : "none";
}

// Returns a copy, so a text kept from before a change can be compared with the one after it.
std::string FragmentText(const TKorvaneDefaultMaterial& M) { return M.FragmentShaderSource().CodeText(); }

// A material source that counts slot refreshes and can refuse them.
class TLinkSource : public TMaterialSource, public TKorvaneMaterialSourceLink {
 public:
  explicit TLinkSource(TComponent* AOwner) : TMaterialSource(AOwner) {}
  // The cast is unchecked. It holds because CreateMaterial below makes nothing but a
  // TKorvaneDefaultMaterial.
  TKorvaneDefaultMaterial* Default() const { return static_cast<TKorvaneDefaultMaterial*>(FMaterial); }
  const TKorvaneRenderPassInputs* GetInputs() const override { return nullptr; }
  // The count goes up before the throw, so a refused refresh is counted too. Throwing from here
  // puts the failure in the middle of a material's switch, which is where the rollback test needs
  // it.
  void UpdateDefaultBitmaps() override {
    ++Refreshes;
    if (Refuse) throw Exception("failed to add bitmap to pool - maximum number of textures in pool reached = 16");
  }
  int Refreshes = 0;
  bool Refuse = false;

 protected:
  // Passing this ties the material to the source, so its switches can reach UpdateDefaultBitmaps.
  TMaterial* CreateMaterial() override { return TKorvaneDefaultMaterial::Create(this); }
};

}  // namespace

TEST(MaterialTest, NewMaterialIsUnlitBlinnPhongWithClipping) {
  auto m = NewMaterial();
  for (const char* d : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "SHADOW", "REFLECTION"})
    EXPECT_EQ("none", Where(*m, d)) << d;
  EXPECT_EQ("both", Where(*m, "BLINNPHONG"));
  EXPECT_EQ("both", Where(*m, "CLIPPINGPLANE"));
  EXPECT_EQ(smBlinnPhong, m->ShadingModel());
  // The shader reads the model as a number from the data block, so the block must agree with the
  // define and the enum: Blinn-Phong is 2 there.
  EXPECT_EQ(2, m->ShaderData().ShadingModel);
  EXPECT_TRUE(m->UpdateShaderProgram());
  // The reference object has to lead back to the very material that handed it out.
  EXPECT_EQ(m.get(), m->Ref()->Material());
  EXPECT_EQ(0, m->Textures()->Count());
  const TKorvaneShaderPassData& pass = m->ShaderData().PassData[0];
  EXPECT_EQ(16, pass.ParallaxLevels);
  EXPECT_FLOAT_EQ(0.25f, pass.PBRMetallic);
  EXPECT_FLOAT_EQ(0.75f, pass.PBRRoughness);
  EXPECT_FLOAT_EQ(1.0f, pass.PBRAO);
  EXPECT_FLOAT_EQ(1.0f, m->NormalIntensity());
  EXPECT_NE(std::string::npos, FragmentText(*m).find("#version 430"));
}

// Walks a table of switches. Each row turns one switch on, looks where its define landed, then
// turns it off and expects the define gone from both stages.
TEST(MaterialTest, EachSwitchSetsItsDefineWhereItBelongs) {
  struct TCase {
    const char* Define;
    const char* Where;
    // Pointers to member functions go into std::function here, and the material is then passed as
    // the first argument.
    std::function<void(TKorvaneDefaultMaterial&, bool)> Set;
    std::function<bool(const TKorvaneDefaultMaterial&)> Get;
  };
  using M = TKorvaneDefaultMaterial;
  // Rows marked "fs" must leave the vertex stage without the define; rows marked "both" need it in
  // the two stages. A new switch needs a row with its define, its stage and both accessors.
  const std::vector<TCase> cases = {
      {"LIGHTING", "both", &M::SetUseLighting, &M::UseLighting},
      {"USE_SPECULAR", "both", &M::SetUseSpecular, &M::UseSpecular},
      {"USE_TEXTURE", "both", &M::SetUseTexturing, &M::UseTexturing},
      {"USE_TEXTURE0", "fs", &M::SetUseTexture0, &M::UseTexture0},
      {"PBR_TEX_ALBEDO", "fs", &M::SetUsePBRAlbedoTexture, &M::UsePBRAlbedoTexture},
      {"PBR_TEX_METALLIC", "fs", &M::SetUsePBRMetallicTexture, &M::UsePBRMetallicTexture},
      {"PBR_TEX_ROUGHNESS", "fs", &M::SetUsePBRRoughnessTexture, &M::UsePBRRoughnessTexture},
      {"PBR_TEX_AO", "fs", &M::SetUsePBRAOTexture, &M::UsePBRAOTexture},
      {"PBR_TEX_EMISSIVE", "fs", &M::SetUsePBREmissiveTexture, &M::UsePBREmissiveTexture},
      {"SpecularMapTexture", "fs", &M::SetUsePBRSpecularTexture, &M::UsePBRSpecularTexture},
      {"USE_VERTEXCOLOR", "both", &M::SetUseVertexColor, &M::UseVertexColor},
      {"USE_COLORCLIP", "fs", &M::SetUseColorClipping, &M::UseColorClipping},
      {"USE_ALPHACUTOFF", "fs", &M::SetUseAlphaCutoff, &M::UseAlphaCutoff},
      {"DEPTH", "both", &M::SetDepthMapping, &M::DepthMapping},
      {"REFLECTION", "both", &M::SetReflections, &M::Reflections},
      {"REFRACTION", "both", &M::SetRefractions, &M::Refractions},
      {"ENVIRONMENT", "both", &M::SetEnvironment, &M::Environment},
  };
  for (const TCase& c : cases) {
    // A fresh material per row keeps side effects apart: texture switches, for instance, can turn
    // on USE_TEXTURE, which would otherwise carry over into later rows.
    auto m = NewMaterial();
    c.Set(*m, true);
    EXPECT_EQ(c.Where, Where(*m, c.Define)) << c.Define;
    EXPECT_TRUE(c.Get(*m)) << c.Define;
    EXPECT_TRUE(m->UpdateShaderProgram()) << c.Define;
    c.Set(*m, false);
    EXPECT_EQ("none", Where(*m, c.Define)) << c.Define;
    EXPECT_FALSE(c.Get(*m)) << c.Define;
  }
}

TEST(MaterialTest, TexturingSwitchesDependOnEachOther) {
  auto m = NewMaterial();
  // Switching the texture on pulls general texturing in with it, but switching it off leaves
  // texturing on, since other maps may still need it.
  m->SetUseTexture0(true);
  EXPECT_EQ("both", Where(*m, "USE_TEXTURE"));
  m->SetUseTexture0(false);
  EXPECT_EQ("both", Where(*m, "USE_TEXTURE"));
  // Turned on again so that the next line has something to clear: without texturing, USE_TEXTURE0
  // may not stay behind.
  m->SetUseTexture0(true);
  m->SetUseTexturing(false);
  EXPECT_EQ("none", Where(*m, "USE_TEXTURE"));
  EXPECT_EQ("none", Where(*m, "USE_TEXTURE0"));
  // Alpha cut-off also switches the block's flag.
  m->SetUseAlphaCutoff(true);
  // The flag is held as a float in the X component, 1 for on and 0 for off, and must move together
  // with the define.
  EXPECT_FLOAT_EQ(1.0f, m->ShaderData().Material[0].AlphaCutoff.X);
  m->SetUseAlphaCutoff(false);
  EXPECT_FLOAT_EQ(0.0f, m->ShaderData().Material[0].AlphaCutoff.X);
}

TEST(MaterialTest, ShadingModelsDefineOneNameOrNone) {
  struct TCase {
    TKorvaneShadingModel Model;
    const char* Define;
  };
  // Lambert has no define of its own; it is the case in which all three names are missing. As a
  // new material starts as Blinn-Phong, choosing Lambert must also remove BLINNPHONG.
  const TCase cases[] = {{smLambert, nullptr}, {smPhong, "PHONG"}, {smBlinnPhong, "BLINNPHONG"}, {smPBR, "PBR"}};
  for (const TCase& c : cases) {
    auto m = NewMaterial();
    m->SetShadingModel(c.Model);
    EXPECT_EQ(c.Model, m->ShadingModel());
    // For smPhong this expects "both" for PHONG and "none" for the other two. The null check comes
    // first because a std::string must not be built from a null pointer, which is what Lambert's
    // row holds.
    for (const char* d : {"PHONG", "BLINNPHONG", "PBR"})
      EXPECT_EQ(c.Define && std::string(c.Define) == d ? "both" : "none", Where(*m, d)) << c.Model << d;
  }
}

TEST(MaterialTest, EnvironmentExcludesReflectionsAndRefractionsOneWay) {
  auto m = NewMaterial();
  m->SetReflections(true);
  m->SetRefractions(true);
  // Turning the environment on clears both other switches along with their defines, and leaves
  // texturing on.
  m->SetEnvironment(true);
  EXPECT_FALSE(m->Reflections());
  EXPECT_FALSE(m->Refractions());
  EXPECT_EQ("none", Where(*m, "REFLECTION"));
  EXPECT_EQ("none", Where(*m, "REFRACTION"));
  EXPECT_EQ("both", Where(*m, "ENVIRONMENT"));
  EXPECT_TRUE(m->UseTexturing());
  // The reverse direction: these two push the environment out, yet not each other, so both are on
  // at the end.
  m->SetRefractions(true);
  m->SetReflections(true);
  EXPECT_FALSE(m->Environment());
  EXPECT_EQ("none", Where(*m, "ENVIRONMENT"));
  EXPECT_TRUE(m->Refractions());  // reflections leave refractions alone
  // The Allow flags are read after this call, which brings them in line with the switches as they
  // now stand.
  m->UpdateAllowedTextures();
  EXPECT_TRUE(m->AllowReflectionTexture());
  EXPECT_TRUE(m->AllowRefractionTexture());
  EXPECT_FALSE(m->AllowEnvironmentTexture());
}

TEST(MaterialTest, ShadowsFollowTheShadowMethod) {
  auto m = NewMaterial();
  // Choosing a method while shadows are off is remembered but defines nothing. SetShadows(true)
  // then brings in SHADOW together with the define of the remembered method.
  m->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping);
  EXPECT_EQ("none", Where(*m, "SHADOW"));
  EXPECT_EQ("none", Where(*m, "VARIANCESHADOWMAPPING"));
  m->SetShadows(true);
  EXPECT_EQ("both", Where(*m, "SHADOW"));
  EXPECT_EQ("both", Where(*m, "VARIANCESHADOWMAPPING"));
  EXPECT_EQ("none", Where(*m, "SHADOWMAPPING"));
  EXPECT_TRUE(m->UseTexturing());
  // With shadows already on, a new method takes effect at once and must remove the define of the
  // old one, so that the two never stand side by side.
  m->SetShadowMethod(TKorvaneShadowMethod::ShadowMapping);
  EXPECT_EQ("both", Where(*m, "SHADOWMAPPING"));
  EXPECT_EQ("none", Where(*m, "VARIANCESHADOWMAPPING"));
  m->UpdateAllowedTextures();
  EXPECT_TRUE(m->AllowShadowMapTexture());
  m->SetShadows(false);
  for (const char* d : {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}) EXPECT_EQ("none", Where(*m, d)) << d;
}

TEST(MaterialTest, ValuesAreKeptWithinTheirLimits) {
  struct TCase {
    const char* Name;
    std::function<void(TKorvaneDefaultMaterial&, Single)> Set;
    std::function<Single(const TKorvaneDefaultMaterial&)> Get;
    Single Given, Expected;
  };
  using M = TKorvaneDefaultMaterial;
  // Values outside a range are moved to its nearest end: 12 becomes 10, -1 becomes 0. NaN needs
  // its own care, because comparisons with it are false and a plain clamp would let it through; it
  // must end as 0. The parallax rows use lambdas since that setter takes an Integer, with 4 and
  // 256 as its ends.
  const std::vector<TCase> cases = {
      {"ShadingIntensity", &M::SetShadingIntensity, &M::ShadingIntensity, 12, 10},
      {"ShadingIntensity", &M::SetShadingIntensity, &M::ShadingIntensity, -1, 0},
      {"Brightness", &M::SetBrightness, &M::Brightness, 11, 10},
      {"NormalIntensity", &M::SetNormalIntensity, &M::NormalIntensity, 20, 10},
      {"NormalIntensity", &M::SetNormalIntensity, &M::NormalIntensity, NAN, 0},
      {"MetallicBias", &M::SetMetallicBias, &M::MetallicBias, -1, 0},
      {"RoughnessBias", &M::SetRoughnessBias, &M::RoughnessBias, 2, 1},
      {"AOBias", &M::SetAOBias, &M::AOBias, 0.5f, 0.5f},
      {"ParallaxLevels", [](M& A, Single V) { A.SetParallaxLevels(static_cast<Integer>(V)); },
       [](const M& A) { return static_cast<Single>(A.ParallaxLevels()); }, 2, 4},
      {"ParallaxLevels", [](M& A, Single V) { A.SetParallaxLevels(static_cast<Integer>(V)); },
       [](const M& A) { return static_cast<Single>(A.ParallaxLevels()); }, 300, 256},
  };
  for (const TCase& c : cases) {
    auto m = NewMaterial();
    c.Set(*m, c.Given);
    EXPECT_EQ(c.Expected, c.Get(*m)) << c.Name << " " << c.Given;
  }
}

TEST(MaterialTest, PoolTexturesAreDeclaredPerStage) {
  auto m = NewMaterial();
  TKorvaneTexturePool* pool = m->Textures();
  // In this mode plain entries become elements of one sampler array, while entries marked with
  // SetIgnoreInArray keep a declaration under their own name.
  pool->SetDeclareAsArray(true);
  for (const char* n : {"A", "B", "C"}) pool->Add()->SetName(n);
  TKorvaneTexturePoolEntry* own = pool->Add();
  own->SetName("Texture0");
  own->SetIgnoreInArray(true);
  TKorvaneTexturePoolEntry* vertex = pool->Add();
  vertex->SetName("DisplacementMapTexture");
  // Moves the entry to the vertex stage, so it must be missing from the fragment variables checked
  // below.
  vertex->SetShaderKind(TContextShaderKind::VertexShader);
  vertex->SetIgnoreInArray(true);
  m->UpdateVertexShader();
  m->UpdateFragmentShader();

  const TContextShaderVariables& fs = m->FragmentShaderSource().Variables;
  ASSERT_EQ(4u, fs.size());
  // A, B and C lose their names and become elements 0 to 2; Texture0 follows as variable 3. The
  // indexes run on without a gap across array and single textures.
  const char* names[] = {"PoolTexture[0]", "PoolTexture[1]", "PoolTexture[2]", "Texture0"};
  for (size_t i = 0; i < fs.size(); ++i) {
    EXPECT_EQ(names[i], fs[i].Name);
    EXPECT_EQ(static_cast<Integer>(i), fs[i].Index);
    EXPECT_EQ(TContextShaderVariableKind::Texture, fs[i].Kind);
  }
  // Counts the array elements alone: three, although the fragment stage has four textures.
  EXPECT_EQ(3, m->ShaderData().Material[0].PoolTextures);
  const std::string text = FragmentText(*m);
  EXPECT_NE(std::string::npos, text.find("uniform sampler2D _PoolTexture[3];"));
  EXPECT_NE(std::string::npos, text.find("uniform sampler2D _Texture0;"));
  ASSERT_EQ(1u, m->VertexShaderSource().Variables.size());
  EXPECT_EQ("DisplacementMapTexture", m->VertexShaderSource().Variables[0].Name);
  // Numbering starts at 0 again for each stage, whatever the fragment stage has used.
  EXPECT_EQ(0, m->VertexShaderSource().Variables[0].Index);

  // Without plain entries the fragment stage still declares the array.
  for (int i = 0; i < 3; ++i) pool->Delete(0);
  m->UpdateFragmentShader();
  // GLSL has no arrays of length zero, so the declared size stays at 1 while the count in the data
  // block drops to 0.
  EXPECT_NE(std::string::npos, FragmentText(*m).find("uniform sampler2D _PoolTexture[1];"));
  EXPECT_EQ(0, m->ShaderData().Material[0].PoolTextures);

  // Not as an array: each named entry on its own, unnamed ones skipped.
  pool->SetDeclareAsArray(false);
  // Left without a name on purpose. The pool now holds Texture0, the vertex entry and this one, of
  // which just Texture0 yields a fragment variable.
  pool->Add();
  m->UpdateFragmentShader();
  ASSERT_EQ(1u, m->FragmentShaderSource().Variables.size());
  EXPECT_EQ("Texture0", m->FragmentShaderSource().Variables[0].Name);
}

TEST(MaterialTest, SlotNamesThatAreNoIdentifiersNeverReachTheShaderText) {
  auto m = NewMaterial();
  // Naming the entry raises nothing by itself; the name is checked when the shader is built,
  // before it becomes part of a declaration.
  m->Textures()->Add()->SetName("x;}void main(){");
  try {
    m->UpdateFragmentShader();
    FAIL() << "the name was pasted into the text";
  } catch (const Exception& E) {
    EXPECT_EQ("invalid texture slot name \"x;}void main(){\"", E.Message());
  }
}

TEST(MaterialTest, EveryMaterialNamesItsShadersItsOwnWay) {
  auto a = NewMaterial();
  std::string name = a->VertexShaderName();
  EXPECT_EQ(0u, name.rfind("default-", 0));
  // The prefix has 8 characters, then come 16 that tell materials apart and 4 for the extension,
  // 28 in all.
  EXPECT_EQ(std::string("default-").size() + 16 + 4, name.size());
  EXPECT_EQ(".fvs", name.substr(name.size() - 4));
  EXPECT_EQ(".fps", a->PixelShaderName().substr(a->PixelShaderName().size() - 4));
  std::vector<std::string> names{name};
  // Also when a freed material's memory is given out again.
  for (int i = 0; i < 3; ++i) {
    // Freed before the next one is created, so the allocator may hand out the same address. A name
    // made from the address alone could then repeat.
    a.reset();
    a = NewMaterial();
    names.push_back(a->VertexShaderName());
  }
  // std::unique finds equal neighbours only, hence the sort. If it returns the end, the four names
  // all differ.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.end(), std::unique(names.begin(), names.end()));
}

TEST(MaterialTest, ASwitchWhoseSlotsDoNotFitChangesNothing) {
  // A base class constructor cannot reach the CreateMaterial override in C++, so the object goes
  // through FinishConstruction before Default() is used.
  TObjectPtr<TLinkSource> source(FinishConstruction(new TLinkSource(nullptr)));
  TKorvaneDefaultMaterial* m = source->Default();
  m->SetReflections(true);
  EXPECT_EQ(1, source->Refreshes);
  const auto vs = m->VertexShaderNode()->SaveDefines();
  const auto fs = m->FragmentShaderNode()->SaveDefines();
  const std::string text = FragmentText(*m);
  // Set after the first switch has succeeded, so there is a working state to fall back to.
  source->Refuse = true;
  // This switch would clear reflections as well as set the environment. When the refresh throws,
  // the caller gets the exception, and flags, defines and shader text must all be as they were.
  EXPECT_THROW(m->SetEnvironment(true), Exception);
  EXPECT_TRUE(m->Reflections());
  EXPECT_FALSE(m->Environment());
  EXPECT_EQ(vs.size(), m->VertexShaderNode()->SaveDefines().size());
  EXPECT_EQ(fs.size(), m->FragmentShaderNode()->SaveDefines().size());
  EXPECT_EQ("both", Where(*m, "REFLECTION"));
  EXPECT_EQ("none", Where(*m, "ENVIRONMENT"));
  EXPECT_EQ(text, FragmentText(*m));
  // Worked out afresh after the failure, to show that the Allow flags follow the restored switches
  // too.
  m->UpdateAllowedTextures();
  EXPECT_TRUE(m->AllowReflectionTexture());
  EXPECT_FALSE(m->AllowEnvironmentTexture());
}

// Switches set between BeginUpdate and EndUpdate build the texts once, at
// the outermost EndUpdate, to what setting them one by one gives, and tell
// the listeners once.
TEST(MaterialTest, HeldBackChangesBuildOnceAtTheOutermostEndUpdate) {
  auto held = NewMaterial();
  auto eager = NewMaterial();
  int changes = 0;
  held->OnChange = [&](TObject*) { ++changes; };
  // The list mixes switches that affect others, such as Texture0 and shadows turning texturing on,
  // with a shading model change and one switch turned off. That way the held-back build must also
  // get these dependencies right.
  auto switches = [](TKorvaneDefaultMaterial& M) {
    M.SetUseLighting(true);
    M.SetShadingModel(smLambert);
    M.SetUseTexture0(true);
    M.SetShadows(true);
    M.SetUseAlphaCutoff(true);
    M.SetUseSpecular(false);
    M.SetUseVertexColor(true);
  };
  const std::string before = FragmentText(*held);
  const std::string beforeVertex = held->VertexShaderSource().CodeText();
  held->BeginUpdate();
  // Two levels are opened, so the first EndUpdate below merely closes the inner one: texts and
  // change count have to stay put until the second.
  held->BeginUpdate();
  switches(*held);
  EXPECT_EQ(before, FragmentText(*held));
  held->EndUpdate();
  EXPECT_EQ(before, FragmentText(*held));
  EXPECT_EQ(beforeVertex, held->VertexShaderSource().CodeText());
  EXPECT_EQ(0, changes);
  held->EndUpdate();
  EXPECT_EQ(1, changes);
  EXPECT_TRUE(held->UpdateShaderProgram());
  switches(*eager);
  // Guards the comparisons that follow: two materials that both ignored the switches would be
  // equal as well.
  EXPECT_NE(before, FragmentText(*held));
  EXPECT_EQ(FragmentText(*eager), FragmentText(*held));
  EXPECT_EQ(eager->VertexShaderSource().CodeText(), held->VertexShaderSource().CodeText());
  // An unmatched EndUpdate changes nothing.
  held->EndUpdate();
  EXPECT_EQ(1, changes);
  // Shows that the extra EndUpdate did not upset the nesting: a single change is neither held back
  // nor lost, but is reported at once and built into the text.
  held->SetUseLighting(false);
  EXPECT_EQ(2, changes);
  eager->SetUseLighting(false);
  EXPECT_EQ(FragmentText(*eager), FragmentText(*held));
}

// Builders start from defines shared by all builders of the context; what
// one removes or adds is its own, and a snapshot puts it back.
TEST(MaterialTest, SharedDefinesChangeOnlyForTheBuilderThatChangesThem) {
  auto a = NewMaterial();
  auto b = NewMaterial();
  TKorvaneNodeBuilder* va = a->VertexShaderNode();
  TKorvaneNodeBuilder* vb = b->VertexShaderNode();
  ASSERT_TRUE(va->Defined("MSWINDOWS"));
  const size_t count = va->DefineCount();
  // The snapshot is as large as the full count, so it covers the shared defines as well as the
  // builder's own.
  const auto saved = va->SaveDefines();
  EXPECT_EQ(count, saved.size());
  va->RemoveDefine("MSWINDOWS");
  EXPECT_FALSE(va->Defined("MSWINDOWS"));
  EXPECT_TRUE(vb->Defined("MSWINDOWS"));
  EXPECT_EQ(count - 1, va->DefineCount());
  EXPECT_EQ(count, vb->DefineCount());
  // The builder's own value 3 now hides the shared value true for this builder alone. The name
  // still counts once, so the count returns to where it began.
  va->AddDefine("MSWINDOWS", TValue::From(Integer(3)));
  EXPECT_TRUE(va->Defined("MSWINDOWS", TValue::From(Integer(3)), TKorvaneDefOp::doEqual));
  EXPECT_TRUE(vb->Defined("MSWINDOWS", TValue::From(true), TKorvaneDefOp::doEqual));
  EXPECT_EQ(count, va->DefineCount());
  // Must take away the own value without letting the shared one show through again. One removed
  // and one added then leave the count unchanged, which is why the names are checked after the
  // restore and not just the number.
  va->RemoveDefine("MSWINDOWS");
  va->AddDefine("OWN_SWITCH");
  EXPECT_EQ(count, va->DefineCount());
  // Restoring replaces the whole set: MSWINDOWS is back with its shared value, and OWN_SWITCH,
  // added after the snapshot, is gone.
  va->RestoreDefines(saved);
  EXPECT_TRUE(va->Defined("MSWINDOWS", TValue::From(true), TKorvaneDefOp::doEqual));
  EXPECT_FALSE(va->Defined("OWN_SWITCH"));
  EXPECT_EQ(count, va->DefineCount());
  EXPECT_EQ(a->VertexShaderSource().CodeText(), b->VertexShaderSource().CodeText());
}
