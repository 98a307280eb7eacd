/*
 * Builds small image lists and checks the pictures they compose. A destination's layer finds its
 * source by name alone, and its rectangle is cut out of that source's bitmap when the picture is
 * asked for. The list keeps each composed picture, so the tests also follow when a change becomes
 * visible: after ClearCache for source pixels, after an update for new entries.
 */
#include "platform/graphics/ImageList.h"

#include <gtest/gtest.h>

using namespace Korvane::Platform;

namespace {

using TListPtr = TObjectPtr<TImageList>;

// A 4 x 2 source whose left half is red and right half blue.
TCustomSourceItem* AddSource(TImageList* AList, const std::string& AName) {
  TCustomSourceItem* source = AList->Source()->Add();
  source->SetName(AName);
  // The same 4 x 2 as the bitmap below, so the rectangles in these tests can be read as pixels.
  source->MultiResBitmap()->SetWidth(4);
  source->MultiResBitmap()->SetHeight(2);
  TBitmap* b = source->MultiResBitmap()->Add()->Bitmap();
  b->SetSize(4, 2);
  TBitmapData data;
  EXPECT_TRUE(b->Map(TMapAccess::Write, data));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) data.SetPixel(x, y, x < 2 ? TAlphaColor(0xFFFF0000) : TAlphaColor(0xFF0000FF));
  b->Unmap(data);
  return source;
}

TLayer* AddDestination(TImageList* AList, const std::string& AName, const TRect& ARect) {
  // Each call adds a new destination with a single layer, so the order of the calls gives the
  // index for Bitmap.
  TLayer* layer = AList->Destination()->Add()->Layers()->Add();
  layer->SetName(AName);
  layer->SetSourceRect(ARect);
  return layer;
}

TAlphaColor PixelOf(TBitmap* ABitmap, int AX, int AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

TEST(ImageListTest, DestinationsCutTheirRectangleOutOfTheNamedSource) {
  TListPtr list(TImageList::Create(nullptr));
  AddSource(list.get(), "flag");
  AddDestination(list.get(), "flag", TRect{2, 0, 4, 2});   // the blue half
  AddDestination(list.get(), "flag", TRect{-1, 0, 2, 1});  // partly outside: that part stays clear
  AddDestination(list.get(), "missing", TRect{0, 0, 3, 3});
  ASSERT_EQ(3, list->Count());
  TBitmap* blue = list->Bitmap(0);
  EXPECT_EQ(2, blue->Width());
  EXPECT_EQ(2, blue->Height());
  EXPECT_EQ(TAlphaColor(0xFF0000FF), PixelOf(blue, 0, 0));
  EXPECT_EQ(TAlphaColor(0xFF0000FF), PixelOf(blue, 1, 1));
  TBitmap* shifted = list->Bitmap(1);
  // The rectangle runs from x = -1 to 2: column 0 falls outside the source and column 2 is source
  // column 1, which is red.
  EXPECT_EQ(TAlphaColor(0), PixelOf(shifted, 0, 0));
  EXPECT_EQ(TAlphaColor(0xFFFF0000), PixelOf(shifted, 2, 0));
  // An unknown source name still gives a picture of the rectangle's size, fully clear.
  TBitmap* none = list->Bitmap(2);
  EXPECT_EQ(3, none->Width());
  EXPECT_EQ(TAlphaColor(0), PixelOf(none, 1, 1));
  EXPECT_THROW(list->Bitmap(3), EArgumentOutOfRangeException);
  EXPECT_THROW(list->Bitmap(-1), EArgumentOutOfRangeException);
}

TEST(ImageListTest, PicturesAreCachedUntilClearedOrChanged) {
  TListPtr list(TImageList::Create(nullptr));
  AddSource(list.get(), "flag");
  AddDestination(list.get(), "flag", TRect{0, 0, 2, 2});
  TBitmap* first = list->Bitmap(0);
  EXPECT_EQ(TAlphaColor(0xFFFF0000), PixelOf(first, 0, 0));
  // The same pointer shows that nothing was composed again.
  EXPECT_EQ(first, list->Bitmap(0));
  // Changing the source's pixels is not seen until the cache is cleared.
  TBitmap* source = list->Source()->Items(0)->MultiResBitmap()->Items(0)->Bitmap();
  source->Clear(TAlphaColor(0xFF00FF00));
  EXPECT_EQ(TAlphaColor(0xFFFF0000), PixelOf(list->Bitmap(0), 0, 0));
  list->ClearCache();
  EXPECT_EQ(TAlphaColor(0xFF00FF00), PixelOf(list->Bitmap(0), 0, 0));
  // Adding an entry changes the list: the next read composes again.
  AddDestination(list.get(), "flag", TRect{0, 0, 1, 1});
  // Applies the pending change now, so the count and the new picture can be read at once.
  list->UpdateImmediately();
  EXPECT_EQ(2, list->Count());
  EXPECT_EQ(1, list->Bitmap(1)->Width());
}

}  // namespace
