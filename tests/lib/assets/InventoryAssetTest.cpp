/*
 * Checks that an inventory asset parses the bytes in its stream on request, keeps the one
 * inventory it made, and recovers from bad bytes once they are replaced.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/assets/Korvane.AssetsManager.h"

using namespace Korvane;

namespace {

void Fill(TMemoryStream* AStream, const std::string& AText) {
  // Emptying first keeps the tail of a longer old text from surviving. The write leaves the
  // position at the end, so the getter cannot count on it.
  AStream->SetSize(0);
  AStream->WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
}

TEST(InventoryAssetTest, EmptyStreamGivesNoneThenTheFileGivesOneInventory) {
  TObjectPtr<TKorvaneInventoryAsset> asset(TKorvaneInventoryAsset::Create());
  EXPECT_EQ(nullptr, asset->Inventory());
  Fill(asset->Stream(),
       "<?xml version=\"1.0\"?><inventory><templates><template id=\"axe\" /></templates></inventory>");
  TKorvaneInventory* inventory = asset->Inventory();
  ASSERT_NE(nullptr, inventory);
  EXPECT_NE(nullptr, inventory->FindItemTemplate("axe"));
  EXPECT_EQ(nullptr, inventory->Owner());
  EXPECT_EQ(inventory, asset->Inventory());
}

TEST(InventoryAssetTest, BadBytesRaiseOnEveryRead) {
  TObjectPtr<TKorvaneInventoryAsset> asset(TKorvaneInventoryAsset::Create());
  Fill(asset->Stream(), "<?xml version=\"1.0\"?><notes />");
  EXPECT_THROW(asset->Inventory(), Exception);
  EXPECT_THROW(asset->Inventory(), Exception);
  // Good bytes after two failures must parse, so no error is kept.
  Fill(asset->Stream(), "<?xml version=\"1.0\"?><inventory />");
  EXPECT_NE(nullptr, asset->Inventory());
}

}  // namespace
