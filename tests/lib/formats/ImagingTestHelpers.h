// Builders of DDS and TGA files for the image library's tests, and an image
// holder that frees what a test made.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/formats/Korvane.Imaging.h"

namespace Korvane::Test {

using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits, low byte first, over bytes that must already exist; the vector does not
// grow. Higher bits are dropped, so -5 is stored as 0xFFFB, or 65531.
inline void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Packs four characters with the first in the lowest byte, so Put32 writes them out in reading
// order. The string needs at least four characters.
inline constexpr uint32_t Cc(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// A DDS header of 128 bytes; the pixel format is set by the caller.
struct DDSHeader {
  uint32_t Flags = 0x1007, Height = 1, Width = 1, PitchOrLinear = 0, Depth = 0, MipMaps = 0;
  uint32_t PFFlags = 0, FourCC = 0, BitCount = 0, R = 0, G = 0, B = 0, A = 0;
  uint32_t Caps = 0x1000, Caps2 = 0;

  Bytes Build() const {
    Bytes b(128, 0);
    // Written low byte first, this is the text "DDS ". The two sizes below, 124 and 32, are fixed
    // by the format.
    Put32(b, 0, 0x20534444);
    Put32(b, 4, 124);
    Put32(b, 8, Flags);
    Put32(b, 12, Height);
    Put32(b, 16, Width);
    Put32(b, 20, PitchOrLinear);
    Put32(b, 24, Depth);
    Put32(b, 28, MipMaps);
    Put32(b, 76, 32);
    Put32(b, 80, PFFlags);
    Put32(b, 84, FourCC);
    Put32(b, 88, BitCount);
    Put32(b, 92, R);
    Put32(b, 96, G);
    Put32(b, 100, B);
    Put32(b, 104, A);
    Put32(b, 108, Caps);
    Put32(b, 112, Caps2);
    return b;
  }
};

// An 18-byte TGA header.
inline Bytes TGAHeader(uint8_t AType, int AWidth, int AHeight, uint8_t APixelSize, uint8_t ADesc = 0x20,
                       uint8_t AMapType = 0, uint16_t AMapLength = 0, uint8_t AMapEntry = 0, uint8_t AIdLength = 0) {
  Bytes b(18, 0);
  b[0] = AIdLength;
  b[1] = AMapType;
  b[2] = AType;
  Put16(b, 5, AMapLength);
  b[7] = AMapEntry;
  Put16(b, 12, uint32_t(AWidth));
  Put16(b, 14, uint32_t(AHeight));
  b[16] = APixelSize;
  b[17] = ADesc;
  return b;
}

inline Bytes TGAFooter() {
  Bytes b(26, 0);
  // The eight bytes before the signature stay zero, so the footer points to no extension or
  // developer area. The zero after the dot ends the string.
  std::memcpy(&b[8], "TRUEVISION-XFILE", 16);
  b[24] = '.';
  return b;
}

// Images of one test, freed at the end.
struct Images {
  TDynImageDataArray List;
  ~Images() { FreeImagesInArray(List); }
  TImageData& operator[](size_t i) { return List[i]; }
  size_t size() const { return List.size(); }
};

// Owns the pixels in Data. Copying is disabled because two holders would free the same memory.
struct Image {
  TImageData Data;
  Image() = default;
  Image(Integer w, Integer h, TImageFormat f) { NewImage(w, h, f, Data); }
  ~Image() { FreeImage(Data); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Byte* Bits() { return static_cast<Byte*>(Data.Bits); }
  // Valid only for formats of four bytes per pixel, and the coordinates are not checked. memcpy
  // reads the value without relying on its alignment.
  Cardinal Pixel32(Integer x, Integer y) const {
    Cardinal v;
    std::memcpy(&v, static_cast<const Byte*>(Data.Bits) + (size_t(y) * size_t(Data.Width) + size_t(x)) * 4, 4);
    return v;
  }
};

}  // namespace Korvane::Test
