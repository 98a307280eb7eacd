#include "Korvane.Context.Texturing.OpenGL.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace Korvane {

namespace {

// The OpenGL constant of every pixel format, in enumeration order.
constexpr GLenum kFormatConstants[PixelFormatExCount] = {
    0, GL_RGB, GL_RGBA, GL_BGR, GL_BGRA, GL_RGBA16F, GL_BGR, GL_BGRA, GL_BGR, GL_BGRA, GL_BGR,
    GL_BGRA, GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_LUMINANCE,
    GL_ALPHA, GL_R16F, GL_RG16F, GL_RGBA16F, GL_R32F, GL_RG32F, GL_RGBA32F,
    GL_RED, GL_R8, GL_R8_SNORM, GL_RED_INTEGER, GL_R8UI, GL_R8I, GL_R16UI, GL_R16I, GL_R32UI,
    GL_R32I,
    GL_RG, GL_RG8, GL_RG8_SNORM, GL_RG_INTEGER, GL_RG8UI, GL_RG8I, GL_RG16UI, GL_RG16I,
    GL_RG32UI, GL_RG32I,
    GL_RGB8, GL_SRGB8, GL_RGB565, GL_RGB8_SNORM, GL_R11F_G11F_B10F, GL_RGB9_E5, GL_RGB16F,
    GL_RGB32F, GL_RGB_INTEGER, GL_RGB8UI, GL_RGB8I, GL_RGB16UI, GL_RGB16I, GL_RGB32UI, GL_RGB32I,
    GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA8_SNORM, GL_RGB5_A1, GL_RGBA4,
    GL_RGBA_INTEGER, GL_RGBA8UI, GL_RGBA8I, GL_RGB10_A2UI, GL_RGBA16UI, GL_RGBA16I, GL_RGBA32I,
    GL_RGBA32UI,
    GL_STENCIL_INDEX, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24,
    GL_DEPTH_COMPONENT32, GL_DEPTH24_STENCIL8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL,
};

constexpr GLenum kWrapConstants[] = {GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                     GL_MIRRORED_REPEAT};

constexpr GLenum kDataTypeConstants[] = {GL_BYTE,  GL_UNSIGNED_BYTE, GL_SHORT,   GL_UNSIGNED_SHORT,
                                         GL_INT,   GL_UNSIGNED_INT,  GL_FLOAT,   GL_HALF_FLOAT,
                                         GL_2_BYTES, GL_3_BYTES,     GL_4_BYTES, GL_DOUBLE};

const TOpenGLPixelFormatExHelper kPixelFormats;
const TOpenGLKorvaneTextureWrapHelper kWraps;
const TOpenGLKorvaneTextureDataTypeHelper kDataTypes;

// The module registers its helpers when the program starts.
const bool kRegistered = (RegisterOpenGLTexturing(), true);

}  // namespace

NativeInt TOpenGLPixelFormatExHelper::DoToValue(TPixelFormatEx AFormat) const {
  auto i = static_cast<int>(AFormat);
  return i >= 0 && i < PixelFormatExCount ? kFormatConstants[i] : 0;
}

bool TOpenGLPixelFormatExHelper::DoIsIntegerTexture(NativeInt AConstant) const {
  for (int i = 0; i < PixelFormatExCount; ++i)
    if (static_cast<NativeInt>(kFormatConstants[i]) == AConstant)
      return IsIntegerTexture(static_cast<TPixelFormatEx>(i));
  return false;
}

NativeInt TOpenGLPixelFormatExHelper::DoToInternalValue(TPixelFormatEx AComp) const {
  switch (AComp) {
    case TPixelFormatEx::BGR: return GL_RGB;
    case TPixelFormatEx::BGRA: return GL_RGBA;
    case TPixelFormatEx::BGR_565: return GL_RGB565;
    case TPixelFormatEx::BGRA4: return GL_RGBA4;
    case TPixelFormatEx::BGR4: return GL_RGB4;
    case TPixelFormatEx::BGR5_A1: return GL_RGB5_A1;
    case TPixelFormatEx::BGR5: return GL_RGB5;
    case TPixelFormatEx::BGR10_A2: return GL_RGB10_A2;
    case TPixelFormatEx::RedInteger: return GL_R32I;
    case TPixelFormatEx::RGInteger: return GL_RG32I;
    case TPixelFormatEx::RGBInteger: return GL_RGB32I;
    case TPixelFormatEx::RGBAInteger: return GL_RGBA32I;
    default: return DoToValue(AComp);
  }
}

NativeInt TOpenGLKorvaneTextureWrapHelper::DoToValue(TKorvaneTextureWrap AType) const {
  auto i = static_cast<int>(AType);
  return i >= 0 && i < 5 ? kWrapConstants[i] : GL_CLAMP_TO_EDGE;
}

NativeInt TOpenGLKorvaneTextureDataTypeHelper::DoToValue(TKorvaneTextureDataType AType) const {
  auto i = static_cast<int>(AType);
  return i >= 0 && i < 12 ? kDataTypeConstants[i] : GL_UNSIGNED_BYTE;
}

NativeInt TOpenGLKorvaneTextureDataTypeHelper::DoToTransferValue(TKorvaneTextureDataType AType,
                                                                TPixelFormatEx AFormat) const {
  if (AFormat == TPixelFormatEx::DepthStencil)
    return AType == dtFloat ? GL_FLOAT_32_UNSIGNED_INT_24_8_REV : GL_UNSIGNED_INT_24_8;
  return DoToValue(AType);
}

uint32_t TextureKindTarget(TKorvaneTextureKind AKind) {
  switch (AKind) {
    case TKorvaneTextureKind::Texture3D:
    case TKorvaneTextureKind::ImageTexture3D: return GL_TEXTURE_3D;
    case TKorvaneTextureKind::CubeMap: return GL_TEXTURE_CUBE_MAP;
    case TKorvaneTextureKind::Array2D: return GL_TEXTURE_2D_ARRAY;
    default: return GL_TEXTURE_2D;
  }
}

uint32_t TextureKindBinding(TKorvaneTextureKind AKind) {
  switch (AKind) {
    case TKorvaneTextureKind::Texture3D:
    case TKorvaneTextureKind::ImageTexture3D: return GL_TEXTURE_BINDING_3D;
    case TKorvaneTextureKind::CubeMap: return GL_TEXTURE_BINDING_CUBE_MAP;
    case TKorvaneTextureKind::Array2D: return GL_TEXTURE_BINDING_2D_ARRAY;
    default: return GL_TEXTURE_BINDING_2D;
  }
}

uint32_t CubeMapFaceTarget(TKorvaneCubeMapFace AFace) {
  return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<uint32_t>(AFace);
}

void RegisterOpenGLTexturing() { RegisterTexturingHelpers(&kPixelFormats, &kWraps, &kDataTypes); }

void UnregisterOpenGLTexturing() { RestoreTexturingHelpers(); }

}  // namespace Korvane
