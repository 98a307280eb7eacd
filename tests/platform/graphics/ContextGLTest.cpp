// The 3D context on a real GPU context: Mesa's llvmpipe through EGL,
// headless, and one window on an X server (Xvfb, started here when none is
// reachable).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ImageTestData.h"
#include "platform/XServer.h"
#include "platform/graphics/Context3D.h"
#include "platform/graphics/ContextOpenGL.h"
#include "platform/graphics/GLContext.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Window.h"
#include "platform/native/X11.h"

using namespace Korvane::Platform;

namespace {

// Reads one pixel, with row 0 at the top. The colour is copied out before Unmap, because the
// mapped data may not be used afterwards. A failed Map is recorded as a test failure without
// stopping the caller.
TAlphaColor PixelAt(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

// Raw GL calls act on the context that is current in the calling thread, so tests that use them
// start here. ASSERT may stand only in a function returning void, and it leaves this helper, not
// the test that called it.
void RequireSharedContext() {
  ASSERT_TRUE(TContextOpenGL::CreateSharedContext()) << TContextOpenGL::SharedContextError();
  ASSERT_TRUE(TContextOpenGL::MakeSharedContextCurrent());
}

TEST(GLContextGLTest, HeadlessCompatibilityContextIsMadeCurrentAndReleased) {
  // Without a window the device context is an offscreen one.
  TGLDeviceContext* dc = GLGetDC(nullptr);
  ASSERT_NE(nullptr, dc) << GLGetLastError();
  EXPECT_EQ(TGLObjectType::Offscreen, GLGetObjectType(dc));
  EXPECT_EQ(nullptr, GLCreateContext(dc)) << "no context before a pixel format";
  EXPECT_NE("", GLGetLastError());

  TGLPixelFormatDescriptor wanted;
  // Asks for an offscreen target. The checks on the format found are lower limits, since a choice
  // may offer more than was requested.
  wanted.Flags = pfdSupportOpenGL | pfdDrawToBitmap;
  const Integer format = GLChoosePixelFormat(dc, wanted);
  ASSERT_GT(format, 0) << GLGetLastError();
  TGLPixelFormatDescriptor got;
  EXPECT_GE(GLDescribePixelFormat(dc, format, got), format);
  EXPECT_GE(got.ColorBits, 24);
  EXPECT_GE(got.DepthBits, 16);
  EXPECT_TRUE(got.Flags & pfdDrawToBitmap);
  EXPECT_TRUE(got.Flags & pfdSupportOpenGL);
  ASSERT_TRUE(GLSetPixelFormat(dc, format, wanted)) << GLGetLastError();
  EXPECT_EQ(format, GLGetPixelFormat(dc));
  // Picks a number other than the one already set, 1 or else 2, so that the refusal cannot be
  // mistaken for setting the same format again.
  EXPECT_FALSE(GLSetPixelFormat(dc, format == 1 ? 2 : 1, wanted)) << "the pixel format is set once";
  // The layer type does not take part in the choice, as on desktop systems.
  TGLPixelFormatDescriptor overlay = wanted;
  overlay.LayerType = 1;
  EXPECT_EQ(format, GLChoosePixelFormat(dc, overlay));
  Integer w = 0, h = 0;
  EXPECT_TRUE(GLGetSurfaceSize(dc, w, h));
  // The surface behind an offscreen device context is 16 pixels wide, large enough for the pixel
  // read at (3, 3) below.
  EXPECT_EQ(16, w);

  EXPECT_TRUE(GLCreateContextAttribsSupported(dc));
  // Pairs of name and value, ended by a single 0. The same form is used for the window's context
  // further down.
  const Integer attributes[] = {glcaMajorVersion, 4, glcaMinorVersion, 3, glcaProfileMask, glcpCompatibility, 0};
  TGLRenderContext* context = GLCreateContextAttribs(dc, nullptr, attributes);
  ASSERT_NE(nullptr, context) << GLGetLastError();
  ASSERT_TRUE(GLMakeCurrent(dc, context)) << GLGetLastError();
  EXPECT_EQ(context, GLGetCurrentContext());
  // glGetString needs a current context, which is why this follows GLMakeCurrent.
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  EXPECT_NE(std::string::npos, version.find("Compatibility")) << version;
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Turns the version into one number, 4.3 into 43, so that a later one such as 4.6 passes too.
  EXPECT_GE(major * 10 + minor, 43) << version;
  EXPECT_FALSE(renderer.empty());
  // Frame buffer 0 is the pbuffer: complete and cleared like any other.
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t pixel[4] = {};
  glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(255, pixel[1]);
  EXPECT_EQ(0, pixel[0]);
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());

  // The context is released from the thread before it is deleted, and the device context goes
  // last.
  ASSERT_TRUE(GLMakeCurrent(nullptr, nullptr));
  EXPECT_EQ(nullptr, GLGetCurrentContext());
  EXPECT_TRUE(GLDeleteContext(context));
  EXPECT_FALSE(GLDeleteContext(context)) << "a deleted context is unknown";
  EXPECT_FALSE(GLMakeCurrent(dc, context));
  EXPECT_TRUE(GLReleaseDC(nullptr, dc));
}

TEST(GLContextGLTest, UnknownContextAttributesAndVersionsFail) {
  TGLDeviceContext* dc = GLGetDC(nullptr);
  ASSERT_NE(nullptr, dc);
  TGLPixelFormatDescriptor pfd;
  ASSERT_TRUE(GLSetPixelFormat(dc, GLChoosePixelFormat(dc, pfd), pfd));
  // One pair with a name that is not among the known attributes. The error text must say that an
  // attribute was the reason.
  const Integer unknown[] = {0x1234, 1, 0};
  EXPECT_EQ(nullptr, GLCreateContextAttribs(dc, nullptr, unknown));
  EXPECT_NE(std::string::npos, GLGetLastError().find("attribute"));
  // Both names are valid here and only the version 9.9 cannot be had, so this takes a different
  // way to fail than the unknown name.
  const Integer tooNew[] = {glcaMajorVersion, 9, glcaMinorVersion, 9, 0};
  EXPECT_EQ(nullptr, GLCreateContextAttribs(dc, nullptr, tooNew));
  EXPECT_NE(0, GLGetLastErrorCode());
  // Turns the error left by the failed creation above into an exception, so no successful call
  // should come between the two.
  EXPECT_THROW(RaiseLastGLError(), EGLError);
  EXPECT_TRUE(GLReleaseDC(nullptr, dc));
}

TEST(GLContextGLTest, FunctionTableIsLoadedByName) {
  RequireSharedContext();
  // Returns the entries that could not be found. Some may be missing on a given driver, but not
  // all of them; the ones needed by name are checked next.
  const std::vector<std::string> missing = LoadOpenGLFunctions();
  EXPECT_TRUE(OpenGLFunctionsLoaded());
  EXPECT_LT(missing.size(), static_cast<size_t>(OpenGLFunctionCount()));
  for (void* entry : {reinterpret_cast<void*>(GL.glEnablei), reinterpret_cast<void*>(GL.glBlendFuncSeparatei),
                      reinterpret_cast<void*>(GL.glBlendEquationSeparatei), reinterpret_cast<void*>(GL.glMemoryBarrier),
                      reinterpret_cast<void*>(GL.glBindImageTexture),
                      reinterpret_cast<void*>(GL.glDrawElementsInstanced),
                      reinterpret_cast<void*>(GL.glVertexAttribDivisor), reinterpret_cast<void*>(GL.glCreateShader),
                      reinterpret_cast<void*>(GL.glGenFramebuffers)})
    EXPECT_NE(nullptr, entry);
  // Entries work: a per-buffer blend switch and a barrier leave no error.
  GL.glEnablei(GL_BLEND, 0);
  // glIsEnabled without an index answers for draw buffer 0, the one switched on through the
  // indexed call.
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  // The context is shared with other tests, so blending is switched off again.
  GL.glDisablei(GL_BLEND, 0);
  GL.glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
  // The compatibility profile's fixed-function calls are there.
  glMatrixMode(GL_PROJECTION);
  // Push and pop enclose glOrtho, so the projection matrix is the same afterwards as before.
  glPushMatrix();
  glOrtho(0, 1, 1, 0, 0, 1);
  glPopMatrix();
  glShadeModel(GL_FLAT);
  // Smooth is GL's initial shade model, so the shared context is left as it started.
  glShadeModel(GL_SMOOTH);
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

TEST(GLContextGLTest, UniformBlockOffsetsAreQueriedFromTheProgram) {
  RequireSharedContext();
  LoadOpenGLFunctions();
  // The entries are function pointers, and calling a null one would crash the test instead of
  // failing it.
  ASSERT_NE(nullptr, GL.glGetUniformIndices);
  ASSERT_NE(nullptr, GL.glGetActiveUniformsiv);
  const char* code =
      "#version 430\n"
      "layout(std140) uniform Block { vec3 a; float b; mat4 c; int d[2]; };\n"
      "out vec4 o;\n"
      "void main() { o = vec4(a, b) * c + vec4(float(d[1])); }\n";
  const GLuint shader = GL.glCreateShader(GL_FRAGMENT_SHADER);
  GL.glShaderSource(shader, 1, &code, nullptr);
  GL.glCompileShader(shader);
  const GLuint program = GL.glCreateProgram();
  GL.glAttachShader(program, shader);
  GL.glLinkProgram(program);
  GLint linked = 0;
  GL.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // Compile errors show up here as well, since a program with a shader that did not compile does
  // not link.
  ASSERT_EQ(GL_TRUE, linked);
  // An array in a block is named by its first element.
  const char* names[] = {"a", "b", "c", "d[0]"};
  GLuint indices[4] = {};
  // Two steps: names give indices, and the indices then give the offsets.
  GL.glGetUniformIndices(program, 4, names, indices);
  // Filled with -1, so that a slot the query never wrote cannot pass for the valid offset 0.
  GLint offsets[4] = {-1, -1, -1, -1};
  GL.glGetActiveUniformsiv(program, 4, indices, GL_UNIFORM_OFFSET, offsets);
  // std140: a vec3 leaves room for a float; array elements are 16 apart.
  EXPECT_EQ(0, offsets[0]);
  EXPECT_EQ(12, offsets[1]);
  EXPECT_EQ(16, offsets[2]);
  // The vec3 takes bytes 0 to 11 and the float 12 to 15. The matrix starts at 16 and takes four
  // columns of 16 bytes, so the array begins at 16 + 64 = 80.
  EXPECT_EQ(80, offsets[3]);
  GL.glDeleteProgram(program);
  GL.glDeleteShader(shader);
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

TEST(ContextOpenGLGLTest, ClassAnswersItsLimits) {
  const TContextClass* contextClass = TContextManager::DefaultContextClass();
  ASSERT_TRUE(contextClass->Valid()) << TContextOpenGL::SharedContextError();
  EXPECT_EQ("TContextOpenGL", contextClass->ClassName());
  // Lower limits only, because the real values depend on the driver.
  EXPECT_GE(contextClass->MaxTextureSize(), 2048);
  EXPECT_GE(contextClass->TextureUnitCount(), 8);
  EXPECT_TRUE(contextClass->Style().Contains(TContextStyle::RenderTargetFlipped));
}

// A render target texture and a context drawing into it. Members are destroyed in reverse order,
// so the context goes while its texture still exists; swapping the two declarations would turn
// that round.
struct TTextureContext {
  TObjectPtr<TTexture> Texture;
  TObjectPtr<TContext3D> Context;
  TTextureContext(Integer AWidth, Integer AHeight) : Texture(TTexture::Create()) {
    // Size and style are set before the context is made, because the context is built from the
    // texture as it stands.
    Texture->SetSize(AWidth, AHeight);
    Texture->SetStyle({TTextureStyle::RenderTarget});
    Context.reset(TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true));
  }
};

TEST(ContextOpenGLGLTest, ClearIsReadBack) {
  TTextureContext t(8, 6);
  // The test never uploads anything, so the handle must come from creating the context on the
  // texture.
  ASSERT_NE(0u, t.Texture->Handle());
  ASSERT_TRUE(t.Context->BeginScene());
  t.Context->Clear(0xFF3366CC);
  t.Context->EndScene();
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(8, 6));
  t.Context->CopyToBitmap(bitmap.get(), TRect::Create(0, 0, 8, 6));
  // Two opposite corners and one pixel inside.
  for (auto [x, y] : {std::pair{0, 0}, {7, 5}, {3, 2}}) EXPECT_EQ(0xFF3366CCu, PixelAt(bitmap.get(), x, y));
  // A part of the image, and a bitmap of the wrong size.
  TObjectPtr<TBitmap> part(TBitmap::Create(2, 2));
  // Right and bottom are exclusive, so (6, 4) to (8, 6) is the last 2 by 2 block and fits the
  // bitmap exactly.
  t.Context->CopyToBitmap(part.get(), TRect::Create(6, 4, 8, 6));
  EXPECT_EQ(0xFF3366CCu, PixelAt(part.get(), 1, 1));
  // A 3 by 3 area does not fit the 2 by 2 bitmap. The copy raises instead of scaling or cutting
  // off.
  EXPECT_THROW(t.Context->CopyToBitmap(part.get(), TRect::Create(0, 0, 3, 3)), EArgumentException);
}

TEST(ContextOpenGLGLTest, CopyToBitmapGivesTheTopRowFirst) {
  TTextureContext t(16, 8);
  ASSERT_TRUE(t.Context->BeginScene());
  t.Context->Clear(0xFF0000FF);  // blue
  // The top half in the 2D scene state (pixels, y downwards) red.
  t.Context->SetContextState(TContextState::cs2DScene);
  // Depth test and culling are off, so neither the depth of the cube nor the winding of its faces
  // can keep it from being drawn.
  t.Context->SetContextState(TContextState::csZTestOff);
  t.Context->SetContextState(TContextState::csAllFace);
  // The first triple is the centre and the second the size: x runs from 8 - 8 = 0 to 16 and y from
  // 2 - 2 = 0 to 4, which covers rows 0 to 3.
  t.Context->FillCube({8, 2, 0}, {16, 4, 0.5f}, 1, 0xFFFF0000);
  t.Context->EndScene();
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(16, 8));
  t.Context->CopyToBitmap(bitmap.get(), TRect::Create(0, 0, 16, 8));
  EXPECT_EQ(0xFFFF0000u, PixelAt(bitmap.get(), 5, 0));
  // Rows 3 and 4 lie on either side of the border, so an image shifted by one row would fail as
  // well as one turned upside down.
  EXPECT_EQ(0xFFFF0000u, PixelAt(bitmap.get(), 15, 3));
  EXPECT_EQ(0xFF0000FFu, PixelAt(bitmap.get(), 5, 4));
  EXPECT_EQ(0xFF0000FFu, PixelAt(bitmap.get(), 0, 7));
  // GL itself counts rows from the bottom: its first row is blue.
  ASSERT_TRUE(TContextOpenGL::MakeSharedContextCurrent());
  // Reads past the context class, straight from its frame buffer, to see the rows as GL keeps
  // them.
  GL.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<TContextOpenGL*>(t.Context.get())->FrameBuffer());
  uint8_t bgra[4] = {};
  glReadPixels(5, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // GL's row 0 is the bitmap's row 7, which is blue. In BGRA order byte 0 is blue and byte 2 is
  // red.
  EXPECT_EQ(255, bgra[0]);
  EXPECT_EQ(0, bgra[2]);
}

// Reads level 0 as tightly packed BGRA, 4 bytes per pixel, and needs a current context. GL writes
// the whole image whatever is passed here, so width and height must be the texture's own: with
// smaller values it would write past the vector.
std::vector<uint8_t> ReadTexture(NativeUInt AHandle, Integer AWidth, Integer AHeight) {
  std::vector<uint8_t> pixels(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(AHandle));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return pixels;
}

TEST(ContextOpenGLGLTest, TexturesAreUploadedAndReadBack) {
  RequireSharedContext();
  // Rows of 5 pixels, 24 bytes apart: the padding is skipped.
  std::vector<uint8_t> rows(24 * 3, 0xEE);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 20; ++i) rows[static_cast<size_t>(y * 24 + i)] = static_cast<uint8_t>(y * 20 + i);
  TObjectPtr<TTexture> texture(TTexture::Create());
  texture->SetSize(5, 3);
  EXPECT_EQ(4, texture->BytesPerPixel());
  texture->UpdateTexture(rows.data(), 24);
  ASSERT_NE(0u, texture->Handle());
  std::vector<uint8_t> got = ReadTexture(texture->Handle(), 5, 3);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 20; ++i) EXPECT_EQ(y * 20 + i, got[static_cast<size_t>(y * 20 + i)]);
  texture->Finalize();
  EXPECT_EQ(0u, texture->Handle());

  // A texture bitmap's texture follows the bitmap's changes.
  TObjectPtr<TTextureBitmap> bitmap(TTextureBitmap::Create(4, 4));
  bitmap->Clear(0xFF102030);
  TTexture* own = bitmap->Texture();
  ASSERT_NE(nullptr, own);
  // For a texture bitmap this returns the bitmap's own texture, which the test does not free. The
  // plain bitmap further down gets a new one, which is why that result goes into a TObjectPtr.
  EXPECT_EQ(own, TContextManager::DefaultContextClass()->BitmapToTexture(bitmap.get()));
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Write, data));
  data.SetPixel(1, 2, 0x80A0B0C0);
  bitmap->Unmap(data);
  // The write went through Map and Unmap only, without an explicit upload, yet the texture must
  // already show it.
  got = ReadTexture(own->Handle(), 4, 4);
  // Row 2, column 1 of a bitmap 4 pixels wide: (2 * 4 + 1) * 4 = byte 36.
  const size_t at = (2 * 4 + 1) * 4;
  // The colour 0x80A0B0C0 is ARGB, so in BGRA order its bytes are C0, B0, A0 and then the alpha
  // 80.
  EXPECT_EQ((std::vector<uint8_t>{0xC0, 0xB0, 0xA0, 0x80}), std::vector<uint8_t>(got.begin() + at, got.begin() + at + 4));
  EXPECT_EQ(0x30, got[0]);
  // A plain bitmap gives a new texture with its pixels.
  TObjectPtr<TBitmap> plain(ImageTestData::MakeGradient(6, 2));
  TObjectPtr<TTexture> fromPlain(TContextManager::DefaultContextClass()->BitmapToTexture(plain.get()));
  ASSERT_NE(nullptr, fromPlain);
  got = ReadTexture(fromPlain->Handle(), 6, 2);
  // Pixel (5, 1) of a 6 pixel wide image starts at byte (6 + 5) * 4 = 44. On a little-endian
  // machine the four BGRA bytes read as one number give the ARGB colour.
  EXPECT_EQ(PixelAt(plain.get(), 5, 1), *reinterpret_cast<const TAlphaColor*>(&got[(6 + 5) * 4]));
}

TEST(ContextOpenGLGLTest, ShaderCompileFailureRaisesAndLeavesNoHandle) {
  RequireSharedContext();
  const std::string bad = "#version 120\nvoid main() { this is not GLSL; }\n";
  // Registering accepts the broken source; it is InitializeShader that raises.
  TContextShader* shader = TShaderManager::RegisterShaderFromData(
      "Test.BadShader", TContextShaderKind::PixelShader, bad,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(bad.begin(), bad.end()), {})});
  EXPECT_THROW(TContextManager::InitializeShader(shader), EContext3DException);
  // A handle other than 0 would make the failed shader look ready for use.
  EXPECT_EQ(0u, shader->Handle());
  TShaderManager::UnregisterShader("Test.BadShader");
}

// ---- a window on an X server ----

TEST(WindowGLTest, WindowShowsAFrameAndReportsItsEvents) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  TObjectPtr<TWindowHandle> window(TWindowHandle::Create("Korvane window", 64, 48));
  EXPECT_EQ("Korvane window", window->Caption());
  int paints = 0;
  std::vector<std::pair<Integer, Integer>> sizes;
  // Handlers are set before Show, so the first exposure cannot be missed.
  window->OnPaint = [&](TWindowHandle*) { ++paints; };
  window->OnResize = [&](TWindowHandle*, Integer AWidth, Integer AHeight) { sizes.emplace_back(AWidth, AHeight); };
  window->Show();
  EXPECT_TRUE(window->Visible());
  // Events arrive from the server at a time of their own, so the loop polls: up to 200 rounds of 5
  // ms, about a second, ending early once a paint has come.
  for (int i = 0; i < 200 && paints == 0; ++i) {
    ProcessWindowEvents();
    usleep(5000);
  }
  EXPECT_GT(paints, 0) << "the first exposure";

  TGLDeviceContext* dc = GLGetDC(window.get());
  ASSERT_NE(nullptr, dc) << GLGetLastError();
  EXPECT_EQ(TGLObjectType::Window, GLGetObjectType(dc));
  TGLPixelFormatDescriptor pfd;
  pfd.Flags = pfdSupportOpenGL | pfdDrawToWindow | pfdDoubleBuffer;
  const Integer format = GLChoosePixelFormat(dc, pfd);
  ASSERT_GT(format, 0) << GLGetLastError();
  TGLPixelFormatDescriptor got;
  GLDescribePixelFormat(dc, format, got);
  EXPECT_TRUE(got.Flags & pfdDoubleBuffer);
  ASSERT_TRUE(GLSetPixelFormat(dc, format, pfd)) << GLGetLastError();
  const Integer attributes[] = {glcaMajorVersion, 4, glcaMinorVersion, 3, glcaProfileMask, glcpCompatibility, 0};
  TGLRenderContext* context = GLCreateContextAttribs(dc, nullptr, attributes);
  ASSERT_NE(nullptr, context) << GLGetLastError();
  ASSERT_TRUE(GLMakeCurrent(dc, context)) << GLGetLastError();
  Integer w = 0, h = 0;
  EXPECT_TRUE(GLGetSurfaceSize(dc, w, h));
  EXPECT_EQ(64, w);
  EXPECT_EQ(48, h);
  glViewport(0, 0, w, h);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Read before the swap, because the content of the back buffer is undefined after it.
  uint8_t pixel[4] = {};
  glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(255, pixel[0]);
  EXPECT_EQ(0, pixel[1]);
  EXPECT_TRUE(GLSwapBuffers(dc)) << GLGetLastError();

  window->SetClientSize(80, 60);
  // The new size is reported through an event and not by the call itself, so the test waits for it
  // as it did for the paint.
  for (int i = 0; i < 200 && sizes.empty(); ++i) {
    ProcessWindowEvents();
    usleep(5000);
  }
  ASSERT_FALSE(sizes.empty());
  // Looks at the last report, since the server may send more than one.
  EXPECT_EQ(std::make_pair(80, 60), sizes.back());
  EXPECT_EQ(80, window->ClientWidth());

  // The context is taken off the thread and deleted while the window it drew to still exists.
  GLMakeCurrent(nullptr, nullptr);
  EXPECT_TRUE(GLDeleteContext(context));
  EXPECT_TRUE(GLReleaseDC(window.get(), dc));
  bool closed = false;
  window->OnClose = [&](TWindowHandle*) { closed = true; };
  // Close reports at once: no events are processed between this call and the check.
  window->Close();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(window->Closed());
}

// A suite of its own: a process of its own with its own X server.
TEST(WindowManagerGLTest, AWindowIsFoundByItsCaptionAndClosedThroughTheServer) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  TObjectPtr<TWindowHandle> window(TWindowHandle::Create("Managed window [1]", 64, 48));
  // Not yet mapped: not found.
  EXPECT_EQ(0u, Korvane::Native::X11WaitForTopLevelWindow("Managed window", 0));
  window->Show();
  // Part of the caption is enough: "Managed window" finds "Managed window [1]". The full text
  // still counts, so "[2]" below finds nothing.
  EXPECT_EQ(window->NativeWindow(), Korvane::Native::X11WaitForTopLevelWindow("Managed window", 10000));
  EXPECT_EQ(0u, Korvane::Native::X11WaitForTopLevelWindow("Managed window [2]", 0));
  int asked = 0;
  // Agreeing here lets the close go on; the counter shows that the request led to one question and
  // not several.
  window->OnCloseQuery = [&](TWindowHandle*, bool& ACanClose) {
    ++asked;
    ACanClose = true;
  };
  // Kept in a variable, because the id is needed again after the window has closed.
  const Korvane::Native::TX11Window id = window->NativeWindow();
  ASSERT_TRUE(Korvane::Native::X11RequestClose(id));
  // The request travels through the server and returns as an event, so the window closes only
  // while events are processed. The limit is 400 rounds of 5 ms, about two seconds.
  for (int i = 0; i < 400 && !window->Closed(); ++i) {
    ProcessWindowEvents();
    usleep(5000);
  }
  EXPECT_EQ(1, asked);
  EXPECT_TRUE(window->Closed());
  // A window that is gone takes no request.
  EXPECT_FALSE(Korvane::Native::X11RequestClose(id));
}

}  // namespace
