// Saving the gameplay files over files that exist: a save the writer refuses
// leaves the file that was there byte for byte, and nothing beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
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

// Saves the dialogue, skill, inventory and XML document objects into a temporary folder made for
// each test, then compares file bytes and folder contents. The refusal test saves good content,
// spoils the same object and saves again, expecting an exception and an unchanged file. The other
// test saves each object to a reference file, then to an overwritten file stream and a named pipe,
// expecting the same bytes each time. Both tests go through tables of lambdas that capture local
// objects by reference, and entries run in table order on shared objects and file names, so
// reordering them can break later ones.
class GameplaySaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and FDir can
    // only be set after the call.
    char templ[] = "/tmp/korvane-gameplay-save-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    FDir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  static std::string FileText(const std::string& AName) {
    TMemoryStream m;
    m.LoadFromFile(AName);
    // The explicit size keeps any zero bytes in the comparison instead of ending the text at the
    // first one.
    return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FDir)) names.push_back(entry.path().filename());
    // Directory iteration has no defined order; sorting lets callers compare with a literal list.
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
         // In UTF-8 the byte E9 opens a three-byte sequence, but here the string ends right after
         // it, so the text is malformed.
         line->Text()->AddOrSetValue("en-us", NotUtf8);
         writer->SaveToFile(dialogues.get(), F);
       }},
      {"dialogue system",
       [&](const std::string& F) {
         // The dialogue writer case before this one left the malformed text in the same line;
         // without putting good text back, the first save here would already be refused.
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
    // All cases share this name, so from the second case on the first save also replaces an
    // existing file, the one of the case before.
    const std::string file = (FDir / "saved.xml").string();
    c.Save(file);
    const std::string before = FileText(file);
    ASSERT_FALSE(before.empty());
    EXPECT_THROW(c.SpoilAndSave(file), Exception);
    EXPECT_EQ(before, FileText(file));
    // A temporary file left behind by the refused save would show up here as a second name.
    EXPECT_EQ(std::vector<std::string>{"saved.xml"}, FolderNames());
  }
}

// Every saver's writer to each kind of target: a stream that held a longer
// text is written from its start and cut after the new text; a named pipe
// whose reader waits is written front to back (it cannot seek) and stays a
// pipe.
TEST_F(GameplaySaveTest, EverySaverWritesToFilesAndPipes) {
  TObjectPtr<TKorvaneDialogueSystem> dialogues(TKorvaneDialogueSystem::Create(nullptr));
  TKorvaneDialogueItem* line = dialogues->Dialogues()->Add()->Items()->Add();
  line->Text()->AddOrSetValue("en-us", "Hello");
  TObjectPtr<TKorvaneDialogueWriter> writer(TKorvaneDialogueWriter::Create());
  TObjectPtr<TKorvaneSkillSystem> skills(TKorvaneSkillSystem::Create(nullptr));
  skills->AddGroup()->AddSkill()->SetName("Swim");
  TObjectPtr<TKorvaneInventory> inventory(TKorvaneInventory::Create(nullptr));
  inventory->AddItemTemplate("shell")->Name()->AddOrSetValue("en-us", "Shell");
  TObjectPtr<TQv_XmlDocument> document(TQv_XmlDocument::Create());
  NewElement(document.get(), NewDeclaration(document.get()), "note")->setRawValue("fine");

  // Pairs the two ways of saving one object. Both must use the same options, as the XML document's
  // true does, because their outputs are compared byte for byte.
  struct TSaver {
    const char* Name;
    std::function<void(const std::string&)> ToFile;
    std::function<void(TStream*)> ToStream;
  };
  const TSaver savers[] = {
      {"dialogue writer", [&](const std::string& F) { writer->SaveToFile(dialogues.get(), F); },
       [&](TStream* S) { writer->SaveToStream(dialogues.get(), S); }},
      {"dialogue system", [&](const std::string& F) { dialogues->SaveToFile(F); },
       [&](TStream* S) { dialogues->SaveToStream(S); }},
      {"skill system", [&](const std::string& F) { skills->SaveToFile(F); },
       [&](TStream* S) { skills->SaveToStream(S); }},
      {"inventory", [&](const std::string& F) { inventory->SaveToFile(F); },
       [&](TStream* S) { inventory->SaveToStream(S); }},
      {"XML document", [&](const std::string& F) { document->saveToFile(F, true); },
       [&](TStream* S) { document->saveToStream(S, true); }},
  };
  struct TTarget {
    const char* Name;
    // Saves with ASaver; returns what the target received.
    std::function<std::string(const TSaver& ASaver)> Save;
  };
  const std::string file = (FDir / "saved.xml").string();
  // The order matters: the file target leaves saved.xml behind, and the pipe target expects to
  // find it beside the pipe.
  const TTarget targets[] = {
      {"file that held a longer text",
       [&](const TSaver& ASaver) {
         {
           TFileStream f(file, fmCreate);
           const std::string old(100000, 'o');
           f.WriteBuffer(old.data(), static_cast<int64_t>(old.size()));
           ASaver.ToStream(&f);
           // The stream stands at 100000 after the old text is written. A saver that rewinds but
           // does not cut would end at the length of its shorter text while the size stayed
           // 100000.
           EXPECT_EQ(f.Size(), f.Position());
         }
         return FileText(file);
       }},
      {"named pipe with a reader",
       [&](const TSaver& ASaver) {
         const std::string pipe = (FDir / "pipe").string();
         // The pipe of the previous saver is still there, and mkfifo fails on an existing name.
         std::filesystem::remove(pipe);
         EXPECT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
         // The reader's end, and a writer's of the test's own that holds the
         // pipe open until the save is over: the reader then reads to the end
         // whatever the save did.
         const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         // Opening a pipe for writing blocks until it has a reader. The reader is therefore opened
         // first, and without blocking, since a blocking open would wait for this writer on the
         // same thread.
         const int holder = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
         EXPECT_GE(reader, 0);
         EXPECT_GE(holder, 0);
         ::fcntl(reader, F_SETFL, 0);
         std::string received;
         // A pipe holds a limited amount, so without a thread draining it a longer save would
         // block forever.
         std::thread reading([&] {
           char buffer[4096];
           // The read returns 0 once every write end is closed. Had the descriptor stayed
           // non-blocking, an empty pipe would give -1 and end the loop too early.
           for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
         });
         // An exception leaving here would destroy a joinable thread, which terminates the
         // process, so it is turned into a test failure and the cleanup below still runs.
         try {
           ASaver.ToFile(pipe);
         } catch (const Exception& E) {
           ADD_FAILURE() << E.Message();
         }
         ::close(holder);
         // The holder must be closed before this or the reader never sees the end. Only after the
         // join may this thread use the received text.
         reading.join();
         ::close(reader);
         struct stat st;
         // Fails if the save put a regular file in the pipe's place.
         EXPECT_TRUE(::stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
         EXPECT_EQ((std::vector<std::string>{"pipe", "saved.xml"}), FolderNames());
         return received;
       }},
  };
  for (const TSaver& saver : savers) {
    const std::string reference = (FDir / "reference.xml").string();
    saver.ToFile(reference);
    const std::string expected = FileText(reference);
    // Removed before the targets run, because the pipe target checks the exact list of names in
    // the folder.
    std::filesystem::remove(reference);
    // With an empty reference, a saver that writes nothing would pass every comparison below.
    ASSERT_FALSE(expected.empty());
    for (const TTarget& target : targets) {
      SCOPED_TRACE(std::string(saver.Name) + " to a " + target.Name);
      EXPECT_EQ(expected, target.Save(saver));
    }
  }
}

}  // namespace
