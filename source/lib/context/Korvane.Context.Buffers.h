// Buffer objects and mesh buffer objects.
//
// A TBufferObject is one buffer of vertex, index or other data with a usage
// hint, a binding target and a bound flag. This base keeps the data it is
// given in memory, so definitions and their tests work without a GPU
// context; the OpenGL module derives the GPU buffer from it and registers
// that class in BufferObjectClass when it starts. Everything that makes a
// buffer object makes it through BufferObjectClass.
//
// A TMeshBufferObject is the store of one mesh: one buffer object per vertex
// component, one for the whole interleaved vertex block (All) and one for
// the indices, each created when first used, optional compressed copies of
// components, and a reference to the "static" mesh buffer object that holds
// what a frame does not replace (a mesh definition's own buffer object is
// its own static buffer).
//
// A TFrameBufferObject is an off-screen render target: a GPU frame buffer
// with up to sixteen colour textures, a depth and a stencil attachment, and
// optionally its own colour render buffer and combined depth-stencil render
// buffer. Binding goes through the context's frame-buffer stack, so that
// unbinding restores the frame buffer bound before. The neutral classes are
// abstract; the OpenGL module registers its classes in FrameBufferObjectClass
// and FBOTextureMapClass when it starts.
#pragma once

#include <array>
#include <string>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Types.h"
#include "platform/graphics/Context3D.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Kept.h"
#include "platform/graphics/MeshData.h"
#include "platform/objects/Object.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Types.h"
#include "platform/rtl/ZLib.h"

namespace Korvane {

enum class TBufferUsage {
  StreamDraw,
  StreamRead,
  StreamCopy,
  StaticDraw,
  StaticRead,
  StaticCopy,
  DynamicDraw,
  DynamicRead,
  DynamicCopy
};
enum class TBufferBindingTarget {
  _Array,
  CopyRead,
  CopyWrite,
  DrawIndirect,
  ElementArray,
  PixelPack,
  PixelUnpack,
  Texture,
  TransformFeedback,
  Uniform
};
enum class TBufferAccessMode { ReadOnly, WriteOnly, ReadWrite };

// The first 16 values have the ordinals and meanings of TVertexFormat; All
// is the whole interleaved vertex block, Indices the index block.
enum class TMeshBufferComponent {
  Vertex,
  Normal,
  Color0,
  Color1,
  Color2,
  Color3,
  ColorF0,
  ColorF1,
  ColorF2,
  ColorF3,
  TexCoord0,
  TexCoord1,
  TexCoord2,
  TexCoord3,
  BiNormal,
  Tangent,
  All,
  Indices
};
inline constexpr int MeshBufferComponentCount = 18;

class TBufferObject : public TObject {
  KORVANE_CLASS(TBufferObject, TObject)
 public:
  TBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget) : FUsage(AUsage), FTarget(ATarget) {}

  Cardinal Handle() const { return FHandle; }
  // Bytes of the data last pushed; 0 at first and after Clear.
  NativeInt Size() const { return FSize; }
  TBufferUsage Usage() const { return FUsage; }
  TBufferBindingTarget Target() const { return FTarget; }
  bool Bound() const { return FBound; }
  bool Linked() const { return FLinked; }

  // Sets the bound flag and returns Size; raises Exception "failed to bind -
  // buffer object already bound" when it is set.
  virtual NativeInt Bind();
  // Clears the bound flag; raises "failed to unbind - buffer object not
  // bound" when it is not set.
  virtual void Unbind();
  // Replaces the whole contents with ASize bytes from AData.
  virtual void Push(const void* AData, NativeInt ASize);
  // Puts ASize bytes from AData where no draw issued before still reads and
  // returns their byte offset in the buffer; Size becomes ASize. For data
  // that changes with every draw (instance matrices): the GPU class appends
  // to a stream it renews when full, so a write never waits for earlier
  // draws. This base pushes and returns 0.
  virtual NativeInt Stream(const void* AData, NativeInt ASize);
  // The contents for reading or writing until SynchronizedUnmap (this base:
  // the bytes in memory).
  virtual void* SynchronizedMap(TBufferAccessMode AMode);
  virtual void SynchronizedUnmap() {}
  // Size becomes 0, Unlink, and the contents become zeros.
  virtual void Clear();
  // Attaches the buffer to a binding point of the uniform blocks (this base
  // only stores the point).
  virtual void LinkWithBindingPoint(Cardinal ABindingPoint, bool AErrorCheck);
  // Assigns the uniform block ABlockName of AProgram (a TShaderProgram) to
  // the stored binding point, looking the block index up once per link, and
  // uploads ASize bytes from AData while the buffer is bound. This base
  // raises the abstract-method error.
  virtual void LinkWithShaderProgram(TObject* AProgram, const std::string& ABlockName, const void* AData,
                                     Cardinal ASize, bool AErrorCheck);
  virtual void Unlink() { FLinked = false; }
  Cardinal BindingPoint() const { return FBindingPoint; }
  Cardinal BlockIndex() const { return FBlockIndex; }

  // The bytes held in memory: everything pushed to this base; for a GPU
  // class, what was pushed while no GPU context could take it (empty once
  // uploaded).
  const TBytes& Data() const { return FData; }

 protected:
  Cardinal FHandle = 0;
  NativeInt FSize = 0;
  TBufferUsage FUsage;
  TBufferBindingTarget FTarget;
  bool FBound = false;
  Cardinal FBindingPoint = 0;
  Cardinal FBlockIndex = 0;
  bool FLinked = false;
  TBytes FData;
};

// The class that buffer objects are made of: a function creating one.
using TBufferObjectClass = TBufferObject* (*)(TBufferUsage AUsage, TBufferBindingTarget ATarget);

// Creates a buffer object of class T; register &NewBufferObject<T> in
// BufferObjectClass.
template <class T>
TBufferObject* NewBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget) {
  return T::Create(AUsage, ATarget);
}

// The registered buffer class; &NewBufferObject<TBufferObject> until a GPU
// module registers its own, and again after it unregisters.
extern TBufferObjectClass BufferObjectClass;

class TMeshBufferObject : public TObject {
  KORVANE_CLASS(TMeshBufferObject, TObject)
 public:
  explicit TMeshBufferObject(TMeshBufferObject* AStaticBuffer = nullptr) : FStaticBuffer(AStaticBuffer) {}
  ~TMeshBufferObject() override;

  TKorvanePrimitivesKind Kind() const { return FKind; }
  void SetKind(TKorvanePrimitivesKind AValue) { FKind = AValue; }
  Single LineWidth() const { return FLineWidth; }
  void SetLineWidth(Single AValue) { FLineWidth = AValue; }
  TMeshBufferObject* StaticBuffer() const { return FStaticBuffer; }
  void SetStaticBuffer(TMeshBufferObject* AValue) { FStaticBuffer = AValue; }

  // The component's buffer, made through BufferObjectClass when missing
  // (Indices: StaticDraw, ElementArray; the others StaticDraw, _Array).
  TBufferObject* GetComponent(TMeshBufferComponent AIndex);
  bool ComponentAvailable(TMeshBufferComponent AIndex) const;

  bool GetIsCompressed(TMeshBufferComponent AIndex) const;
  TStream* GetCompressed(TMeshBufferComponent AIndex) const;
  // Frees the component's previous stream and keeps AValue (owned).
  void SetCompressed(TMeshBufferComponent AIndex, TStream* AValue);

  // Uploads ASize bytes into the component's buffer (bound around the
  // upload). Locked.
  void PushData(TMeshBufferComponent AIndex, const void* AData, NativeInt ASize);
  // Uploads from a vertex buffer: Vertex..Tangent the attribute tightly
  // packed per vertex, All the whole interleaved block; Indices raises
  // Exception "failed to push index data to mesh buffer object". Nothing for
  // nil ABuffer. Locked.
  void PushData(TMeshBufferComponent AIndex, const TVertexBuffer* ABuffer);

  // A new memory stream (the caller's) with the inflated content of the
  // component's compressed stream, read from its beginning, rewound; the
  // compressed stream is left as it was. Raises Exception "failed to
  // decompress - component %d not compressed" without one, and the zlib
  // error when the content is damaged or would exceed AMaxSize bytes.
  // Locked.
  TMemoryStream* Decompress(TMeshBufferComponent AIndex, int64_t AMaxSize = ZDefaultMaxOutputSize);
  // Inflates the component's compressed stream into ABlock, which is grown
  // to AExpectedSize when smaller (its memory is kept for the next call),
  // and returns the number of bytes inflated. Raises as Decompress when
  // there is no compressed stream, the content is damaged or exceeds
  // AExpectedSize; it never writes beyond AExpectedSize bytes. Locked.
  int64_t DecompressInto(TMeshBufferComponent AIndex, TBytes& ABlock, int64_t AExpectedSize);

  // Bind and unbind the static buffer's All or Indices buffer; the bind
  // operations return that buffer's Size. Without a static buffer they raise
  // "failed to bind vertices - static buffer not assigned" and the like.
  NativeInt BindStaticVertices();
  void UnbindStaticVertices();
  NativeInt BindStaticIndices();
  void UnbindStaticIndices();

  // Frees every component buffer and compressed stream. Locked.
  void ClearAll();
  bool IsStaticBufferAvailable() const { return FStaticBuffer != nullptr; }

  // Makes this object a view of ABuffer's buffers, streams and settings;
  // ClearAssignedBufferObject forgets them without freeing, and a view must
  // call it before it is freed.
  void AssignBufferObject(const TMeshBufferObject* ABuffer);
  void ClearAssignedBufferObject();

 private:
  static size_t Slot(TMeshBufferComponent AIndex) { return static_cast<size_t>(AIndex); }

  TKorvanePrimitivesKind FKind = TKorvanePrimitivesKind::Triangles;
  Single FLineWidth = 1.0f;
  std::array<TBufferObject*, MeshBufferComponentCount> FComponents{};
  std::array<TStream*, MeshBufferComponentCount> FCompressed{};
  TKept<TMeshBufferObject> FStaticBuffer;  // the mesh's, which a frame follows; none once freed
  TMemoryStream* FTempStream = nullptr;
};

// ---------------------------------------------------------------------------
// Frame buffer objects

enum class TRenderTarget {
  Color_0,
  Depth,
  Stencil,
  Color_1,
  Color_2,
  Color_3,
  Color_4,
  Color_5,
  Color_6,
  Color_7,
  Color_8,
  Color_9,
  Color_10,
  Color_11,
  Color_12,
  Color_13,
  Color_14,
  Color_15
};
using TRenderTargets = TSet<TRenderTarget>;
inline constexpr int RenderTargetCount = 18;
// The colour number of a target: 0 for Color_0, n for Color_n, -1 for Depth
// and Stencil.
Integer RenderTargetColorIndex(TRenderTarget ATarget);

// The textures attached to a frame buffer, one slot per target (not owned).
class TFBOTextureMap : public TObject {
  KORVANE_CLASS(TFBOTextureMap, TObject)
 public:
  TFBOTextureMap() = default;

  // Stores ATexture in the slot (a previous one is replaced, not detached).
  virtual void AddTexture(TTexture* ATexture, TRenderTarget ATarget);
  // Detaches the slot's texture from the bound frame buffer and clears the
  // slot.
  virtual void RemoveTexture(TRenderTarget ATarget);
  // The first slot holding ATexture, in target order; nothing when none.
  virtual void RemoveTexture(TTexture* ATexture);
  virtual bool TextureExists(TRenderTarget ATarget, TTexture* ATexture) const;
  virtual TTexture* GetTextureByTarget(TRenderTarget ATarget) const;
  // RemoveTexture for every filled slot, in target order.
  virtual void Clear();
  virtual Integer Count() const;
  virtual void RemoveAll() { Clear(); }

 protected:
  // Watched: a texture freed while attached reads as an empty slot.
  std::array<TKept<TTexture>, RenderTargetCount> FSlots{};
};

class TFrameBufferObject : public TObject {
  KORVANE_CLASS(TFrameBufferObject, TObject)
 public:
  TFrameBufferObject(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample);
  ~TFrameBufferObject() override;

  Cardinal Handle() const { return FHandle; }
  TContext3D* Context() const { return FContext; }
  void SetContext(TContext3D* AValue) { FContext = AValue; }
  bool IsMultisampleBuffer() const { return FIsMultisampleBuffer; }
  Integer Samples() const { return FSamples; }
  Cardinal DepthBuf() const { return FDepthBuf; }
  Cardinal RenderBuf() const { return FRenderBuf; }
  const TSize& Size() const { return FSize; }
  TFBOTextureMap* Textures() const { return FTextures; }

  virtual bool HandleAllocated() const { return FHandle != 0; }
  // Whether the bound frame buffer is complete. Incomplete or missing
  // attachments give false while no texture is attached (during set-up);
  // with textures, and for unsupported combinations, Exception is raised.
  virtual bool CheckComplete();
  virtual void Reset();
  // Raises "failed to attach texture to FBO - not enough attachments
  // available" when the GPU has too few colour attachments for ATarget.
  virtual void CheckMaxAttachments(TRenderTarget ATarget);
  // Attaches ATexture (made first when it has no GPU texture) at ATarget;
  // the same texture at the same target is attached once.
  virtual void AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget);
  virtual void DetachTexture(TTexture* ATexture);
  TTexture* GetTextureByRenderTarget(TRenderTarget ATarget) const;
  virtual void CreateRenderBuffer(Integer AWidth, Integer AHeight);
  virtual void DestroyRenderBuffer();
  virtual void CreateDepthBuffer(Integer AWidth, Integer AHeight);
  virtual void DestroyDepthBuffer();
  // Uses the render buffer ABufId of another frame buffer as depth and
  // stencil (never freed by this one).
  virtual void AttachDepthBuffer(Cardinal ABufId, const TPoint& ASize);
  virtual void DetachDepthBuffer() {}
  // Binds the frame buffer and pushes it on the context's stack; Unbind pops
  // it and binds what is then on top (or the window's frame buffer).
  virtual void Bind(TContext3D* AContext);
  virtual void Unbind(TContext3D* AContext);
  // The attachment point of a target.
  virtual Cardinal RenderTargetToValue(TRenderTarget ATarget) const;
  virtual void Resize(Integer AWidth, Integer AHeight);
  // Sets the draw buffers of the colour targets (the frame buffer bound):
  // in target order from draw buffer 0, or with AKeepLocations each at its
  // own index (Color_k at draw buffer k), the indexes between them drawing
  // nowhere, so that a shader's output k still reaches Color_k when targets
  // before it are left out.
  virtual void Prepare(TRenderTargets ATargets, bool AKeepLocations = false);
  // Clears the targets: colours to AColor, depth to ADepth, stencil to
  // AStencil (the frame buffer bound).
  virtual void Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, Single ADepth, Cardinal AStencil,
                     bool AForceDraw);
  void Clear(TRenderTarget ATarget, const TAlphaColorF& AColor, Single ADepth, Cardinal AStencil, bool AForceDraw) {
    Clear(TRenderTargets{ATarget}, AColor, ADepth, AStencil, AForceDraw);
  }
  // For a step that alone writes this buffer's stencil, marking pixels
  // with a value and then testing for it: the next of the values 1 ... 255,
  // so that the pixels marked before keep older values and the stencil
  // need not be cleared each time. AClear is set when the values start
  // again (the first use, a new or resized depth and stencil buffer, and
  // after 255): the stencil is then to be cleared to 0 before the mark.
  Byte NextStencilMark(bool& AClear);

  // Runs the GPU part of the destruction.
  void BeforeDestruction() override;

 protected:
  void Construct() override;
  virtual void CreateHandle();
  virtual void DeleteHandle();

  // The stencil holds no mark handed out (its storage changed).
  void ForgetStencilMarks() { FStencilMark = 0; }
  Cardinal FHandle = 0;
  TContext3D* FContext;
  TSize FSize;
  Byte FStencilMark = 0;  // the last handed out, 0 for none
  Cardinal FDepthBuf = 0;
  bool FOwnsDepthBuf = false;
  Cardinal FStencilBuf = 0;
  Cardinal FRenderBuf = 0;
  bool FOwnsRenderBuf = false;
  bool FIsMultisampleBuffer;
  Integer FSamples;
  TFBOTextureMap* FTextures = nullptr;
};

using TFrameBufferObjectClass = TFrameBufferObject* (*)(TContext3D* AContext, bool AIsMultisampleBuffer,
                                                        TMultisample AMultisample);
using TFBOTextureMapClass = TFBOTextureMap* (*)();

template <class T>
TFrameBufferObject* NewFrameBufferObject(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample) {
  return T::Create(AContext, AIsMultisampleBuffer, AMultisample);
}

template <class T>
TFBOTextureMap* NewFBOTextureMap() {
  return T::Create();
}

// The registered classes (the neutral ones, whose GPU operations raise the
// abstract-method error, until a GPU module registers its own).
extern TFrameBufferObjectClass FrameBufferObjectClass;
extern TFBOTextureMapClass FBOTextureMapClass;

}  // namespace Korvane
