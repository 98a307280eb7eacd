// Test images made in memory: a gradient bitmap and a GIF encoder (the
// platform saves no GIFs, but reads them).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/Bitmap.h"

namespace ImageTestData {

using namespace Korvane::Platform;

// A AWidth x AHeight bitmap whose every pixel differs: red grows to the
// right, green downwards, blue with both, alpha as given.
inline TBitmap* MakeGradient(Integer AWidth, Integer AHeight, Byte AAlpha = 255) {
  TBitmap* bitmap = TBitmap::Create(AWidth, AHeight);
  TBitmapData data;
  bitmap->Map(TMapAccess::Write, data);
  for (Integer y = 0; y < AHeight; ++y)
    for (Integer x = 0; x < AWidth; ++x)
      data.SetPixel(x, y, AlphaColorFromRGBA(static_cast<Byte>(x * 255 / std::max(AWidth - 1, 1)),
                                    static_cast<Byte>(y * 255 / std::max(AHeight - 1, 1)),
                                    static_cast<Byte>((x + y) * 4), AAlpha));
  bitmap->Unmap(data);
  return bitmap;
}

// A AWidth x AHeight bitmap of four quadrants: ATopLeft, ATopRight,
// ABottomLeft and ABottomRight (the right and bottom halves take the odd
// column and row).
inline TBitmap* MakeQuadrants(Integer AWidth, Integer AHeight, TAlphaColor ATopLeft, TAlphaColor ATopRight,
                              TAlphaColor ABottomLeft, TAlphaColor ABottomRight) {
  TBitmap* bitmap = TBitmap::Create(AWidth, AHeight);
  TBitmapData data;
  bitmap->Map(TMapAccess::Write, data);
  for (Integer y = 0; y < AHeight; ++y)
    for (Integer x = 0; x < AWidth; ++x) {
      const bool right = x >= AWidth / 2, bottom = y >= AHeight / 2;
      data.SetPixel(x, y, bottom ? (right ? ABottomRight : ABottomLeft) : (right ? ATopRight : ATopLeft));
    }
  bitmap->Unmap(data);
  return bitmap;
}

// Where a GIF's frame lies and how it is drawn.
struct TGifLayout {
  int ScreenWidth = 0;  // 0: the frame's size
  int ScreenHeight = 0;
  int Left = 0;
  int Top = 0;
  bool Interlaced = false;
  int Transparent = -1;  // palette index, -1 for none
  uint8_t Background = 0;
};

// A GIF of the given palette indices (row by row, as displayed) with a
// 256-colour palette whose entry i is (i, 255 - i, i / 2). The LZW stream
// writes every pixel as a literal 9-bit code and clears the table before it
// would grow.
inline std::vector<uint8_t> MakeGif(int AWidth, int AHeight, const std::vector<uint8_t>& AIndices,
                                    const TGifLayout& ALayout = {}) {
  std::vector<uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](int v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(ALayout.ScreenWidth ? ALayout.ScreenWidth : AWidth);
  put16(ALayout.ScreenHeight ? ALayout.ScreenHeight : AHeight);
  out.insert(out.end(), {0xF7, ALayout.Background, 0});
  for (int i = 0; i < 256; ++i) out.insert(out.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  if (ALayout.Transparent >= 0)
    out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<uint8_t>(ALayout.Transparent), 0});
  out.push_back(0x2C);
  put16(ALayout.Left);
  put16(ALayout.Top);
  put16(AWidth);
  put16(AHeight);
  out.push_back(ALayout.Interlaced ? 0x40 : 0);
  out.push_back(8);  // minimum code size
  // Interlaced frames store every 8th row from 0, every 8th from 4, every 4th
  // from 2, then every 2nd from 1.
  std::vector<uint8_t> stored;
  if (ALayout.Interlaced) {
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = starts[pass]; y < AHeight; y += steps[pass])
        stored.insert(stored.end(), AIndices.begin() + y * AWidth, AIndices.begin() + (y + 1) * AWidth);
  } else {
    stored = AIndices;
  }
  std::vector<uint8_t> bits;
  uint32_t acc = 0;
  int count = 0;
  auto code = [&](uint32_t c) {
    acc |= c << count;
    count += 9;
    while (count >= 8) {
      bits.push_back(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      count -= 8;
    }
  };
  code(256);
  int sinceClear = 0;
  for (uint8_t index : stored) {
    if (sinceClear == 250) {
      code(256);
      sinceClear = 0;
    }
    code(index);
    ++sinceClear;
  }
  code(257);
  if (count > 0) bits.push_back(static_cast<uint8_t>(acc & 0xFF));
  for (size_t i = 0; i < bits.size(); i += 255) {
    const size_t n = std::min<size_t>(255, bits.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), bits.begin() + static_cast<long>(i), bits.begin() + static_cast<long>(i + n));
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

}  // namespace ImageTestData
