// OpenGL for the 3D context: the GL headers and the one table of entry
// points beyond OpenGL 1.1.
//
// Core 1.x functions (glClear, glReadPixels, glTexImage2D, glOrtho, ...) are
// called directly; they come from the system's GL library. Everything newer,
// and every extension, is called through the table `GL`, filled by name with
// LoadOpenGLFunctions once a context is current:
//
//   GL.glBlendFuncSeparatei(0, GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
//
// An entry point the driver does not offer stays nullptr; callers that use
// optional ones (glPushClientAttribDefaultEXT, glActiveStencilFaceEXT, ...)
// test for it first.
#pragma once

#include <string>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h>

#include "platform/rtl/Types.h"

// The NVX memory queries (glGetIntegerv; kilobytes).
#ifndef GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX
#define GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX 0x9047
#define GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX 0x9048
#define GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX 0x9049
#define GL_GPU_MEMORY_INFO_EVICTION_COUNT_NVX 0x904A
#define GL_GPU_MEMORY_INFO_EVICTED_MEMORY_NVX 0x904B
#endif

// X(type, name): every entry point of the table, loaded by its own name.
#define KORVANE_GL_FUNCTIONS(X)                                                         \
  /* textures */                                                                        \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                            \
  X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                                                  \
  X(PFNGLTEXSUBIMAGE3DPROC, glTexSubImage3D)                                            \
  X(PFNGLCOPYTEXSUBIMAGE3DPROC, glCopyTexSubImage3D)                                    \
  X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, glCompressedTexImage2D)                              \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                                          \
  X(PFNGLTEXSTORAGE2DPROC, glTexStorage2D)                                              \
  X(PFNGLTEXSTORAGE3DPROC, glTexStorage3D)                                              \
  X(PFNGLTEXIMAGE2DMULTISAMPLEPROC, glTexImage2DMultisample)                            \
  X(PFNGLCLEARTEXIMAGEPROC, glClearTexImage)                                            \
  X(PFNGLBINDIMAGETEXTUREPROC, glBindImageTexture)                                      \
  X(PFNGLMEMORYBARRIERPROC, glMemoryBarrier)                                            \
  /* blending and per-buffer state */                                                   \
  X(PFNGLBLENDEQUATIONPROC, glBlendEquation)                                            \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                            \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                    \
  X(PFNGLBLENDCOLORPROC, glBlendColor)                                                  \
  X(PFNGLENABLEIPROC, glEnablei)                                                        \
  X(PFNGLDISABLEIPROC, glDisablei)                                                      \
  X(PFNGLBLENDEQUATIONSEPARATEIPROC, glBlendEquationSeparatei)                          \
  X(PFNGLBLENDFUNCSEPARATEIPROC, glBlendFuncSeparatei)                                  \
  X(PFNGLCOLORMASKIPROC, glColorMaski)                                                  \
  X(PFNGLSTENCILOPSEPARATEPROC, glStencilOpSeparate)                                    \
  X(PFNGLSTENCILFUNCSEPARATEPROC, glStencilFuncSeparate)                                \
  X(PFNGLSTENCILMASKSEPARATEPROC, glStencilMaskSeparate)                                \
  X(PFNGLACTIVESTENCILFACEEXTPROC, glActiveStencilFaceEXT)                              \
  X(PFNGLCLEARDEPTHFPROC, glClearDepthf)                                                \
  X(PFNGLPOINTPARAMETERFPROC, glPointParameterf)                                        \
  X(PFNGLPOINTPARAMETERIPROC, glPointParameteri)                                        \
  X(PFNGLPUSHCLIENTATTRIBDEFAULTEXTPROC, glPushClientAttribDefaultEXT)                  \
  X(PFNGLGETSTRINGIPROC, glGetStringi)                                                  \
  /* buffers and vertex arrays */                                                       \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                  \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                            \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                  \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                                  \
  X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                                            \
  X(PFNGLGETBUFFERSUBDATAPROC, glGetBufferSubData)                                      \
  X(PFNGLMAPBUFFERPROC, glMapBuffer)                                                    \
  X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange)                                          \
  X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                                \
  X(PFNGLGETBUFFERPARAMETERIVPROC, glGetBufferParameteriv)                              \
  X(PFNGLISBUFFERPROC, glIsBuffer)                                                      \
  X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase)                                          \
  X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange)                                        \
  X(PFNGLCLEARBUFFERDATAPROC, glClearBufferData)                                        \
  X(PFNGLINVALIDATEBUFFERDATAPROC, glInvalidateBufferData)                              \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                        \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                  \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                        \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                \
  X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer)                              \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                        \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)                      \
  X(PFNGLVERTEXATTRIBDIVISORPROC, glVertexAttribDivisor)                                \
  X(PFNGLVERTEXATTRIB4FPROC, glVertexAttrib4f)                                          \
  /* drawing */                                                                         \
  X(PFNGLDRAWARRAYSINSTANCEDPROC, glDrawArraysInstanced)                                \
  X(PFNGLDRAWELEMENTSINSTANCEDPROC, glDrawElementsInstanced)                            \
  X(PFNGLDRAWRANGEELEMENTSPROC, glDrawRangeElements)                                    \
  X(PFNGLDRAWBUFFERSPROC, glDrawBuffers)                                                \
  X(PFNGLCLEARBUFFERFVPROC, glClearBufferfv)                                            \
  X(PFNGLCLEARBUFFERIVPROC, glClearBufferiv)                                            \
  X(PFNGLCLEARBUFFERFIPROC, glClearBufferfi)                                            \
  X(PFNGLCLIPCONTROLPROC, glClipControl)                                                \
  /* frame and render buffers */                                                        \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                        \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                  \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                        \
  X(PFNGLISFRAMEBUFFERPROC, glIsFramebuffer)                                            \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                          \
  X(PFNGLFRAMEBUFFERTEXTUREPROC, glFramebufferTexture)                                  \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                              \
  X(PFNGLFRAMEBUFFERTEXTURE3DPROC, glFramebufferTexture3D)                              \
  X(PFNGLFRAMEBUFFERTEXTURELAYERPROC, glFramebufferTextureLayer)                        \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                        \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                      \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                      \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                \
  X(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, glRenderbufferStorageMultisample)          \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                        \
  /* shaders and programs */                                                            \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                              \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                              \
  X(PFNGLISSHADERPROC, glIsShader)                                                      \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                              \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                                            \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                      \
  X(PFNGLGETSHADERSOURCEPROC, glGetShaderSource)                                        \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                            \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                            \
  X(PFNGLISPROGRAMPROC, glIsProgram)                                                    \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                              \
  X(PFNGLDETACHSHADERPROC, glDetachShader)                                              \
  X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation)                                  \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                \
  X(PFNGLVALIDATEPROGRAMPROC, glValidateProgram)                                        \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                  \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                              \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                    \
  X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)                                    \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                  \
  X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform)                                      \
  X(PFNGLGETUNIFORMBLOCKINDEXPROC, glGetUniformBlockIndex)                              \
  X(PFNGLUNIFORMBLOCKBINDINGPROC, glUniformBlockBinding)                                \
  X(PFNGLGETACTIVEUNIFORMBLOCKIVPROC, glGetActiveUniformBlockiv)                        \
  X(PFNGLGETUNIFORMINDICESPROC, glGetUniformIndices)                                    \
  X(PFNGLGETACTIVEUNIFORMSIVPROC, glGetActiveUniformsiv)                                \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                                    \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                                    \
  X(PFNGLUNIFORM3FPROC, glUniform3f)                                                    \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                                    \
  X(PFNGLUNIFORM1FVPROC, glUniform1fv)                                                  \
  X(PFNGLUNIFORM2FVPROC, glUniform2fv)                                                  \
  X(PFNGLUNIFORM3FVPROC, glUniform3fv)                                                  \
  X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                  \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                                    \
  X(PFNGLUNIFORM1IVPROC, glUniform1iv)                                                  \
  X(PFNGLUNIFORM2IVPROC, glUniform2iv)                                                  \
  X(PFNGLUNIFORM3IVPROC, glUniform3iv)                                                  \
  X(PFNGLUNIFORM4IVPROC, glUniform4iv)                                                  \
  X(PFNGLUNIFORMMATRIX3FVPROC, glUniformMatrix3fv)                                      \
  X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                                      \
  X(PFNGLDISPATCHCOMPUTEPROC, glDispatchCompute)                                        \
  /* debugging */                                                                       \
  X(PFNGLDEBUGMESSAGECALLBACKPROC, glDebugMessageCallback)

namespace Korvane::Platform {

struct TGLFunctions {
#define KORVANE_GL_FIELD(Type, Name) Type Name = nullptr;
  KORVANE_GL_FUNCTIONS(KORVANE_GL_FIELD)
#undef KORVANE_GL_FIELD
};

// The process-wide table.
extern TGLFunctions GL;

// Fills the table by name from the current context's driver and returns the
// names the driver does not offer (each entry stays nullptr). Without a
// current context nothing is loaded and every name is returned.
std::vector<std::string> LoadOpenGLFunctions();
// True once LoadOpenGLFunctions has run with a current context.
bool OpenGLFunctionsLoaded();
// The number of entry points in the table.
Integer OpenGLFunctionCount();

}  // namespace Korvane::Platform
