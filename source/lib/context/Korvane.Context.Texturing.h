// The vocabulary of GPU textures: pixel formats, texture kinds, wrap modes,
// cube-map faces and channel data types, with the helpers that turn them into
// text, into each other and (through the registered platform helpers) into
// the graphics API's constants.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/KorvaneBase.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/PixelFormats.h"
#include "platform/graphics/Texture.h"
#include "platform/objects/Object.h"
#include "platform/rtl/Streams.h"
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

// ---------------------------------------------------------------------------
// Textures

class TKorvaneTextureBitmap;

// The framework's GPU texture: a kind, an internal (Components) and a
// transfer (Format) pixel format, a channel data type, wrap modes, a border
// colour, a depth (layers of the layered kinds), mip-map levels and an
// optional CPU copy of its pixels, which the context uploads when it makes
// the GPU storage. The CPU copy is shared (never a pointer into memory that
// someone else may reallocate). Textures are made through
// KorvaneTextureClass; the OpenGL module registers its class.
//
// A texture can be made and set up without a GPU context: the GPU storage is
// made on first use (Initialize) with a current context on the main thread;
// a texture freed off the main thread hands its GPU name to the main thread,
// which deletes it.
class TKorvaneTexture : public TTexture {
  KORVANE_CLASS(TKorvaneTexture, TTexture)
 public:
  TKorvaneTexture() = default;

  TKorvaneTextureKind Kind = TKorvaneTextureKind::Texture2D;
  // The unit the texture is bound to for uploads; -1: none (unit 0 is used).
  Integer TextureUnit = -1;
  TPixelFormatEx Components = TPixelFormatEx::RGBA8;
  TPixelFormatEx Format = TPixelFormatEx::BGRA;
  TKorvaneTextureDataType DataType = dtUnsignedByte;
  TKorvaneTextureWrap WrapS = TKorvaneTextureWrap::Repeated;
  TKorvaneTextureWrap WrapT = TKorvaneTextureWrap::Repeated;
  TKorvaneTextureWrap WrapR = TKorvaneTextureWrap::Repeated;
  TAlphaColorF BorderColor{0, 0, 0, 0};
  Integer Depth = 0;
  // Styles added to Style() when filtering and mip-maps are applied.
  TTextureStyles StyleEx;
  bool ImageAccessable = false;
  Integer MipMapLevels = 0;
  Integer CurrentMipMapLevel = 0;
  TKorvaneCubeMapFace AttachedCubeMapFace = TKorvaneCubeMapFace::PositiveX;
  bool IsCompressed = false;

  // The CPU copy of the pixels (nullptr / 0 when none).
  const void* Buffer() const { return FBuffer && !FBuffer->empty() ? FBuffer->data() : nullptr; }
  Int64 BufferSize() const { return FBuffer ? static_cast<Int64>(FBuffer->size()) : 0; }
  void SetBuffer(std::shared_ptr<const TBytes> ABuffer) { FBuffer = std::move(ABuffer); }
  const std::shared_ptr<const TBytes>& SharedBuffer() const { return FBuffer; }

  // The graphics API's binding query and target of the texture's kind.
  virtual void GetBindingAndKind(Cardinal& ABinding, Cardinal& AKind) const;
  // The constants of the internal format, of the transfer format compatible
  // with it and of the data type.
  void GetFormatAndType(Cardinal& AComps, Cardinal& AFormat, Cardinal& ADataType) const;
  // Bytes of one pixel in the transfer format and data type.
  Integer TransferBytesPerPixel() const;
  // Zeroes every mip level (nothing without a GPU texture).
  virtual void Clear();
  virtual void GenerateMipMap();
  // Reads level ALevel back in the transfer format and data type: a 2D
  // texture's level, all layers of a layered one, and the six faces of a
  // cube map one after another in face order. False (ABytes empty, ASize 0)
  // without a GPU texture.
  virtual bool RequestTextureData(TBytes& ABytes, Int64& ASize, Integer ALevel);
  // Reads level 0 of a 2D texture in the transfer format and data type
  // straight into AHeight rows of APitch bytes at ADest, the texture's last
  // row first (the top row of a picture drawn the graphics API's way up).
  // False, nothing written, where the platform cannot read the rows in that
  // order or the rows do not fit: the caller then reads the data and turns
  // it over itself.
  virtual bool RequestRowsTopDown(void* ADest, Integer APitch, Integer AHeight);

  // From another framework texture: every setting and its CPU copy (shared);
  // from a platform bitmap or texture: what the platform takes.
  void Assign(TPersistent* ASource) override;
  // The settings of a framework texture bitmap, sharing its CPU buffer.
  void AssignSettings(TKorvaneTextureBitmap* ABitmap);

 private:
  std::shared_ptr<const TBytes> FBuffer;
};

// The bitmap side of a framework texture: its settings, set up between
// BeginSetup and EndSetup, and a CPU pixel buffer when its formats need
// other bytes than the platform bitmap holds. The texture the context makes
// of it (KorvaneTexture) takes its settings and shares the buffer. Made
// through KorvaneTextureBitmapClass; the uploads are the GPU module's.
class TKorvaneTextureBitmap : public TTextureBitmap {
  KORVANE_CLASS(TKorvaneTextureBitmap, TTextureBitmap)
 public:
  TKorvaneTextureBitmap() = default;
  TKorvaneTextureBitmap(Integer AWidth, Integer AHeight) : TTextureBitmap(AWidth, AHeight) {}

  TKorvaneTextureKind Kind = TKorvaneTextureKind::Texture2D;
  TTextureFilter MinFilter = TTextureFilter::Linear;
  TTextureFilter MagFilter = TTextureFilter::Linear;
  TKorvaneTextureWrap WrapS = TKorvaneTextureWrap::ClampToEdge;
  TKorvaneTextureWrap WrapT = TKorvaneTextureWrap::ClampToEdge;
  TKorvaneTextureWrap WrapR = TKorvaneTextureWrap::ClampToEdge;
  TTextureStyles Style;
  TAlphaColorF BorderColor{0, 0, 0, 0};
  // With it, Assign keeps Components, Format and DataType.
  bool ProtectFormatSettings = false;
  Integer MipMapLevels = 0;

  TPixelFormatEx Components() const { return FComponents; }
  void SetComponents(TPixelFormatEx AValue);
  TPixelFormatEx Format() const { return FFormat; }
  // Only the base formats (RGB, RGBA, BGR, BGRA, L, LA, Alpha, R,
  // RedInteger, RG, RGInteger, RGBInteger, RGBAInteger, StencilIndex, Depth,
  // DepthStencil); others raise "invalid texture format". The bitmap's
  // image takes a platform format of the same pixel size.
  void SetFormat(TPixelFormatEx AValue);
  TKorvaneTextureDataType DataType() const { return FDataType; }
  void SetDataType(TKorvaneTextureDataType AValue);
  TKorvaneCubeMapFace AttachedCubeMapFace() const { return FAttachedCubeMapFace; }
  // Also the texture's face when it exists.
  void SetAttachedCubeMapFace(TKorvaneCubeMapFace AValue);
  Integer Depth() const { return FDepth; }
  // The depth, then the platform bitmap's size.
  void Set3DSize(Integer AWidth, Integer AHeight, Integer ADepth);

  // Settings changed between the two are validated once, at the outermost
  // EndSetup; an EndSetup without BeginSetup does nothing.
  void BeginSetup() { ++FSetupCount; }
  void EndSetup();
  // (Re)allocates the CPU buffer for the settings: none for 3D textures,
  // arrays and render targets (the GPU draws those; their storage is made
  // at first use), none when the platform bitmap's own pixels are what is needed
  // (a buffer no longer needed is released), else channel size x pixel
  // bytes of Format x width x height. An unknown data type raises
  // "failed to retrieve datatype size - unknown datatype".
  virtual void ValidateBuffer();
  const void* Buffer() const { return FBuffer ? FBuffer->data() : nullptr; }
  void* Buffer() { return FBuffer ? FBuffer->data() : nullptr; }
  Int64 BufferSize() const { return FBuffer ? static_cast<Int64>(FBuffer->size()) : 0; }
  const std::shared_ptr<TBytes>& SharedBuffer() const { return FBuffer; }

  // ATexture's internal format, transfer format and type as GL values: a
  // framework texture's own, else those of RGBA8, BGRA and unsigned bytes.
  static void GetFormatAndType(const TTexture* ATexture, Cardinal& AComps, Cardinal& AFormat, Cardinal& ADataType);

  // The bitmap's texture (made through the context when missing); raises
  // EInvalidCast when it is not a framework texture.
  TKorvaneTexture* KorvaneTexture();
  // The bitmap's texture when it exists with a GPU texture, else nullptr.
  TTexture* TextureReference() const;
  // Frees the bitmap's texture and takes AValue as its own (freed with the
  // bitmap like a texture it made); UnsetTextureReference frees it and
  // leaves the bitmap without one.
  void SetTextureReference(TTexture* AValue);
  void UnsetTextureReference();
  // A cube-map bitmap's face from a texture bitmap: a framework one's
  // texture and CPU buffer, any other's mapped pixels; anything else is
  // ignored.
  void UpdateCubeMapFace(TKorvaneCubeMapFace ASide, TBitmap* ABitmap);

  // Compression of texture bitmaps is reserved: its members exist for their
  // users and change nothing (the flag stays false, the owned compressed data
  // stays empty, recompressing and decompressing only take the bitmap's lock).
  bool IsCompressed() const { return false; }
  void SetIsCompressed(bool) {}
  TMemoryStream* CompressedData() const { return FCompressedData.get(); }
  Integer IsDecompressing() const { return FIsDecompressing; }
  void ClearAfterCompression() {}
  void Recompress() { std::lock_guard<std::recursive_mutex> lock(FLock); }
  void Decompress() { std::lock_guard<std::recursive_mutex> lock(FLock); }

  // From a framework texture bitmap: every setting (the formats unless
  // protected); from a framework texture: its settings; from a platform
  // texture: its style. Then the platform bitmap's own assignment. The CPU
  // buffer is never copied.
  void Assign(TPersistent* ASource) override;

  // Uploads through the GPU module: one cube face from ATexture's buffer or
  // ABits (APitch bytes a row); the whole image from ABuffer (ASize bytes);
  // layer ASlice of a 3D texture or array from ABuffer (ASize bytes).
  virtual void UpdateCubeMapFace(TKorvaneCubeMapFace ASide, TTexture* ATexture, const void* ABits, Integer APitch);
  virtual void UpdateBuffer(const void* ABuffer, Int64 ASize);
  virtual void Update3DSlice(Integer ASlice, const void* ABuffer, Int64 ASize);

 protected:
  virtual void ReleaseBuffer() { FBuffer.reset(); }
  mutable std::recursive_mutex FLock;

 private:
  TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
  TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
  TKorvaneTextureDataType FDataType = dtUnsignedByte;
  TKorvaneCubeMapFace FAttachedCubeMapFace = TKorvaneCubeMapFace::PositiveX;
  Integer FDepth = 0;
  Integer FSetupCount = 0;
  std::shared_ptr<TBytes> FBuffer;
  std::unique_ptr<TMemoryStream> FCompressedData = std::make_unique<TMemoryStream>();
  Integer FIsDecompressing = 0;
};

using TKorvaneTextureBitmapClass = TKorvaneTextureBitmap* (*)(Integer AWidth, Integer AHeight);
template <class T>
TKorvaneTextureBitmap* NewKorvaneTextureBitmap(Integer AWidth, Integer AHeight) {
  return T::Create(AWidth, AHeight);
}
// The registered texture-bitmap class (the neutral one until a GPU module
// registers its own).
extern TKorvaneTextureBitmapClass KorvaneTextureBitmapClass;
TKorvaneTextureBitmap* CreateKorvaneTextureBitmap(Integer AWidth = 0, Integer AHeight = 0);

using TKorvaneTextureClass = TKorvaneTexture* (*)();
template <class T>
TKorvaneTexture* NewKorvaneTexture() {
  return T::Create();
}
// The registered texture class (&NewKorvaneTexture<TKorvaneTexture> until a
// GPU module registers its own, and again after it unregisters).
extern TKorvaneTextureClass KorvaneTextureClass;
// A texture of the registered class.
TKorvaneTexture* CreateKorvaneTexture();

// A texture held by someone other than its maker, where the maker makes it
// anew now and then: a renderer's picture and G-buffer targets go with its
// targets on every resize and with the renderer when another takes its
// place. Before the maker frees such a texture it withdraws it (Withdraw),
// naming what the texture was by a key (the renderer's owner and the
// texture's part there); every holder of it then holds no texture, awaiting
// the key, until the maker or its successor publishes the texture it made
// for that key (Publish), which the holder takes. A key whose owner goes
// away is given as nullptr: the holders of the texture then hold nothing
// for good. Withdrawing and publishing are the makers' (main thread); a
// holder may be made, set and freed on any thread. A texture freed by
// anyone else (a program that set one it made) reads as none once freed.
class TFollowedTexture {
 public:
  TFollowedTexture() { Link(); }
  explicit TFollowedTexture(TTexture* ATexture) : FTexture(ATexture) { Link(); }
  // The same texture, awaiting the same key.
  TFollowedTexture(const TFollowedTexture& AOther);
  TFollowedTexture& operator=(const TFollowedTexture& AOther);
  ~TFollowedTexture() { Unlink(); }

  // The texture held while it lives.
  TTexture* Get() const;
  // Holds ATexture (nullptr: none), awaiting nothing.
  void Set(TTexture* ATexture);
  // Whether the texture held was withdrawn and its key not published since.
  bool Awaiting() const { return FKeyOwner != nullptr; }
  // Holding no living texture and awaiting none.
  bool Empty() const;

  static void Withdraw(const TTexture* ATexture, const void* AKeyOwner, Integer AKeyPart);
  static void Publish(const void* AKeyOwner, Integer AKeyPart, TTexture* ATexture);

 private:
  void Link();
  void Unlink();
  TTexture* FTexture = nullptr;
  TLifeWatch FLife;                 // FTexture's
  const void* FKeyOwner = nullptr;  // compared only, never used
  Integer FKeyPart = 0;
  TFollowedTexture* FPrior = nullptr;
  TFollowedTexture* FNext = nullptr;
};

}  // namespace Korvane
