// Removing zip entries in place, archive references and their registry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.Detail.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.ZipEntries.h"
#include "platform/AsUser.h"
#include "platform/ZipCheck.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;
using ZipCheck::TEntry;

namespace {

// Fixture for tests that change archives and compare the result byte for byte or entry by entry.
// It runs each of them under a fixed clock. The tests build their input with Archive, change it
// either directly through a TZipFile or through a counted reference from a manager's registry, and
// read the outcome back with ZipCheck, which shares no state with the changed archive. A reference
// taken from the registry stays alive until each request for it has been matched by a DecRef.
class ArchiveTest : public ::testing::Test {
 protected:
  // Zip entries carry a time stamp, so archives built at two moments could differ in bytes
  // although their entries are equal. The 0.5 is half a day, which makes the fixed time noon.
  void SetUp() override { SetClock(std::make_shared<TManualClock>(0, EncodeDate(2025, 3, 4) + 0.5)); }
  // Takes the manual clock away again, so that it does not carry over into another suite of the
  // same process.
  void TearDown() override { SetClock(nullptr); }
};

// Joins AText and a running number ATimes times, so Repeat("a", 3) gives "a0a1a2". The result is
// long enough to compress, yet differs along its length, so a cut at a wrong place shows. Zero
// times gives an empty text.
std::string Repeat(const std::string& AText, int ATimes) {
  std::string out;
  for (int i = 0; i < ATimes; ++i) out += AText + std::to_string(i);
  return out;
}

// The list is built at the first call and shared afterwards. Callers that need another list copy
// it and append to the copy. The order matters, because expectations elsewhere pick entries by
// index 0, 1 and 2.
const std::vector<TEntry>& ThreeEntries() {
  static const std::vector<TEntry> entries = {
      {"a.txt", Repeat("first ", 300)}, {"b/b.txt", Repeat("second ", 200)}, {"c.txt", "third"}};
  return entries;
}

// Builds a complete archive in memory, with the entries in the given order. Repeated names are
// written as separate entries, which the test of removing many names needs.
TBytes Archive(const std::vector<TEntry>& AEntries) {
  TBytesStream stream;
  TZipFile zip;
  zip.Open(&stream, zmWrite);
  for (const TEntry& e : AEntries) zip.Add(TBytes(e.Data.begin(), e.Data.end()), e.Name);
  // Closing writes the directory behind the entries, so the bytes are taken after it; taken
  // earlier they would hold no complete archive.
  zip.Close();
  return stream.Bytes();
}

// Copies the header offsets in directory order. The copy stays usable after the archive was
// changed or closed, which is how the offsets before and after a removal can be compared.
std::vector<uint32_t> Offsets(TZipFile& AZip) {
  std::vector<uint32_t> result;
  for (const TZipHeader& h : AZip.FileInfos()) result.push_back(h.LocalHeaderOffset);
  return result;
}

TEST_F(ArchiveTest, DeleteZipEntryCutsTheEntryAndLowersTheOffsetsBehindIt) {
  const TBytes original = Archive(ThreeEntries());
  TBytesStream probe(original);
  TZipFile reader;
  reader.Open(&probe, zmRead);
  const std::vector<uint32_t> before = Offsets(reader);
  // The end of the entry data, where the next entry would start. Removing the last entry has to
  // bring it down to that entry's own offset, before[2].
  const int64_t endBefore = reader.EndFileData();
  reader.Close();
  struct TCase {
    std::string Name;
    std::vector<TEntry> Left;
    std::vector<uint32_t> Offsets;
    int64_t End;
  };
  const std::vector<TEntry>& all = ThreeEntries();
  // Entries lie back to back, so the distance between two headers is the whole size of the first
  // one: header, name and data.
  const uint32_t middleSize = before[2] - before[1];
  // With offsets 0, 100, 160 and an end of 200 the middle entry takes 60 bytes. Removing c.txt
  // leaves 0, 100 and the end 160; removing b/b.txt moves c.txt from 160 to 100 and the end to
  // 140; removing a.txt leaves 0, 60 and the end 100. A name the archive lacks changes nothing.
  const std::vector<TCase> cases = {
      {"c.txt", {all[0], all[1]}, {before[0], before[1]}, before[2]},
      {"b/b.txt", {all[0], all[2]}, {before[0], before[2] - middleSize}, endBefore - middleSize},
      {"a.txt", {all[1], all[2]}, {0, before[2] - before[1]}, endBefore - before[1]},
      {"missing.txt", all, before, endBefore},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(original);
    TZipFile zip;
    zip.Open(&stream, zmReadWrite);
    // Without a gap list the entry is cut at once, so the offsets can be checked while the archive
    // is still open.
    DeleteZipEntry(&zip, c.Name);
    EXPECT_EQ(c.Offsets, Offsets(zip));
    EXPECT_EQ(c.End, zip.EndFileData());
    zip.Close();
    // Compares names, contents and order as a separate reader finds them, which shows that the
    // rewritten directory fits the moved data.
    EXPECT_EQ(c.Left, ZipCheck::IndependentRead(stream.Bytes()));
  }
}

// Removals collected as gaps and closed at the end give the same bytes as
// removing one by one, with additions in between.
TEST_F(ArchiveTest, GapsClosedAtTheEndGiveTheBytesOfRemovalsOneByOne) {
  const TBytes original = Archive({{"a", Repeat("a", 100)},
                                   {"b", Repeat("b", 150)},
                                   {"c", Repeat("c", 120)},
                                   {"d", Repeat("d", 80)},
                                   {"e", "e"}});
  // One step of a script: Add true appends an entry whose data is its own name, false removes the
  // entry of that name.
  struct TStep {
    bool Add;
    std::string Name;
  };
  // The scripts cover a name removed and added again, neighbouring entries whose gaps touch (c, b
  // and d), removal of an entry added in the same session, an archive emptied completely, and a
  // name that does not exist.
  const std::vector<std::vector<TStep>> scripts = {
      {{false, "b"}, {true, "b"}, {false, "a"}, {false, "e"}, {true, "x"}},
      {{false, "c"}, {false, "b"}, {false, "d"}, {true, "y"}, {false, "y"}, {true, "z"}},
      {{false, "a"}, {false, "b"}, {false, "c"}, {false, "d"}, {false, "e"}},
      {{true, "n"}, {false, "n"}, {false, "missing"}},
  };
  for (size_t s = 0; s < scripts.size(); ++s) {
    SCOPED_TRACE(s);
    TBytes results[2];
    // Each script runs twice over the same original: pass 0 cuts at once, pass 1 collects gaps.
    // The two results are compared below.
    for (int deferred = 0; deferred < 2; ++deferred) {
      TBytesStream stream(original);
      TZipFile zip;
      zip.Open(&stream, zmReadWrite);
      TZipGaps gaps;
      for (const TStep& step : scripts[s]) {
        if (step.Add)
          zip.Add(TBytes(step.Name.begin(), step.Name.end()), step.Name);
        else
          DeleteZipEntry(&zip, step.Name, deferred ? &gaps : nullptr);
      }
      // Pass 0 comes here with an empty gap list, which must change nothing. The gaps go before
      // Close, so that the directory is written for the entries' final places.
      CloseZipGaps(&zip, gaps);
      zip.Close();
      results[deferred] = stream.Bytes();
    }
    EXPECT_EQ(results[0], results[1]);
    // The returned entries are dropped; the call is here to have the separate reader go through
    // the result.
    ZipCheck::IndependentRead(results[1]);
  }
}

// Removing a list of names at once gives the bytes of removing them one by
// one, also for names the archive repeats and names listed twice.
TEST_F(ArchiveTest, RemovingManyNamesAtOnceGivesTheBytesOfRemovalsOneByOne) {
  // The names a and b each occur twice, with other contents the second time, so removing the wrong
  // one of a pair changes the bytes.
  const TBytes original = Archive({{"a", Repeat("a", 100)},
                                   {"b", Repeat("b", 150)},
                                   {"a", Repeat("second a", 40)},
                                   {"c", Repeat("c", 120)},
                                   {"b", "second b"},
                                   {"d", Repeat("d", 80)}});
  // The third list names each of the six entries by giving a and b twice. The fourth asks for a
  // three times though the archive holds two, and the last one removes nothing.
  const std::vector<std::vector<std::string>> lists = {
      {"a", "a", "c"},
      {"b", "missing", "d", "a"},
      {"d", "c", "b", "a", "b", "a"},
      {"a", "a", "a"},
      {},
  };
  for (const std::vector<std::string>& names : lists) {
    SCOPED_TRACE(::testing::PrintToString(names));
    // Both ways of removing are compared with and without deferred gaps, so a difference can be
    // traced to the batch or to the gap handling.
    for (int deferred = 0; deferred < 2; ++deferred) {
      TBytes results[2];
      for (int batch = 0; batch < 2; ++batch) {
        TBytesStream stream(original);
        TZipFile zip;
        zip.Open(&stream, zmReadWrite);
        TZipGaps gaps;
        if (batch) {
          DeleteZipEntries(&zip, names, deferred ? &gaps : nullptr);
        } else {
          for (const std::string& name : names) DeleteZipEntry(&zip, name, deferred ? &gaps : nullptr);
        }
        CloseZipGaps(&zip, gaps);
        zip.Close();
        results[batch] = stream.Bytes();
      }
      EXPECT_EQ(results[0], results[1]) << "deferred " << deferred;
      ZipCheck::IndependentRead(results[1]);
    }
  }
}

TEST_F(ArchiveTest, PackagesOfOneFileShareAReferenceFreedWithTheLastHolder) {
  ZipCheck::TTempFolder folder;
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneArchiveReferences* registry = manager->ArchiveReferences();
  const std::string file = folder / "shared.zip";
  // Two requests for one file name give the same object, and each of them adds a hold of its own.
  TKorvaneArchiveReference* first = registry->CreateArchiveByFilename(file);
  TKorvaneArchiveReference* second = registry->CreateArchiveByFilename(file);
  EXPECT_EQ(first, second);
  EXPECT_EQ(2, first->RefCount());
  // Gives back one of two holds, so the registry still knows the file. After the second DecRef the
  // object is gone, and neither pointer may be used.
  first->DecRef();
  EXPECT_TRUE(registry->ArchiveExists(file));
  second->DecRef();
  EXPECT_FALSE(registry->ArchiveExists(file));

  // A registered id ignores the stream of a second request.
  TBytesStream bytes(Archive({{"x.txt", "x"}}));
  TKorvaneArchiveReference* memory = registry->CreateArchiveByStream("mem", &bytes);
  TBytesStream other(Archive({{"y.txt", "y"}}));
  EXPECT_EQ(memory, registry->CreateArchiveByStream("mem", &other));
  EXPECT_EQ(std::vector<std::string>{"x.txt"}, memory->FileNames());
  // Two requests by id made two holds, the ignored stream included, so it takes two calls to empty
  // the registry.
  memory->DecRef();
  memory->DecRef();
  EXPECT_EQ(0, registry->Count());
}

TEST_F(ArchiveTest, InMemoryReferencesApplyTheRestOfAStreamAndSaveWholeArchives) {
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  // Longer than the archive that is applied after it, so bytes left behind it would show in the
  // size check.
  TBytes stale(4000, 'z');
  TBytes prefixed = {'j', 'u', 'n', 'k'};
  const TBytes archive = Archive(ThreeEntries());
  prefixed.insert(prefixed.end(), archive.begin(), archive.end());
  TBytesStream source(prefixed);
  // Applying starts at the stream's current position. Starting at 4 passes over the four bytes
  // before the archive.
  source.SetPosition(4);
  auto* ref = static_cast<TKorvaneInMemoryArchiveReference*>(
      manager->ArchiveReferences()->CreateArchiveByStream("mem", &source));
  // Applying again over a longer content leaves no stale tail.
  TBytesStream big(stale);
  // These bytes are no archive at all; applying takes them over without reading a directory.
  ref->ApplyStream(&big);
  source.SetPosition(4);
  ref->ApplyStream(&source);
  // The archive's own size, without the four bytes in front of it and without the rest of the 4000
  // applied before.
  EXPECT_EQ(static_cast<int64_t>(archive.size()), ref->Stream()->Size());
  EXPECT_EQ(3u, ref->FileNames().size());

  TStringStream data("added");
  ref->AddFromStream(&data, "d.txt");
  EXPECT_TRUE(ref->FileExists("d.txt"));
  // Entry names are compared with their case.
  EXPECT_FALSE(ref->FileExists("D.txt"));
  TStringStream read;
  TZipHeader header;
  ref->ReadToStream("d.txt", &read, header, PackageDataBudget);
  EXPECT_EQ("added", read.DataString());
  // The target is handed back rewound, ready to be read from its start.
  EXPECT_EQ(0, read.Position());
  // Reading a name that is not there raises, while deleting one, two lines below, passes quietly.
  EXPECT_THROW(ref->ReadToStream("none", &read, header, PackageDataBudget), EZipException);
  ref->DeleteFile("a.txt");
  ref->DeleteFile("none");
  EXPECT_EQ((std::vector<std::string>{"b/b.txt", "c.txt", "d.txt"}), ref->FileNames());
  // Between operations the archive is closed and its stream rewound, so the next operation or an
  // outside reader starts at a known place.
  EXPECT_EQ(0, ref->Stream()->Position());
  EXPECT_FALSE(ref->IsOpened());

  TBytesStream copy;
  ref->SaveToStream(nullptr, &copy);
  // The remaining entries keep their order, and the added one stands at the end.
  std::vector<TEntry> expected = {ThreeEntries()[1], ThreeEntries()[2], {"d.txt", "added"}};
  EXPECT_EQ(expected, ZipCheck::IndependentRead(copy.Bytes()));
  ref->DecRef();
}

// A reference keeps the directory between operations; a file or memory
// stream changed meanwhile by someone else is read again, so the next
// operation sees and keeps the other writer's entries.
TEST_F(ArchiveTest, OperationsSeeWhatOthersWroteBetweenThem) {
  ZipCheck::TTempFolder folder;
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  const std::string file = folder / "shared.zip";
  TKorvaneArchiveReference* onDisk = manager->ArchiveReferences()->CreateArchiveByFilename(file);
  TKorvaneArchiveReference* inMemory = manager->ArchiveReferences()->CreateArchiveInMemory("mem");
  // Pairs each reference with a function that overwrites its content without going through the
  // reference.
  const std::vector<std::pair<TKorvaneArchiveReference*, std::function<void(const TBytes&)>>> cases = {
      {onDisk, [&](const TBytes& AArchive) { ZipCheck::WriteFile(file, AArchive); }},
      {inMemory, [&](const TBytes& AArchive) {
         // The stream is emptied first; otherwise an archive shorter than the old content would be
         // followed by old bytes.
         inMemory->Stream()->SetSize(0);
         inMemory->Stream()->WriteBuffer(AArchive.data(), static_cast<int64_t>(AArchive.size()));
       }},
  };
  for (const auto& [ref, replace] : cases) {
    SCOPED_TRACE(ref->Id());
    TStringStream mine("mine");
    ref->AddFromStream(&mine, "mine.txt");
    // This lookup makes the reference know its directory before the content is replaced. An answer
    // from a kept, outdated directory would then fail the check after the replacement.
    EXPECT_TRUE(ref->FileExists("mine.txt"));
    replace(Archive(ThreeEntries()));
    EXPECT_FALSE(ref->FileExists("mine.txt"));
    TStringStream more("more");
    ref->AddFromStream(&more, "more.txt");
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b/b.txt", "c.txt", "more.txt"}), ref->FileNames());
    TBytesStream copy;
    ref->SaveToStream(nullptr, &copy);
    std::vector<TEntry> expected = ThreeEntries();
    // The entry added after the replacement joins the other writer's three; mine.txt must not come
    // back with it.
    expected.push_back({"more.txt", "more"});
    EXPECT_EQ(expected, ZipCheck::IndependentRead(copy.Bytes()));
  }
  onDisk->DecRef();
  inMemory->DecRef();
}

TEST_F(ArchiveTest, SavingToAnotherFileReplacesItWholeOrLeavesItIntact) {
  ZipCheck::TTempFolder folder;
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  const std::string own = folder / "own.zip";
  ZipCheck::WriteFile(own, Archive(ThreeEntries()));
  TKorvaneArchiveReference* ref = manager->ArchiveReferences()->CreateArchiveByFilename(own);
  const std::string target = folder / "target.zip";
  // Far longer than the archive, so a target written over without being replaced would keep a
  // tail.
  ZipCheck::WriteFile(target, std::string(100000, 'o'));
  ref->SaveToFile(nullptr, target);
  EXPECT_EQ(ZipCheck::ReadFile(own), ZipCheck::ReadFile(target));
  // Saving to its own name copies nothing.
  ref->SaveToFile(nullptr, own);
  EXPECT_EQ(ZipCheck::ReadFile(own), ZipCheck::ReadFile(target));
  // A target that cannot be replaced stays as it was, with no file left over.
  const std::string blocked = folder / "blocked";
  ASSERT_TRUE(ForceDirectories(blocked + "/inside"));
  EXPECT_ANY_THROW(ref->SaveToFile(nullptr, blocked));
  EXPECT_TRUE(DirectoryExists(blocked + "/inside"));
  // Expected are own.zip, target.zip and the folder blocked. A temporary file left by the refused
  // save would be the fourth.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(3u, files);
  ref->DecRef();
}

// Names without their folder, not descending into subfolders. They are sorted because the iterator
// gives them in no particular order.
std::vector<std::string> FolderNames(const std::filesystem::path& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ArchiveTest, TheArchiveFileIsReplacedOnlyByCompleteChanges) {
  ZipCheck::TTempFolder folder;
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  const std::string own = folder / "own.zip";
  ZipCheck::WriteFile(own, Archive(ThreeEntries()));
  // A mode unlike the usual default, so a replacement that did not take it over would be seen.
  ASSERT_EQ(0, ::chmod(own.c_str(), 0640));
  // The package names the archive through a link, which stays a link.
  std::filesystem::create_symlink("own.zip", folder.Path() / "link.zip");
  TKorvaneArchiveReference* ref = manager->ArchiveReferences()->CreateArchiveByFilename(folder / "link.zip");
  const TBytes before = ZipCheck::ReadFile(own);
  // The complete listing before and after each change; a temporary file left beside the archive
  // would add a name.
  const std::vector<std::string> names = {"link.zip", "own.zip"};

  // A batch that fails after its first change leaves the file byte for byte.
  try {
    // The batch lives inside the try block, so the exception destroys it before the handler runs.
    // Both changes made under it are then dropped together.
    AssetsDetail::TArchiveBatch batch(ref);
    TStringStream data("written before the failure");
    ref->AddFromStream(&data, "new.txt");
    ref->DeleteFile("a.txt");
    throw Exception("the save failed");
  } catch (const Exception&) {
  }
  EXPECT_EQ(before, ZipCheck::ReadFile(own));
  EXPECT_EQ(names, FolderNames(folder.Path()));
  // The reference's own view has to fall back as well: no new.txt, and a.txt is there again.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b/b.txt", "c.txt"}), ref->FileNames());

  // A change that completes replaces the file the link leads to, keeping
  // its permissions.
  TStringStream data("kept");
  // Outside a batch a single addition is a complete change and reaches the file at once.
  ref->AddFromStream(&data, "new.txt");
  std::vector<TEntry> expected = ThreeEntries();
  expected.push_back({"new.txt", "kept"});
  EXPECT_EQ(expected, ZipCheck::IndependentRead(own));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path() / "link.zip"));
  EXPECT_EQ(std::filesystem::perms(0640), std::filesystem::status(own).permissions());
  EXPECT_EQ(names, FolderNames(folder.Path()));
  // Reading changes nothing.
  const TBytes after = ZipCheck::ReadFile(own);
  EXPECT_TRUE(ref->FileExists("new.txt"));
  EXPECT_EQ(after, ZipCheck::ReadFile(own));
  ref->DecRef();
}

TEST_F(ArchiveTest, AChangeOnAFullDiskRaisesWithTheFileAndTheSystemsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a file system of its own";
  ZipCheck::TTempFolder folder;
  const std::filesystem::path mount = folder.Path() / "full";
  std::filesystem::create_directory(mount);
  const std::string own = (mount / "own.zip").string();
  // The first function prepares the file system and the second runs the test on it. Mounts are
  // made private before the new one is added, so that it does not spread to the file systems the
  // rest of the machine sees.
  Korvane::Platform::Testing::RunInChild(
      nullptr,
      [&] {
        // A file system of its own, gone with the child, holding the
        // archive and filled up to what a copy of it takes and some more.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("korvane-full", mount.c_str(), "tmpfs", 0, "size=64k") != 0)
          return false;
        ZipCheck::WriteFile(own, Archive(ThreeEntries()));
        const int filler = ::open((mount / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (filler < 0) return false;
        const std::string block(4096, 'f');
        off_t size = 0;
        // Writes blocks until the system takes no more, and counts the bytes that went in, since
        // the last write may be a partial one.
        for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;) size += n;
        // Gives 16384 bytes back: room for a copy of the small archive, but not for 100000 bytes
        // of noise. A filler no longer than that could not be cut, so the preparation then counts
        // as failed.
        const bool made = size > 16384 && ::ftruncate(filler, size - 16384) == 0;
        ::close(filler);
        return made;
      },
      [&] {
        TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
        TKorvaneArchiveReference* ref = manager->ArchiveReferences()->CreateArchiveByFilename(own);
        const TBytes before = ZipCheck::ReadFile(own);
        // Bytes that no compression makes fit.
        TBytes noise(100000);
        // A fixed start makes the noise the same in each run. The state wraps at 32 bits, and its
        // top byte becomes the output.
        uint32_t state = 12345;
        for (uint8_t& b : noise) {
          state = state * 1664525u + 1013904223u;
          b = static_cast<uint8_t>(state >> 24);
        }
        TBytesStream data(noise);
        try {
          ref->AddFromStream(&data, "noise.bin");
          ADD_FAILURE() << "no exception";
        } catch (const Exception& E) {
          // The message names the archive itself, not a temporary file, followed by the system's
          // text for a full disk.
          EXPECT_EQ("Cannot write file \"" + own + "\". No space left on device", E.Message());
        }
        EXPECT_EQ(before, ZipCheck::ReadFile(own));
        // The copy that did not fit must be gone too, or it would keep the disk full.
        EXPECT_EQ((std::vector<std::string>{"filler", "own.zip"}), FolderNames(mount));
        EXPECT_EQ((std::vector<std::string>{"a.txt", "b/b.txt", "c.txt"}), ref->FileNames());
        ref->DecRef();
      });
}

TEST_F(ArchiveTest, AnArchiveInAFolderTheUserMayNotWriteRaisesAndStays) {
  // Permission bits do not hold root back, so the refusal could not be seen.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
  ZipCheck::TTempFolder folder;
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  // The archive itself may be written, but no new file made beside it: it
  // is not changed in place either.
  const std::string own = folder / "own.zip";
  ZipCheck::WriteFile(own, Archive(ThreeEntries()));
  const TBytes before = ZipCheck::ReadFile(own);
  // The folder can still be listed and entered, but no name in it can be made or removed. The
  // archive keeps its own write permission.
  std::filesystem::permissions(folder.Path(), std::filesystem::perms(0555));
  TKorvaneArchiveReference* ref = manager->ArchiveReferences()->CreateArchiveByFilename(own);
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b/b.txt", "c.txt"}), ref->FileNames());
  TStringStream data("refused");
  EXPECT_THROW(ref->AddFromStream(&data, "new.txt"), EFCreateError);
  EXPECT_THROW(ref->DeleteFile("a.txt"), EFCreateError);
  EXPECT_EQ(before, ZipCheck::ReadFile(own));
  EXPECT_EQ(1u, FolderNames(folder.Path()).size());
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b/b.txt", "c.txt"}), ref->FileNames());
  ref->DecRef();
  // Deleting files needs write permission on their folder, so it is given back before the
  // temporary folder is cleaned up.
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
}

TEST_F(ArchiveTest, AnArchiveWithALongNameTakesChanges) {
  ZipCheck::TTempFolder folder;
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  // No longer name fits in its folder.
  const std::string own = folder / std::string(255, 'p');
  ZipCheck::WriteFile(own, Archive(ThreeEntries()));
  TKorvaneArchiveReference* ref = manager->ArchiveReferences()->CreateArchiveByFilename(own);
  TStringStream data("kept");
  // A temporary file named after the archive with something appended would exceed the 255 bytes
  // common file systems allow for a name.
  ref->AddFromStream(&data, "new.txt");
  ref->DeleteFile("a.txt");
  // Starts at the second entry, as a.txt is deleted above.
  std::vector<TEntry> expected(ThreeEntries().begin() + 1, ThreeEntries().end());
  expected.push_back({"new.txt", "kept"});
  EXPECT_EQ(std::vector<std::string>{std::string(255, 'p')}, FolderNames(folder.Path()));
  ref->DecRef();
  // The independent reader makes files of longer names beside what it reads.
  std::filesystem::copy_file(own, folder / "copy.zip");
  EXPECT_EQ(expected, ZipCheck::IndependentRead(folder / "copy.zip"));
}

}  // namespace
