/*
 * Extends the default material's shaders for point sprites and atlas frames, and wraps that
 * material in a streamable source component. The source keeps no particle settings of its own: its
 * properties forward to the material it created, which also holds the emitter pointer. Changing
 * the texture or atlas switch rewrites the defines on both shader nodes and rebuilds the shaders,
 * while counts and frame sizes are plain values read when the material is applied or an offset is
 * asked for. An emitter filling its vertices asks the source for each particle's frame offset; the
 * frame's share travels separately as a shader variable.
 */
#include "lib/animation/Korvane.Material.Particle.h"

#include <algorithm>
#include <cmath>

#include "lib/animation/Korvane.Particle.Emitter.h"
#include "lib/context/Korvane.Context.h"
#include "lib/materials/Korvane.Material.GLSL.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneParticleMaterial, "Korvane.Material.Particle")
KORVANE_IMPLEMENT_CLASS(TKorvaneParticleMaterialSource, "Korvane.Material.Particle",
                        [](TClassBuilder<TKorvaneParticleMaterialSource>& B) {
                          using T = TKorvaneParticleMaterialSource;
                          B.Property("UseLighting", &T::UseLighting, &T::SetUseLighting);
                          B.Property("Emitter", &T::Emitter, &T::SetEmitter);
                          // No stored default: always written, so reading
                          // always runs the setter (and adds the defines).
                          B.Property("UseTexture", &T::UseTexture, &T::SetUseTexture);
                          // These defaults must match what the material's Construct sets, because
                          // a value equal to its default is not written and reading then leaves
                          // the constructed value in place.
                          B.Property("IsTextureAtlas", &T::IsTextureAtlas, &T::SetIsTextureAtlas).Default(false);
                          B.Property("AtlasRowCount", &T::AtlasRowCount, &T::SetAtlasRowCount).Default(Word(0));
                          B.Property("AtlasColCount", &T::AtlasColCount, &T::SetAtlasColCount).Default(Word(0));
                          B.Property("FrameWidth", &T::FrameWidth, &T::SetFrameWidth).Default(Word(0));
                          B.Property("FrameHeight", &T::FrameHeight, &T::SetFrameHeight).Default(Word(0));
                          // The image lives in the stored Bitmaps collection.
                          B.Property("Texture", &T::Texture, &T::SetTexture).Stored(false);
                        })

namespace {
Single AtLeastOne(Word AValue) { return AValue == 0 ? 1.0f : static_cast<Single>(AValue); }
}  // namespace

// ---------------------------------------------------------------------------
// Material

void TKorvaneParticleMaterial::Construct() {
  inherited::Construct();
  SetUseLighting(true);
  SetUseSpecular(true);
  // Set on the base switch directly, so the particle defines are not touched here; they first
  // arrive with SetUseTexture or SetIsTextureAtlas.
  SetUseTexture0(false);
  SetUseTexturing(false);
  FIsTextureAtlas = false;
  FAtlasRowCount = FAtlasColCount = FFrameWidth = FFrameHeight = 0;
}

void TKorvaneParticleMaterial::UpdateParticleDefines() {
  // The atlas define needs both switches, so turning the texture off drops it while
  // FIsTextureAtlas keeps its value.
  const bool atlas = UseTexture() && FIsTextureAtlas;
  for (TKorvaneNodeBuilder* builder : {static_cast<TKorvaneNodeBuilder*>(FVSNode.get()),
                                       static_cast<TKorvaneNodeBuilder*>(FFSNode.get())}) {
    if (!builder) continue;
    builder->AddDefine("USE_POINTSPRITE");
    if (atlas)
      builder->AddDefine("USE_TEXTURE_ATLAS");
    else
      builder->RemoveDefine("USE_TEXTURE_ATLAS");
  }
  if (auto* link = dynamic_cast<TKorvaneMaterialSourceLink*>(FSource)) link->UpdateDefaultBitmaps();
  // The shaders are rebuilt only after both nodes carry the new defines, since the defines decide
  // what the generated source contains.
  if (FVSNode) UpdateVertexShader();
  if (FFSNode) UpdateFragmentShader();
}

void TKorvaneParticleMaterial::SetUseTexture(bool AValue) {
  // Every step reports a change: it is told once, at the end (a handler
  // may free the source and this material).
  BeginUpdate();
  const TFinally told([this] { EndUpdate(); });
  SetUseTexture0(AValue);
  SetUseVertexColor(!AValue);
  UpdateParticleDefines();
}

void TKorvaneParticleMaterial::SetIsTextureAtlas(bool AValue) {
  BeginUpdate();
  const TFinally told([this] { EndUpdate(); });
  // Stored before the defines are updated, because UpdateParticleDefines reads it. SetUseTexture
  // updates them itself, so either branch does so once; turning the atlas off leaves the texture
  // on.
  FIsTextureAtlas = AValue;
  if (AValue && !UseTexture())
    SetUseTexture(true);
  else
    UpdateParticleDefines();
}

TPointF TKorvaneParticleMaterial::TextureAtlasFrameSize() const {
  const Single w = AtLeastOne(FFrameWidth), h = AtLeastOne(FFrameHeight);
  // The frame size cancels out, leaving one over the count: 4 columns of width 64 give 64 / 256 =
  // 0.25, and 2 rows give 0.5.
  return {w / (AtLeastOne(FAtlasColCount) * w), h / (AtLeastOne(FAtlasRowCount) * h)};
}

TPointF TKorvaneParticleMaterial::TextureAtlasOffset(Single ALifeFraction) const {
  if (!UseTexture() || !FIsTextureAtlas) return {0, 0};
  const Integer cols = FAtlasColCount == 0 ? 1 : FAtlasColCount;
  const Integer rows = FAtlasRowCount == 0 ? 1 : FAtlasRowCount;
  const Integer frames = rows * cols;
  // A dead particle's fraction (1 or more) or a lifeless one's (NaN) stays
  // on the last frame.
  Integer frame = frames - 1;
  // NaN fails the comparison and keeps the last frame, and a negative fraction gives frame 0. With
  // 2 rows of 4 columns, 0.6 gives floor(4.8) = 4, which is column 0 of row 1, so the offset is
  // {0, 0.5}.
  if (ALifeFraction < 1) frame = ALifeFraction > 0 ? static_cast<Integer>(std::floor(frames * ALifeFraction)) : 0;
  frame = std::clamp(frame, 0, frames - 1);
  const Integer column = frame % cols, row = frame / cols;
  if (column == 0 && row == 0) return {0, 0};
  return {static_cast<Single>(column) / cols, static_cast<Single>(row) / rows};
}

TPointF TKorvaneParticleMaterial::TextureSize() const {
  // The unit depends on the mode: a share of the texture for an atlas, otherwise the frame size as
  // set, which may be 0.
  if (FIsTextureAtlas) return TextureAtlasFrameSize();
  return {static_cast<Single>(FFrameWidth), static_cast<Single>(FFrameHeight)};
}

void TKorvaneParticleMaterial::CreateFragmentShaderNode() {
  inherited::CreateFragmentShaderNode();
  if (!FFSNode) return;
  TKorvaneCompositeNode* uniforms = FFSNode->Globals()->Uniforms();
  auto* node = new TKorvaneGLSLUniformsNode(FFSNode.get());
  node->AddDeclaration("_TextureSize", TKorvaneShaderNodeVariableType::stVec2);
  // Goes in right after the first uniforms entry, or becomes the first when there is none.
  if (uniforms->Count() >= 1)
    uniforms->Insert(1, node);
  else
    uniforms->Add(node);
}

void TKorvaneParticleMaterial::BuildFragmentShader() {
  inherited::BuildFragmentShader();
  if (!FFSNode) return;
  // Takes the current variable index after the inherited build has used its own; the increment
  // below keeps a later variable off the same slot.
  FFSShaderSource.AddVariables(
      {TContextShaderVariable::Create("TextureSize", TContextShaderVariableKind::Float2, FFSVarIndex, 0)});
  ++FFSVarIndex;
}

void TKorvaneParticleMaterial::DoApply(TContext3D* AContext) {
  inherited::DoApply(AContext);
  // Another kind of context skips the sprite mode but still receives the variable.
  if (auto* context = dynamic_cast<TKorvaneContext*>(AContext)) context->SetPointSpriteTextureMode();
  const TPointF size = TextureSize();
  AContext->SetShaderVariable("TextureSize", TVector3D{size.X, size.Y, 0, 0});
}

// ---------------------------------------------------------------------------
// Source

void TKorvaneParticleMaterialSource::Construct() {
  inherited::Construct();
  // A source created with an emitter as its owner links to it without SetEmitter being called.
  // This needs the material, so it follows the inherited Construct.
  if (auto* emitter = dynamic_cast<TKorvaneParticleEmitter*>(Owner())) SetEmitter(emitter);
}

TKorvaneParticleMaterialSource::~TKorvaneParticleMaterialSource() {
  // Withdraws the notification request so the emitter does not keep a pointer to a destroyed
  // source.
  if (auto* m = ParticleMaterial(); m && m->Emitter()) m->Emitter()->RemoveFreeNotification(this);
}

// ParticleMaterial() casts to this type, and every forwarded property relies on that cast
// succeeding.
TMaterial* TKorvaneParticleMaterialSource::CreateMaterial() { return TKorvaneParticleMaterial::Create(this); }

TComponent* TKorvaneParticleMaterialSource::Emitter() const {
  auto* m = ParticleMaterial();
  return m ? m->Emitter() : nullptr;
}

void TKorvaneParticleMaterialSource::SetEmitter(TComponent* AValue) {
  auto* m = ParticleMaterial();
  // Assigning the same emitter again stops here, so the notification is not requested twice.
  if (!m || m->Emitter() == AValue) return;
  if (m->Emitter()) m->Emitter()->RemoveFreeNotification(this);
  m->SetEmitter(AValue);
  if (AValue) AValue->FreeNotification(this);
}

void TKorvaneParticleMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Clears the pointer in the material directly, as the emitter is already going and needs no
  // withdrawal.
  if (AOperation == opRemove)
    if (auto* m = ParticleMaterial(); m && m->Emitter() == AComponent) m->SetEmitter(nullptr);
}

// Defines a getter and setter pair over the material's methods of the same name. Without a
// particle material the getter returns Empty and the setter drops the value.
#define KORVANE_FORWARD(Type, Name, Empty)                                              \
  Type TKorvaneParticleMaterialSource::Name() const {                                  \
    auto* m = ParticleMaterial();                                                      \
    return m ? m->Name() : Empty;                                                      \
  }                                                                                    \
  void TKorvaneParticleMaterialSource::Set##Name(Type AValue) {                       \
    if (auto* m = ParticleMaterial()) m->Set##Name(AValue);                            \
  }
KORVANE_FORWARD(bool, UseTexture, false)
KORVANE_FORWARD(bool, IsTextureAtlas, false)
KORVANE_FORWARD(Word, AtlasRowCount, 0)
KORVANE_FORWARD(Word, AtlasColCount, 0)
KORVANE_FORWARD(Word, FrameWidth, 0)
KORVANE_FORWARD(Word, FrameHeight, 0)
#undef KORVANE_FORWARD

TPointF TKorvaneParticleMaterialSource::GetTextureAtlasFrameSize() const {
  auto* m = ParticleMaterial();
  return m ? m->TextureAtlasFrameSize() : TPointF{0, 0};
}

TPointF TKorvaneParticleMaterialSource::GetTextureAtlasOffset(Single ALifeFraction) const {
  auto* m = ParticleMaterial();
  return m ? m->TextureAtlasOffset(ALifeFraction) : TPointF{0, 0};
}

namespace {
// The static object ties class registration to the program's lifetime: registered during static
// initialisation, unregistered when statics are destroyed.
struct TParticleMaterialRegistration {
  TParticleMaterialRegistration() { RegisterClasses({TKorvaneParticleMaterialSource::ClassInfo()}); }
  ~TParticleMaterialRegistration() { UnRegisterClasses({TKorvaneParticleMaterialSource::ClassInfo()}); }
} ParticleMaterialRegistration;
}  // namespace

}  // namespace Korvane
