/*
 * Implements the two parallel pools of texture slots: bitmap entries that own an image with its
 * settings, and texture entries that only refer to a GPU texture. A setter on a bitmap entry
 * stores into FSettings, pushes the value to the owned bitmap where the bitmap has a counterpart,
 * then reports through NotifyUpdate to the pool's OnUpdate. Bitmap changes made from outside reach
 * the same event through BitmapChanged, which the FInSetup flag silences while the entry itself is
 * at work. CopyBitmapPool carries the slots over to a texture pool by way of the bitmap entry's
 * AssignTo. Handlers may free the pool or the entry, so firing an event comes last or is followed
 * by a life check.
 */
#include "lib/materials/Korvane.Material.Pools.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneTexturePoolEntry, "Korvane.Material.Pools")
KORVANE_IMPLEMENT_CLASS(TKorvaneTexturePool, "Korvane.Material.Pools")
KORVANE_IMPLEMENT_CLASS(TKorvaneBitmapPoolEntry, "Korvane.Material.Pools",
                        [](TClassBuilder<TKorvaneBitmapPoolEntry>& B) {
                          using E = TKorvaneBitmapPoolEntry;
                          B.Property("Name", &E::Name, &E::SetName).Default("");
                          B.Property("TilingX", &E::TilingX, &E::SetTilingX).Default(1.0f);
                          B.Property("TilingY", &E::TilingY, &E::SetTilingY).Default(1.0f);
                          B.Property("IsDynamic", &E::IsDynamic, &E::SetIsDynamic).Default(false);
                          B.Property("IgnoreInArray", &E::IgnoreInArray, &E::SetIgnoreInArray).Default(false);
                          B.Property("ShaderKind", &E::ShaderKind, &E::SetShaderKind)
                              .Default(TContextShaderKind::PixelShader);
                          B.Property("TextureKind", &E::TextureKind, &E::SetTextureKind)
                              .Default(TKorvaneTextureKind::Texture2D);
                          // InternalFormat stands ahead of Format because its setter also rewrites
                          // Format. Applied in this order, an explicit Format value has the last
                          // word; the other way round it could be replaced. These defaults for the
                          // two formats and DataType equal what the entry's constructor stores, so
                          // the two places have to change together.
                          B.Property("InternalFormat", &E::InternalFormat, &E::SetInternalFormat)
                              .Default(TPixelFormatEx::RGBA8);
                          B.Property("Format", &E::Format, &E::SetFormat).Default(TPixelFormatEx::BGRA);
                          B.Property("DataType", &E::DataType, &E::SetDataType).Default(dtUnsignedByte);
                          B.Property("WrapS", &E::WrapS, &E::SetWrapS).Default(TKorvaneTextureWrap::Clamp);
                          B.Property("WrapT", &E::WrapT, &E::SetWrapT).Default(TKorvaneTextureWrap::Clamp);
                          B.Property("WrapR", &E::WrapR, &E::SetWrapR).Default(TKorvaneTextureWrap::Clamp);
                          B.Property("MinFilter", &E::MinFilter, &E::SetMinFilter).Default(TTextureFilter::Linear);
                          B.Property("MagFilter", &E::MagFilter, &E::SetMagFilter).Default(TTextureFilter::Linear);
                          B.Property("BorderColor", &E::BorderColor, &E::SetBorderColor).Default(TAlphaColor{0});
                          B.Property("ProtectFormatSettings", &E::ProtectFormatSettings,
                                     &E::SetProtectFormatSettings)
                              .Default(false);
                          // The slot's image is stored with the slot.
                          B.Property("Bitmap", &E::Bitmap, &E::SetBitmap);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneBitmapPool, "Korvane.Material.Pools", [](TClassBuilder<TKorvaneBitmapPool>& B) {
  B.Property("DeclareAsArray", &TKorvaneBitmapPool::DeclareAsArray, &TKorvaneBitmapPool::SetDeclareAsArray)
      .Default(false);
})

namespace {

[[noreturn]] void RaisePoolFull() {
  throw Exception::CreateFmt("failed to add bitmap to pool - maximum number of textures in pool reached = %d",
                             {MaxPoolTextures});
}

// Array2D is not counted here; the one-argument SetTextureWrapping tests for it separately.
bool IsLayeredKind(TKorvaneTextureKind AKind) {
  return AKind == TKorvaneTextureKind::Texture3D || AKind == TKorvaneTextureKind::ImageTexture3D;
}

}  // namespace

bool IsValidTextureSlotName(std::string_view AName) {
  // The empty test has to come first, since AName[0] and begin() + 1 both need at least one
  // character.
  if (AName.empty()) return false;
  auto letter = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_'; };
  if (!letter(AName[0])) return false;
  // Explicit ranges keep the result independent of the locale. "_map2" passes, while "2map" fails
  // on its first character and "map-2" on the "-".
  return std::all_of(AName.begin() + 1, AName.end(), [&](char C) { return letter(C) || (C >= '0' && C <= '9'); });
}

// ---------------------------------------------------------------------------
// TKorvaneTexturePoolEntry

TKorvaneTexturePoolEntry::TKorvaneTexturePoolEntry(TCollection* ACollection) : TCollectionItem(ACollection) {
  // The new entry has not joined yet, so Count() is the number already present: with 15 the entry
  // becomes the sixteenth, with 16 the constructor raises. For a null collection or one of another
  // type the cast gives null and no limit applies.
  if (dynamic_cast<TKorvaneTexturePool*>(ACollection) && ACollection->Count() >= MaxPoolTextures) RaisePoolFull();
}

void TKorvaneTexturePoolEntry::SetPixelFormat(TKorvaneTextureKind AKind, TPixelFormatEx AInternalFormat,
                                              TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType) {
  FSettings.TextureKind = AKind;
  FSettings.InternalFormat = AInternalFormat;
  FSettings.Format = AFormat;
  FSettings.DataType = ADataType;
}

// The fields are written directly, so none of the destination's virtual setters run. Any other
// kind of destination is left to the base class.
void TKorvaneTexturePoolEntry::AssignTo(TPersistent* ADest) {
  if (auto* dest = dynamic_cast<TKorvaneTexturePoolEntry*>(ADest)) {
    dest->FSettings = FSettings;
    dest->FTexture = FTexture;
    return;
  }
  TCollectionItem::AssignTo(ADest);
}

// ---------------------------------------------------------------------------
// TKorvaneTexturePool

TKorvaneTexturePool::TKorvaneTexturePool(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TKorvaneTexturePoolEntry::ClassInfo()) {}

// Compares object identity, not content. A null argument therefore finds the first entry that has
// no texture.
Integer TKorvaneTexturePool::IndexOfTexture(const TTexture* ATexture) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Texture() == ATexture) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// TKorvaneBitmapPoolEntry

TKorvaneBitmapPoolEntry::TKorvaneBitmapPoolEntry(TCollection* ACollection) : TCollectionItem(ACollection) {
  if (dynamic_cast<TKorvaneBitmapPool*>(ACollection) && ACollection->Count() >= MaxPoolTextures) RaisePoolFull();
  // The settings struct starts with None for both formats and dtByte; a bitmap entry needs a
  // usable format before Construct configures its bitmap from these fields.
  FSettings.InternalFormat = TPixelFormatEx::RGBA8;
  FSettings.Format = TPixelFormatEx::BGRA;
  FSettings.DataType = dtUnsignedByte;
}

void TKorvaneBitmapPoolEntry::Construct() {
  // Joining the pool may report to a handler that frees the pool, and the
  // entry with it.
  const TLifeWatch life = Life();
  TCollectionItem::Construct();
  // If the entry was freed while joining, even storing FBitmap would write to released memory.
  if (!life.Alive()) return;
  FBitmap = CreateKorvaneTextureBitmap();
  ReconfigureBitmap();
  // Connected only after the first configuration, so that step reports nothing and the finished
  // entry is announced by the NotifyUpdate below.
  FBitmap->OnChange = TEvent<void(TObject*)>(this, &TKorvaneBitmapPoolEntry::BitmapChanged);
  NotifyUpdate();
}

TKorvaneBitmapPoolEntry::~TKorvaneBitmapPoolEntry() {
  // FBitmap is still null when Construct left early. The handler is detached before the bitmap is
  // freed so that a late change report cannot call into an entry being destroyed.
  if (FBitmap) {
    FBitmap->OnChange = {};
    FreeAndNil(FBitmap);
  }
}

void TKorvaneBitmapPoolEntry::BitmapChanged(TObject*) {
  if (!FInSetup) NotifyUpdate();
}

// Without a bitmap this does nothing, so a setter called before Construct has made one still
// stores its setting, and ReconfigureBitmap later applies the kind and formats. Calls may nest:
// only the call that found FInSetup false clears it, so an inner call does not lift the silence
// early.
template <class F>
void TKorvaneBitmapPoolEntry::SetupBitmap(F AChange) {
  if (!FBitmap) return;
  const bool outer = !FInSetup;
  FInSetup = true;
  FBitmap->BeginSetup();
  try {
    AChange(*FBitmap);
    FBitmap->EndSetup();
  } catch (...) {
    FBitmap->EndSetup();
    // The flag must be cleared on failure too, or later image changes would no longer reach the
    // pool.
    if (outer) FInSetup = false;
    throw;
  }
  if (outer) FInSetup = false;
}

// The handler may free this entry, which is why the setters make this call their last statement.
// An entry outside a bitmap pool has nobody to tell.
void TKorvaneBitmapPoolEntry::NotifyUpdate() {
  auto* pool = dynamic_cast<TKorvaneBitmapPool*>(Collection());
  if (pool) Fire(pool->OnUpdate, this, this);  // nothing follows
}

void TKorvaneBitmapPoolEntry::SetName(const std::string& AValue) {
  // Checked before anything is stored, so a rejected name leaves the old one in place and sends no
  // notification.
  if (!AValue.empty() && !IsValidTextureSlotName(AValue))
    throw Exception::CreateFmt("invalid texture slot name \"%s\"", {AValue});
  FSettings.Name = AValue;
  NotifyUpdate();
}

void TKorvaneBitmapPoolEntry::SetTiling(const TPointF& AValue) {
  FSettings.Tiling = AValue;
  NotifyUpdate();
}

// Index 0 is X and every other value means Y; no range check is made. The indexed setter follows
// the same rule.
Single TKorvaneBitmapPoolEntry::GetTiling(Integer AIndex) const {
  return AIndex == 0 ? FSettings.Tiling.X : FSettings.Tiling.Y;
}

void TKorvaneBitmapPoolEntry::SetTiling(Integer AIndex, Single AValue) {
  (AIndex == 0 ? FSettings.Tiling.X : FSettings.Tiling.Y) = AValue;
  NotifyUpdate();
}

// Applies all four values even when only one has changed, so the bitmap is set from one complete
// combination. SetPixelFormat uses the same order: kind, components, format, data type.
void TKorvaneBitmapPoolEntry::ReconfigureBitmap() {
  SetupBitmap([&](TKorvaneTextureBitmap& B) {
    B.Kind = FSettings.TextureKind;
    B.SetComponents(FSettings.InternalFormat);
    B.SetFormat(FSettings.Format);
    B.SetDataType(FSettings.DataType);
  });
}

void TKorvaneBitmapPoolEntry::SetTextureKind(TKorvaneTextureKind AValue) {
  FSettings.TextureKind = AValue;
  ReconfigureBitmap();
  NotifyUpdate();
}

void TKorvaneBitmapPoolEntry::SetFormat(TPixelFormatEx AValue) {
  FSettings.Format = AValue;
  ReconfigureBitmap();
  NotifyUpdate();
}

void TKorvaneBitmapPoolEntry::SetInternalFormat(TPixelFormatEx AValue) {
  FSettings.InternalFormat = AValue;
  // Adjusted before the bitmap is touched, so that ReconfigureBitmap passes on the new internal
  // format together with the Format chosen for it.
  FSettings.Format = TPixelFormatExHelper::CompatibleFormat(AValue, FSettings.Format);
  ReconfigureBitmap();
  NotifyUpdate();
}

void TKorvaneBitmapPoolEntry::SetDataType(TKorvaneTextureDataType AValue) {
  FSettings.DataType = AValue;
  ReconfigureBitmap();
  NotifyUpdate();
}

// Wrapping is indexed by axis: 0 for S, 1 for T, 2 for R.
void TKorvaneBitmapPoolEntry::SetWrapS(TKorvaneTextureWrap AValue) {
  FSettings.Wrapping[0] = AValue;
  SetupBitmap([&](TKorvaneTextureBitmap& B) { B.WrapS = AValue; });
  NotifyUpdate();
}

void TKorvaneBitmapPoolEntry::SetWrapT(TKorvaneTextureWrap AValue) {
  FSettings.Wrapping[1] = AValue;
  SetupBitmap([&](TKorvaneTextureBitmap& B) { B.WrapT = AValue; });
  NotifyUpdate();
}

// Passes the R wrap to the bitmap whatever the texture kind, unlike the SetTextureWrapping
// overloads, which test the kind first.
void TKorvaneBitmapPoolEntry::SetWrapR(TKorvaneTextureWrap AValue) {
  FSettings.Wrapping[2] = AValue;
  SetupBitmap([&](TKorvaneTextureBitmap& B) { B.WrapR = AValue; });
  NotifyUpdate();
}

// MinMagFilter holds the minifying filter at index 0 and the magnifying one at index 1.
void TKorvaneBitmapPoolEntry::SetMinFilter(TTextureFilter AValue) {
  FSettings.MinMagFilter[0] = AValue;
  SetupBitmap([&](TKorvaneTextureBitmap& B) { B.MinFilter = AValue; });
  NotifyUpdate();
}

void TKorvaneBitmapPoolEntry::SetMagFilter(TTextureFilter AValue) {
  FSettings.MinMagFilter[1] = AValue;
  SetupBitmap([&](TKorvaneTextureBitmap& B) { B.MagFilter = AValue; });
  NotifyUpdate();
}

void TKorvaneBitmapPoolEntry::SetBorderColor(TAlphaColor AValue) {
  // Kept as a float colour, the form the bitmap is given; BorderColor() converts it back on
  // reading.
  FSettings.BorderColor = TAlphaColorF::Create(AValue);
  SetupBitmap([&](TKorvaneTextureBitmap& B) { B.BorderColor = FSettings.BorderColor; });
  NotifyUpdate();
}

void TKorvaneBitmapPoolEntry::SetBitmap(TKorvaneTextureBitmap* AValue) {
  // There is no direct NotifyUpdate here: FInSetup is not set, so a change the bitmap reports
  // through OnChange goes on to the pool. FSettings is left as it was, and giving the entry its
  // own bitmap does nothing.
  if (FBitmap && AValue != FBitmap) FBitmap->Assign(AValue);
}

void TKorvaneBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& AInternalFormat, TPixelFormatEx& AFormat,
                                             TKorvaneTextureDataType& ADataType) const {
  AInternalFormat = FSettings.InternalFormat;
  AFormat = FSettings.Format;
  ADataType = FSettings.DataType;
}

void TKorvaneBitmapPoolEntry::SetPixelFormatNoUpdate(TKorvaneTextureKind AKind, TPixelFormatEx AInternalFormat,
                                                     TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType,
                                                     bool AProtectFormatSettings) {
  // An empty bitmap never takes this exit, so a first format is stored even when it equals the
  // defaults. With an image held in RGBA8, BGRA and dtUnsignedByte, a call that repeats those
  // three leaves the kind and the protect flag unchanged as well.
  if (FBitmap && !FBitmap->IsEmpty() && AInternalFormat == FSettings.InternalFormat &&
      AFormat == FSettings.Format && ADataType == FSettings.DataType)
    return;
  FSettings.TextureKind = AKind;
  FSettings.InternalFormat = AInternalFormat;
  FSettings.Format = AFormat;
  FSettings.DataType = ADataType;
  FProtectFormatSettings = AProtectFormatSettings;
}

void TKorvaneBitmapPoolEntry::SetPixelFormat(TKorvaneTextureKind AKind, TPixelFormatEx AInternalFormat,
                                             TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType,
                                             bool AProtectFormatSettings) {
  // The test is repeated here because the return inside SetPixelFormatNoUpdate leaves only that
  // method; without it an unchanged format would still reconfigure the bitmap and notify. It must
  // also run before that call, which overwrites the fields being compared.
  if (FBitmap && !FBitmap->IsEmpty() && AInternalFormat == FSettings.InternalFormat &&
      AFormat == FSettings.Format && ADataType == FSettings.DataType)
    return;
  SetPixelFormatNoUpdate(AKind, AInternalFormat, AFormat, ADataType, AProtectFormatSettings);
  SetupBitmap([&](TKorvaneTextureBitmap& B) {
    B.Kind = AKind;
    B.ProtectFormatSettings = AProtectFormatSettings;
    B.SetComponents(AInternalFormat);
    B.SetFormat(AFormat);
    B.SetDataType(ADataType);
  });
  NotifyUpdate();
}

void TKorvaneBitmapPoolEntry::SetTextureWrapping(TKorvaneTextureWrap AWrap) {
  // All three axes are stored whatever the kind. For Texture2D with Repeated, the settings hold
  // Repeated three times while the bitmap receives only S and T; a later AssignTo copies all
  // three.
  FSettings.Wrapping[0] = FSettings.Wrapping[1] = FSettings.Wrapping[2] = AWrap;
  SetupBitmap([&](TKorvaneTextureBitmap& B) {
    B.WrapS = AWrap;
    B.WrapT = AWrap;
    if (IsLayeredKind(FSettings.TextureKind) || FSettings.TextureKind == TKorvaneTextureKind::Array2D)
      B.WrapR = AWrap;
  });
}

void TKorvaneBitmapPoolEntry::SetTextureWrapping(TKorvaneTextureWrap AWrapS, TKorvaneTextureWrap AWrapT,
                                                 TKorvaneTextureWrap AWrapR) {
  FSettings.Wrapping[0] = AWrapS;
  FSettings.Wrapping[1] = AWrapT;
  FSettings.Wrapping[2] = AWrapR;
  SetupBitmap([&](TKorvaneTextureBitmap& B) {
    B.WrapS = AWrapS;
    B.WrapT = AWrapT;
    if (IsLayeredKind(FSettings.TextureKind)) B.WrapR = AWrapR;
  });
}

// Sends no notification, unlike SetMinFilter and SetMagFilter, so a caller that wants the pool
// told must call NotifyUpdate itself.
void TKorvaneBitmapPoolEntry::SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag) {
  FSettings.MinMagFilter[0] = AMin;
  FSettings.MinMagFilter[1] = AMag;
  SetupBitmap([&](TKorvaneTextureBitmap& B) {
    B.MinFilter = AMin;
    B.MagFilter = AMag;
  });
}

// Sets everything in one bracket and, like the other grouped setters, without notifying.
void TKorvaneBitmapPoolEntry::SetExtendedProperties(TKorvaneTextureWrap AWrapS, TKorvaneTextureWrap AWrapT,
                                                    TKorvaneTextureWrap AWrapR, TTextureFilter AMin,
                                                    TTextureFilter AMag, TAlphaColor ABorder,
                                                    TTextureStyles AStyles) {
  FSettings.Wrapping[0] = AWrapS;
  FSettings.Wrapping[1] = AWrapT;
  FSettings.Wrapping[2] = AWrapR;
  FSettings.MinMagFilter[0] = AMin;
  FSettings.MinMagFilter[1] = AMag;
  FSettings.BorderColor = TAlphaColorF::Create(ABorder);
  SetupBitmap([&](TKorvaneTextureBitmap& B) {
    B.WrapS = AWrapS;
    B.WrapT = AWrapT;
    if (IsLayeredKind(FSettings.TextureKind)) B.WrapR = AWrapR;
    B.MinFilter = AMin;
    B.MagFilter = AMag;
    B.BorderColor = FSettings.BorderColor;
    // The style goes to the bitmap alone; FSettings has no field for it, so copying the settings
    // does not carry it.
    B.Style = AStyles;
  });
}

void TKorvaneBitmapPoolEntry::AssignTo(TPersistent* ADest) {
  if (auto* texture = dynamic_cast<TKorvaneTexturePoolEntry*>(ADest)) {
    texture->FSettings = FSettings;
    // An entry without a bitmap hands over a null texture, which replaces whatever the destination
    // held.
    texture->FTexture.Set(FBitmap ? FBitmap->Texture() : nullptr);
    return;
  }
  if (auto* bitmap = dynamic_cast<TKorvaneBitmapPoolEntry*>(ADest)) {
    bitmap->FSettings = FSettings;
    bitmap->FProtectFormatSettings = FProtectFormatSettings;
    // Both entries need a bitmap, and copying an entry onto itself must not assign the image to
    // itself.
    if (bitmap->FBitmap && FBitmap && bitmap->FBitmap != FBitmap) {
      // The copy of the image must not notify the destination's pool.
      const auto handler = bitmap->FBitmap->OnChange;
      bitmap->FBitmap->OnChange = {};
      try {
        bitmap->FBitmap->Assign(FBitmap);
      } catch (...) {
        // Restored on failure as well; otherwise the destination would stay deaf to later changes
        // of its image.
        bitmap->FBitmap->OnChange = handler;
        throw;
      }
      bitmap->FBitmap->OnChange = handler;
    }
    return;
  }
  TCollectionItem::AssignTo(ADest);
}

// ---------------------------------------------------------------------------
// TKorvaneBitmapPool

TKorvaneBitmapPool::TKorvaneBitmapPool(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TKorvaneBitmapPoolEntry::ClassInfo()) {}

void TKorvaneBitmapPool::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TCollection*>(ASource);
  // Up to 16 entries, and any source that is no collection, take the inherited path. A larger
  // source is copied here because adding a seventeenth entry raises: of 20 entries, 0 to 15 are
  // kept and 4 are dropped.
  if (!source || source->Count() <= MaxPoolTextures) {
    TOwnedCollection::Assign(ASource);
    return;
  }
  // A handler told of the entries may free the pool.
  const TLifeWatch life = Life();
  // Holds the update back until EndUpdate, so that clearing and refilling count as one change of
  // the pool.
  BeginUpdate();
  try {
    Clear();
    // Life is tested before each round because Add and Assign can run handlers. Add's result is
    // tested too, before anything is assigned to it.
    for (int i = 0; life.Alive() && i < MaxPoolTextures; ++i)
      if (TKorvaneBitmapPoolEntry* entry = Add()) entry->Assign(source->Items(i));
  } catch (...) {
    // A freed pool has no update count left to balance, and calling EndUpdate on it would touch
    // released memory.
    if (life.Alive()) EndUpdate();
    throw;
  }
  if (life.Alive()) EndUpdate();
}

void TKorvaneBitmapPool::Notify(TCollectionItem* AItem, TCollectionNotification AAction) {
  TOwnedCollection::Notify(AItem, AAction);
  if (AAction != cnExtracting) return;
  // Set before the event is fired, since the handler may free the pool. Update reads it later to
  // tell a removal from other changes.
  FRemoved = true;
  Fire(OnRemoving, this, AItem);  // nothing follows
}

void TKorvaneBitmapPool::Update(TCollectionItem* AItem) {
  TOwnedCollection::Update(AItem);
  // Runs after the entry has gone (at once, or at the outermost EndUpdate).
  if (std::exchange(FRemoved, false)) Fire(OnUpdate, this, this);  // nothing follows
}

// If either pool is null, nothing happens and the other stays as it is. Only entries are copied;
// DeclareAsArray of the texture pool keeps its value.
void CopyBitmapPool(TKorvaneBitmapPool* ABitmaps, TKorvaneTexturePool* ATextures) {
  if (!ABitmaps || !ATextures) return;
  ATextures->BeginUpdate();
  try {
    ATextures->Clear();
    // Each Assign ends in the texture branch of TKorvaneBitmapPoolEntry::AssignTo, which asks the
    // bitmap for its texture. The second bound keeps Add from raising the pool-limit error.
    for (int i = 0; i < ABitmaps->Count() && i < MaxPoolTextures; ++i) ATextures->Add()->Assign(ABitmaps->Items(i));
  } catch (...) {
    // The bracket is closed before rethrowing, or the texture pool would stay in its updating
    // state.
    ATextures->EndUpdate();
    throw;
  }
  ATextures->EndUpdate();
}

}  // namespace Korvane
