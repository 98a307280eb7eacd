// File times and attributes of TFile, progress of the zlib streams, and
// enumeration aliases of the type information.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/objects/TypeInfo.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/ZLib.h"

using namespace Korvane::Platform;

namespace {
// A private enumeration, so that the aliases added below cannot disturb the names of a type used
// elsewhere.
enum class TAliasProbe { First, Second, Third };
KORVANE_ENUM(TAliasProbe, "First", "Second", "Third")
}  // namespace

TEST(FileTimes, LastWriteTimeAndReadOnlyAttribute) {
  // The process id keeps test processes running at the same time from sharing the file.
  const std::string file = TPath::Combine(TPath::GetTempPath(), "times-" + std::to_string(::getpid()));
  TFile::WriteAllText(file, "x");
  const TDateTime when = EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 0);
  TFile::SetLastWriteTime(file, when);
  EXPECT_DOUBLE_EQ(TFile::GetLastWriteTime(file), when);
  EXPECT_EQ(TFile::GetAttributes(file), faArchive);
  // faHidden is dropped without an error, while faArchive is reported although it was not asked
  // for. Only the read-only flag follows the caller, and 0 clears it again.
  TFile::SetAttributes(file, faReadOnly | faHidden);
  EXPECT_EQ(TFile::GetAttributes(file), faArchive | faReadOnly);
  TFile::SetAttributes(file, 0);
  EXPECT_EQ(TFile::GetAttributes(file), faArchive);
  EXPECT_EQ(TFile::GetAttributes(TPath::GetTempPath()) & faDirectory, faDirectory);
  DeleteFile(file);
  EXPECT_THROW(TFile::GetLastWriteTime(file), EInOutError);
  EXPECT_THROW(TFile::SetAttributes(file, 0), EInOutError);
}

TEST(ZProgress, BothStreamsReportTheirPositions) {
  TBytes data(300000);
  // Varying bytes reveal lost or shifted data: index 10 gives 79190 >> 5 = 2474, stored as 170.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7919 >> 5);
  TBytesStream packed;
  std::vector<int64_t> written;
  {
    // Both streams need the same -15: to zlib, negative window bits mean raw deflate data without
    // header or checksum.
    TZCompressionStream z(&packed, zcDefault, -15);
    z.OnProgress = [&](TStream* ASender) { written.push_back(ASender->Position()); };
    z.WriteBuffer(data.data(), 100000);
    z.WriteBuffer(data.data() + 100000, 200000);
    z.Finish();
  }
  // Position counts the uncompressed bytes, one report for each write: 100000, then 100000 +
  // 200000. Finish adds no report.
  EXPECT_EQ(written, (std::vector<int64_t>{100000, 300000}));
  packed.SetPosition(0);
  TZDecompressionStream u(&packed, -15);
  int calls = 0;
  u.OnProgress = [&](TStream*) { ++calls; };
  TBytes back(data.size());
  u.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
  // How often reading reports is left open, so only a minimum is asked for.
  EXPECT_GE(calls, 1);
}

TEST(EnumAliases, FindValuesByOldNames) {
  const TTypeInfo* type = TypeInfo<TAliasProbe>();
  EXPECT_EQ(type->EnumValue("apSecond"), -1);
  // Aliases go by position and an empty string skips one, so "apSecond" stays unknown. Lookup
  // ignores case, and EnumName keeps giving the real name.
  AddEnumElementAliases(type, {"apFirst", "", "apThird"});
  EXPECT_EQ(type->EnumValue("APSECOND"), -1);
  EXPECT_EQ(type->EnumValue("apthird"), 2);
  EXPECT_EQ(type->EnumValue("Second"), 1);
  EXPECT_EQ(type->EnumName(2), "Third");
  // The last argument is the value of the first alias, so "old2" means 1. A new list replaces the
  // former one, which is why "apThird" is gone.
  AddEnumElementAliases(type, {"old2"}, 1);
  EXPECT_EQ(type->EnumValue("apThird"), -1);
  EXPECT_EQ(type->EnumValue("old2"), 1);
  RemoveEnumElementAliases(type);
  EXPECT_EQ(type->EnumValue("old2"), -1);
}
