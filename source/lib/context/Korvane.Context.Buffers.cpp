/*
 * Holds the platform-neutral side of buffers and frame buffers. A buffer object here keeps its
 * bytes in memory, and a mesh buffer object groups such buffers by component, creates them on
 * demand through BufferObjectClass and can hold compressed streams beside them. A frame buffer
 * object manages the lifetime of its handle and texture map, while the graphics work is left to a
 * subclass through virtual methods. The factory variables decide which concrete classes are made,
 * so a platform layer replaces them before objects are created.
 */
#include "lib/context/Korvane.Context.Buffers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "lib/defs/Korvane.DefTypes.Cache.h"
#include "platform/objects/Threads.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TBufferObject, "Korvane.Context.Buffers")
KORVANE_IMPLEMENT_CLASS(TMeshBufferObject, "Korvane.Context.Buffers")
KORVANE_IMPLEMENT_CLASS(TFBOTextureMap, "Korvane.Context.Buffers")
KORVANE_IMPLEMENT_CLASS(TFrameBufferObject, "Korvane.Context.Buffers")

TBufferObjectClass BufferObjectClass = &NewBufferObject<TBufferObject>;
// Starts with the neutral class; a platform layer assigns its own factory here and to
// FBOTextureMapClass.
TFrameBufferObjectClass FrameBufferObjectClass = &NewFrameBufferObject<TFrameBufferObject>;
TFBOTextureMapClass FBOTextureMapClass = &NewFBOTextureMap<TFBOTextureMap>;

// ---------------------------------------------------------------------------
// TBufferObject

NativeInt TBufferObject::Bind() {
  // Binding does not nest: a second Bind without an Unbind between them throws, and so does an
  // Unbind without a Bind. The result is the size of the current contents.
  if (FBound) throw Exception("failed to bind - buffer object already bound");
  FBound = true;
  return FSize;
}

void TBufferObject::Unbind() {
  if (!FBound) throw Exception("failed to unbind - buffer object not bound");
  FBound = false;
}

void TBufferObject::Push(const void* AData, NativeInt ASize) {
  // A negative size counts as 0. Null data with a positive size gives that many zero bytes: for 16
  // the assign copies nothing and the resize adds 16 zeros.
  if (ASize < 0) ASize = 0;
  FData.assign(static_cast<const Byte*>(AData), static_cast<const Byte*>(AData) + (AData ? ASize : 0));
  FData.resize(static_cast<size_t>(ASize));
  FSize = ASize;
}

NativeInt TBufferObject::Stream(const void* AData, NativeInt ASize) {
  // Each block replaces the whole contents, so it starts at offset 0.
  Push(AData, ASize);
  return 0;
}

// The pointer leads straight into FData, so a later Push may leave it dangling.
void* TBufferObject::SynchronizedMap(TBufferAccessMode) { return FData.data(); }

void TBufferObject::LinkWithBindingPoint(Cardinal ABindingPoint, bool) { FBindingPoint = ABindingPoint; }

void TBufferObject::LinkWithShaderProgram(TObject*, const std::string&, const void*, Cardinal, bool) {
  AbstractError(ClassName(), "LinkWithShaderProgram");
}

void TBufferObject::Clear() {
  // The reported size becomes 0, while FData keeps its length and is filled with zeros.
  FSize = 0;
  Unlink();
  std::fill(FData.begin(), FData.end(), Byte{0});
}

// ---------------------------------------------------------------------------
// TMeshBufferObject

TMeshBufferObject::~TMeshBufferObject() {
  // The components and compressed streams go first, then the scratch stream. FStaticBuffer is just
  // let go, not deleted here.
  ClearAll();
  FStaticBuffer = nullptr;
  delete FTempStream;
}

TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent AIndex) {
  // The reference into the array lets the first request store the new buffer in its slot. Asking
  // therefore creates; use ComponentAvailable to test without creating. Indices need the
  // element-array binding, everything else is vertex data.
  TBufferObject*& slot = FComponents[Slot(AIndex)];
  if (!slot) {
    slot = AIndex == TMeshBufferComponent::Indices
               ? BufferObjectClass(TBufferUsage::StaticDraw, TBufferBindingTarget::ElementArray)
               : BufferObjectClass(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
  }
  return slot;
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent AIndex) const {
  return FComponents[Slot(AIndex)] != nullptr;
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent AIndex) const {
  return FCompressed[Slot(AIndex)] != nullptr;
}

TStream* TMeshBufferObject::GetCompressed(TMeshBufferComponent AIndex) const { return FCompressed[Slot(AIndex)]; }

void TMeshBufferObject::SetCompressed(TMeshBufferComponent AIndex, TStream* AValue) {
  TStream*& slot = FCompressed[Slot(AIndex)];
  // Setting the stream already held must return here, or the delete below would destroy the very
  // stream being kept. The object owns the stream it is given and deletes it when it is replaced
  // or cleared.
  if (slot == AValue) return;
  delete slot;
  slot = AValue;
}

void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const void* AData, NativeInt ASize) {
  TMonitorLock guard(this);
  TBufferObject* buffer = GetComponent(AIndex);
  // Bind stays outside the try: if it throws because the buffer is already bound, that binding
  // belongs to someone else and must not be undone.
  buffer->Bind();
  try {
    buffer->Push(AData, ASize);
  } catch (...) {
    // Without this the buffer would stay marked as bound and the next PushData would fail in Bind.
    buffer->Unbind();
    throw;
  }
  buffer->Unbind();
}

void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const TVertexBuffer* ABuffer) {
  if (!ABuffer) return;
  // The PushData called below locks the same object again, so this depends on the monitor being
  // re-entrant.
  TMonitorLock guard(this);
  if (AIndex == TMeshBufferComponent::Indices) throw Exception("failed to push index data to mesh buffer object");
  GetComponent(AIndex);
  // The whole vertex buffer goes over as it is, without the scratch stream.
  if (AIndex == TMeshBufferComponent::All) {
    PushData(AIndex, ABuffer->Buffer(), ABuffer->Size());
    return;
  }
  // One attribute, tightly packed per vertex as in a frame stream (colours
  // as 4-byte integer colours); an attribute the buffer lacks gives zeros.
  if (!FTempStream) FTempStream = new TMemoryStream();
  FTempStream->SetSize(0);  // emptied, its memory kept
  // The cast requires a component and its vertex format to have the same numeric value; keep the
  // two enumerations in step.
  TAnimationFrameCompression::SetSourceStream(static_cast<TVertexFormat>(AIndex), ABuffer, FTempStream);
  PushData(AIndex, FTempStream->Memory(), static_cast<NativeInt>(FTempStream->Size()));
}

namespace {

// The bytes of a compressed stream from its beginning: its own memory when
// it has one, else a copy in AScratch.
std::span<const uint8_t> CompressedBytes(TStream* AStream, TBytes& AScratch) {
  // Memory is taken from its start whatever the stream's position. In the other case the span
  // points into AScratch, which must outlive it and stay unchanged.
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(AStream))
    return {static_cast<const uint8_t*>(memory->Memory()), static_cast<size_t>(memory->Size())};
  const int64_t position = AStream->Position();
  AScratch.resize(static_cast<size_t>(AStream->Size()));
  AStream->SetPosition(0);
  AStream->ReadBuffer(AScratch.data(), static_cast<int64_t>(AScratch.size()));
  AStream->SetPosition(position);
  return AScratch;
}

[[noreturn]] void RaiseNotCompressed(TMeshBufferComponent AIndex) {
  throw Exception::CreateFmt("failed to decompress - component %d not compressed", {static_cast<Integer>(AIndex)});
}

}  // namespace

TMemoryStream* TMeshBufferObject::Decompress(TMeshBufferComponent AIndex, int64_t AMaxSize) {
  TMonitorLock guard(this);
  TStream* compressed = FCompressed[Slot(AIndex)];
  if (!compressed) RaiseNotCompressed(AIndex);
  // The position is put back after success and after failure, so the stored stream looks untouched
  // and can be decompressed again.
  const int64_t position = compressed->Position();
  compressed->SetPosition(0);
  auto result = std::make_unique<TMemoryStream>();
  try {
    ZDecompressStream(compressed, result.get(), AMaxSize);
  } catch (...) {
    compressed->SetPosition(position);
    throw;
  }
  compressed->SetPosition(position);
  // Rewound so that the caller reads from the start; the caller owns the returned stream and must
  // delete it.
  result->SetPosition(0);
  return result.release();
}

int64_t TMeshBufferObject::DecompressInto(TMeshBufferComponent AIndex, TBytes& ABlock, int64_t AExpectedSize) {
  TMonitorLock guard(this);
  TStream* compressed = FCompressed[Slot(AIndex)];
  if (!compressed) RaiseNotCompressed(AIndex);
  if (AExpectedSize < 0) AExpectedSize = 0;
  // The block only grows, so one block can be reused: 4096 bytes stay 4096 when 1000 are expected.
  // Go by the returned value, not the block's size, for what was written.
  if (ABlock.size() < static_cast<size_t>(AExpectedSize)) ABlock.resize(static_cast<size_t>(AExpectedSize));
  TBytes scratch;
  return ZDecompressInto(CompressedBytes(compressed, scratch), ABlock.data(), AExpectedSize);
}

NativeInt TMeshBufferObject::BindStaticVertices() {
  TMonitorLock guard(this);
  if (!FStaticBuffer) throw Exception("failed to bind vertices - static buffer not assigned");
  // Every successful call needs its UnbindStaticVertices, because a buffer cannot be bound twice.
  // If the static buffer has no vertex component yet, GetComponent makes an empty one.
  return FStaticBuffer->GetComponent(TMeshBufferComponent::All)->Bind();
}

void TMeshBufferObject::UnbindStaticVertices() {
  TMonitorLock guard(this);
  if (!FStaticBuffer) throw Exception("failed to unbind vertices - static buffer not assigned");
  FStaticBuffer->GetComponent(TMeshBufferComponent::All)->Unbind();
}

NativeInt TMeshBufferObject::BindStaticIndices() {
  TMonitorLock guard(this);
  if (!FStaticBuffer) throw Exception("failed to bind indices - static buffer not assigned");
  return FStaticBuffer->GetComponent(TMeshBufferComponent::Indices)->Bind();
}

void TMeshBufferObject::UnbindStaticIndices() {
  TMonitorLock guard(this);
  if (!FStaticBuffer) throw Exception("failed to unbind indices - static buffer not assigned");
  FStaticBuffer->GetComponent(TMeshBufferComponent::Indices)->Unbind();
}

void TMeshBufferObject::ClearAll() {
  // Frees what the slots hold and empties them, so the object can be filled again or cleared
  // twice. The static buffer reference and the scratch stream stay.
  TMonitorLock guard(this);
  for (TBufferObject*& b : FComponents) FreeAndNil(b);
  for (TStream*& s : FCompressed) {
    delete s;
    s = nullptr;
  }
}

void TMeshBufferObject::AssignBufferObject(const TMeshBufferObject* ABuffer) {
  // Shares the pointers instead of copying the contents, so two objects now refer to the same
  // buffers. One of them must call ClearAssignedBufferObject before it is destroyed, or both would
  // delete them. The old pointers are overwritten without being freed, so the receiver should own
  // nothing beforehand.
  if (!ABuffer || ABuffer == this) return;
  FKind = ABuffer->FKind;
  FLineWidth = ABuffer->FLineWidth;
  FComponents = ABuffer->FComponents;
  FCompressed = ABuffer->FCompressed;
  FStaticBuffer = ABuffer->FStaticBuffer;
  FTempStream = ABuffer->FTempStream;
}

void TMeshBufferObject::ClearAssignedBufferObject() {
  // Drops the shared pointers without deleting them, leaving them to the object they came from.
  FComponents.fill(nullptr);
  FCompressed.fill(nullptr);
  FStaticBuffer = nullptr;
  FTempStream = nullptr;
}

// ---------------------------------------------------------------------------
// TFBOTextureMap

Integer RenderTargetColorIndex(TRenderTarget ATarget) {
  switch (ATarget) {
    case TRenderTarget::Color_0: return 0;
    case TRenderTarget::Depth:
    case TRenderTarget::Stencil: return -1;
    // Depth and Stencil sit between colour 0 and the other colours, hence the shift by 2: the
    // target with value 3 has colour index 1, value 4 has index 2.
    default: return static_cast<Integer>(ATarget) - 2;
  }
}

void TFBOTextureMap::AddTexture(TTexture* ATexture, TRenderTarget ATarget) {
  // Replaces whatever the slot held and checks no range; AttachTexture validates the target before
  // it gets here.
  FSlots[static_cast<size_t>(ATarget)] = ATexture;
}

void TFBOTextureMap::RemoveTexture(TRenderTarget) { AbstractError("TFBOTextureMap", "RemoveTexture"); }

void TFBOTextureMap::RemoveTexture(TTexture* ATexture) {
  if (!ATexture) return;
  for (int i = 0; i < RenderTargetCount; ++i)
    if (FSlots[static_cast<size_t>(i)] == ATexture) {
      // Goes through the virtual overload so that a platform map can also detach the texture. The
      // search ends at the first match, so a texture held at two targets needs two calls.
      RemoveTexture(static_cast<TRenderTarget>(i));
      return;
    }
}

bool TFBOTextureMap::TextureExists(TRenderTarget ATarget, TTexture* ATexture) const {
  TTexture* slot = FSlots[static_cast<size_t>(ATarget)];
  // An empty slot gives false even when ATexture is null.
  return slot && slot == ATexture;
}

TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget ATarget) const {
  return FSlots[static_cast<size_t>(ATarget)];
}

void TFBOTextureMap::Clear() {
  // Empty slots are skipped, which saves needless detach calls in a platform map.
  for (int i = 0; i < RenderTargetCount; ++i)
    if (FSlots[static_cast<size_t>(i)]) RemoveTexture(static_cast<TRenderTarget>(i));
}

Integer TFBOTextureMap::Count() const {
  return static_cast<Integer>(std::count_if(FSlots.begin(), FSlots.end(), [](const TKept<TTexture>& T) { return T.Get() != nullptr; }));
}

// ---------------------------------------------------------------------------
// TFrameBufferObject

TFrameBufferObject::TFrameBufferObject(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample)
    : FContext(AContext),
      FIsMultisampleBuffer(AIsMultisampleBuffer),
      FSamples(AMultisample == TMultisample::FourSamples ? 4 : AMultisample == TMultisample::TwoSamples ? 2 : 0) {}

void TFrameBufferObject::Construct() {
  inherited::Construct();
  // The map and the handle are made here and not in the C++ constructor, where the virtual
  // CreateHandle would not yet reach the subclass.
  FTextures = FBOTextureMapClass();
  if (FHandle == 0) CreateHandle();
}

void TFrameBufferObject::BeforeDestruction() {
  // The virtual clean-up has to run before the destructors, while the subclass part still exists.
  // Buffers go first, then the handle, then the map.
  DestroyRenderBuffer();
  DestroyDepthBuffer();
  if (FHandle != 0) DeleteHandle();
  FreeAndNil(FTextures);
  inherited::BeforeDestruction();
}

TFrameBufferObject::~TFrameBufferObject() { FreeAndNil(FTextures); }

Byte TFrameBufferObject::NextStencilMark(bool& AClear) {
  // Marks run from 1 to 255. The first call gives 1 and asks for a clear, the next give 2, 3 and
  // so on up to 255 without one, and the call after 255 starts again at 1 with a clear. Between
  // clears no mark repeats, so old stencil values cannot match a new mark.
  AClear = FStencilMark == 0 || FStencilMark == 255;
  FStencilMark = AClear ? 1 : static_cast<Byte>(FStencilMark + 1);
  return FStencilMark;
}

TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget ATarget) const {
  return FTextures ? FTextures->GetTextureByTarget(ATarget) : nullptr;
}

bool TFrameBufferObject::CheckComplete() { AbstractError(ClassName(), "CheckComplete"); }
// Construct calls this while the handle is 0, so a usable frame buffer class has to override it.
void TFrameBufferObject::CreateHandle() { AbstractError(ClassName(), "CreateHandle"); }
void TFrameBufferObject::DeleteHandle() { AbstractError(ClassName(), "DeleteHandle"); }
void TFrameBufferObject::Reset() { AbstractError(ClassName(), "Reset"); }
void TFrameBufferObject::CheckMaxAttachments(TRenderTarget) { AbstractError(ClassName(), "CheckMaxAttachments"); }
void TFrameBufferObject::AttachTexture(TContext3D*, TTexture*, TRenderTarget) {
  AbstractError(ClassName(), "AttachTexture");
}
void TFrameBufferObject::DetachTexture(TTexture*) { AbstractError(ClassName(), "DetachTexture"); }
void TFrameBufferObject::CreateRenderBuffer(Integer, Integer) { AbstractError(ClassName(), "CreateRenderBuffer"); }
// Empty instead of abstract, because BeforeDestruction calls it for every frame buffer, including
// classes without render buffers. DestroyDepthBuffer is empty for the same reason.
void TFrameBufferObject::DestroyRenderBuffer() {}
void TFrameBufferObject::CreateDepthBuffer(Integer, Integer) { AbstractError(ClassName(), "CreateDepthBuffer"); }
void TFrameBufferObject::DestroyDepthBuffer() {}
void TFrameBufferObject::AttachDepthBuffer(Cardinal, const TPoint&) { AbstractError(ClassName(), "AttachDepthBuffer"); }
void TFrameBufferObject::Bind(TContext3D*) { AbstractError(ClassName(), "Bind"); }
void TFrameBufferObject::Unbind(TContext3D*) { AbstractError(ClassName(), "Unbind"); }
Cardinal TFrameBufferObject::RenderTargetToValue(TRenderTarget) const {
  AbstractError(ClassName(), "RenderTargetToValue");
}
void TFrameBufferObject::Resize(Integer, Integer) { AbstractError(ClassName(), "Resize"); }
void TFrameBufferObject::Prepare(TRenderTargets, bool) { AbstractError(ClassName(), "Prepare"); }
void TFrameBufferObject::Clear(TRenderTargets, const TAlphaColorF&, Single, Cardinal, bool) {
  AbstractError(ClassName(), "Clear");
}

}  // namespace Korvane
