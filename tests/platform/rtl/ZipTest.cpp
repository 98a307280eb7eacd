/*
 * Tests that put a zip archive through its life: writing, reading back, adding to it, suspending
 * and resuming it, and reading it damaged. Archives are mostly built in memory by WriteArchive and
 * taken apart again by ReadArchive, with an independent reader or the zip command as second
 * opinion where the format itself is in question. The later tests go below the archive's own
 * writer: DeflatePieces and RawArchive put together the compressed bytes, the piece field and the
 * headers by hand, so that any of them can contradict the others. Many tests keep their cases in a
 * table of a name, a change and the expected result, and compare the exact message of
 * EZipException. Tests that depend on entry times set the clock first and reset it with
 * SetClock(nullptr) when done.
 */
#include "platform/rtl/Zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/DeflateBits.h"
#include "platform/ZipCheck.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/ZLib.h"

using namespace Korvane::Platform;
using DeflateBits::CanonicalCodes;
using DeflateBits::TBitWriter;
using ZipCheck::TEntry;

namespace {

// What an entry of these small archives may inflate to.
constexpr int64_t Budget = int64_t{64} << 20;

TBytes ToBytes(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

// Rewinds before reading, so the result is the stream's whole content wherever an earlier read or
// write left its position.
std::string Text(TStream* AStream) {
  std::string result(static_cast<size_t>(AStream->Size()), '\0');
  AStream->SetPosition(0);
  AStream->ReadBuffer(result.data(), AStream->Size());
  return result;
}

TBytes Content(TBytesStream& AStream) { return AStream.Bytes(); }

// Repetitive text with some noise, so deflate has something to do.
std::string Sample(size_t ASize, uint32_t ASeed) {
  // The same size and seed give the same bytes, so a test can call this again for its expected
  // value instead of keeping the first result. A shorter sample is also the start of a longer one
  // of the same seed.
  std::string data(ASize, '\0');
  uint32_t x = ASeed;
  for (size_t i = 0; i < ASize; ++i) {
    x = x * 1103515245u + 12345u;
    // Of every 50 bytes the first 30 are letters and the other 20 the top byte of the generator's
    // state. The generator steps for the letters too, so the noise at a position depends on the
    // seed and the position alone.
    data[i] = (i % 50 < 30) ? static_cast<char>('a' + i % 26) : static_cast<char>(x >> 24);
  }
  return data;
}

// One list for many tests, chosen for its edge cases: a name with braces and a space, an empty
// entry, a name outside ASCII, and a name that occurs at both index 0 and index 4. Tests rely on
// these positions and on the count of five, so a new entry here means changes there.
const std::vector<TEntry>& SampleEntries() {
  static const std::vector<TEntry> entries = {
      {"MODEL/group.json", "{\"Id\":0}"},
      {"MODEL/{0}/reef model.kvn", Sample(70000, 3)},
      {"empty.txt", ""},
      {"MISC/Grüße ✓.txt", "non-ASCII name"},
      {"MODEL/group.json", "a second entry of the same name"},
  };
  return entries;
}

// Each entry is added from a stream of its own that starts at position 0. The order of the entries
// is kept and repeated names are not merged.
TBytes WriteArchive(const std::vector<TEntry>& AEntries, TZipCompression ACompression = zcDeflate) {
  TBytesStream stream;
  TZipFile zip;
  zip.Open(&stream, zmReadWrite);
  for (const TEntry& e : AEntries) {
    TStringStream data(e.Data);
    zip.Add(&data, e.Name, ACompression);
  }
  // Close has to come before the content is taken, since it writes the directory and the end
  // record; until then the stream holds no complete archive.
  zip.Close();
  return Content(stream);
}

// Opens, reads and lists an archive in one call. An EZipException from Open or Read passes through
// to the caller, which is what the tests of damaged data wait for.
std::vector<TEntry> ReadArchive(const TBytes& AArchive) {
  TBytesStream stream(AArchive);
  TZipFile zip;
  zip.Open(&stream, zmRead);
  std::vector<TEntry> result;
  for (int i = 0; i < zip.FileCount(); ++i) {
    std::unique_ptr<TStream> data;
    TZipHeader header;
    // Reading by index rather than by name reaches the second of two entries with the same name; a
    // look-up by name would give the first one twice.
    zip.Read(i, data, header, Budget);
    result.push_back({zip.FileName(i), Text(data.get())});
  }
  return result;
}

// Two readers are asked because a mistake shared by this writer and this reader would cancel out
// in the first comparison and show in the second alone.
TEST(ZipFile, WrittenArchivesReadBackHereAndInIndependentReaders) {
  for (TZipCompression method : {zcDeflate, zcStored}) {
    SCOPED_TRACE(method);
    const TBytes archive = WriteArchive(SampleEntries(), method);
    EXPECT_EQ(SampleEntries(), ReadArchive(archive));
    EXPECT_EQ(SampleEntries(), ZipCheck::IndependentRead(archive));
  }
}

TEST(ZipFile, EntriesCarryTheUTF8FlagTheMethodAndTheClockTime) {
  SetClock(std::make_shared<TManualClock>(0, EncodeDate(2024, 5, 17) + EncodeTime(13, 45, 30, 0)));
  const TBytes archive = WriteArchive({{"a.txt", Sample(5000, 1)}, {"b.txt", "x"}});
  // The clock is needed while the archive is written and is let go before the first ASSERT, which
  // could leave the test early and keep the manual clock for the tests that follow.
  SetClock(nullptr);
  TBytesStream stream(archive);
  TZipFile zip;
  zip.Open(&stream, zmRead);
  ASSERT_EQ(2, zip.FileCount());
  const TZipHeader& h = zip.FileInfos()[0];
  EXPECT_EQ(ZipFlagUTF8, h.Flag);
  EXPECT_EQ(zcDeflate, h.CompressionMethod);
  // The sizes must come from the finished entry: 5000 bytes of partly repetitive text have to
  // shrink under deflate.
  EXPECT_LT(h.CompressedSize, h.UncompressedSize);
  EXPECT_EQ(5000u, h.UncompressedSize);
  // The date and time in DOS form: the years since 1980, month and day in the upper 16 bits,
  // hours, minutes and half seconds in the lower. 2024-05-17 gives 44 * 512 + 5 * 32 + 17 = 22705,
  // and 13:45:30 gives 13 * 2048 + 45 * 32 + 15 = 28079, the 15 being 30 seconds in steps of two.
  EXPECT_EQ((((2024u - 1980u) * 512u + 5u * 32u + 17u) << 16) | (13u * 2048u + 45u * 32u + 15u), h.ModifiedDateTime);
  EXPECT_EQ(0u, h.LocalHeaderOffset);
  // The second entry starts right after the first one's header and data.
  EXPECT_EQ(ZipLocalHeaderSize + 5 + h.CompressedSize, zip.FileInfos()[1].LocalHeaderOffset);
  // The same sum for the last entry, with 5 for the length of "b.txt", must end where the
  // directory starts: there is no gap and no extra field between the entries and the directory.
  EXPECT_EQ(zip.FileInfos()[1].LocalHeaderOffset + ZipLocalHeaderSize + 5 + zip.FileInfos()[1].CompressedSize,
            static_cast<uint32_t>(zip.EndFileData()));
}

TEST(ZipFile, ReadsArchivesOfTheZipCommandWithLongerLocalExtrasAndDataDescriptors) {
  ZipCheck::TTempFolder folder;
  ZipCheck::WriteFile(folder / "plain.txt", Sample(40000, 7));
  ZipCheck::WriteFile(folder / "tiny.txt", std::string("tiny"));
  ZipCheck::WriteFile(folder / "empty.txt", std::string());
  // The three runs cover plain deflate, entries with forced data descriptors (-fd), whose sizes
  // and CRC follow the data, and stored entries (-0).
  for (const char* options : {"-q", "-q -fd", "-q -0"}) {
    SCOPED_TRACE(options);
    const std::string archivePath = folder / "made.zip";
    // The zip command updates an archive that already exists, so the one of the run before has to
    // go, or its entries would be mixed into this one.
    std::remove(archivePath.c_str());
    const auto [code, output] = ZipCheck::Run("cd " + ZipCheck::Quote(folder.Path().string()) + " && zip " + options +
                                              " made.zip plain.txt tiny.txt empty.txt 2>&1");
    ASSERT_EQ(0, code) << output;
    TBytesStream stream(ZipCheck::ReadFile(archivePath));
    TZipFile zip;
    zip.Open(&stream, zmRead);
    ASSERT_EQ((std::vector<std::string>{"plain.txt", "tiny.txt", "empty.txt"}), zip.FileNames());
    std::unique_ptr<TStream> data;
    TZipHeader local;
    zip.Read("plain.txt", data, local, Budget);
    EXPECT_EQ(Sample(40000, 7), Text(data.get()));
    // Shows that the archive really has local extra fields of another length than those in the
    // directory. The start of the data must therefore be worked out from the local header; the
    // directory's length would lead to the wrong byte.
    EXPECT_NE(zip.FileInfos()[0].ExtraFieldLength, local.ExtraFieldLength);
    zip.Read("tiny.txt", data, local, Budget);
    EXPECT_EQ("tiny", Text(data.get()));
    zip.Read("empty.txt", data, local, Budget);
    // An empty entry still yields a stream, one of size 0, so the caller can use data without a
    // check for null.
    EXPECT_EQ(0, data->Size());
  }
}

TEST(ZipFile, AddingToAnArchiveOfTheZipCommandKeepsItsEntries) {
  ZipCheck::TTempFolder folder;
  ZipCheck::WriteFile(folder / "old.txt", Sample(3000, 2));
  ASSERT_EQ(0, ZipCheck::Run("cd " + ZipCheck::Quote(folder.Path().string()) + " && zip -q made.zip old.txt").first);
  TBytesStream stream(ZipCheck::ReadFile(folder / "made.zip"));
  TZipFile zip;
  // Opening for both reading and writing takes in the existing directory; the new entry then joins
  // it, and Close writes a directory that names both.
  zip.Open(&stream, zmReadWrite);
  zip.Add(ToBytes("new"), "new.txt");
  zip.Close();
  const std::vector<TEntry> expected = {{"old.txt", Sample(3000, 2)}, {"new.txt", "new"}};
  EXPECT_EQ(expected, ReadArchive(Content(stream)));
  EXPECT_EQ(expected, ZipCheck::IndependentRead(Content(stream)));
}

TEST(ZipFile, AddStoresTheRestOfAStreamFromItsPosition) {
  TStringStream data("skipped|stored");
  // "skipped|" is 8 bytes long, so the position stands on the "s" of "stored" and 6 bytes are left
  // to add.
  data.SetPosition(8);
  TBytesStream stream;
  TZipFile zip;
  zip.Open(&stream, zmWrite);
  zip.Add(&data, "part.txt");
  zip.Close();
  EXPECT_EQ((std::vector<TEntry>{{"part.txt", "stored"}}), ReadArchive(Content(stream)));
}

TEST(ZipFile, AnEmptyStreamIsAnEmptyArchiveForReadingAndWriting) {
  TBytesStream stream;
  TZipFile zip;
  zip.Open(&stream, zmReadWrite);
  EXPECT_EQ(zmReadWrite, zip.Mode());
  EXPECT_EQ(0, zip.FileCount());
  zip.Close();
  // The same TZipFile is opened again below, so Close has to bring it back to a state from which
  // Open works.
  EXPECT_EQ(zmClosed, zip.Mode());
  // A new archive gets its end record even without entries.
  ASSERT_EQ(ZipEndRecordSize, stream.Size());
  EXPECT_TRUE(ZipCheck::IndependentRead(Content(stream)).empty());
  TBytesStream empty;
  try {
    zip.Open(&empty, zmRead);
    FAIL() << "an empty stream opened for reading";
  } catch (const EZipException& e) {
    EXPECT_EQ(SZipStreamReadError, e.Message());
  }
  // An Open that fails must leave the object closed, not half open in the mode that was asked for.
  EXPECT_EQ(zmClosed, zip.Mode());
}

TEST(ZipFile, CloseWithoutChangesWritesNothing) {
  // A stream that refuses writes shows any write as a failure.
  class TReadOnlyStream : public TBytesStream {
   public:
    using TBytesStream::TBytesStream;
    // Both ways of changing the stream throw. Filling it in the constructor cannot trip them,
    // since virtual calls made by a base class constructor do not reach the overrides of the
    // derived class.
    int64_t Write(const void*, int64_t) override { throw EWriteError("written"); }
    void SetSize(int64_t) override { throw EWriteError("resized"); }
  };
  TReadOnlyStream stream(WriteArchive(SampleEntries()));
  TZipFile zip;
  zip.Open(&stream, zmReadWrite);
  std::unique_ptr<TStream> data;
  TZipHeader header;
  // A read in between moves the stream's position, and even that must not count as a change that
  // Close would have to write out.
  zip.Read("empty.txt", data, header, Budget);
  EXPECT_NO_THROW(zip.Close());
}

TEST(ZipFile, LookUpsAreExactAndTakeTheFirstOfRepeatedNames) {
  TBytesStream stream(WriteArchive(SampleEntries()));
  TZipFile zip;
  zip.Open(&stream, zmRead);
  // The name stands at index 0 and again at index 4; the first wins, here and in the read by name
  // below, which gets the data of entry 0.
  EXPECT_EQ(0, zip.IndexOf("MODEL/group.json"));
  // Neither another case nor the last part of a path counts as a match, and a miss gives -1 here
  // instead of raising.
  EXPECT_EQ(-1, zip.IndexOf("model/group.json"));
  EXPECT_EQ(-1, zip.IndexOf("group.json"));
  EXPECT_EQ(3, zip.IndexOf("MISC/Grüße ✓.txt"));
  TBytes data;
  zip.Read("MODEL/group.json", data, Budget);
  EXPECT_EQ(ToBytes("{\"Id\":0}"), data);
}

TEST(ZipFile, TheNameIndexFollowsAdditionsAndEditsOfTheDirectory) {
  TBytesStream stream;
  TZipFile zip;
  zip.Open(&stream, zmReadWrite);
  for (const char* name : {"b/1", "a/2", "b/3", "b/1"}) zip.Add(ToBytes(name), name);
  // This look-up, made before the next Add, may build the name index; the Add of "b/0" then has to
  // show up in it, or index 4 below would not be found.
  EXPECT_EQ(0, zip.IndexOf("b/1"));
  // Names come in the order of the directory and with their repeats, not sorted: "b/0", added
  // last, is listed last further down.
  EXPECT_EQ((std::vector<std::string>{"b/1", "b/3", "b/1"}), zip.FileNamesStartingWith("b/"));
  zip.Add(ToBytes("new"), "b/0");
  EXPECT_EQ(4, zip.IndexOf("b/0"));
  EXPECT_EQ((std::vector<std::string>{"b/1", "b/3", "b/1", "b/0"}), zip.FileNamesStartingWith("b/"));
  // An edit of the directory: the first "b/1" goes.
  zip.FileInfos().erase(zip.FileInfos().begin());
  // FileInfos hands out the directory itself, so an erase happens without a call that could update
  // the index. The positions move from b/1, a/2, b/3, b/1, b/0 to a/2, b/3, b/1, b/0, so "b/1"
  // must now be found at 2, the place of its second entry.
  EXPECT_EQ(0, zip.IndexOf("a/2"));
  EXPECT_EQ(2, zip.IndexOf("b/1"));
  EXPECT_EQ((std::vector<std::string>{"a/2"}), zip.FileNamesStartingWith("a"));
  EXPECT_EQ((std::vector<std::string>{"a/2", "b/3", "b/1", "b/0"}), zip.FileNamesStartingWith(""));
  EXPECT_TRUE(zip.FileNamesStartingWith("c").empty());
  zip.Close();
  // On a closed archive a look-up finds nothing and does not raise, unlike FileCount and
  // FileNames.
  EXPECT_EQ(-1, zip.IndexOf("a/2"));
}

// A suspended archive keeps its directory and writes it first, so the
// stream is complete; it is taken up again only over a stream that still
// ends with that directory, and then goes on exactly as a fresh open of
// the stream would.
TEST(ZipFile, ASuspendedArchiveResumesOnlyOverTheStreamItLeft) {
  // The time stands still because the end of each case compares two archives byte by byte, and
  // entries written at different times would differ in their headers.
  SetClock(std::make_shared<TManualClock>(0, EncodeDate(2024, 5, 17)));
  const TBytes base = WriteArchive(SampleEntries());
  struct TCase {
    const char* Name;
    std::function<void(TBytesStream&, int64_t)> Change;  // (stream, directory offset)
    bool Resumes;
  };
  // The cases mark out what Resume compares: a change ahead of the directory goes unnoticed, while
  // a change in the directory or the end record, another length, or a foreign directory is
  // refused.
  const std::vector<TCase> cases = {
      {"unchanged", [](TBytesStream&, int64_t) {}, true},
      {"an entry's data changed", [](TBytesStream& S, int64_t) { static_cast<uint8_t*>(S.Memory())[40] ^= 1; }, true},
      {"a CRC in the directory changed",
       [](TBytesStream& S, int64_t ADir) { static_cast<uint8_t*>(S.Memory())[ADir + 16] ^= 1; }, false},
      {"the end record changed", [](TBytesStream& S, int64_t) { static_cast<uint8_t*>(S.Memory())[S.Size() - 1] ^= 1; },
       false},
      {"a byte appended", [](TBytesStream& S, int64_t) { S.SetSize(S.Size() + 1); }, false},
      {"another archive of the same size",
       [](TBytesStream& S, int64_t) {
         // The 116 bytes are what a stored archive needs beside the data: a local header of 30, a
         // central header of 46, an end record of 22, and the 9 letters of "other.txt" twice. With
         // the rest filled by 'o' the size matches exactly, so the size alone cannot give the
         // exchange away.
         const TBytes other = WriteArchive({{"other.txt", std::string(static_cast<size_t>(S.Size()) - 116, 'o')}},
                                           zcStored);
         ASSERT_EQ(S.Size(), static_cast<int64_t>(other.size()));
         std::memcpy(S.Memory(), other.data(), other.size());
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(base);
    TZipFile zip;
    zip.Open(&stream, zmReadWrite);
    zip.Add(ToBytes("added"), "added.txt");
    // Taken while the archive is open, since EndFileData is where Suspend is going to write the
    // directory; the CRC case counts its 16 bytes from here.
    const int64_t directory = zip.EndFileData();
    zip.Suspend();
    EXPECT_TRUE(zip.Suspended());
    EXPECT_EQ(zmClosed, zip.Mode());
    // A suspended archive reports itself as closed and refuses its directory, though it still
    // holds it for Resume.
    EXPECT_THROW(zip.FileCount(), EZipException);
    std::vector<TEntry> expected = SampleEntries();
    expected.push_back({"added.txt", "added"});
    EXPECT_EQ(expected, ReadArchive(Content(stream)));
    c.Change(stream, directory);
    // The bytes as they are before either archive goes on, so that the fresh open below starts
    // from the very stream that Resume or Open was given.
    const TBytes changed = Content(stream);
    ASSERT_EQ(c.Resumes, zip.Resume(&stream));
    // A refused Resume returns false without raising and leaves the archive suspended. Open is
    // allowed from that state and drops the kept directory in favour of the stream's own.
    if (!c.Resumes) {
      EXPECT_TRUE(zip.Suspended());
      zip.Open(&stream, zmReadWrite);
    }
    zip.Add(ToBytes("more"), "more.txt");
    zip.Close();
    TBytesStream fresh(changed);
    TZipFile other;
    other.Open(&fresh, zmReadWrite);
    other.Add(ToBytes("more"), "more.txt");
    other.Close();
    // Equal bytes mean that nothing of the kept state, such as the entries' order or offsets,
    // differs from what a fresh open would have read.
    EXPECT_EQ(Content(fresh), Content(stream));
  }
  SetClock(nullptr);
}

// A suspended archive over a file: the next open of the file is checked
// the same way, and a flush leaves the file complete while it stays open.
TEST(ZipFile, ASuspendedArchiveResumesOverAFileLeftAsItWas) {
  ZipCheck::TTempFolder folder;
  const std::string path = folder / "a.zip";
  TZipFile zip;
  {
    // Each block ends the life of its file stream while zip lives on, so a suspended archive must
    // manage without the stream it was opened on and take a new one at Resume.
    TFileStream file(path, fmCreate);
    zip.Open(&file, zmReadWrite);
    zip.Add(ToBytes("one"), "one.txt");
    zip.Flush();
    // Read through the path while the file is still open here: the flush must have brought the
    // directory and the end record into the file. The next Add then goes on from there.
    EXPECT_EQ((std::vector<TEntry>{{"one.txt", "one"}}), ZipCheck::IndependentRead(path));
    zip.Add(ToBytes("two"), "two.txt");
    zip.Suspend();
  }
  {
    TFileStream file(path, fmOpenReadWrite);
    ASSERT_TRUE(zip.Resume(&file));
    EXPECT_EQ(1, zip.IndexOf("two.txt"));
    // Suspends without any change, which must leave the file fit for a later Resume as well.
    zip.Suspend();
  }
  ZipCheck::WriteFile(path, WriteArchive({{"three.txt", "three"}}));
  {
    TFileStream file(path, fmOpenReadWrite);
    // The file now holds another archive, so the kept directory with "one.txt" and "two.txt" must
    // not be used; the Open after it lists what the file holds.
    EXPECT_FALSE(zip.Resume(&file));
    zip.Open(&file, zmReadWrite);
    EXPECT_EQ((std::vector<std::string>{"three.txt"}), zip.FileNames());
    zip.Close();
  }
}

// The budget bounds what an entry may inflate to; the directory's size is
// only a claim, checked against the data as it inflates.
TEST(ZipFile, ReadsStayWithinTheCallersBudget) {
  const std::string zeros(1 << 20, '\0');
  const TBytes good = WriteArchive({{"zeros", zeros}, {"small", Sample(100, 3)}});
  const TBytes stored = WriteArchive({{"zeros", zeros}}, zcStored);
  TBytesStream probe(good);
  TZipFile reader;
  reader.Open(&probe, zmRead);
  // The first central header starts here, and it is that of "zeros", the entry the claims are made
  // for.
  const auto dirOffset = static_cast<size_t>(reader.EndFileData());
  reader.Close();
  // Copies the good archive and overwrites the uncompressed size, 24 bytes into the central
  // header, with the lowest byte first: 1000 becomes E8 03 00 00. The compressed data stays as it
  // is, so the claim and the data disagree.
  auto claim = [&](uint32_t ASize) {
    TBytes b = good;
    for (int i = 0; i < 4; ++i) b[dirOffset + 24 + i] = static_cast<uint8_t>(ASize >> (8 * i));
    return b;
  };
  auto tooLarge = [](const char* AName, int64_t ABudget) { return Format(SZipEntryTooLarge, {AName, ABudget}); };
  struct TCase {
    const char* Name;
    TBytes Archive;
    const char* Entry;
    // Within this struct the name means the member and hides the constant of 64 MiB, so each case
    // sets its own limit.
    int64_t Budget;
    std::string Message;  // empty: the entry reads whole
  };
  // The limit is inclusive: 1 << 20 bytes pass a budget of 1 << 20 and fail one byte less. A
  // budget of 0 means nothing may be read, not that there is no limit. A claim of 1000 fits the
  // budget, so it fails later, as a read error, when the data turns out to be longer.
  const std::vector<TCase> cases = {
      {"deflated within", good, "zeros", 1 << 20, ""},
      {"deflated one beyond", good, "zeros", (1 << 20) - 1, tooLarge("zeros", (1 << 20) - 1)},
      {"small entry within", good, "small", 100, ""},
      {"small entry beyond", good, "small", 64, tooLarge("small", 64)},
      {"stored beyond", stored, "zeros", 4096, tooLarge("zeros", 4096)},
      {"no budget", good, "small", 0, tooLarge("small", 0)},
      {"claim of nearly 4 GiB", claim(0xFFFFFFF0u), "zeros", 4 << 20, tooLarge("zeros", 4 << 20)},
      {"claim smaller than the data", claim(1000), "zeros", 4 << 20, std::string(SZipErrorRead)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(c.Archive);
    TZipFile zip;
    zip.Open(&stream, zmRead);
    std::unique_ptr<TStream> data;
    TZipHeader header;
    TBytes bytes;
    // Both forms of Read, into a stream and into bytes, must agree on the size, and that size must
    // be the one the directory gives.
    if (c.Message.empty()) {
      zip.Read(c.Entry, data, header, c.Budget);
      zip.Read(c.Entry, bytes, c.Budget);
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), data->Size());
      EXPECT_EQ(zip.FileInfos()[static_cast<size_t>(zip.IndexOf(c.Entry))].UncompressedSize, bytes.size());
      continue;
    }
    // The refusal must be the same for both forms, form 0 being the stream and form 1 the bytes.
    // ADD_FAILURE is reached when no exception came.
    for (int form = 0; form < 2; ++form) {
      try {
        if (form == 0)
          zip.Read(c.Entry, data, header, c.Budget);
        else
          zip.Read(c.Entry, bytes, c.Budget);
        ADD_FAILURE() << "read, form " << form;
      } catch (const EZipException& e) {
        EXPECT_EQ(c.Message, e.Message()) << "form " << form;
      }
    }
  }
}

TEST(ZipFile, ModeRulesAndAMissingEntryRaise) {
  TBytesStream stream(WriteArchive(SampleEntries()));
  TZipFile zip;
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    std::string Message;
  };
  TBytes bytes;
  const std::vector<TCase> closed = {
      {"FileCount", [&] { zip.FileCount(); }, std::string(SZipNotOpen)},
      {"FileNames", [&] { zip.FileNames(); }, std::string(SZipNotOpen)},
      {"Read", [&] { zip.Read(0, bytes, Budget); }, std::string(SZipNoRead)},
      {"Add", [&] { zip.Add(bytes, "x"); }, std::string(SZipNoWrite)},
      {"Open closed", [&] { zip.Open(&stream, zmClosed); }, std::string(SZipInvalidArgument)},
  };
  // Runs one call that has to raise and compares the message, so a call refused for a different
  // reason than the case names is a failure too.
  auto check = [](const TCase& c) {
    SCOPED_TRACE(c.Name);
    try {
      c.Call();
      ADD_FAILURE() << "no exception";
    } catch (const EZipException& e) {
      EXPECT_EQ(c.Message, e.Message());
    }
  };
  // These calls run before zip is first opened. The lambdas hold zip by reference, so the order
  // matters: after the Open below the same calls would meet another mode.
  for (const TCase& c : closed) check(c);
  zip.Open(&stream, zmRead);
  // The archive has five entries, so index 5 is the first one beyond the end. A missing name is
  // added to the message, a missing index is not.
  const std::vector<TCase> reading = {
      {"Add while reading", [&] { zip.Add(bytes, "x"); }, std::string(SZipNoWrite)},
      {"missing name", [&] { zip.Read("MODEL/asset.json", bytes, Budget); },
       std::string(SZipFileNotFound) + ": MODEL/asset.json"},
      {"index beyond", [&] { zip.Read(5, bytes, Budget); }, std::string(SZipFileNotFound)},
  };
  for (const TCase& c : reading) check(c);
  zip.Close();
  zip.Open(&stream, zmReadWrite);
  check({"empty name", [&] { zip.Add(bytes, ""); }, std::string(SZipFileNameEmpty)});
  // The method is refused at Add already, by its name, before an entry is written that no reader
  // here could open.
  check({"unsupported method", [&] { zip.Add(bytes, "x", zcBZIP2); },
         "Support for compression method not registered: BZIP2"});
}

// Damaged archives: each raises EZipException and nothing reads out of
// bounds or allocates what the bytes do not hold.
TEST(ZipFile, DamagedArchivesRaiseTheZipError) {
  const TBytes good = WriteArchive({{"a.txt", Sample(2000, 5)}, {"b.txt", "bbbb"}});
  TBytesStream probe(good);
  TZipFile reader;
  reader.Open(&probe, zmRead);
  const uint32_t dirOffset = static_cast<uint32_t>(reader.EndFileData());
  // The second entry's header is the target of one case, so that the first entry still reads and
  // the error has to come from the second.
  const uint32_t bOffset = reader.FileInfos()[1].LocalHeaderOffset;
  reader.Close();
  // The archive has no comment, so the end record is exactly the last ZipEndRecordSize bytes.
  const size_t endRecord = good.size() - ZipEndRecordSize;
  auto put32 = [](TBytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct TCase {
    const char* Name;
    std::function<void(TBytes&)> Damage;
    bool FailsAtOpen;
    std::string Message;
  };
  // The offsets are those of the zip records. In the end record, 10 is the entry count and 16 the
  // directory's offset; in a central header, 10 is the method, 16 the CRC, 20 and 24 the
  // compressed and uncompressed sizes, 28 the name's length and 42 the offset of the local header.
  // A size of 3000000 lies within the budget of 64 MiB and so fails on the data, while 0xFFFFFFF0
  // is refused by the budget.
  const std::vector<TCase> cases = {
      {"no end record", [](TBytes& b) { b.assign(20, 'x'); }, true, std::string(SZipErrorRead)},
      {"directory beyond the end record", [&](TBytes& b) { put32(b, endRecord + 16, dirOffset + 1); }, true,
       std::string(SZipErrorRead)},
      {"count beyond the directory", [&](TBytes& b) { b[endRecord + 10] = 200; }, true, std::string(SZipErrorRead)},
      {"central signature", [&](TBytes& b) { b[dirOffset] = 'Q'; }, true, std::string(SZipInvalidCentralHeader)},
      {"name length beyond the directory",
       [&](TBytes& b) { b[dirOffset + 28] = 0xFF; b[dirOffset + 29] = 0xFF; }, true, std::string(SZipErrorRead)},
      {"local signature", [&](TBytes& b) { b[bOffset] = 'Q'; }, false, std::string(SZipInvalidLocalHeader)},
      {"crc", [&](TBytes& b) { b[dirOffset + 16] ^= 1; }, false, std::string(SZipErrorRead)},
      {"data", [&](TBytes& b) { b[ZipLocalHeaderSize + 5 + 40] ^= 0x55; }, false, std::string(SZipErrorRead)},
      {"compressed size beyond the stream", [&](TBytes& b) { put32(b, dirOffset + 20, 0x7FFFFFFF); }, false,
       std::string(SZipErrorRead)},
      {"uncompressed size beyond the budget", [&](TBytes& b) { put32(b, dirOffset + 24, 0xFFFFFFF0); }, false,
       Format(SZipEntryTooLarge, {"a.txt", Budget})},
      {"uncompressed size too large for the data", [&](TBytes& b) { put32(b, dirOffset + 24, 3000000); }, false,
       std::string(SZipErrorRead)},
      {"uncompressed size one larger", [&](TBytes& b) { put32(b, dirOffset + 24, 2001); }, false,
       std::string(SZipErrorRead)},
      {"uncompressed size one smaller", [&](TBytes& b) { put32(b, dirOffset + 24, 1999); }, false,
       std::string(SZipErrorRead)},
      {"local offset beyond the stream", [&](TBytes& b) { put32(b, dirOffset + 42, 0x40000000); }, false,
       std::string(SZipErrorRead)},
      {"unknown method", [&](TBytes& b) { b[dirOffset + 10] = 14; }, false,
       "Support for compression method not registered: LZMA"},
      {"unknown method claiming 4 GiB",
       [&](TBytes& b) {
         // Two faults at once show the order of the checks: the size is far beyond the budget, yet
         // the message must be that of the method, which is therefore looked at first.
         b[dirOffset + 10] = 14;
         put32(b, dirOffset + 24, 0xFFFFFFFC);
       },
       false, "Support for compression method not registered: LZMA"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes damaged = good;
    c.Damage(damaged);
    TBytesStream stream(damaged);
    TZipFile zip;
    try {
      zip.Open(&stream, zmRead);
      // Getting here means that Open accepted the archive, which the cases marked FailsAtOpen must
      // not allow.
      ASSERT_FALSE(c.FailsAtOpen) << "opened";
      TBytes data;
      // Reads on through every entry, as the damage may lie in a later one: the changed local
      // signature belongs to "b.txt".
      for (int i = 0; i < zip.FileCount(); ++i) zip.Read(i, data, Budget);
      ADD_FAILURE() << "read";
    } catch (const EZipException& e) {
      EXPECT_EQ(c.Message, e.Message());
    }
  }
}

// Entries of 4 MiB and more are deflated in pieces of 2 MiB (an extra field
// of id 0x4B33: the piece size, then where each piece after the first
// starts in the compressed data).
constexpr uint32_t TestPieceSize = 2u << 20;

// Gives the field's numbers, the piece size first and then the starts of the later pieces, or
// nothing if the id is not there or no number fits. The id takes bytes 0 and 1 with the low byte
// first, the length bytes 2 and 3, so the numbers begin at 4. An entry of three pieces gives three
// numbers in 16 bytes.
std::vector<uint32_t> PieceField(const TZipHeader& AHeader) {
  const TBytes& x = AHeader.ExtraField;
  std::vector<uint32_t> values;
  if (x.size() < 8 || x[0] != 0x33 || x[1] != 0x4B) return values;
  for (size_t p = 4; p + 4 <= x.size(); p += 4)
    values.push_back(uint32_t{x[p]} | uint32_t{x[p + 1]} << 8 | uint32_t{x[p + 2]} << 16 | uint32_t{x[p + 3]} << 24);
  return values;
}

TEST(ZipFile, LargeEntriesAreDeflatedInPiecesThatEveryReaderReadsAsOneStream) {
  // 2 * 2 MiB + 12345 bytes make two full pieces and a short third, so the field has to hold the
  // piece size and two starts. The small entry stays below the limit and must get no field.
  const std::vector<TEntry> entries = {{"big.bin", Sample(2 * TestPieceSize + 12345, 7)},
                                       {"small.txt", Sample(1000, 9)}};
  const TBytes archive = WriteArchive(entries);
  EXPECT_EQ(entries, ReadArchive(archive));
  EXPECT_TRUE(ZipCheck::IndependentTest(archive));
  TBytesStream stream(archive);
  TZipFile zip;
  zip.Open(&stream, zmRead);
  const std::vector<uint32_t> field = PieceField(zip.FileInfo(0));
  ASSERT_EQ(3u, field.size());
  EXPECT_EQ(TestPieceSize, field[0]);
  // The starts have to rise strictly and stay inside the compressed data; the first piece's start
  // is 0 and is not stored.
  EXPECT_LT(0u, field[1]);
  EXPECT_LT(field[1], field[2]);
  EXPECT_LT(field[2], zip.FileInfo(0).CompressedSize);
  EXPECT_TRUE(zip.FileInfo(1).ExtraField.empty());
  // The second piece inflates on its own, from a fresh state, to its share
  // of the data, taking all of its bytes.
  const uint32_t dataStart = ZipLocalHeaderSize + 7 + static_cast<uint32_t>(zip.FileInfo(0).ExtraField.size());
  // One byte more than a piece holds, so that a piece that gives too much shows in total_out
  // instead of being cut off at the buffer's end.
  TBytes second(TestPieceSize + 1);
  z_stream z{};
  // Negative window bits mean raw deflate, without a zlib header or checksum, which is how a zip
  // entry holds its data. A fresh state has no earlier output, so a match reaching back into the
  // first piece would be an error here.
  ASSERT_EQ(Z_OK, inflateInit2(&z, -15));
  z.next_in = const_cast<Bytef*>(archive.data() + dataStart + field[1]);
  z.avail_in = field[2] - field[1];
  z.next_out = second.data();
  z.avail_out = static_cast<uInt>(second.size());
  // Z_OK and not Z_STREAM_END, because the last block of a middle piece is not marked as final;
  // the stream goes on in the third piece.
  EXPECT_EQ(Z_OK, inflate(&z, Z_NO_FLUSH));
  EXPECT_EQ(0u, z.avail_in);
  EXPECT_EQ(TestPieceSize, z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(0, std::memcmp(second.data(), entries[0].Data.data() + TestPieceSize, TestPieceSize));
}

TEST(ZipFile, AnEntryAddedAgainFromItsCompressedBytesKeepsItsPieces) {
  const std::string data = Sample(2 * TestPieceSize + 100, 11);
  TBytesStream stream;
  TZipFile zip;
  zip.Open(&stream, zmReadWrite);
  TStringStream first(data);
  zip.Add(&first, "a.bin");
  // A copy, not a reference, as the next call adds to the directory this header comes from.
  const TZipHeader earlier = zip.FileInfo(0);
  TStringStream again(data);
  ASSERT_TRUE(zip.AddSame(&again, "b.bin", earlier));
  // The field can be taken over unchanged because its starts count from the beginning of the
  // entry's compressed data, not from that of the archive.
  EXPECT_EQ(earlier.ExtraField, zip.FileInfo(1).ExtraField);
  zip.Close();
  const std::vector<TEntry> expected = {{"a.bin", data}, {"b.bin", data}};
  EXPECT_EQ(expected, ReadArchive(Content(stream)));
  EXPECT_TRUE(ZipCheck::IndependentTest(Content(stream)));
}

// A one-entry archive of ACompressed (raw deflate of AData) with the extra
// field AExtra.
TBytes RawArchive(const std::string& AData, const TBytes& ACompressed, const TBytes& AExtra) {
  // The parts are written in the order of the file: local header, data, central header, end
  // record. Nothing checks that ACompressed really inflates to AData, and several tests depend on
  // that to pair a CRC and size with bytes that give something else.
  TZipHeader h;
  h.MadeByVersion = h.RequiredVersion = 20;
  h.CompressionMethod = zcDeflate;
  h.CRC32 = ZCrc32(0, AData.data(), AData.size());
  h.CompressedSize = static_cast<uint32_t>(ACompressed.size());
  h.UncompressedSize = static_cast<uint32_t>(AData.size());
  h.FileName = ToBytes("e.bin");
  h.FileNameLength = 5;
  h.ExtraField = AExtra;
  h.ExtraFieldLength = static_cast<uint16_t>(AExtra.size());
  TBytes out;
  ZipEncodeLocalHeader(h, out);
  out.insert(out.end(), ACompressed.begin(), ACompressed.end());
  TZipEndRecord end;
  // The directory starts where the local header and the data end, so its offset is taken before
  // the central header is appended, and its size after that but before the end record.
  end.CentralDirOffset = static_cast<uint32_t>(out.size());
  ZipEncodeCentralHeader(h, out);
  end.Entries = end.EntriesOnDisk = 1;
  end.CentralDirSize = static_cast<uint32_t>(out.size() - end.CentralDirOffset);
  ZipEncodeEndRecord(end, out);
  return out;
}

// AData deflated raw in pieces of TestPieceSize, each piece followed by
// AFlush (Z_FULL_FLUSH as the archive writes them; Z_SYNC_FLUSH keeps the
// matches into the piece before; Z_FINISH ends a stream per piece); the
// piece field in AField.
TBytes DeflatePieces(const std::string& AData, int AFlush, TBytes& AField) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  // The buffer does not grow, so every call of deflate has to finish with the room that is left;
  // the checks on its result stand for that.
  TBytes out(AData.size() + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The two zero bytes keep the place of the field's length, which is known once all the starts
  // have been added.
  AField = {0x33, 0x4B, 0, 0};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) AField.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(TestPieceSize);
  for (size_t at = 0; at < AData.size(); at += TestPieceSize) {
    // The bytes written so far are where this piece starts, as the flush after the piece before
    // brought the output to a whole byte. They are counted from avail_out because deflateReset
    // sets total_out back to 0.
    if (at > 0) put32(static_cast<uint32_t>(out.size() - z.avail_out));
    const size_t n = std::min<size_t>(TestPieceSize, AData.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data() + at));
    z.avail_in = static_cast<uInt>(n);
    const bool last = at + n == AData.size();
    const int flush = last ? Z_FINISH : AFlush;
    EXPECT_EQ(flush == Z_FINISH ? Z_STREAM_END : Z_OK, deflate(&z, flush));
    // With Z_FINISH the stream has ended after this piece, so the next one needs a new stream. The
    // reset keeps the output position, and the streams stand one after the other.
    if (flush == Z_FINISH && !last) {
      EXPECT_EQ(Z_OK, deflateReset(&z));
    }
  }
  deflateEnd(&z);
  out.resize(out.size() - z.avail_out);
  // The length leaves out the four bytes of the id and of itself: for three pieces there are 16
  // bytes in the field and the length is 12.
  AField[2] = static_cast<uint8_t>(AField.size() - 4);
  AField[3] = static_cast<uint8_t>((AField.size() - 4) >> 8);
  return out;
}

// The CRC of an entry in pieces is made of the pieces' CRCs: a CRC that
// differs from the data's in any piece (the last one shorter) fails the read.
TEST(ZipFile, PiecesAreCheckedAgainstTheEntrysCRC) {
  const std::string data = Sample(2 * TestPieceSize + 4096, 17);
  TBytes field;
  const TBytes compressed = DeflatePieces(data, Z_FULL_FLUSH, field);
  const std::vector<TEntry> expected = {{"e.bin", data}};
  // The unchanged entry reads first, so that a failure below can be put down to the CRC and not to
  // the way the archive was made.
  EXPECT_EQ(expected, ReadArchive(RawArchive(data, compressed, field)));
  // One position in each of the three pieces: the first byte, the sixth byte of the second piece,
  // and the last byte of the short third one.
  for (const size_t at : {size_t{0}, size_t{TestPieceSize} + 5, data.size() - 1}) {
    SCOPED_TRACE(at);
    std::string other = data;
    other[at] = static_cast<char>(other[at] ^ 1);
    // The header's CRC is the changed data's; the pieces hold the original.
    TBytes archive = RawArchive(other, compressed, field);
    try {
      ReadArchive(archive);
      ADD_FAILURE() << "read";
    } catch (const EZipException& e) {
      EXPECT_EQ(std::string(SZipErrorRead), e.Message());
    }
  }
}

// A piece in a coding zlib refuses but a more lenient inflater reads: a
// last piece whose code the lenient reading takes as a length (giving 11
// bytes 0x95 and 259 bytes 0xFC), or whose block leaves code words unused
// in any of its sets, and a first piece whose block does so with the stream
// going on after it. The read fails as zlib decides, also where the entry's
// CRC is that of the lenient reading, and whether the entry is read in
// pieces or whole.
TEST(ZipFile, APieceZlibRefusesFailsTheReadWhateverTheCRC) {
  struct TCase {
    std::string Name;
    TBytes Compressed;
    std::string Lenient;  // what the lenient reading gives
    uint32_t SecondAt;    // where the second piece starts
  };
  // Exactly one piece of data, deflated with a full flush, so that it ends on a whole byte without
  // a final block and another piece can simply be appended.
  const std::string first = Sample(TestPieceSize, 23);
  z_stream z{};
  ASSERT_EQ(Z_OK, deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  TBytes firstPiece(first.size() + 4096);
  z.next_out = firstPiece.data();
  z.avail_out = static_cast<uInt>(firstPiece.size());
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(first.data()));
  z.avail_in = static_cast<uInt>(first.size());
  ASSERT_EQ(Z_OK, deflate(&z, Z_FULL_FLUSH));
  firstPiece.resize(firstPiece.size() - z.avail_out);
  deflateEnd(&z);
  const auto secondAt = static_cast<uint32_t>(firstPiece.size());
  const auto joined = [](TBytes AFirst, const TBytes& ASecond) {
    AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
    return AFirst;
  };
  std::vector<TCase> cases = {{"a literal/length code, the last piece",
                               joined(firstPiece, {0x9b, 0x8a, 0x00, 0x7f, 0xc6, 0x00, 0x00}),
                               first + std::string(11, '\x95') + std::string(259, '\xfc'), secondAt}};
  const std::string tail = Sample(300, 29);
  // 01 marks a final stored block, 2C 01 is the length 300 with the low byte first, and D3 FE is
  // its complement.
  TBytes storedTail = {0x01, 0x2C, 0x01, 0xD3, 0xFE};  // the final stored block of its 300 bytes
  storedTail.insert(storedTail.end(), tail.begin(), tail.end());
  // Each refused kind of block is tried in both places: as the last piece behind a good first one,
  // and as the first piece with a plain stored block behind it. In the second case the start of
  // the second piece is the length of the refused block, which differs from kind to kind.
  for (const DeflateBits::TRefusal& r : DeflateBits::Refusals) {
    cases.push_back({std::string(r.Name) + ", the last piece",
                     joined(firstPiece, DeflateBits::UnusedWordsDeflate(r.Kind, tail)), first + tail, secondAt});
    const TBytes refusedFirst = DeflateBits::UnusedWordsDeflate(r.Kind, first, false);
    cases.push_back({std::string(r.Name) + ", the first piece", joined(refusedFirst, storedTail), first + tail,
                     static_cast<uint32_t>(refusedFirst.size())});
  }
  for (const TCase& c : cases) {
    // A field for two pieces: 8 bytes of numbers, the piece size and the start of the second
    // piece.
    TBytes field = {0x33, 0x4B, 8, 0};
    for (const uint32_t v : {TestPieceSize, c.SecondAt})
      for (int i = 0; i < 4; ++i) field.push_back(static_cast<uint8_t>(v >> (8 * i)));
    std::string other = c.Lenient;
    // One changed bit in the last byte gives a CRC that does not fit the lenient reading either,
    // while the size stays the same.
    other.back() = static_cast<char>(other.back() ^ 1);
    // Four reads for each case, with either CRC and with or without the piece field. The error
    // must be the same in all of them, so neither a fitting CRC nor the way of reading may let the
    // entry through.
    for (const std::string& data : {c.Lenient, other})
      for (const TBytes& extra : {field, TBytes{}}) {
        SCOPED_TRACE(c.Name + (data == other ? ", another CRC" : ", the lenient reading's CRC") +
                     (extra.empty() ? ", whole" : ", in pieces"));
        try {
          ReadArchive(RawArchive(data, c.Compressed, extra));
          ADD_FAILURE() << "read";
        } catch (const EZipException& e) {
          EXPECT_EQ(std::string(SZipErrorRead), e.Message());
        }
      }
  }
}

// An entry deflated in two pieces where the first piece ends on a whole
// byte inside the stream's final block, a dynamic one whose codes are "0",
// "10", "110" .. "111111110" for literals and "111111111" for its end.
// Read alone, the empty final stored block 01 00 00 FF FF after it decodes
// as 23 literals and the block's end, so that the piece gives exactly its
// size; the second piece, a final stored block, reads alone too. Within the
// whole stream the block reads the second piece as codes (one literal per
// zero bit until nine ones), giving as many bytes, but others. The whole
// stream's reading stands, as in every other reader, and a CRC of the
// pieces' reading fails the read rather than choosing that reading.
TEST(ZipFile, APieceEndingInsideABlockNeverOverridesTheWholeStream) {
  const std::string head = Sample(65536, 31);
  TBitWriter w;
  // Two stored blocks of 32768 bytes each. After the three header bits the writer moves on to a
  // whole byte, as the format demands, and then puts the length, its complement and the bytes as
  // they are.
  for (size_t at = 0; at < head.size(); at += 32768) {
    w.Put(0, 3);  // a stored block, not the last
    w.Align();
    w.Put(32768, 16);
    w.Put(~32768u, 16);
    for (size_t i = at; i < at + 32768; ++i) w.Put(static_cast<uint8_t>(head[i]), 8);
  }
  std::vector<int> lengths(259, 0);
  const std::string literals = "zabcdefgh";  // of codes 1 to 9 bits long
  // 'z' gets 1 bit, 'a' 2 and so on to 'h' with 9; the end of the block, symbol 256, takes 9 as
  // well. The shares 1/2 + 1/4 + ... + 1/256 + 2/512 add up to 1, so no code word is left unused
  // and zlib accepts the set.
  for (size_t i = 0; i < literals.size(); ++i) lengths[static_cast<uint8_t>(literals[i])] = static_cast<int>(i) + 1;
  lengths[256] = 9;
  lengths[257] = lengths[258] = 1;  // two distance codes
  const std::vector<uint32_t> codes = CanonicalCodes(lengths);
  // Six codes of 3 bits and four of 4 bits: 6/8 + 4/16 = 1, a complete set too.
  const std::vector<int> lengthLengths = {3, 3, 3, 3, 3, 3, 4, 4, 4, 4};  // of the lengths 0 to 9
  const std::vector<uint32_t> lengthCodes = CanonicalCodes(lengthLengths);
  w.Put(1, 1);  // the final block
  w.Put(2, 2);  // with codes of its own
  w.Put(0, 5);  // 257 literal and length codes
  w.Put(1, 5);  // 2 distance codes
  w.Put(15, 4);  // 19 code length codes
  // The order in which the deflate format lists the code length codes. Symbols from 10 up get the
  // length 0, since the lengths below go out one by one without the repeat codes 16 to 18.
  for (const int symbol : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15})
    w.Put(symbol < 10 ? static_cast<uint32_t>(lengthLengths[static_cast<size_t>(symbol)]) : 0, 3);
  for (const int l : lengths) w.PutCode(lengthCodes[static_cast<size_t>(l)], lengthLengths[static_cast<size_t>(l)]);
  std::string piece = head;
  // Fills the last byte with 'z', one zero bit at a time, and counts those letters as output. The
  // block's end code is not written, so the block is still open where the first piece ends.
  while (w.Used != 0) {
    w.PutCode(codes['z'], 1);
    piece += 'z';
  }
  const TBytes first = w.Bytes;
  // What the rest of the block gives from the start of ABytes.
  const auto rest = [&](const TBytes& ABytes) {
    // Goes through the bits from the lowest of each byte: a zero after k ones gives literals[k],
    // and nine ones end the block. For 01 00 00 FF FF the first byte gives 'a' and six 'z', the
    // two zero bytes 16 more 'z', which makes 23, and the ones after them are the end.
    std::string out;
    size_t ones = 0;
    for (const uint8_t byte : ABytes)
      for (int bit = 0; bit < 8 && ones < 9; ++bit)
        if (byte >> bit & 1) {
          ++ones;
        } else {
          out += literals[ones];
          ones = 0;
        }
    return out;
  };
  // The second piece: a final stored block of m bytes whose bits hold m + 23
  // zeros (the header 7, the length and its complement 16) before nine ones.
  const uint16_t m = 341;
  TBytes second = {0x01, static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(~m),
                   static_cast<uint8_t>(~m >> 8)};
  // Of the data bytes, 337 times FE holds one zero each and the two FC hold two each, together 341
  // = m. The runs of ones stay at seven or less until the six of the last FC run on into FF and
  // reach nine.
  second.insert(second.end(), m - 4, 0xFE);
  second.insert(second.end(), {0xFC, 0xFC, 0xFF, 0xFF});
  const TBytes finalBlock = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  // Must come before the next line, which adds to piece the 23 literals that belong to the reading
  // in pieces alone.
  const std::string whole = piece + rest(second);
  piece += rest(finalBlock);
  const std::string pieces = piece + std::string(second.begin() + 5, second.end());
  // Equal sizes matter: if they differed, the size in the header would already tell the two
  // readings apart and the CRC would not be put to the test.
  ASSERT_EQ(pieces.size(), whole.size());
  TBytes compressed = first;
  compressed.insert(compressed.end(), second.begin(), second.end());
  TBytes field = {0x33, 0x4B, 8, 0};
  // The piece size given here is the exact output of the first piece with the appended block, not
  // the usual 2 MiB, so that both pieces appear to read without fault.
  for (const uint32_t v : {static_cast<uint32_t>(piece.size()), static_cast<uint32_t>(first.size())})
    for (int i = 0; i < 4; ++i) field.push_back(static_cast<uint8_t>(v >> (8 * i)));
  // The pieces read alone as described, the whole stream as one.
  TBytes ended = first;
  ended.insert(ended.end(), finalBlock.begin(), finalBlock.end());
  TBytes read(piece.size());
  // Checks the construction before the archive is asked: each reading gives what was worked out by
  // hand, and the two differ. Without this, a slip in the bits above could let the test pass for
  // the wrong reason.
  ASSERT_EQ(static_cast<int64_t>(piece.size()), ZDecompressInto(ended, read.data(), static_cast<int64_t>(read.size()), -15));
  ASSERT_EQ(piece, std::string(read.begin(), read.end()));
  read.resize(whole.size());
  ASSERT_EQ(static_cast<int64_t>(whole.size()), ZDecompressInto(compressed, read.data(), static_cast<int64_t>(read.size()), -15));
  ASSERT_EQ(whole, std::string(read.begin(), read.end()));
  ASSERT_NE(whole, pieces);

  const std::vector<TEntry> expected = {{"e.bin", whole}};
  const TBytes wholeSum = RawArchive(whole, compressed, field);
  EXPECT_EQ(expected, ReadArchive(wholeSum));
  EXPECT_EQ(expected, ZipCheck::IndependentRead(wholeSum));
  try {
    // The same compressed bytes and field, with the CRC of the other reading. Had the pieces been
    // trusted once their CRC fits, this would read.
    ReadArchive(RawArchive(pieces, compressed, field));
    ADD_FAILURE() << "read";
  } catch (const EZipException& e) {
    EXPECT_EQ(std::string(SZipErrorRead), e.Message());
  }
}

TEST(ZipFile, PiecesThatDoNotReadOnTheirOwnAsInTheWholeStreamLeaveTheWholeStreamToDecide) {
  const std::string data = Sample(2 * TestPieceSize + 4096, 13);
  struct TCase {
    const char* Name;
    int Flush;
    std::function<void(TBytes& ACompressed, TBytes& AField)> Change;
    bool Reads;
  };
  auto put32 = [](TBytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto get32 = [](const TBytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  };
  // In the field, byte 4 holds the piece size, byte 8 the start of the second piece and byte 12
  // that of the third. The cases that read have a field or pieces that cannot be used as they
  // stand, except the first, but a whole stream that is good; the last two have a stream that does
  // not give the data, and no field can make up for that.
  const std::vector<TCase> cases = {
      {"pieces as written", Z_FULL_FLUSH, [](TBytes&, TBytes&) {}, true},
      {"matches reach into the piece before", Z_SYNC_FLUSH, [](TBytes&, TBytes&) {}, true},
      {"a piece that starts a byte late", Z_FULL_FLUSH, [&](TBytes&, TBytes& f) { put32(f, 8, get32(f, 8) + 1); },
       true},
      {"a piece that starts a byte early", Z_FULL_FLUSH, [&](TBytes&, TBytes& f) { put32(f, 8, get32(f, 8) - 1); },
       true},
      {"pieces of another size", Z_FULL_FLUSH, [&](TBytes&, TBytes& f) { put32(f, 4, TestPieceSize / 2); }, true},
      {"offsets out of order", Z_FULL_FLUSH,
       [&](TBytes&, TBytes& f) {
         const uint32_t a = get32(f, 8);
         put32(f, 8, get32(f, 12));
         put32(f, 12, a);
       },
       true},
      {"an offset beyond the data", Z_FULL_FLUSH, [&](TBytes&, TBytes& f) { put32(f, 12, 0xFFFFFFF0u); }, true},
      {"a field longer than the extra data", Z_FULL_FLUSH, [](TBytes&, TBytes& f) { f[2] = 0xF0; }, true},
      // Within the whole stream the first piece's last block ends the data.
      {"a stream that ends after the first piece", Z_FINISH, [](TBytes&, TBytes&) {}, false},
      {"damaged data in the second piece", Z_FULL_FLUSH,
       [&](TBytes& c, TBytes& f) {
         // Changes 300 bytes from 100 bytes into the second piece, so the piece's start and the
         // other pieces stay as written.
         for (size_t i = get32(f, 8) + 100; i < get32(f, 8) + 400; ++i) c[i] ^= 0x5A;
       },
       false},
  };
  // Each way of deflating once, each case on a copy.
  std::vector<std::pair<int, std::pair<TBytes, TBytes>>> deflated;
  // The data is over 4 MiB and ten cases share three ways of deflating, so the work is done once
  // for each flush.
  for (const int flush : {Z_FULL_FLUSH, Z_SYNC_FLUSH, Z_FINISH}) {
    TBytes field;
    TBytes compressed = DeflatePieces(data, flush, field);
    deflated.push_back({flush, {std::move(compressed), std::move(field)}});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Finds an entry for every case, since the list above holds each of the three flushes the
    // cases use; a case with another flush has to be added there as well.
    const auto made = std::find_if(deflated.begin(), deflated.end(), [&](const auto& d) { return d.first == c.Flush; });
    TBytes compressed = made->second.first;
    TBytes field = made->second.second;
    // Works on copies, as later cases with the same flush need the unchanged bytes.
    c.Change(compressed, field);
    const TBytes archive = RawArchive(data, compressed, field);
    if (c.Reads) {
      const std::vector<TEntry> expected = {{"e.bin", data}};
      EXPECT_EQ(expected, ReadArchive(archive));
    } else {
      // For the Z_FINISH case the whole stream ends after 2097152 of the 4198400 bytes the header
      // states, and that has to be an error though each piece would inflate by itself.
      try {
        ReadArchive(archive);
        ADD_FAILURE() << "read";
      } catch (const EZipException& e) {
        EXPECT_EQ(std::string(SZipErrorRead), e.Message());
      }
    }
  }
}

}  // namespace
