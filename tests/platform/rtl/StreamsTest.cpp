#include "platform/rtl/Streams.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/rtl/BinaryStreams.h"
#include "platform/rtl/FileView.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "platform/AsUser.h"
#include "platform/TrickleStream.h"
#include "platform/Watchdog.h"
#include "platform/rtl/Clock.h"

using namespace Korvane::Platform;

namespace {

using TestStreams::TTrickleStream;

// Counts its destructions, to check who owns a stream.
class TCountedStream : public TMemoryStream {
 public:
  explicit TCountedStream(int& ACounter) : FCounter(ACounter) {}
  ~TCountedStream() override { ++FCounter; }

 private:
  int& FCounter;
};

std::string Content(TCustomMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()),
                     static_cast<size_t>(AStream.Size()));
}

// A fresh folder for file tests, removed afterwards.
class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/korvane-streams-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    FDir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string Path(const char* AName) const { return (FDir / AName).string(); }

  std::filesystem::path FDir;
};

}  // namespace

// --- Memory streams ----------------------------------------------------------

TEST(MemoryStreamTest, SeekFromEachOrigin) {
  TMemoryStream s;
  s.WriteBuffer("hello world", 11);
  EXPECT_EQ(11, s.Size());
  EXPECT_EQ(11, s.Position());
  struct Case {
    int64_t Offset;
    TSeekOrigin Origin;
    int64_t Expected;
  };
  const Case cases[] = {{3, soBeginning, 3}, {2, soCurrent, 5},  {-5, soCurrent, 0},
                        {-5, soEnd, 6},      {0, soEnd, 11},     {4, soEnd, 15},
                        {0, soBeginning, 0}, {20, soCurrent, 20}};
  for (const auto& c : cases) EXPECT_EQ(c.Expected, s.Seek(c.Offset, c.Origin));
  char buf[4];
  EXPECT_EQ(0, s.Read(buf, 4)) << "reading beyond the end";
  s.SetPosition(6);
  EXPECT_EQ(4, s.Read(buf, 4));
  EXPECT_EQ("worl", std::string(buf, 4));
}

TEST(MemoryStreamTest, InvalidSeekTargetsRaiseAndKeepThePosition) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetPosition(4);
  struct Case {
    int64_t Offset;
    TSeekOrigin Origin;
  };
  const Case cases[] = {{-1, soBeginning},
                        {-5, soCurrent},
                        {-7, soEnd},
                        {std::numeric_limits<int64_t>::max(), soCurrent},
                        {std::numeric_limits<int64_t>::max(), soEnd},
                        {std::numeric_limits<int64_t>::min(), soCurrent}};
  for (const auto& c : cases) {
    try {
      s.Seek(c.Offset, c.Origin);
      ADD_FAILURE() << "no exception for offset " << c.Offset;
    } catch (const EStreamError& E) {
      EXPECT_EQ("Invalid stream position", E.Message());
    }
    EXPECT_EQ(4, s.Position());
  }
}

TEST(MemoryStreamTest, WritingBeyondTheEndZeroFillsTheGap) {
  TMemoryStream s;
  s.WriteBuffer("ab", 2);
  s.SetPosition(5);
  s.WriteBuffer("xy", 2);
  EXPECT_EQ(7, s.Size());
  EXPECT_EQ(7, s.Position());
  EXPECT_EQ(std::string("ab\0\0\0xy", 7), Content(s));
  // Overwriting in the middle keeps the size.
  s.SetPosition(1);
  s.WriteBuffer("Q", 1);
  EXPECT_EQ(std::string("aQ\0\0\0xy", 7), Content(s));
  // Bytes cut off by SetSize do not come back in a gap.
  s.SetSize(2);
  s.SetPosition(5);
  s.WriteBuffer("z", 1);
  EXPECT_EQ(std::string("aQ\0\0\0z", 6), Content(s));
}

TEST(MemoryStreamTest, SetSizeKeepsContentClampsPositionAndZeroFills) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetSize(3);
  EXPECT_EQ(3, s.Position()) << "a position beyond the new end moves to the end";
  EXPECT_EQ("abc", Content(s));
  // Growing again must not bring back the truncated bytes.
  s.SetSize(6);
  EXPECT_EQ(3, s.Position());
  EXPECT_EQ(std::string("abc\0\0\0", 6), Content(s));
  s.SetPosition(1);
  s.SetSize(2);
  EXPECT_EQ(1, s.Position());
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  s.Clear();
  EXPECT_EQ(0, s.Size());
  EXPECT_EQ(0, s.Position());
}

TEST(MemoryStreamTest, ManySmallWritesKeepEveryByte) {
  TMemoryStream s;
  for (uint32_t i = 0; i < 100000; ++i) s.WriteData(i);
  ASSERT_EQ(400000, s.Size());
  const auto* p = static_cast<const uint32_t*>(s.Memory());
  for (uint32_t i = 0; i < 100000; ++i) ASSERT_EQ(i, p[i]);
}

TEST(MemoryStreamTest, ShortTransfersRaise) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[8];
  EXPECT_EQ(2, s.Read(buf, 8));
  s.SetPosition(1);
  try {
    s.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& E) {
    EXPECT_EQ("Stream read error", E.Message());
  }
  EXPECT_THROW(s.ReadBuffer(buf, -1), EReadError);
  EXPECT_EQ(0, s.Read(buf, -1));
  s.SetPosition(0);
  s.ReadBuffer(buf, 0);  // nothing to do

  // A stream that accepts nothing.
  TTrickleStream sink("");
  try {
    sink.WriteBuffer("x", 1);
    FAIL();
  } catch (const EWriteError& E) {
    EXPECT_EQ("Stream write error", E.Message());
  }
}

TEST(MemoryStreamTest, ReadDataAndWriteData) {
  struct TRecord {
    int32_t A;
    double B;
    char C[3];
  };
  TMemoryStream s;
  s.WriteData(TRecord{-5, 2.5, {'x', 'y', 'z'}});
  s.WriteData(uint16_t{0xBEEF});
  s.SetPosition(0);
  TRecord r{};
  uint16_t w = 0;
  s.ReadData(r);
  s.ReadData(w);
  EXPECT_EQ(-5, r.A);
  EXPECT_EQ(2.5, r.B);
  EXPECT_EQ('z', r.C[2]);
  EXPECT_EQ(0xBEEF, w);
  EXPECT_THROW(s.ReadData(w), EReadError);
}

TEST(MemoryStreamTest, CopyFrom) {
  TStringStream source("0123456789");
  TMemoryStream dest;
  // Count 0 copies the whole source from its start.
  source.SetPosition(4);
  EXPECT_EQ(10, dest.CopyFrom(&source, 0));
  EXPECT_EQ("0123456789", Content(dest));
  // A count copies from the source's position.
  source.SetPosition(2);
  EXPECT_EQ(3, dest.CopyFrom(&source, 3));
  EXPECT_EQ("0123456789234", Content(dest));
  EXPECT_EQ(5, source.Position());
  EXPECT_THROW(dest.CopyFrom(&source, 6), EReadError);
  EXPECT_THROW(dest.CopyFrom(&source, -1), EArgumentOutOfRangeException);
  TStringStream empty;
  EXPECT_EQ(0, dest.CopyFrom(&empty, 0));

  // More than one buffer's worth, from a stream that is no memory stream.
  std::string big(5 * 1024 * 1024 / 2 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  TTrickleStream trickle(big, 100000);
  TMemoryStream copy;
  EXPECT_EQ(static_cast<int64_t>(big.size()), copy.CopyFrom(&trickle, 0));
  EXPECT_TRUE(Content(copy) == big);
}

TEST(MemoryStreamTest, LoadAndSaveStreams) {
  TStringStream source("content");
  source.SetPosition(3);
  TMemoryStream m;
  m.WriteBuffer("old data that is longer", 23);
  m.LoadFromStream(&source);
  EXPECT_EQ("content", Content(m));
  EXPECT_EQ(0, m.Position());
  TStringStream out("<");
  out.Seek(0, soEnd);
  m.SetPosition(5);
  m.SaveToStream(&out);
  EXPECT_EQ("<content", out.DataString());
  EXPECT_EQ(5, m.Position());
}

TEST(BytesStreamTest, BytesHoldExactlyTheContent) {
  TBytesStream s(TBytes{1, 2, 3});
  EXPECT_EQ(3, s.Size());
  EXPECT_EQ(0, s.Position());
  s.Seek(0, soEnd);
  uint8_t more[] = {4, 5, 6, 7, 8};
  s.WriteBuffer(more, 5);
  EXPECT_EQ((TBytes{1, 2, 3, 4, 5, 6, 7, 8}), s.Bytes());
  s.SetSize(2);
  EXPECT_EQ((TBytes{1, 2}), s.Bytes());
  s.SetPosition(4);
  s.WriteBuffer(more, 1);
  EXPECT_EQ((TBytes{1, 2, 0, 0, 4}), s.Bytes());
}

// Growing past a megabyte moves the content into new room: it stays, and
// whatever the stream is grown to beyond it reads as zero.
TEST(BytesStreamTest, GrowingLargeKeepsTheContentAndZerosBeyondIt) {
  TBytesStream s;
  std::vector<uint8_t> piece(700000);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i % 251 + 1);
  s.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
  s.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
  s.SetSize(s.Size() + 3000000);
  const TBytes& bytes = s.Bytes();
  ASSERT_EQ(2 * piece.size() + 3000000, bytes.size());
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), bytes.begin()));
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), bytes.begin() + static_cast<ptrdiff_t>(piece.size())));
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<ptrdiff_t>(2 * piece.size()), bytes.end(),
                          [](uint8_t B) { return B == 0; }));
}

// Taking another stream's bytes over moves them: the source is left empty
// and usable, the taker reads them from its start.
TEST(BytesStreamTest, TakingOverMovesTheBytes) {
  TBytesStream source(TBytes{1, 2, 3, 4});
  source.SetSize(3);
  const void* memory = source.Memory();
  TBytesStream taker(TBytes{9, 9});
  taker.SetPosition(1);
  taker.TakeOver(source);
  EXPECT_EQ((TBytes{1, 2, 3}), taker.Bytes());
  EXPECT_EQ(memory, taker.Memory());
  EXPECT_EQ(0, taker.Position());
  EXPECT_EQ(0, source.Size());
  EXPECT_EQ(0, source.Position());
  const uint8_t five = 5;
  source.WriteBuffer(&five, 1);
  EXPECT_EQ((TBytes{5}), source.Bytes());
  taker.SetPosition(2);
  taker.TakeOver(taker);
  EXPECT_EQ((TBytes{1, 2, 3}), taker.Bytes());
  EXPECT_EQ(0, taker.Position());
}

TEST(LargeBytesStreamTest, ReadsTheBytesItTookOverInPlaceAndRefusesWrites) {
  TUnfilledBytes bytes(3 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const uint8_t* block = bytes.data();
  TLargeBytesStream s(std::move(bytes));
  EXPECT_EQ(block, s.Memory()) << "taken over, not copied";
  EXPECT_EQ(int64_t{3} << 20, s.Size());
  s.SetPosition((3 << 20) - 2);
  uint8_t last[4] = {};
  EXPECT_EQ(2, s.Read(last, 4));
  EXPECT_EQ(static_cast<uint8_t>(((3 << 20) - 1) * 7), last[1]);
  EXPECT_THROW(s.Write(last, 1), EStreamError);
  EXPECT_THROW(s.SetSize(1), EStreamError);
  EXPECT_EQ(int64_t{3} << 20, s.Size());
}

TEST(LargeBytesStreamTest, GivesBackOnlyWhatItsOwnerReadsOnce) {
  constexpr size_t Size = 3 << 20, Page = 4096;
  const auto filled = [] {
    TUnfilledBytes bytes(Size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251 + 1);
    return bytes;
  };
  const auto kept = [](const uint8_t* AData, size_t AFrom, size_t ATo) {
    for (size_t i = AFrom; i < ATo; ++i)
      if (AData[i] != static_cast<uint8_t>(i % 251 + 1)) return false;
    return true;
  };
  TLargeBytesStream s(filled());
  const auto* data = static_cast<const uint8_t*>(s.Memory());
  s.GiveBack(0, Size);
  EXPECT_TRUE(kept(data, 0, Size)) << "not read once: every byte stays";

  TLargeBytesStream once(filled());
  once.SetReadOnce(true);
  data = static_cast<const uint8_t*>(once.Memory());
  // Within the range whole pages may go (reading as zero), or the bytes
  // stay where the block came from the heap; outside it every byte stays.
  once.GiveBack(Page + 100, Size);  // beyond the end: clipped
  EXPECT_TRUE(kept(data, 0, Page + 100));
  const size_t from = 2 * Page;
  const bool zeros = std::all_of(data + from, data + Size, [](uint8_t b) { return b == 0; });
  EXPECT_TRUE(zeros || kept(data, from, Size));
  once.GiveBack(Size, 10);  // nothing there
  EXPECT_EQ(static_cast<int64_t>(Size), once.Size());
}

TEST(StringStreamTest, ReadAndWriteStrings) {
  TStringStream s("héllo");
  EXPECT_EQ(6, s.Size());
  EXPECT_EQ("hé", s.ReadString(3));
  EXPECT_EQ("llo", s.ReadString(100)) << "clamped to what remains";
  EXPECT_EQ("", s.ReadString(1));
  s.SetPosition(1);
  EXPECT_EQ("", s.ReadString(0));
  EXPECT_EQ("", s.ReadString(-4));
  s.WriteString("ELLO WORLD");
  EXPECT_EQ("hELLO WORLD", s.DataString());
  EXPECT_EQ(11, s.Position());
}

// --- File streams ------------------------------------------------------------

TEST_F(FileStreamTest, CreateWriteReopenAndModify) {
  const std::string name = Path("data.bin");
  {
    TFileStream f(name, fmCreate | fmShareExclusive);
    EXPECT_EQ(name, f.FileName());
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(10, f.Size());
    f.SetPosition(2);
    char buf[3];
    f.ReadBuffer(buf, 3);  // fmCreate opens for reading as well
    EXPECT_EQ("234", std::string(buf, 3));
  }
  {
    TFileStream f(name, fmOpenReadWrite | fmShareDenyNone);
    EXPECT_EQ(10, f.Size());
    EXPECT_EQ(7, f.Seek(-3, soEnd));
    f.WriteBuffer("AB", 2);
    EXPECT_EQ(9, f.Position());
  }
  {
    TFileStream f(name, fmOpenWrite);
    f.WriteBuffer("x", 1);  // no truncation
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ("x123456AB9", Content(m));
  {
    TFileStream f(name, fmCreate);  // truncates
    EXPECT_EQ(0, f.Size());
  }
}

TEST_F(FileStreamTest, ViewShowsTheFileFromThePositionAndNeverWritesIt) {
  // Longer than a page, so that a position inside the second page maps from
  // a page boundary below it.
  std::string content;
  for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + i % 26);
  const std::string name = Path("view.bin");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  }
  for (const int64_t position : {int64_t{0}, int64_t{5}, int64_t{4097}, int64_t{5999}}) {
    SCOPED_TRACE(position);
    const std::string expected = (content + content + content).substr(static_cast<size_t>(position));
    TFileStream f(name, fmOpenReadWrite);
    // The file grows to three times the content.
    f.Seek(0, soEnd);
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    f.SetPosition(position);
    {
      const std::unique_ptr<TFileView> view = TFileView::Of(&f);
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(f.Position(), position);
      ASSERT_EQ(view->Size(), 9000u - static_cast<size_t>(position));
      EXPECT_EQ(std::string(view->Data(), view->Size()), expected);
      view->Data()[0] = '#';
      view->Data()[view->Size() - 1] = '#';
      EXPECT_EQ(view->Data()[0], '#');
    }
    TMemoryStream m;
    m.LoadFromFile(name);
    EXPECT_EQ(Content(m), content + content + content);
    f.SetSize(3000);
  }
}

TEST_F(FileStreamTest, DiscardGivesBackTheWholePagesWithinTheRangeOnly) {
  // Four pages and a bit; the view starts inside the first page, so that
  // its pages are not aligned with its bytes.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string content(4 * page + 100, '.');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const std::string name = Path("discard.bin");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  }
  TFileStream f(name, fmOpenRead);
  f.SetPosition(10);
  const std::unique_ptr<TFileView> view = TFileView::Of(&f);
  ASSERT_NE(view, nullptr);
  char* const data = view->Data();
  const std::string original(data, view->Size());
  std::memset(data, '#', view->Size());
  // From the middle of the first page to the middle of the fourth: the
  // second and third pages (of the file) go back to the file's bytes.
  const size_t from = page / 2, to = 3 * page + page / 2;
  view->Discard(data + from, to - from);
  for (size_t i = 0; i < view->Size(); ++i) {
    const size_t at = i + 10;  // the byte's offset in the file
    const bool discarded = at >= page && at < 3 * page;
    ASSERT_EQ(data[i], discarded ? original[i] : '#') << "byte " << i;
  }
  // Ranges reaching outside the view are clipped to it; empty ones do
  // nothing.
  view->Discard(data - 10, view->Size() + 1000);
  EXPECT_EQ(data[view->Size() - 1], '#') << "the last page is partly covered";
  EXPECT_EQ(std::string(data + page - 10, page), content.substr(page, page));
  view->Discard(data + page, 0);
  view->Discard(data + 2 * view->Size(), page * 4);
}

TEST_F(FileStreamTest, MapAheadMapsTheViewsPagesAtOnceKeepingWhatWasWritten) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string content(64 * page, '.');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  const std::string name = Path("ahead.bin");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  }
  // How many of the view's pages are mapped, as the system's page map
  // tells (without touching them).
  const auto mapped = [page](const char* AData, size_t ASize) {
    const int map = ::open("/proc/self/pagemap", O_RDONLY);
    if (map < 0) return size_t{0};
    const uintptr_t first = reinterpret_cast<uintptr_t>(AData) / page;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(AData) + ASize - 1) / page;
    size_t present = 0;
    for (uintptr_t p = first; p <= last; ++p) {
      uint64_t entry = 0;
      if (::pread(map, &entry, sizeof entry, static_cast<off_t>(p * sizeof entry)) == sizeof entry)
        present += (entry >> 63) & 1;
    }
    ::close(map);
    return present;
  };
  TFileStream f(name, fmOpenRead);
  f.SetPosition(10);
  const std::unique_ptr<TFileView> view = TFileView::Of(&f);
  ASSERT_NE(view, nullptr);
  char* const data = view->Data();
  data[5] = '#';  // written before: stays
  EXPECT_LT(mapped(data, view->Size()), 20u);
  // Ranges reaching outside the view, or wholly outside, or empty, are
  // clipped to it; the pages a range touches partly are mapped too.
  view->MapAhead(data - 10, 3);
  view->MapAhead(data + view->Size(), page);
  view->MapAhead(data + page, 0);
  EXPECT_LT(mapped(data, view->Size()), 20u);
  view->MapAhead(data + 1, view->Size() + page);
  EXPECT_EQ(mapped(data, view->Size()), 64u);
  EXPECT_EQ(data[5], '#');
  size_t wrong = 0;
  for (size_t i = 6; i < view->Size(); ++i) wrong += data[i] != content[i + 10];
  EXPECT_EQ(wrong, 0u);
}

TEST_F(FileStreamTest, NoViewOfWhatIsNoFileOrHoldsNothing) {
  TMemoryStream memory;
  memory.WriteBuffer("abc", 3);
  memory.SetPosition(0);
  EXPECT_EQ(TFileView::Of(&memory), nullptr);
  EXPECT_EQ(TFileView::Of(nullptr), nullptr);
  const std::string name = Path("empty.bin");
  TFileStream f(name, fmCreate);
  EXPECT_EQ(TFileView::Of(&f), nullptr);
  f.WriteBuffer("abc", 3);
  EXPECT_EQ(TFileView::Of(&f), nullptr) << "nothing after the position";
  f.SetPosition(3);
  f.SetPosition(2);
  const std::unique_ptr<TFileView> view = TFileView::Of(&f);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view->Data(), view->Size()), "c");
}

TEST_F(FileStreamTest, AViewOfAFileChangedWhileItIsReadTellsSoInsteadOfEndingTheProcess) {
  // Sixteen pages of a pattern; the view starts inside the first page. What
  // another process does to the file once the view is made, and what the
  // view then reads at each offset of the file.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t length = 16 * page;
  std::string content(length, '.');
  for (size_t i = 0; i < length; ++i) content[i] = static_cast<char>('a' + i % 23);
  struct Case {
    const char* Name;
    std::function<void(const std::string& AName)> Change;
    size_t Kept;  // the file's bytes the view still reads; zeros after them
    bool Changed;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, length, false},
      {"cut short", [&](const std::string& AName) { ASSERT_EQ(0, ::truncate(AName.c_str(), 4000)); }, 4000, true},
      {"cut to nothing", [](const std::string& AName) { ASSERT_EQ(0, ::truncate(AName.c_str(), 0)); }, 0, true},
      // As a copy over it writes it: cut to nothing, then the same bytes.
      {"written anew",
       [&](const std::string& AName) {
         const int handle = ::open(AName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
         ASSERT_GE(handle, 0);
         ASSERT_EQ(static_cast<ssize_t>(length), ::write(handle, content.data(), length));
         ::close(handle);
       },
       length, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = Path("changed.bin");
    {
      TFileStream f(name, fmCreate);
      f.WriteBuffer(content.data(), static_cast<int64_t>(length));
    }
    // Written long ago, as far as its time tells.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, name.c_str(), times, 0));
    std::unique_ptr<TFileView> view;
    {
      TFileStream f(name, fmOpenRead);
      f.SetPosition(10);
      view = TFileView::Of(&f);
    }
    ASSERT_NE(view, nullptr);
    c.Change(name);
    // Read by several threads at once, each the whole view.
    std::vector<std::string> seen(4);
    std::vector<std::thread> readers;
    for (std::string& s : seen) readers.emplace_back([&] { s.assign(view->Data(), view->Size()); });
    for (std::thread& t : readers) t.join();
    std::string expected = content.substr(10, c.Kept > 10 ? c.Kept - 10 : 0);
    expected.resize(length - 10, '\0');
    for (const std::string& s : seen) EXPECT_TRUE(s == expected);
    EXPECT_EQ(c.Changed, view->Changed());
    if (c.Changed) {
      try {
        view->CheckUnchanged();
        ADD_FAILURE() << "no exception";
      } catch (const EReadError& E) {
        EXPECT_EQ("File \"" + name + "\" changed while it was read", E.Message());
      }
    } else {
      EXPECT_NO_THROW(view->CheckUnchanged());
    }
  }
}

TEST_F(FileStreamTest, SetSizeTruncatesAndExtends) {
  const std::string name = Path("size.bin");
  TFileStream f(name, fmCreate);
  f.WriteBuffer("abcdef", 6);
  f.SetSize(4);
  EXPECT_EQ(4, f.Size());
  EXPECT_EQ(4, f.Position());
  f.SetPosition(1);
  f.SetSize(8);
  EXPECT_EQ(1, f.Position());
  char buf[8];
  f.SetPosition(0);
  f.ReadBuffer(buf, 8);
  EXPECT_EQ(std::string("abcd\0\0\0\0", 8), std::string(buf, 8));
  EXPECT_EQ(0, f.Read(buf, 8));
  EXPECT_THROW(f.Seek(-1, soBeginning), EStreamError);
}

TEST_F(FileStreamTest, FailuresNameTheFileAndTheReason) {
  const std::string missing = Path("missing.bin");
  const std::string inMissingDir = Path("no/such/dir.bin");
  const std::string dir = FDir.string();
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& E) {
    EXPECT_EQ("Cannot open file \"" + missing + "\". No such file or directory", E.Message());
  }
  try {
    TFileStream f(inMissingDir, fmCreate);
    FAIL();
  } catch (const EFCreateError& E) {
    EXPECT_EQ("Cannot create file \"" + inMissingDir + "\". No such file or directory",
              E.Message());
  }
  try {
    TFileStream f(dir, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& E) {
    EXPECT_EQ("Cannot open file \"" + dir + "\". Is a directory", E.Message());
  }
  EXPECT_THROW(TFileStream(missing, fmOpenReadWrite | 3), EFOpenError);
  TMemoryStream m;
  EXPECT_THROW(m.LoadFromFile(missing), EFOpenError);
  EXPECT_THROW(TStreamReader reader(missing), EFOpenError);

  // Writing to a file opened for reading.
  { TFileStream f(missing, fmCreate); }
  TFileStream f(missing, fmOpenRead);
  EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);

  // A write the system refuses gives its reason, and the file's name where
  // the stream knows it.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TFileStream full("/dev/full", fmOpenWrite);
  try {
    full.WriteBuffer("x", 1);
    FAIL();
  } catch (const EWriteError& E) {
    EXPECT_EQ("Cannot write file \"/dev/full\". No space left on device", E.Message());
  }
  THandleStream handle(full.Handle());
  try {
    handle.WriteBuffer("x", 1);
    FAIL();
  } catch (const EWriteError& E) {
    EXPECT_EQ("Stream write error. No space left on device", E.Message());
  }
}

TEST_F(FileStreamTest, MemoryStreamSaveToFileAndLoadFromFile) {
  const std::string name = Path("saved.bin");
  TMemoryStream m;
  std::string data(70000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  m.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  m.SaveToFile(name);
  TMemoryStream loaded;
  loaded.LoadFromFile(name);
  EXPECT_TRUE(Content(loaded) == data);
}

// --- Replacing whole files ---------------------------------------------------

namespace {

std::string FileText(const std::filesystem::path& APath) {
  TMemoryStream m;
  m.LoadFromFile(APath.string());
  return Content(m);
}

void WriteText(TStream* AStream, const std::string& AText) {
  AStream->WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
}

std::vector<std::string> FolderNames(const std::filesystem::path& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(FileStreamTest, ReplacingKeepsTheOldFileUntilTheNewOneIsComplete) {
  const std::string name = Path("doc.txt");
  { TFileStream f(name, fmCreate); WriteText(&f, "old content"); }
  ASSERT_EQ(0, ::chmod(name.c_str(), 0640));
  {
    TFileReplaceStream replace(name);
    WriteText(&replace, "new");
    // Written beside it, the old file untouched until the commit.
    EXPECT_EQ("old content", FileText(name));
    EXPECT_EQ(2u, FolderNames(FDir).size());
    replace.Commit();
  }
  EXPECT_EQ("new", FileText(name));
  EXPECT_EQ(std::vector<std::string>{"doc.txt"}, FolderNames(FDir));
  // The permission bits stay those of the replaced file.
  EXPECT_EQ(std::filesystem::perms(0640), std::filesystem::status(name).permissions());
}

TEST_F(FileStreamTest, ANewNameGetsWhatCreatingGives) {
  { TFileStream f(Path("created"), fmCreate); }
  WriteFileReplacing(Path("replaced"), [](TStream* AFile) { WriteText(AFile, "x"); });
  EXPECT_EQ("x", FileText(Path("replaced")));
  EXPECT_EQ(std::filesystem::status(Path("created")).permissions(),
            std::filesystem::status(Path("replaced")).permissions());
}

TEST_F(FileStreamTest, AFailedWriteLeavesTheOldFileAndNothingElse) {
  const std::string name = Path("doc.txt");
  const std::string old(100000, 'o');
  { TFileStream f(name, fmCreate); WriteText(&f, old); }
  EXPECT_THROW(WriteFileReplacing(name,
                                  [](TStream* AFile) {
                                    WriteText(AFile, "partial");
                                    throw EWriteError("refused");
                                  }),
               EWriteError);
  EXPECT_TRUE(FileText(name) == old);
  EXPECT_EQ(std::vector<std::string>{"doc.txt"}, FolderNames(FDir));
  // A stream freed without a commit removes what it wrote as well.
  { TFileReplaceStream replace(name); WriteText(&replace, "dropped"); }
  EXPECT_TRUE(FileText(name) == old);
  EXPECT_EQ(std::vector<std::string>{"doc.txt"}, FolderNames(FDir));
}

TEST_F(FileStreamTest, ASymbolicLinkIsFollowedAndItsTargetReplaced) {
  std::filesystem::create_directory(FDir / "real");
  const std::string target = (FDir / "real" / "doc.txt").string();
  { TFileStream f(target, fmCreate); WriteText(&f, "old"); }
  // A chain of two links, the first relative.
  std::filesystem::create_symlink("real/doc.txt", FDir / "inner");
  std::filesystem::create_symlink(FDir / "inner", FDir / "outer");
  WriteFileReplacing(Path("outer"), [](TStream* AFile) { WriteText(AFile, "new"); });
  EXPECT_TRUE(std::filesystem::is_symlink(FDir / "outer"));
  EXPECT_TRUE(std::filesystem::is_symlink(FDir / "inner"));
  EXPECT_EQ("new", FileText(target));
  EXPECT_EQ(std::vector<std::string>{"doc.txt"}, FolderNames(FDir / "real"));
  EXPECT_EQ((std::vector<std::string>{"inner", "outer", "real"}), FolderNames(FDir));
}

TEST_F(FileStreamTest, WhereNoFileCanBeMadeBesideItTheSaveRaises) {
  const std::string cases[] = {
      // Longer than any file name may be: no file of that name can exist.
      Path(std::string(256, 'n').c_str()),
      Path("missing/doc.txt"),
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    bool called = false;
    try {
      WriteFileReplacing(name, [&called](TStream*) { called = true; });
      ADD_FAILURE() << "no exception";
    } catch (const EFCreateError& E) {
      EXPECT_NE(std::string::npos, std::string(E.Message()).find(name));
    }
    EXPECT_FALSE(called);
    EXPECT_TRUE(FolderNames(FDir).empty());
  }
}

// --- The roads a save takes ---------------------------------------------------

namespace {

// What a whole-file save does to the file it names.
enum class TSaveRoad {
  Replaced,  // a new file takes its place; a failed save leaves the old one
  Copied,    // written beside it (or elsewhere) and copied into it when
             // complete: the file stays (its owner, its other names); a
             // failed save leaves it
  InPlace,   // a pipe or device is written; a failed save has sent what it wrote
  Refused,   // EFCreateError before anything is written
};

struct TSaveTarget {
  const char* Name;
  // Makes the file holding "old" in AFolder; returns the name saved to.
  std::function<std::string(const std::filesystem::path& AFolder)> Make;
  TSaveRoad Road;
};

// Every name under AFolder, links not followed.
std::vector<std::string> TreeNames(const std::filesystem::path& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(AFolder))
    names.push_back(entry.path().lexically_relative(AFolder));
  std::sort(names.begin(), names.end());
  return names;
}

// The names under AFolder that lead to the file AFile is (its other hard
// links, links to it).
std::vector<std::string> NamesOf(const std::filesystem::path& AFolder, const struct stat& AFile) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(AFolder)) {
    struct stat st;
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == AFile.st_dev &&
        st.st_ino == AFile.st_ino)
      names.push_back(entry.path());
  }
  return names;
}

std::string MakeOld(const std::filesystem::path& APath, std::filesystem::perms AMode) {
  { TFileStream f(APath.string(), fmCreate); WriteText(&f, "old"); }
  std::filesystem::permissions(APath, AMode);
  return APath.string();
}

// What a save by the process leaves of the mode of a file that had AMode:
// the set-id bits of a file of another user are lost when its owner stays
// (the system takes them away when anyone but root writes such a file).
mode_t ModeAfterSave(const struct stat& ABefore) {
  if (::geteuid() == 0 || ::geteuid() == ABefore.st_uid) return ABefore.st_mode;
  mode_t lost = S_ISUID;
  if (ABefore.st_mode & S_IXGRP) lost |= S_ISGID;
  return ABefore.st_mode & ~lost;
}

// A file's extended attributes (its access ACL among them), name to value.
std::map<std::string, std::string> AttributesOf(const std::string& APath) {
  std::map<std::string, std::string> attributes;
  std::string names(65536, '\0');
  const ssize_t n = ::listxattr(APath.c_str(), names.data(), names.size());
  for (size_t at = 0; n > 0 && at < static_cast<size_t>(n); at = names.find('\0', at) + 1) {
    const std::string name(names.c_str() + at);
    std::string value(65536, '\0');
    const ssize_t got = ::getxattr(APath.c_str(), name.c_str(), value.data(), value.size());
    value.resize(got > 0 ? static_cast<size_t>(got) : 0);
    attributes[name] = value;
  }
  return attributes;
}

// An access ACL as the system stores it: the owner may read and write, the
// users of AUsers (id, permission bits) and the owning group may what they
// are given as far as AMask allows, others nothing.
std::string AclOf(std::initializer_list<std::pair<uint32_t, uint16_t>> AUsers, uint16_t AGroup, uint16_t AMask) {
  std::string acl;
  const auto put = [&acl](uint32_t AValue, size_t ABytes) {
    for (size_t i = 0; i < ABytes; ++i) acl += static_cast<char>((AValue >> (8 * i)) & 0xFF);
  };
  const auto entry = [&put](uint16_t ATag, uint16_t APermissions, uint32_t AId) {
    put(ATag, 2);
    put(APermissions, 2);
    put(AId, 4);
  };
  put(2, 4);  // the format's version
  entry(0x01, 6, ~0u);
  for (const auto& [user, permissions] : AUsers) entry(0x02, permissions, user);
  entry(0x04, AGroup, ~0u);
  entry(0x10, AMask, ~0u);
  entry(0x20, 0, ~0u);
  return acl;
}

// Capabilities of a program: to bind to low ports.
const std::string kBindCapability = [] {
  const uint32_t words[5] = {0x02000000, 1u << 10, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}();

// Gives APath the attribute; false when the file system or the process
// cannot.
bool SetAttribute(const std::string& APath, const char* AName, const std::string& AValue) {
  return !APath.empty() && ::setxattr(APath.c_str(), AName, AValue.data(), AValue.size(), 0) == 0;
}

// Saves "new content" to AName (made in AFolder), then saves again with a
// writer that raises after writing "partial", checking both against the
// road. Whatever the road, the file keeps its owner, its group and its
// mode (less set-id bits that could not be kept), every name that led to
// it sees the save, and nothing is left beside it.
void CheckSave(const std::string& AName, const std::filesystem::path& AFolder, TSaveRoad ARoad) {
  struct stat before;
  ASSERT_EQ(0, ::stat(AName.c_str(), &before));
  const bool link = std::filesystem::is_symlink(AName);
  const std::vector<std::string> names = TreeNames(AFolder);
  const std::vector<std::string> sameFile = NamesOf(AFolder, before);
  // Its ACL and extended attributes stay; writing a program takes its
  // capabilities away, and only root gives them back.
  std::map<std::string, std::string> attributes = AttributesOf(AName);
  if (ARoad != TSaveRoad::Refused && ::geteuid() != 0) attributes.erase("security.capability");

  struct stat written = {};
  bool called = false;
  try {
    WriteFileReplacing(AName, [&](TStream* AFile) {
      called = true;
      ::fstat(dynamic_cast<THandleStream&>(*AFile).Handle(), &written);
      WriteText(AFile, "new content");
    });
    EXPECT_NE(TSaveRoad::Refused, ARoad);
  } catch (const EFCreateError& E) {
    EXPECT_EQ(TSaveRoad::Refused, ARoad) << E.Message();
  } catch (const Exception& E) {
    ADD_FAILURE() << E.Message();
  }
  EXPECT_EQ(ARoad != TSaveRoad::Refused, called);
  // The new file is the old one's from its first byte (its set-id bits
  // only once complete).
  const bool likeTheOld = written.st_mode == (before.st_mode & ~(S_ISUID | S_ISGID)) &&
                          written.st_uid == before.st_uid && written.st_gid == before.st_gid;
  if (called && ARoad == TSaveRoad::Replaced) {
    EXPECT_TRUE(likeTheOld) << std::oct << written.st_mode << std::dec << " of " << written.st_uid << ":"
                            << written.st_gid;
  } else if (called && ARoad == TSaveRoad::Copied) {
    // Or, where it will be copied into the old one, nobody else's meanwhile.
    EXPECT_TRUE(likeTheOld || (written.st_mode & 077) == 0) << std::oct << written.st_mode;
  }
  struct stat after;
  ASSERT_EQ(0, ::stat(AName.c_str(), &after));
  EXPECT_EQ(ModeAfterSave(before), after.st_mode);
  EXPECT_EQ(before.st_uid, after.st_uid);
  EXPECT_EQ(before.st_gid, after.st_gid);
  EXPECT_EQ(ARoad == TSaveRoad::Replaced, before.st_ino != after.st_ino);
  const char* saved = ARoad == TSaveRoad::Refused ? "old" : "new content";
  EXPECT_EQ(saved, FileText(AName));
  if (ARoad != TSaveRoad::Replaced) {
    for (const std::string& other : sameFile) EXPECT_EQ(saved, FileText(other)) << other;
  }
  EXPECT_EQ(link, std::filesystem::is_symlink(AName));
  EXPECT_EQ(names, TreeNames(AFolder));
  EXPECT_EQ(attributes, AttributesOf(AName));

  bool refused = false;
  try {
    WriteFileReplacing(AName, [](TStream* AFile) {
      WriteText(AFile, "partial");
      throw EWriteError("refused");
    });
    ADD_FAILURE() << "no exception";
  } catch (const EFCreateError&) {
    refused = true;
  } catch (const EWriteError&) {
  }
  EXPECT_EQ(ARoad == TSaveRoad::Refused, refused);
  EXPECT_EQ(saved, FileText(AName));
  EXPECT_EQ(names, TreeNames(AFolder));
}

void CheckSaves(const std::filesystem::path& AFolder, const TSaveTarget& ATarget) {
  SCOPED_TRACE(ATarget.Name);
  std::filesystem::create_directory(AFolder);
  CheckSave(ATarget.Make(AFolder), AFolder, ATarget.Road);
}

// Lets the fixture remove what a case made read-only.
void MakeWritable(const std::filesystem::path& AFolder) {
  std::filesystem::permissions(AFolder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

}  // namespace

TEST_F(FileStreamTest, ARegularFileIsReplacedWhateverLeadsToIt) {
  using std::filesystem::perms;
  const TSaveTarget cases[] = {
      {"regular", [](const auto& F) { return MakeOld(F / "doc.txt", perms(0640)); }, TSaveRoad::Replaced},
      {"only its owner's", [](const auto& F) { return MakeOld(F / "doc.txt", perms(0600)); }, TSaveRoad::Replaced},
      {"all may write", [](const auto& F) { return MakeOld(F / "doc.txt", perms(0666)); }, TSaveRoad::Replaced},
      {"link",
       [](const auto& F) {
         std::filesystem::create_directory(F / "real");
         MakeOld(F / "real" / "doc.txt", perms(0640));
         std::filesystem::create_symlink("real/doc.txt", F / "link");
         return (F / "link").string();
       },
       TSaveRoad::Replaced},
      // Names with no room for a longer one beside them.
      {"long name", [](const auto& F) { return MakeOld(F / std::string(250, 'n'), perms(0644)); },
       TSaveRoad::Replaced},
      {"longest name", [](const auto& F) { return MakeOld(F / std::string(255, 'n'), perms(0644)); },
       TSaveRoad::Replaced},
  };
  int index = 0;
  for (const TSaveTarget& c : cases) CheckSaves(FDir / std::to_string(index++), c);
}

// --- Saves as root and as an ordinary user -----------------------------------

namespace {

using namespace Korvane::Platform::Testing;

// Who saves: root, or an ordinary user who may write the files of a group he
// is in besides his own. A test program that runs as root saves as the user
// in a child that takes his ids; one that runs as an ordinary user saves as
// himself (and not as root).
enum class TSaver { Root, User };

// ASaver's ids; false when this program cannot save as him.
bool SaverIds(TSaver ASaver, TTestUser& AIds) {
  const bool root = ::geteuid() == 0;
  if (ASaver == TSaver::Root) {
    AIds = {0, 0, {0}};
    return root;
  }
  if (root) {
    AIds = OrdinaryUser();
  } else {
    AIds = {::geteuid(), ::getegid(), std::vector<gid_t>(64)};
    const int count = ::getgroups(static_cast<int>(AIds.Groups.size()), AIds.Groups.data());
    AIds.Groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  }
  return true;
}

// A group ASaver is in besides his own; (gid_t)-1 when there is none.
gid_t SharedGroupOf(const TTestUser& ASaver) {
  if (ASaver.User == 0) return kSharedGroup;
  for (gid_t group : ASaver.Groups)
    if (group != ASaver.Group) return group;
  return static_cast<gid_t>(-1);
}

// APath holding "old", of AUser and AGroup with the mode AMode; "" when this
// process may not give it them.
std::string MakeOwned(const std::filesystem::path& APath, uid_t AUser, gid_t AGroup, mode_t AMode) {
  if (AGroup == static_cast<gid_t>(-1)) return {};
  { TFileStream f(APath.string(), fmCreate); WriteText(&f, "old"); }
  // The mode last: a change of owner takes set-id bits away.
  if (::chown(APath.c_str(), AUser, AGroup) != 0 || ::chmod(APath.c_str(), AMode) != 0) return {};
  return APath.string();
}

// Mounts of the process's own, gone when it ends; false when the system
// does not let it mount.
bool OwnMounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

struct TUserTarget {
  const char* Name;
  // Makes the file to save to in AFolder (a folder of ASaver's), with the
  // test program's rights; "" when it cannot be made here.
  std::function<std::string(const std::filesystem::path& AFolder, const TTestUser& ASaver)> Make;
  // The road of a save by root and by the user.
  TSaveRoad RootRoad, UserRoad;
};

// Runs ACheck(name, folder, road) for each of ATargets as ASaver, each in a
// child process and a folder of its own under AFolder; false when this
// program cannot save as ASaver.
bool RunAs(TSaver ASaver, const std::filesystem::path& AFolder, const std::vector<TUserTarget>& ATargets,
           const std::function<void(const std::string&, const std::filesystem::path&, TSaveRoad)>& ACheck) {
  TTestUser saver;
  if (!SaverIds(ASaver, saver)) return false;
  const bool take = ::geteuid() != saver.User;
  std::filesystem::permissions(AFolder, std::filesystem::perms(0755));  // the user reaches his folders
  int index = 0;
  for (const TUserTarget& target : ATargets) {
    SCOPED_TRACE(std::string(target.Name) + (ASaver == TSaver::Root ? ", saved by root" : ", saved by a user"));
    const std::filesystem::path folder = AFolder / (std::to_string(index++) + (ASaver == TSaver::Root ? "r" : "u"));
    std::string name;
    RunInChild(
        take ? &saver : nullptr,
        [&] {
          std::filesystem::create_directory(folder);
          if (::chown(folder.c_str(), saver.User, saver.Group) != 0) return false;
          name = target.Make(folder, saver);
          if (name.empty()) std::cout << "not checked: " << target.Name << " cannot be made here\n";
          return !name.empty();
        },
        [&] { ACheck(name, folder, ASaver == TSaver::Root ? target.RootRoad : target.UserRoad); });
    MakeWritable(folder);  // when a row made it read-only
  }
  return true;
}

void CheckSavesAs(TSaver ASaver, const std::filesystem::path& AFolder, const std::vector<TUserTarget>& ATargets) {
  if (!RunAs(ASaver, AFolder, ATargets, CheckSave)) std::cout << "not checked: saves by root\n";
}

// A read-only file in a folder the user may write, and a writable file in a
// folder he may not.
std::vector<TUserTarget> ReadOnlyTargets(TSaveRoad AUserFileRoad, TSaveRoad AUserFolderRoad) {
  return {
      {"read-only file", [](const auto& F, const auto& S) { return MakeOwned(F / "doc.txt", S.User, S.Group, 0444); },
       TSaveRoad::Replaced, AUserFileRoad},
      {"read-only folder",
       [](const auto& F, const auto& S) {
         const std::string name = MakeOwned(F / "doc.txt", S.User, S.Group, 0644);
         std::filesystem::permissions(F, std::filesystem::perms(0555));
         return name;
       },
       TSaveRoad::Replaced, AUserFolderRoad},
  };
}

}  // namespace

TEST_F(FileStreamTest, AFileTheUserMayNotWriteIsKeptAndOneInAFolderHeMayNotWriteIsCopiedInto) {
  CheckSavesAs(TSaver::User, FDir, ReadOnlyTargets(TSaveRoad::Refused, TSaveRoad::Copied));
}

TEST_F(FileStreamTest, RootReplacesReadOnlyFilesAndFilesInReadOnlyFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may write every file and folder";
  CheckSavesAs(TSaver::Root, FDir, ReadOnlyTargets(TSaveRoad::Refused, TSaveRoad::Copied));
}

TEST_F(FileStreamTest, WithoutATemporaryFolderTheNewFileIsKeptInMemoryWithinItsLimit) {
  const std::vector<TUserTarget> targets = {ReadOnlyTargets(TSaveRoad::Refused, TSaveRoad::Copied)[1]};
  const auto check = [](const std::string& AName, const std::filesystem::path& AFolder, TSaveRoad ARoad) {
    // A temporary folder that is not there.
    ASSERT_EQ(0, ::setenv("TMPDIR", (AFolder / "missing").c_str(), 1));
    CheckSave(AName, AFolder, ARoad);
    const std::vector<std::string> names = TreeNames(AFolder);
    const std::string kept = FileText(AName);
    try {
      WriteFileReplacing(AName, [](TStream* AFile) {
        const std::string block(1 << 20, 'n');
        for (int64_t written = 0; written <= TFileReplaceStream::MemoryCopyLimit; written += 1 << 20)
          WriteText(AFile, block);
      });
      ADD_FAILURE() << "no exception";
    } catch (const EWriteError& E) {
      EXPECT_NE(std::string::npos, std::string(E.Message()).find("\"" + AName + "\"")) << E.Message();
      EXPECT_EQ(kept, FileText(AName));
    }
    EXPECT_EQ(names, TreeNames(AFolder));
  };
  // (Root makes its new file beside the file.)
  RunAs(TSaver::User, FDir, targets, check);
}

namespace {

// Runs a save of AName in a child process whose writer writes AFirst,
// tells AReady and waits for a byte from AGo (forever when none comes),
// then writes AText; the child's id.
pid_t SaveInChild(const std::string& AName, int AReady, int AGo, const std::string& AText,
                  const std::string& AFirst) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child != 0) return child;
  int status = 1;
  try {
    WriteFileReplacing(AName, [&](TStream* AFile) {
      WriteText(AFile, AFirst);
      const char c = 'w';
      if (::write(AReady, &c, 1) != 1) throw EWriteError("cannot tell");
      char go;
      while (::read(AGo, &go, 1) < 0 && errno == EINTR) {
      }
      AFile->SetPosition(0);
      WriteText(AFile, AText);
    });
    status = 0;
  } catch (...) {
  }
  ::_exit(status);
}

// Waits for a byte from AReady: the child is in the middle of its save.
bool InItsMiddle(int AReady) {
  char c;
  ssize_t n;
  while ((n = ::read(AReady, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

int Ended(pid_t AChild) {
  int status = 0;
  while (::waitpid(AChild, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

// What a save wrote before it was killed or before another save met it:
// something, or nothing yet (its new file is empty, and just made).
const char* const kFirstWrites[] = {"partial", ""};

TEST_F(FileStreamTest, WhatAKilledSaveLeftIsRemovedByTheNextSave) {
  for (const std::string first : kFirstWrites)
  for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (first.empty() ? ", killed before it wrote" : ""));
    const std::filesystem::path folder = FDir / (std::to_string(signal) + (first.empty() ? "e" : "w"));
    std::filesystem::create_directory(folder);
    const std::string name = MakeOld(folder / "doc.txt", std::filesystem::perms(0644));
    int ready[2], go[2];
    ASSERT_EQ(0, ::pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(go, O_CLOEXEC));
    // Two saves killed one after the other: the second takes the name the
    // first left.
    for (int killed = 0; killed < 2; ++killed) {
      const pid_t child = SaveInChild(name, ready[1], go[0], "never", first);
      ASSERT_GT(child, 0);
      ASSERT_TRUE(InItsMiddle(ready[0]));
      EXPECT_EQ((std::vector<std::string>{"doc.txt", "doc.txt.saving0"}), FolderNames(folder));
      ASSERT_EQ(0, ::kill(child, signal));
      const int status = Ended(child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_EQ("old", FileText(name));
      EXPECT_EQ((std::vector<std::string>{"doc.txt", "doc.txt.saving0"}), FolderNames(folder));
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    // And one left under the next name (by a save that had found the first
    // taken), however young.
    { TFileStream f((folder / "doc.txt.saving1").string(), fmCreate); WriteText(&f, first); }
    WriteFileReplacing(name, [](TStream* AFile) { WriteText(AFile, "new"); });
    EXPECT_EQ("new", FileText(name));
    EXPECT_EQ(std::vector<std::string>{"doc.txt"}, FolderNames(folder));
  }
}

TEST_F(FileStreamTest, ASaveInItsMiddleKeepsItsNewFileWhileAnotherSaves) {
  for (const std::string first : kFirstWrites) {
    SCOPED_TRACE(first.empty() ? "before it wrote" : "after it wrote");
    const std::filesystem::path folder = FDir / (first.empty() ? "e" : "w");
    std::filesystem::create_directory(folder);
    const std::string name = MakeOld(folder / "doc.txt", std::filesystem::perms(0644));
    int ready[2], go[2];
    ASSERT_EQ(0, ::pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(go, O_CLOEXEC));
    const pid_t child = SaveInChild(name, ready[1], go[0], "from the other", first);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(InItsMiddle(ready[0]));
    WriteFileReplacing(name, [](TStream* AFile) { WriteText(AFile, "new"); });
    EXPECT_EQ("new", FileText(name));
    EXPECT_EQ((std::vector<std::string>{"doc.txt", "doc.txt.saving0"}), FolderNames(folder));
    // The other save goes on and ends as any does.
    ASSERT_EQ(1, ::write(go[1], "g", 1));
    const int status = Ended(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ("from the other", FileText(name));
    EXPECT_EQ(std::vector<std::string>{"doc.txt"}, FolderNames(folder));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  }
}

TEST_F(FileStreamTest, ASaveKeepsWhoMayUseTheFileAndEveryNameOfIt) {
  const std::vector<TUserTarget> targets = {
      {"his own file", [](const auto& F, const auto& S) { return MakeOwned(F / "doc.txt", S.User, S.Group, 0640); },
       TSaveRoad::Replaced, TSaveRoad::Replaced},
      // He may give the new file that group.
      {"his own file of a group he is in",
       [](const auto& F, const auto& S) { return MakeOwned(F / "doc.txt", S.User, SharedGroupOf(S), 0640); },
       TSaveRoad::Replaced, TSaveRoad::Replaced},
      // Only root may give a new file another owner: the user writes the
      // file itself.
      {"another user's file",
       [](const auto& F, const auto&) { return MakeOwned(F / "doc.txt", kOtherUser, kOtherGroup, 0666); },
       TSaveRoad::Replaced, TSaveRoad::Copied},
      {"another user's file of a group he is in",
       [](const auto& F, const auto& S) { return MakeOwned(F / "doc.txt", kOtherUser, SharedGroupOf(S), 0664); },
       TSaveRoad::Replaced, TSaveRoad::Copied},
      {"another user's set-uid program",
       [](const auto& F, const auto&) { return MakeOwned(F / "doc.txt", kOtherUser, kOtherGroup, 04777); },
       TSaveRoad::Replaced, TSaveRoad::Copied},
      {"another user's set-gid program of a group he is in",
       [](const auto& F, const auto& S) { return MakeOwned(F / "doc.txt", kOtherUser, SharedGroupOf(S), 02775); },
       TSaveRoad::Replaced, TSaveRoad::Copied},
      {"his own set-uid program",
       [](const auto& F, const auto& S) { return MakeOwned(F / "doc.txt", S.User, S.Group, 04755); },
       TSaveRoad::Replaced, TSaveRoad::Replaced},
      // Others than the owner and the group that the file's ACL lets in or
      // keeps out, and attributes of its own.
      {"his own file with an ACL and attributes",
       [](const auto& F, const auto& S) {
         const std::string name = MakeOwned(F / "doc.txt", S.User, S.Group, 0640);
         return SetAttribute(name, "system.posix_acl_access", AclOf({{kNobody, 0}, {kOtherUser, 6}}, 4, 6)) &&
                        SetAttribute(name, "user.origin", "kept")
                    ? name
                    : std::string();
       },
       TSaveRoad::Replaced, TSaveRoad::Replaced},
      {"another user's file with an ACL that lets him in",
       [](const auto& F, const auto& S) {
         const std::string name = MakeOwned(F / "doc.txt", kOtherUser, kOtherGroup, 0600);
         return SetAttribute(name, "system.posix_acl_access", AclOf({{S.User, 6}}, 0, 6)) &&
                        SetAttribute(name, "user.origin", "kept")
                    ? name
                    : std::string();
       },
       TSaveRoad::Replaced, TSaveRoad::Copied},
      // Only a process that may give capabilities (root) gives a new file
      // them: the user writes the file itself.
      {"his own program with capabilities",
       [](const auto& F, const auto& S) {
         const std::string name = MakeOwned(F / "doc.txt", S.User, S.Group, 0755);
         return SetAttribute(name, "security.capability", kBindCapability) ? name : std::string();
       },
       TSaveRoad::Replaced, TSaveRoad::Copied},
      // Every name of the file sees the save.
      {"hard-linked file",
       [](const auto& F, const auto& S) {
         const std::string name = MakeOwned(F / "doc.txt", S.User, S.Group, 0644);
         std::filesystem::create_hard_link(name, F / "other name");
         return name;
       },
       TSaveRoad::Copied, TSaveRoad::Copied},
      {"symbolic link",
       [](const auto& F, const auto& S) {
         std::filesystem::create_directory(F / "real");
         if (::chown((F / "real").c_str(), S.User, S.Group) != 0) return std::string();
         MakeOwned(F / "real" / "doc.txt", S.User, S.Group, 0640);
         std::filesystem::create_symlink("real/doc.txt", F / "link");
         return (F / "link").string();
       },
       TSaveRoad::Replaced, TSaveRoad::Replaced},
      // A shared folder where only a file's owner may remove or replace it.
      {"another user's file in a sticky folder",
       [](const auto& F, const auto&) {
         if (::chown(F.c_str(), 0, 0) != 0 || ::chmod(F.c_str(), 01777) != 0) return std::string();
         return MakeOwned(F / "doc.txt", kOtherUser, kOtherGroup, 0666);
       },
       TSaveRoad::Replaced, TSaveRoad::Copied},
      // A file another file is mounted on (as a container's configuration
      // files are) cannot be renamed over, only written.
      {"file mounted on",
       [](const auto& F, const auto& S) {
         const std::string name = MakeOwned(F / "doc.txt", S.User, S.Group, 0644);
         const std::string mounted = MakeOwned(F / "mounted", S.User, S.Group, 0644);
         if (name.empty() || mounted.empty() || !OwnMounts() ||
             ::mount(mounted.c_str(), name.c_str(), nullptr, MS_BIND, nullptr) != 0)
           return std::string();
         return name;
       },
       TSaveRoad::Copied, TSaveRoad::Copied},
  };
  CheckSavesAs(TSaver::Root, FDir, targets);
  CheckSavesAs(TSaver::User, FDir, targets);
}

TEST_F(FileStreamTest, SaversKeepWhomTheFilesACLLetsInAndKeepsOut) {
  // A file of root's and a group whose ACL keeps out nobody (who is in the
  // group) and lets in another user (who is not), with an attribute of its
  // own; each saver saves over it.
  struct Saver {
    const char* Name;
    std::function<void(const std::string& AName)> Save;
  };
  const Saver savers[] = {
      {"whole file", [](const std::string& AName) { WriteFileReplacing(AName, [](TStream* AFile) { WriteText(AFile, "new"); }); }},
      {"memory stream",
       [](const std::string& AName) {
         TMemoryStream m;
         WriteText(&m, "new");
         m.SaveToFile(AName);
       }},
      {"bitmap", [](const std::string& AName) { TBitmap(2, 2).SaveToFile(AName); }},
  };
  const bool root = ::geteuid() == 0;
  for (const Saver& saver : savers) {
    SCOPED_TRACE(saver.Name);
    const std::string name = Path((std::string(saver.Name) + ".png").c_str());
    MakeOld(name, std::filesystem::perms(0640));
    if (root) {
      ASSERT_EQ(0, ::chown(name.c_str(), 0, kSharedGroup));
    }
    if (!SetAttribute(name, "system.posix_acl_access", AclOf({{kNobody, 0}, {kOtherUser, 4}}, 4, 4)) ||
        !SetAttribute(name, "user.origin", "kept"))
      GTEST_SKIP() << "the file system keeps no ACLs or attributes of users here";
    struct stat before;
    ASSERT_EQ(0, ::stat(name.c_str(), &before));
    const std::map<std::string, std::string> attributes = AttributesOf(name);
    saver.Save(name);
    struct stat after;
    ASSERT_EQ(0, ::stat(name.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino) << "replaced";
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(attributes, AttributesOf(name));
    if (!root) continue;  // (only root may read it as them)
    std::filesystem::permissions(FDir, std::filesystem::perms(0755));
    const TTestUser other{kOtherUser, kOtherGroup, {kOtherGroup}};
    for (const TTestUser* user : {&other, static_cast<const TTestUser*>(nullptr)}) {
      const TTestUser nobody = OrdinaryUser();
      RunInChild(
          user ? user : &nobody, [] { return true; },
          [&] {
            const int handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(user != nullptr, handle >= 0) << (user ? "another user" : "nobody") << ": errno " << errno;
            if (handle >= 0) ::close(handle);
          });
    }
  }
}

TEST_F(FileStreamTest, AFullFileSystemFailsTheSaveWithTheSystemsReason) {
  // The roads of this table stand for the reason: Replaced for a limit on
  // the size of the files the process writes (EFBIG), Copied for a full file
  // system and InPlace for a full device (ENOSPC).
  // "doc.txt" holding "old" (and another name of it) on a file system of
  // its own that is then filled up to its last block.
  const auto full = [](const std::filesystem::path& AFolder, const TTestUser& ASaver, bool ALinked) {
    const std::filesystem::path mount = AFolder / "full";
    std::filesystem::create_directory(mount);
    if (!OwnMounts() || ::mount("korvane-full", mount.c_str(), "tmpfs", 0, "size=64k") != 0 ||
        ::chown(mount.c_str(), ASaver.User, ASaver.Group) != 0)
      return std::string();
    const std::string name = MakeOwned(mount / "doc.txt", ASaver.User, ASaver.Group, 0644);
    if (ALinked) std::filesystem::create_hard_link(name, mount / "other name");
    const int handle = ::open((mount / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (handle < 0) return std::string();
    const std::string block(4096, 'f');
    while (::write(handle, block.data(), block.size()) > 0) {
    }
    ::close(handle);
    return name;
  };
  const std::vector<TUserTarget> targets = {
      {"a file larger than the process may write",
       [](const auto& F, const auto& S) { return MakeOwned(F / "doc.txt", S.User, S.Group, 0644); },
       TSaveRoad::Replaced, TSaveRoad::Replaced},
      {"a file on a full file system", [&](const auto& F, const auto& S) { return full(F, S, false); },
       TSaveRoad::Copied, TSaveRoad::Copied},
      {"a hard-linked file on a full file system", [&](const auto& F, const auto& S) { return full(F, S, true); },
       TSaveRoad::Copied, TSaveRoad::Copied},
      {"a full device",
       [](const auto&, const auto&) { return ::access("/dev/full", W_OK) == 0 ? std::string("/dev/full") : std::string(); },
       TSaveRoad::InPlace, TSaveRoad::InPlace},
  };
  const auto check = [](const std::string& AName, const std::filesystem::path& AFolder, TSaveRoad ARoad) {
    const bool limited = ARoad == TSaveRoad::Replaced;
    if (limited) {
      const rlimit limit{16384, 16384};
      ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
      ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    }
    const bool device = ARoad == TSaveRoad::InPlace;
    const std::vector<std::string> names = TreeNames(AFolder);
    struct stat before;
    ASSERT_EQ(0, ::stat(AName.c_str(), &before));
    const std::string text(1 << 18, 'n');
    // Every way of writing a whole file.
    const std::pair<const char*, std::function<void()>> writers[] = {
        {"whole-file function", [&] { WriteFileReplacing(AName, [&](TStream* AFile) { WriteText(AFile, text); }); }},
        {"file text", [&] { TFile::WriteAllText(AName, text); }},
        {"file bytes", [&] { TFile::WriteAllBytes(AName, TBytes(text.begin(), text.end())); }},
        {"text writer",
         [&] {
           TStreamWriter writer(AName);
           writer.WriteLine("first");
           writer.Write(text);
         }},
    };
    for (const auto& [writer, save] : writers) {
      SCOPED_TRACE(writer);
      try {
        save();
        ADD_FAILURE() << "no exception";
      } catch (const EWriteError& E) {
        EXPECT_EQ("Cannot write file \"" + AName + "\". " + (limited ? "File too large" : "No space left on device"),
                  E.Message());
      }
      EXPECT_EQ(names, TreeNames(AFolder));
      if (device) continue;
      EXPECT_EQ("old", FileText(AName));
      struct stat after;
      ASSERT_EQ(0, ::stat(AName.c_str(), &after));
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(before.st_mode, after.st_mode);
      EXPECT_EQ(before.st_uid, after.st_uid);
    }
  };
  if (!RunAs(TSaver::Root, FDir, targets, check)) std::cout << "not checked: saves by root\n";
  RunAs(TSaver::User, FDir, targets, check);
}

TEST_F(FileStreamTest, AFolderRenamedDuringTheSaveKeepsNothingBesideTheFile) {
  for (const bool linked : {false, true}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(linked ? "hard-linked, " : "") + (fails ? "failed" : "committed"));
      const std::filesystem::path folder = FDir / std::to_string(linked * 2 + fails);
      std::filesystem::create_directories(folder / "before");
      const std::string name = MakeOld(folder / "before" / "doc.txt", std::filesystem::perms(0644));
      if (linked) std::filesystem::create_hard_link(name, folder / "before" / "other name");
      const std::vector<std::string> names = TreeNames(folder / "before");
      try {
        WriteFileReplacing(name, [&](TStream* AFile) {
          std::filesystem::rename(folder / "before", folder / "after");
          WriteText(AFile, "new");
          if (fails) throw EWriteError("refused");
        });
        EXPECT_FALSE(fails);
      } catch (const EWriteError&) {
        EXPECT_TRUE(fails);
      } catch (const Exception& E) {
        ADD_FAILURE() << E.Message();
      }
      // The file is saved where its folder went.
      EXPECT_EQ(names, TreeNames(folder / "after"));
      EXPECT_EQ(fails ? "old" : "new", FileText(folder / "after" / "doc.txt"));
      if (linked) {
        EXPECT_EQ(fails ? "old" : "new", FileText(folder / "after" / "other name"));
      }
    }
  }
}

TEST_F(FileStreamTest, PipesAndDevicesAreWrittenInPlace) {
  struct Case {
    const char* Name;
    // Makes the target in AFolder for ASaver; AReader gets the end that
    // reads it, -1 for none, opened before the save as a reader would be.
    std::function<std::string(const std::filesystem::path& AFolder, const TTestUser& ASaver, int& AReader)> Make;
  };
  const Case cases[] = {
      {"named pipe",
       [](const auto& F, const auto& S, int& AReader) {
         const std::string name = (F / "pipe").string();
         if (::mkfifo(name.c_str(), 0600) != 0 || ::chown(name.c_str(), S.User, S.Group) != 0) return std::string();
         AReader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         return name;
       }},
      // Reached through the links the system keeps to a process's own
      // descriptors, as /dev/stdout is.
      {"descriptor of a pipe",
       [](const auto&, const auto& S, int& AReader) {
         int ends[2];
         // The saver's, as one he made would be.
         if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0 || ::fchown(ends[0], S.User, S.Group) != 0)
           return std::string();
         AReader = ends[0];
         return "/proc/self/fd/" + std::to_string(ends[1]);
       }},
      {"device",
       [](const auto& F, const auto&, int&) {
         // The null device's numbers, made here (a user who may not make
         // devices may not replace the system's own either).
         const std::string name = (F / "null").string();
         if (::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 && ::chmod(name.c_str(), 0666) == 0)
           return name;
         return ::geteuid() == 0 ? std::string() : std::string("/dev/null");
       }},
  };
  for (const TSaver kind : {TSaver::Root, TSaver::User}) {
    TTestUser saver;
    if (!SaverIds(kind, saver)) {
      std::cout << "not checked: saves by root\n";
      continue;
    }
    const bool take = ::geteuid() != saver.User;
    std::filesystem::permissions(FDir, std::filesystem::perms(0755));
    int index = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (kind == TSaver::Root ? ", saved by root" : ", saved by a user"));
      const std::filesystem::path folder = FDir / (std::to_string(index++) + (kind == TSaver::Root ? "r" : "u"));
      std::string name;
      int reader = -1;
      RunInChild(
          take ? &saver : nullptr,
          [&] {
            std::filesystem::create_directory(folder);
            if (::chown(folder.c_str(), saver.User, saver.Group) != 0) return false;
            name = c.Make(folder, saver, reader);
            if (name.empty()) std::cout << "not checked: " << c.Name << " could not be made\n";
            return !name.empty();
          },
          [&] {
            struct stat before;
            ASSERT_EQ(0, ::stat(name.c_str(), &before));
            const std::vector<std::string> names = FolderNames(folder);
            const auto received = [reader]() {
              char buffer[64];
              const ssize_t n = ::read(reader, buffer, sizeof buffer);
              return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
            };

            EXPECT_NO_THROW(WriteFileReplacing(name, [](TStream* AFile) { WriteText(AFile, "new content"); }));
            if (reader >= 0) {
              EXPECT_EQ("new content", received());
            }
            // A failed save has sent what it wrote.
            EXPECT_THROW(WriteFileReplacing(name,
                                            [](TStream* AFile) {
                                              WriteText(AFile, "partial");
                                              throw EWriteError("refused");
                                            }),
                         EWriteError);
            if (reader >= 0) {
              EXPECT_EQ("partial", received());
            }

            struct stat after;
            ASSERT_EQ(0, ::stat(name.c_str(), &after));
            EXPECT_EQ(before.st_mode, after.st_mode);
            EXPECT_EQ(before.st_ino, after.st_ino);
            EXPECT_EQ(before.st_rdev, after.st_rdev);
            EXPECT_EQ(names, FolderNames(folder));
          });
    }
  }
}

namespace {

// Bytes a pipe holds that its reader has yet to take.
int Unread(int AReader) {
  int queued = 0;
  return ::ioctl(AReader, FIONREAD, &queued) == 0 ? queued : -1;
}

}  // namespace

TEST_F(FileStreamTest, ASaveToAPipeEndsWhateverItsReaderDoes) {
  TWatchdog watchdog;  // a save that waits for ever fails the test
  const std::string content(1 << 20, 'p');  // more than a pipe holds
  const auto save = [&](const std::string& AName, const std::function<void()>& AMeanwhile) {
    WriteFileReplacing(AName, [&](TStream* AFile) {
      WriteText(AFile, "first");
      AMeanwhile();
      WriteText(AFile, content);
    });
  };
  // The message of what a save of AName raised, "" when it did not.
  const auto refusal = [&](const std::string& AName, const std::function<void()>& AMeanwhile) {
    try {
      save(AName, AMeanwhile);
    } catch (const Exception& E) {
      return E.Message();
    }
    return std::string();
  };
  const auto nothing = [] {};
  const std::string fifo = Path("pipe");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));

  // Nothing reads from it: refused before a byte is written.
  EXPECT_EQ("Cannot create file \"" + fifo + "\". Nothing reads from it (No such device or address)",
            refusal(fifo, nothing));
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  ::close(ends[0]);
  const std::string lonely = "/proc/self/fd/" + std::to_string(ends[1]);
  EXPECT_EQ("Cannot create file \"" + lonely + "\". Nothing reads from it (No such device or address)",
            refusal(lonely, nothing));
  ::close(ends[1]);

  // Its reader takes it all.
  {
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string received;
    std::thread taker([&] {
      ::fcntl(reader, F_SETFL, 0);  // waits for the bytes
      char buffer[8192];
      ssize_t n;
      while ((n = ::read(reader, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
    });
    EXPECT_EQ("", refusal(fifo, nothing));
    taker.join();
    EXPECT_TRUE(received == "first" + content) << received.size() << " bytes";
    ::close(reader);
  }

  // Its reader goes in the middle: the process lives on and the save is
  // refused with the system's reason.
  {
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ("Cannot write file \"" + fifo + "\". Broken pipe", refusal(fifo, [&] {
                ::close(reader);
                reader = -1;
              }));
  }
  // It goes having left bytes unread.
  {
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    try {
      WriteFileReplacing(fifo, [&](TStream* AFile) {
        WriteText(AFile, "never read");
        ::close(reader);
      });
      ADD_FAILURE() << "no exception";
    } catch (const EInOutError& E) {
      EXPECT_EQ("Cannot replace file \"" + fifo + "\". Broken pipe", E.Message());
    }
  }

  // Its reader takes nothing more: the save waits for it as long as the
  // clock allows.
  {
    const auto clock = std::make_shared<TManualClock>();
    SetClock(clock);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::atomic<bool> ended = false;
    std::thread waiter([&] {
      // Once the pipe is full, the time passes.
      while (Unread(reader) >= 0 && Unread(reader) < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      clock->Advance(TFileReplaceStream::ReaderWaitLimit - 1000000000);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (ended) ADD_FAILURE() << "ended before its time";
      clock->Advance(2000000000);
    });
    EXPECT_EQ("Cannot write file \"" + fifo + "\". Its reader took nothing for 60 seconds", refusal(fifo, nothing));
    ended = true;
    waiter.join();
    SetClock(nullptr);
    ::close(reader);
  }
  EXPECT_EQ(std::vector<std::string>{"pipe"}, FolderNames(FDir));
}

TEST_F(FileStreamTest, AReplaceThatCannotRenameRaisesAndLeavesNothing) {
  // A folder in the way: the new file is complete but cannot take its place.
  std::filesystem::create_directory(FDir / "taken");
  EXPECT_THROW(WriteFileReplacing(Path("taken"), [](TStream* AFile) { WriteText(AFile, "x"); }), EInOutError);
  EXPECT_TRUE(std::filesystem::is_directory(FDir / "taken"));
  EXPECT_EQ(std::vector<std::string>{"taken"}, FolderNames(FDir));
}

TEST_F(FileStreamTest, SavingAMemoryStreamOverAFileReplacesIt) {
  const std::string name = Path("saved.bin");
  { TFileStream f(name, fmCreate); WriteText(&f, "old"); }
  ASSERT_EQ(0, ::chmod(name.c_str(), 0600));
  TStringStream m("replacement");
  m.SaveToFile(name);
  EXPECT_EQ("replacement", FileText(name));
  EXPECT_EQ(std::filesystem::perms(0600), std::filesystem::status(name).permissions());
}

// --- TBinaryReader, TBinaryWriter --------------------------------------------

TEST(BinaryWriterTest, WritesLittleEndian) {
  struct Case {
    std::function<void(TBinaryWriter&)> Write;
    TBytes Expected;
  };
  const Case cases[] = {
      {[](TBinaryWriter& w) { w.Write(true); }, {1}},
      {[](TBinaryWriter& w) { w.Write(uint8_t{0xAB}); }, {0xAB}},
      {[](TBinaryWriter& w) { w.Write(int8_t{-2}); }, {0xFE}},
      {[](TBinaryWriter& w) { w.Write(int16_t{-2}); }, {0xFE, 0xFF}},
      {[](TBinaryWriter& w) { w.Write(uint16_t{0x1234}); }, {0x34, 0x12}},
      {[](TBinaryWriter& w) { w.Write(int32_t{0x01020304}); }, {4, 3, 2, 1}},
      {[](TBinaryWriter& w) { w.Write(uint32_t{0xDEADBEEF}); }, {0xEF, 0xBE, 0xAD, 0xDE}},
      {[](TBinaryWriter& w) { w.Write(int64_t{-256}); },
       {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {[](TBinaryWriter& w) { w.Write(uint64_t{0x0102030405060708}); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {[](TBinaryWriter& w) { w.Write(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {[](TBinaryWriter& w) { w.Write(-2.0); }, {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
      {[](TBinaryWriter& w) { w.Write("é"); }, {2, 0xC3, 0xA9}},
      {[](TBinaryWriter& w) { w.Write(std::string(200, 'a')); }, {}},  // prefix checked below
      {[](TBinaryWriter& w) {
         w.Write(TBytes{9, 8});
       },
       {9, 8}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TBytesStream s;
    TBinaryWriter w(&s);
    cases[i].Write(w);
    if (cases[i].Expected.empty()) {
      ASSERT_EQ(202, s.Size());
      EXPECT_EQ(0xC8, s.Bytes()[0]);
      EXPECT_EQ(0x01, s.Bytes()[1]);
    } else {
      EXPECT_EQ(cases[i].Expected, s.Bytes()) << "case " << i;
    }
  }
}

TEST(BinaryWriterTest, SevenBitEncodedIntegers) {
  struct Case {
    int32_t Value;
    TBytes Bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16384, {0x80, 0x80, 0x01}},
      {std::numeric_limits<int32_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const auto& c : cases) {
    TBytesStream s;
    TBinaryWriter(&s).Write7BitEncodedInt(c.Value);
    EXPECT_EQ(c.Bytes, s.Bytes()) << c.Value;
    TBytesStream in(c.Bytes);
    EXPECT_EQ(c.Value, TBinaryReader(&in).Read7BitEncodedInt());
  }
  // More than 32 bits, or a fifth byte asking for a sixth.
  for (TBytes bad :
       {TBytes{0xFF, 0xFF, 0xFF, 0xFF, 0x10}, TBytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}}) {
    TBytesStream in(bad);
    EXPECT_THROW(TBinaryReader(&in).Read7BitEncodedInt(), EReadError);
  }
}

TEST(BinaryReaderTest, RoundTripOverMemoryAndOtherStreams) {
  const std::string longText(70000, 'z');
  TBytesStream data;
  {
    TBinaryWriter w(&data);
    w.Write(true);
    w.Write(false);
    w.Write(uint8_t{200});
    w.Write(int8_t{-100});
    w.Write(int16_t{-32768});
    w.Write(uint16_t{65535});
    w.Write(int32_t{std::numeric_limits<int32_t>::min()});
    w.Write(uint32_t{4000000000u});
    w.Write(int64_t{std::numeric_limits<int64_t>::min()});
    w.Write(uint64_t{std::numeric_limits<uint64_t>::max()});
    w.Write(-0.0f);
    w.Write(std::numeric_limits<double>::infinity());
    w.Write(3.141592653589793);
    w.Write("");
    w.Write("héllo 😀");
    w.Write(longText);
    w.Write(TBytes{1, 2, 3});
  }
  const std::string bytes(data.Bytes().begin(), data.Bytes().end());
  TStringStream memory(bytes);
  TTrickleStream trickle(bytes, 3);
  for (TStream* s : {static_cast<TStream*>(&memory), static_cast<TStream*>(&trickle)}) {
    TBinaryReader r(s);
    EXPECT_TRUE(r.ReadBoolean());
    EXPECT_FALSE(r.ReadBoolean());
    EXPECT_EQ(200, r.ReadByte());
    EXPECT_EQ(-100, r.ReadSByte());
    EXPECT_EQ(-32768, r.ReadInt16());
    EXPECT_EQ(65535, r.ReadUInt16());
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), r.ReadInt32());
    EXPECT_EQ(4000000000u, r.ReadUInt32());
    EXPECT_EQ(std::numeric_limits<int64_t>::min(), r.ReadInt64());
    EXPECT_EQ(std::numeric_limits<uint64_t>::max(), r.ReadUInt64());
    float negZero = r.ReadSingle();
    EXPECT_TRUE(negZero == 0.0f && std::signbit(negZero));
    EXPECT_EQ(std::numeric_limits<double>::infinity(), r.ReadDouble());
    EXPECT_EQ(3.141592653589793, r.ReadDouble());
    EXPECT_EQ("", r.ReadString());
    EXPECT_EQ("héllo 😀", r.ReadString());
    EXPECT_TRUE(r.ReadString() == longText);
    EXPECT_EQ((TBytes{1, 2}), r.ReadBytes(2));
    EXPECT_EQ((TBytes{3}), r.ReadBytes(1));
    EXPECT_EQ(TBytes{}, r.ReadBytes(0));
    EXPECT_THROW(r.ReadByte(), EReadError);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), s->Position());
  }
}

TEST(BinaryReaderTest, ReadingPastTheEndRaises) {
  struct Case {
    const char* Name;
    size_t Needs;
    std::function<void(TBinaryReader&)> Read;
  };
  const Case cases[] = {
      {"Byte", 1, [](TBinaryReader& r) { r.ReadByte(); }},
      {"Boolean", 1, [](TBinaryReader& r) { r.ReadBoolean(); }},
      {"Int16", 2, [](TBinaryReader& r) { r.ReadInt16(); }},
      {"UInt16", 2, [](TBinaryReader& r) { r.ReadUInt16(); }},
      {"Int32", 4, [](TBinaryReader& r) { r.ReadInt32(); }},
      {"UInt32", 4, [](TBinaryReader& r) { r.ReadUInt32(); }},
      {"Int64", 8, [](TBinaryReader& r) { r.ReadInt64(); }},
      {"UInt64", 8, [](TBinaryReader& r) { r.ReadUInt64(); }},
      {"Single", 4, [](TBinaryReader& r) { r.ReadSingle(); }},
      {"Double", 8, [](TBinaryReader& r) { r.ReadDouble(); }},
      {"Bytes", 5, [](TBinaryReader& r) { r.ReadBytes(5); }},
  };
  for (const auto& c : cases) {
    const std::string oneShort(c.Needs - 1, '\x01');
    TStringStream memory(oneShort);
    TTrickleStream trickle(oneShort);
    for (TStream* s : {static_cast<TStream*>(&memory), static_cast<TStream*>(&trickle)}) {
      TBinaryReader r(s);
      EXPECT_THROW(c.Read(r), EReadError) << c.Name;
    }
    // With enough bytes the same read succeeds.
    TStringStream enough(oneShort + '\x01');
    TBinaryReader r(&enough);
    EXPECT_NO_THROW(c.Read(r)) << c.Name;
  }
}

TEST(BinaryReaderTest, HostileLengthsRaiseWithoutAllocating) {
  const std::string cases[] = {
      std::string("\xFF\xFF\xFF\xFF\x07"
                  "abc"),  // 2 GiB string, three bytes present
      std::string("\x05"
                  "abcd"),  // one byte short
      std::string("\xFF\xFF\xFF\xFF\x0F"
                  "abc"),  // negative length
      std::string("\xFF\xFF\xFF\xFF\x1F"
                  "abc"),       // more than 32 bits
      std::string("\x80\x80"),  // length cut off
  };
  for (const auto& input : cases) {
    TStringStream memory(input);
    TTrickleStream trickle(input, 1 << 20);
    for (TStream* s : {static_cast<TStream*>(&memory), static_cast<TStream*>(&trickle)}) {
      TBinaryReader r(s);
      EXPECT_THROW(r.ReadString(), EReadError);
    }
  }
  TStringStream s("abc");
  TBinaryReader r(&s);
  EXPECT_THROW(r.ReadBytes(std::numeric_limits<int64_t>::max()), EReadError);
  EXPECT_THROW(r.ReadBytes(-1), EArgumentOutOfRangeException);
  TTrickleStream t("abc", 1 << 20);
  TBinaryReader rt(&t);
  EXPECT_THROW(rt.ReadBytes(std::numeric_limits<int64_t>::max()), EReadError);
}

TEST(BinaryReaderTest, HonoursADescendantsRead) {
  // A memory stream whose Read changes what it hands out.
  class TUpperStream : public TStringStream {
   public:
    using TStringStream::TStringStream;
    int64_t Read(void* ABuffer, int64_t ACount) override {
      int64_t n = TStringStream::Read(ABuffer, ACount);
      for (int64_t i = 0; i < n; ++i) static_cast<char*>(ABuffer)[i] &= ~0x20;
      return n;
    }
  };
  TUpperStream s(
      "\x03"
      "abc"
      "d");
  TBinaryReader r(&s);
  EXPECT_EQ("ABC", r.ReadString());
  EXPECT_EQ('D', r.ReadByte());
}

TEST(BinaryReaderTest, OwnsTheStreamOnlyWhenAsked) {
  int destroyed = 0;
  auto* stream = new TCountedStream(destroyed);
  { TBinaryReader r(stream); }
  EXPECT_EQ(0, destroyed);
  { TBinaryWriter w(stream); }
  EXPECT_EQ(0, destroyed);
  { TBinaryReader r(stream, true); }
  EXPECT_EQ(1, destroyed);
  { TBinaryWriter w(new TCountedStream(destroyed), true); }
  EXPECT_EQ(2, destroyed);
  EXPECT_THROW(TBinaryReader(nullptr), EArgumentNilException);
}

// --- TStreamReader, TStreamWriter --------------------------------------------

namespace {

std::vector<std::string> ReadLines(TStream* AStream) {
  TStreamReader reader(AStream);
  std::vector<std::string> lines;
  while (!reader.EndOfStream()) lines.push_back(reader.ReadLine());
  EXPECT_EQ("", reader.ReadLine()) << "at the end";
  return lines;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(StreamReaderTest, SplitsLinesOnCRAndLFAndCRLF) {
  struct Case {
    std::string Text;
    Lines Expected;
  };
  const std::string a4095(4095, 'a');
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc\r\n\r\nd", {"a", "b", "c", "", "d"}},
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      {"\n\r", {"", ""}},
      {"a\r", {"a"}},
      {"x\r\r\ny", {"x", "", "y"}},
      // CR as the last byte of the first 4 KiB chunk, LF the first of the next.
      {a4095 + "\r\nb", {a4095, "b"}},
      {std::string(10000, 'q') + "\nend", {std::string(10000, 'q'), "end"}},
  };
  for (const auto& c : cases) {
    TStringStream memory(c.Text);
    EXPECT_EQ(c.Expected, ReadLines(&memory)) << c.Text.substr(0, 20);
    TTrickleStream trickle(c.Text, 7);
    EXPECT_EQ(c.Expected, ReadLines(&trickle)) << c.Text.substr(0, 20);
  }
}

TEST(StreamReaderTest, ByteOrderMarks) {
  auto utf16 = [](bool ABigEndian, std::u16string_view AText) {
    std::string out = ABigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : AText) {
      char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      out += ABigEndian ? hi : lo;
      out += ABigEndian ? lo : hi;
    }
    return out;
  };
  struct Case {
    std::string Bytes;
    Lines Expected;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFh\xC3\xA9\nx", {"hé", "x"}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB", {"\xEF\xBB"}},  // too short for a mark: plain text
      {utf16(false, u"hé\r\n😀x"), {"hé", "😀x"}},
      {utf16(true, u"hé\r\n😀x\n"), {"hé", "😀x"}},
      {utf16(false, u"a") + "\x62", {"a\xEF\xBF\xBD"}},  // odd byte at the end
      {utf16(true, std::u16string(u"a") + char16_t(0xD83D)), {"a\xEF\xBF\xBD"}},  // lone surrogate
      {"\xFF\xFE", {}},
  };
  for (const auto& c : cases) {
    TStringStream memory(c.Bytes);
    EXPECT_EQ(c.Expected, ReadLines(&memory));
    TTrickleStream trickle(c.Bytes, 1);
    EXPECT_EQ(c.Expected, ReadLines(&trickle));
  }
}

TEST(StreamReaderTest, PeekAndReadToEnd) {
  TStringStream s("\xC3\xA9t\xC3\xA9\nrest\r\nmore");
  TStreamReader r(&s);
  EXPECT_EQ(0xE9, r.Peek());
  EXPECT_EQ(0xE9, r.Peek()) << "Peek does not consume";
  EXPECT_EQ("été", r.ReadLine());
  EXPECT_EQ('r', r.Peek());
  EXPECT_EQ("rest\r\nmore", r.ReadToEnd());
  EXPECT_TRUE(r.EndOfStream());
  EXPECT_EQ(-1, r.Peek());
  EXPECT_EQ("", r.ReadToEnd());

  TTrickleStream t("\xEF\xBB\xBF\xF0\x9F\x98\x80!", 1);
  TStreamReader rt(&t);
  EXPECT_EQ(0x1F600, rt.Peek());
  EXPECT_EQ("😀!", rt.ReadToEnd());
}

TEST(StreamWriterTest, WritesUTF8LinesWithoutMark) {
  TStringStream s;
  {
    TStreamWriter w(&s);
    w.Write("a");
    w.WriteLine("é");
    w.WriteLine();
    w.Flush();
    EXPECT_EQ("aé\r\n\r\n", s.DataString());
    // Pieces larger than the buffer keep their order.
    w.Write(std::string(3000, 'x'));
    w.Write(std::string(5000, 'y'));
    w.Write("z");
  }  // the destructor flushes
  EXPECT_EQ("aé\r\n\r\n" + std::string(3000, 'x') + std::string(5000, 'y') + "z", s.DataString());
}

TEST_F(FileStreamTest, AStreamWriterOnAFileNameReplacesTheFileOnlyWhenItIsClosed) {
  const std::string name = MakeOld(FDir / "text.txt", std::filesystem::perms(0640));
  const std::string text(10000, 'n');
  {
    TStreamWriter writer(name);
    writer.Write(text);  // more than it keeps: the stream has it
    EXPECT_EQ("old", FileText(name));
    writer.Close();
    EXPECT_EQ(text, FileText(name));
    EXPECT_EQ(nullptr, writer.BaseStream());
    EXPECT_THROW(writer.Write(text), EWriteError);
  }
  EXPECT_EQ(text, FileText(name));
  EXPECT_EQ(std::filesystem::perms(0640), std::filesystem::status(name).permissions());
  // One that an exception ends leaves the file as it was.
  try {
    TStreamWriter writer(name);
    writer.Write(std::string(5000, 'x'));
    throw EWriteError("stopped");
  } catch (const EWriteError&) {
  }
  EXPECT_EQ(text, FileText(name));
  EXPECT_EQ(std::vector<std::string>{"text.txt"}, FolderNames(FDir));
}

TEST_F(FileStreamTest, StreamWriterAndReaderOnFiles) {
  const std::string name = Path("text.txt");
  {
    TStreamWriter w(name);
    w.WriteLine("one");
  }
  {
    TStreamWriter w(name, true);
    w.WriteLine("two");
  }
  {
    TStreamReader r(name);
    EXPECT_EQ("one", r.ReadLine());
    EXPECT_EQ("two", r.ReadLine());
    EXPECT_TRUE(r.EndOfStream());
  }
  {
    TStreamWriter w(name);  // without append: starts again
    w.Write("three");
  }
  TStreamReader r(name);
  EXPECT_EQ("three", r.ReadToEnd());
}
