/*
 * Shades draws with a single colour and passes material changes on to the components that use
 * them. Applying a colour material selects its two shaders, then uploads the matrix and the colour
 * taken from the context's current state. A material source owns one material and listens to its
 * OnChange: a new colour runs from SetColor through DoChange to DoMaterialChange, which calls each
 * linked listener. Links are paired with free notifications, so a component that goes away drops
 * out of the list.
 */
#include "platform/graphics/Materials.h"

#include <algorithm>

#include "platform/graphics/Context3D.h"
#include "platform/graphics/Shaders.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TMaterial, "Korvane.Platform.Materials")
KORVANE_IMPLEMENT_CLASS(TCustomMaterial, "Korvane.Platform.Materials")
KORVANE_IMPLEMENT_CLASS(TColorMaterial, "Korvane.Platform.Materials")
KORVANE_IMPLEMENT_CLASS(TMaterialSource, "Korvane.Platform.Materials")
KORVANE_IMPLEMENT_CLASS(TColorMaterialSource, "Korvane.Platform.Materials", [](auto& B) {
  // The same value as the initial FColor of TColorMaterial; the two must stay equal, since the
  // default stands for a colour that was never set.
  B.Property("Color", &TColorMaterialSource::Color, &TColorMaterialSource::SetColor)
      .Default(static_cast<TAlphaColor>(0xFF808080));
})

// Colour material sources are read from stored forms in any program, as
// the framework's own classes are.
namespace {
struct TMaterialsRegistration {
  TMaterialsRegistration() { RegisterClasses({TColorMaterialSource::ClassInfo()}); }
  ~TMaterialsRegistration() { UnRegisterClasses({TColorMaterialSource::ClassInfo()}); }
} MaterialsRegistration;
}  // namespace

// ---- TMaterial ----

void TMaterial::Construct() {
  // DoInitialize runs last, once the inherited construction is done, so overrides can rely on it.
  inherited::Construct();
  DoInitialize();
}

void TMaterial::Apply(TContext3D* AContext) {
  if (AContext) DoApply(AContext);
}

void TMaterial::Reset(TContext3D* AContext) {
  if (AContext) DoReset(AContext);
}

void TMaterial::DoChange() {
  if (OnChange) OnChange(this);
}

// ---- TCustomMaterial ----

void TCustomMaterial::DoApply(TContext3D* AContext) { AContext->SetShaders(FVertexShader, FPixelShader); }

// ---- TColorMaterial ----

namespace {

// Uniforms carry a leading underscore in the shader text ("_Color" for the
// variable "Color"); matrices arrive as four vectors, the rows of the
// transposed matrix.
const char* const ColorVertexShader = R"(#version 120
attribute vec3 a_Position;
uniform vec4 _MVPMatrix[4];
void main() {
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(p, _MVPMatrix[0]), dot(p, _MVPMatrix[1]), dot(p, _MVPMatrix[2]), dot(p, _MVPMatrix[3]));
}
)";

const char* const ColorPixelShader = R"(#version 120
uniform vec4 _Color;
void main() {
  gl_FragColor = _Color;
}
)";

// Looks the shader up by name first, so all colour materials share one registered pair. When the
// name is already known, ACode and AVariables are ignored; different shader text therefore needs a
// different name.
TContextShader* SharedShader(const std::string& AName, TContextShaderKind AKind, const char* ACode,
                             const TContextShaderVariables& AVariables) {
  if (TContextShader* shader = TShaderManager::GetShader(AName)) return shader;
  const std::string code(ACode);
  return TShaderManager::RegisterShaderFromData(
      AName, AKind, code,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(code.begin(), code.end()),
                                    AVariables)});
}

}  // namespace

void TColorMaterial::DoInitialize() {
  // The variable names omit the underscore of the shader text. The sizes follow the uniforms: 4
  // vectors for _MVPMatrix[4], 1 for _Color.
  FVertexShader =
      SharedShader("Korvane.Platform.ColorMaterial.VS", TContextShaderKind::VertexShader, ColorVertexShader,
                   {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)});
  FPixelShader =
      SharedShader("Korvane.Platform.ColorMaterial.PS", TContextShaderKind::PixelShader, ColorPixelShader,
                   {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)});
}

void TColorMaterial::SetColor(TAlphaColor AValue) {
  // Setting the same colour again tells no listener.
  if (AValue == FColor) return;
  FColor = AValue;
  DoChange();
}

void TColorMaterial::DoApply(TContext3D* AContext) {
  // Shaders are selected first, because the variables set below belong to them.
  inherited::DoApply(AContext);
  AContext->SetShaderVariable("MVPMatrix", AContext->CurrentModelViewProjectionMatrix());
  TAlphaColorF c = TAlphaColorF::Create(FColor);
  // Opacity scales only this local copy: alpha 1.0 at opacity 0.5 is sent as 0.5, while FColor
  // keeps its value for the next draw.
  c.A *= AContext->CurrentOpacity();
  AContext->SetShaderVariable("Color", std::vector<TVector3D>{{c.R, c.G, c.B, c.A}});
}

std::string TColorMaterial::DoGetMaterialProperty(TMaterialProperty AProperty) const {
  return AProperty == TMaterialProperty::ModelViewProjection ? "MVPMatrix" : "";
}

// ---- TMaterialSource ----

TMaterialSource::~TMaterialSource() { FreeAndNil(FMaterial); }

void TMaterialSource::Construct() {
  inherited::Construct();
  // CreateMaterial is virtual and may return nullptr, in which case there is nothing to listen to.
  FMaterial = CreateMaterial();
  if (FMaterial) FMaterial->OnChange = TEvent<void(TObject*)>(this, &TMaterialSource::DoMaterialChange);
}

void TMaterialSource::AddChangeNotifier(TComponent* AComponent) {
  // A component is linked at most once, so it is told once per change and a single removal unlinks
  // it.
  if (!AComponent || std::find(FNotifiers.begin(), FNotifiers.end(), AComponent) != FNotifiers.end()) return;
  FNotifiers.push_back(AComponent);
  AComponent->FreeNotification(this);
}

void TMaterialSource::RemoveChangeNotifier(TComponent* AComponent) {
  auto it = std::find(FNotifiers.begin(), FNotifiers.end(), AComponent);
  if (it == FNotifiers.end()) return;
  FNotifiers.erase(it);
  AComponent->RemoveFreeNotification(this);
}

void TMaterialSource::DoMaterialChange(TObject*) {
  // A copy: a listener may unlink itself while it is told.
  const std::vector<TComponent*> notifiers = FNotifiers;
  // A listener may also free the source.
  const TLifeWatch life = Life();
  for (TComponent* component : notifiers) {
    // Has to precede the search below, which reads a member of this source and would touch freed
    // memory if the previous listener had destroyed it.
    if (!life.Alive()) return;
    // Skips components unlinked during this round. If A's handler frees B, B is still in the copy
    // but no longer in FNotifiers, so its dangling pointer is never dereferenced.
    if (std::find(FNotifiers.begin(), FNotifiers.end(), component) == FNotifiers.end()) continue;
    if (auto* listener = dynamic_cast<IMaterialSourceListener*>(component)) listener->MaterialSourceChanged(this);
  }
}

void TMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Drops the link by pointer comparison alone; a component that was never linked changes nothing.
  if (AOperation == opRemove)
    FNotifiers.erase(std::remove(FNotifiers.begin(), FNotifiers.end(), AComponent), FNotifiers.end());
}

// ---- TColorMaterialSource ----

TAlphaColor TColorMaterialSource::Color() const { return static_cast<TColorMaterial*>(FMaterial)->Color(); }

// The cast relies on CreateMaterial below returning a TColorMaterial; a subclass that overrides it
// must keep to that type.
void TColorMaterialSource::SetColor(TAlphaColor AValue) { static_cast<TColorMaterial*>(FMaterial)->SetColor(AValue); }

TMaterial* TColorMaterialSource::CreateMaterial() { return TColorMaterial::Create(); }

}  // namespace Korvane::Platform
