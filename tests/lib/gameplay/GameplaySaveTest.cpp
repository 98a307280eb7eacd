// Saving the gameplay files over files that exist: a save the writer refuses
// leaves the file that was there byte for byte, and nothing beside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "XmlTestHelpers.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "lib/gameplay/Korvane.Xml.Document.h"

using namespace Korvane;
using namespace Korvane::Testing;

namespace {

class GameplaySaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/korvane-gameplay-save-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    FDir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  static std::string FileText(const std::string& AName) {
    TMemoryStream m;
    m.LoadFromFile(AName);
    return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FDir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path FDir;
};

// Text that is not UTF-8: every writer refuses it.
const std::string NotUtf8 = "caf\xE9";

TEST_F(GameplaySaveTest, ARefusedSaveLeavesTheOldFileIntact) {
  struct TCase {
    const char* Name;
    // Saves to the file once, then spoils what it saves and saves again.
    std::function<void(const std::string&)> Save, SpoilAndSave;
  };
  TObjectPtr<TKorvaneDialogueSystem> dialogues(TKorvaneDialogueSystem::Create(nullptr));
  TKorvaneDialogueItem* line = dialogues->Dialogues()->Add()->Items()->Add();
  line->Text()->AddOrSetValue("en-us", "Hello");
  TObjectPtr<TKorvaneDialogueWriter> writer(TKorvaneDialogueWriter::Create());
  TObjectPtr<TKorvaneSkillSystem> skills(TKorvaneSkillSystem::Create(nullptr));
  TKorvaneSkill* skill = skills->AddGroup()->AddSkill();
  skill->SetName("Swim");
  TObjectPtr<TKorvaneInventory> inventory(TKorvaneInventory::Create(nullptr));
  TKorvaneInventoryItemTemplate* shell = inventory->AddItemTemplate("shell");
  shell->Name()->AddOrSetValue("en-us", "Shell");
  TObjectPtr<TQv_XmlDocument> document(TQv_XmlDocument::Create());
  TQv_XmlElement* element = NewElement(document.get(), NewDeclaration(document.get()), "note");
  element->setRawValue("fine");

  const TCase cases[] = {
      {"dialogue writer", [&](const std::string& F) { writer->SaveToFile(dialogues.get(), F); },
       [&](const std::string& F) {
         line->Text()->AddOrSetValue("en-us", NotUtf8);
         writer->SaveToFile(dialogues.get(), F);
       }},
      {"dialogue system",
       [&](const std::string& F) {
         line->Text()->AddOrSetValue("en-us", "Hello");
         dialogues->SaveToFile(F);
       },
       [&](const std::string& F) {
         line->Text()->AddOrSetValue("en-us", NotUtf8);
         dialogues->SaveToFile(F);
       }},
      {"skill system", [&](const std::string& F) { skills->SaveToFile(F); },
       [&](const std::string& F) {
         skill->SetName(NotUtf8);
         skills->SaveToFile(F);
       }},
      {"inventory", [&](const std::string& F) { inventory->SaveToFile(F); },
       [&](const std::string& F) {
         shell->Name()->AddOrSetValue("en-us", NotUtf8);
         inventory->SaveToFile(F);
       }},
      {"XML document", [&](const std::string& F) { document->saveToFile(F, false); },
       [&](const std::string& F) {
         element->setRawValue(NotUtf8);
         document->saveToFile(F, false);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = (FDir / "saved.xml").string();
    c.Save(file);
    const std::string before = FileText(file);
    ASSERT_FALSE(before.empty());
    EXPECT_THROW(c.SpoilAndSave(file), Exception);
    EXPECT_EQ(before, FileText(file));
    EXPECT_EQ(std::vector<std::string>{"saved.xml"}, FolderNames());
  }
}

}  // namespace
