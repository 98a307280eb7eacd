// The OpenGL side of the context's shared types: draining the GL error queue
// and the GL constants of the blend, stencil and memory-barrier enumerations.
#pragma once

#include <cstdint>
#include <functional>

#include "lib/context/Korvane.Context.Types.h"

namespace Korvane {

// Reads the GL error queue until it reports no error or 16 reads were made
// and returns the OR of the codes read (0 for none). The overload reads
// through AGetError instead of glGetError.
Integer GetOpenGLErrors();
Integer GetOpenGLErrors(const std::function<uint32_t()>& AGetError);
// GetOpenGLErrors() != 0 (the queue is drained too).
bool HasOpenGLErrors();

// GL_ZERO .. GL_SRC_ALPHA_SATURATE; any other value GL_ONE.
uint32_t BlendFactorToGL(TBlendFactor AFactor);
// GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX;
// any other value GL_FUNC_ADD.
uint32_t BlendEquationToGL(TBlendEquationFunc AFunc);
// The OpenGL 4.3 barrier bit of the same name; any other value 0.
uint32_t MemoryBarrierBitToGL(TMemoryBarrierFlag AFlag);
uint32_t StencilOpExToGL(TStencilOpEx AOp);

}  // namespace Korvane
