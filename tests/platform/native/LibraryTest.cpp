#include "platform/native/Library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "platform/FreshProcess.h"
#include "platform/MissingLibraries.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/GLContext.h"
#include "platform/native/X11.h"

using namespace Korvane;
using namespace Korvane::Platform;

// Declared only: no library exports it.
extern "C" int korvane_test_function_nobody_exports(int);

namespace {

#define TEST_ZLIB_FUNCTIONS(X) X(zlibVersion) X(crc32)
KORVANE_LIBRARY_TABLE(TTestZlib, "libz.so.1", TEST_ZLIB_FUNCTIONS)
#define TEST_PARTLY_MISSING_FUNCTIONS(X) X(zlibVersion) X(korvane_test_function_nobody_exports)
KORVANE_LIBRARY_TABLE(TTestPartlyMissing, "libz.so.1", TEST_PARTLY_MISSING_FUNCTIONS)
KORVANE_LIBRARY_TABLE(TTestNoLibrary, "libkorvane-test-nobody.so.0", TEST_ZLIB_FUNCTIONS)

bool IsLoaded(const char* AName) {
  void* library = dlopen(AName, RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

}  // namespace

TEST(NativeLibraryTest, OpensLibrariesAndFindsTheirFunctions) {
  void* zlib = Native::OpenLibrary("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  auto version = reinterpret_cast<const char* (*)()>(Native::LibrarySymbol(zlib, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), zlibVersion());
  EXPECT_EQ(Native::LibrarySymbol(zlib, "korvane_test_function_nobody_exports"), nullptr);
  EXPECT_EQ(Native::LibrarySymbol(nullptr, "zlibVersion"), nullptr);
  EXPECT_EQ(Native::OpenLibrary("libkorvane-test-nobody.so.0"), nullptr);
  EXPECT_EQ(Native::OpenLibrary(nullptr), nullptr);
}

// A table is loaded only when its library and every function are there;
// the functions found are the library's.
TEST(NativeLibraryTest, TablesAreLoadedOnlyWhenComplete) {
  const TTestZlib& zlib = TTestZlib::Get();
  ASSERT_TRUE(zlib.Loaded);
  EXPECT_STREQ(zlib.zlibVersion(), zlibVersion());
  const char text[] = "Korvane";
  EXPECT_EQ(zlib.crc32(0, reinterpret_cast<const Bytef*>(text), 7), crc32(0, reinterpret_cast<const Bytef*>(text), 7));
  EXPECT_EQ(&TTestZlib::Get(), &zlib);

  EXPECT_FALSE(TTestPartlyMissing::Get().Loaded);
  EXPECT_NE(TTestPartlyMissing::Get().zlibVersion, nullptr);
  EXPECT_EQ(TTestPartlyMissing::Get().korvane_test_function_nobody_exports, nullptr);

  EXPECT_FALSE(TTestNoLibrary::Get().Loaded);
  EXPECT_EQ(TTestNoLibrary::Get().zlibVersion, nullptr);
  EXPECT_EQ(TTestNoLibrary::Get().crc32, nullptr);
}

// The PNG decoder's library and Xlib are not loaded when the program
// starts, only when a PNG image is decoded or the X connection is asked for;
// the image then decodes as before.
TEST(NativeLibraryTest, CodecsAndXlibAreLoadedWhenFirstNeeded) {
  Testing::RunInFreshProcess([]() -> std::string {
    SCENARIO_CHECK(!IsLoaded("libpng16.so.16"));
    SCENARIO_CHECK(!IsLoaded("libX11.so.6"));
    SCENARIO_CHECK(!IsLoaded("libfreetype.so.6"));
    // A 2 x 1 image written by the encoder (which needs no library).
    const Byte pixels[8] = {10, 20, 30, 255, 40, 50, 60, 128};
    TBytes png;
    Detail::EncodeImage(".png", pixels, 2, 1, 90, png);
    SCENARIO_CHECK(!IsLoaded("libpng16.so.16"));
    Integer width = 0, height = 0;
    TBytes decoded;
    Detail::DecodeImage(png.data(), png.size(), TImageDecodeBudget{}, width, height, decoded);
    SCENARIO_CHECK(IsLoaded("libpng16.so.16"));
    SCENARIO_CHECK(width == 2 && height == 1);
    SCENARIO_CHECK(decoded.size() == 8 && std::memcmp(decoded.data(), pixels, 8) == 0);
    Native::X11SharedConnection();
    SCENARIO_CHECK(IsLoaded("libX11.so.6"));
    return "";
  });
}

// Without the library a format needs, reading an image of the format says
// which library could not be loaded and that it is needed (the data may be
// fine); without EGL a device context is refused saying so, not that there
// is no display.
TEST(NativeLibraryTest, AMissingLibraryIsNamedWithWhatNeedsIt) {
  Testing::TMissingLibraries missing({"libpng16.so.16", "libEGL.so.1"});
  Testing::RunInFreshProcess([]() -> std::string {
    const Byte pixels[8] = {10, 20, 30, 255, 40, 50, 60, 128};
    TBytes png;
    Detail::EncodeImage(".png", pixels, 2, 1, 90, png);
    std::string message;
    try {
      Integer width = 0, height = 0;
      TBytes decoded;
      Detail::DecodeImage(png.data(), png.size(), TImageDecodeBudget{}, width, height, decoded);
    } catch (const EBitmapLoadingFailed& e) {
      message = e.Message();
    }
    SCENARIO_CHECK(message == "libpng16.so.16 could not be loaded; it is needed to read PNG images");
    SCENARIO_CHECK(GLGetDC(nullptr) == nullptr);
    SCENARIO_CHECK(GLGetLastError() == "libEGL.so.1 could not be loaded; it is needed to make OpenGL contexts");
    return "";
  });
}
