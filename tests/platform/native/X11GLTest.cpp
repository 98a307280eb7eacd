// Pixels put into a window on an X server (Xvfb when none is reachable),
// through memory shared with the server and through the connection.
#include "platform/native/X11.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/XServer.h"

using namespace Korvane::Native;

namespace {

// AWidth x AHeight BGRA pixels in rows of APitch bytes, a pattern that
// differs with ASeed; alpha is left at 0 (the screen has no alpha).
std::vector<uint8_t> Pattern(int AWidth, int AHeight, int APitch, int ASeed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(APitch) * AHeight, 0xEE);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      uint8_t* p = &pixels[static_cast<size_t>(y) * APitch + static_cast<size_t>(x) * 4];
      p[0] = static_cast<uint8_t>(x * 3 + ASeed);
      p[1] = static_cast<uint8_t>(y * 5 + ASeed * 7);
      p[2] = static_cast<uint8_t>((x ^ y) + ASeed * 13);
      p[3] = 0;
    }
  return pixels;
}

// The window's pixels as the pattern would give them (alpha 255, no padding).
std::vector<uint8_t> Expected(const std::vector<uint8_t>& APattern, int AWidth, int AHeight, int APitch) {
  std::vector<uint8_t> result(static_cast<size_t>(AWidth) * AHeight * 4);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      for (int c = 0; c < 4; ++c)
        result[(static_cast<size_t>(y) * AWidth + x) * 4 + c] =
            c == 3 ? 0xFF : APattern[static_cast<size_t>(y) * APitch + static_cast<size_t>(x) * 4 + c];
  return result;
}

class X11ImageGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Korvane::Platform::Testing::TXServer().Ready()) GTEST_SKIP() << "no X server and no Xvfb";
    FDisplay = X11SharedConnection();
    ASSERT_NE(nullptr, FDisplay);
    unsigned long deleteAtom = 0;
    FWindow = X11CreateWindow(FDisplay, 120, 80, deleteAtom);
    ASSERT_NE(0u, FWindow);
    ASSERT_TRUE(X11MapWindow(FDisplay, FWindow, 5000));
  }
  void TearDown() override {
    X11SetSharedMemoryImages(true);
    if (FWindow) X11DestroyWindow(FDisplay, FWindow);
  }
  // Puts the pattern and reads the window back.
  void PutAndCompare(int AWidth, int AHeight, int APitch, int ASeed) {
    const std::vector<uint8_t> pattern = Pattern(AWidth, AHeight, APitch, ASeed);
    ASSERT_TRUE(X11PutImage(FDisplay, FWindow, pattern.data(), AWidth, AHeight, APitch));
    std::vector<uint8_t> read(static_cast<size_t>(AWidth) * AHeight * 4);
    ASSERT_TRUE(X11GetImage(FDisplay, FWindow, 0, 0, AWidth, AHeight, read.data()));
    EXPECT_EQ(Expected(pattern, AWidth, AHeight, APitch), read)
        << AWidth << " x " << AHeight << ", pitch " << APitch << ", pattern " << ASeed;
  }
  TX11Display FDisplay = nullptr;
  TX11Window FWindow = 0;
};

TEST_F(X11ImageGLTest, PixelsArriveAlikeThroughSharedMemoryAndThroughTheConnection) {
  struct TCase {
    int Width, Height, Pitch;
  };
  // Sizes change between puts (the shared image is made again) and rows
  // come with padding; puts follow each other before the server has shown
  // the last one.
  const TCase cases[] = {{120, 80, 480}, {120, 80, 480}, {37, 19, 37 * 4 + 12}, {120, 80, 512}, {1, 1, 4}};
  int seed = 1;
  for (const bool shared : {true, false}) {
    X11SetSharedMemoryImages(shared);
    for (const TCase& c : cases) {
      PutAndCompare(c.Width, c.Height, c.Pitch, seed++);
      // A local Xvfb takes shared memory; switched off, every put takes
      // the connection.
      EXPECT_EQ(shared, X11UsesSharedMemoryImages(FDisplay, FWindow));
    }
  }
  // Back on after puts through the connection.
  X11SetSharedMemoryImages(true);
  PutAndCompare(120, 80, 480, seed++);
  EXPECT_TRUE(X11UsesSharedMemoryImages(FDisplay, FWindow));
}

TEST_F(X11ImageGLTest, AWindowWithASharedImageIsDestroyedAndTheNextOneGetsItsOwn) {
  PutAndCompare(120, 80, 480, 3);
  ASSERT_TRUE(X11UsesSharedMemoryImages(FDisplay, FWindow));
  X11DestroyWindow(FDisplay, FWindow);
  EXPECT_FALSE(X11UsesSharedMemoryImages(FDisplay, FWindow));
  unsigned long deleteAtom = 0;
  FWindow = X11CreateWindow(FDisplay, 64, 48, deleteAtom);
  ASSERT_NE(0u, FWindow);
  ASSERT_TRUE(X11MapWindow(FDisplay, FWindow, 5000));
  PutAndCompare(64, 48, 256, 4);
  EXPECT_TRUE(X11UsesSharedMemoryImages(FDisplay, FWindow));
}

}  // namespace
