/*
 * Supplies the base pass of a layered draw and answers questions about the layers that follow it.
 * The source builds its collection in Construct and passes itself to each material it creates; the
 * material keeps no layer list and reads the source's on each request. Initializing registers two
 * shaders under names derived from the material's number, applying uploads the matrix and marks
 * the context, and destruction unregisters the same names. Removal notices travel the other way,
 * from source through collection to each layer, so that a freed material source is dropped.
 */
#include "lib/materials/Korvane.Material.Layered.h"

#include <atomic>

#include "platform/graphics/Shaders.h"
#include "platform/rtl/Format.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLayeredMaterialItem, "Korvane.Material.Layered",
                        [](TClassBuilder<TKorvaneLayeredMaterialItem>& B) {
                          using T = TKorvaneLayeredMaterialItem;
                          B.Property("DisplayName", &T::Name, &T::SetName).Default("");
                          B.Property("Material", &T::Material, &T::SetMaterial);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneLayeredMaterialCollection, "Korvane.Material.Layered")
KORVANE_IMPLEMENT_CLASS(TKorvaneLayeredMaterial, "Korvane.Material.Layered")
KORVANE_IMPLEMENT_CLASS(TKorvaneLayeredMaterialSource, "Korvane.Material.Layered",
                        [](TClassBuilder<TKorvaneLayeredMaterialSource>& B) {
                          using T = TKorvaneLayeredMaterialSource;
                          // The setter assigns into the collection the source already owns; the
                          // pointer itself is never replaced.
                          B.Property("Materials", &T::Materials, &T::SetMaterials);
                        })

namespace {
struct TMaterialLayeredRegistration {
  TMaterialLayeredRegistration() { RegisterClasses({TKorvaneLayeredMaterialSource::ClassInfo()}); }
  ~TMaterialLayeredRegistration() { UnRegisterClasses({TKorvaneLayeredMaterialSource::ClassInfo()}); }
} MaterialLayeredRegistration;

// Incremented before use, so the first material gets 1 and registers "Layered-1.fvs" and
// "Layered-1.fps". Being atomic, it keeps materials created on different threads from sharing a
// name, where one destructor would unregister the other's shaders.
std::atomic<UInt64> GLayeredIdentity{0};

// The base pass writes position and depth only; the layers blend over it.
const char* const BaseVertexShader =
    "#version 430\r\n"
    "\r\n"
    "uniform vec4 _MVPMatrix[4];\r\n"
    "in vec3 a_Position;\r\n"
    "out vec4 v_WorldProjViewVertPos;\r\n"
    "\r\n"
    "void main() {\r\n"
    "  vec4 p = vec4(a_Position, 1.0);\r\n"
    "  vec4 pos = vec4(dot(p, _MVPMatrix[0]), dot(p, _MVPMatrix[1]), dot(p, _MVPMatrix[2]), dot(p, _MVPMatrix[3]));\r\n"
    "  gl_Position = pos;\r\n"
    "  v_WorldProjViewVertPos = pos;\r\n"
    "}\r\n";

// The position target keeps clip coordinates before the perspective divide, with window depth in
// w. With the default depth range, clip (2, 1, 3, 4) is stored as (2, 1, 3, 0.875): 3/4 = 0.75,
// then 0.75 * 0.5 + 0.5.
const char* const BaseFragmentShader =
    "#version 430\r\n"
    "\r\n"
    "in vec4 v_WorldProjViewVertPos;\r\n"
    "layout(location = 0) out vec4 o_Albedo;\r\n"
    "layout(location = 1) out float o_Alpha;\r\n"
    "layout(location = 2) out vec4 o_Position;\r\n"
    "layout(location = 3) out vec3 o_Normals;\r\n"
    "layout(location = 4) out vec3 o_Emissive;\r\n"
    "\r\n"
    "void main() {\r\n"
    "  o_Albedo = vec4(0.0);\r\n"
    "  o_Alpha = 0.0;\r\n"
    "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
    "  o_Normals = vec3(0.0);\r\n"
    "  o_Emissive = vec3(0.0);\r\n"
    "}\r\n";

TContextShaderSource BaseSource(const char* AText, const TContextShaderVariables& AVariables) {
  // The string stops at the terminating zero, so the code bytes hold the text without it.
  const std::string text(AText);
  return TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(text.begin(), text.end()),
                                      AVariables);
}
}  // namespace

// ---------------------------------------------------------------------------
// Layers

void TKorvaneLayeredMaterialItem::SetMaterial(TMaterialSource* AValue) {
  // The layer must already be in its collection, because the component to be notified is found
  // through it.
  if (FMaterial == AValue) return;
  FMaterial = AValue;
  // The owning source hears of the material source being freed.
  if (AValue)
    if (auto* owner = dynamic_cast<TComponent*>(Collection() ? Collection()->Owner() : nullptr))
      AValue->FreeNotification(owner);
}

void TKorvaneLayeredMaterialItem::Assign(TPersistent* ASource) {
  if (auto* item = dynamic_cast<TKorvaneLayeredMaterialItem*>(ASource)) {
    FName = item->FName;
    // Goes through the setter so that this layer's own owner asks for the removal notice too.
    SetMaterial(item->FMaterial);
    return;
  }
  inherited::Assign(ASource);
}

void TKorvaneLayeredMaterialItem::Notification(TComponent* AComponent, TOperation AOperation) {
  // Comparing with the current pointer makes a late notice about a replaced material harmless to
  // the new one.
  if (AOperation == opRemove && AComponent == FMaterial) FMaterial = nullptr;
}

void TKorvaneLayeredMaterialCollection::Notification(TComponent* AComponent, TOperation AOperation) {
  // Runs through the whole list because several layers may use the same material source.
  for (int i = 0; i < Count(); ++i) Items(i)->Notification(AComponent, AOperation);
}

// ---------------------------------------------------------------------------
// Material

TKorvaneLayeredMaterial::TKorvaneLayeredMaterial(TKorvaneLayeredMaterialSource* ASource)
    : FSource(ASource), FIdentity(++GLayeredIdentity) {}

TKorvaneLayeredMaterial::~TKorvaneLayeredMaterial() {
  // Unregistering frees the shader objects; their program goes with the
  // last shader object of the same text.
  TShaderManager::UnregisterShader(VertexShaderName());
  TShaderManager::UnregisterShader(PixelShaderName());
}

std::string TKorvaneLayeredMaterial::VertexShaderName() const {
  return Format("Layered-%d.fvs", {static_cast<Int64>(FIdentity)});
}

std::string TKorvaneLayeredMaterial::PixelShaderName() const {
  return Format("Layered-%d.fps", {static_cast<Int64>(FIdentity)});
}

void TKorvaneLayeredMaterial::DoInitialize() {
  // The name "MVPMatrix" must match the one used in DoApply and DoGetMaterialProperty; the size 4
  // matches the four vec4 rows in the shader.
  FVertexShader = TShaderManager::RegisterShaderFromData(
      VertexShaderName(), TContextShaderKind::VertexShader, "",
      {BaseSource(BaseVertexShader, {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
  FPixelShader = TShaderManager::RegisterShaderFromData(PixelShaderName(), TContextShaderKind::PixelShader, "",
                                                        {BaseSource(BaseFragmentShader, {})});
}

void TKorvaneLayeredMaterial::DoApply(TContext3D* AContext) {
  // Checked first, so a foreign context raises before anything is changed on it.
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (!context) throw EInvalidCast("Invalid class typecast");
  inherited::DoApply(AContext);
  AContext->SetShaderVariable("MVPMatrix", AContext->CurrentModelViewProjectionMatrix());
  // Set last, so an exception in the steps above leaves the context's mark as it was.
  context->CurrentLayeredMaterial = this;
}

std::string TKorvaneLayeredMaterial::DoGetMaterialProperty(TMaterialProperty AProperty) const {
  return AProperty == TMaterialProperty::ModelViewProjection ? "MVPMatrix" : "";
}

Integer TKorvaneLayeredMaterial::GetMaterialsCount() const {
  return FSource && FSource->Materials() ? FSource->Materials()->Count() : 0;
}

TCustomLayeredMaterialItem* TKorvaneLayeredMaterial::GetMaterialItem(TContext3D*, Integer AIndex) {
  // With two layers, 0 and 1 pass while -1 and 2 give null. A missing source or collection counts
  // as zero layers, so this test also protects the dereference below.
  if (AIndex < 0 || AIndex >= GetMaterialsCount()) return nullptr;
  return FSource->Materials()->Items(AIndex);
}

// ---------------------------------------------------------------------------
// Source

void TKorvaneLayeredMaterialSource::Construct() {
  inherited::Construct();
  // SetMaterials and AddLayer use the collection without a null check, so it must exist before
  // either is called.
  FMaterials = TKorvaneLayeredMaterialCollection::Create(this);
}

TKorvaneLayeredMaterialSource::~TKorvaneLayeredMaterialSource() { FreeAndNil(FMaterials); }

TMaterial* TKorvaneLayeredMaterialSource::CreateMaterial() { return TKorvaneLayeredMaterial::Create(this); }

TKorvaneLayeredMaterialItem* TKorvaneLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                     TMaterialSource* AMaterial) {
  TKorvaneLayeredMaterialItem* item = FMaterials->Add();
  item->SetName(AName);
  item->SetMaterial(AMaterial);
  return item;
}

void TKorvaneLayeredMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // The collection is null before Construct makes it and after the destructor frees it.
  if (FMaterials) FMaterials->Notification(AComponent, AOperation);
}

}  // namespace Korvane
