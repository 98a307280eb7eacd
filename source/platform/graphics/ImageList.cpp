/*
 * Composes each destination picture on request by copying layer rectangles out of named source
 * bitmaps, and keeps the result in a cache keyed by destination index. A change in the source or
 * destination collection reaches the list through Update, which only sets a flag. The next Bitmap
 * call sees the flag, drops the whole cache and composes again. The list owns the cached bitmaps,
 * so a returned pointer can die on the first Bitmap call after a change.
 */
#include "platform/graphics/ImageList.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Exceptions.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TBitmapItem, "Korvane.Platform.ImageList")
KORVANE_IMPLEMENT_CLASS(TMultiResBitmap, "Korvane.Platform.ImageList")
KORVANE_IMPLEMENT_CLASS(TCustomSourceItem, "Korvane.Platform.ImageList")
KORVANE_IMPLEMENT_CLASS(TSourceCollection, "Korvane.Platform.ImageList")
KORVANE_IMPLEMENT_CLASS(TLayer, "Korvane.Platform.ImageList")
KORVANE_IMPLEMENT_CLASS(TLayers, "Korvane.Platform.ImageList")
KORVANE_IMPLEMENT_CLASS(TCustomDestinationItem, "Korvane.Platform.ImageList")
KORVANE_IMPLEMENT_CLASS(TDestinationCollection, "Korvane.Platform.ImageList")
KORVANE_IMPLEMENT_CLASS(TImageList, "Korvane.Platform.ImageList")

// Image lists are read from stored forms in any program, as the framework's
// own classes are.
namespace {
struct TImageListRegistration {
  TImageListRegistration() { RegisterClasses({TImageList::ClassInfo()}); }
  ~TImageListRegistration() { UnRegisterClasses({TImageList::ClassInfo()}); }
} ImageListRegistration;
}  // namespace

void TBitmapItem::Construct() {
  FBitmap = TBitmap::Create();
  inherited::Construct();
}

TBitmapItem::~TBitmapItem() { FreeAndNil(FBitmap); }

void TCustomSourceItem::Construct() {
  FMultiResBitmap = TMultiResBitmap::Create(this);
  inherited::Construct();
}

TCustomSourceItem::~TCustomSourceItem() { FreeAndNil(FMultiResBitmap); }

TCustomSourceItem* TSourceCollection::Find(const std::string& AName) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Name() == AName) return Items(i);
  return nullptr;
}

// Only marks the list; freeing pictures here would pull them from callers in the middle of an
// edit. An owner that is not a TImageList is ignored.
void TSourceCollection::Update(TCollectionItem*) {
  if (auto* list = dynamic_cast<TImageList*>(Owner())) list->MarkChanged();
}

void TCustomDestinationItem::Construct() {
  FLayers = TLayers::Create(this);
  inherited::Construct();
}

TCustomDestinationItem::~TCustomDestinationItem() { FreeAndNil(FLayers); }

void TDestinationCollection::Update(TCollectionItem*) {
  if (auto* list = dynamic_cast<TImageList*>(Owner())) list->MarkChanged();
}

void TImageList::Construct() {
  FSource = TSourceCollection::Create(this);
  FDestination = TDestinationCollection::Create(this);
  inherited::Construct();
}

TImageList::~TImageList() {
  ClearCache();
  FreeAndNil(FDestination);
  FreeAndNil(FSource);
}

void TImageList::ClearCache() {
  for (auto& [index, bitmap] : FCache) bitmap->Free();
  FCache.clear();
}

void TImageList::UpdateImmediately() {
  if (!FChanged) return;
  FChanged = false;
  ClearCache();
}

TBitmap* TImageList::Bitmap(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException("AIndex");
  // Must come before the cache lookup, or a picture composed before the last change would be
  // returned.
  UpdateImmediately();
  if (auto it = FCache.find(AIndex); it != FCache.end()) return it->second;
  TLayers* layers = FDestination->Items(AIndex)->Layers();
  TObjectPtr<TBitmap> result(TBitmap::Create());
  if (layers->Count() > 0) {
    const TRect& first = layers->Items(0)->SourceRect();
    // The first layer alone fixes the size: a rectangle from (10, 20) to (42, 52) gives 32 x 32. A
    // negative extent counts as 0 and leaves the bitmap empty, which skips the drawing.
    result->SetSize(std::max(0, first.Width()), std::max(0, first.Height()));
  }
  if (!result->IsEmpty()) {
    result->Clear(0);
    TBitmapData dest;
    if (result->Map(TMapAccess::Write, dest)) {
      for (int l = 0; l < layers->Count(); ++l) {
        TLayer* layer = layers->Items(l);
        TCustomSourceItem* source = FSource->Find(layer->Name());
        if (!source || source->MultiResBitmap()->Count() == 0) continue;
        TBitmap* picture = source->MultiResBitmap()->Items(0)->Bitmap();
        // Only the part of the rectangle inside both bitmaps is copied.
        TRect cut = TRect::Intersect(layer->SourceRect(), TRect{0, 0, picture->Width(), picture->Height()});
        // Trims a layer larger than the destination. With a destination 32 wide and a layer
        // spanning 100 to 164, the right edge becomes 132.
        cut.Right = std::min(cut.Right, layer->SourceRect().Left + dest.Width);
        cut.Bottom = std::min(cut.Bottom, layer->SourceRect().Top + dest.Height);
        if (cut.IsEmpty()) continue;
        TBitmapData src;
        if (!picture->Map(TMapAccess::Read, src)) continue;
        // Offsets are taken from the layer's rectangle, not from the cut, so a rectangle starting
        // at -4 puts source column 0 in destination column 4. Later layers overwrite earlier ones.
        for (Integer y = cut.Top; y < cut.Bottom; ++y)
          for (Integer x = cut.Left; x < cut.Right; ++x)
            dest.SetPixel(x - layer->SourceRect().Left, y - layer->SourceRect().Top, src.GetPixel(x, y));
        picture->Unmap(src);
      }
      result->Unmap(dest);
    }
  }
  // The holder gives up ownership only now; from here the cache frees the bitmap.
  TBitmap* bitmap = result.release();
  FCache[AIndex] = bitmap;
  return bitmap;
}

}  // namespace Korvane::Platform
