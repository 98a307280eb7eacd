// The vocabulary of GPU textures: pixel formats, texture kinds, wrap modes,
// cube-map faces and channel data types, with the helpers that turn them into
// text, into each other and (through the registered platform helpers) into
// the graphics API's constants.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/KorvaneBase.h"
#include "platform/objects/Object.h"
#include "platform/graphics/PixelFormats.h"
#include "platform/rtl/Types.h"

namespace Korvane {

// The first 24 values have the ordinals of the platform's TPixelFormat.
enum class TPixelFormatEx {
  None, RGB, RGBA, BGR, BGRA, RGBA16, BGR_565, BGRA4, BGR4, BGR5_A1, BGR5, BGR10_A2,
  RGB10_A2, L, LA, LA4, L16, Alpha, R16F, RG16F, RGBA16F, R32F, RG32F, RGBA32F,
  R, R8, R8_SNORM, RedInteger, R8UI, R8I, R16UI, R16I, R32UI, R32I,
  RG, RG8, RG8_SNORM, RGInteger, RG8UI, RG8I, RG16UI, RG16I, RG32UI, RG32I,
  RGB8, SRGB8, RGB565, RGB8_SNORM, R11F_G11F_B10F, RGB9_E5, RGB16F, RGB32F,
  RGBInteger, RGB8UI, RGB8I, RGB16UI, RGB16I, RGB32UI, RGB32I,
  RGBA8, SRGB8_ALPHA8, RGBA8_SNORM, RGB5_A1, RGBA4,
  RGBAInteger, RGBA8UI, RGBA8I, RGB10_A2UI, RGBA16UI, RGBA16I, RGBA32I, RGBA32UI,
  StencilIndex, Depth, Depth16, Depth24, Depth32, Depth24Stencil8, Depth32Stencil8, DepthStencil,
};
inline constexpr int PixelFormatExCount = 80;

enum class TKorvaneTextureKind { Texture2D, Texture3D, CubeMap, ImageTexture3D, Array2D };

enum class TKorvaneTextureWrap { Clamp, ClampToEdge, ClampToBorder, Repeated, MirroredRepeat };

enum class TKorvaneCubeMapFace { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };

enum TKorvaneTextureDataType {
  dtByte, dtUnsignedByte, dtShort, dtUnsignedShort, dtInt, dtUnsignedInt, dtFloat,
  dtHalfFloat, dt2Bytes, dt3Bytes, dt4Bytes, dtDouble,
};

// Bytes per pixel of each format: channel count for the base formats, the
// stored pixel size for sized formats.
extern const int32_t PixelFormatExBytes[PixelFormatExCount];
// Bytes of one channel value of each data type.
int32_t TextureDataTypeSize(TKorvaneTextureDataType AType);

// Pixel-format helpers. ToValue and the constant overload of IsIntegerTexture
// forward to the registered platform helper; everything else is neutral.
class TPixelFormatExHelper {
 public:
  virtual ~TPixelFormatExHelper() = default;

  static NativeInt ToValue(TPixelFormatEx AFormat);
  // The constant to hand the graphics API when AComp is the internal format
  // of a texture: ToValue, except for the formats that are only transfer
  // formats there (the BGR orders, the unsized integer formats), which give
  // the internal format of the same meaning.
  static NativeInt ToInternalValue(TPixelFormatEx AComp);
  // The constant of the format with the same ordinal as the platform format.
  static NativeInt ToValue(TPixelFormat APlatformPixelFormat);
  // The platform pixel format of the same ordinal (the first 24 values only);
  // others raise "failed to convert to TPixelFormat: %s is only valid in
  // TPixelFormatEx".
  static TPixelFormat ToPixelFormat(TPixelFormatEx AFormat);
  static TPixelFormatEx GetCorrespondingFormat(TPixelFormatEx AComp);
  static TKorvaneTextureDataType GetCorrespondingDataType(TPixelFormatEx AComp);
  static TPixelFormatEx CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat);
  static std::string ToString(TPixelFormatEx AFormat);
  static bool IsIntegerTexture(TPixelFormatEx AFormat);
  static bool IsIntegerTexture(NativeInt APlatformConstant);

 protected:
  virtual NativeInt DoToValue(TPixelFormatEx AFormat) const;
  virtual bool DoIsIntegerTexture(NativeInt APlatformConstant) const;
  virtual NativeInt DoToInternalValue(TPixelFormatEx AComp) const;
};

class TKorvaneTextureWrapHelper {
 public:
  virtual ~TKorvaneTextureWrapHelper() = default;
  static NativeInt ToValue(TKorvaneTextureWrap AType);

 protected:
  virtual NativeInt DoToValue(TKorvaneTextureWrap AType) const;
};

class TKorvaneTextureDataTypeHelper {
 public:
  virtual ~TKorvaneTextureDataTypeHelper() = default;
  static NativeInt ToValue(TKorvaneTextureDataType AType);
  // The constant of AType for pixel data of transfer format AFormat: ToValue,
  // except for packed formats, whose data type names the packing
  // (depth-stencil pixels are 24 + 8 bits, or a float and 8 bits for
  // dtFloat).
  static NativeInt ToValue(TKorvaneTextureDataType AType, TPixelFormatEx AFormat);
  static std::string ToString(TKorvaneTextureDataType AType);

 protected:
  virtual NativeInt DoToValue(TKorvaneTextureDataType AType) const;
  virtual NativeInt DoToTransferValue(TKorvaneTextureDataType AType, TPixelFormatEx AFormat) const;
};

// The registered platform helpers (the base classes until a platform module
// registers its own; the base classes raise the abstract-method error).
void RegisterTexturingHelpers(const TPixelFormatExHelper* APixelFormats,
                              const TKorvaneTextureWrapHelper* AWraps,
                              const TKorvaneTextureDataTypeHelper* ADataTypes);
void RestoreTexturingHelpers();

std::string TextureWrapToString(TKorvaneTextureWrap AWrap);
TKorvaneTextureWrap StringToTextureWrap(std::string_view AText);

}  // namespace Korvane
