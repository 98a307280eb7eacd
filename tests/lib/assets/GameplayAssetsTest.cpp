#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "platform/rtl/Log.h"

using namespace Korvane;

namespace {

void Import(TKorvaneStreamAsset* AAsset, const std::string& AFileName, const std::string& AText) {
  TStringStream stream(AText);
  AAsset->ImportFromStream(AFileName, &stream, {});
}

TEST(GameplayAssetsTest, DialogueSystemIsMadeFromTheBytesOnceAndKept) {
  TObjectPtr<TKorvaneDialogueAsset> asset(TKorvaneDialogueAsset::Create(nullptr));
  EXPECT_EQ(nullptr, asset->DialogueSystem());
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

TEST(GameplayAssetsTest, SkillSystemHoldsTheGroupsAndProcessesOfItsFile) {
  TObjectPtr<TKorvaneSkillSystem> source(TKorvaneSkillSystem::Create(nullptr));
  TKorvaneSkill* skill = source->AddGroup()->AddSkill();
  skill->SetMaxLevel(-1);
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
  const size_t pending = system->Leveling()->Processes.LockList().size();
  system->Leveling()->Processes.UnlockList();
  EXPECT_EQ(1u, pending);
}

TEST(GameplayAssetsTest, BadBytesRaiseOnEveryRead) {
  TObjectPtr<TKorvaneDialogueAsset> dialogue(TKorvaneDialogueAsset::Create(nullptr));
  Import(dialogue.get(), "talk.dlg", "<notdialogues/>");
  TObjectPtr<TKorvaneSkillsAsset> skills(TKorvaneSkillsAsset::Create(nullptr));
  Import(skills.get(), "tree.ssf", "<skillsystem><language>0</language></skillsystem>");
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
  d->StartItem(d->FindItem("A"));
  d->Skip(false);
  EXPECT_EQ(std::vector<std::string>{"dialogue item \"A\" is already being started - redirect cycle stopped"},
            log.Lines());
  EXPECT_FALSE(d->Started());
}

}  // namespace
