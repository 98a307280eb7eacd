// OpenGL for the 3D context: the GL headers and the tables of entry points.
//
// Core 1.x functions (glClear, glReadPixels, glTexImage2D, glOrtho, ...) are
// written as plain calls; each name below stands for its entry in the table
// of the system's GL library (libOpenGL), which is opened on first use, so a
// program that never draws does not load it (nor libGLdispatch) at start.
// Everything newer, and every extension, is called through the table `GL`,
// filled by name with LoadOpenGLFunctions once a context is current:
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

#include "platform/native/Library.h"
#include "platform/rtl/Types.h"

// The NVX memory queries (glGetIntegerv; kilobytes).
#ifndef GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX
#define GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX 0x9047
// This is the one name the guard tests, so the five constants are defined or skipped as a group.
// The queries belong to an extension; a driver without it reports GL_INVALID_ENUM and leaves the
// caller's variable unwritten, so initialise it first.
#define GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX 0x9048
#define GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX 0x9049
// Unlike its neighbours this one yields a number of evictions, not an amount in kilobytes.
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


// The OpenGL 1.x entry points the platform and its users call, from the
// system's GL library. A context is made only when the library and every
// entry point were found (Loaded); a name below is not called before.
// clang-format off
#define KORVANE_GL_CORE_FUNCTIONS(X) \
  X(glBegin) \
  X(glBindTexture) \
  X(glClear) \
  X(glClearColor) \
  X(glClearDepth) \
  X(glClearStencil) \
  X(glColor4f) \
  X(glColorMask) \
  X(glCullFace) \
  X(glDeleteTextures) \
  X(glDepthFunc) \
  X(glDepthMask) \
  X(glDisable) \
  X(glDrawArrays) \
  X(glDrawElements) \
  X(glEnable) \
  X(glEnd) \
  X(glFinish) \
  X(glFlush) \
  X(glFrontFace) \
  X(glGenTextures) \
  X(glGetBooleanv) \
  X(glGetError) \
  X(glGetFloatv) \
  X(glGetIntegerv) \
  X(glGetString) \
  X(glGetTexImage) \
  X(glGetTexLevelParameteriv) \
  X(glIsEnabled) \
  X(glIsTexture) \
  X(glLineWidth) \
  X(glLoadIdentity) \
  X(glMatrixMode) \
  X(glOrtho) \
  X(glPixelStorei) \
  X(glPointSize) \
  X(glPolygonOffset) \
  X(glPopClientAttrib) \
  X(glPopMatrix) \
  X(glPushClientAttrib) \
  X(glPushMatrix) \
  X(glReadPixels) \
  X(glScissor) \
  X(glShadeModel) \
  X(glStencilFunc) \
  X(glStencilMask) \
  X(glStencilOp) \
  X(glTexEnvi) \
  X(glTexImage2D) \
  X(glTexParameterfv) \
  X(glTexParameteri) \
  X(glTexSubImage2D) \
  X(glVertex2f) \
  X(glViewport)
// clang-format on
namespace Korvane::Platform {
// Has to stand before the defines below. After them, each name handed through the list would be
// replaced by its table expression and could no longer name an entry. A new 1.x function needs
// both an item in the list above and a define below; with the list item alone, plain calls would
// still go to the function declared in gl.h and bypass the table.
KORVANE_LIBRARY_TABLE(TOpenGLLibrary, "libOpenGL.so.0", KORVANE_GL_CORE_FUNCTIONS)
}  // namespace Korvane::Platform
// clang-format off
#define glBegin (::Korvane::Platform::TOpenGLLibrary::Get().glBegin)
// The name inside the replacement isn't expanded again, because a macro is not replaced within its
// own expansion. Having no parameter list, the define also works where the function is named
// without being called. It rewrites every later use of the identifier, including a member or local
// variable so named, and the GL headers must be included before it so that their declarations stay
// intact.
#define glBindTexture (::Korvane::Platform::TOpenGLLibrary::Get().glBindTexture)
// Clearing obeys the scissor rectangle and the colour, depth and stencil write masks, so a mask
// left off by earlier drawing makes the clear skip that buffer. GL.glClearBufferfv and its
// relatives clear one attachment with a value passed in the call.
#define glClear (::Korvane::Platform::TOpenGLLibrary::Get().glClear)
#define glClearColor (::Korvane::Platform::TOpenGLLibrary::Get().glClearColor)
// The preprocessor matches whole identifiers, so GL.glClearDepthf is not touched by this define.
// The two differ in their argument, double here and float there.
#define glClearDepth (::Korvane::Platform::TOpenGLLibrary::Get().glClearDepth)
#define glClearStencil (::Korvane::Platform::TOpenGLLibrary::Get().glClearStencil)
#define glColor4f (::Korvane::Platform::TOpenGLLibrary::Get().glColor4f)
// Sets the mask of all draw buffers at once, overwriting what GL.glColorMaski set for a single
// one.
#define glColorMask (::Korvane::Platform::TOpenGLLibrary::Get().glColorMask)
// Chooses which face is dropped; nothing is culled until GL_CULL_FACE is enabled. Which winding
// counts as front is set separately with glFrontFace.
#define glCullFace (::Korvane::Platform::TOpenGLLibrary::Get().glCullFace)
// Deleting a texture that is bound in the current context puts that binding back to 0, so cached
// knowledge of bindings has to be updated with it.
#define glDeleteTextures (::Korvane::Platform::TOpenGLLibrary::Get().glDeleteTextures)
#define glDepthFunc (::Korvane::Platform::TOpenGLLibrary::Get().glDepthFunc)
// With depth writes off, depth testing still works but glClear no longer resets the depth buffer.
#define glDepthMask (::Korvane::Platform::TOpenGLLibrary::Get().glDepthMask)
// For capabilities kept per draw buffer, such as GL_BLEND, this switches all of them;
// GL.glDisablei changes one.
#define glDisable (::Korvane::Platform::TOpenGLLibrary::Get().glDisable)
#define glDrawArrays (::Korvane::Platform::TOpenGLLibrary::Get().glDrawArrays)
// The index type passed must match the buffer: GL_UNSIGNED_SHORT for two-byte indices,
// GL_UNSIGNED_INT for four-byte ones. While a buffer is bound to GL_ELEMENT_ARRAY_BUFFER, the last
// argument is a byte offset into it instead of a pointer to memory.
#define glDrawElements (::Korvane::Platform::TOpenGLLibrary::Get().glDrawElements)
#define glEnable (::Korvane::Platform::TOpenGLLibrary::Get().glEnable)
// Between glBegin and this call only a few functions, such as glVertex2f and glColor4f, are
// allowed. State changes and glGetError belong outside the pair.
#define glEnd (::Korvane::Platform::TOpenGLLibrary::Get().glEnd)
// Blocks until the commands issued so far are complete, whereas glFlush just makes sure they get
// started.
#define glFinish (::Korvane::Platform::TOpenGLLibrary::Get().glFinish)
#define glFlush (::Korvane::Platform::TOpenGLLibrary::Get().glFlush)
#define glFrontFace (::Korvane::Platform::TOpenGLLibrary::Get().glFrontFace)
// Reserves names without creating textures: glIsTexture answers false for a new name until it has
// been bound for the first time.
#define glGenTextures (::Korvane::Platform::TOpenGLLibrary::Get().glGenTextures)
#define glGetBooleanv (::Korvane::Platform::TOpenGLLibrary::Get().glGetBooleanv)
// Returns one recorded error and clears it. An error found here may come from any earlier call, so
// to test a particular call the pending ones must be read off first.
#define glGetError (::Korvane::Platform::TOpenGLLibrary::Get().glGetError)
#define glGetFloatv (::Korvane::Platform::TOpenGLLibrary::Get().glGetFloatv)
// Writes as many values as the state has, four for GL_VIEWPORT and one for the memory queries
// above, so the destination must be sized for the name asked for. The same goes for glGetBooleanv
// and glGetFloatv.
#define glGetIntegerv (::Korvane::Platform::TOpenGLLibrary::Get().glGetIntegerv)
// The result may be null, for instance without a current context. In a core profile the extension
// names are read one by one with GL.glGetStringi, as GL_EXTENSIONS isn't accepted here.
#define glGetString (::Korvane::Platform::TOpenGLLibrary::Get().glGetString)
// Writes a whole level and takes no buffer size. The caller has to work out the room from the
// level's width and height, available through glGetTexLevelParameteriv, and from the pack
// alignment.
#define glGetTexImage (::Korvane::Platform::TOpenGLLibrary::Get().glGetTexImage)
#define glGetTexLevelParameteriv (::Korvane::Platform::TOpenGLLibrary::Get().glGetTexLevelParameteriv)
#define glIsEnabled (::Korvane::Platform::TOpenGLLibrary::Get().glIsEnabled)
#define glIsTexture (::Korvane::Platform::TOpenGLLibrary::Get().glIsTexture)
#define glLineWidth (::Korvane::Platform::TOpenGLLibrary::Get().glLineWidth)
// Acts on the stack last chosen with glMatrixMode, as do glOrtho, glPushMatrix and glPopMatrix.
#define glLoadIdentity (::Korvane::Platform::TOpenGLLibrary::Get().glLoadIdentity)
#define glMatrixMode (::Korvane::Platform::TOpenGLLibrary::Get().glMatrixMode)
// Multiplies the current matrix instead of replacing it, so a fresh projection needs
// glLoadIdentity first; otherwise repeated calls accumulate.
#define glOrtho (::Korvane::Platform::TOpenGLLibrary::Get().glOrtho)
// The setting stays in force for later transfers. With the default alignment of 4, a row of three
// RGB byte pixels takes 12 bytes rather than 9, so tightly packed rows need an alignment of 1.
#define glPixelStorei (::Korvane::Platform::TOpenGLLibrary::Get().glPixelStorei)
#define glPointSize (::Korvane::Platform::TOpenGLLibrary::Get().glPointSize)
// Has no effect until an offset capability such as GL_POLYGON_OFFSET_FILL is enabled.
#define glPolygonOffset (::Korvane::Platform::TOpenGLLibrary::Get().glPolygonOffset)
// Also undoes GL.glPushClientAttribDefaultEXT, which saves on the same stack. Each push needs its
// own pop, including on early exits.
#define glPopClientAttrib (::Korvane::Platform::TOpenGLLibrary::Get().glPopClientAttrib)
#define glPopMatrix (::Korvane::Platform::TOpenGLLibrary::Get().glPopMatrix)
#define glPushClientAttrib (::Korvane::Platform::TOpenGLLibrary::Get().glPushClientAttrib)
#define glPushMatrix (::Korvane::Platform::TOpenGLLibrary::Get().glPushMatrix)
// Rows arrive from the bottom up, so an image stored top-down has to be flipped. While a buffer is
// bound to GL_PIXEL_PACK_BUFFER, the pointer is taken as an offset into that buffer.
#define glReadPixels (::Korvane::Platform::TOpenGLLibrary::Get().glReadPixels)
// Measured from the lower left corner. A rectangle 50 high whose top is 100 below the upper edge
// of a 600-high target starts at y = 600 - 100 - 50 = 450. glViewport counts the same way.
#define glScissor (::Korvane::Platform::TOpenGLLibrary::Get().glScissor)
#define glShadeModel (::Korvane::Platform::TOpenGLLibrary::Get().glShadeModel)
// Sets front and back faces together; GL.glStencilFuncSeparate sets them apart. The same split
// exists for glStencilMask and glStencilOp.
#define glStencilFunc (::Korvane::Platform::TOpenGLLibrary::Get().glStencilFunc)
#define glStencilMask (::Korvane::Platform::TOpenGLLibrary::Get().glStencilMask)
#define glStencilOp (::Korvane::Platform::TOpenGLLibrary::Get().glStencilOp)
#define glTexEnvi (::Korvane::Platform::TOpenGLLibrary::Get().glTexEnvi)
// A null pixel pointer allocates the level with undefined contents, provided no buffer is bound to
// GL_PIXEL_UNPACK_BUFFER. Storage made with GL.glTexStorage2D is fixed and can't be specified
// again through this call.
#define glTexImage2D (::Korvane::Platform::TOpenGLLibrary::Get().glTexImage2D)
#define glTexParameterfv (::Korvane::Platform::TOpenGLLibrary::Get().glTexParameterfv)
// The default minifying filter expects mipmaps, so a texture with a single level needs another
// filter, or a lowered maximum level, before it can be sampled properly.
#define glTexParameteri (::Korvane::Platform::TOpenGLLibrary::Get().glTexParameteri)
// Replaces part of a level that already exists, so glTexImage2D or GL.glTexStorage2D has to come
// first.
#define glTexSubImage2D (::Korvane::Platform::TOpenGLLibrary::Get().glTexSubImage2D)
#define glVertex2f (::Korvane::Platform::TOpenGLLibrary::Get().glVertex2f)
#define glViewport (::Korvane::Platform::TOpenGLLibrary::Get().glViewport)
// clang-format on

namespace Korvane::Platform {

// Holds one pointer per item of KORVANE_GL_FUNCTIONS. A name must not appear in the 1.x list as
// well: the defines above would rewrite it here and in every use of the form GL.name.
struct TGLFunctions {
// Starting at nullptr is what lets callers test for an optional function, and it makes the table
// well defined before any loading.
#define KORVANE_GL_FIELD(Type, Name) Type Name = nullptr;
  // Turns X(PFNGLBINDBUFFERPROC, glBindBuffer) into the member "PFNGLBINDBUFFERPROC glBindBuffer =
  // nullptr;". Adding an item to the list is therefore enough to declare its member with the right
  // signature.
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
