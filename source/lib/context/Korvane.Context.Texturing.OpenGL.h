// The OpenGL constants of the texture vocabulary. The module registers its
// helpers when the program starts; unregistering restores the neutral base
// helpers (which raise the abstract-method error).
#pragma once

#include "Korvane.Context.Texturing.h"

namespace Korvane {

class TOpenGLPixelFormatExHelper : public TPixelFormatExHelper {
 protected:
  NativeInt DoToValue(TPixelFormatEx AFormat) const override;
  bool DoIsIntegerTexture(NativeInt APlatformConstant) const override;
  // OpenGL takes BGR and BGRA only as transfer formats and has no unsized
  // integer internal formats: the BGR formats give the RGB internal format
  // of the same bits, RedInteger .. RGBAInteger the 32-bit signed formats of
  // their channels (their data type is dtInt).
  NativeInt DoToInternalValue(TPixelFormatEx AComp) const override;
};

class TOpenGLKorvaneTextureWrapHelper : public TKorvaneTextureWrapHelper {
 protected:
  NativeInt DoToValue(TKorvaneTextureWrap AType) const override;
};

class TOpenGLKorvaneTextureDataTypeHelper : public TKorvaneTextureDataTypeHelper {
 protected:
  NativeInt DoToValue(TKorvaneTextureDataType AType) const override;
  // Depth-stencil pixels (transfer format DepthStencil) are packed:
  // GL_FLOAT_32_UNSIGNED_INT_24_8_REV for dtFloat, else
  // GL_UNSIGNED_INT_24_8.
  NativeInt DoToTransferValue(TKorvaneTextureDataType AType, TPixelFormatEx AFormat) const override;
};

// The texture target and the binding query of a kind of texture.
uint32_t TextureKindTarget(TKorvaneTextureKind AKind);
uint32_t TextureKindBinding(TKorvaneTextureKind AKind);
// The target that face AFace of a cube map is uploaded to.
uint32_t CubeMapFaceTarget(TKorvaneCubeMapFace AFace);

// The OpenGL texture: the binding query and target of its kind, clearing
// (glClearTexImage, or zeros uploaded level by level when the driver lacks
// it), mip-map generation and read-back (rows turned over by the driver
// where it can).
class TOpenGLKorvaneTexture : public TKorvaneTexture {
  KORVANE_CLASS(TOpenGLKorvaneTexture, TKorvaneTexture)
 public:
  TOpenGLKorvaneTexture() = default;
  void GetBindingAndKind(Cardinal& ABinding, Cardinal& AKind) const override;
  void Clear() override;
  void GenerateMipMap() override;
  bool RequestTextureData(TBytes& ABytes, Int64& ASize, Integer ALevel) override;
  // Through GL_MESA_pack_invert, where the driver has it.
  bool RequestRowsTopDown(void* ADest, Integer APitch, Integer AHeight) override;
};

// The OpenGL uploads of a texture bitmap. Every byte count is checked
// before pixels are read: ASize must hold the image (UpdateBuffer: all
// layers of a layered kind; Update3DSlice: one layer, written at z = ASlice).
// Failures of the driver raise "Cannot upload texture for %s".
class TOpenGLKorvaneTextureBitmap : public TKorvaneTextureBitmap {
  KORVANE_CLASS(TOpenGLKorvaneTextureBitmap, TKorvaneTextureBitmap)
 public:
  using TKorvaneTextureBitmap::TKorvaneTextureBitmap;
  using TKorvaneTextureBitmap::UpdateCubeMapFace;
  // A cube-map bitmap only: ATexture must be square with a power-of-two
  // side ("Invalid cube map face texture size! ..."); the face is written
  // from ATexture's CPU buffer (when it holds the face) or ABits.
  void UpdateCubeMapFace(TKorvaneCubeMapFace ASide, TTexture* ATexture, const void* ABits, Integer APitch) override;
  void UpdateBuffer(const void* ABuffer, Int64 ASize) override;
  void Update3DSlice(Integer ASlice, const void* ABuffer, Int64 ASize) override;
};

// The width, height and depth of mip level ALevel of a texture of the kind
// (max(1, size >> level); the layers of 2D arrays and the faces of cube
// maps do not shrink).
void TextureLevelSize(const TKorvaneTexture* ATexture, Integer ALevel, Integer& AWidth, Integer& AHeight,
                      Integer& ADepth);

// Registers the helpers and the texture class (done when the program
// starts); unregistering puts the neutral ones back.
void RegisterOpenGLTexturing();
void UnregisterOpenGLTexturing();

}  // namespace Korvane
