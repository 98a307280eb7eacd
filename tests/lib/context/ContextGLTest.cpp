// The framework's OpenGL context on a real GPU context: Mesa's llvmpipe
// through EGL, headless, and a window on an X server (Xvfb, started when none
// is reachable). Results are read back from the GPU.
//
// The shared GL context is made once per process and some scenarios end it
// for good, so those run in a fresh process of their own (RunInFreshProcess).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/context/Korvane.Context.Extension.h"
#include "lib/context/Korvane.Context.GLES.Windows.h"
#include "lib/context/Korvane.Context.Memory.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/context/Korvane.Context.Buffers.OpenGL.h"
#include "lib/context/Korvane.Context.Texturing.OpenGL.h"
#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "platform/graphics/Materials.h"
#include "platform/objects/Messages.h"
#include "platform/rtl/Log.h"
#include "platform/graphics/OpenGL.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"
#include "platform/FreshProcess.h"
#include "platform/MissingLibraries.h"
#include "platform/XServer.h"

using namespace Korvane;

namespace {

// ---- helpers ----

using Korvane::Platform::Testing::RunInFreshProcess;

// Maps the bitmap for reading around one pixel, so a caller that walks a whole image maps it once
// per pixel; that is fine for the tiny images of these tests. The map is checked with EXPECT_TRUE
// because gtest's ASSERT macros return without a value and do not compile in a function that
// returns a colour.
TAlphaColor PixelAt(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  const TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

// The value starts at 0 because GL leaves the output untouched when it refuses a name. A wrong
// enum therefore reads as 0 and leaves an error pending, which the glGetError check at the end of
// most tests turns into a failure. A current GL context is needed, so tests first make a texture
// context or ask IsContextAvailable.
GLint GLInt(GLenum AName) {
  GLint value = 0;
  glGetIntegerv(AName, &value);
  return value;
}

// A texture and the framework context rendering into it.
struct TTextureContext {
  // Declared before Holder on purpose: members are destroyed in reverse order, so the context goes
  // first and the texture it renders into is still alive while it does.
  TObjectPtr<TTexture> Texture;
  TObjectPtr<TContext3D> Holder;
  // A second view of the object that Holder owns, so it must not be freed. It is null when the
  // created context is not a TKorvaneContextOpenGLES, which some tests assert before they use it.
  TKorvaneContextOpenGLES* Context = nullptr;
  // Size and render-target style are set before the context is made from the texture, because the
  // context takes its dimensions from it. Passing false for ADepthStencil gives a context whose
  // clears touch colour alone.
  TTextureContext(Integer AWidth, Integer AHeight, bool ADepthStencil = true) : Texture(TTexture::Create()) {
    Texture->SetSize(AWidth, AHeight);
    Texture->SetStyle({TTextureStyle::RenderTarget});
    Holder.reset(TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, ADepthStencil));
    Context = dynamic_cast<TKorvaneContextOpenGLES*>(Holder.get());
  }
};

// Returns the image row by row with the bitmap's top row first, so pixel (x, y) sits at y * width
// + x. In a 6 x 4 context the bottom row starts at index 3 * 6 = 18. Call it after
// EndSceneRendering, as the tests do, so that the finished scene is what gets copied.
std::vector<TAlphaColor> CopyPixels(TContext3D* AContext) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(AContext->Width(), AContext->Height()));
  AContext->CopyToBitmap(bitmap.get(), TRect::Create(0, 0, AContext->Width(), AContext->Height()));
  std::vector<TAlphaColor> pixels;
  for (Integer y = 0; y < AContext->Height(); ++y)
    for (Integer x = 0; x < AContext->Width(); ++x) pixels.push_back(PixelAt(bitmap.get(), x, y));
  return pixels;
}

// Entry points the tests read state with.
template <class F>
F Proc(const char* AName) {
  // The cast is unchecked: F has to be the pointer type that belongs to AName, or the call goes
  // wrong at run time without any diagnosis. Several callers assert that the pointer is not null
  // before the first call.
  return reinterpret_cast<F>(GLGetProcAddress(AName));
}

// The code goes in twice, as text and as the bytes of the one GLSL source that carries the
// variables. Registering compiles nothing yet: tests pass the result to
// TContextManager::InitializeShader before they build a program. The name stays registered until
// UnregisterShader, so a test that leaves one behind affects the tests after it.
TContextShader* RegisterShader(const std::string& AName, TContextShaderKind AKind, const std::string& ACode,
                               const TContextShaderVariables& AVariables = {}) {
  return TShaderManager::RegisterShaderFromData(
      AName, AKind, ACode,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(ACode.begin(), ACode.end()),
                                    AVariables)});
}

// ---- registration and the shared context ----

TEST(ContextWindowsGLTest, ClassIsTheDefaultAndRegisteringAgainLogsAgain) {
  // The class is already the default before this test registers anything, so the lines captured
  // below come from the second registration alone.
  EXPECT_EQ(&TContextOpenGLWindows::Descriptor(), TContextManager::DefaultContextClass());
  TLogCapture log;
  RegisterContextOpenGLWindows();
  EXPECT_EQ((std::vector<std::string>{"Registering Korvane3D TContextOpenGLWindows context ...",
                                      "Korvane3D TContextOpenGLWindows context registered"}),
            log.Lines());
  // Registering twice leaves the same descriptor object as the default; the addresses are
  // compared, not just the class names.
  EXPECT_EQ(&TContextOpenGLWindows::Descriptor(), TContextManager::DefaultContextClass());
  EXPECT_EQ("TContextOpenGLWindows", TContextManager::DefaultContextClass()->ClassName());
}

// Runs the program as a death-test child that makes the context and then exits, and matches the
// child's stderr against the four registration messages in their order.
TEST(ContextWindowsGLTest, StartAndEndOfTheProgramAreLogged) {
  // In the threadsafe style gtest starts the test binary again for the child, so registration
  // before main runs once more, now with the log variable set. A plain fork would begin after
  // registration and miss the first two messages.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A program of its own: registered before main, unregistered at exit.
  // Those lines come before a sink can be installed and after it is gone:
  // the program is asked for its debug log on stderr.
  const char* saved = std::getenv(DebugLogVariable);
  // The text is copied because setenv may overwrite or release the storage that getenv pointed to.
  const std::string previous = saved ? saved : "";
  ::setenv(DebugLogVariable, "1", 1);
  // The child leaves through std::exit, which runs static destructors and exit handlers; the
  // unregistering lines depend on that. The dots of the messages are escaped because the expected
  // text is a regular expression.
  EXPECT_EXIT(
      {
        TKorvaneContext::IsContextAvailable();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "Registering Korvane3D TContextOpenGLWindows context \\.\\.\\..*"
      "Korvane3D TContextOpenGLWindows context registered.*"
      "Unregistering Korvane3D TContextOpenGLWindows context\\.\\.\\..*"
      "Korvane3D TContextOpenGLWindows context unregistered");
  // A variable that was absent is removed again rather than set to an empty text, since code that
  // tests for its presence would see a difference.
  if (saved) ::setenv(DebugLogVariable, previous.c_str(), 1);
  else ::unsetenv(DebugLogVariable);
}

TEST(ContextWindowsGLTest, SharedContextIsMadeOnceHeadlessAndNotAgainOnceDestroyed) {
  // A scenario reports by its return value: an empty string is success and any other text is the
  // failure. gtest assertions are therefore replaced by SCENARIO_CHECK inside these lambdas.
  RunInFreshProcess([]() -> std::string {
    TLogCapture log;
    // The first question for availability is what makes the shared context. The log capture is
    // installed before it, so the lines written during creation are caught.
    SCENARIO_CHECK(TKorvaneContext::IsContextAvailable());
    TCustomContextWindows* shared = TCustomContextWindows::SharedContext();
    SCENARIO_CHECK(shared != nullptr);
    // No window handle was given, so the device context is an offscreen one. With a window the
    // same field reports TGLObjectType::Window, as the window scenario further down checks.
    SCENARIO_CHECK(GLGetObjectType(shared->FHDC) == TGLObjectType::Offscreen);
    SCENARIO_CHECK(TCustomContextWindows::ObjectCount() == 1);
    // One line each for the four strings of the GPU.
    const std::vector<std::string> lines = log.Lines();
    SCENARIO_CHECK(lines.size() == 4);
    // Order matters here: vendor, renderer, version, extensions. The GL strings can be compared
    // directly because creation leaves the shared context current on this thread.
    SCENARIO_CHECK(lines[0] == reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    SCENARIO_CHECK(lines[1] == reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    SCENARIO_CHECK(lines[2] == reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    SCENARIO_CHECK(lines[3] == reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
    // OpenGL 4.3 or later in the compatibility profile.
    SCENARIO_CHECK(GLInt(GL_MAJOR_VERSION) * 10 + GLInt(GL_MINOR_VERSION) >= 43);
    SCENARIO_CHECK((GLInt(GL_CONTEXT_PROFILE_MASK) & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0);
    SCENARIO_CHECK(TKorvaneContext::DrawBufferLimit() == GLInt(GL_MAX_DRAW_BUFFERS));
    SCENARIO_CHECK(TContextOpenGLWindows::Descriptor().Valid());
    // Emptied so that the next call can be shown to write nothing, which means that no second
    // context was made.
    log.Clear();
    SCENARIO_CHECK(TKorvaneContext::IsContextAvailable());
    SCENARIO_CHECK(log.Lines().empty());  // made once

    // Unregistering destroys the shared context, leaves no context current on the thread and sets
    // the Destroying state. From then on Valid and IsContextAvailable answer false instead of
    // making a new one, which is why this scenario cannot share a process with other tests.
    UnregisterContextOpenGLWindows();
    SCENARIO_CHECK((log.Lines() == std::vector<std::string>{"Unregistering Korvane3D TContextOpenGLWindows context...",
                                                            "Korvane3D TContextOpenGLWindows context unregistered"}));
    SCENARIO_CHECK(TCustomContextWindows::SharedContext() == nullptr);
    SCENARIO_CHECK(GLGetCurrentContext() == nullptr);
    SCENARIO_CHECK(TCustomContextWindows::Destroying());
    // Not made again; the class stays registered.
    SCENARIO_CHECK(!TContextOpenGLWindows::Descriptor().Valid());
    SCENARIO_CHECK(!TKorvaneContext::IsContextAvailable());
    SCENARIO_CHECK(TContextManager::DefaultContextClass() == &TContextOpenGLWindows::Descriptor());
    return "";
  });
}

TEST(ContextWindowsGLTest, FailedCreationLeavesNothingAndIsReportedOnce) {
  // The server lives in the test body, so it outlasts the fresh process that draws on it. The skip
  // also has to happen here, because GTEST_SKIP acts on the running test and not on a scenario.
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  RunInFreshProcess([]() -> std::string {
    // A window that is closed before it is handed over gives a handle on which no GL context can
    // be made, and that is the failure this scenario needs.
    TObjectPtr<TWindowHandle> window(TWindowHandle::Create("closed", 32, 32));
    window->Close();
    TCustomContextWindows::SetWindowHandle(window.get());
    TLogCapture log;
    std::vector<std::pair<Byte, std::string>> hook;
    TContext3D* hookContext = nullptr;
    // The hook captures locals by reference, so it is cleared below as soon as the failing call is
    // over. The context pointer it receives belongs to an object that is gone afterwards; it is
    // compared with null and not followed.
    ContextErrorHook = [&](TContext3D* AContext, Byte AKind, const std::string& AText) {
      hookContext = AContext;
      hook.emplace_back(AKind, AText);
    };
    std::string message;
    try {
      // Asking the descriptor whether it is valid tries to make the shared context, and the
      // failure comes out of this call as an exception.
      TContextOpenGLWindows::Descriptor().Valid();
    } catch (const Exception& E) {
      message = E.Message();
    }
    ContextErrorHook = nullptr;
    // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
    // The rest of the message depends on the platform and is not pinned down.
    SCENARIO_CHECK(message.rfind("Failed to initialize context: ", 0) == 0);
    SCENARIO_CHECK(hook.size() == 1 && hook[0].first == 2);
    // One failure reaches three places with the same wording: the exception, the hook with its
    // prefix, and one log line equal to the hook's text.
    SCENARIO_CHECK(hook[0].second == "[Initialization Exception]: " + message);
    SCENARIO_CHECK(hookContext != nullptr);  // the object being made
    SCENARIO_CHECK(log.Lines() == std::vector<std::string>{hook[0].second});
    // Nothing half-made stays, and nothing retries.
    SCENARIO_CHECK(TCustomContextWindows::SharedContext() == nullptr);
    // The object counter is back at 0, so the half-made context was destroyed and not just left
    // unpublished.
    SCENARIO_CHECK(TCustomContextWindows::ObjectCount() == 0);
    SCENARIO_CHECK(GLGetCurrentContext() == nullptr);
    SCENARIO_CHECK(!TContextOpenGLWindows::Descriptor().Valid());
    SCENARIO_CHECK(!TKorvaneContext::IsContextAvailable());
    // A texture context asked for after the failure is refused with a message of its own. The log
    // still holds a single line at the end, so neither this attempt nor the two questions before
    // it reported the first failure again.
    TObjectPtr<TTexture> texture(TTexture::Create());
    texture->SetSize(4, 4);
    try {
      TContextManager::CreateFromTexture(texture.get(), TMultisample::None, false);
      return "a texture context was made without a GPU context";
    } catch (const Exception& E) {
      SCENARIO_CHECK(E.Message() == "TKorvaneContext.CreateFromTexture failed - invalid context");
    }
    SCENARIO_CHECK(log.Lines().size() == 1);
    // Takes the window out of the class before the local window object is destroyed, so no pointer
    // to it stays behind.
    TCustomContextWindows::SetWindowHandle(nullptr);
    return "";
  });
}

// Without the EGL library the shared context is refused saying which
// library could not be loaded, not something about a device context.
TEST(ContextWindowsGLTest, WithoutTheEGLLibraryTheFailureNamesIt) {
  // Made before the fresh process starts and kept until it has ended, so that the scenario runs
  // from its first step without the library.
  Testing::TMissingLibraries missing({"libEGL.so.1"});
  RunInFreshProcess([]() -> std::string {
    std::string message;
    try {
      TContextOpenGLWindows::Descriptor().Valid();
    } catch (const Exception& E) {
      message = E.Message();
    }
    // The whole text is compared: the same prefix as for other creation failures, then the cause.
    // A change to either part has to be made here too.
    SCENARIO_CHECK(message ==
                   "Failed to initialize context: libEGL.so.1 could not be loaded; it is needed to make OpenGL contexts");
    SCENARIO_CHECK(TCustomContextWindows::SharedContext() == nullptr);
    SCENARIO_CHECK(!TKorvaneContext::IsContextAvailable());
    return "";
  });
}

TEST(ContextWindowsGLTest, WindowContextMakesTheSharedContextOnItsWindow) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  RunInFreshProcess([]() -> std::string {
    TObjectPtr<TWindowHandle> window(TWindowHandle::Create("Korvane3D", 64, 48));
    window->Show();
    // No shared context exists yet in this process, so making the window context also makes the
    // shared one, and on this window instead of offscreen. The next checks compare the stored
    // handle and the kind of the device context.
    TObjectPtr<TContext3D> windowContext(
        TContextManager::CreateFromWindow(window.get(), 64, 48, TMultisample::None, true));
    SCENARIO_CHECK(dynamic_cast<TContextOpenGLWindows*>(windowContext.get()) != nullptr);
    TCustomContextWindows* shared = TCustomContextWindows::SharedContext();
    SCENARIO_CHECK(shared != nullptr);
    SCENARIO_CHECK(shared->FHWND == window.get());
    SCENARIO_CHECK(GLGetObjectType(shared->FHDC) == TGLObjectType::Window);
    // A window context makes no buffers.
    auto* korvane = dynamic_cast<TKorvaneContext*>(windowContext.get());
    // This is where window and texture contexts differ: a texture context returns two frame
    // buffers here, so code that handles both kinds has to expect null.
    SCENARIO_CHECK(korvane->DefaultFrameBuf() == nullptr && korvane->TranslucentBuf() == nullptr);
    {
      // Texture contexts render with the window's GL context.
      TTextureContext t(8, 4);
      // The texture context lives in an inner block so that it is destroyed while the GL context
      // still exists; its frame buffers and texture are GL objects.
      SCENARIO_CHECK(t.Context->BeginSceneRendering());
      t.Context->Clear(0xFF20C040);
      t.Context->EndSceneRendering();
      for (TAlphaColor c : CopyPixels(t.Context)) SCENARIO_CHECK(c == 0xFF20C040);
    }
    // Teardown runs from the dependent to the base: the window context, then the shared GL
    // context, then the window.
    windowContext.reset();
    // The GL context goes before its window.
    UnregisterContextOpenGLWindows();
    SCENARIO_CHECK(TCustomContextWindows::SharedContext() == nullptr);
    window->Close();
    return "";
  });
}

TEST(ContextWindowsGLTest, CompileShaderReportsTheDriversSource) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  TCustomContextWindows* shared = TCustomContextWindows::SharedContext();
  ASSERT_NE(nullptr, shared);
  const std::string code = "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\n";
  // For a fragment shader the returned source has a precision line inserted after the version
  // line, because GLSL wants #version first. The inserted line ends in a carriage return, not a
  // line feed, and the spaces inside it are part of the expected text.
  const std::string source = shared->CompileShader(GL_FRAGMENT_SHADER, TContextShaderCode(code.begin(), code.end()));
  EXPECT_EQ("#version 430\nprecision highp   float;\rout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\n",
            source);
  const std::string vertex = "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n";
  // A vertex shader comes back unchanged; the insertion applies to the fragment stage.
  EXPECT_EQ(vertex, shared->CompileShader(GL_VERTEX_SHADER, TContextShaderCode(vertex.begin(), vertex.end())));
  const std::string bad = "#version 430\nvoid main() { nonsense; }\n";
  TLogCapture log;
  try {
    // The identifier in this source is not declared, so the driver rejects it and the call must
    // raise. FAIL on the next line is reached only if it does not.
    shared->CompileShader(GL_FRAGMENT_SHADER, TContextShaderCode(bad.begin(), bad.end()));
    FAIL();
  } catch (const EContext3DException& E) {
    // The text is localized and names both the shader kind and the class that compiled. It is
    // compared in full, so another language or class name breaks the test.
    EXPECT_EQ("Pixel-Schattierer für 'TCustomContextWindows' kann nicht erstellt werden.", E.Message());
  }
  ASSERT_EQ(2u, log.Lines().size());  // the compiler's log, then the failure
  EXPECT_NE(std::string::npos, log.Lines()[0].find("nonsense"));
  // The failed compilation must not leave a GL error for the next caller to find.
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// ---- queries ----

TEST(ContextGLTest, CapabilitiesAreTheGPUs) {
  // Makes the shared context if need be. Without it the raw GL queries below would have no current
  // context to ask.
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  EXPECT_EQ(GLInt(GL_MAX_TEXTURE_SIZE), TKorvaneContext::MaxTextureSize());
  EXPECT_GE(TKorvaneContext::MaxTextureSize(), 2048);
  EXPECT_EQ(GLInt(GL_MAX_3D_TEXTURE_SIZE), TKorvaneContext::MaxTexture3DSize());
  EXPECT_EQ(GLInt(GL_MAX_TEXTURE_IMAGE_UNITS), TKorvaneContext::MaxTextureImageUnits());
  EXPECT_EQ(GLInt(GL_MAX_VERTEX_UNIFORM_BLOCKS), TKorvaneContext::MaxVertexShaderUniformBlocks());
  EXPECT_EQ(GLInt(GL_MAX_FRAGMENT_UNIFORM_BLOCKS), TKorvaneContext::MaxFragmentShaderUniformBlocks());
  EXPECT_EQ(GLInt(GL_MAX_UNIFORM_BLOCK_SIZE), TKorvaneContext::MaxUniformBlockSize());
  EXPECT_EQ(GLInt(GL_MAX_DRAW_BUFFERS), TKorvaneContext::MaxDrawBuffers());
  // These two are fixed numbers and not answers of the GPU, unlike the limits above, which are
  // each compared with a GL query.
  EXPECT_EQ(32, TKorvaneContext::MaxLightCount());
  EXPECT_EQ(8, TKorvaneContext::TextureUnitCount());
  EXPECT_EQ(TPixelFormat::BGRA, TKorvaneContext::PixelFormat());
  EXPECT_EQ(TContextStyles{TContextStyle::RenderTargetFlipped}, TKorvaneContext::Style());
  EXPECT_EQ(TContextShaderArch::GLSL, TKorvaneContext::GetShaderArch());
  EXPECT_TRUE(TKorvaneContext::TextureCompressionAllowed());
  EXPECT_EQ(reinterpret_cast<const char*>(glGetString(GL_RENDERER)), TKorvaneContext::GetRendererName());
  // The same answers are also reachable through the registered class descriptor, which is how code
  // without a static class at hand asks for them.
  const TContextClass* descriptor = TContextManager::DefaultContextClass();
  EXPECT_EQ(TIndexBufferSupport::Int32, descriptor->IndexBufferSupport());
  try {
    // The intermediate class has no Valid of its own, so its descriptor raises the missing-method
    // error. Only the registered class below it can be asked.
    TCustomContextWindows::Descriptor().Valid();
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("Missing method: TCustomContextWindows.Valid()", E.Message());
  }
  EXPECT_EQ(TKorvaneContext::MaxTextureSize(), descriptor->MaxTextureSize());
  // The error queries drain.
  glEnable(0xFFFF);
  // 0xFFFF names no GL capability, so enabling it leaves GL_INVALID_ENUM (1280) pending. The first
  // query returns true with that code and takes the error away; the second finds nothing. The same
  // trick plants errors in other tests of this file.
  Integer code = 0;
  EXPECT_TRUE(TKorvaneContext::HasAnyErrors(code));
  EXPECT_EQ(static_cast<Integer>(GL_INVALID_ENUM), code);
  EXPECT_FALSE(TKorvaneContext::HasAnyErrors());
}

TEST(ContextGLTest, ExtensionListOfTheGPU) {
  TExtensions* extensions = TKorvaneContext::GetExtensions();
  ASSERT_NE(nullptr, extensions);
  // The pointers are compared: a second call gives the same object, which the caller does not own.
  EXPECT_EQ(extensions, TKorvaneContext::GetExtensions()) << "one list per process";
  const std::string text = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  Integer names = 0;
  // Splitting at blanks gives an empty piece after the last blank. Leaving it out of the count
  // gives the number the extension list must report.
  for (const std::string& name : SplitString(text, " "))
    if (!name.empty()) ++names;
  // Mesa ends the string with a blank, which adds no name.
  EXPECT_EQ(' ', text.back());
  EXPECT_EQ(names, extensions->Extensions().Count());
  EXPECT_EQ(-1, extensions->Extensions().IndexOf(""));
  // The name is asked for in lower case and still found, so the lookup ignores case; an invented
  // name is not found.
  EXPECT_TRUE(extensions->GetExtension("gl_arb_texture_compression"));
  EXPECT_FALSE(extensions->GetExtension("GL_KORVANE_nothing"));
  // The renderer is stored in upper case, so it has to be compared with the upper-cased driver
  // string. TKorvaneContext::GetRendererName returns it as the driver wrote it.
  EXPECT_EQ(AnsiUpperCase(reinterpret_cast<const char*>(glGetString(GL_RENDERER))), extensions->Renderer());
  // An error left by earlier work does not empty a new list.
  glEnable(0xFFFF);
  // A list made directly belongs to the caller, unlike the one GetExtensions hands out. It is made
  // with an error pending: the names must be complete all the same, and the old error is gone
  // afterwards.
  TObjectPtr<TExtensions> fresh(ExtensionsClass());
  EXPECT_EQ(names, fresh->Extensions().Count());
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, MemoryQueryAsksOnlyDriversThatOfferIt) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  // Both outcomes are legal and depend on the driver. With the extension the total must be
  // positive; without it both figures are 0 and no query with an enum unknown to the driver may be
  // sent, which the final error check would reveal.
  if (TKorvaneContext::GetExtensions()->GetExtension("GL_NVX_gpu_memory_info")) {
    EXPECT_GT(TKorvaneMemoryManager::GetTotalMemory(), 0);
  } else {
    EXPECT_EQ(0, TKorvaneMemoryManager::GetTotalMemory());
    EXPECT_EQ(0, TKorvaneMemoryManager::GetCurrentMemory());
  }
  EXPECT_EQ(GL_NO_ERROR, glGetError()) << "no error is left behind";
}

// ---- states, blending and the fixed-function operations ----

TEST(ContextGLTest, ContextStatesAreReadBack) {
  TTextureContext t(4, 4);
  ASSERT_NE(nullptr, t.Context);
  using S = TContextState;
  // Each row is applied through the context and read straight from GL. Most pairs stand next to
  // each other as on then off, so the second row has to change something and cannot pass by
  // leaving the first one's value. Note the faces: csFrontFace shows front faces and therefore
  // culls GL_BACK, while csAllFace turns culling off.
  const struct {
    S State;
    GLenum Query;
    GLint Expected;
  } singles[] = {
      {S::csZTestOn, GL_DEPTH_TEST, 1},      {S::csZTestOff, GL_DEPTH_TEST, 0},
      {S::csZWriteOff, GL_DEPTH_WRITEMASK, 0}, {S::csZWriteOn, GL_DEPTH_WRITEMASK, 1},
      {S::csAlphaBlendOn, GL_BLEND, 1},      {S::csAlphaBlendOff, GL_BLEND, 0},
      {S::csStencilOn, GL_STENCIL_TEST, 1},  {S::csStencilOff, GL_STENCIL_TEST, 0},
      {S::csScissorOn, GL_SCISSOR_TEST, 1},  {S::csScissorOff, GL_SCISSOR_TEST, 0},
      {S::csFrontFace, GL_CULL_FACE_MODE, GL_BACK}, {S::csBackFace, GL_CULL_FACE_MODE, GL_FRONT},
      {S::csAllFace, GL_CULL_FACE, 0},
  };
  for (const auto& c : singles) {
    t.Context->SetContextState(c.State);
    EXPECT_EQ(c.Expected, GLInt(c.Query)) << static_cast<int>(c.State);
  }
  // Switching the depth test on also sets its comparison, so a caller who wants another depth
  // function has to set it after this state.
  t.Context->SetContextState(S::csZTestOn);
  EXPECT_EQ(GL_LEQUAL, GLInt(GL_DEPTH_FUNC));
  t.Context->SetContextState(S::csColorWriteOff);
  // Starts as true so that a false result can only come from the query. After the second query the
  // last component, alpha, must be true again.
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_EQ(GL_FALSE, mask[0]);
  t.Context->SetContextState(S::csColorWriteOn);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_EQ(GL_TRUE, mask[3]);

  // Sets: the "off" member of a pair wins; front beats back, back beats all.
  const struct {
    TFMXContextStates States;
    GLint DepthTest, CullFace, CullMode;
  } sets[] = {
      {{S::csZTestOn, S::csZTestOff, S::csAllFace}, 0, 0, -1},
      {{S::csZTestOn, S::csFrontFace, S::csBackFace}, 1, 1, GL_BACK},
      {{S::csAllFace, S::csBackFace}, -1, 1, GL_FRONT},
  };
  for (const auto& c : sets) {
    // A set is applied as one operation, and the flag that marks it must be down again once the
    // call returns. If it stayed up, later single states would be taken for members of a set.
    t.Context->SetContextStates(c.States);
    EXPECT_FALSE(t.Context->MultipleSetContextStateActive());
    if (c.DepthTest >= 0) {
      EXPECT_EQ(c.DepthTest, GLInt(GL_DEPTH_TEST));
    }
    EXPECT_EQ(c.CullFace, GLInt(GL_CULL_FACE));
    if (c.CullMode >= 0) {
      EXPECT_EQ(c.CullMode, GLInt(GL_CULL_FACE_MODE));
    }
  }
  // The platform recorded the states of the set one by one in enumeration
  // order, so of two states that exclude one another the later is current.
  EXPECT_TRUE(t.Context->CurrentStates().Contains(S::csAllFace));
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// The context sends only what changes GL state. Every change made through
// it arrives; what other code changed behind it is taken up once it forgets:
// at a GPU context reset, at a scene's begin, or when told.
TEST(ContextGLTest, StateCacheSendsEveryChangeAndForgetsWhenGLChangedBehindIt) {
  TTextureContext t(4, 4);
  ASSERT_NE(nullptr, t.Context);
  using S = TContextState;
  // Starts with an empty cache, so the result does not depend on what earlier tests sent.
  TGLStateCache::Invalidate();
  // The sequence holds changes in both directions and one repetition (true, true). After a
  // repetition GL must still be in the wanted state, whether or not the call was sent.
  for (const bool on : {true, false, true, true, false}) {
    t.Context->SetContextState(on ? S::csAlphaBlendOn : S::csAlphaBlendOff);
    EXPECT_EQ(on, glIsEnabled(GL_BLEND) == GL_TRUE);
    t.Context->SetContextState(on ? S::csFrontFace : S::csBackFace);
    EXPECT_EQ(on ? GL_BACK : GL_FRONT, GLInt(GL_CULL_FACE_MODE));
  }
  // A repeated state is not sent: the switch and the depth function.
  t.Context->SetContextState(S::csZTestOn);
  // The counter runs on through the whole process, so only its growth is compared. One repeated
  // csZTestOn saves two GL calls, hence the difference of 2.
  const UInt64 skipped = TGLStateCache::SkippedCalls();
  t.Context->SetContextState(S::csZTestOn);
  EXPECT_EQ(skipped + 2, TGLStateCache::SkippedCalls());

  // Three ways to make the cache forget, each followed below by the same check. The ASSERT inside
  // the second lambda leaves that lambda alone, not the test.
  const struct {
    const char* Name;
    std::function<void()> Forget;
  } ways[] = {
      {"context reset message",
       [] { TMessageManager::DefaultManager()->SendMessage(nullptr, TContextResetMessage::Create()); }},
      {"scene begin",
       [&] {
         ASSERT_TRUE(t.Context->BeginSceneRendering());
         t.Context->EndSceneRendering();
       }},
      {"invalidate", [] { TGLStateCache::Invalidate(); }},
  };
  for (const auto& way : ways) {
    // The cache is first made to believe that depth test and depth writes are on. Raw GL then
    // turns both off, so the cache is wrong; without the forgetting step the two repeated states
    // would be skipped and GL would stay off.
    t.Context->SetContextState(S::csZTestOn);
    t.Context->SetContextState(S::csZWriteOn);
    glDisable(GL_DEPTH_TEST);  // behind the cache
    glDepthMask(GL_FALSE);
    way.Forget();
    t.Context->SetContextState(S::csZTestOn);
    t.Context->SetContextState(S::csZWriteOn);
    EXPECT_EQ(GL_TRUE, glIsEnabled(GL_DEPTH_TEST)) << way.Name;
    EXPECT_EQ(1, GLInt(GL_DEPTH_WRITEMASK)) << way.Name;
  }
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, StateCacheBindsATextureNameAgainAfterItsDeletion) {
  TTextureContext t(4, 4);
  TObjectPtr<TTexture> texture(TTexture::Create());
  texture->SetSize(2, 2);
  // Initialize creates the GL texture. Its name is copied into a plain number because Handle is 0
  // again once the texture is finalized.
  texture->Initialize();
  const auto name = static_cast<GLuint>(texture->Handle());
  ASSERT_NE(0u, name);
  // Read back leaving GL as it was, so the cache stays right.
  auto boundOnUnit3 = [] {
    const GLint active = GLInt(GL_ACTIVE_TEXTURE);
    Platform::GL.glActiveTexture(GL_TEXTURE3);
    const GLint bound = GLInt(GL_TEXTURE_BINDING_2D);
    Platform::GL.glActiveTexture(static_cast<GLenum>(active));
    return static_cast<GLuint>(bound);
  };
  // Binds through the cache on unit 3, then checks in GL that the binding arrived and was not just
  // recorded.
  TGLStateCache::BindTexture(3, GL_TEXTURE_2D, name);
  EXPECT_EQ(name, boundOnUnit3());
  // A first repetition comes before the counter is read, so that unit and texture are both known
  // to the cache when the counted call runs. That call then skips two GL calls.
  TGLStateCache::BindTexture(3, GL_TEXTURE_2D, name);
  const UInt64 skipped = TGLStateCache::SkippedCalls();
  TGLStateCache::BindTexture(3, GL_TEXTURE_2D, name);
  EXPECT_EQ(skipped + 2, TGLStateCache::SkippedCalls()) << "unit and binding";
  // Deleting the texture unbinds it on every unit; the name bound again
  // (GL makes a new texture under it) is really bound.
  texture->Finalize();
  // GL itself drops the binding when the texture is deleted. If the cache still remembered the
  // name on unit 3, the next bind would be skipped and the unit would stay empty.
  EXPECT_EQ(0u, boundOnUnit3());
  TGLStateCache::BindTexture(3, GL_TEXTURE_2D, name);
  EXPECT_EQ(name, boundOnUnit3());
  // Binding the old number made a new GL texture that no TTexture owns, so it is deleted by hand.
  // The cache is not part of that raw call and has to be told, or it would keep a dead name.
  glDeleteTextures(1, &name);
  TGLStateCache::TextureDeleted(name);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, BlendingOfThe32DrawBufferSlots) {
  TTextureContext t(4, 4);
  auto isEnabledi = Proc<PFNGLISENABLEDIPROC>("glIsEnabledi");
  auto getIntegeri = Proc<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v");
  ASSERT_TRUE(isEnabledi && getIntegeri);
  // The slot numbers below rest on a limit of 8: slots 2 and 7 reach the GPU, slots 8 and 10 do
  // not. The assertion stops the test where that does not hold.
  const Integer limit = TKorvaneContext::DrawBufferLimit();
  ASSERT_EQ(8, limit);
  auto blendi = [&](GLenum AName, GLuint AIndex) {
    GLint value = 0;
    getIntegeri(AName, AIndex, &value);
    return value;
  };
  // The four factors differ on purpose, so a swapped pair would show. They arrive in the order
  // source RGB, destination RGB, source alpha, destination alpha, as the five queries below
  // confirm along with the equation.
  const TBlendSetting s = TBlendSetting::Create(true, befReverseSubtract, bfSrcAlpha, bfOneMinusDstAlpha, bfOne,
                                                bfDstColor);
  t.Context->SetBlendingByIndex(2, s);
  EXPECT_EQ(s, t.Context->GetBlendingByIndex(2));
  EXPECT_TRUE(isEnabledi(GL_BLEND, 2));
  // The neighbouring buffer stays disabled, which shows that the indexed GL calls were used and
  // not the global ones.
  EXPECT_FALSE(isEnabledi(GL_BLEND, 3));
  EXPECT_EQ(GL_FUNC_REVERSE_SUBTRACT, blendi(GL_BLEND_EQUATION_RGB, 2));
  EXPECT_EQ(GL_SRC_ALPHA, blendi(GL_BLEND_SRC_RGB, 2));
  EXPECT_EQ(GL_ONE_MINUS_DST_ALPHA, blendi(GL_BLEND_DST_RGB, 2));
  EXPECT_EQ(GL_ONE, blendi(GL_BLEND_SRC_ALPHA, 2));
  EXPECT_EQ(GL_DST_COLOR, blendi(GL_BLEND_DST_ALPHA, 2));
  // Beyond the GPU's draw buffers a slot is reset and nothing reaches the GPU;
  // outside the 32 slots nothing is stored.
  t.Context->SetBlendingByIndex(10, s);
  EXPECT_EQ(TBlendSetting::Create(false), t.Context->GetBlendingByIndex(10));
  // Indices 40 and -1 lie outside the array. Writing to them is ignored, and reading slot 40 gives
  // the disabled setting instead of raising.
  t.Context->SetBlendingByIndex(40, s);
  t.Context->SetBlendingByIndex(-1, s);
  EXPECT_EQ(TBlendSetting::Create(false), t.Context->GetBlendingByIndex(40));
  EXPECT_EQ(GL_NO_ERROR, glGetError());
  // The array returned for all slots agrees with the single queries: slot 2 holds the setting,
  // slot 10 the disabled one.
  TBlendSettings all = t.Context->GetBlendings();
  EXPECT_EQ(s, all[2]);
  EXPECT_EQ(TBlendSetting::Create(false), all[10]);

  // All slots at once: those beyond the GPU's buffers end disabled.
  TBlendSettings wanted{};
  for (auto& w : wanted) w = TBlendSetting::Create(true);
  t.Context->SetBlendings(wanted);
  all = t.Context->GetBlendings();
  // With the limit of 8 the slots 0 to 7 keep the wanted setting and the slots 8 to 31 read back
  // as disabled, although all 32 were asked to be enabled.
  for (Integer i = 0; i < BlendSettingCount; ++i)
    EXPECT_EQ(i < limit ? TBlendSetting::Create(true) : TBlendSetting::Create(false), all[static_cast<size_t>(i)])
        << i;
  for (GLuint i = 0; i < static_cast<GLuint>(limit); ++i) EXPECT_TRUE(isEnabledi(GL_BLEND, i));

  // The global setting disables the buffers first and is read back as the
  // premultiplied default.
  t.Context->SetGlobalBlending(s);
  // The global setting also lands in slot 0 of the stored array. GetGlobalBlending does not return
  // it, so slot 0 is where a caller can find what was last set.
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(GL_SRC_ALPHA, GLInt(GL_BLEND_SRC_RGB));
  EXPECT_EQ(GL_DST_COLOR, GLInt(GL_BLEND_DST_ALPHA));
  EXPECT_EQ(s, t.Context->GetBlendings()[0]);
  EXPECT_EQ(TBlendSetting::CreateForFMX(), t.Context->GetGlobalBlending());

  // Enabling gives the buffers 0 to 7 the default enabled setting. Slot 8 is beyond the GPU's
  // buffers and holds a default-constructed setting, which is compared as such.
  t.Context->EnableBlendingBuffers();
  all = t.Context->GetBlendings();
  EXPECT_EQ(TBlendSetting::Create(true), all[0]);
  EXPECT_EQ(TBlendSetting::Create(true), all[7]);
  EXPECT_EQ(TBlendSetting{}, all[8]);
  // Read from GL for a buffer that no line above addressed singly; the destination factor is that
  // of the default enabled setting.
  EXPECT_EQ(GL_ONE_MINUS_SRC_COLOR, blendi(GL_BLEND_DST_RGB, 5));
  t.Context->DisableBlendingBuffers();
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(TBlendSetting::Create(false), t.Context->GetBlendings()[1]);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, StencilSmoothingPointSpritesAndBarriersAreReadBack) {
  TTextureContext t(4, 4);
  auto activeFace = GL.glActiveStencilFaceEXT;
  // The entry point belongs to a GL extension, and the readback of the back face depends on it.
  ASSERT_NE(nullptr, activeFace);
  // The first three operations and 0x0F go to the front face, the other three and 0xF0 to the back
  // face. Within a face the order is stencil fail, depth fail, depth pass.
  t.Context->SetTwoSidedRendering(TStencilOpEx::Replace, TStencilOpEx::IncreaseWrap, TStencilOpEx::Invert,
                                  TStencilOpEx::Zero, TStencilOpEx::DecreaseWrap, TStencilOpEx::Keep, 0x0F, 0xF0);
  EXPECT_TRUE(glIsEnabled(0x8910));  // GL_STENCIL_TEST_TWO_SIDE_EXT
  EXPECT_EQ(GL_REPLACE, GLInt(GL_STENCIL_FAIL));
  EXPECT_EQ(GL_INCR_WRAP, GLInt(GL_STENCIL_PASS_DEPTH_FAIL));
  EXPECT_EQ(GL_INVERT, GLInt(GL_STENCIL_PASS_DEPTH_PASS));
  EXPECT_EQ(0x0F, GLInt(GL_STENCIL_WRITEMASK));
  // Under this extension the stencil queries answer for the active face, so it is switched to read
  // the back values. The front face is made active again and two-sided testing is turned off,
  // because the single-sided calls further down would otherwise be read under the wrong mode.
  activeFace(GL_BACK);
  EXPECT_EQ(GL_ZERO, GLInt(GL_STENCIL_FAIL));
  EXPECT_EQ(GL_DECR_WRAP, GLInt(GL_STENCIL_PASS_DEPTH_FAIL));
  EXPECT_EQ(0xF0, GLInt(GL_STENCIL_WRITEMASK));
  activeFace(GL_FRONT);
  glDisable(0x8910);

  // The reference value is read back within the bits of the bound stencil
  // buffer: the scene's.
  ASSERT_TRUE(t.Context->BeginSceneRendering());
  // The same order as in the two-sided call: stencil fail, depth fail, depth pass. The middle one
  // is not read back here.
  t.Context->SetStencilOp(TStencilOp::Increase, TStencilOp::Decrease, TStencilOp::Zero);
  EXPECT_EQ(GL_INCR, GLInt(GL_STENCIL_FAIL));
  EXPECT_EQ(GL_ZERO, GLInt(GL_STENCIL_PASS_DEPTH_PASS));
  t.Context->SetStencilFunc(TStencilFunc::Gequal, 3, 0x7);
  EXPECT_EQ(GL_GEQUAL, GLInt(GL_STENCIL_FUNC));
  EXPECT_EQ(3, GLInt(GL_STENCIL_REF));
  t.Context->EndSceneRendering();

  // A smooth mode replaces the former one: naming the lines alone leaves points off. Create()
  // includes the polygons, and an empty setting turns the lines off again.
  t.Context->SetSmoothMode(TSmoothSetting{{stLines}});
  EXPECT_EQ(TSmoothTargets{stLines}, t.Context->SmoothTargets());
  EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
  EXPECT_TRUE(glIsEnabled(GL_LINE_SMOOTH));
  t.Context->SetSmoothMode(TSmoothSetting::Create());
  EXPECT_TRUE(glIsEnabled(GL_POLYGON_SMOOTH));
  t.Context->SetSmoothMode(TSmoothSetting{});
  EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));

  // The two numbers are the factor and the units of glPolygonOffset. Only the factor is read back.
  t.Context->SetPolygonOffsetFill(pofOffsetFillOn, 2, 3);
  EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  GLfloat factor = 0;
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
  EXPECT_EQ(2.0f, factor);
  t.Context->SetPolygonOffsetFill(pofOffsetFillOff, 0, 0);
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));

  // Switching point sprites on also enables the size written by the vertex shader, puts the
  // coordinate origin at the lower left and sets the maximum size to 512 and the fade threshold to
  // 5. Switching off is checked for the sprite switch alone.
  t.Context->SetPointSprites(true);
  EXPECT_TRUE(glIsEnabled(GL_POINT_SPRITE));
  EXPECT_TRUE(glIsEnabled(GL_VERTEX_PROGRAM_POINT_SIZE));
  EXPECT_EQ(GL_LOWER_LEFT, GLInt(GL_POINT_SPRITE_COORD_ORIGIN));
  GLfloat sizeMax = 0, threshold = 0;
  glGetFloatv(GL_POINT_SIZE_MAX, &sizeMax);
  glGetFloatv(GL_POINT_FADE_THRESHOLD_SIZE, &threshold);
  EXPECT_EQ(512.0f, sizeMax);
  EXPECT_EQ(5.0f, threshold);
  t.Context->SetPointSprites(false);
  EXPECT_FALSE(glIsEnabled(GL_POINT_SPRITE));

  TMemoryBarrierFlags all;
  for (int i = 0; i < MemoryBarrierFlagCount; ++i) all.Include(static_cast<TMemoryBarrierFlag>(i));
  // With every flag included the mask has the bits 0 to 3 and 5 to 13. Bit 4 (0x10) is missing
  // because core GL assigns no barrier to it, so the mask is not simply a run of ones.
  EXPECT_EQ(0x3FEFu, t.Context->MemoryBarrierFlagsToGL(all));
  t.Context->SetMemoryBarrierBits(all);
  t.Context->SetMemoryBarrierBit(TMemoryBarrierFlag::UniformBarrierBit);
  t.Context->FetchMemoryBarrierBit();

  // The projection stack is selected and saved before the orthographic projection is tried, and
  // loaded with the identity so that the matrix read back holds nothing from earlier work. The pop
  // and the return to GL_MODELVIEW below put things back for later tests.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // The edges are left 0, top 0, right 2 and bottom 4. That gives 2 / (2 - 0) = 1 for x and 2 / (0
  // - 4) = -0.5 for y, so y grows downwards as it does on a screen.
  t.Context->BeginOrtho(TOrthographicData::Create(0, 0, 2, 4, -1, 1));
  GLfloat projection[16] = {};
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  EXPECT_EQ(1.0f, projection[0]);    // 2 / (right - left)
  EXPECT_EQ(-0.5f, projection[5]);  // 2 / (top - bottom): the top is at 0
  t.Context->EndOrtho();
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);

  t.Context->SetFlatShading();
  EXPECT_EQ(GL_FLAT, GLInt(GL_SHADE_MODEL));
  t.Context->SetSmoothShading();
  EXPECT_EQ(GL_SMOOTH, GLInt(GL_SHADE_MODEL));
  // Indices outside 0 to 31 fall back to the first unit instead of running past the enum range. 31
  // is the last index that gives a unit of its own.
  for (Integer index : {0, 32, -1})
    EXPECT_EQ(static_cast<Cardinal>(GL_TEXTURE0), t.Context->GetTextureByTextureIndex(index));
  EXPECT_EQ(static_cast<Cardinal>(GL_TEXTURE5), t.Context->GetTextureByTextureIndex(5));
  EXPECT_EQ(static_cast<Cardinal>(GL_TEXTURE31), t.Context->GetTextureByTextureIndex(31));
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// ---- clears, copies and the scene bracket ----

TEST(ContextGLTest, ClearsAreReadBack) {
  TTextureContext t(8, 6);
  ASSERT_TRUE(t.Context->BeginSceneRendering());
  t.Context->Clear(0xFF3366CC);
  // Clears the depth alone while the scene's frame buffer is bound, which glReadPixels needs in
  // order to find it. The tolerance allows for the rounding of a fixed-point depth buffer.
  t.Context->ClearEx({TClearTarget::Depth}, 0, 0.25f, 0);
  GLfloat depth = 0;
  glReadPixels(2, 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_NEAR(0.25, depth, 1e-3);
  // The depth write mask is put back after the clear.
  glDepthMask(GL_FALSE);
  // Depth writes are off at this point, and GL would ignore a plain depth clear. Reading 0.75
  // shows that the context opened the mask for the clear, and the query after it shows that the
  // mask was closed again.
  t.Context->Clear({TClearTarget::Depth}, 0, 0.75f, 0);
  glReadPixels(2, 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_NEAR(0.75, depth, 1e-3);
  EXPECT_EQ(0, GLInt(GL_DEPTH_WRITEMASK));
  glDepthMask(GL_TRUE);
  t.Context->EndSceneRendering();
  // The colour from the first clear is still there, so the two depth clears did not touch it.
  for (TAlphaColor c : CopyPixels(t.Context)) EXPECT_EQ(0xFF3366CCu, c);
  // One draw buffer cleared to float values.
  ASSERT_TRUE(t.Context->BeginSceneRendering());
  // The components are red, green, blue, alpha as floats. The method takes them as they are,
  // without the packing of a TAlphaColor.
  const Single green[4] = {0, 1, 0, 1};
  t.Context->ClearBufferFloat(0, green);
  t.Context->EndSceneRendering();
  EXPECT_EQ(0xFF00FF00u, CopyPixels(t.Context)[7]);

  // Without a depth-stencil buffer only colour is cleared.
  TTextureContext flat(4, 4, false);
  // A marker value: a context with a depth buffer would set its own clear depth during Clear.
  // Finding 0.5 afterwards proves that the depth part was left out.
  glClearDepth(0.5);
  ASSERT_TRUE(flat.Context->BeginSceneRendering());
  flat.Context->Clear(0x80FF0000);
  flat.Context->EndSceneRendering();
  GLfloat clearDepth = 0;
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clearDepth);
  EXPECT_EQ(0.5f, clearDepth);
  // Alpha 0x80 comes back together with red 0xFF, so the colour is neither premultiplied nor made
  // opaque on its way through the clear and the copy.
  EXPECT_EQ(0x80FF0000u, CopyPixels(flat.Context)[5]);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, CopyToBitmapTurnsTheBottomRowFirstImageUpright) {
  TTextureContext t(6, 4);
  ASSERT_TRUE(t.Context->BeginSceneRendering());
  t.Context->Clear(0xFF0000FF);
  // GL counts rows from the bottom: its row 0 becomes the bitmap's last row.
  glEnable(GL_SCISSOR_TEST);
  // Limits the raw clear to one row of six pixels at the lower edge as GL counts it. The scissor
  // test is switched off again before the scene ends, so it cannot cut later drawing.
  glScissor(0, 0, 6, 1);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  t.Context->EndSceneRendering();
  const std::vector<TAlphaColor> pixels = CopyPixels(t.Context);
  for (Integer x = 0; x < 6; ++x) {
    // Index 3 * 6 + x is the last row of the 6 x 4 bitmap and must be red, while index x is the
    // top row and stays blue. An unflipped copy would give exactly the opposite.
    EXPECT_EQ(0xFFFF0000u, pixels[static_cast<size_t>(3 * 6 + x)]);
    EXPECT_EQ(0xFF0000FFu, pixels[static_cast<size_t>(x)]);
  }
  // A rectangle of another size is refused with one log line, not raised.
  TLogCapture log;
  // Room for 2 x 2 pixels of 4 bytes with 8 bytes per row, filled with a marker. The first byte is
  // unchanged after the refused copy, so nothing was written to it.
  std::vector<uint8_t> bits(16, 0xAB);
  EXPECT_NO_THROW(t.Context->CopyToBits(bits.data(), 8, TRect::Create(0, 0, 2, 2)));
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_EQ("TKorvaneContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal to destination "
            "render size: width=6<>2, height=4<>2",
            log.Lines()[0]);
  EXPECT_EQ(0xAB, bits[0]);
}

TEST(ContextGLTest, ScreenRectangleTakesTheColourAsRGBA) {
  TTextureContext t(4, 4, false);
  ASSERT_TRUE(t.Context->BeginSceneRendering());
  t.Context->Clear(0xFF000000);
  // Depth test, culling and blending are turned off so that the rectangle covers each pixel and
  // its colour arrives unmixed.
  t.Context->SetContextStates({TContextState::csZTestOff, TContextState::csAllFace, TContextState::csAlphaBlendOff});
  t.Context->DrawScreenRectangle(TAlphaColorF::Create(1, 0, 0, 1));
  t.Context->EndSceneRendering();
  for (TAlphaColor c : CopyPixels(t.Context)) EXPECT_EQ(0xFFFF0000u, c);
  ASSERT_TRUE(t.Context->BeginSceneRendering());
  // The second overload takes a packed colour. Green is 0xFF and blue is 0x80, so exchanging red
  // and blue would give 0xFF80FF00 and fail.
  t.Context->DrawScreenRectangle(TAlphaColor{0xFF00FF80});
  t.Context->EndSceneRendering();
  EXPECT_EQ(0xFF00FF80u, CopyPixels(t.Context)[0]);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, SceneBracketIsBalanced) {
  TTextureContext t(8, 4);
  // The canvas lock is tried from a second thread because this thread may hold it itself. The
  // thread gives back what it took and is joined before the result is read, so the helper leaves
  // the lock as it was.
  auto otherThreadCanLock = [] {
    bool locked = false;
    std::thread([&] {
      locked = TCanvas::TryLock();
      if (locked) TCanvas::Unlock();
    }).join();
    return locked;
  };
  // An odd viewport that no texture here would produce, so its return at the end of the scene can
  // be recognised.
  glViewport(1, 2, 3, 4);
  glEnable(0xFFFF);  // an error of earlier work is not the scene's
  ASSERT_TRUE(t.Context->BeginSceneRendering());
  // Opening a scene saves the viewport, sets it to the whole 8 x 4 texture, pushes the default
  // frame buffer on the stack of bound buffers and takes the canvas lock. Each of these is checked
  // before the scene is nested.
  EXPECT_EQ((TKorvaneContextSize{0, 0, 8, 4}), t.Context->GetContextSize());
  EXPECT_EQ((TKorvaneContextSize{1, 2, 3, 4}), t.Context->OldViewport());
  EXPECT_EQ(1, t.Context->FBOStackCount());
  EXPECT_EQ(t.Context->DefaultFrameBuf(), t.Context->GetCurrentlyBoundBuffer());
  EXPECT_EQ(static_cast<GLint>(t.Context->DefaultFrameBuf()->Handle()), GLInt(GL_FRAMEBUFFER_BINDING));
  EXPECT_EQ(t.Texture.get(), t.Context->GetCurrentTexture());
  EXPECT_FALSE(otherThreadCanLock());
  // Nested: counted, not opened again.
  ASSERT_TRUE(t.Context->BeginSceneRendering());
  EXPECT_EQ(2, t.Context->BeginSceneCount());
  EXPECT_EQ(1, t.Context->FBOStackCount());
  t.Context->EndSceneRendering();
  // The inner end lowers the counter and nothing else; the frame buffer stays bound and the lock
  // held until the outer end brings the counter to 0.
  EXPECT_EQ(1, t.Context->BeginSceneCount());
  EXPECT_FALSE(otherThreadCanLock());
  t.Context->EndSceneRendering();
  EXPECT_EQ(0, t.Context->BeginSceneCount());
  EXPECT_EQ(0, t.Context->FBOStackCount());
  EXPECT_EQ(0, GLInt(GL_FRAMEBUFFER_BINDING));
  EXPECT_EQ((TKorvaneContextSize{1, 2, 3, 4}), t.Context->GetContextSize());
  EXPECT_TRUE(otherThreadCanLock());
  // An end without a begin releases no lock it does not hold.
  TCanvas::Lock();
  // The lock is held here by the test and not by a scene. If the unmatched end released it, the
  // other thread could take it in the next line.
  t.Context->EndSceneRendering();
  EXPECT_FALSE(otherThreadCanLock());
  TCanvas::Unlock();
  EXPECT_TRUE(otherThreadCanLock());

  // A frame buffer bound by a pass stays the target: the scene binds and
  // unbinds nothing of its own.
  TObjectPtr<TFrameBufferObject> pass(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  // The pass puts its own frame buffer on the stack first. The scene then finds a buffer bound and
  // leaves it, so the count stays 1 and the pass is still bound after the end. It is unbound by
  // whoever bound it.
  pass->Bind(t.Context);
  ASSERT_TRUE(t.Context->BeginSceneRendering());
  EXPECT_EQ(1, t.Context->FBOStackCount());
  EXPECT_EQ(pass.get(), t.Context->GetCurrentlyBoundBuffer());
  t.Context->EndSceneRendering();
  EXPECT_EQ(pass.get(), t.Context->GetCurrentlyBoundBuffer());
  pass->Unbind(t.Context);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, SceneOpenedWithinTwoOthersGetsItsStatesBack) {
  TTextureContext a(4, 4), b(4, 4), c(4, 4);
  // The state that has to come back later, set before any of the scenes is open.
  c.Context->SetContextState(TContextState::csZTestOn);
  ASSERT_TRUE(a.Context->BeginSceneRendering());
  ASSERT_TRUE(b.Context->BeginSceneRendering());
  // Two scenes are open on other contexts when the third begins, so the global count is 2. This is
  // the situation in which the third scene saves its states and restores them at its end.
  ASSERT_EQ(2, TContext3D::GlobalBeginSceneCount());
  ASSERT_TRUE(c.Context->BeginSceneRendering());
  c.Context->SetContextState(TContextState::csZTestOff);
  c.Context->EndSceneRendering();
  // Checked on both sides: the context's own record says the depth test is on, and GL agrees. A
  // restored record without the GL call would leave the two apart.
  EXPECT_TRUE(c.Context->CurrentStates().Contains(TContextState::csZTestOn));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << "the saved states are applied again";
  // The remaining scenes end in the reverse order of their beginning, and the global count returns
  // to 0 for the tests that follow.
  b.Context->EndSceneRendering();
  a.Context->EndSceneRendering();
  EXPECT_EQ(0, TContext3D::GlobalBeginSceneCount());
}

// ---- frame buffers ----

TEST(ContextGLTest, DefaultFrameBufferHoldsTheTextureAndADepthBuffer) {
  TTextureContext t(8, 4);
  TFrameBufferObject* buffer = t.Context->DefaultFrameBuf();
  ASSERT_NE(nullptr, buffer);
  ASSERT_NE(nullptr, t.Context->TranslucentBuf());
  EXPECT_EQ(t.Texture.get(), t.Context->GetDefaultTexture());
  // The texture has a GL name by now without any call to Initialize here, since the frame buffer
  // needs one to attach it.
  EXPECT_NE(0u, t.Texture->Handle());
  EXPECT_NE(0u, buffer->DepthBuf());
  EXPECT_EQ(TSize::Create(8, 4), buffer->Size());
  auto getAttachment = Proc<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>("glGetFramebufferAttachmentParameteriv");
  ASSERT_NE(nullptr, getAttachment);
  // Asks about the frame buffer that is bound at the moment of the call, so the buffer in question
  // must be bound around each use.
  auto attachment = [&](GLenum APoint, GLenum AName) {
    GLint value = 0;
    getAttachment(GL_FRAMEBUFFER, APoint, AName, &value);
    return value;
  };
  buffer->Bind(t.Context);
  EXPECT_EQ(GL_TEXTURE, attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE));
  EXPECT_EQ(static_cast<GLint>(t.Texture->Handle()),
            attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
  // Depth and stencil live in a render buffer, while the colour lives in the texture; that is why
  // the two queries expect different object types.
  EXPECT_EQ(GL_RENDERBUFFER, attachment(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE));
  EXPECT_TRUE(buffer->CheckComplete());
  buffer->Unbind(t.Context);

  // The same texture at the same target is attached once.
  buffer->AttachTexture(t.Context, t.Texture.get(), TRenderTarget::Color_0);
  // Attaching again does not add a second entry. Otherwise one detach would leave a stale entry
  // behind.
  EXPECT_EQ(1, buffer->Textures()->Count());

  // Resizing keeps rendering into the texture.
  t.Context->SetSize(16, 8);
  EXPECT_EQ(TSize::Create(16, 8), buffer->Size());
  buffer->Bind(t.Context);
  // After the resize the colour attachment must still be a texture. Had it been replaced by a
  // render buffer, drawing would no longer reach the texture.
  EXPECT_EQ(GL_TEXTURE, attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE));
  buffer->Unbind(t.Context);
  EXPECT_EQ(0, t.Context->FBOStackCount());

  // The translucent buffer shares the default buffer's depth buffer.
  t.Context->LinkDepthBufferToTranslucentBuffer();
  t.Context->TranslucentBuf()->Bind(t.Context);
  // Both frame buffers name the same render buffer, so translucent drawing is tested against the
  // depth of the opaque scene.
  EXPECT_EQ(static_cast<GLint>(buffer->DepthBuf()),
            attachment(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
  t.Context->TranslucentBuf()->Unbind(t.Context);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, FrameBufferAttachmentsAndTheirChecks) {
  TTextureContext t(4, 4);
  TObjectPtr<TFrameBufferObject> a(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  TObjectPtr<TFrameBufferObject> b(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  // Nothing attached yet: incomplete, but no failure during set-up.
  a->Bind(t.Context);
  EXPECT_FALSE(a->CheckComplete());
  // Binding nests: b goes on top of a, and unbinding b makes a current again instead of frame
  // buffer 0. Unbind therefore has to follow the reverse order of Bind.
  b->Bind(t.Context);
  EXPECT_EQ(static_cast<GLint>(b->Handle()), GLInt(GL_FRAMEBUFFER_BINDING));
  b->Unbind(t.Context);
  EXPECT_EQ(static_cast<GLint>(a->Handle()), GLInt(GL_FRAMEBUFFER_BINDING));
  a->Unbind(t.Context);
  EXPECT_EQ(0, GLInt(GL_FRAMEBUFFER_BINDING));

  TObjectPtr<TTexture> colour(TTexture::Create());
  colour->SetSize(4, 4);
  const Integer attachments = GLInt(GL_MAX_COLOR_ATTACHMENTS);
  // With 8 attachments the targets Color_0 to Color_7 exist, so Color_7 is the last one accepted
  // and Color_8 the first one refused. Another count would move that border.
  ASSERT_EQ(8, attachments);
  a->AttachTexture(t.Context, colour.get(), TRenderTarget::Color_7);
  EXPECT_EQ(colour.get(), a->GetTextureByRenderTarget(TRenderTarget::Color_7));
  try {
    a->AttachTexture(t.Context, colour.get(), TRenderTarget::Color_8);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("failed to attach texture to FBO - not enough attachments available", E.Message());
  }
  // Detaching is done by texture and not by target, and it also clears the entry, so the buffer is
  // empty for the next step.
  a->DetachTexture(colour.get());
  EXPECT_EQ(0, a->Textures()->Count());

  // An attached image of no size fails loudly once textures are attached.
  TObjectPtr<TTexture> empty(TTexture::Create());
  empty->SetSize(4, 4);
  empty->Initialize();
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(empty->Handle()));
  // Gives the initialized texture a storage of 0 x 0 behind the framework's back. It keeps its
  // valid GL name but can no longer make a complete frame buffer.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  try {
    b->AttachTexture(t.Context, empty.get(), TRenderTarget::Color_0);
    FAIL();
  } catch (const Exception& E) {
    // 36054 is GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT in decimal. The number of the frame buffer
    // varies, so the beginning and the explanation are searched for separately.
    EXPECT_EQ(0u, E.Message().find("error #36054: failed to use framebuffer-object #"));
    EXPECT_NE(std::string::npos, E.Message().find("Not all framebuffer attachment points"));
  }
  EXPECT_EQ(0, t.Context->FBOStackCount()) << "the binding is undone on failure";
  EXPECT_EQ(0, GLInt(GL_FRAMEBUFFER_BINDING));
  // Empties the buffer while the broken texture is still alive, so nothing of it is left attached
  // when both are destroyed.
  b->Reset();
  EXPECT_EQ(0, b->Textures()->Count());
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// A texture freed while attached leaves its slot: the buffer neither hands
// it out nor detaches it again.
TEST(ContextGLTest, ATextureFreedWhileAttachedLeavesItsSlot) {
  TTextureContext t(4, 4);
  TObjectPtr<TFrameBufferObject> buffer(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  TObjectPtr<TKorvaneTexture> kept(CreateKorvaneTexture());
  // A plain pointer, because this texture is destroyed in the middle of the test while the buffer
  // still lists it.
  TKorvaneTexture* freed = CreateKorvaneTexture();
  for (TKorvaneTexture* texture : {kept.get(), freed}) texture->SetSize(4, 4);
  buffer->AttachTexture(t.Context, kept.get(), TRenderTarget::Color_0);
  buffer->AttachTexture(t.Context, freed, TRenderTarget::Color_1);
  ASSERT_EQ(freed, buffer->GetTextureByRenderTarget(TRenderTarget::Color_1));
  // The pointer dangles from here on and must not be used again. The buffer has to have dropped it
  // too, which the next checks see as a null target and a count of 1.
  freed->Free();
  EXPECT_EQ(nullptr, buffer->GetTextureByRenderTarget(TRenderTarget::Color_1));
  EXPECT_EQ(kept.get(), buffer->GetTextureByRenderTarget(TRenderTarget::Color_0));
  EXPECT_EQ(1, buffer->Textures()->Count());
  // Detaches what is left. If the freed texture were still in its slot, this is where it would be
  // touched.
  buffer->Reset();
  EXPECT_EQ(0, buffer->Textures()->Count());
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, FrameBufferStatusesGiveTheirMessages) {
  struct TCase {
    Cardinal Status;
    // The same status can be harmless or fatal depending on this flag: an incomplete attachment
    // without textures just returns false, and with textures it raises.
    bool Textures;
    const char* Text;  // nullptr: returns the completeness
    bool Complete;
  };
  const TCase cases[] = {
      {GL_FRAMEBUFFER_COMPLETE, true, nullptr, true},
      {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, false, nullptr, false},
      {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, true, "Not all framebuffer attachment points are framebuffer attachment complete.", false},
      {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, false, nullptr, false},
      {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, true, "Not all attached images have the same width and height.", false},
      {GL_FRAMEBUFFER_UNSUPPORTED, false, "The combination of internal formats of the attached images violates an "
                                          "implementation-dependent set of restrictions.", false},
      {0x1234, false, "unexpected error", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Status);
    // Rows without a text must return, and their result is compared. The others must raise, so the
    // call below is followed by FAIL.
    if (!c.Text) {
      EXPECT_EQ(c.Complete, FrameBufferStatusComplete(c.Status, c.Textures, 7));
      continue;
    }
    try {
      FrameBufferStatusComplete(c.Status, c.Textures, 7);
      FAIL();
    } catch (const Exception& E) {
      // The status appears in decimal, so 0x1234 reads as \"error #4660\". Finding the text at
      // position 0 checks the beginning only and leaves room for more behind it.
      EXPECT_EQ(0u, E.Message().find(Format("error #%d: failed to use framebuffer-object #7\r\n",
                                            {static_cast<Integer>(c.Status)}) + c.Text))
          << E.Message();
    }
  }
}

TEST(ContextGLTest, FrameBuffersPrepareClearResizeAndShareDepth) {
  TTextureContext t(4, 4);
  TObjectPtr<TFrameBufferObject> buffer(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  TObjectPtr<TKorvaneTexture> a(CreateKorvaneTexture()), b(CreateKorvaneTexture());
  for (TKorvaneTexture* texture : {a.get(), b.get()}) texture->SetSize(4, 4);
  buffer->AttachTexture(t.Context, a.get(), TRenderTarget::Color_0);
  buffer->AttachTexture(t.Context, b.get(), TRenderTarget::Color_2);
  buffer->CreateDepthBuffer(4, 4);
  buffer->Bind(t.Context);
  // Colour targets take consecutive draw buffers and depth takes none, so Color_2 lands on draw
  // buffer 1, not 2. The shader's output locations have to match that numbering.
  buffer->Prepare({TRenderTarget::Color_0, TRenderTarget::Depth, TRenderTarget::Color_2});
  EXPECT_EQ(GL_COLOR_ATTACHMENT0, GLInt(GL_DRAW_BUFFER0));
  EXPECT_EQ(GL_COLOR_ATTACHMENT2, GLInt(GL_DRAW_BUFFER1));
  EXPECT_EQ(GL_NONE, GLInt(GL_DRAW_BUFFER2));
  buffer->Clear({TRenderTarget::Color_0, TRenderTarget::Color_2, TRenderTarget::Depth},
                TAlphaColorF{1, 0, 0, 1}, 0.25f, 0, false);
  float depth = 0;
  // Reads depth and colour from the bound frame buffer. The colour comes from Color_0, the first
  // attachment.
  glReadPixels(0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_NEAR(0.25f, depth, 1e-6f);
  GLubyte first[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, first);
  // The bytes are widened to int so that a failure prints numbers instead of characters.
  EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), (std::vector<int>{first[0], first[1], first[2], first[3]}))
      << "Color_0 red";
  // Kept at their own locations, the draw buffer between the targets draws
  // nowhere, and a clear reaches each target at its own draw buffer.
  buffer->Prepare({TRenderTarget::Color_0, TRenderTarget::Color_2}, true);
  EXPECT_EQ(GL_COLOR_ATTACHMENT0, GLInt(GL_DRAW_BUFFER0));
  EXPECT_EQ(GL_NONE, GLInt(GL_DRAW_BUFFER1));
  EXPECT_EQ(GL_COLOR_ATTACHMENT2, GLInt(GL_DRAW_BUFFER2));
  // Color_0 turns green while the prepared layout with its gap stays as it was, so a clear may
  // come between Prepare and drawing.
  buffer->Clear(TRenderTarget::Color_0, TAlphaColorF{0, 1, 0, 1}, 1, 0, false);
  EXPECT_EQ(GL_COLOR_ATTACHMENT2, GLInt(GL_DRAW_BUFFER2)) << "kept";
  // A forced clear of Color_2 makes it the only draw buffer.
  buffer->Clear(TRenderTarget::Color_2, TAlphaColorF{0, 0, 1, 1}, 1, 0, true);
  EXPECT_EQ(GL_COLOR_ATTACHMENT2, GLInt(GL_DRAW_BUFFER0));
  // Colour and depth arguments are given but not used, since the target set holds the stencil
  // alone. The value 5 is read back from the same frame buffer.
  buffer->Clear(TRenderTarget::Stencil, TAlphaColorF{}, 1, 5, false);
  GLint stencil = 0;
  glReadPixels(0, 0, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
  EXPECT_EQ(5, stencil);
  buffer->Unbind(t.Context);
  TBytes pixels;
  Int64 size = 0;
  ASSERT_TRUE(a->RequestTextureData(pixels, size, 0));
  // Green proves that the later single clear reached Color_0 after its first red. The blue in b
  // below is the work of the forced clear.
  EXPECT_EQ((TBytes{0, 0xFF, 0, 0xFF}), TBytes(pixels.begin(), pixels.begin() + 4)) << "green as BGRA";
  ASSERT_TRUE(b->RequestTextureData(pixels, size, 0));
  EXPECT_EQ((TBytes{0xFF, 0, 0, 0xFF}), TBytes(pixels.begin(), pixels.begin() + 4)) << "blue as BGRA";

  // Resizing a frame buffer that renders into a texture resizes the texture.
  buffer->Resize(8, 2);
  // The new size reaches the attached texture, and the buffer is still complete afterwards, so
  // colour and depth were both made anew to fit.
  EXPECT_EQ(8, a->Width());
  EXPECT_EQ(2, a->Height());
  buffer->Bind(t.Context);
  EXPECT_TRUE(buffer->CheckComplete());
  buffer->Unbind(t.Context);

  // A foreign depth buffer is attached as it is and outlives the borrower.
  TObjectPtr<TFrameBufferObject> borrower(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  borrower->AttachTexture(t.Context, b.get(), TRenderTarget::Color_0);
  auto getRenderbuffer = Proc<PFNGLGETRENDERBUFFERPARAMETERIVPROC>("glGetRenderbufferParameteriv");
  // The width of the render buffer is read before and after it is lent out. Specifying its storage
  // again with the 4 x 4 passed below would change the width and lose the depth contents.
  GL.glBindRenderbuffer(GL_RENDERBUFFER, buffer->DepthBuf());
  GLint before = 0;
  getRenderbuffer(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &before);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // (b is 4 x 4, the depth buffer 8 x 2: sizes may differ in core GL.)
  borrower->AttachDepthBuffer(buffer->DepthBuf(), TPoint{4, 4});
  GL.glBindRenderbuffer(GL_RENDERBUFFER, buffer->DepthBuf());
  GLint after = 0;
  getRenderbuffer(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &after);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  EXPECT_EQ(before, after) << "the storage is not specified again";
  // Only the number is kept, because the question is whether the GL object still exists after the
  // borrower is gone. A borrower that deleted it would leave the owner with a dead name.
  const Cardinal depthBuffer = buffer->DepthBuf();
  borrower.reset();
  EXPECT_TRUE(Proc<PFNGLISRENDERBUFFERPROC>("glIsRenderbuffer")(depthBuffer));
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, EachClearedTargetIsClearedAtItsOwnAttachment) {
  TTextureContext t(4, 4);
  TObjectPtr<TFrameBufferObject> buffer(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  TObjectPtr<TKorvaneTexture> c0(CreateKorvaneTexture()), c1(CreateKorvaneTexture()), c2(CreateKorvaneTexture());
  for (TKorvaneTexture* texture : {c0.get(), c1.get(), c2.get()}) texture->SetSize(4, 4);
  buffer->AttachTexture(t.Context, c0.get(), TRenderTarget::Color_0);
  buffer->AttachTexture(t.Context, c1.get(), TRenderTarget::Color_1);
  buffer->AttachTexture(t.Context, c2.get(), TRenderTarget::Color_2);
  buffer->Bind(t.Context);
  // Color_2 is attached but left out, so it has no draw buffer. The clears below have to reach it
  // all the same.
  buffer->Prepare({TRenderTarget::Color_0, TRenderTarget::Color_1});
  const TAlphaColorF green{0, 1, 0, 1}, red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  // Gives the three textures the same start value, so each later difference comes from one single
  // clear.
  buffer->Clear({TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2}, green, 1, 0, false);
  // A subset of the prepared targets, and a target that is no draw buffer.
  buffer->Clear(TRenderTarget::Color_1, red, 1, 0, false);
  // Color_2 needs a draw buffer for the time of its clear. The queries below show that the
  // prepared assignment is back afterwards, with the third buffer still at GL_NONE.
  buffer->Clear(TRenderTarget::Color_2, blue, 1, 0, false);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
  // The prepared draw buffers are as they were.
  EXPECT_EQ(GL_COLOR_ATTACHMENT0, GLInt(GL_DRAW_BUFFER0));
  EXPECT_EQ(GL_COLOR_ATTACHMENT1, GLInt(GL_DRAW_BUFFER1));
  EXPECT_EQ(GL_NONE, GLInt(GL_DRAW_BUFFER2));
  buffer->Unbind(t.Context);
  // Reads the first pixel through the texture and not through the frame buffer, so the check does
  // not depend on the draw or read buffer that is set.
  auto firstPixel = [](TKorvaneTexture* ATexture) {
    TBytes pixels;
    Int64 size = 0;
    EXPECT_TRUE(ATexture->RequestTextureData(pixels, size, 0));
    return TBytes(pixels.begin(), pixels.begin() + 4);
  };
  // An index mix-up would show here: a clear sent to draw buffer 0 instead of the target's own
  // would have coloured c0 red or blue.
  EXPECT_EQ((TBytes{0, 0xFF, 0, 0xFF}), firstPixel(c0.get())) << "Color_0 stays green";
  EXPECT_EQ((TBytes{0, 0, 0xFF, 0xFF}), firstPixel(c1.get())) << "Color_1 red as BGRA";
  EXPECT_EQ((TBytes{0xFF, 0, 0, 0xFF}), firstPixel(c2.get())) << "Color_2 blue as BGRA";
}

TEST(ContextGLTest, AnIncompleteFrameBufferIsNotClearedAndLeavesNoError) {
  TTextureContext t(4, 4);
  // Nothing attached: incomplete, and without textures no failure either.
  TObjectPtr<TFrameBufferObject> buffer(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  // An empty frame buffer made with raw GL, so that the bound one is certainly incomplete whatever
  // the framework object has set up.
  GLuint name = 0;
  GL.glGenFramebuffers(1, &name);
  GL.glBindFramebuffer(GL_FRAMEBUFFER, name);
  EXPECT_FALSE(buffer->CheckComplete());
  // Clearing an incomplete frame buffer in GL gives GL_INVALID_FRAMEBUFFER_OPERATION. No error
  // afterwards means that the clear was held back after the completeness check.
  buffer->Clear({TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF{1, 0, 0, 1}, 1, 0, false);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
  GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GL.glDeleteFramebuffers(1, &name);
}

TEST(ContextGLTest, LayeredTexturesAndCubeFacesAttachByTheirKind) {
  TTextureContext t(4, 4);
  // Layered and single-layer attachments do not mix: two frame buffers.
  TObjectPtr<TFrameBufferObject> layered(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  TObjectPtr<TFrameBufferObject> faces(FrameBufferObjectClass(t.Context, false, TMultisample::None));
  TObjectPtr<TKorvaneTexture> layers(CreateKorvaneTexture()), cube(CreateKorvaneTexture());
  // Kind, depth and cube face are set before the size and the attachment, since they decide which
  // GL target the texture is made for and how it is attached.
  layers->Kind = TKorvaneTextureKind::Array2D;
  layers->Depth = 3;
  cube->Kind = TKorvaneTextureKind::CubeMap;
  cube->AttachedCubeMapFace = TKorvaneCubeMapFace::NegativeZ;
  for (TKorvaneTexture* texture : {layers.get(), cube.get()}) texture->SetSize(4, 4);
  layered->AttachTexture(t.Context, layers.get(), TRenderTarget::Color_0);
  faces->AttachTexture(t.Context, cube.get(), TRenderTarget::Color_1);
  auto getAttachment = Proc<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>("glGetFramebufferAttachmentParameteriv");
  auto attachment = [&](GLenum APoint, GLenum AName) {
    GLint value = 0;
    getAttachment(GL_FRAMEBUFFER, APoint, AName, &value);
    return value;
  };
  layered->Bind(t.Context);
  // The whole array is attached, so a geometry shader can choose the layer. For the cube map below
  // it is a single face, the one named in AttachedCubeMapFace.
  EXPECT_EQ(GL_TRUE, attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_LAYERED));
  layered->Unbind(t.Context);
  faces->Bind(t.Context);
  EXPECT_EQ(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
            attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE));
  faces->Unbind(t.Context);
  // Detaching goes through the same kinds.
  for (TFrameBufferObject* buffer : {layered.get(), faces.get()}) {
    // Reset must detach with the call that fits the kind, or the attachment would survive in GL
    // although the list is empty. Both attachment points are checked for both buffers, which also
    // covers the one that was not used.
    buffer->Reset();
    buffer->Bind(t.Context);
    EXPECT_EQ(GL_NONE, attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE));
    EXPECT_EQ(GL_NONE, attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE));
    buffer->Unbind(t.Context);
  }
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// ---- textures ----

TEST(ContextGLTest, PlatformTexturesAreUploadedWithTheirRowPitch) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  // Rows of 5 pixels, 24 bytes apart: the padding is skipped.
  std::vector<uint8_t> rows(24 * 3, 0xEE);
  // Each byte of the 3 x 20 payload gets its own value from 0 to 59, so a row that starts at the
  // wrong offset cannot go unnoticed. The padding keeps 0xEE.
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 20; ++i) rows[static_cast<size_t>(y * 24 + i)] = static_cast<uint8_t>(y * 20 + i);
  TObjectPtr<TTexture> texture(TTexture::Create());
  texture->SetSize(5, 3);
  // The second argument is the distance between rows in bytes: 5 * 4 = 20 bytes of pixels and 4 of
  // padding. Pixels are BGRA, as the readback format below assumes.
  texture->UpdateTexture(rows.data(), 24);
  ASSERT_NE(0u, texture->Handle());
  std::vector<uint8_t> got(5 * 3 * 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->Handle()));
  EXPECT_EQ(GL_RGBA8, [] {
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    return format;
  }());
  // Returns rows without gaps: 20 bytes is a multiple of GL's default pack alignment of 4, so the
  // target needs just 60 bytes.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, got.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 20; ++i) EXPECT_EQ(y * 20 + i, got[static_cast<size_t>(y * 20 + i)]);
  // The pixel state is given back: the unpack row length is 0 again.
  EXPECT_EQ(0, GLInt(GL_UNPACK_ROW_LENGTH));
  texture->Finalize();
  EXPECT_EQ(0u, texture->Handle());
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, TextureFailuresAreWrittenToTheContextLog) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  // The process number in the name keeps test runs at the same time from writing into each other's
  // log.
  const std::string folder = TPath::Combine(TPath::GetTempPath(), "korvane-context-log-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  TPath::SetFolderOverride(sfShared, folder);
  // An error of earlier work does not keep a texture from being made.
  glEnable(0xFFFF);
  TObjectPtr<TTexture> fine(TTexture::Create());
  fine->SetSize(4, 4);
  fine->Initialize();
  EXPECT_NE(0u, fine->Handle());

  TObjectPtr<TTexture> huge(TTexture::Create());
  // One pixel wider than the GPU allows, so GL refuses the storage with GL_INVALID_VALUE, the 1281
  // of the message.
  huge->SetSize(TKorvaneContext::MaxTextureSize() + 1, 1);
  std::string message;
  try {
    huge->Initialize();
  } catch (const EContext3DException& E) {
    message = E.Message();
  }
  // The override is global and is taken back right after the failing call, before the checks that
  // depend on it have run.
  TPath::ResetFolderOverrides();
  EXPECT_EQ(0u, huge->Handle());
  // 32856 is GL_RGBA8 and 32993 is GL_BGRA, both in decimal. The handle must be 0 as well, so a
  // failed texture is not taken for a usable one.
  EXPECT_EQ(0u, message.find("Textur für 'TTexture (Error = 1281) internal-format=32856, format=32993' kann nicht "
                             "erstellt werden."))
      << message;
  const std::string file = TPath::Combine(folder, "korvane3d.context.log");
  ASSERT_TRUE(TFile::Exists(file));
  const std::string text = TFile::ReadAllText(file);
  // The file begins with the text of the exception, followed by facts about the GPU on lines that
  // end in CR LF. It was read from a folder that held no log before.
  EXPECT_EQ(0u, text.find("Error: " + message + "\r\nVendor-Name: "));
  EXPECT_NE(std::string::npos, text.find("\r\nMaxDrawBuffers: 8\r\n"));
  std::filesystem::remove_all(folder);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// ---- programs ----

const char* const VertexCode = R"(#version 430
in vec3 a_Position;
uniform mat4 _MVP[2];
void main() { gl_Position = _MVP[0] * _MVP[1] * vec4(a_Position, 1.0); }
)";
// GPU names carry an underscore before each part: the variable registered as Material.Diffuse is
// _Material._Diffuse here. All uniforms take part in the output, because a linker drops unused
// ones and they would have no location.
const char* const PixelCode = R"(#version 430
struct TMaterial { vec4 _Diffuse; };
uniform TMaterial _Material;
uniform sampler2D _Tex0;
uniform sampler2D _Tex1;
out vec4 o_Color;
void main() { o_Color = _Material._Diffuse * texture(_Tex0, vec2(0.5)) * texture(_Tex1, vec2(0.5)); }
)";
// Passes each triangle on unchanged. It exists so that a program can be asked for with a geometry
// shader.
const char* const GeometryCode = R"(#version 430
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } EndPrimitive(); }
)";

TEST(ContextGLTest, ProgramsAreCachedByTheirVertexAndPixelShaders) {
  TTextureContext t(4, 4);
  using K = TContextShaderVariableKind;
  TContextShader* vs = RegisterShader("Test.Cache.fvs", TContextShaderKind::VertexShader, VertexCode,
                                      {TContextShaderVariable::Create("MVP", K::Matrix, 0, 0)});
  TContextShader* ps = RegisterShader("Test.Cache.fps", TContextShaderKind::PixelShader, PixelCode,
                                      {TContextShaderVariable::Create("Material.Diffuse", K::Vector, 0, 1),
                                       TContextShaderVariable::Create("Tex0", K::Texture, 0, 0),
                                       TContextShaderVariable::Create("Tex1", K::Texture, 1, 0)});
  TContextShader* gs = RegisterShader("Test.Cache.fgs", TContextShaderKind::GeometryShader, GeometryCode);
  // Compiles the three shaders. Programs are linked from compiled handles, so this comes before
  // GetOrCreateProgram.
  for (TContextShader* shader : {vs, ps, gs}) TContextManager::InitializeShader(shader);
  ASSERT_NE(0u, vs->Handle());
  ASSERT_NE(0u, ps->Handle());
  ASSERT_NE(0u, gs->Handle());
  // The program cache belongs to the process and may hold programs of other tests, so counts are
  // compared with this start value.
  const Integer before = TKorvaneContext::ProgramCount();
  TShaderProgram* program = t.Context->GetOrCreateProgram(vs, nullptr, ps);
  ASSERT_NE(nullptr, program);
  EXPECT_TRUE(program->Available());
  // The program was first made without the geometry shader, and that one is handed back here. Two
  // effects that differ only in their geometry shader would share one program.
  EXPECT_EQ(program, t.Context->GetOrCreateProgram(vs, gs, ps)) << "the geometry shader is no part of the key";
  EXPECT_EQ(program, t.Context->GetProgram(vs, ps));
  EXPECT_EQ(before + 1, TKorvaneContext::ProgramCount());
  // The variables, located under their GPU names; textures count from 1.
  const auto& variables = program->Variables();
  EXPECT_GE(variables.Items("Material.Diffuse").Index, 0);
  // Tex0 has index 0 and gets unit 1, Tex1 has index 1 and gets unit 2. Unit 0 is left free.
  EXPECT_EQ(1, variables.Items("Tex0").TextureUnit);
  EXPECT_EQ(2, variables.Items("Tex1").TextureUnit);
  // MVP was registered with size 0, but the shader declares an array of two matrices. The size
  // reported by the linked program replaces the registered one.
  EXPECT_EQ(2, variables.Items("MVP").Size) << "the driver's array size";
  EXPECT_EQ(TContextShaderKind::VertexShader, variables.Items("MVP").ShaderKind);
  EXPECT_EQ(TContextShaderKind::PixelShader, variables.Items("Tex1").ShaderKind);

  // Goes through the same cache and makes the program current, both in the framework's record and
  // in GL.
  t.Context->SetShaders(vs, ps);
  EXPECT_EQ(program, TKorvaneContext::GetCurrentProgram());
  EXPECT_EQ(static_cast<GLint>(program->Prog()), GLInt(GL_CURRENT_PROGRAM));
  ShaderProgramClass()->ActivateDefault();
  EXPECT_EQ(0, GLInt(GL_CURRENT_PROGRAM));

  // Releasing a shader drops the programs made with it.
  TShaderManager::UnregisterShader("Test.Cache.fps");
  // Unregistering the pixel shader alone is enough to remove the program, and the count is back at
  // its start value. Pointers to the program, such as the one above, are invalid from here on.
  EXPECT_EQ(before, TKorvaneContext::ProgramCount());
  EXPECT_EQ(nullptr, TKorvaneContext::GetCurrentProgram());
  TShaderManager::UnregisterShader("Test.Cache.fvs");
  TShaderManager::UnregisterShader("Test.Cache.fgs");
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, ShaderCompileFailuresRaiseOnlyWhileDesigning) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  const std::string bad = "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = undeclared; }\n";
  TContextShader* shader = RegisterShader("Test.Bad.fps", TContextShaderKind::PixelShader, bad);
  {
    TLogCapture log;
    // DesigningFlag is 0 here, so the failure goes to the log and not to the caller. The shader
    // keeps a handle although it did not compile.
    TContextManager::InitializeShader(shader);
    EXPECT_NE(0u, shader->Handle()) << "at run time the caller goes on with the handle";
    bool reported = false;
    // The driver's own log lines may stand around it, so the message is searched for in all lines
    // by its beginning.
    for (const std::string& line : log.Lines())
      reported |=
          line.rfind("[Shader Compile Exception]: Cannot create Fragment-Shader for 'TOpenGLShaderProgram'", 0) == 0;
    EXPECT_TRUE(reported);
  }
  // Registered anew under the same name, because the first object already has a handle and the
  // second attempt must compile from the start.
  TShaderManager::UnregisterShader("Test.Bad.fps");
  shader = RegisterShader("Test.Bad.fps", TContextShaderKind::PixelShader, bad);
  DesigningFlag = 1;
  EXPECT_THROW(TContextManager::InitializeShader(shader), EContext3DException);
  // The flag is global. EXPECT_THROW does not leave the test on failure, so this reset is reached
  // in either case and later tests are not run in design mode.
  DesigningFlag = 0;
  TShaderManager::UnregisterShader("Test.Bad.fps");
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// A descriptor of the OpenGL context class whose uniform-block limits are
// given, for what llvmpipe cannot report.
class TLimitedUniformBlocks : public TKorvaneContextOpenGLESClass {
 public:
  // One number serves both shader stages. The overrides replace what a program would otherwise
  // learn from the GPU when it checks its uniform buffers.
  explicit TLimitedUniformBlocks(Integer ABlocks) : FBlocks(ABlocks) {}
  Integer PlatformMaxVertexShaderUniformBlocks() const override { return FBlocks; }
  Integer PlatformMaxFragmentShaderUniformBlocks() const override { return FBlocks; }

 private:
  Integer FBlocks;
};

// Each attribute flows into an output, since an unused one is dropped at link time and has no
// location to check. The mat4 attribute takes four consecutive locations, one per column.
const char* const BlockVertexCode = R"(#version 430
in vec3 a_Position;
in vec3 a_Normal; in vec4 a_Color; in vec4 a_Color1; in vec4 a_Color2; in vec4 a_Color3;
in vec2 a_TexCoord0; in vec2 a_TexCoord1; in vec2 a_TexCoord2; in vec2 a_TexCoord3;
in vec3 a_Binormal; in vec3 a_Tangent; in mat4 a_ModelMatrix;
uniform float _Shared;
out vec4 v_Sum;
void main() {
  v_Sum = vec4(a_Normal, 1) + a_Color + a_Color1 + a_Color2 + a_Color3 + vec4(a_TexCoord0, a_TexCoord1)
        + vec4(a_TexCoord2, a_TexCoord3) + vec4(a_Binormal, 1) + vec4(a_Tangent, _Shared);
  gl_Position = a_ModelMatrix * vec4(a_Position, 1.0);
}
)";
// Under std140 the first block is two vec4 or 32 bytes and the second one vec4 or 16 bytes. The
// buffers registered in the uniform-buffer test have these sizes.
const char* const BlockPixelCode = R"(#version 430
layout(std140) uniform ShaderData { vec4 First; vec4 Second; };
layout(std140) uniform Other { vec4 Third; };
uniform float _Shared;
in vec4 v_Sum;
out vec4 o_Color;
void main() { o_Color = First + Second + Third + v_Sum * _Shared; }
)";

TEST(ContextGLTest, LinkingBindsTheFixedAttributesAndReportsFailures) {
  TTextureContext t(4, 4);
  using K = TContextShaderVariableKind;
  // A uniform declared in both stages is one variable of the program.
  TContextShader* vs = RegisterShader("Test.Link.fvs", TContextShaderKind::VertexShader, BlockVertexCode,
                                      {TContextShaderVariable::Create("Shared", K::Float, 0, 1)});
  TContextShader* ps = RegisterShader("Test.Link.fps", TContextShaderKind::PixelShader, BlockPixelCode,
                                      {TContextShaderVariable::Create("Shared", K::Float, 0, 1)});
  // Valid as a shader on its own, but its input is written by no vertex shader here. It compiles,
  // and the error first appears when the program is linked.
  const std::string missing = "#version 430\nin vec4 v_NotWritten;\nout vec4 o_Color;\n"
                              "void main() { o_Color = v_NotWritten; }\n";
  TContextShader* bad = RegisterShader("Test.Link.bad", TContextShaderKind::PixelShader, missing);
  for (TContextShader* shader : {vs, ps, bad}) TContextManager::InitializeShader(shader);
  TShaderProgram* program = t.Context->GetOrCreateProgram(vs, nullptr, ps);
  ASSERT_NE(nullptr, program);
  // The uniform is registered with both shaders, yet the program lists it once, under the vertex
  // stage.
  EXPECT_EQ(TContextShaderKind::VertexShader, program->Variables().Items("Shared").ShaderKind);
  auto getAttribLocation = Proc<PFNGLGETATTRIBLOCATIONPROC>("glGetAttribLocation");
  // The locations come from the framework's fixed table, so vertex data can be laid out without
  // asking each program. The driver is asked by name whether it took them over.
  for (const auto& [name, location] : ShaderAttributeLocations)
    EXPECT_EQ(location, getAttribLocation(static_cast<GLuint>(program->Prog()), name)) << name;

  const Integer before = TKorvaneContext::ProgramCount();
  try {
    t.Context->GetOrCreateProgram(vs, nullptr, bad);
    FAIL() << "linked";
  } catch (const EContext3DException& E) {
    // The message starts with a fixed text, and the size comparison shows that the driver's
    // explanation was appended. Its wording is left open because it differs between drivers.
    EXPECT_EQ(0u, E.Message().find("cannot create shader program: TOpenGLShaderProgram - ")) << E.Message();
    EXPECT_GT(E.Message().size(), std::string("cannot create shader program: TOpenGLShaderProgram - ").size())
        << "the driver's log follows";
  }
  // A program that failed to link is not kept in the cache, so a later request tries again and
  // does not receive a broken one.
  EXPECT_EQ(before, TKorvaneContext::ProgramCount());
  for (const char* name : {"Test.Link.fvs", "Test.Link.fps", "Test.Link.bad"}) TShaderManager::UnregisterShader(name);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextGLTest, UniformBuffersAreRegisteredPushedAndReadBack) {
  TTextureContext t(4, 4);
  // No variables are registered for these shaders. Uniform blocks are found by name in the linked
  // program.
  TContextShader* vs = RegisterShader("Test.Ubo.fvs", TContextShaderKind::VertexShader, BlockVertexCode);
  TContextShader* ps = RegisterShader("Test.Ubo.fps", TContextShaderKind::PixelShader, BlockPixelCode);
  for (TContextShader* shader : {vs, ps}) TContextManager::InitializeShader(shader);
  TShaderProgram* program = t.Context->GetOrCreateProgram(vs, nullptr, ps);
  ASSERT_NE(nullptr, program);
  const auto prog = static_cast<GLuint>(program->Prog());
  auto getBufferSubData = Proc<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData");
  auto getIntegeri = Proc<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v");
  // Gives the binding point that the linked program has for a block. It starts at -1, so a block
  // that is not found cannot look like binding 0.
  auto blockBinding = [&](const char* ABlock) {
    GLint binding = -1;
    GL.glGetActiveUniformBlockiv(prog, GL.glGetUniformBlockIndex(prog, ABlock), GL_UNIFORM_BLOCK_BINDING, &binding);
    return binding;
  };
  // Reads the GPU's copy, not the caller's memory. Size is in bytes and a float takes 4, so 32
  // bytes give 8 values.
  auto contents = [&](PUniformBufferStruct AEntry) {
    std::vector<float> got(static_cast<size_t>(AEntry->Size / 4));
    GL.glBindBuffer(GL_UNIFORM_BUFFER, AEntry->Buffer->Handle());
    getBufferSubData(GL_UNIFORM_BUFFER, 0, AEntry->Size, got.data());
    GL.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return got;
  };

  std::vector<float> data{1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<float> other{9, 10, 11, 12};
  // Two vec4 make 32 bytes. The entry gets the position in the list as its binding point, so the
  // first one is at 0.
  PUniformBufferStruct entry = program->RegisterUniformBuffer("ShaderData", data.data(), 32);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(0, entry->Binding);
  EXPECT_EQ(data, contents(entry)) << "registration uploads";
  // Registering the name again keeps the entry and takes the new data and size.
  std::vector<float> replaced{8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(entry, program->RegisterUniformBuffer("ShaderData", replaced.data(), 32));
  EXPECT_EQ(1, program->UniformBufferCount());
  // The entry keeps the caller's pointer and not a copy of the data. The memory must therefore
  // stay valid for as long as the buffer is registered and pushed.
  EXPECT_EQ(replaced.data(), entry->Data);
  PUniformBufferStruct second = program->RegisterUniformBuffer("Other", other.data(), 16);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(entry, program->GetUniformBufferByName("ShaderData")) << "entries keep their addresses";
  // Sends the contents of all registered buffers and ties each block to its binding point. The
  // block bindings are checked after this call, and the modified flag is down again.
  program->PushUniformBuffers();
  EXPECT_FALSE(program->UniformBuffersModified());
  EXPECT_EQ(replaced, contents(entry));
  EXPECT_EQ(0, blockBinding("ShaderData"));
  EXPECT_EQ(1, blockBinding("Other"));
  GLint bound = 0;
  // Looks at the other half of the connection: the block points to binding 1, and the buffer
  // itself must be bound at that indexed point.
  getIntegeri(GL_UNIFORM_BUFFER_BINDING, 1, &bound);
  EXPECT_EQ(static_cast<GLint>(second->Buffer->Handle()), bound);

  // Removing an entry re-links the rest at their new positions.
  program->UnregisterUniformBufferByIdx(program->UniformBufferCount());  // outside: nothing
  // An unknown name and an index equal to the count are both ignored, and the two entries stay.
  program->UnregisterUniformBufferByName("Unknown");
  EXPECT_EQ(2, program->UniformBufferCount());
  // Other moves from position 1 to 0. Its block keeps the old binding until the next push, which
  // is why the binding is read after PushUniformBuffers.
  program->UnregisterUniformBufferByName("ShaderData");
  EXPECT_EQ(-1, program->IndexOfUniformBuffer("ShaderData"));
  // Changes the values in place: four numbers fit into the storage the vector already has, so the
  // registered pointer stays good. The push then picks up the new values without another
  // registration.
  other = {13, 14, 15, 16};
  program->PushUniformBuffers();
  EXPECT_EQ(0, blockBinding("Other"));
  EXPECT_EQ(other, contents(second));

  // The size limit, also for a name registered again.
  const Int64 tooLarge = Int64{TKorvaneContext::MaxUniformBlockSize()} + 1;
  for (const char* name : {"Third", "Other"}) {
    try {
      program->RegisterUniformBuffer(name, nullptr, tooLarge);
      FAIL() << name;
    } catch (const Exception& E) {
      EXPECT_EQ("failed to register uniform buffer - maximum uniform block size exceeded", E.Message());
    }
  }
  EXPECT_EQ(1, program->UniformBufferCount());
  // The refused registration of the existing name left the entry as it was, with its old size of
  // 16 bytes.
  EXPECT_EQ(16, second->Size);
  program->ClearUniformBuffers();
  EXPECT_EQ(0, program->UniformBufferCount());

  // What llvmpipe cannot report: one block per stage gives no uniform
  // buffers; two blocks fill up.
  const TLimitedUniformBlocks one(1), two(2);
  // Made directly and not through the cache, so the test owns the program and the cache count is
  // not involved.
  TObjectPtr<TShaderProgram> limited(ShaderProgramClass()->Create(&one, vs, nullptr, ps));
  EXPECT_EQ(nullptr, limited->RegisterUniformBuffer("ShaderData", data.data(), 32));
  EXPECT_EQ(0, limited->UniformBufferCount());
  TObjectPtr<TShaderProgram> full(ShaderProgramClass()->Create(&two, vs, nullptr, ps));
  // With a limit of two the first two registrations are accepted, and the third raises the message
  // for the vertex stage. The names need not be blocks of the shader for this check.
  full->RegisterUniformBuffer("A", data.data(), 32);
  full->RegisterUniformBuffer("B", data.data(), 32);
  try {
    full->RegisterUniformBuffer("C", data.data(), 32);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("failed to register uniform buffer - maximum number of vertex uniform blocks exceeded", E.Message());
  }
  EXPECT_EQ(2, full->UniformBufferCount());
  TShaderManager::UnregisterShader("Test.Ubo.fvs");
  TShaderManager::UnregisterShader("Test.Ubo.fps");
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// ---- shader-variable uploads ----

struct TUploadLight {
  TPointF P;
  Integer N;
  bool On;
  Single F;
  TMatrix3D M;
};
// Lists the fields by which the upload walks a record. The field names become part of the uniform
// names, such as Lights[0].P, so they have to match the shader's struct apart from the underscore.
KORVANE_RECORD_FIELDS(TUploadLight, KORVANE_FIELD(TUploadLight, P), KORVANE_FIELD(TUploadLight, N),
                      KORVANE_FIELD(TUploadLight, On), KORVANE_FIELD(TUploadLight, F), KORVANE_FIELD(TUploadLight, M))
struct TUploadNamed {
  std::string Name;
};
// A record with a text field, which has no counterpart in GLSL; it is there to be refused.
KORVANE_RECORD_FIELDS(TUploadNamed, KORVANE_FIELD(TUploadNamed, Name))

const char* const UploadVertexCode = R"(#version 430
in vec3 a_Position;
uniform vec4 _MVP[4];
uniform vec4 _MV[4];
uniform mat4 _Model;
void main() {
  gl_Position = mat4(_MVP[0], _MVP[1], _MVP[2], _MVP[3]) * mat4(_MV[0], _MV[1], _MV[2], _MV[3]) * _Model
              * vec4(a_Position, 1.0);
}
)";
// Reads each field of both lights and each element of the arrays, so that the linker keeps them
// and they can be read back. The block of names matches the variables that the test registers,
// with underscores added.
const char* const UploadPixelCode = R"(#version 430
struct TLight { vec4 _P; int _N; int _On; float _F; mat4 _M; };
uniform TLight _Lights[2];
uniform int _Count;
uniform int _Ids[3];
uniform vec4 _Tint;
uniform sampler2DArray _Layers;
out vec4 o_Color;
void main() {
  vec4 sum = _Tint + texture(_Layers, vec3(0.5, 0.5, 0.0));
  for (int i = 0; i < 2; ++i)
    sum += _Lights[i]._P + vec4(_Lights[i]._N + _Lights[i]._On) + vec4(_Lights[i]._F) + _Lights[i]._M[1];
  o_Color = sum + vec4(_Count + _Ids[0] + _Ids[1] + _Ids[2]);
}
)";

// A material of the test's shaders that asks for two matrices and sets its
// tint on apply and clears it on reset.
class TUploadMaterial : public TCustomMaterial {
  KORVANE_CLASS(TUploadMaterial, TCustomMaterial)
 public:
  // The shaders are borrowed. They belong to the shader manager, so the material has to be
  // destroyed before they are unregistered.
  TUploadMaterial(TContextShader* AVS, TContextShader* APS) : FVS(AVS), FPS(APS) {}

 protected:
  // Hands over shaders that the test has registered, instead of registering new ones for the
  // material.
  void DoInitialize() override {
    FVertexShader = FVS;
    FPixelShader = FPS;
  }
  // The inherited part runs first, and the tint is set on top of it. The test reads the value from
  // the program that is current after ApplyMaterial.
  void DoApply(TContext3D* AContext) override {
    inherited::DoApply(AContext);
    AContext->SetShaderVariable("Tint", TVector3D{0.25f, 0.5f, 0.75f, 1});
  }
  // Zero differs in each component from the applied tint, so the readback after ResetMaterial
  // shows that this method ran.
  void DoReset(TContext3D* AContext) override { AContext->SetShaderVariable("Tint", TVector3D{0, 0, 0, 0}); }
  // Gives the names under which the context uploads its own matrices when the material is applied.
  // They are the registered names, without the underscore of the GLSL source.
  std::string DoGetMaterialProperty(TMaterialProperty AProperty) const override {
    switch (AProperty) {
      case TMaterialProperty::ModelViewProjection: return "MVP";
      case TMaterialProperty::ModelView: return "MV";
      default: return "";
    }
  }

 private:
  TContextShader* FVS;
  TContextShader* FPS;
};

KORVANE_IMPLEMENT_CLASS(TUploadMaterial, "Korvane.Test.Context")

TEST(ContextGLTest, ShaderVariablesAreUploadedAndReadBack) {
  TTextureContext t(4, 4);
  using K = TContextShaderVariableKind;
  TContextShaderVariables lights;
  // Each field of each element is a variable of its own. For i = 1 the first one is Lights[1].P,
  // which the shader knows as _Lights[1]._P.
  for (int i = 0; i < 2; ++i) {
    const std::string e = "Lights[" + std::to_string(i) + "].";
    lights.push_back(TContextShaderVariable::Create(e + "P", K::Vector, 0, 1));
    lights.push_back(TContextShaderVariable::Create(e + "N", svkInteger, 0, 1));
    lights.push_back(TContextShaderVariable::Create(e + "On", svkInteger, 0, 1));
    lights.push_back(TContextShaderVariable::Create(e + "F", K::Float, 0, 1));
    lights.push_back(TContextShaderVariable::Create(e + "M", K::Matrix, 0, 1));
  }
  TContextShaderVariables pixel = lights;
  for (const TContextShaderVariable& v :
       {TContextShaderVariable::Create("Count", svkInteger, 0, 1), TContextShaderVariable::Create("Ids", svkIntegerArray, 0, 3),
        TContextShaderVariable::Create("Tint", K::Vector, 0, 1), TContextShaderVariable::Create("Layers", K::Texture, 0, 0)})
    pixel.push_back(v);
  TContextShader* vs = RegisterShader("Test.Upload.fvs", TContextShaderKind::VertexShader, UploadVertexCode,
                                      {TContextShaderVariable::Create("MVP", K::Matrix, 0, 4),
                                       TContextShaderVariable::Create("MV", K::Matrix, 0, 4),
                                       TContextShaderVariable::Create("Model", K::Matrix, 0, 1)});
  TContextShader* ps = RegisterShader("Test.Upload.fps", TContextShaderKind::PixelShader, UploadPixelCode, pixel);
  for (TContextShader* shader : {vs, ps}) TContextManager::InitializeShader(shader);
  TObjectPtr<TUploadMaterial> material(TUploadMaterial::Create(vs, ps));
  TKorvaneContextOpenGLES& c = *t.Context;
  // A translation with three different parts, so the matrix is not the identity and a missing
  // transposition would show.
  c.SetMatrix(TMatrix3D::CreateTranslation(TPoint3D{1, 2, 3}));
  c.ApplyMaterial(material.get());
  TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
  ASSERT_NE(nullptr, program);
  const auto prog = static_cast<GLuint>(program->Prog());
  auto getUniformfv = Proc<PFNGLGETUNIFORMFVPROC>("glGetUniformfv");
  auto getUniformiv = Proc<PFNGLGETUNIFORMIVPROC>("glGetUniformiv");
  // Reads a uniform from the linked program by its GPU name. The count must be the size of the
  // whole value, 16 for a mat4, because glGetUniformfv writes that many floats regardless of the
  // buffer.
  auto floats = [&](const char* AName, size_t ACount) {
    std::vector<float> v(ACount);
    getUniformfv(prog, GL.glGetUniformLocation(prog, AName), v.data());
    return v;
  };
  auto integer = [&](const char* AName) {
    GLint v = -1;
    getUniformiv(prog, GL.glGetUniformLocation(prog, AName), &v);
    return v;
  };
  // The matrices of ApplyMaterial go as the rows of the transposed matrix.
  const TMatrix3D mv = c.CurrentMatrix().Transpose();
  EXPECT_EQ((std::vector<float>{mv.m11, mv.m12, mv.m13, mv.m14}), floats("_MV[0]", 4));
  EXPECT_EQ((std::vector<float>{mv.m41, mv.m42, mv.m43, mv.m44}), floats("_MV[3]", 4));
  const TMatrix3D mvp = c.CurrentModelViewProjectionMatrix().Transpose();
  EXPECT_EQ((std::vector<float>{mvp.m21, mvp.m22, mvp.m23, mvp.m24}), floats("_MVP[1]", 4));
  EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 0.75f, 1}), floats("_Tint", 4));
  // Ends the material's work; the tint it leaves behind is zero.
  c.ResetMaterial(material.get());
  EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), floats("_Tint", 4));

  // Mat4 sends the one matrix as it is; integers by kind.
  const TMatrix3D model = TMatrix3D::CreateTranslation(TPoint3D{4, 5, 6});
  // With the last argument true the matrix goes to a single mat4 without being transposed. The
  // translation in m41 therefore arrives at index 12, the start of GLSL's fourth column.
  c.SetShaderVariable("Model", model, true);
  const std::vector<float> m = floats("_Model", 16);
  EXPECT_EQ(model.m41, m[12]);
  EXPECT_EQ(model.m11, m[0]);
  // Two values are given for a plain integer, and the first, 7, is used. The array kind takes all
  // three, as the element _Ids[2] shows.
  c.SetShaderVariableInt("Count", {7, 99});
  c.SetShaderVariableInt("Ids", {1, 2, 3});
  EXPECT_EQ(7, integer("_Count"));
  EXPECT_EQ(3, integer("_Ids[2]"));
  // A name the program does not have changes nothing and raises nothing.
  c.SetShaderVariable("Missing", TVector3D{1, 1, 1, 1});
  c.SetShaderVariableInt("Missing", {1});

  // Arrays of records: one uniform per element and field.
  const TUploadLight records[2] = {
      {TPointF{1.5f, 2.5f}, 3, true, 0.5f, TMatrix3D::CreateTranslation(TPoint3D{7, 8, 9})},
      {TPointF{-1, -2}, -4, false, 2, TMatrix3D::Identity()}};
  // The record's fields are converted by type: the point is filled up with zeros to a vec4, and
  // the boolean becomes 1 or 0.
  c.SetShaderVariableArrayOfStruct("Lights", TypeInfo<TUploadLight>(), 2, records);
  EXPECT_EQ((std::vector<float>{1.5f, 2.5f, 0, 0}), floats("_Lights[0]._P", 4));
  EXPECT_EQ(3, integer("_Lights[0]._N"));
  EXPECT_EQ(1, integer("_Lights[0]._On"));
  EXPECT_EQ(-4, integer("_Lights[1]._N"));
  EXPECT_EQ(0, integer("_Lights[1]._On"));
  EXPECT_EQ(2.0f, floats("_Lights[1]._F", 1)[0]);
  // Index 14 is the third component of the fourth column, the z part of the translation (7, 8, 9).
  EXPECT_EQ(9.0f, floats("_Lights[0]._M", 16)[14]);
  const TUploadNamed named{"x"};
  try {
    // The message names the full path, element and field, so the offending field can be found in a
    // nested record.
    c.SetShaderVariableArrayOfStruct("Named", TypeInfo<TUploadNamed>(), 1, &named);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("structure field \"Named[0].Name\" - type not supported in shader language!", E.Message());
  }

  // A 2D-array texture binds at GL_TEXTURE_2D_ARRAY on the variable's unit.
  TObjectPtr<TKorvaneTexture> layers(CreateKorvaneTexture());
  layers->Kind = TKorvaneTextureKind::Array2D;
  layers->Depth = 2;
  layers->SetSize(2, 2);
  // Assigning a texture does three things that are checked below: it binds the texture on the
  // variable's unit, stores that unit in the texture and sends it to the sampler.
  c.SetShaderVariable("Layers", layers.get());
  const Integer unit = program->Variables().Items("Layers").TextureUnit;
  EXPECT_EQ(1, unit);
  EXPECT_EQ(unit, layers->TextureUnit);
  EXPECT_EQ(unit, integer("_Layers"));
  // Binding queries answer for the active unit, so the unit is selected first. Afterwards the
  // binding is cleared and unit 0 made active again.
  GL.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  EXPECT_EQ(static_cast<GLint>(layers->Handle()), GLInt(GL_TEXTURE_BINDING_2D_ARRAY));
  EXPECT_EQ(0, GLInt(GL_TEXTURE_BINDING_3D));
  glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
  GL.glActiveTexture(GL_TEXTURE0);
  // The order counts: the texture and the material go first, then the program is put aside, and
  // the shaders are unregistered last, since the material still points to them.
  layers.reset();
  material.reset();
  ShaderProgramClass()->ActivateDefault();
  TShaderManager::UnregisterShader("Test.Upload.fvs");
  TShaderManager::UnregisterShader("Test.Upload.fps");
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// ---- failure paths ----

// Table entries that leave a real GL error behind (GL_INVALID_ENUM, 1280)
// after doing their work, to reach the failure paths.
PFNGLGENFRAMEBUFFERSPROC GRealGenFramebuffers = nullptr;
// Calls the real function first, so the names it returns are valid and can be cleaned up by the
// framework; the error alone makes the step look failed.
void FailingGenFramebuffers(GLsizei ACount, GLuint* ANames) {
  GRealGenFramebuffers(ACount, ANames);
  glEnable(0xFFFF);
}
// Leaves the error and passes nothing on, so the depth clear value of GL stays as it was.
void FailingClearDepthf(GLfloat) { glEnable(0xFFFF); }
void FailingBlendFuncSeparate(GLenum, GLenum, GLenum, GLenum) { glEnable(0xFFFF); }

// True when at least one line starts with the prefix. The remainder of a line, which can depend on
// the driver, is ignored.
bool Logged(const TLogCapture& ALog, const std::string& APrefix) {
  for (const std::string& line : ALog.Lines())
    if (line.rfind(APrefix, 0) == 0) return true;
  return false;
}

TEST(ContextGLTest, FailuresOfClearsBlendingCopiesAndRenderBuffersAreReported) {
  TTextureContext t(4, 4);
  TKorvaneContextOpenGLES& c = *t.Context;
  // The table of entry points is shared by the whole process. The real pointer is kept and put
  // back before the first check, so no other code runs into the failing one.
  const auto clearDepth = GL.glClearDepthf;
  GL.glClearDepthf = &FailingClearDepthf;
  std::string clearMessage, clearExMessage;
  try {
    // The exceptions are caught and their texts kept, so that the pointer is restored whichever
    // way the calls end.
    c.Clear({TClearTarget::Color, TClearTarget::Depth}, 0, 1, 0);
  } catch (const EContext3DException& E) {
    clearMessage = E.Message();
  }
  try {
    c.ClearEx({TClearTarget::Depth}, 0, 1, 0);
  } catch (const EContext3DException& E) {
    clearExMessage = E.Message();
  }
  GL.glClearDepthf = clearDepth;
  // 1280 is GL_INVALID_ENUM. The two clear methods word the failure differently, one in the
  // localized form and one in English, and both are compared in full.
  EXPECT_EQ("Fehler im Kontext: Methode='DoClear (Error = 1280)'.", clearMessage);
  EXPECT_EQ("error in context method \"DoClearEx\" (error = 1280)", clearExMessage);

  {
    TLogCapture log;
    const auto blendFunc = GL.glBlendFuncSeparate;
    // Replaced for this one call only. Blending is set while drawing, and here a GL error ends in
    // a log line while the caller goes on.
    GL.glBlendFuncSeparate = &FailingBlendFuncSeparate;
    c.SetGlobalBlending(TKorvaneContext::GetDefaultBlending());
    GL.glBlendFuncSeparate = blendFunc;
    EXPECT_TRUE(Logged(log, "(TKorvaneContextOpenGLES.SetGlobalBlending failed: ")) << "logged, not raised";
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& L) {
      return L.find("(Error = 1280)") != std::string::npos;
    }));
  }
  {
    // A destination of another size than the frame buffer is logged.
    TLogCapture log;
    // A real 2 x 2 bitmap against the 4 x 4 frame buffer. This goes through CopyToBitmap, where
    // the earlier test used CopyToBits directly, and ends in the same message.
    TObjectPtr<TBitmap> small(TBitmap::Create(2, 2));
    c.CopyToBitmap(small.get(), TRect::Create(0, 0, 2, 2));
    EXPECT_TRUE(Logged(log, "TKorvaneContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal "
                            "to destination render size: width=4<>2, height=4<>2"));
  }
  GRealGenFramebuffers = GL.glGenFramebuffers;
  // The real pointer is stored in the global one line earlier; the replacement calls through it,
  // so the other order would call null.
  GL.glGenFramebuffers = &FailingGenFramebuffers;
  // A texture context makes its frame buffers at their first use: the
  // failure comes from there, and the next use tries again.
  std::string bufferMessage;
  // Constructing the context succeeds even with the failing entry in place, because no frame
  // buffer is made yet; BuffersPending says so.
  TTextureContext failing(4, 4);
  EXPECT_TRUE(failing.Context->BuffersPending());
  try {
    failing.Context->DefaultFrameBuf();
  } catch (const EContext3DException& E) {
    bufferMessage = E.Message();
  }
  // Restored before the second attempt, which must succeed with the real function.
  GL.glGenFramebuffers = GRealGenFramebuffers;
  EXPECT_EQ("error: cannot create render buffers TContextOpenGLWindows", bufferMessage);
  // The failure leaves the buffers pending and not half-made. That is what lets the next
  // DefaultFrameBuf create them and return a buffer.
  EXPECT_TRUE(failing.Context->BuffersPending());
  EXPECT_NE(nullptr, failing.Context->DefaultFrameBuf());
  EXPECT_FALSE(failing.Context->BuffersPending());
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(ContextWindowsGLTest, CreateGLContextMakesEachProfileAndNamesFailures) {
  RunInFreshProcess([]() -> std::string {
    // A device context without a window, enough to make and delete several GL contexts on it.
    TGLDeviceContext* dc = GLGetDC(nullptr);
    if (!dc) return "no device context";
    // Makes a context, reads its profile mask and flags, and deletes it again. The returned text
    // is empty on success, like that of the scenario itself.
    auto profile = [&](const TContextWindowsSettings& ASettings, GLint& AMask, GLint& AFlags) -> std::string {
      TGLRenderContext* context = CreateGLContext(dc, 0, ASettings);
      if (!context) return "no context";
      GLMakeCurrent(dc, context);
      AMask = AFlags = 0;
      // OpenGL ES 2 has no query for profile mask or flags, so they stay 0 and success means only
      // that the context could be made.
      if (!ASettings.ES2) {
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &AMask);
        glGetIntegerv(GL_CONTEXT_FLAGS, &AFlags);
      }
      GLDeleteContext(context);
      return "";
    };
    GLint mask = 0, flags = 0;
    TContextWindowsSettings settings;
    if (std::string f = profile(settings, mask, flags); !f.empty()) return "compatibility: " + f;
    if (!(mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT)) return "not the compatibility profile";
    // Changes one option of the default settings; the flag is then expected in the context's flags
    // and not in its profile mask.
    settings.ForwardCompatible = 1;
    if (std::string f = profile(settings, mask, flags); !f.empty()) return "forward compatible: " + f;
    if (!(flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT)) return "not forward compatible";
    // Back to the defaults, so that the forward-compatible option is not carried into the ES 2
    // request.
    settings = {};
    settings.ES2 = 1;
    settings.MajorVersion = 2;
    settings.MinorVersion = 0;
    if (std::string f = profile(settings, mask, flags); !f.empty()) return "ES2: " + f;
    // The failures, by their texts.
    auto failure = [&](Cardinal AOptions, const TContextWindowsSettings& ASettings) -> std::string {
      try {
        CreateGLContext(dc, AOptions, ASettings);
      } catch (const Exception& E) {
        return std::string(E.ClassName()) + ": " + E.Message();
      }
      return "made";
    };
    settings = {};
    // No OpenGL 9 exists, so the driver refuses the request. This comes as EAbort, whereas the two
    // other failures are EGLError.
    settings.MajorVersion = 9;
    if (std::string f = failure(0, settings); f != "EAbort: Could not create the desired OpenGL rendering context!")
      return "version 9: " + f;
    if (std::string f = failure(ContextOptionStereo, {}); f != "EGLError: Stereo pixel formats are not supported")
      return "stereo: " + f;
    // The last step, since the device context is gone afterwards. Its old pointer is passed once
    // more to show that it is recognised as unknown and reported with an error.
    GLReleaseDC(nullptr, dc);
    if (std::string f = failure(0, {}); f != "EGLError: Unknown device context") return "released: " + f;
    return "";
  });
}

// ---- bookkeeping of the context ----

TEST(ContextGLTest, LightsClipPlanesInstancesAndGeometry) {
  TTextureContext t(8, 8);
  TKorvaneContextOpenGLES& c = *t.Context;
  const TLightDescription point =
      TLightDescription::Create(true, 0xFFFF0000, TLightType::Point, 180, 0, TPoint3D{1, 2, 3}, TPoint3D{0, 0, 1});
  // AddLight returns the index of the new light, 0 for the first and 1 for the second. RemoveLight
  // takes the same index.
  EXPECT_EQ(0, c.AddLight(point));
  // The second overload takes the light in its shader form. Type 2 there is the spot light, and
  // the entry in Lights is converted back accordingly.
  TKorvaneShaderLight spot = TKorvaneShaderLight::Create(point);
  spot.LightType = 2;
  EXPECT_EQ(1, c.AddLight(spot));
  ASSERT_EQ(2u, c.Lights().size());
  EXPECT_EQ(TLightType::Spot, c.Lights()[1].LightType);
  EXPECT_EQ(2, c.ShaderLights()[1].LightType);
  // Removal keeps both lists in step: the spot light moves from index 1 to 0 in each. Indices held
  // by a caller are no longer right after that.
  c.RemoveLight(0);
  EXPECT_EQ(1u, c.Lights().size());
  EXPECT_EQ(2, c.ShaderLights()[0].LightType);
  c.ClearLights();
  EXPECT_TRUE(c.Lights().empty() && c.ShaderLights().empty());

  const TPlaneF plane = TPlaneF::Create(0.0, 1.0, 0.0, -2.0);
  // Indices outside the range are moved to its nearest end and not refused: -5 becomes 0 and 12
  // becomes 7. A wrong index can thus overwrite the first or last plane.
  c.ActivateClipPlane(-5, plane);
  EXPECT_TRUE(c.IsClippingPlaneActive(0));
  EXPECT_EQ(plane, c.GetClippingPlane(0)->Plane);
  c.ActivateClipPlane(12, plane);
  EXPECT_TRUE(c.IsClippingPlaneActive(7));
  EXPECT_FALSE(c.IsClippingPlaneActive(6));
  // Deactivating also resets the stored plane, so a later look at the slot does not find the old
  // one.
  c.DeactivateClipPlane(7);
  EXPECT_FALSE(c.IsClippingPlaneActive(7));
  EXPECT_EQ(TPlaneF{}, c.GetClippingPlane(7)->Plane);

  // Without instances there is no instance buffer at all, so code that draws has to check for
  // null.
  c.SetInstances(0, nullptr);
  EXPECT_EQ(0, c.InstanceCount());
  EXPECT_EQ(nullptr, c.InstanceBuffer());
  const TMatrix3D matrices[2] = {TMatrix3D::Identity(), TMatrix3D::Identity()};
  c.SetInstances(2, matrices);
  EXPECT_EQ(2, c.InstanceCount());
  ASSERT_NE(nullptr, c.InstanceBuffer());
  // Two matrices of 16 floats at 4 bytes each make 2 * 64 = 128 bytes. The buffer is filled and
  // then left unbound.
  EXPECT_EQ(128, c.InstanceBuffer()->Size());
  EXPECT_FALSE(c.InstanceBuffer()->Bound());
  c.UnsetInstances();
  EXPECT_EQ(0, c.InstanceCount());

  {
    TLogCapture log;
    // A missing program or texture is written as a question mark, and a texture by its GL name.
    // The line can therefore be logged at points where nothing is bound yet.
    c.LogShaderBinding("bind", nullptr, t.Texture.get(), 3);
    c.LogShaderBinding("none", nullptr, nullptr, 0);
    EXPECT_EQ((std::vector<std::string>{
                  "bind - Program = ?, Texture = " + std::to_string(t.Texture->Handle()) + ", Index = 3",
                  "none - Program = ?, Texture = ?, Index = 0"}),
              log.Lines());
  }

  c.SetProjectionMatrix(TMatrix3D::Identity());
  EXPECT_EQ(TMatrix3D::Identity(), c.CurrentProjectionMatrix());
  const TKorvaneFrustum frustum = TKorvaneFrustum::Create(45, 1, 1, 10, TPoint3D{0, 0, 0}, TPoint3D{0, 0, -1},
                                                          TPoint3D{0, 1, 0}, TPoint3D{1, 0, 0});
  // The context keeps the boundary derived from the frustum; its far value is compared with the
  // one the frustum computes itself.
  c.SetFrustum(frustum);
  EXPECT_EQ(frustum.ToBoundingBox().Far, c.GetFrustumBoundary().Far);
  // A point along the pick ray at the distance of its origin from the world's.
  c.SetCameraMatrix(TMatrix3D::CreateTranslation(TPoint3D{0, 0, -5}));
  TVector3D origin, direction;
  // The point (4, 4) is the middle of the 8 x 8 context. Pick gives the origin and direction of
  // the ray through it.
  c.Pick(4, 4, TProjection::Camera, origin, direction);
  const TPoint3D world = c.ScreenToWorld(TPointF{4, 4}, TProjection::Camera);
  const TPoint3D o{origin.X, origin.Y, origin.Z};
  // ScreenToWorld returns a point on that ray and not its start: with an origin 5 units from the
  // world's, the point lies 5 times the direction further on.
  const TPoint3D expected = o + TPoint3D{direction.X, direction.Y, direction.Z} * o.Length();
  EXPECT_EQ(expected, world);
}

}  // namespace
