// The framework's zip class: its own round trips, the edge cases of the
// format, hostile archives, and interchange with the system's zip and unzip
// commands and Python's zipfile module.
#include "lib/assets/Korvane.Utils.Zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "lib/scene/Korvane.SkyBox.h"
#include "platform/AsUser.h"
#include "platform/UnsizedStreams.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/ZLib.h"

using namespace Korvane;

namespace {

// The folder is named after the process id, so two of these alive at once in one process would
// share a path and the first destructor would delete the other's files. The destructor's true
// removes the contents as well, which is why the tests delete nothing themselves.
class TTempFolder {
 public:
  TTempFolder() : Path(TPath::Combine(TPath::GetTempPath(), "zip-test-" + std::to_string(::getpid()))) {
    TDirectory::CreateDirectory(Path);
  }
  ~TTempFolder() { TDirectory::Delete(Path, true); }
  std::string File(const std::string& AName) const { return TPath::Combine(Path, AName); }
  std::string Path;
};

// What an entry of these small archives may inflate to.
constexpr Int64 Budget = Int64{64} << 20;

TBytes Bytes(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }
std::string Text(const TBytes& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

// The result is the raw status from std::system, so callers compare it only with 0. For a pipeline
// that is the status of its last command.
int Shell(const std::string& ACommand) { return std::system((ACommand + " >/dev/null 2>&1").c_str()); }

// Turns the refusal of a call into its text, so a test can compare the exact message. An exception
// of another type passes through and fails the test.
template <class F>
std::string ZipError(F&& ACall) {
  try {
    ACall();
  } catch (const EZipException& e) {
    return e.Message();
  }
  // This text matches none of the expected messages, so a call that wrongly succeeds fails the
  // comparison.
  return "<no error>";
}

}  // namespace

TEST(ZipFile, RoundTripThroughAMemoryStream) {
  TBytesStream archive;
  std::string big(100000, 'x');
  // Every seventh byte gets a letter chosen by its position: 'a' at 0, 'h' at 7, 'o' at 14. The
  // data stays easy to compress, yet a block that is lost or moved shows up in the comparison.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  {
    TKorvaneZipFile zip;
    zip.Open(&archive, zmWrite);
    zip.Add(Bytes("stored text"), "a.txt", zcStored);
    zip.Add(Bytes(big), "dir/big.bin", zcDeflate);
    zip.Add(TBytes{}, "empty", zcDeflate);
    // Comments are set after the entries but before Close: in a zip file they belong to the
    // directory and the end record, which follow the entries' data.
    zip.SetComment("archive comment");
    // File comments go by index, counted in the order of adding, so 0 is a.txt.
    zip.SetFileComment(0, "first");
    zip.Close();
  }
  archive.SetPosition(0);
  TKorvaneZipFile zip;
  zip.Open(&archive, zmRead);
  ASSERT_EQ(zip.FileCount(), 3);
  EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"a.txt", "dir/big.bin", "empty"}));
  EXPECT_EQ(zip.Comment(), "archive comment");
  EXPECT_EQ(zip.FileComment(0), "first");
  // Lookup by name ignores case: the entry was added as a.txt.
  EXPECT_EQ(Text(zip.Read("A.TXT", Budget)), "stored text");
  EXPECT_EQ(Text(zip.Read(1, Budget)), big);
  EXPECT_LT(zip.FileInfo(1).CompressedSize, zip.FileInfo(1).UncompressedSize);
  TBytesStream empty;
  // An entry without data still extracts without an error; it just leaves the output at 0 bytes.
  zip.Extract("empty", &empty, Budget);
  EXPECT_EQ(empty.Size(), 0);
  // IndexOf answers -1 for a name that is not there, while Read with such a name raises.
  EXPECT_EQ(zip.IndexOf(".dae"), -1);
  EXPECT_EQ(ZipError([&] { zip.Read("missing", Budget); }), "The specified file was not found");
  EXPECT_EQ(ZipError([&] { zip.Add(Bytes("x"), "x"); }), "File must be open for writing");
  zip.Close();
  // After Close even the count raises, rather than answering 0 as if the archive were empty.
  EXPECT_EQ(ZipError([&] { zip.FileCount(); }), "File must be open");
}

// A stream that says it holds AClaimed bytes and gives none.
class TClaimingStream : public TStream {
 public:
  explicit TClaimingStream(Int64 AClaimed) : FClaimed(AClaimed) {}
  int64_t Read(void*, int64_t) override {
    ++Reads;
    return 0;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // No position is kept. A seek from the end answers the claimed size plus the offset, so a caller
  // that measures the stream with Seek(0, soEnd) gets 5368709120 for a claim of 5 GiB, though no
  // such data exists.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    return AOrigin == soEnd ? FClaimed + AOffset : AOrigin == soBeginning ? AOffset : 0;
  }
  int Reads = 0;

 private:
  Int64 FClaimed;
};

// The archive's counts and lengths are 16-bit, its sizes and offsets
// 32-bit: an entry that does not fit is refused before it is written,
// and the archive keeps what it held.
TEST(ZipFile, WhatDoesNotFitTheArchiveIsRefusedAndTheRestKept) {
  struct TCase {
    const char* Name;
    int Before;  // entries added first
    std::function<void(TKorvaneZipFile&)> Add;
  };
  // Each case goes just past a limit or well beyond it: 65536 is one more than 16 bits hold, 5 GiB
  // is above the 4294967295 of a 32-bit size, and 65535 entries already fill the 16-bit count.
  // Those 65535 are added outside ZipError, so they must be accepted.
  const TCase cases[] = {
      {"a name of 65536 bytes", 1, [](TKorvaneZipFile& Z) { Z.Add(Bytes("x"), std::string(65536, 'n'), zcStored); }},
      {"an entry of 5 GiB", 1,
       [](TKorvaneZipFile& Z) {
         TClaimingStream huge(Int64{5} << 30);
         Z.Add(&huge, "huge.bin", zcDeflate);
         EXPECT_EQ(0, huge.Reads);
       }},
      {"the 65536th entry", 65535, [](TKorvaneZipFile& Z) { Z.Add(Bytes("x"), "one too many", zcStored); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream archive;
    TKorvaneZipFile zip;
    zip.Open(&archive, zmWrite);
    // The fillers are named by their index, so after the refusal the last name must be Before - 1:
    // "0" in the first two cases, "65534" in the third. They are empty and stored to keep the big
    // case quick.
    for (int i = 0; i < c.Before; ++i) zip.Add(TBytes{}, std::to_string(i), zcStored);
    // Only the wording that the refusals share is looked for, so one check serves every case.
    EXPECT_NE(ZipError([&] { c.Add(zip); }).find("does not fit a zip archive"), std::string::npos);
    // Close after a refused entry must still finish a readable archive, which the same object then
    // opens.
    zip.Close();
    archive.SetPosition(0);
    zip.Open(&archive, zmRead);
    EXPECT_EQ(c.Before, zip.FileCount());
    EXPECT_EQ(std::to_string(c.Before - 1), zip.FileName(c.Before - 1));
    zip.Close();
  }
}

// A pipe, an inflating stream or one that reads forward only cannot seek
// nor tell its size: the archive is read into memory first, and it reads
// as from memory. Writing needs a stream that seeks.
TEST(ZipFile, AnArchiveIsReadFromStreamsThatCannotTellTheirSize) {
  TBytesStream archive;
  {
    TKorvaneZipFile zip;
    zip.Open(&archive, zmWrite);
    zip.Add(Bytes("stored text"), "a.txt", zcStored);
    zip.Add(Bytes(std::string(5000, 'z')), "b.txt", zcDeflate);
    zip.Close();
  }
  for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
    SCOPED_TRACE(kind.Name);
    // Through passes the archive's bytes through this kind of source and hands the resulting
    // stream to the callback.
    kind.Through(archive.Bytes(), [](TStream* AStream) {
      TKorvaneZipFile zip;
      zip.Open(AStream, zmRead);
      // ASSERT_EQ returns from the callback only, so after a failure here the outer test goes on
      // with the next check.
      ASSERT_EQ(zip.FileNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
      EXPECT_EQ(Text(zip.Read("a.txt", Budget)), "stored text");
      EXPECT_EQ(Text(zip.Read(1, Budget)), std::string(5000, 'z'));
    });
    // The write attempt gets a stream of its own, because the one above has been read and some
    // kinds cannot go back.
    kind.Through(archive.Bytes(), [](TStream* AStream) {
      TKorvaneZipFile zip;
      EXPECT_EQ(ZipError([&] { zip.Open(AStream, zmReadWrite); }),
                "zip archive cannot be written to a stream that cannot seek or tell its size");
      // A refused Open must leave the object closed, not half open in the mode that was asked for.
      EXPECT_EQ(zip.Mode(), zmClosed);
    });
  }
}

// An entry's stream cannot tell its size (stored data is read up to the
// entry's end, deflated data is inflated as it goes); the readers that take
// the rest of a stream read from it all the same.
TEST(ZipFile, EntryStreamsReadAsFormText) {
  // The name and luminance are set on this original alone. The copies below are expected to get
  // them from the entry's text.
  TObjectPtr<TKorvaneSkyBox> sky(TKorvaneSkyBox::Create(nullptr));
  sky->SetName("Sky");
  sky->SetLuminance(2.5f);
  const std::string text = WriteComponentToText(sky.get());
  TBytesStream archive;
  {
    TKorvaneZipFile zip;
    zip.Open(&archive, zmWrite);
    zip.Add(Bytes(text), "stored.fmx", zcStored);
    zip.Add(Bytes(text), "deflated.fmx", zcDeflate);
    zip.Close();
  }
  archive.SetPosition(0);
  TKorvaneZipFile zip;
  zip.Open(&archive, zmRead);
  for (const char* name : {"stored.fmx", "deflated.fmx"}) {
    SCOPED_TRACE(name);
    TZipHeader header;
    // This overload takes no budget, since it inflates nothing up front: the caller owns the
    // stream and pulls the data from it.
    std::unique_ptr<TStream> entry = zip.Read(name, header);
    TObjectPtr<TKorvaneSkyBox> copy(TKorvaneSkyBox::Create(nullptr));
    ReadComponentFromStream(entry.get(), copy.get());
    // Comparing the written text of both components covers every property the writer puts out, not
    // just the two set above.
    EXPECT_EQ(text, WriteComponentToText(copy.get()));
  }
}

TEST(ZipFile, OpeningRulesAndNames) {
  TBytesStream empty;
  TKorvaneZipFile zip;
  // An empty stream has no end record, so it is no archive to read. It can still be opened for
  // zmReadWrite below, where it becomes a new archive with no entries.
  EXPECT_EQ(ZipError([&] { zip.Open(&empty, zmRead); }), "Stream read error");
  // zmClosed is a state that Mode reports, not a way to open.
  EXPECT_EQ(ZipError([&] { zip.Open(&empty, zmClosed); }), "Invalid argument");
  zip.Open(&empty, zmReadWrite);
  EXPECT_EQ(zip.FileCount(), 0);
  EXPECT_EQ(ZipError([&] { zip.Add(Bytes("x"), ""); }), "File name must not be empty");
  // The method is checked when adding, and the message names it, so a caller learns which one is
  // missing.
  EXPECT_EQ(ZipError([&] { zip.Add(Bytes("x"), "x", zcBZIP2); }),
            "Support for compression method not registered: BZIP2");
  zip.Add(Bytes("x"), "x");
  // The name encoding applies to the whole archive, so it can change only while there are no
  // entries; "x" was just added.
  EXPECT_EQ(ZipError([&] { zip.SetUTF8Support(false); }), "Zip file must be empty");
  zip.Close();
  // The smallest end record of a zip file takes 22 bytes, so 20 cannot hold one. The message
  // differs from the one for an empty stream.
  TBytesStream twenty(TBytes(20, 0));
  EXPECT_EQ(ZipError([&] { zip.Open(&twenty, zmRead); }), "Error reading zip file");
  // Adding from a stream positioned after its start stores the rest.
  TBytesStream archive;
  zip.Open(&archive, zmWrite);
  TBytesStream source(Bytes("skip-kept"));
  // Position 5 is just past "skip-", which leaves the four bytes "kept" to be added.
  source.SetPosition(5);
  zip.Add(&source, ".DAE");
  zip.Close();
  archive.SetPosition(0);
  zip.Open(&archive, zmRead);
  EXPECT_EQ(Text(zip.Read(".dae", Budget)), "kept");
  // The checksum covers the four bytes that were stored, not the nine the source holds.
  EXPECT_EQ(zip.FileInfo(0).CRC32, ZCrc32(0, "kept", 4));
}

TEST(ZipFile, HostileArchivesAreRefused) {
  TBytesStream archive;
  {
    TKorvaneZipFile zip;
    zip.Open(&archive, zmWrite);
    // Writing accepts names that lead out of the target folder; they are judged on extraction, so
    // this archive can be made with the class itself.
    zip.Add(Bytes("payload data"), "../escape.txt", zcStored);
    zip.Add(Bytes("payload data"), "/abs.txt", zcStored);
    zip.Add(Bytes("payload data"), "ok.txt", zcStored);
    zip.Close();
  }
  TTempFolder folder;
  archive.SetPosition(0);
  {
    TKorvaneZipFile zip;
    zip.Open(&archive, zmRead);
    // A name with ".." and an absolute name are both refused. The refusals do not spoil the
    // archive: the plain entry after them still extracts.
    EXPECT_THROW(zip.Extract(0, folder.Path), EZipException);
    EXPECT_THROW(zip.Extract(1, folder.Path), EZipException);
    zip.Extract(2, folder.Path);
    EXPECT_TRUE(FileExists(folder.File("ok.txt")));
    EXPECT_FALSE(FileExists(TPath::Combine(folder.Path, "../escape.txt")));
  }
  // A flipped data byte fails the CRC check of a full read.
  TBytes bytes = archive.Bytes();
  const std::string data = "payload data";
  // Stored data appears in the archive byte for byte, so the text can be searched for. The first
  // hit is the data of entry 0, the one read below. Flipping the lowest bit turns 'p' into 'q' and
  // leaves every size as it was, so only the checksum can tell.
  auto at = std::search(bytes.begin(), bytes.end(), data.begin(), data.end());
  ASSERT_NE(at, bytes.end());
  *at ^= 1;
  TBytesStream broken(bytes);
  TKorvaneZipFile zip;
  zip.Open(&broken, zmRead);
  EXPECT_THROW(zip.Read(0, Budget), EZipException);
  // A central directory that claims more entries than there are bytes.
  TBytes cut(bytes.begin(), bytes.end());
  // Without an archive comment the end record is the last 22 bytes, and the directory ends right
  // before it. Cutting 30 bytes there breaks the last entry's record, which takes at least 46
  // bytes and its name, while the end record still claims three entries.
  cut.erase(cut.end() - 22 - 30, cut.end() - 22);
  TBytesStream shortened(cut);
  TKorvaneZipFile other;
  EXPECT_THROW(other.Open(&shortened, zmRead), EZipException);
  EXPECT_EQ(other.Mode(), zmClosed);
}

TEST(ZipFile, ExtractingADamagedEntryLeavesTheFileThatWasThere) {
  TBytesStream archive;
  {
    TKorvaneZipFile zip;
    zip.Open(&archive, zmWrite);
    zip.Add(Bytes("payload data"), "note.txt", zcStored);
    zip.Close();
  }
  TBytes bytes = archive.Bytes();
  const std::string data = "payload data";
  auto at = std::search(bytes.begin(), bytes.end(), data.begin(), data.end());
  ASSERT_NE(at, bytes.end());
  *at ^= 1;
  TBytesStream broken(bytes);
  TTempFolder folder;
  // The target exists before the extraction. The damage shows only once the data has been read
  // through, so the old text survives only if the file is not overwritten before the check.
  TFile::WriteAllText(folder.File("note.txt"), "the old note");
  TKorvaneZipFile zip;
  zip.Open(&broken, zmRead);
  EXPECT_THROW(zip.Extract(0, folder.Path), EZipException);
  EXPECT_EQ("the old note", TFile::ReadAllText(folder.File("note.txt")));
  // One file means that nothing temporary or half written was left beside the old note.
  EXPECT_EQ(1u, TDirectory::GetFiles(folder.Path).size());
}

// An archive's bytes extracted over a program of another user never make a
// set-id program of anyone else: the file keeps its owner and group, and a
// user who is not its owner leaves it without its set-id bits.
TEST(ZipFile, ExtractingOverAnotherUsersSetIdProgramKeepsItsOwner) {
  using namespace Korvane::Platform::Testing;
  // Giving a file to another user takes root, so without it the cases cannot be set up.
  if (::geteuid() != 0) GTEST_SKIP() << "only root may make programs of other users";
  TBytesStream archive;
  {
    TKorvaneZipFile zip;
    zip.Open(&archive, zmWrite);
    zip.Add(Bytes("#!/bin/sh\necho archived\n"), "tool", zcDeflate);
    zip.Close();
  }
  struct TCase {
    const char* Name;
    gid_t Group;
    mode_t Mode;
  };
  // Both modes let the ordinary user write to a program that is not theirs: 04777 through the bits
  // for everyone, 02775 through the group the user belongs to.
  const TCase cases[] = {
      {"set-uid program", kOtherGroup, 04777},
      {"set-gid program of a group the user is in", kSharedGroup, 02775},
  };
  TTempFolder folder;
  // The subfolders below belong to the extracting user, who must also be able to pass through this
  // folder, whatever the umask made of it.
  ASSERT_EQ(0, ::chmod(folder.Path.c_str(), 0755));
  const TTestUser user = OrdinaryUser();
  int index = 0;
  for (const TCase& c : cases) {
    // A null saver stands for root. The cast gives the braced list a single element type; a bare
    // nullptr next to &user would not compile.
    for (const TTestUser* saver : {static_cast<const TTestUser*>(nullptr), &user}) {
      SCOPED_TRACE(std::string(c.Name) + (saver ? ", extracted by a user" : ", extracted by root"));
      // Each run gets a fresh subfolder, numbered 0 to 3, so no run sees the files of another.
      const std::string into = folder.File(std::to_string(index++));
      const std::string tool = TPath::Combine(into, "tool");
      // The first callback prepares the files and needs root for its chown calls; the second does
      // the extraction under test and its checks.
      RunInChild(
          saver,
          [&] {
            TDirectory::CreateDirectory(into);
            TFile::WriteAllText(tool, "#!/bin/sh\necho installed\n");
            const uid_t owner = saver ? saver->User : 0;
            // The chmod comes last because a change of owner can clear the set-id bits. The folder
            // goes to the extracting user, so that files can be created in it.
            return ::chown(into.c_str(), owner, owner) == 0 && ::chown(tool.c_str(), kOtherUser, c.Group) == 0 &&
                   ::chmod(tool.c_str(), c.Mode) == 0;
          },
          [&] {
            struct stat before, after;
            ASSERT_EQ(0, ::stat(tool.c_str(), &before));
            archive.SetPosition(0);
            TKorvaneZipFile zip;
            zip.Open(&archive, zmRead);
            // A raised error is recorded with its message, and the checks below still show what
            // became of the file.
            try {
              zip.Extract(0, into);
            } catch (const Exception& E) {
              ADD_FAILURE() << E.Message();
            }
            EXPECT_EQ("#!/bin/sh\necho archived\n", TFile::ReadAllText(tool));
            ASSERT_EQ(0, ::stat(tool.c_str(), &after));
            EXPECT_EQ(before.st_uid, after.st_uid);
            EXPECT_EQ(before.st_gid, after.st_gid);
            // Root leaves the mode as it was. For the user both set-id bits must go and the rest
            // stay: 04777 becomes 0777, and 02775 becomes 0775.
            EXPECT_EQ(saver ? before.st_mode & ~(S_ISUID | S_ISGID) : before.st_mode, after.st_mode);
            EXPECT_EQ(1u, TDirectory::GetFiles(into).size());
          });
    }
  }
}

TEST(ZipFile, UnicodePathFieldIsFoundRecordByRecord) {
  TZipHeader h;
  h.FileName = Bytes("raw");
  const Cardinal crc = ZCrc32(0, "raw", 3);
  // Builds one extra-field record: a 16-bit tag and a 16-bit data length, low byte first, then the
  // data.
  auto field = [&](Word ATag, const TBytes& AData) {
    TBytes f{static_cast<uint8_t>(ATag), static_cast<uint8_t>(ATag >> 8), static_cast<uint8_t>(AData.size()),
             static_cast<uint8_t>(AData.size() >> 8)};
    f.insert(f.end(), AData.begin(), AData.end());
    return f;
  };
  // A Unicode path record holds a version byte of 1, the CRC of the raw file name, low byte first,
  // and the UTF-8 name. Here that is 1 + 4 + 5 = 10 bytes.
  TBytes unicode{1, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                 static_cast<uint8_t>(crc >> 24)};
  const std::string name = "n\xC3\xA4me";
  unicode.insert(unicode.end(), name.begin(), name.end());
  // A record before it whose data holds the tag's bytes must be skipped.
  h.ExtraField = field(0x5455, {0x75, 0x70, 0x75, 0x70, 0, 0});
  // Tag 0x7075 is written as 0x75, 0x70, the very pair the record before it repeats in its data.
  const TBytes u = field(0x7075, unicode);
  h.ExtraField.insert(h.ExtraField.end(), u.begin(), u.end());
  std::string found;
  EXPECT_TRUE(TKorvaneZipFile::GetUTF8PathFromExtraField(h, found));
  EXPECT_EQ(found, name);
  // The CRC in the record is still that of "raw". With another raw name it no longer matches, so
  // the record counts as stale and is not used.
  h.FileName = Bytes("other");
  EXPECT_FALSE(TKorvaneZipFile::GetUTF8PathFromExtraField(h, found));
  // A record that claims more bytes than the field holds ends the walk.
  h.ExtraField = {0x75, 0x70, 0xFF, 0x00, 1};
  // The length bytes FF 00 say 255, but a single data byte follows.
  EXPECT_FALSE(TKorvaneZipFile::GetUTF8PathFromExtraField(h, found));
}

TEST(ZipFile, DosTimes) {
  TDateTime t;
  // DOS times count seconds in steps of two. 58 is even and comes back exactly; an odd second
  // could not.
  const Cardinal dos = TKorvaneZipFile::DateTimeToDos(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 58, 0));
  ASSERT_TRUE(TKorvaneZipFile::TryDosToDateTime(dos, t));
  EXPECT_DOUBLE_EQ(t, EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 58, 0));
  // DOS dates begin in 1980, so an earlier date gives 0, which the next check shows does not
  // convert back.
  EXPECT_EQ(TKorvaneZipFile::DateTimeToDos(EncodeDate(1979, 12, 31)), 0u);
  EXPECT_FALSE(TKorvaneZipFile::TryDosToDateTime(0, t));  // month 0
}

TEST(ZipFile, InterchangeWithZipUnzipAndPython) {
  if (Shell("command -v zip && command -v unzip && command -v python3") != 0) GTEST_SKIP() << "zip tools missing";
  TTempFolder folder;
  TDirectory::CreateDirectory(folder.File("src/sub"));
  TFile::WriteAllText(folder.File("src/a.txt"), "alpha");
  TFile::WriteAllText(folder.File("src/sub/b.txt"), std::string(5000, 'b'));
  // Ours, read by unzip.
  TKorvaneZipFile::ZipDirectoryContents(folder.File("ours.zip"), folder.File("src"));
  EXPECT_EQ(Shell("cd '" + folder.Path + "' && unzip -t ours.zip"), 0);
  // Names are relative to the zipped folder, so the entry is sub/b.txt without "src". The status
  // is that of cmp, which compares every byte.
  EXPECT_EQ(Shell("cd '" + folder.Path + "' && unzip -p ours.zip sub/b.txt | cmp - src/sub/b.txt"), 0);
  // zip's archive (streamed input gives data descriptors), read by ours.
  // Written to a pipe, every entry's sizes follow its data.
  EXPECT_EQ(Shell("cd '" + folder.Path + "/src' && (zip -q -r - . | cat > ../theirs.zip) && "
                  "printf 'piped' | zip -q ../stdin.zip -"),
            0);
  {
    TKorvaneZipFile zip;
    zip.Open(folder.File("theirs.zip"), zmRead);
    EXPECT_EQ(Text(zip.Read("a.txt", Budget)), "alpha");
    // Bit 3 of the flags says that the checksum and sizes follow the data. Checking it proves that
    // the archive really exercises that layout.
    EXPECT_NE(zip.FileInfo(zip.IndexOf("a.txt")).Flag & 0x0008, 0);
    // The folder "out" does not exist yet, so ExtractAll has to make it and the "sub" inside it.
    zip.ExtractAll(folder.File("out"));
    EXPECT_EQ(TFile::ReadAllText(folder.File("out/sub/b.txt")), std::string(5000, 'b'));
    // The object is still open on theirs.zip; Open moves it to the next file without a Close in
    // between.
    zip.Open(folder.File("stdin.zip"), zmRead);
    // zip names an entry read from standard input "-".
    EXPECT_EQ(Text(zip.Read("-", Budget)), "piped");
  }
  // Python: UTF-8 and CP437 names, comments, a stored entry with a data
  // descriptor written to a stream that cannot seek.
  const std::string script =
      "import zipfile,sys\n"
      "class W:\n"
      "  def __init__(s,f): s.f=f\n"
      "  def write(s,b): return s.f.write(b)\n"
      "  def flush(s): s.f.flush()\n"
      "with open(sys.argv[1],'wb') as raw:\n"
      "  z=zipfile.ZipFile(W(raw),'w')\n"
      "  z.comment=b'py comment'\n"
      "  i=zipfile.ZipInfo('na\\u0308me.txt'); z.writestr(i,b'utf8')\n"
      "  i=zipfile.ZipInfo('plain.txt'); i.comment=b'c'; z.writestr(i,b'ascii')\n"
      "  with z.open('streamed.bin','w') as f: f.write(b'descriptor')\n"
      "  z.close()\n"
      "z=zipfile.ZipFile(sys.argv[2]); assert z.testzip() is None; assert z.read('x/y.txt')==b'from us'\n"
      "assert z.comment==b'our comment'\n"
      "i=z.getinfo('gr\\u00fc\\u00dfe.txt'); assert i.flag_bits & 0x800; assert i.comment==b'entry comment'\n"
      "assert z.read(i)==b'utf8 name'\n";
  // The script writes the archive named by its first argument, then checks the one named by its
  // second. A failed assert ends Python with a nonzero status, which the test sees.
  TFile::WriteAllText(folder.File("t.py"), script);
  {
    // This archive must be closed before the script runs, since Python opens it by path.
    TKorvaneZipFile zip;
    zip.Open(folder.File("ours2.zip"), zmWrite);
    zip.Add(Bytes("from us"), "x/y.txt");
    // The literal is split because 'e' is a hex digit and would otherwise be taken into the \x9F
    // escape.
    zip.Add(Bytes("utf8 name"), "gr\xC3\xBC\xC3\x9F" "e.txt");
    zip.SetFileComment(1, "entry comment");
    zip.SetComment("our comment");
    zip.Close();
  }
  ASSERT_EQ(Shell("python3 '" + folder.File("t.py") + "' '" + folder.File("py.zip") + "' '" + folder.File("ours2.zip") + "'"),
            0);
  TKorvaneZipFile zip;
  zip.Open(folder.File("py.zip"), zmRead);
  EXPECT_EQ(zip.Comment(), "py comment");
  // "plain.txt" has no UTF-8 flag: the whole archive's names are code page
  // 437 from then on, so the UTF-8 name reads as its CP437 characters.
  EXPECT_FALSE(zip.UTF8Support());
  EXPECT_EQ(Text(zip.Read("plain.txt", Budget)), "ascii");
  EXPECT_EQ(zip.FileComment(zip.IndexOf("plain.txt")), "c");
  EXPECT_EQ(Text(zip.Read("streamed.bin", Budget)), "descriptor");
  EXPECT_EQ(zip.IndexOf("na\xCC\x88me.txt"), -1);
  // The name cannot be looked up in its UTF-8 form, but the entry is still reached by index.
  EXPECT_EQ(Text(zip.Read(0, Budget)), "utf8");
}

TEST(ZipFile, ProgressIsReported) {
  TBytesStream archive;
  TKorvaneZipFile zip;
  std::vector<Int64> positions;
  // The handler stays set across Close and the second Open, so it serves both writing and reading.
  zip.OnProgress = [&](TKorvaneZipFile*, const std::string&, const TZipHeader&, Int64 APosition) {
    positions.push_back(APosition);
  };
  zip.Open(&archive, zmWrite);
  zip.Add(TBytes(70000, 7), "seven");
  ASSERT_FALSE(positions.empty());
  // The last report equals the entry's full uncompressed size, whatever the packed size is.
  EXPECT_EQ(positions.back(), 70000);
  zip.Close();
  archive.SetPosition(0);
  // Without clearing, the check after the extraction could pass on positions reported while
  // writing.
  positions.clear();
  zip.Open(&archive, zmRead);
  TBytesStream out;
  zip.Extract("seven", &out, Budget);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 70000);
}

// Reads and extractions copy the directory's size exactly, so an entry
// larger than the caller's budget is refused before anything inflates.
TEST(ZipFile, ReadsAndExtractionsStayWithinTheCallersBudget) {
  TBytesStream archive;
  {
    TKorvaneZipFile zip;
    zip.Open(&archive, zmWrite);
    zip.Add(TBytes(70000, 0), "zeros");
    zip.Add(TBytes(70000, 0), "stored", zcStored);
    zip.Close();
  }
  archive.SetPosition(0);
  TKorvaneZipFile zip;
  zip.Open(&archive, zmRead);
  // The limit must hold for both methods, as stored data takes another path than inflated data.
  for (const char* name : {"zeros", "stored"}) {
    SCOPED_TRACE(name);
    // The budget is one byte short of the entry's 70000, and the message carries the entry's name
    // and that limit.
    const std::string tooLarge = Format(SZipEntryTooLarge, {name, Int64{69999}});
    EXPECT_EQ(ZipError([&] { zip.Read(name, 69999); }), tooLarge);
    TBytesStream out;
    EXPECT_EQ(ZipError([&] { zip.Extract(name, &out, 69999); }), tooLarge);
    // The refusal comes before any output, so the same stream can be used again below and must end
    // at exactly 70000.
    EXPECT_EQ(out.Size(), 0);
    // The budget is inclusive: an entry of exactly that size is accepted.
    EXPECT_EQ(zip.Read(name, 70000).size(), 70000u);
    zip.Extract(name, &out, 70000);
    EXPECT_EQ(out.Size(), 70000);
  }
}
