// A material's named texture slots, in two parallel collections: the bitmap
// pool of the material source (each slot a texture bitmap with the settings
// under which it becomes a GPU texture and under which the shaders see it)
// and the texture pool of the material (the same slots reduced to what
// drawing needs, each holding the GPU texture). Slot names are the shader
// variable names the textures are bound under, so they must be identifiers.
//
// A pool holds at most MaxPoolTextures slots, whichever way slots are added
// (in code, by assignment or by reading a stored form): the shader data
// block has that many texture entries.
#pragma once

#include <string>
#include <string_view>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "platform/graphics/Colors.h"
#include "platform/graphics/Shaders.h"
#include "platform/graphics/Texture.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Collections.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Events.h"

namespace Korvane {

KORVANE_ENUM(TKorvaneTextureKind, "Texture2D", "Texture3D", "CubeMap", "ImageTexture3D", "Array2D")
KORVANE_ENUM(TKorvaneTextureWrap, "Clamp", "ClampToEdge", "ClampToBorder", "Repeated", "MirroredRepeat")
KORVANE_ENUM(TKorvaneTextureDataType, "dtByte", "dtUnsignedByte", "dtShort", "dtUnsignedShort", "dtInt",
             "dtUnsignedInt", "dtFloat", "dtHalfFloat", "dt2Bytes", "dt3Bytes", "dt4Bytes", "dtDouble")
KORVANE_ENUM(TPixelFormatEx, "None", "RGB", "RGBA", "BGR", "BGRA", "RGBA16", "BGR_565", "BGRA4", "BGR4", "BGR5_A1",
             "BGR5", "BGR10_A2", "RGB10_A2", "L", "LA", "LA4", "L16", "Alpha", "R16F", "RG16F", "RGBA16F", "R32F",
             "RG32F", "RGBA32F", "R", "R8", "R8_SNORM", "RedInteger", "R8UI", "R8I", "R16UI", "R16I", "R32UI", "R32I",
             "RG", "RG8", "RG8_SNORM", "RGInteger", "RG8UI", "RG8I", "RG16UI", "RG16I", "RG32UI", "RG32I", "RGB8",
             "SRGB8", "RGB565", "RGB8_SNORM", "R11F_G11F_B10F", "RGB9_E5", "RGB16F", "RGB32F", "RGBInteger",
             "RGB8UI", "RGB8I", "RGB16UI", "RGB16I", "RGB32UI", "RGB32I", "RGBA8", "SRGB8_ALPHA8", "RGBA8_SNORM",
             "RGB5_A1", "RGBA4", "RGBAInteger", "RGBA8UI", "RGBA8I", "RGB10_A2UI", "RGBA16UI", "RGBA16I", "RGBA32I",
             "RGBA32UI", "StencilIndex", "Depth", "Depth16", "Depth24", "Depth32", "Depth24Stencil8",
             "Depth32Stencil8", "DepthStencil")

// The kind of shadow-map sampling a material uses.
enum class TKorvaneShadowMethod { ShadowMapping, VarianceShadowMapping };
KORVANE_ENUM(TKorvaneShadowMethod, "ShadowMapping", "VarianceShadowMapping")

// The most slots a pool holds: the texture entries of the shader data block.
inline constexpr Integer MaxPoolTextures = 16;

// Whether AName can stand in shader text as a variable name: a letter or
// "_" first, then letters, digits and "_" (ASCII only).
bool IsValidTextureSlotName(std::string_view AName);

// The settings a slot of either pool carries besides its image.
struct TKorvanePoolEntrySettings {
  std::string Name;
  TPointF Tiling{1, 1};
  bool IsDynamic = false;
  bool IgnoreInArray = false;
  TContextShaderKind ShaderKind = TContextShaderKind::PixelShader;
  TKorvaneTextureKind TextureKind = TKorvaneTextureKind::Texture2D;
  TPixelFormatEx InternalFormat = TPixelFormatEx::None;
  TPixelFormatEx Format = TPixelFormatEx::None;
  TKorvaneTextureDataType DataType = dtByte;
  TKorvaneTextureWrap Wrapping[3] = {TKorvaneTextureWrap::Clamp, TKorvaneTextureWrap::Clamp,
                                     TKorvaneTextureWrap::Clamp};
  TTextureFilter MinMagFilter[2] = {TTextureFilter::Linear, TTextureFilter::Linear};
  TAlphaColorF BorderColor{0, 0, 0, 0};
};

// A slot of a material's texture pool: the GPU texture (not owned) and how
// the shaders see it.
class TKorvaneTexturePoolEntry : public TCollectionItem {
  KORVANE_CLASS(TKorvaneTexturePoolEntry, TCollectionItem)
 public:
  // Raises the pool-limit error when ACollection is a full texture pool.
  explicit TKorvaneTexturePoolEntry(TCollection* ACollection);

  const std::string& Name() const { return FSettings.Name; }
  void SetName(const std::string& AValue) { FSettings.Name = AValue; }
  const TPointF& Tiling() const { return FSettings.Tiling; }
  void SetTiling(const TPointF& AValue) { FSettings.Tiling = AValue; }
  // A texture a renderer publishes (a G-buffer target) is followed across
  // the renderer's rebuilds (TFollowedTexture).
  TTexture* Texture() const { return FTexture.Get(); }
  void SetTexture(TTexture* AValue) { FTexture.Set(AValue); }
  // Filled by a render pass: the material does not bind it from the pool.
  bool IsDynamic() const { return FSettings.IsDynamic; }
  void SetIsDynamic(bool AValue) { FSettings.IsDynamic = AValue; }
  // Declared under its own name also when the pool is declared as an array.
  bool IgnoreInArray() const { return FSettings.IgnoreInArray; }
  void SetIgnoreInArray(bool AValue) { FSettings.IgnoreInArray = AValue; }
  TContextShaderKind ShaderKind() const { return FSettings.ShaderKind; }
  void SetShaderKind(TContextShaderKind AValue) { FSettings.ShaderKind = AValue; }
  TKorvaneTextureKind TextureKind() const { return FSettings.TextureKind; }
  TPixelFormatEx InternalFormat() const { return FSettings.InternalFormat; }
  TPixelFormatEx Format() const { return FSettings.Format; }
  TKorvaneTextureDataType DataType() const { return FSettings.DataType; }
  TKorvaneTextureWrap Wrap(Integer AAxis) const { return FSettings.Wrapping[AAxis]; }
  TTextureFilter MinFilter() const { return FSettings.MinMagFilter[0]; }
  TTextureFilter MagFilter() const { return FSettings.MinMagFilter[1]; }
  const TAlphaColorF& BorderColorF() const { return FSettings.BorderColor; }
  const TKorvanePoolEntrySettings& Settings() const { return FSettings; }

  virtual TAlphaColor BorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }
  virtual void SetBorderColor(TAlphaColor AValue) { FSettings.BorderColor = TAlphaColorF::Create(AValue); }
  // Stores the four values, nothing else.
  virtual void SetPixelFormat(TKorvaneTextureKind AKind, TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
                              TKorvaneTextureDataType ADataType);

 protected:
  friend class TKorvaneBitmapPoolEntry;
  std::string GetDisplayName() const override { return FSettings.Name; }
  void SetDisplayName(const std::string& AValue) override { FSettings.Name = AValue; }
  // To another texture pool entry: every setting and the texture.
  void AssignTo(TPersistent* ADest) override;

  TKorvanePoolEntrySettings FSettings;
  TFollowedTexture FTexture;
};

class TKorvaneTexturePool : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneTexturePool, TOwnedCollection)
 public:
  explicit TKorvaneTexturePool(TPersistent* AOwner);

  TKorvaneTexturePoolEntry* Items(int AIndex) const {
    return static_cast<TKorvaneTexturePoolEntry*>(TOwnedCollection::Items(AIndex));
  }
  TKorvaneTexturePoolEntry* Add() { return static_cast<TKorvaneTexturePoolEntry*>(TOwnedCollection::Add()); }
  // The plain entries (neither dynamic nor ignored in the array) form one
  // sampler array "PoolTexture" in the shaders.
  bool DeclareAsArray() const { return FDeclareAsArray; }
  void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }
  // The first entry holding that very texture object, -1 when none.
  Integer IndexOfTexture(const TTexture* ATexture) const;

 private:
  bool FDeclareAsArray = false;
};

// A slot of a material source's bitmap pool: an owned texture bitmap and its
// settings. Changes of the settings or of the bitmap's image notify the pool
// (OnUpdate).
class TKorvaneBitmapPoolEntry : public TCollectionItem {
  KORVANE_CLASS(TKorvaneBitmapPoolEntry, TCollectionItem)
 public:
  // Raises the pool-limit error when ACollection is a full bitmap pool.
  explicit TKorvaneBitmapPoolEntry(TCollection* ACollection);
  ~TKorvaneBitmapPoolEntry() override;

  const std::string& Name() const { return FSettings.Name; }
  // Raises "invalid texture slot name "%s"" for a name that is no identifier
  // (an empty name is allowed: such a slot is never declared).
  void SetName(const std::string& AValue);
  const TPointF& Tiling() const { return FSettings.Tiling; }
  virtual void SetTiling(const TPointF& AValue);
  virtual Single GetTiling(Integer AIndex) const;
  virtual void SetTiling(Integer AIndex, Single AValue);
  Single TilingX() const { return GetTiling(0); }
  void SetTilingX(Single AValue) { SetTiling(0, AValue); }
  Single TilingY() const { return GetTiling(1); }
  void SetTilingY(Single AValue) { SetTiling(1, AValue); }
  bool IsDynamic() const { return FSettings.IsDynamic; }
  void SetIsDynamic(bool AValue) { FSettings.IsDynamic = AValue; }
  bool IgnoreInArray() const { return FSettings.IgnoreInArray; }
  void SetIgnoreInArray(bool AValue) { FSettings.IgnoreInArray = AValue; }
  TContextShaderKind ShaderKind() const { return FSettings.ShaderKind; }
  void SetShaderKind(TContextShaderKind AValue) { FSettings.ShaderKind = AValue; }
  bool ProtectFormatSettings() const { return FProtectFormatSettings; }
  void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }

  virtual TKorvaneTextureKind TextureKind() const { return FSettings.TextureKind; }
  virtual void SetTextureKind(TKorvaneTextureKind AValue);
  virtual TPixelFormatEx Format() const { return FSettings.Format; }
  virtual void SetFormat(TPixelFormatEx AValue);
  virtual TPixelFormatEx InternalFormat() const { return FSettings.InternalFormat; }
  // Also moves Format to the transfer format compatible with the new one.
  virtual void SetInternalFormat(TPixelFormatEx AValue);
  virtual TKorvaneTextureDataType DataType() const { return FSettings.DataType; }
  virtual void SetDataType(TKorvaneTextureDataType AValue);
  virtual TKorvaneTextureWrap WrapS() const { return FSettings.Wrapping[0]; }
  virtual void SetWrapS(TKorvaneTextureWrap AValue);
  virtual TKorvaneTextureWrap WrapT() const { return FSettings.Wrapping[1]; }
  virtual void SetWrapT(TKorvaneTextureWrap AValue);
  virtual TKorvaneTextureWrap WrapR() const { return FSettings.Wrapping[2]; }
  virtual void SetWrapR(TKorvaneTextureWrap AValue);
  virtual TTextureFilter MinFilter() const { return FSettings.MinMagFilter[0]; }
  virtual void SetMinFilter(TTextureFilter AValue);
  virtual TTextureFilter MagFilter() const { return FSettings.MinMagFilter[1]; }
  virtual void SetMagFilter(TTextureFilter AValue);
  virtual TAlphaColor BorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }
  virtual void SetBorderColor(TAlphaColor AValue);
  const TAlphaColorF& BorderColorF() const { return FSettings.BorderColor; }

  TKorvaneTextureBitmap* Bitmap() const { return FBitmap; }
  // The owned bitmap takes over the given one's image and settings.
  virtual void SetBitmap(TKorvaneTextureBitmap* AValue);

  // Tells the pool (OnUpdate) that the entry changed.
  virtual void NotifyUpdate();
  virtual void GetPixelFormat(TPixelFormatEx& AInternalFormat, TPixelFormatEx& AFormat,
                              TKorvaneTextureDataType& ADataType) const;
  // Nothing when the bitmap holds an image in the same three formats (the
  // kind is not compared); else stores the five values, sets them on the
  // bitmap in one setup bracket and notifies.
  virtual void SetPixelFormat(TKorvaneTextureKind AKind, TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
                              TKorvaneTextureDataType ADataType, bool AProtectFormatSettings);
  // The same test and stores, without touching the bitmap or notifying.
  virtual void SetPixelFormatNoUpdate(TKorvaneTextureKind AKind, TPixelFormatEx AInternalFormat,
                                      TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType,
                                      bool AProtectFormatSettings);
  // One wrap for all three axes; the bitmap's R wrap only for the layered
  // kinds (3D, image 3D, 2D array). No notification.
  void SetTextureWrapping(TKorvaneTextureWrap AWrap);
  // The bitmap's R wrap only for Texture3D and ImageTexture3D. No
  // notification.
  void SetTextureWrapping(TKorvaneTextureWrap AWrapS, TKorvaneTextureWrap AWrapT, TKorvaneTextureWrap AWrapR);
  void SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag);
  void SetExtendedProperties(TKorvaneTextureWrap AWrapS, TKorvaneTextureWrap AWrapT, TKorvaneTextureWrap AWrapR,
                             TTextureFilter AMin, TTextureFilter AMag, TAlphaColor ABorder, TTextureStyles AStyles);

 protected:
  void Construct() override;
  std::string GetDisplayName() const override { return FSettings.Name; }
  void SetDisplayName(const std::string& AValue) override { SetName(AValue); }
  // To a texture pool entry: the settings and the bitmap's texture (made
  // from its image when it has none); to a bitmap pool entry: the settings,
  // the bitmap's image and ProtectFormatSettings. Fields only: no
  // notification, no reconfiguration of the destination's bitmap.
  void AssignTo(TPersistent* ADest) override;
  // Kind, internal format, format and data type onto the bitmap, in one
  // setup bracket.
  void ReconfigureBitmap();

 private:
  void BitmapChanged(TObject* ASender);
  // Runs AChange on the bitmap in one setup bracket; the bitmap's own change
  // notifications are held back meanwhile (the setter notifies once).
  template <class F>
  void SetupBitmap(F AChange);
  bool FInSetup = false;

  TKorvanePoolEntrySettings FSettings;
  TKorvaneTextureBitmap* FBitmap = nullptr;
  bool FProtectFormatSettings = false;
};

class TKorvaneBitmapPool : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneBitmapPool, TOwnedCollection)
 public:
  explicit TKorvaneBitmapPool(TPersistent* AOwner);

  TKorvaneBitmapPoolEntry* Items(int AIndex) const {
    return static_cast<TKorvaneBitmapPoolEntry*>(TOwnedCollection::Items(AIndex));
  }
  TKorvaneBitmapPoolEntry* Add() { return static_cast<TKorvaneBitmapPoolEntry*>(TOwnedCollection::Add()); }
  bool DeclareAsArray() const { return FDeclareAsArray; }
  void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }
  // Told with the entry as sender whenever an entry changes or is added,
  // and with the pool as sender once entries have left it.
  TNotifyEvent OnUpdate;
  // Told with the entry as sender just before an entry leaves the pool by
  // any road (Delete, Clear, assignment, freeing the entry), while its
  // bitmap and GPU texture still exist.
  TNotifyEvent OnRemoving;

  // Keeps the first MaxPoolTextures entries of a larger pool.
  void Assign(TPersistent* ASource) override;

 protected:
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override;
  void Update(TCollectionItem* AItem) override;

 private:
  bool FDeclareAsArray = false;
  bool FRemoved = false;
};

// Fills ATextures from ABitmaps: cleared, then one entry per bitmap entry in
// order, assigned from it.
void CopyBitmapPool(TKorvaneBitmapPool* ABitmaps, TKorvaneTexturePool* ATextures);

}  // namespace Korvane
