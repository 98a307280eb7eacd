/*
 * Keeps a texture description in step with its GPU object, and a bitmap in step with its texture.
 * FHandle decides what happens: 0 means there is no GPU object, so Initialize may make one and
 * Finalize has nothing to do. Changing the size or format drops the GPU object, and a later
 * Initialize or UpdateTexture makes it again. GPU work goes through the default context class, and
 * without one these steps make and upload nothing.
 */
#include "platform/graphics/Texture.h"

#include <utility>

#include "platform/graphics/Context3D.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TTexture, "Korvane.Platform.Texture",
                        [](auto& B) { B.template Implements<ITextureAccess>(); })
KORVANE_IMPLEMENT_CLASS(TTextureBitmap, "Korvane.Platform.Texture")

// ---- TTexture ----

void TTexture::SetSize(Integer AWidth, Integer AHeight) {
  // Negative sizes become 0: -5 by 10 is stored as 0 by 10, which counts as empty.
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (AWidth == FWidth && AHeight == FHeight) return;
  // Runs before the fields change, so the context class still sees the old size while it frees the
  // texture.
  Finalize();
  FWidth = AWidth;
  FHeight = AHeight;
}

void TTexture::SetPixelFormat(TPixelFormat AValue) {
  if (AValue == FPixelFormat) return;
  Finalize();
  FPixelFormat = AValue;
}

void TTexture::SetTextureScale(Single AValue) {
  if (AValue > 0) FTextureScale = AValue;
}

void TTexture::Initialize() {
  if (FHandle != 0 || IsEmpty()) return;
  if (const TContextClass* contextClass = TContextManager::DefaultContextClass())
    contextClass->DoInitializeTexture(this);
}

void TTexture::Finalize() {
  if (FHandle == 0) return;
  if (const TContextClass* contextClass = TContextManager::DefaultContextClass())
    contextClass->DoFinalizeTexture(this);
  FHandle = 0;
}

void TTexture::UpdateTexture(const void* ABits, Integer APitch) {
  if (IsEmpty()) return;
  Initialize();
  // Still 0 when there is no context class or it supplied no handle; the pixels are then dropped.
  if (FHandle == 0) return;
  if (const TContextClass* contextClass = TContextManager::DefaultContextClass())
    contextClass->DoUpdateTexture(this, ABits, APitch);
}

void TTexture::Assign(TPersistent* ASource) {
  if (ASource == this) return;
  if (auto* texture = dynamic_cast<TTexture*>(ASource)) {
    // The setters free this texture's GPU object if size or format differs; if both match, the
    // existing handle is kept.
    SetSize(texture->FWidth, texture->FHeight);
    SetPixelFormat(texture->FPixelFormat);
    FStyle = texture->FStyle;
    FMinFilter = texture->FMinFilter;
    FMagFilter = texture->FMagFilter;
    FTextureScale = texture->FTextureScale;
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(ASource)) {
    SetSize(bitmap->Width(), bitmap->Height());
    SetPixelFormat(bitmap->PixelFormat());
    FTextureScale = bitmap->BitmapScale();
    // Pixels never made are all 0: nothing to upload, and the GPU texture
    // is made at first use.
    TBitmapData data;
    if (bitmap->HasPixels() && bitmap->Map(TMapAccess::Read, data)) {
      try {
        UpdateTexture(data.Data, data.Pitch);
      } catch (...) {
        // The bitmap must not stay mapped when the upload throws.
        bitmap->Unmap(data);
        throw;
      }
      bitmap->Unmap(data);
    }
    return;
  }
  inherited::Assign(ASource);
}

void TTexture::AssignTo(TPersistent* ADest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(ADest)) {
    bitmap->SetSize(FWidth, FHeight);
    bitmap->SetBitmapScale(FTextureScale);
    return;
  }
  inherited::AssignTo(ADest);
}

void TTexture::BeforeDestruction() {
  Finalize();
  inherited::BeforeDestruction();
}

// ---- TTextureBitmap ----

TTexture* TTextureBitmap::Texture() {
  // A failed attempt leaves FTexture null, so the next call tries again.
  if (!FTexture && !IsEmpty()) {
    if (const TContextClass* contextClass = TContextManager::DefaultContextClass())
      FTexture = contextClass->DoBitmapToTexture(this);
  }
  return FTexture;
}

void TTextureBitmap::ReleaseTexture() { FreeAndNil(FTexture); }

void TTextureBitmap::BitmapChanged() {
  if (FTexture) {
    // A texture of another size is freed, not resized; Texture() makes a new one on demand.
    if (FTexture->Width() != Width() || FTexture->Height() != Height() || IsEmpty()) {
      ReleaseTexture();
    } else if (!IsMapped()) {
      // as_const selects the const overload of Bits. The upload is skipped while the bitmap is
      // mapped.
      FTexture->UpdateTexture(std::as_const(*this).Bits(), BytesPerLine());
    }
  }
  inherited::BitmapChanged();
}

void TTextureBitmap::BeforeDestruction() {
  ReleaseTexture();
  inherited::BeforeDestruction();
}

}  // namespace Korvane::Platform
