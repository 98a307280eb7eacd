/*
 * Checks that assets holding the raw bytes of a dialogue, skill or inventory file turn them into a
 * live system on request. Import puts text into an asset; a getter such as DialogueSystem() then
 * parses it on the first call and hands back the same object afterwards. Without bytes the getter
 * gives null, and bytes of the wrong shape raise from the getter, not from the import. The last
 * test carries all three systems through a package file and compares their saved text before and
 * after.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "platform/rtl/Log.h"
#include "platform/UnsizedStreams.h"
#include "platform/ZipCheck.h"
#include "platform/rtl/Clock.h"

using namespace Korvane;

namespace {

// The stream is gone when this returns, so the asset must have taken the bytes by then. The empty
// braces pass no import flags.
void Import(TKorvaneStreamAsset* AAsset, const std::string& AFileName, const std::string& AText) {
  TStringStream stream(AText);
  AAsset->ImportFromStream(AFileName, &stream, {});
}

TEST(GameplayAssetsTest, DialogueSystemIsMadeFromTheBytesOnceAndKept) {
  TObjectPtr<TKorvaneDialogueAsset> asset(TKorvaneDialogueAsset::Create(nullptr));
  EXPECT_EQ(nullptr, asset->DialogueSystem());
  // A null answer must not stick: if it were kept, the import below could not yield a system.
  EXPECT_EQ(nullptr, asset->DialogueSystem());
  Import(asset.get(), "talk.dlg",
         R"(<?xml version="1.0"?><dialogues id="talk"><dialogue id="a"/><dialogue id="b"/></dialogues>)");
  TKorvaneDialogueSystem* system = asset->DialogueSystem();
  ASSERT_NE(nullptr, system);
  EXPECT_EQ("talk", system->Id());
  EXPECT_EQ(2, system->Dialogues()->Count());
  EXPECT_EQ(nullptr, system->Owner());
  EXPECT_EQ(system, asset->DialogueSystem());
}

// An asset takes the bytes of any stream that reads, from where it stands
// to its end, whether or not the stream can tell its size.
TEST(GameplayAssetsTest, AssetsTakeStreamsThatCannotTellTheirSize) {
  // Spaces after the root element are legal XML, so the text still parses while its length passes
  // 65536 bytes; a reader that stops after one 64 KiB block would lose the tail.
  const std::string text =
      R"(<?xml version="1.0"?><dialogues id="talk"><dialogue id="a"/><dialogue id="b"/></dialogues>)" +
      std::string(70000, ' ');
  for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
    SCOPED_TRACE(kind.Name);
    TObjectPtr<TKorvaneDialogueAsset> asset(TKorvaneDialogueAsset::Create(nullptr));
    // Older bytes go in first, so the comparison below also fails if an import appends to them
    // instead of replacing them.
    Import(asset.get(), "talk.dlg", "something older");
    kind.Through(TestStreams::BytesOf(text), [&](TStream* S) { asset->ImportFromStream("talk.dlg", S, {}); });
    EXPECT_EQ(text, std::string(static_cast<const char*>(asset->Stream()->Memory()),
                                static_cast<size_t>(asset->Stream()->Size())));
    ASSERT_NE(nullptr, asset->DialogueSystem());
    EXPECT_EQ(2, asset->DialogueSystem()->Dialogues()->Count());
  }
}

TEST(GameplayAssetsTest, SkillSystemHoldsTheGroupsAndProcessesOfItsFile) {
  TObjectPtr<TKorvaneSkillSystem> source(TKorvaneSkillSystem::Create(nullptr));
  TKorvaneSkill* skill = source->AddGroup()->AddSkill();
  skill->SetMaxLevel(-1);
  // The running level-up is an entry in Leveling()->Processes, which has to survive the save and
  // the load along with the groups.
  skill->StartLevelingUp();
  TStringStream text;
  source->SaveToStream(&text);

  TObjectPtr<TKorvaneSkillsAsset> asset(TKorvaneSkillsAsset::Create(nullptr));
  EXPECT_EQ(nullptr, asset->SkillSystem());
  Import(asset.get(), "tree.ssf", text.DataString());
  TKorvaneSkillSystem* system = asset->SkillSystem();
  ASSERT_NE(nullptr, system);
  EXPECT_EQ(system, asset->SkillSystem());
  ASSERT_NE(nullptr, system->FindSkillByGUID(skill->GUID()));
  // The size is copied while the list is locked and checked after the unlock, so the check does
  // not run with the lock held.
  const size_t pending = system->Leveling()->Processes.LockList().size();
  system->Leveling()->Processes.UnlockList();
  EXPECT_EQ(1u, pending);
}

TEST(GameplayAssetsTest, BadBytesRaiseOnEveryRead) {
  TObjectPtr<TKorvaneDialogueAsset> dialogue(TKorvaneDialogueAsset::Create(nullptr));
  Import(dialogue.get(), "talk.dlg", "<notdialogues/>");
  TObjectPtr<TKorvaneSkillsAsset> skills(TKorvaneSkillsAsset::Create(nullptr));
  Import(skills.get(), "tree.ssf", "<skillsystem><language>0</language></skillsystem>");
  // The second pass shows that a failed parse is not remembered as null: the getter tries the same
  // bytes again and raises again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(dialogue->DialogueSystem(), Exception);
    EXPECT_THROW(skills->SkillSystem(), Exception);
  }
}

// Two childless lines whose ending redirects to each other, run from the
// system an asset made: the cycle ends with a log line.
TEST(GameplayAssetsTest, DialogueOfAnAssetEndsAnEndOfItemRedirectCycle) {
  TObjectPtr<TKorvaneDialogueAsset> asset(TKorvaneDialogueAsset::Create(nullptr));
  Import(asset.get(), "cycle.dlg",
         R"(<?xml version="1.0"?><dialogues id="cycle"><dialogue id="d"><items>)"
         R"(<item id="A" kind="flow"><events><event id="toB" kind="redirect" trigger="onEnd">)"
         R"(<data lang="*">B</data></event></events></item>)"
         R"(<item id="B" kind="flow"><events><event id="toA" kind="redirect" trigger="onEnd">)"
         R"(<data lang="*">A</data></event></events></item>)"
         R"(</items></dialogue></dialogues>)");
  TKorvaneDialogue* d = asset->DialogueSystem()->FindDialogue("d");
  ASSERT_NE(nullptr, d);
  TLogCapture log;
  d->Start();
  // The redirects lead from A to B and back to A. Meeting A a second time stops the chain with
  // exactly one log line, and the dialogue ends instead of looping.
  d->StartItem(d->FindItem("A"));
  d->Skip(false);
  EXPECT_EQ(std::vector<std::string>{"dialogue item \"A\" is already being started - redirect cycle stopped"},
            log.Lines());
  EXPECT_FALSE(d->Started());
}

template <class T>
std::string SavedText(T* ASystem) {
  TStringStream stream("");
  ASystem->SaveToStream(&stream);
  return stream.DataString();
}

// The three systems saved into a package file and read back from it by
// another manager: each asset gives the system it was made from.
TEST(GameplayAssetsTest, SystemsComeBackFromASavedPackageFile) {
  // With the clock standing still, time cannot change the running level-up between the two saves
  // whose texts are compared.
  SetClock(std::make_shared<TManualClock>(0));
  ZipCheck::TTempFolder folder;
  const std::string file = folder / "game.zip";

  TObjectPtr<TKorvaneDialogueSystem> dialogues(TKorvaneDialogueSystem::Create(nullptr));
  TKorvaneDialogue* dialogue = dialogues->Dialogues()->Add();
  dialogue->SetIdent("intro");
  TKorvaneDialogueCharacter* guide = dialogue->Characters()->Add();
  guide->SetIdent("guide");
  guide->SetName("The guide");
  TKorvaneDialogueItem* line = dialogue->Items()->Add();
  line->SetCharacter("guide");
  line->Text()->AddOrSetValue("en-us", "Welcome");
  TObjectPtr<TKorvaneSkillSystem> skills(TKorvaneSkillSystem::Create(nullptr));
  TKorvaneSkill* swim = skills->AddGroup()->AddSkill();
  swim->SetName("Swim");
  swim->SetMaxLevel(-1);
  swim->StartLevelingUp();
  TObjectPtr<TKorvaneInventory> inventory(TKorvaneInventory::Create(nullptr));
  TKorvaneInventoryItemTemplate* shell = inventory->AddItemTemplate("shell");
  shell->SetGroup(inventory->AddGroup("finds"));
  shell->Name()->AddOrSetValue("en-us", "Shell");
  const std::string texts[] = {SavedText(dialogues.get()), SavedText(skills.get()), SavedText(inventory.get())};

  // Declared outside the block because the ids must outlive the first manager, which is destroyed
  // before the file is read back. The same index links texts, ids and assets.
  TGUID ids[3];
  {
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("game");
    // The numbers are the asset groups, and the GetGroup calls below must use the same ones: 5 for
    // dialogues, 9 for skills, 6 for the inventory.
    const std::pair<int, const char*> assets[] = {{5, "talk.dlg"}, {9, "tree.ssf"}, {6, "bag.iff"}};
    for (int i = 0; i < 3; ++i) {
      TStringStream stream(texts[i]);
      ids[i] = package->GetAssetFromStream(assets[i].first, assets[i].second, &stream)->Id();
    }
    package->SaveToFile(file);
  }
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->LoadPackageFromFile(file);
  // The cast gives null if an asset comes back as another class, and the assertion below then
  // stops the test before any use.
  auto* talk = dynamic_cast<TKorvaneDialogueAsset*>(package->GetGroup(5)->GetAssetFromId(ids[0]));
  auto* tree = dynamic_cast<TKorvaneSkillsAsset*>(package->GetGroup(9)->GetAssetFromId(ids[1]));
  auto* bag = dynamic_cast<TKorvaneInventoryAsset*>(package->GetGroup(6)->GetAssetFromId(ids[2]));
  ASSERT_TRUE(talk && tree && bag);
  ASSERT_NE(nullptr, talk->DialogueSystem());
  ASSERT_NE(nullptr, tree->SkillSystem());
  ASSERT_NE(nullptr, bag->Inventory());
  EXPECT_EQ(texts[0], SavedText(talk->DialogueSystem()));
  EXPECT_EQ(texts[1], SavedText(tree->SkillSystem()));
  EXPECT_EQ(texts[2], SavedText(bag->Inventory()));
  // Equal text does not prove that links were resolved, so the line must also reach its character
  // object through the stored ident "guide".
  TKorvaneDialogueItem* read = talk->DialogueSystem()->Dialogues()->Items(0)->Items()->Items(0);
  ASSERT_NE(nullptr, read->CharacterRef());
  EXPECT_EQ("The guide", read->CharacterRef()->Name());
  EXPECT_NE(nullptr, tree->SkillSystem()->FindSkillByGUID(swim->GUID()));
  EXPECT_EQ("finds", bag->Inventory()->FindItemTemplate("shell")->Group()->Id());
  // Takes the manual clock out again so that it does not stay set for later tests.
  SetClock(nullptr);
}

}  // namespace
