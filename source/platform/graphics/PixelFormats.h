// Pixel formats of bitmaps and textures.
#pragma once

#include "platform/objects/Object.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// The 24 pixel formats, in their fixed order: the ordinals are shared with
// the extended formats of the 3D context.
enum class TPixelFormat {
  None,
  RGB,
  RGBA,
  BGR,
  BGRA,
  RGBA16,
  BGR_565,
  BGRA4,
  BGR4,
  BGR5_A1,
  BGR5,
  BGR10_A2,
  RGB10_A2,
  L,
  LA,
  LA4,
  L16,
  A,
  R16F,
  RG16F,
  RGBA16F,
  R32F,
  RG32F,
  RGBA32F
};
KORVANE_ENUM(TPixelFormat, "None", "RGB", "RGBA", "BGR", "BGRA", "RGBA16", "BGR_565", "BGRA4", "BGR4", "BGR5_A1",
             "BGR5", "BGR10_A2", "RGB10_A2", "L", "LA", "LA4", "L16", "A", "R16F", "RG16F", "RGBA16F", "R32F",
             "RG32F", "RGBA32F")
inline constexpr int PixelFormatCount = 24;

// Bytes of one pixel: None 0; RGB, BGR 3; RGBA, BGRA, BGR10_A2, RGB10_A2,
// RG16F, R32F 4; RGBA16, RGBA16F, RG32F 8; RGBA32F 16; the packed 16-bit
// formats, LA, L16 and R16F 2; L, LA4 and A 1.
Integer PixelFormatBytes(TPixelFormat AFormat);

}  // namespace Korvane::Platform
