/*
 * Builds image lists from an inventory's visual items and checks the sizes, pixels and warnings
 * that come out. A test writes PNGs to a temporary folder, adds items naming them and asks
 * GetImageList for one of three levels of detail. The list is kept and handed out again until the
 * inventory is marked as changed, which adding and removing items through it does, while changed
 * files or a direct exchange need SetImageListsModified. With an OnLoadResource handler set, the
 * pictures come from the handler and not from the files.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "platform/rtl/Log.h"

using namespace Korvane;

namespace {

using TInventoryPtr = TObjectPtr<TKorvaneInventory>;

// The colour is copied out before Unmap, because the mapped data may not be read afterwards.
TAlphaColor PixelOf(TBitmap* ABitmap, int AX, int AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

// The bitmap belongs to the list, so callers must not free it; after a rebuild they ask for it
// again instead of keeping the pointer.
TBitmap* SourceBitmap(TImageList* AList, int AIndex) {
  return AList->Source()->Items(AIndex)->MultiResBitmap()->Items(0)->Bitmap();
}

// Generated PNGs in a temporary folder.
class InventoryImageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char templ[] = "/tmp/korvane-inventory-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    FDir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  // Writes a square of one colour and returns its full path. A second call with the same name
  // overwrites the file, which the rebuild test relies on. The default of 16 matches none of the
  // default level sizes, so scaling shows in the result.
  std::string Png(const std::string& AName, TAlphaColor AColor, int ASize = 16) {
    std::filesystem::create_directories((FDir / AName).parent_path());
    TObjectPtr<TBitmap> b(TBitmap::Create(ASize, ASize));
    b->Clear(AColor);
    b->SaveToFile((FDir / AName).string());
    return (FDir / AName).string();
  }

  std::filesystem::path FDir;
  // gtest makes a new fixture object for each test, so no items, handlers or level sizes carry
  // over from one to the next.
  TInventoryPtr inv{TKorvaneInventory::Create(nullptr)};
};

TEST_F(InventoryImageListTest, ThreeItemsGiveThreeEntriesOfTheLevelSize) {
  const std::string red = Png("red.png", TAlphaColor(0xFFFF0000));
  // Index -1 appends. The fourth argument is the picture of level 1, the third that of level 0, so
  // the file is given where GetImageList(1) looks for it.
  inv->AddVisualItem(-1, "a", "", red, "", "");
  inv->AddVisualItem(-1, "b", "", red, "", "");
  inv->AddVisualItem(0, "c", "", red, "", "");  // moved to the front
  TImageList* list = inv->GetImageList(1);
  ASSERT_EQ(3, list->Source()->Count());
  ASSERT_EQ(3, list->Count());
  EXPECT_EQ("c", list->Source()->Items(0)->Name());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(64, list->Source()->Items(i)->MultiResBitmap()->Width());
    EXPECT_EQ(64, SourceBitmap(list, i)->Width());
    // The 16 pixel file has been stretched to the 64 of level 1, with its colour kept.
    EXPECT_EQ(TAlphaColor(0xFFFF0000), PixelOf(SourceBitmap(list, i), 10, 10));
    EXPECT_EQ((TRect{0, 0, 64, 64}), list->Destination()->Items(i)->Layers()->Items(0)->SourceRect());
    EXPECT_EQ(64, list->Bitmap(i)->Width());
  }
  const TPoint expected[] = {{24, 24}, {64, 64}, {128, 128}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i].X, inv->VisualItems()->GetImageLODSize(i).X);
    EXPECT_EQ(expected[i].Y, inv->VisualItems()->GetImageLODSize(i).Y);
  }
}

// Level 0 decides for all three: while it is (0, 0), the defaults replace whatever the others
// hold, so 50 and 90 read back as 64 and 128. Once level 0 is 32, the zeros of levels 1 and 2 stay
// zeros.
TEST_F(InventoryImageListTest, DefaultSizesFillOnlyWhileLevelZeroIsUnset) {
  const struct {
    TPoint Set[3];
    TPoint Read[3];
  } cases[] = {
      {{{32, 32}, {0, 0}, {0, 0}}, {{32, 32}, {0, 0}, {0, 0}}},
      {{{0, 0}, {50, 50}, {90, 90}}, {{24, 24}, {64, 64}, {128, 128}}},
  };
  for (const auto& c : cases) {
    TInventoryPtr fresh(TKorvaneInventory::Create(nullptr));
    for (int i = 0; i < 3; ++i) fresh->VisualItems()->SetImageLODSize(i, c.Set[i]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.Read[i].X, fresh->VisualItems()->GetImageLODSize(i).X);
      EXPECT_EQ(c.Read[i].Y, fresh->VisualItems()->GetImageLODSize(i).Y);
    }
  }
}

TEST_F(InventoryImageListTest, TheSameListUntilAChange) {
  // A handler that does nothing leaves the pictures empty and keeps file loading out of this test.
  inv->OnLoadResource = [](TKorvaneInventory*, Integer, const std::string&, TKorvaneInventoryVisualItem*,
                           TBitmap*) {};
  inv->AddVisualItem(-1, "a", "", "", "", "");
  TImageList* first = inv->GetImageList(0);
  EXPECT_EQ(first, inv->GetImageList(0));
  EXPECT_EQ(first, inv->ImageListLOD0());
  inv->AddVisualItem(-1, "b", "", "", "", "");
  TImageList* second = inv->GetImageList(0);
  // The new count shows that the list was rebuilt; whether it is another object than the first is
  // left open.
  EXPECT_EQ(2, second->Count());
  inv->RemoveVisualItem("a");
  EXPECT_EQ(1, inv->GetImageList(0)->Count());
  EXPECT_EQ("b", inv->GetImageList(0)->Source()->Items(0)->Name());
  EXPECT_THROW(inv->GetImageList(3), EArgumentOutOfRangeException);
  EXPECT_THROW(inv->GetImageList(-1), EArgumentOutOfRangeException);
}

// A rebuild reads every file again (into the old pictures' memory): the new
// pictures show the files as they are now, a missing file gives an empty
// picture, a handler gets empty bitmaps, and a copy the host took of an old
// picture keeps it.
TEST_F(InventoryImageListTest, ARebuildShowsTheFilesAsTheyAreNowAndLeavesCopiesAlone) {
  const std::string a = Png("a.png", TAlphaColor(0xFFFF0000));
  // Already the size of level 1, so this picture needs no scaling while the other two do; the
  // rebuild has to work for both.
  const std::string b = Png("b.png", TAlphaColor(0xFF00FF00), 64);
  const std::string c = Png("c.png", TAlphaColor(0xFF0000FF));
  inv->AddVisualItem(-1, "a", "", a, "", "");
  inv->AddVisualItem(-1, "b", "", b, "", "");
  inv->AddVisualItem(-1, "c", "", c, "", "");
  TImageList* list = inv->GetImageList(1);
  TObjectPtr<TBitmap> copy(TBitmap::Create());
  // Taken before the rebuild, which reuses the memory of the old pictures; the copy must still be
  // red afterwards.
  copy->Assign(SourceBitmap(list, 0));
  Png("a.png", TAlphaColor(0xFF112233));
  Png("b.png", TAlphaColor(0xFF445566), 64);
  std::filesystem::remove(c);
  // Overwriting or deleting a file does not touch the inventory, so the lists have to be marked by
  // hand.
  inv->SetImageListsModified();
  list = inv->GetImageList(1);
  ASSERT_EQ(3, list->Count());
  // Position (40, 40) lies outside a 16 pixel picture, so this also shows that the new one was
  // scaled again.
  EXPECT_EQ(TAlphaColor(0xFF112233), PixelOf(SourceBitmap(list, 0), 40, 40));
  EXPECT_EQ(TAlphaColor(0xFF445566), PixelOf(SourceBitmap(list, 1), 40, 40));
  EXPECT_TRUE(SourceBitmap(list, 2)->IsEmpty());
  EXPECT_EQ(64, SourceBitmap(list, 0)->Width());
  EXPECT_EQ(TAlphaColor(0xFFFF0000), PixelOf(copy.get(), 40, 40));
  std::vector<bool> empty;
  inv->OnLoadResource = [&empty](TKorvaneInventory*, Integer, const std::string&, TKorvaneInventoryVisualItem*,
                                 TBitmap* ABitmap) { empty.push_back(ABitmap->IsEmpty()); };
  // Marked again so that the pictures are requested from the handler; the earlier ones must not
  // show through in the bitmaps it gets.
  inv->SetImageListsModified();
  inv->GetImageList(1);
  EXPECT_EQ(std::vector<bool>({true, true, true}), empty);
}

// Exchange is called on the collection and not through the inventory, so the order changes at once
// while the image list keeps the old one until it is marked.
TEST_F(InventoryImageListTest, ExchangingVisualItemsMarksNothing) {
  inv->OnLoadResource = [](TKorvaneInventory*, Integer, const std::string&, TKorvaneInventoryVisualItem*,
                           TBitmap*) {};
  inv->AddVisualItem(-1, "a", "", "", "", "");
  inv->AddVisualItem(-1, "b", "", "", "", "");
  TImageList* list = inv->GetImageList(0);
  inv->VisualItems()->Exchange(0, 1);
  EXPECT_EQ("b", inv->VisualItems()->Items(0)->DisplayName());
  EXPECT_EQ("a", inv->VisualItems()->Items(1)->DisplayName());
  EXPECT_EQ(list, inv->GetImageList(0)) << "the host marks the lists after a direct change";
  inv->SetImageListsModified();
  EXPECT_EQ("b", inv->GetImageList(0)->Source()->Items(0)->Name());
}

TEST_F(InventoryImageListTest, RelativeResourceIsFoundBesideTheFileName) {
  Png("game/img/sword.png", TAlphaColor(0xFF00FF00));
  // Saving and loading give the inventory a file name inside "game", the folder against which
  // relative pictures are then resolved.
  inv->SaveToFile((FDir / "game" / "inv.xml").string());
  inv->LoadFromFile((FDir / "game" / "inv.xml").string());
  inv->AddVisualItem(-1, "sword", "img/sword.png", "img/shield.png", "", "");
  TLogCapture log;
  EXPECT_EQ(TAlphaColor(0xFF00FF00), PixelOf(SourceBitmap(inv->GetImageList(0), 0), 3, 3));
  EXPECT_EQ(24, SourceBitmap(inv->GetImageList(0), 0)->Width());
  // Level 0 loads its own pictures and no others: the missing shield of level 1 is not reported
  // until that level is requested below.
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(SourceBitmap(inv->GetImageList(1), 0)->IsEmpty());
  EXPECT_EQ((std::vector<std::string>{"<WARNING> [LOD #1] visual item #0 - image not found: " +
                                      (FDir / "game" / "img/shield.png").string()}),
            log.Lines());
}

// With no file name there is no folder to put in front, so the warning shows the resource just as
// the item gives it.
TEST_F(InventoryImageListTest, WithoutFileNameTheWarningNamesTheResource) {
  inv->AddVisualItem(-1, "x", "nowhere.png", "", "", "");
  TLogCapture log;
  inv->GetImageList(0);
  EXPECT_EQ((std::vector<std::string>{"<WARNING> [LOD #0] visual item #0 - image not found: nowhere.png"}),
            log.Lines());
}

TEST_F(InventoryImageListTest, LoadResourceHandlerAloneFillsTheImages) {
  const std::string red = Png("red.png", TAlphaColor(0xFFFF0000));
  inv->AddVisualItem(-1, "a", red, "", "", "");
  inv->AddVisualItem(-1, "b", "", "", "", "");
  std::vector<std::string> asked;
  // The handler replaces file loading even for "a", whose file exists, and is also asked for "b",
  // which names no resource. The index is the level and not the item's position, hence 0 in both
  // recorded entries.
  inv->OnLoadResource = [&](TKorvaneInventory* AInv, Integer AIdx, const std::string& ARes,
                            TKorvaneInventoryVisualItem* AItem, TBitmap* ABitmap) {
    EXPECT_EQ(inv.get(), AInv);
    asked.push_back(std::to_string(AIdx) + " " + AItem->DisplayName() + " " + ARes);
    ABitmap->SetSize(2, 2);
    ABitmap->Clear(TAlphaColor(0xFF0000FF));
  };
  TLogCapture log;
  TImageList* list = inv->GetImageList(0);
  EXPECT_EQ((std::vector<std::string>{"0 a " + red, "0 b "}), asked);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(2, SourceBitmap(list, 0)->Width());  // not resized
  EXPECT_EQ(TAlphaColor(0xFF0000FF), PixelOf(SourceBitmap(list, 0), 1, 1));
}

TEST_F(InventoryImageListTest, UndecodableFileRaisesTheBitmapError) {
  const std::string bad = (FDir / "bad.png").string();
  {
    // The inner scope closes the stream, so the nine bytes are on disk before the inventory opens
    // the file.
    TFileStream f(bad, fmCreate);
    f.WriteBuffer("not a png", 9);
  }
  inv->AddVisualItem(-1, "a", bad, "", "", "");
  // Unlike a missing file, which gives a warning and an empty picture, one that exists but cannot
  // be decoded stops GetImageList with an exception.
  EXPECT_ANY_THROW(inv->GetImageList(0));
}

}  // namespace
