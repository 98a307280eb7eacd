/*
 * Keeps the state of a 3D rendering context (matrices, on/off states, lights, scene count) and
 * leaves the device work to the Do hooks. The shape and buffer helpers end in DrawPrimitives,
 * which brackets the draw with the material's Apply and Reset. Matrices are used with row vectors,
 * so in a product the leftmost one acts first. The second half is a process-wide registry of
 * context classes, which picks the class that creates contexts and initialises shaders. Construct
 * must run before drawing, since it sets the start values and creates the buffer.
 */
#include "platform/graphics/Context3D.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/graphics/ContextOpenGL.h"
#include "platform/graphics/Materials.h"
#include "platform/rtl/Math.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TContext3D, "Korvane.Platform.Context3D")

namespace {

// The number of contexts with an open scene, not of nested levels: three nested BeginScene calls
// on one context add 1. Atomic, so GlobalBeginSceneCount can read it without a lock.
std::atomic<Integer> OpenScenes{0};

// The states that exclude one another: the group of each state.
int StateGroup(TContextState AState) {
  switch (AState) {
    case TContextState::cs2DScene:
    case TContextState::cs3DScene: return 0;
    case TContextState::csZTestOn:
    case TContextState::csZTestOff: return 1;
    case TContextState::csZWriteOn:
    case TContextState::csZWriteOff: return 2;
    case TContextState::csAlphaBlendOn:
    case TContextState::csAlphaBlendOff: return 3;
    case TContextState::csStencilOn:
    case TContextState::csStencilOff: return 4;
    case TContextState::csColorWriteOn:
    case TContextState::csColorWriteOff: return 5;
    case TContextState::csScissorOn:
    case TContextState::csScissorOff: return 6;
    case TContextState::csFrontFace:
    case TContextState::csBackFace:
    // The one group of three: setting one of these clears the other two.
    case TContextState::csAllFace: return 7;
  }
  // A state without a case lands in group -1, and SetContextState would then treat all such states
  // as excluding one another. A new state therefore needs its own case above.
  return -1;
}

}  // namespace

// ---- TContextClass ----

const std::string& TContextClass::ClassName() const { return ClassType()->ClassName(); }

// A null or empty bitmap gives null. A TTextureBitmap hands out the texture it already has, while
// another bitmap goes through DoBitmapToTexture, which here makes a new texture on each call, so
// the two results differ in who holds them.
TTexture* TContextClass::BitmapToTexture(TBitmap* ABitmap) const {
  if (!ABitmap || ABitmap->IsEmpty()) return nullptr;
  if (auto* textureBitmap = dynamic_cast<TTextureBitmap*>(ABitmap)) return textureBitmap->Texture();
  return DoBitmapToTexture(ABitmap);
}

TTexture* TContextClass::DoBitmapToTexture(TBitmap* ABitmap) const {
  if (!ABitmap) return nullptr;
  TTexture* texture = TTexture::Create();
  try {
    texture->Assign(ABitmap);
  } catch (...) {
    // Until the return no one else knows the texture, so a failing Assign has to free it here or
    // it would leak.
    texture->Free();
    throw;
  }
  return texture;
}

// ---- TContext3D ----

TContext3D::TContext3D(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
                       bool ADepthStencil)
    : FParent(AParent),
      FWidth(std::max(AWidth, 0)),
      FHeight(std::max(AHeight, 0)),
      FMultisample(AMultisample),
      FDepthStencil(ADepthStencil) {}

TContext3D::TContext3D(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : FTexture(ATexture), FMultisample(AMultisample), FDepthStencil(ADepthStencil) {
  // Size and scale are copied from the texture at this moment. Without a texture the fields keep
  // their defaults.
  if (ATexture) {
    FWidth = ATexture->Width();
    FHeight = ATexture->Height();
    FScale = ATexture->TextureScale();
  }
}

// Finds the registered class of the nearest ancestor. When none is registered, a static descriptor
// of the base class stands in, so the result is not null and stays valid after the call.
const TContextClass* TContext3D::ContextClass() const {
  if (const TContextClass* found = TContextManager::FindContextClass(ClassType())) return found;
  static const TContextClassOf<TContext3D> base;
  return &base;
}

void TContext3D::Construct() {
  inherited::Construct();
  // The states and matrices get their start values first, so DoCreateBuffer already finds them
  // set.
  InitContext();
  CreateBuffer();
}

void TContext3D::BeforeDestruction() {
  FreeBuffer();
  // A context destroyed inside a scene gives back its share of the global count. That share is 1
  // however deep the nesting, because BeginScene added 1 for the outermost level alone.
  if (FBeginSceneCount > 0) {
    FBeginSceneCount = 0;
    --OpenScenes;
  }
  // The material is made on demand by DrawColored and belongs to this context.
  FreeAndNil(FColorMaterial);
  inherited::BeforeDestruction();
}

void TContext3D::InitContext() {
  FStates.fill(false);
  FStateHistory.clear();
  FStateStack.clear();
  FCurrentMatrix = TMatrix3D::Identity();
  FCurrentCameraMatrix = TMatrix3D::Identity();
  FCurrentCameraInvMatrix = TMatrix3D::Identity();
  // With this flag set, CurrentProjectionMatrix computes the projection from the size and the
  // angle of view instead of returning the stored matrix.
  FRecalcProjectionMatrix = true;
  FLights.clear();
}

void TContext3D::CreateBuffer() {
  if (FBufferCreated) return;
  DoCreateBuffer();
  // Set after the hook returns: if DoCreateBuffer throws, the buffer still counts as not created
  // and a later call tries again.
  FBufferCreated = true;
}

void TContext3D::FreeBuffer() {
  if (!FBufferCreated) return;
  // Cleared before the hook runs, so a second call, even one made from within DoFreeBuffer or
  // after it threw, does not free the buffer twice.
  FBufferCreated = false;
  DoFreeBuffer();
}

void TContext3D::SetSize(Integer AWidth, Integer AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  // Compared after clamping: on a 0 x 0 context, SetSize(-5, 0) changes nothing and does not reach
  // DoResize. The new size is stored before DoResize, which can therefore read it from the fields.
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  DoResize();
}

void TContext3D::SetScale(Single AValue) {
  // Zero, negative and NaN values fail the comparison and leave the old scale in place.
  if (AValue > 0) FScale = AValue;
}

bool TContext3D::BeginScene() {
  bool result;
  // The device is asked to begin for the outermost level alone; nested calls just count. If
  // DoBeginScene refuses, neither counter moves, so the caller must not pair that call with
  // EndScene.
  if (FBeginSceneCount == 0)
    result = DoBeginScene();
  else
    result = FBeginSceneCount > 0;
  if (result) {
    if (FBeginSceneCount == 0) ++OpenScenes;
    ++FBeginSceneCount;
  }
  return result;
}

void TContext3D::EndScene() {
  // A surplus EndScene is ignored, which keeps the count from going below zero.
  if (FBeginSceneCount <= 0) return;
  if (FBeginSceneCount == 1) {
    // The count drops even when the last step fails, so the bracket stays
    // balanced.
    FBeginSceneCount = 0;
    // Both counters already show the scene as closed while DoEndScene runs. With three levels
    // open, two calls merely lower the count and the third gets here.
    --OpenScenes;
    DoEndScene();
    return;
  }
  --FBeginSceneCount;
}

Integer TContext3D::GlobalBeginSceneCount() { return OpenScenes.load(); }

// Turns AState on and the rest of its group off, then tells the device, even when the state was on
// already. After csZTestOn and then csZTestOff, just csZTestOff is set in FStates, while the
// history holds both, with csZTestOff last.
void TContext3D::SetContextState(TContextState AState) {
  const int group = StateGroup(AState);
  for (int i = 0; i < ContextStateCount; ++i)
    if (StateGroup(static_cast<TContextState>(i)) == group) FStates[static_cast<size_t>(i)] = false;
  FStates[static_cast<size_t>(AState)] = true;
  // Removing the old entry before appending keeps a state in the history at most once. The list
  // stays in order of last use and cannot outgrow ContextStateCount.
  FStateHistory.erase(std::remove(FStateHistory.begin(), FStateHistory.end(), AState), FStateHistory.end());
  FStateHistory.push_back(AState);
  DoSetContextState(AState);
}

TContextStates TContext3D::CurrentStates() const {
  TContextStates result;
  for (int i = 0; i < ContextStateCount; ++i)
    if (FStates[static_cast<size_t>(i)]) result.Include(static_cast<TContextState>(i));
  return result;
}

void TContext3D::SetStateFromContext(TContext3D* AContext) {
  // Copying from itself must be stopped here: SetContextState edits FStateHistory, which would be
  // the very list the loop below walks.
  if (!AContext || AContext == this) return;
  // Replays the other context's states in the order they were last set, so the device calls come
  // in that order too. Entries since switched off by another state of their group are skipped.
  for (TContextState state : AContext->FStateHistory)
    if (AContext->FStates[static_cast<size_t>(state)]) SetContextState(state);
  FCurrentMatrix = AContext->FCurrentMatrix;
  FCurrentCameraMatrix = AContext->FCurrentCameraMatrix;
  FCurrentCameraInvMatrix = AContext->FCurrentCameraInvMatrix;
  // The stored projection and its flag belong together. If the flag is set, this context computes
  // the projection with its own width and height, which are not copied.
  FCurrentProjectionMatrix = AContext->FCurrentProjectionMatrix;
  FRecalcProjectionMatrix = AContext->FRecalcProjectionMatrix;
  FCameraAngleOfView = AContext->FCameraAngleOfView;
  FCurrentOpacity = AContext->FCurrentOpacity;
  FLights = AContext->FLights;
}

// Saves the on/off flags and nothing else: matrices, lights, the scissor rectangle and the stencil
// settings are not restored by PopContextStates.
void TContext3D::PushContextStates() { FStateStack.push_back(FStates); }

void TContext3D::PopContextStates() {
  // A pop without a matching push does nothing.
  if (FStateStack.empty()) return;
  FStates = FStateStack.back();
  FStateStack.pop_back();
  // The device has to be told again of the states that are on. This bypasses SetContextState, so
  // the history keeps its order; its readers check FStates to tell which entries still hold.
  for (int i = 0; i < ContextStateCount; ++i)
    if (FStates[static_cast<size_t>(i)]) DoSetContextState(static_cast<TContextState>(i));
}

void TContext3D::Clear(TClearTargets ATargets, TAlphaColor AColor, Single ADepth, Cardinal AStencil) {
  DoClear(ATargets, AColor, ADepth, AStencil);
}

void TContext3D::Clear(TAlphaColor AColor) {
  Clear({TClearTarget::Color, TClearTarget::Depth, TClearTarget::Stencil}, AColor, 1, 0);
}

void TContext3D::SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
  DoSetStencilOp(AFail, AZFail, AZPass);
}

void TContext3D::SetStencilFunc(TStencilFunc AFunc, Cardinal ARef, Cardinal AMask) {
  DoSetStencilFunc(AFunc, ARef, AMask);
}

void TContext3D::SetScissorRect(const TRect& AScissorRect) { DoSetScissorRect(AScissorRect); }

void TContext3D::CopyToBitmap(TBitmap* ABitmap, const TRect& ARect) {
  if (!ABitmap) throw EArgumentNilException("CopyToBitmap: no bitmap");
  // Nothing is scaled or cropped: a rectangle from 10 to 74 is 64 wide and needs a bitmap exactly
  // 64 wide.
  if (ARect.Width() != ABitmap->Width() || ARect.Height() != ABitmap->Height())
    throw EArgumentException(Format("CopyToBitmap: the bitmap (%d x %d) does not have the rectangle's size (%d x %d)",
                                    {ABitmap->Width(), ABitmap->Height(), ARect.Width(), ARect.Height()}));
  DoCopyToBitmap(ABitmap, ARect);
}

void TContext3D::CopyToBits(void* ABits, Integer APitch, const TRect& ARect) { DoCopyToBits(ABits, APitch, ARect); }

void TContext3D::DoCopyToBitmap(TBitmap* ADest, const TRect& ARect) {
  TBitmapData data;
  // If the bitmap cannot be mapped, the copy is skipped without an error.
  if (!ADest->Map(TMapAccess::Write, data)) return;
  try {
    DoCopyToBits(data.Data, data.Pitch, ARect);
  } catch (...) {
    // Unmapped on failure as well, because a canvas cannot open a scene on a bitmap that is still
    // mapped.
    ADest->Unmap(data);
    throw;
  }
  ADest->Unmap(data);
}

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                Integer AVertexCount, Integer AIndexSize, Integer AIndexCount, TMaterial* AMaterial,
                                Single AOpacity) {
  // Stored before the material is applied, so that Apply can already use the opacity of this draw.
  FCurrentOpacity = AOpacity;
  // The draw's handlers (a render pass's OnApplyMaterial) may free this
  // context, or the material with the scene it belongs to: what went is
  // left alone.
  const TLifeWatch self = Life();
  const TLifeWatch material = AMaterial ? AMaterial->Life() : TLifeWatch();
  // Declared before the reset guard below, so it runs after it: the material is reset first, then
  // the draw is finished. If Apply throws, the reset guard does not exist yet and this one runs
  // alone.
  const TFinally done([&] {
    if (self.Alive()) DoDrawPrimitivesDone();
  });
  if (AMaterial) AMaterial->Apply(this);
  const TFinally reset([&] {
    if (AMaterial && material.Alive() && self.Alive()) AMaterial->Reset(this);
  });
  DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize,
                   AIndexCount);
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                  Integer AVertexCount, Integer AIndexSize, Integer AIndexCount) {
  // By default the whole draw goes out as a single batch.
  DoDrawPrimitivesBatch(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize,
                        AIndexCount);
}

namespace {
void DrawBuffers(TContext3D* AContext, TPrimitivesKind AKind, TVertexBuffer* AVertices, TIndexBuffer* AIndices,
                 TMaterial* AMaterial, Single AOpacity) {
  // With a missing buffer or no vertices the material is not applied either. An empty index buffer
  // is passed on.
  if (!AVertices || !AIndices || AVertices->Length() == 0) return;
  AContext->DrawPrimitives(AKind, AVertices->Buffer(), AIndices->Buffer(), AVertices->VertexDeclarations(),
                           AVertices->VertexSize(), AVertices->Length(), AIndices->IndexSize(), AIndices->Length(),
                           AMaterial, AOpacity);
}
}  // namespace

void TContext3D::DrawTriangles(TVertexBuffer* AVertices, TIndexBuffer* AIndices, TMaterial* AMaterial,
                               Single AOpacity) {
  DrawBuffers(this, TPrimitivesKind::Triangles, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawLines(TVertexBuffer* AVertices, TIndexBuffer* AIndices, TMaterial* AMaterial, Single AOpacity) {
  DrawBuffers(this, TPrimitivesKind::Lines, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawPoints(TVertexBuffer* AVertices, TIndexBuffer* AIndices, TMaterial* AMaterial,
                            Single AOpacity) {
  DrawBuffers(this, TPrimitivesKind::Points, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawColored(TPrimitivesKind AKind, const std::vector<TPoint3D>& APoints,
                             const std::vector<Word>& AIndices, Single AOpacity, TAlphaColor AColor) {
  // One colour material serves the coloured draws of this context. It is recoloured before each
  // draw, so it holds the colour of the latest one.
  if (!FColorMaterial) FColorMaterial = TColorMaterial::Create();
  auto* material = static_cast<TColorMaterial*>(FColorMaterial);
  material->SetColor(AColor);
  // The vertices are bare positions at offset 0, with no normals or texture coordinates, which
  // matches an array of TPoint3D.
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}};
  // The 2 is the size of a Word index in bytes. Indices of that size can address at most 65536
  // points.
  DrawPrimitives(AKind, APoints.data(), AIndices.data(), declaration, sizeof(TPoint3D),
                 static_cast<Integer>(APoints.size()), 2, static_cast<Integer>(AIndices.size()), material, AOpacity);
}

void TContext3D::DrawLine(const TPoint3D& AStartPoint, const TPoint3D& AEndPoint, Single AOpacity,
                          TAlphaColor AColor) {
  DrawColored(TPrimitivesKind::Lines, {AStartPoint, AEndPoint}, {0, 1}, AOpacity, AColor);
}

namespace {
// The bits of a corner's number choose its side: bit 0 for X, bit 1 for Y, bit 2 for Z, a set bit
// meaning plus half the size. Around the origin with size 2, corner 0 is (-1, -1, -1) and corner 5
// (binary 101) is (1, -1, 1). The index lists of DrawCube and FillCube depend on this numbering.
std::vector<TPoint3D> CubeCorners(const TPoint3D& ACenter, const TPoint3D& ASize) {
  const TPoint3D h = ASize * 0.5f;
  std::vector<TPoint3D> corners;
  for (int i = 0; i < 8; ++i)
    corners.push_back({ACenter.X + ((i & 1) ? h.X : -h.X), ACenter.Y + ((i & 2) ? h.Y : -h.Y),
                       ACenter.Z + ((i & 4) ? h.Z : -h.Z)});
  return corners;
}
}  // namespace

void TContext3D::DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, Single AOpacity, TAlphaColor AColor) {
  // The twelve edges: corners differing in one bit.
  const std::vector<Word> edges{0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
  DrawColored(TPrimitivesKind::Lines, CubeCorners(ACenter, ASize), edges, AOpacity, AColor);
}

void TContext3D::FillCube(const TPoint3D& ACenter, const TPoint3D& ASize, Single AOpacity, TAlphaColor AColor) {
  // Two triangles for each of the six faces, in the order low Z, high Z, low Y, high Y, low X,
  // high X. With positive sizes the cross product of a triangle's first two edges points out of
  // the cube. For 0, 2, 1 it points towards negative Z. Keep that winding when editing, or face
  // culling will drop some faces and not others.
  const std::vector<Word> faces{0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  DrawColored(TPrimitivesKind::Triangles, CubeCorners(ACenter, ASize), faces, AOpacity, AColor);
}

// Shaders are initialised on first use. InitializeShader skips one that already has a handle, so
// setting the same pair again costs little.
void TContext3D::SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
  if (AVertexShader) TContextManager::InitializeShader(AVertexShader);
  if (APixelShader) TContextManager::InitializeShader(APixelShader);
  DoSetShaders(AVertexShader, APixelShader);
}

void TContext3D::SetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) {
  DoSetShaderVariable(AName, AData);
}

void TContext3D::SetShaderVariable(const std::string& AName, const TVector3D& AData) {
  DoSetShaderVariable(AName, std::vector<TVector3D>{AData});
}

void TContext3D::SetShaderVariable(const std::string& AName, Single AData) {
  // The value fills all four components, so the shader may read it from any of them.
  DoSetShaderVariable(AName, std::vector<TVector3D>{{AData, AData, AData, AData}});
}

void TContext3D::SetShaderVariable(const std::string& AName, const std::vector<Integer>& AData) {
  DoSetShaderVariable(AName, AData);
}

void TContext3D::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
  DoSetShaderVariable(AName, AMatrix);
}

void TContext3D::SetShaderVariable(const std::string& AName, TAlphaColor AColor) {
  // The colour arrives in the order red, green, blue, alpha, scaled to 0..1: 0xFFFF0000 becomes
  // (1, 0, 0, 1).
  const TAlphaColorF c = TAlphaColorF::Create(AColor);
  DoSetShaderVariable(AName, std::vector<TVector3D>{{c.R, c.G, c.B, c.A}});
}

void TContext3D::SetShaderVariable(const std::string& AName, TTexture* ATexture) {
  DoSetShaderVariable(AName, ATexture);
}

void TContext3D::DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
  // After transposing, each vector sent holds a column of AMatrix, so a shader can get a component
  // of the result with one dot product. The first vector is (m11, m21, m31, m41), with the X
  // translation as its last component.
  const TMatrix3D t = AMatrix.Transpose();
  DoSetShaderVariable(AName, std::vector<TVector3D>{{t.m11, t.m12, t.m13, t.m14},
                                                    {t.m21, t.m22, t.m23, t.m24},
                                                    {t.m31, t.m32, t.m33, t.m34},
                                                    {t.m41, t.m42, t.m43, t.m44}});
}

void TContext3D::SetCameraMatrix(const TMatrix3D& AMatrix) {
  FCurrentCameraMatrix = AMatrix;
  // Kept in step with the camera matrix, because Pick takes the eye position from the inverse.
  FCurrentCameraInvMatrix = AMatrix.Inverse();
}

void TContext3D::SetCameraAngleOfView(Single AValue) {
  // The ends are excluded, since a perspective with an angle of 0 or 180 degrees is degenerate.
  // Other values, NaN included, leave the angle as it was.
  if (AValue > 0 && AValue < 180) FCameraAngleOfView = AValue;
}

TMatrix3D TContext3D::CurrentProjectionMatrix() const {
  if (!FRecalcProjectionMatrix) return FCurrentProjectionMatrix;
  // An 800 x 400 context has aspect 2. A zero width or height gives 1, which avoids a division by
  // zero.
  const Single aspect = (FWidth > 0 && FHeight > 0) ? static_cast<Single>(FWidth) / static_cast<Single>(FHeight) : 1;
  return TMatrix3D::CreatePerspectiveFovRH(DegToRad(FCameraAngleOfView), aspect, 1, 1000);
}

// Maps pixels to the -1..1 range with Y turned over, as pixel rows count downwards. At 200 x 100,
// X = 0, 100, 200 become -1, 0, 1 and Y = 0, 100 become 1, -1. Z passes through unchanged.
TMatrix3D TContext3D::CurrentScreenMatrix() const {
  const Single w = FWidth > 0 ? static_cast<Single>(FWidth) : 1;
  const Single h = FHeight > 0 ? static_cast<Single>(FHeight) : 1;
  TMatrix3D m = TMatrix3D::Identity();
  m.m11 = 2 / w;
  m.m22 = -2 / h;
  m.m41 = -1;
  m.m42 = 1;
  return m;
}

TMatrix3D TContext3D::CurrentModelViewProjectionMatrix() const {
  // In a 2D scene coordinates are pixels, so the camera and the perspective are left out.
  if (FStates[static_cast<size_t>(TContextState::cs2DScene)]) return FCurrentMatrix * CurrentScreenMatrix();
  return FCurrentMatrix * FCurrentCameraMatrix * CurrentProjectionMatrix();
}

namespace {
TPoint3D Unproject(const TMatrix3D& AInverse, Single ANX, Single ANY, Single ANZ) {
  const TVector3D v = TVector3D{ANX, ANY, ANZ, 1} * AInverse;
  // A W of zero has no finite point to divide out, so the undivided coordinates are returned.
  if (v.W == 0) return {v.X, v.Y, v.Z};
  return {v.X / v.W, v.Y / v.W, v.Z / v.W};
}
}  // namespace

// Builds a ray for the point (AX, AY) in pixels. The position has W = 1 and the direction W = 0,
// so a translation moves the position but not the direction.
void TContext3D::Pick(Single AX, Single AY, TProjection AProj, TVector3D& ARayPos, TVector3D& ARayDir) const {
  if (AProj == TProjection::Screen) {
    // On the screen projection the ray starts at the pixel itself and runs straight along Z.
    ARayPos = {AX, AY, 0, 1};
    ARayDir = {0, 0, 1, 0};
    return;
  }
  const Single w = FWidth > 0 ? static_cast<Single>(FWidth) : 1;
  const Single h = FHeight > 0 ? static_cast<Single>(FHeight) : 1;
  // On a 640 x 480 context the point (320, 240) gives (0, 0), the middle of the view, and (0, 0)
  // gives (-1, 1), its top left.
  const Single nx = 2 * AX / w - 1;
  const Single ny = 1 - 2 * AY / h;
  const TMatrix3D inverse = (FCurrentCameraMatrix * CurrentProjectionMatrix()).Inverse();
  const TPoint3D nearPoint = Unproject(inverse, nx, ny, -1);
  const TPoint3D farPoint = Unproject(inverse, nx, ny, 1);
  // The fourth row of the inverse camera matrix holds the camera's position in the world. The ray
  // starts there, not on the near plane.
  const TPoint3D eye{FCurrentCameraInvMatrix.m41, FCurrentCameraInvMatrix.m42, FCurrentCameraInvMatrix.m43};
  // Two depths under the same pixel, -1 and 1, are carried back into the world, and the line
  // between them gives the direction.
  const TPoint3D dir = (farPoint - nearPoint).Normalize();
  ARayPos = {eye.X, eye.Y, eye.Z, 1};
  ARayDir = {dir.X, dir.Y, dir.Z, 0};
}

TPoint3D TContext3D::WorldToScreen(TProjection AProj, const TPoint3D& APoint) const {
  if (AProj == TProjection::Screen) return APoint;
  const TVector3D v = TVector3D{APoint.X, APoint.Y, APoint.Z, 1} * (FCurrentCameraMatrix * CurrentProjectionMatrix());
  const Single iw = v.W != 0 ? 1 / v.W : 1;
  // Z keeps the projected depth, which ScreenToWorld needs to find the way back. With width 200, a
  // projected X of 0.5 becomes (0.5 + 1) / 2 * 200 = 150.
  return {(v.X * iw + 1) / 2 * static_cast<Single>(FWidth), (1 - v.Y * iw) / 2 * static_cast<Single>(FHeight),
          v.Z * iw};
}

TPoint3D TContext3D::ScreenToWorld(TProjection AProj, const TPoint3D& APoint) const {
  if (AProj == TProjection::Screen) return APoint;
  const Single w = FWidth > 0 ? static_cast<Single>(FWidth) : 1;
  const Single h = FHeight > 0 ? static_cast<Single>(FHeight) : 1;
  // Undoes WorldToScreen: with width 200, X = 150 gives 2 * 150 / 200 - 1 = 0.5. APoint.Z must be
  // a projected depth, not a distance in the world.
  return Unproject((FCurrentCameraMatrix * CurrentProjectionMatrix()).Inverse(), 2 * APoint.X / w - 1,
                   1 - 2 * APoint.Y / h, APoint.Z);
}

// ---- TContextManager ----

namespace {

struct TRegistry {
  std::mutex Lock;
  // Plain pointers that are not freed here: a registered class must outlive its registration.
  std::vector<const TContextClass*> Classes;
  // Written under the lock; read without it (asked on every draw).
  std::atomic<const TContextClass*> Default{nullptr};
};

TRegistry& Registry() {
  // Built at the first call, so classes can be registered while other static objects are still
  // being initialised.
  static TRegistry registry;
  return registry;
}

}  // namespace

void TContextManager::RegisterContext(const TContextClass* AContextClass, bool ADefault) {
  if (!AContextClass) return;
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  if (std::find(r.Classes.begin(), r.Classes.end(), AContextClass) == r.Classes.end())
    r.Classes.push_back(AContextClass);
  // The first class registered becomes the default even without ADefault. Registering a known
  // class again adds no duplicate but can still make it the default.
  if (ADefault || !r.Default.load()) r.Default.store(AContextClass);
}

void TContextManager::UnregisterContext(const TContextClass* AContextClass) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  r.Classes.erase(std::remove(r.Classes.begin(), r.Classes.end(), AContextClass), r.Classes.end());
  // Losing the default falls back to the latest registration left. With none left it becomes null,
  // and the next DefaultContextClass call registers the OpenGL class.
  if (r.Default.load() == AContextClass) r.Default.store(r.Classes.empty() ? nullptr : r.Classes.back());
}

const TContextClass* TContextManager::DefaultContextClass() {
  if (const TContextClass* current = Registry().Default.load(std::memory_order_acquire)) return current;
  // Nothing is registered yet, so OpenGL becomes the default and the repeated call finds it.
  // RegisterContext takes the registry's lock, which is not recursive, so this method must not be
  // called with that lock held.
  RegisterContext(&PlatformOpenGLContextClass(), true);
  return DefaultContextClass();
}

const TContextClass* TContextManager::FindContextClass(TClass AClass) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  // Ancestry is the outer loop, so the nearest ancestor wins whatever the order of registration.
  // If B derives from A and both are registered, a class derived from B finds B even when A came
  // first.
  for (TClass c = AClass; c; c = c->ClassParent())
    for (const TContextClass* candidate : r.Classes)
      if (candidate->ClassType() == c) return candidate;
  return nullptr;
}

Integer TContextManager::ContextClassCount() {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  return static_cast<Integer>(r.Classes.size());
}

TContext3D* TContextManager::CreateFromWindow(TWindowHandle* AParent, Integer AWidth, Integer AHeight,
                                              TMultisample AMultisample, bool ADepthStencil) {
  return DefaultContextClass()->CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

TContext3D* TContextManager::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
  return DefaultContextClass()->CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TContextManager::InitializeShader(TContextShader* AShader) {
  // A handle of 0 marks a shader that is not initialised yet. Null is ignored.
  if (AShader && AShader->Handle() == 0) DefaultContextClass()->DoInitializeShader(AShader);
}

}  // namespace Korvane::Platform
