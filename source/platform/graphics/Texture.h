// GPU textures and texture bitmaps.
//
// A TTexture describes a texture (size, pixel format, style, filters) and
// holds the GPU object once the context class made it (Initialize). The
// context class fills and frees it (UpdateTexture, Finalize) and hands it its
// GPU handle through ITextureAccess. A TTextureBitmap is a bitmap whose
// pixels also live in a texture, made on first use and refreshed after every
// change of the bitmap.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/objects/Object.h"
#include "platform/objects/Persistent.h"
#include "platform/graphics/PixelFormats.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

enum class TTextureStyle { MipMaps, Dynamic, RenderTarget, Volatile };
KORVANE_ENUM(TTextureStyle, "MipMaps", "Dynamic", "RenderTarget", "Volatile")
using TTextureStyles = TSet<TTextureStyle>;

enum class TTextureFilter { Nearest, Linear };
KORVANE_ENUM(TTextureFilter, "Nearest", "Linear")

// How a context class gives a texture its GPU handle and private data.
class ITextureAccess {
  KORVANE_INTERFACE(ITextureAccess, "{8C1E5A52-4F0B-4C55-9D1B-2E0A6B7F3C41}")
 public:
  virtual void SetHandle(NativeUInt AValue) = 0;
  virtual void* TextureData() const = 0;
  virtual void SetTextureData(void* AValue) = 0;
};

class TTexture : public TInterfacedPersistent, public ITextureAccess {
  KORVANE_CLASS(TTexture, TInterfacedPersistent)
 public:
  TTexture() = default;

  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  // Changing the size frees the GPU texture (made again by Initialize).
  void SetSize(Integer AWidth, Integer AHeight);
  void SetWidth(Integer AValue) { SetSize(AValue, FHeight); }
  void SetHeight(Integer AValue) { SetSize(FWidth, AValue); }
  bool IsEmpty() const { return FWidth <= 0 || FHeight <= 0; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat AValue);
  Integer BytesPerPixel() const { return PixelFormatBytes(FPixelFormat); }
  TTextureStyles Style() const { return FStyle; }
  void SetStyle(TTextureStyles AValue) { FStyle = AValue; }
  TTextureFilter MinFilter() const { return FMinFilter; }
  void SetMinFilter(TTextureFilter AValue) { FMinFilter = AValue; }
  TTextureFilter MagFilter() const { return FMagFilter; }
  void SetMagFilter(TTextureFilter AValue) { FMagFilter = AValue; }
  // Pixels per logical unit (above 0).
  Single TextureScale() const { return FTextureScale; }
  void SetTextureScale(Single AValue);

  // The GPU texture (0 while there is none).
  NativeUInt Handle() const { return FHandle; }
  // Makes the GPU texture through the default context class when there is
  // none and the texture is not empty.
  void Initialize();
  // Frees the GPU texture.
  void Finalize();
  // Uploads pixels of the texture's format, rows APitch bytes apart (made
  // first when needed).
  void UpdateTexture(const void* ABits, Integer APitch);

  // From a TTexture: size, format, style, filters and scale (the GPU object
  // is not shared). From a TBitmap: its size and scale, format BGRA, and its
  // pixels uploaded.
  void Assign(TPersistent* ASource) override;

  // ITextureAccess
  void SetHandle(NativeUInt AValue) override { FHandle = AValue; }
  void* TextureData() const override { return FTextureData; }
  void SetTextureData(void* AValue) override { FTextureData = AValue; }

  void BeforeDestruction() override;

 protected:
  // To a TBitmap: the texture's size and scale; the GPU image is not read
  // back, so the pixels are transparent black.
  void AssignTo(TPersistent* ADest) override;

  Integer FWidth = 0;
  Integer FHeight = 0;
  TPixelFormat FPixelFormat = TPixelFormat::BGRA;
  TTextureStyles FStyle{TTextureStyle::Dynamic};
  TTextureFilter FMinFilter = TTextureFilter::Linear;
  TTextureFilter FMagFilter = TTextureFilter::Linear;
  Single FTextureScale = 1;
  NativeUInt FHandle = 0;
  void* FTextureData = nullptr;
};

class TTextureBitmap : public TBitmap {
  KORVANE_CLASS(TTextureBitmap, TBitmap)
 public:
  TTextureBitmap() = default;
  TTextureBitmap(Integer AWidth, Integer AHeight) : TBitmap(AWidth, AHeight) {}

  // The bitmap's texture, made on first use by the default context class
  // (its BitmapToTexture step) from the bitmap's pixels. nullptr for an
  // empty bitmap.
  TTexture* Texture();
  // Whether the texture exists (without making it).
  bool HasTexture() const { return FTexture != nullptr; }
  // Frees the texture (made again on next use).
  virtual void ReleaseTexture();

  void BeforeDestruction() override;

 protected:
  // Uploads the changed pixels to the texture (freeing it when the size
  // changed), then the base's change notification.
  void BitmapChanged() override;
  TTexture* FTexture = nullptr;
};

}  // namespace Korvane::Platform
