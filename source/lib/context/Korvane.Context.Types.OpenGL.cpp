/*
 * Translates the context's blend, stencil and memory-barrier enumerations into OpenGL constants
 * and drains the GL error queue. The translators are stateless switches that make no GL call, so
 * they need no current context; a value that matches no case reaches the return after the switch,
 * which supplies the fallback. The error readers do call GL and consume what they read, so an
 * error they returned is not reported again.
 */
#include "lib/context/Korvane.Context.Types.OpenGL.h"

#include "platform/graphics/OpenGL.h"

namespace Korvane {

namespace {
// Bounds the drain: glGetError may keep returning an error when no context is current, and the
// loop would then never end.
constexpr int MaxErrorReads = 16;
}  // namespace

Integer GetOpenGLErrors(const std::function<uint32_t()>& AGetError) {
  uint32_t result = 0;
  for (int i = 0; i < MaxErrorReads; ++i) {
    const uint32_t code = AGetError();
    if (code == GL_NO_ERROR) break;
    // Merging by OR keeps the result nonzero once one error was read, but it need not equal a code
    // that was read: 0x0501 and 0x0502 give 0x0503.
    result |= code;
  }
  return static_cast<Integer>(result);
}

Integer GetOpenGLErrors() {
  return GetOpenGLErrors([] { return static_cast<uint32_t>(glGetError()); });
}

bool HasOpenGLErrors() { return GetOpenGLErrors() != 0; }

uint32_t BlendFactorToGL(TBlendFactor AFactor) {
  switch (AFactor) {
    case bfZero: return GL_ZERO;
    case bfOne: return GL_ONE;
    case bfSrcColor: return GL_SRC_COLOR;
    case bfOneMinusSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case bfSrcAlpha: return GL_SRC_ALPHA;
    case bfOneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case bfDstAlpha: return GL_DST_ALPHA;
    case bfOneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case bfDstColor: return GL_DST_COLOR;
    case bfOneMinusDstColor: return GL_ONE_MINUS_DST_COLOR;
    case bfSrcAlphaSaturate: return GL_SRC_ALPHA_SATURATE;
  }
  return GL_ONE;
}

uint32_t BlendEquationToGL(TBlendEquationFunc AFunc) {
  switch (AFunc) {
    case befAdd: return GL_FUNC_ADD;
    case befSubtract: return GL_FUNC_SUBTRACT;
    case befReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    // GL applies no blend factors with GL_MIN and GL_MAX, so the BlendFactorToGL values matter
    // only for the three equations above.
    case befMin: return GL_MIN;
    case befMax: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

uint32_t MemoryBarrierBitToGL(TMemoryBarrierFlag AFlag) {
  switch (AFlag) {
    case TMemoryBarrierFlag::VertexAttribArrayBarrierBit: return GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
    case TMemoryBarrierFlag::ElementArrayBarrierBit: return GL_ELEMENT_ARRAY_BARRIER_BIT;
    case TMemoryBarrierFlag::UniformBarrierBit: return GL_UNIFORM_BARRIER_BIT;
    case TMemoryBarrierFlag::TextureFetchBarrierBit: return GL_TEXTURE_FETCH_BARRIER_BIT;
    case TMemoryBarrierFlag::ShaderImageAccessBarrierBit: return GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
    case TMemoryBarrierFlag::CommandBarrierBit: return GL_COMMAND_BARRIER_BIT;
    case TMemoryBarrierFlag::PixelBufferBarrierBit: return GL_PIXEL_BUFFER_BARRIER_BIT;
    case TMemoryBarrierFlag::TextureUpdateBarrierBit: return GL_TEXTURE_UPDATE_BARRIER_BIT;
    case TMemoryBarrierFlag::BufferUpdateBarrierBit: return GL_BUFFER_UPDATE_BARRIER_BIT;
    case TMemoryBarrierFlag::FrameBufferBarrierBit: return GL_FRAMEBUFFER_BARRIER_BIT;
    case TMemoryBarrierFlag::TransformFeedbackBarrierBit: return GL_TRANSFORM_FEEDBACK_BARRIER_BIT;
    case TMemoryBarrierFlag::AtomicCounterBarrierBit: return GL_ATOMIC_COUNTER_BARRIER_BIT;
    case TMemoryBarrierFlag::ShaderStorageBarrierBit: return GL_SHADER_STORAGE_BARRIER_BIT;
  }
  // Zero sets no bit, so an unknown flag leaves a mask it is OR-ed into unchanged.
  return 0;
}

uint32_t StencilOpExToGL(TStencilOpEx AOp) {
  switch (AOp) {
    case TStencilOpEx::Keep: return GL_KEEP;
    case TStencilOpEx::Zero: return GL_ZERO;
    case TStencilOpEx::Replace: return GL_REPLACE;
    // GL_INCR and GL_DECR clamp: in an 8-bit stencil buffer 255 stays 255, while the wrapping form
    // below turns it into 0.
    case TStencilOpEx::Increase: return GL_INCR;
    case TStencilOpEx::Decrease: return GL_DECR;
    case TStencilOpEx::Invert: return GL_INVERT;
    case TStencilOpEx::IncreaseWrap: return GL_INCR_WRAP;
    case TStencilOpEx::DecreaseWrap: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}

}  // namespace Korvane
