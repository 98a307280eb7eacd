// Every writer of whole files over a file the user may write in a folder
// where he may not make one: a save that is refused leaves the file byte for
// byte, and one that succeeds writes the file itself, which keeps its owner,
// its group and its mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Utils.Zip.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/Korvane.Imaging.TGA.h"
#include "lib/formats/Korvane.Imaging.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "lib/gameplay/XmlTestHelpers.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "platform/AsUser.h"
#include "platform/TempFolder.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/BinaryStreams.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;
using namespace Korvane::Platform::Testing;

namespace {

// Text that is not UTF-8: the XML writers refuse it.
const std::string NotUtf8 = "caf\xE9";

// The size is passed explicitly, so zero bytes inside the file are kept and the comparison covers
// its whole length.
std::string FileText(const std::string& AName) {
  TMemoryStream m;
  m.LoadFromFile(AName);
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// Bare names, sorted because a directory iterator promises no order. The test compares them with
// the one expected name, so a temporary file left beside it shows up.
std::vector<std::string> FolderNames(const std::filesystem::path& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A save that the system refuses once it has written ALimit bytes of a
// file: the process may write no file beyond that.
void WithFileLimit(rlim_t ALimit, const std::function<void()>& ASave) {
  // Only the soft limit is lowered. The hard one keeps its old value, as a process without
  // privileges could not raise it again to restore the limit.
  rlimit old;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
  const rlimit limit{ALimit, old.rlim_max};
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
  ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
  // The limit holds for the whole process, so it is put back on both ways out. The refused save is
  // expected to raise, and the save that must succeed follows in the same process.
  try {
    ASave();
  } catch (...) {
    ::setrlimit(RLIMIT_FSIZE, &old);
    throw;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
}

// An archive holding "note.txt", its stored bytes flipped when ADamaged.
TBytesStream* NoteArchive(bool ADamaged) {
  // The caller owns the returned stream. The inner block ends the zip object's life before the
  // stream's bytes are copied or replaced, and Close has completed the archive by then.
  auto* archive = new TBytesStream();
  {
    TKorvaneZipFile zip;
    zip.Open(archive, zmWrite);
    const std::string text = "the note as archived";
    zip.Add(TBytes(text.begin(), text.end()), "note.txt", zcStored);
    zip.Close();
  }
  // The entry is stored uncompressed, so its text can be found as it is. One bit of its first byte
  // changes, 't' (0x74) to 'u' (0x75), while sizes and headers stay: the archive still opens, and
  // its content no longer matches the checksum a zip keeps for each entry.
  if (ADamaged) {
    TBytes bytes = archive->Bytes();
    const std::string data = "the note as archived";
    auto at = std::search(bytes.begin(), bytes.end(), data.begin(), data.end());
    if (at != bytes.end()) *at ^= 1;
    delete archive;
    archive = new TBytesStream(bytes);
  }
  // Writing leaves the position behind the last byte; the reader is handed the stream at its
  // start.
  archive->SetPosition(0);
  return archive;
}

// Save has to raise an Exception or a descendant when ARefused is true, and must not raise
// otherwise; the test checks both. File is a bare name, and each writer gets a folder of its own,
// so several may use the same one.
struct TSaver {
  const char* Name;
  // The file's name in its folder.
  const char* File;
  // Saves to AFile; a save that must be refused when ARefused.
  std::function<void(const std::string& AFile, bool ARefused)> Save;
};

// A writer whose refusal is the system's: the file it writes may not grow
// beyond a few bytes.
TSaver Limited(const char* AName, const char* AFile, std::function<void(const std::string&)> ASave) {
  // The content has to be longer than the 8 bytes allowed, or the refused save would go through:
  // "the whole file's text", for one, has 21. ASave is captured by value because the saver is kept
  // in a list and called later.
  return {AName, AFile, [ASave](const std::string& F, bool ARefused) {
            if (ARefused)
              WithFileLimit(8, [&] { ASave(F); });
            else
              ASave(F);
          }};
}

}  // namespace

// Each writer meets a folder that takes no new files, first with a save that must fail and then
// with one that must succeed. The order matters: the refused save is checked against the old
// content, which the second one replaces.
TEST(WholeFileSaves, InAFolderTheUserMayNotWriteARefusedSaveLeavesTheFileAsItWas) {
  // Refusals come in three kinds: content the writer rejects (text that is not UTF-8, a damaged
  // archive), an error raised by the code that fills the file, and the system's limit on file
  // size.
  const std::vector<TSaver> writers = {
      {"dialogue writer", "saved.xml",
       [](const std::string& F, bool ARefused) {
         TObjectPtr<TKorvaneDialogueSystem> dialogues(TKorvaneDialogueSystem::Create(nullptr));
         dialogues->Dialogues()->Add()->Items()->Add()->Text()->AddOrSetValue("en-us", ARefused ? NotUtf8 : "Hi");
         TObjectPtr<TKorvaneDialogueWriter> writer(TKorvaneDialogueWriter::Create());
         writer->SaveToFile(dialogues.get(), F);
       }},
      {"dialogue system", "saved.xml",
       [](const std::string& F, bool ARefused) {
         TObjectPtr<TKorvaneDialogueSystem> dialogues(TKorvaneDialogueSystem::Create(nullptr));
         dialogues->Dialogues()->Add()->Items()->Add()->Text()->AddOrSetValue("en-us", ARefused ? NotUtf8 : "Hi");
         dialogues->SaveToFile(F);
       }},
      {"skill system", "saved.xml",
       [](const std::string& F, bool ARefused) {
         TObjectPtr<TKorvaneSkillSystem> skills(TKorvaneSkillSystem::Create(nullptr));
         skills->AddGroup()->AddSkill()->SetName(ARefused ? NotUtf8 : "Swim");
         skills->SaveToFile(F);
       }},
      {"inventory", "saved.xml",
       [](const std::string& F, bool ARefused) {
         TObjectPtr<TKorvaneInventory> inventory(TKorvaneInventory::Create(nullptr));
         inventory->AddItemTemplate("shell")->Name()->AddOrSetValue("en-us", ARefused ? NotUtf8 : "Shell");
         inventory->SaveToFile(F);
       }},
      {"XML document", "saved.xml",
       [](const std::string& F, bool ARefused) {
         TObjectPtr<TQv_XmlDocument> document(TQv_XmlDocument::Create());
         Korvane::Testing::NewElement(document.get(), Korvane::Testing::NewDeclaration(document.get()), "note")
             ->setRawValue(ARefused ? NotUtf8 : "fine");
         document->saveToFile(F, false);
       }},
      {"whole-file function", "saved.bin",
       [](const std::string& F, bool ARefused) {
         // The error comes after nine bytes have been handed over, so the case shows that content
         // already written to the stream does not reach the file when the rest fails.
         WriteFileReplacing(F, [ARefused](TStream* AFile) {
           AFile->WriteBuffer("new bytes", 9);
           if (ARefused) throw EWriteError("refused");
         });
       }},
      {"zip extraction", "note.txt",
       [](const std::string& F, bool ARefused) {
         // Declared before zip and so destroyed after it, since zip reads from this stream while
         // it is open.
         std::unique_ptr<TBytesStream> archive(NoteArchive(ARefused));
         TKorvaneZipFile zip;
         zip.Open(archive.get(), zmRead);
         // Extract is given a folder and takes the file's name from the entry, which is why this
         // saver's File must be "note.txt", the name NoteArchive uses.
         zip.Extract(0, std::filesystem::path(F).parent_path().string());
       }},
      Limited("KVN export", "saved.kvn",
              [](const std::string& F) {
                TObjectPtr<TModelDef> def(new TModelDef());
                def->SetId("ship");
                TKorvaneKVNExporter::SaveModelDefToFile(def.get(), F, TKorvaneKVNFormat::JSONFormat, {});
              }),
      {"package", "saved.pkg",
       [](const std::string& F, bool ARefused) {
         // A package holding a model.
         const TestFiles::TTempFolder models("korvane-package-model");
         // The model is saved and imported before any limit is set, in a temporary folder of its
         // own, so only the package's own save can be refused.
         const std::string model = models / "ship.kvn";
         TObjectPtr<TModelDef> def(new TModelDef());
         def->SetId(ARefused ? "refused ship" : "ship");
         TKorvaneKVNExporter::SaveModelDefToFile(def.get(), model, TKorvaneKVNFormat::JSONFormat, {});
         TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
         TKorvaneAssetsPackage* package = manager->AddEmptyPackage("ships");
         TKorvaneAsset::ImportFromFile(TKorvaneModelAsset::ClassInfo(), package->GetGroup(0), model, {});
         if (ARefused)
           WithFileLimit(8, [&] { package->SaveToFile(F); });
         else
           package->SaveToFile(F);
       }},
      Limited("sky configuration", "sky.json",
              [](const std::string& F) {
                TObjectPtr<TKorvaneSkyBox> box(TKorvaneSkyBox::Create(nullptr));
                box->SaveToFile(F);
              }),
      Limited("bitmap", "saved.png", [](const std::string& F) { TBitmap(4, 4).SaveToFile(F); }),
      Limited("image file format", "saved.tga",
              [](const std::string& F) {
                // This writer reports failure by its result, so a false is turned into the
                // Exception the test waits for. The image is freed first, as the raise would skip
                // it.
                TImageData image;
                NewImage(4, 4, ifGray8, image);
                TTargaFileFormat tga;
                const bool saved = tga.SaveToFile(F, {image});
                FreeImage(image);
                if (!saved) throw Exception("not saved");
              }),
      {"zip archive of a folder", "saved.zip",
       [](const std::string& F, bool ARefused) {
         const TestFiles::TTempFolder contents("korvane-zipped-folder");
         // The note is written outside the limit; otherwise the refusal would hit the source file
         // and the archive would never be tried.
         TFile::WriteAllText(contents / "note.txt", "the zipped note");
         const auto zip = [&] { TKorvaneZipFile::ZipDirectoryContents(F, contents.Path().string()); };
         if (ARefused)
           WithFileLimit(8, zip);
         else
           zip();
       }},
      Limited("file text", "saved.txt",
              [](const std::string& F) { TFile::WriteAllText(F, "the whole file's text"); }),
      Limited("file bytes", "saved.bin",
              [](const std::string& F) {
                const std::string bytes = "the whole file's bytes";
                TFile::WriteAllBytes(F, TBytes(bytes.begin(), bytes.end()));
              }),
      Limited("text writer", "saved.txt",
              [](const std::string& F) {
                // Close belongs to the save and runs under the same limit, so an error it raises
                // counts as the refusal.
                TStreamWriter writer(F);
                writer.WriteLine("the text writer's line");
                writer.Close();
              }),
      Limited("memory stream", "saved.bin",
              [](const std::string& F) {
                TStringStream m("the memory stream's bytes");
                m.SaveToFile(F);
              }),
  };
  // Permission bits do not hold root back, so as root the checks are run as an ordinary user. Any
  // other user is already bound by them and no switch is asked for.
  const bool root = ::geteuid() == 0;
  const TTestUser user = OrdinaryUser();
  TestFiles::TTempFolder temp("korvane-whole-file-saves");
  ASSERT_EQ(0, ::chmod(temp.Path().c_str(), 0755));  // the user reaches his folders
  int index = 0;
  for (const TSaver& writer : writers) {
    SCOPED_TRACE(writer.Name);
    // Folders are named "0", "1" and so on. One for each writer keeps the folder's listing down to
    // the single file that writer saves.
    const std::filesystem::path folder = temp.Path() / std::to_string(index++);
    const std::string file = (folder / writer.File).string();
    // Not UTF-8, not text: every byte must stay.
    const std::string old = std::string("the old \xFF\0 file\n", 16) + std::string(5000, 'o');
    // The old content is 5016 bytes: 16 with the length given, so that the zero byte does not end
    // the text, and 5000 letters. The first function prepares folder and file, the second does the
    // saves and checks.
    RunInChild(
        root ? &user : nullptr,
        [&] {
          std::filesystem::create_directory(folder);
          {
            TFileStream f(file, fmCreate);
            f.WriteBuffer(old.data(), static_cast<int64_t>(old.size()));
          }
          // Only root can give files away, so this is skipped for others, who own what they have
          // just made. The file's group is set apart from the folder's, so the later check of the
          // group has a value of its own to compare.
          if (root && (::chown(folder.c_str(), user.User, user.Group) != 0 ||
                       ::chown(file.c_str(), user.User, kSharedGroup) != 0))
            return false;
          // The user may write the file but make no file beside it.
          return ::chmod(file.c_str(), 0664) == 0 && ::chmod(folder.c_str(), 0555) == 0;
        },
        [&] {
          struct stat before, after;
          ASSERT_EQ(0, ::stat(file.c_str(), &before));
          EXPECT_THROW(writer.Save(file, true), Exception);
          // Compared as a bool so that a failure prints the size and not thousands of bytes.
          EXPECT_TRUE(FileText(file) == old) << "the file now holds " << FileText(file).size() << " bytes";
          EXPECT_EQ(std::vector<std::string>{writer.File}, FolderNames(folder));

          // An exception here becomes a failure with its message, and the checks after it still
          // run.
          try {
            writer.Save(file, false);
          } catch (const Exception& E) {
            ADD_FAILURE() << E.Message();
          }
          EXPECT_FALSE(FileText(file) == old);
          EXPECT_EQ(std::vector<std::string>{writer.File}, FolderNames(folder));
          ASSERT_EQ(0, ::stat(file.c_str(), &after));
          // The same inode shows that the file itself was written and not replaced by another. The
          // values it is compared with were read before the refused save, so both saves are
          // covered.
          EXPECT_EQ(before.st_ino, after.st_ino);
          EXPECT_EQ(before.st_uid, after.st_uid);
          EXPECT_EQ(before.st_gid, after.st_gid);
          EXPECT_EQ(before.st_mode, after.st_mode);
        });
    // Gives the folder's owner the right to write again, without which an ordinary user could not
    // remove the file when the temporary folder is cleared. An ASSERT that fails in the checks
    // leaves only their lambda, so it does not skip this line.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  }
}
