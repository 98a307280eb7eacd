// TOpenGLBufferObject: GL buffers that wait in memory for a GL context.
#include "lib/context/Korvane.Context.Buffers.OpenGL.h"

#include <algorithm>
#include <cstring>

#include "lib/context/Korvane.Context.Shader.h"
#include "platform/graphics/GLContext.h"
#include "platform/graphics/OpenGL.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Format.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TOpenGLBufferObject, "Korvane.Context.Buffers.OpenGL")

namespace {

// The constructor of this static object installs the GL class as the buffer factory during static
// initialization, and its destructor puts the plain one back at shutdown.
struct TContextBuffersOpenGLObjectsModule {
  TContextBuffersOpenGLObjectsModule() { RegisterOpenGLBufferObjects(); }
  ~TContextBuffersOpenGLObjectsModule() { UnregisterOpenGLBufferObjects(); }
} ContextBuffersOpenGLObjectsModule;

// Indexed by the ordinal of FTarget in GLTarget(), so the order here must follow that enum; the
// usage and access tables below work the same way.
constexpr GLenum TargetValues[] = {GL_ARRAY_BUFFER,         GL_COPY_READ_BUFFER,    GL_COPY_WRITE_BUFFER,
                                   GL_DRAW_INDIRECT_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER,
                                   GL_PIXEL_UNPACK_BUFFER,  GL_TEXTURE_BUFFER,      GL_TRANSFORM_FEEDBACK_BUFFER,
                                   GL_UNIFORM_BUFFER};
constexpr GLenum UsageValues[] = {GL_STREAM_DRAW, GL_STREAM_READ, GL_STREAM_COPY,  GL_STATIC_DRAW, GL_STATIC_READ,
                                  GL_STATIC_COPY, GL_DYNAMIC_DRAW, GL_DYNAMIC_READ, GL_DYNAMIC_COPY};
constexpr GLenum AccessValues[] = {GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE};

// Binds the buffer to its target for a scope when it is not bound already.
class TBindScope {
 public:
  // Needs a handle that already exists, so callers run EnsureHandle first. The decision is taken
  // once here: for a buffer that is already bound the scope does nothing at either end, and the
  // caller's binding survives.
  TBindScope(const TOpenGLBufferObject* ABuffer, GLenum ATarget) : FTarget(ATarget), FBind(!ABuffer->Bound()) {
    if (FBind) GL.glBindBuffer(FTarget, ABuffer->Handle());
  }
  ~TBindScope() {
    // Leaves the target at 0 rather than at whatever was bound before the scope.
    if (FBind) GL.glBindBuffer(FTarget, 0);
  }
  TBindScope(const TBindScope&) = delete;
  TBindScope& operator=(const TBindScope&) = delete;

 private:
  GLenum FTarget;
  bool FBind;
};

// Drains the GL error queue (errors of earlier work are not ours).
void DrainErrors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

void CheckError(const TObject* ABuffer, const char* AFormat) {
  const GLenum code = glGetError();
  if (code == GL_NO_ERROR) return;
  // Only the first code is reported; the rest are discarded so that they are not blamed on the
  // next checked call.
  DrainErrors();
  // The inner text fills the %s of AFormat, for example with "(Error = 1282)" for
  // GL_INVALID_OPERATION.
  throw Exception::CreateFmt(AFormat, {Format("%s (Error = %d)", {ABuffer->ClassName(), static_cast<Integer>(code)})});
}

}  // namespace

// GL calls need a context current on the calling thread, and this class uses only the main
// thread's. Everywhere else the methods fall back to memory or put the GL work off.
bool TOpenGLBufferObject::GPUAvailable() {
  return IsMainThread() && OpenGLFunctionsLoaded() && GLGetCurrentContext() != nullptr;
}

void TOpenGLBufferObject::Construct() {
  inherited::Construct();
  // May fail without harm: the later calls that need the handle try again.
  EnsureHandle();
}

TOpenGLBufferObject::~TOpenGLBufferObject() {
  if (FHandle == 0) return;
  // The queued lambda runs after this object is gone, so it captures the name by value and checks
  // for a context again when it runs.
  const GLuint handle = FHandle;
  FHandle = 0;
  if (GPUAvailable()) {
    if (GL.glInvalidateBufferData) GL.glInvalidateBufferData(handle);
    GL.glDeleteBuffers(1, &handle);
  } else if (!IsMainThread()) {
    TThread::Queue(nullptr, [handle] {
      if (GPUAvailable()) GL.glDeleteBuffers(1, &handle);
    });
  }
  // On the main thread without a current context the context, and with it
  // the name, is gone.
}

Cardinal TOpenGLBufferObject::GLTarget() const { return TargetValues[static_cast<size_t>(FTarget)]; }
Cardinal TOpenGLBufferObject::GLUsage() const { return UsageValues[static_cast<size_t>(FUsage)]; }

// Creates the GL name on first use and uploads data that Push kept in memory meanwhile. False
// means that no GL call may be made for this buffer now.
bool TOpenGLBufferObject::EnsureHandle() {
  if (FHandle != 0) return true;
  if (!GPUAvailable()) return false;
  GLuint handle = 0;
  GL.glGenBuffers(1, &handle);
  if (handle == 0) return false;
  // Must be set before the scope below, which binds through Handle().
  FHandle = handle;
  if (FPending) {
    TBindScope bind(this, GLTarget());
    // With FBound set the scope binds nothing, yet Bind() ran before there was a name, so the
    // binding is made good here and stays.
    if (FBound) GL.glBindBuffer(GLTarget(), FHandle);
    GL.glBufferData(GLTarget(), static_cast<GLsizeiptr>(FData.size()), FData.data(), GLUsage());
    FPending = false;
    // Swapping with an empty array releases the memory, which clear() would keep allocated.
    TBytes().swap(FData);
  }
  return true;
}

NativeInt TOpenGLBufferObject::Bind() {
  if (FBound) throw Exception("failed to bind - buffer object already bound");
  // Without a context only FBound is recorded; the real binding follows once a handle is created.
  if (EnsureHandle()) GL.glBindBuffer(GLTarget(), FHandle);
  FBound = true;
  return FSize;
}

void TOpenGLBufferObject::Unbind() {
  if (!FBound) throw Exception("failed to unbind - buffer object not bound");
  if (FHandle != 0) GL.glBindBuffer(GLTarget(), 0);
  FBound = false;
}

void TOpenGLBufferObject::Push(const void* AData, NativeInt ASize) {
  if (ASize < 0) ASize = 0;
  // glBufferData replaces the store, so the next Stream call must allocate its own and start at
  // offset 0.
  FStreamCapacity = 0;
  FStreamOffset = 0;
  const bool fresh = FHandle == 0;
  if (!EnsureHandle()) {
    inherited::Push(AData, ASize);
    // Tells EnsureHandle to upload the bytes kept by the inherited Push.
    FPending = true;
    return;
  }
  // EnsureHandle binds a new name only when data was pending, and the scope below skips a buffer
  // marked as bound.
  if (fresh && FBound) GL.glBindBuffer(GLTarget(), FHandle);
  TBindScope bind(this, GLTarget());
  GL.glBufferData(GLTarget(), static_cast<GLsizeiptr>(ASize), AData, GLUsage());
  FSize = ASize;
}

// Appends the block to a larger store and returns the offset at which it starts, which the caller
// must add to its attribute offsets. Fallbacks through Push or a refused mapping return 0.
NativeInt TOpenGLBufferObject::Stream(const void* AData, NativeInt ASize) {
  if (ASize < 0) ASize = 0;
  const bool fresh = FHandle == 0;
  if (!EnsureHandle() || !GL.glMapBufferRange) {
    Push(AData, ASize);
    return 0;
  }
  if (fresh && FBound) GL.glBindBuffer(GLTarget(), FHandle);
  TBindScope bind(this, GLTarget());
  // Blocks start on 64-byte boundaries (a matrix), as attribute offsets
  // want aligned data.
  constexpr NativeInt Align = 64;
  // Rounds up to the next boundary: after 100 bytes the next block starts at 128.
  NativeInt offset = (FStreamOffset + Align - 1) / Align * Align;
  if (FPending || ASize > FStreamCapacity - offset) {
    // New storage: draws issued before keep reading the old one.
    NativeInt capacity = std::max<NativeInt>(FStreamCapacity, 64 * 1024);
    while (capacity < ASize) capacity *= 2;
    GL.glBufferData(GLTarget(), static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
    FStreamCapacity = capacity;
    FPending = false;
    TBytes().swap(FData);
    offset = 0;
  }
  if (ASize > 0) {
    // Unsynchronized mapping does not wait for the GPU. That works because offsets only grow
    // within one store, so no range handed out earlier is overwritten.
    void* target = GL.glMapBufferRange(GLTarget(), static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(ASize),
                                       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    if (!target) {
      // Mapping refused: the whole store is replaced the plain way.
      GL.glBufferData(GLTarget(), static_cast<GLsizeiptr>(ASize), AData, GLUsage());
      // Marks the store as full, so the next non-empty block allocates new storage.
      FStreamCapacity = ASize;
      FStreamOffset = ASize;
      FSize = ASize;
      return 0;
    }
    std::memcpy(target, AData, static_cast<size_t>(ASize));
    GL.glUnmapBuffer(GLTarget());
  }
  FStreamOffset = offset + ASize;
  FSize = ASize;
  return offset;
}

void* TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode AMode) {
  if (!EnsureHandle()) return inherited::SynchronizedMap(AMode);
  // The target stays bound while mapped; SynchronizedUnmap releases it unless Bind() holds it.
  if (!FBound) GL.glBindBuffer(GLTarget(), FHandle);
  return GL.glMapBuffer(GLTarget(), AccessValues[static_cast<size_t>(AMode)]);
}

void TOpenGLBufferObject::SynchronizedUnmap() {
  if (FHandle == 0) return;
  if (!FBound) GL.glBindBuffer(GLTarget(), FHandle);
  GL.glUnmapBuffer(GLTarget());
  if (!FBound) GL.glBindBuffer(GLTarget(), 0);
}

void TOpenGLBufferObject::Clear() {
  // Makes the next non-empty Stream call allocate new storage instead of appending to the cleared
  // one.
  FStreamCapacity = 0;
  FStreamOffset = 0;
  if (!EnsureHandle() || !GL.glClearBufferData) {
    inherited::Clear();
    return;
  }
  FSize = 0;
  Unlink();
  TBindScope bind(this, GLTarget());
  // No data: the whole store is filled with zeros.
  GL.glClearBufferData(GLTarget(), GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
}

void TOpenGLBufferObject::LinkWithBindingPoint(Cardinal ABindingPoint, bool AErrorCheck) {
  // Kept even without a context, since LinkWithShaderProgram passes it to glUniformBlockBinding.
  FBindingPoint = ABindingPoint;
  if (!EnsureHandle()) return;
  if (AErrorCheck) DrainErrors();
  GL.glBindBufferBase(GL_UNIFORM_BUFFER, ABindingPoint, FHandle);
  if (AErrorCheck) CheckError(this, "TBufferObject.LinkWithBindingPoint failed: %s");
}

void TOpenGLBufferObject::LinkWithShaderProgram(TObject* AProgram, const std::string& ABlockName, const void* AData,
                                                Cardinal ASize, bool AErrorCheck) {
  auto* program = dynamic_cast<TShaderProgram*>(AProgram);
  const auto prog = static_cast<GLuint>(program ? program->Prog() : 0);
  if (AErrorCheck) DrainErrors();
  // The block index is looked up once and reused while FLinked stays set.
  if (!FLinked) {
    FBlockIndex = GL.glGetUniformBlockIndex(prog, ABlockName.c_str());
    if (FBlockIndex == GL_INVALID_INDEX) {
      DrainErrors();
      throw Exception::CreateFmt(
          "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=%d, index=%d, name=%s)",
          {static_cast<Int64>(prog), static_cast<Integer>(FBlockIndex), ABlockName});
    }
    if (AErrorCheck) CheckError(this, "TBufferObject.LinkWithShaderProgram failed: %s");
    FLinked = true;
  }
  GL.glUniformBlockBinding(prog, FBlockIndex, FBindingPoint);
  if (AErrorCheck) CheckError(this, "TBufferObject.LinkWithShaderProgram failed: %s");
  // The data is uploaded only while the buffer is bound; otherwise the call just connects block
  // and binding point.
  if (FBound && EnsureHandle()) {
    GL.glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(ASize), AData, GL_DYNAMIC_DRAW);
    FSize = static_cast<NativeInt>(ASize);
    if (AErrorCheck) CheckError(this, "TBufferObject.LinkWithShaderProgram failed: %s");
  }
}

// Code that creates buffers through BufferObjectClass gets this class from here on.
void RegisterOpenGLBufferObjects() { BufferObjectClass = &NewBufferObject<TOpenGLBufferObject>; }

void UnregisterOpenGLBufferObjects() { BufferObjectClass = &NewBufferObject<TBufferObject>; }

}  // namespace Korvane
