// TImageList: named source images (each a multi-resolution bitmap) and
// destination entries composed of layers that cut rectangles out of the
// sources. Bitmap(AIndex) gives destination AIndex's picture, composed once
// and cached until ClearCache or a change of the list.
#pragma once

#include <map>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Collections.h"
#include "platform/objects/Component.h"

namespace Korvane::Platform {

class TImageList;

// One bitmap of a multi-resolution bitmap (owned, empty at first).
class TBitmapItem : public TCollectionItem {
  KORVANE_CLASS(TBitmapItem, TCollectionItem)
 public:
  explicit TBitmapItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  ~TBitmapItem() override;
  TBitmap* Bitmap() const { return FBitmap; }

 protected:
  void Construct() override;

 private:
  TBitmap* FBitmap = nullptr;
};

// The bitmaps of one source at its nominal Width x Height.
class TMultiResBitmap : public TOwnedCollection {
  KORVANE_CLASS(TMultiResBitmap, TOwnedCollection)
 public:
  explicit TMultiResBitmap(TPersistent* AOwner) : TOwnedCollection(AOwner, TBitmapItem::ClassInfo()) {}
  TBitmapItem* Add() { return static_cast<TBitmapItem*>(TCollection::Add()); }
  TBitmapItem* Items(int AIndex) const { return static_cast<TBitmapItem*>(TCollection::Items(AIndex)); }
  Integer Width() const { return FWidth; }
  void SetWidth(Integer AValue) { FWidth = AValue; }
  Integer Height() const { return FHeight; }
  void SetHeight(Integer AValue) { FHeight = AValue; }

 private:
  Integer FWidth = 0;
  Integer FHeight = 0;
};

class TCustomSourceItem : public TCollectionItem {
  KORVANE_CLASS(TCustomSourceItem, TCollectionItem)
 public:
  explicit TCustomSourceItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  ~TCustomSourceItem() override;
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  TMultiResBitmap* MultiResBitmap() const { return FMultiResBitmap; }

 protected:
  void Construct() override;
  std::string GetDisplayName() const override { return FName; }

 private:
  std::string FName;
  TMultiResBitmap* FMultiResBitmap = nullptr;
};

class TSourceCollection : public TOwnedCollection {
  KORVANE_CLASS(TSourceCollection, TOwnedCollection)
 public:
  explicit TSourceCollection(TPersistent* AOwner) : TOwnedCollection(AOwner, TCustomSourceItem::ClassInfo()) {}
  TCustomSourceItem* Add() { return static_cast<TCustomSourceItem*>(TCollection::Add()); }
  TCustomSourceItem* Items(int AIndex) const { return static_cast<TCustomSourceItem*>(TCollection::Items(AIndex)); }
  // The first source of that name, or nullptr.
  TCustomSourceItem* Find(const std::string& AName) const;

 protected:
  void Update(TCollectionItem* AItem) override;
};

// A rectangle of the source named Name, drawn at the destination's origin.
class TLayer : public TCollectionItem {
  KORVANE_CLASS(TLayer, TCollectionItem)
 public:
  explicit TLayer(TCollection* ACollection) : TCollectionItem(ACollection) {}
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  const TRect& SourceRect() const { return FSourceRect; }
  TRect& SourceRect() { return FSourceRect; }
  void SetSourceRect(const TRect& AValue) { FSourceRect = AValue; }

 private:
  std::string FName;
  TRect FSourceRect;
};

class TLayers : public TOwnedCollection {
  KORVANE_CLASS(TLayers, TOwnedCollection)
 public:
  explicit TLayers(TPersistent* AOwner) : TOwnedCollection(AOwner, TLayer::ClassInfo()) {}
  TLayer* Add() { return static_cast<TLayer*>(TCollection::Add()); }
  TLayer* Items(int AIndex) const { return static_cast<TLayer*>(TCollection::Items(AIndex)); }
};

class TCustomDestinationItem : public TCollectionItem {
  KORVANE_CLASS(TCustomDestinationItem, TCollectionItem)
 public:
  explicit TCustomDestinationItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  ~TCustomDestinationItem() override;
  TLayers* Layers() const { return FLayers; }

 protected:
  void Construct() override;

 private:
  TLayers* FLayers = nullptr;
};

class TDestinationCollection : public TOwnedCollection {
  KORVANE_CLASS(TDestinationCollection, TOwnedCollection)
 public:
  explicit TDestinationCollection(TPersistent* AOwner)
      : TOwnedCollection(AOwner, TCustomDestinationItem::ClassInfo()) {}
  TCustomDestinationItem* Add() { return static_cast<TCustomDestinationItem*>(TCollection::Add()); }
  TCustomDestinationItem* Items(int AIndex) const {
    return static_cast<TCustomDestinationItem*>(TCollection::Items(AIndex));
  }

 protected:
  void Update(TCollectionItem* AItem) override;
};

class TImageList : public TComponent {
  KORVANE_CLASS(TImageList, TComponent)
 public:
  explicit TImageList(TComponent* AOwner) : TComponent(AOwner) {}
  ~TImageList() override;

  TSourceCollection* Source() const { return FSource; }
  TDestinationCollection* Destination() const { return FDestination; }
  // The number of destination entries.
  int Count() const { return FDestination->Count(); }
  // Destination AIndex composed from its layers (the size of its first
  // layer's rectangle; a layer whose source is missing or empty leaves its
  // part transparent). Owned by the list; valid until the cache is cleared.
  // EArgumentOutOfRangeException outside 0..Count-1.
  TBitmap* Bitmap(int AIndex);
  // Frees every composed picture.
  void ClearCache();
  // Applies pending changes now: a changed list drops its cached pictures.
  void UpdateImmediately();
  void MarkChanged() { FChanged = true; }

 protected:
  void Construct() override;

 private:
  TSourceCollection* FSource = nullptr;
  TDestinationCollection* FDestination = nullptr;
  std::map<int, TBitmap*> FCache;
  bool FChanged = false;
};

}  // namespace Korvane::Platform
