// The leak check of a process that drew through the GL driver: the driver's
// own leaks are recognised as the driver's however short the stacks the
// sanitizer keeps of them, and a leak of ours in the same process is
// reported all the same.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <link.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/FreshProcess.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Context3D.h"
#include "platform/graphics/ContextOpenGL.h"
#include "platform/rtl/Streams.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_TEST_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_TEST_LEAKS 1
#endif
#endif

using namespace Korvane::Platform;

#if defined(KORVANE_TEST_LEAKS)
namespace {

// Draws and reads back through a context of its own, then ends the driver
// (the last display user terminates EGL, which unloads the driver).
std::string DrawAndEndTheDriver(bool ALeakOfOurs) {
  SCENARIO_CHECK(TContextOpenGL::CreateSharedContext());
  {
    TObjectPtr<TTexture> texture(TTexture::Create());
    texture->SetSize(8, 8);
    texture->SetStyle({TTextureStyle::RenderTarget});
    TObjectPtr<TContext3D> context(TContextManager::CreateFromTexture(texture.get(), TMultisample::None, true));
    SCENARIO_CHECK(context->BeginScene());
    context->Clear(0xFF3366CC);
    context->EndScene();
    TObjectPtr<TBitmap> bitmap(TBitmap::Create(8, 8));
    context->CopyToBitmap(bitmap.get(), TRect::Create(0, 0, 8, 8));
    if (ALeakOfOurs) {
      // Made and dropped while the context is current.
      TMemoryStream* dropped = new TMemoryStream;
      dropped->SetSize(4000);
    }
  }
  TContextOpenGL::DestroySharedContext();
  return "";
}

std::set<std::string> LoadedModules() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* AInfo, size_t, void* ANames) {
        if (AInfo->dlpi_name && AInfo->dlpi_name[0]) static_cast<std::set<std::string>*>(ANames)->insert(AInfo->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

// ASAN_OPTIONS with more options for the children this test starts.
class TSanitizerOptions {
 public:
  explicit TSanitizerOptions(const std::string& AMore) {
    const char* old = std::getenv("ASAN_OPTIONS");
    if (old) FOld = old;
    FHadOld = old != nullptr;
    ::setenv("ASAN_OPTIONS", (FOld.empty() ? AMore : FOld + ":" + AMore).c_str(), 1);
  }
  ~TSanitizerOptions() {
    if (FHadOld)
      ::setenv("ASAN_OPTIONS", FOld.c_str(), 1);
    else
      ::unsetenv("ASAN_OPTIONS");
  }

 private:
  std::string FOld;
  bool FHadOld = false;
};

}  // namespace
#endif

// The leak report comes at exit, after EGL was terminated: the driver's
// modules are still there then, so that frames in them keep their names
// (the suppressions know the driver by them).
TEST(FreshProcessGLTest, TheDriversModulesStayLoadedUntilTheProcessEnds) {
#if defined(KORVANE_TEST_LEAKS)
  Testing::RunInFreshProcess([]() -> std::string {
    const std::set<std::string> before = LoadedModules();
    SCENARIO_CHECK(TContextOpenGL::CreateSharedContext());
    std::set<std::string> driver;
    for (const std::string& name : LoadedModules())
      if (!before.count(name)) driver.insert(name);
    SCENARIO_CHECK(!driver.empty());
    TContextOpenGL::DestroySharedContext();
    const std::set<std::string> after = LoadedModules();
    for (const std::string& name : driver)
      if (!after.count(name)) return name + " was unloaded with the driver";
    return "";
  });
#else
  GTEST_SKIP() << "built without the leak checker";
#endif
}

TEST(FreshProcessGLTest, TheDriversLeaksAreRecognisedAndOursReported) {
#if defined(KORVANE_TEST_LEAKS)
  // Stacks of two frames, as the fast unwinder leaves them where it stops in
  // driver code without frame pointers; and the stacks as the run has them.
  for (const char* options : {"malloc_context_size=2", "fast_unwind_on_malloc=1"}) {
    SCOPED_TRACE(options);
    TSanitizerOptions more(options);
    Testing::RunInFreshProcess([] { return DrawAndEndTheDriver(false); });
    EXPECT_NONFATAL_FAILURE(Testing::RunInFreshProcess([] { return DrawAndEndTheDriver(true); }),
                            "ERROR: LeakSanitizer: detected memory leaks");
  }
#else
  GTEST_SKIP() << "built without the leak checker";
#endif
}
