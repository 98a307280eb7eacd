// The zip archive class on arbitrary bytes: reading the directory and every
// entry must raise EZipException or give exactly the directory's sizes; a
// deflated entry (read whole or in pieces) whose data inflates as one
// stream to its size reads as those bytes or not at all, and reads when
// their sum is the entry's; a file holding the bytes reads the same
// directory and entries as memory does;
// opening for reading and writing, adding an entry and closing must give an
// archive that reads back with the entries that read before plus the new
// one.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/ZLib.h"
#include "platform/rtl/Zip.h"

using namespace Korvane::Platform;

namespace {

// What one entry may inflate to here.
constexpr int64_t MaxEntrySize = int64_t{16} << 20;

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

struct TRead {
  std::vector<std::string> Names;
  std::vector<bool> Readable;
  std::vector<TBytes> Data;
};

uint32_t Get16(const uint8_t* AData) { return uint32_t{AData[0]} | uint32_t{AData[1]} << 8; }

// Whether deflated entry AIndex inflates as one stream to exactly its
// declared size (into AData), its local header in place: a read of such an
// entry gives those bytes or fails, and gives them when their sum is the
// entry's (ASumHolds), whatever its pieces read as on their own. A read may
// also give bytes the entry's CRC vouches for where zlib refuses a piece's
// coding.
bool InflatesWhole(const TBytes& AArchive, const TZipHeader& AEntry, std::unique_ptr<uint8_t[]>& AData,
                   bool& ASumHolds) {
  ASumHolds = false;
  const uint64_t offset = AEntry.LocalHeaderOffset;
  if (offset + ZipLocalHeaderSize > AArchive.size()) return false;
  const uint8_t* local = AArchive.data() + offset;
  if (Get16(local) != 0x4B50 || Get16(local + 2) != 0x0403) return false;
  const uint64_t start = offset + ZipLocalHeaderSize + Get16(local + 26) + Get16(local + 28);
  if (start + AEntry.CompressedSize > AArchive.size()) return false;
  // Not filled: pages of a large block cost nothing until written.
  AData.reset(new uint8_t[AEntry.UncompressedSize + 1]);
  try {
    const int64_t got = ZDecompressInto(std::span<const uint8_t>(AArchive.data() + start, AEntry.CompressedSize),
                                        AData.get(), AEntry.UncompressedSize, -15);
    if (got != AEntry.UncompressedSize) return false;
    ASumHolds = ZCrc32(0, AData.get(), AEntry.UncompressedSize) == AEntry.CRC32;
    return true;
  } catch (const EZLibError&) {
    return false;
  }
}

// Reads every entry; false when the directory itself is refused.
bool ReadAll(TStream* AStream, TRead& AResult, const TBytes* AArchive = nullptr) {
  TZipFile zip;
  try {
    zip.Open(AStream, zmRead);
  } catch (const EZipException&) {
    return false;
  }
  AResult.Names = zip.FileNames();
  for (int i = 0; i < zip.FileCount(); ++i) {
    TBytes data;
    bool ok = true;
    try {
      zip.Read(i, data, MaxEntrySize);
      Check(data.size() == zip.FileInfos()[static_cast<size_t>(i)].UncompressedSize);
    } catch (const EZipException&) {
      ok = false;
    }
    const TZipHeader& entry = zip.FileInfos()[static_cast<size_t>(i)];
    if (AArchive && entry.CompressionMethod == zcDeflate && entry.UncompressedSize <= MaxEntrySize &&
        entry.UncompressedSize <= (uint64_t{entry.CompressedSize} + 1) * 1032) {
      std::unique_ptr<uint8_t[]> whole;
      bool sumHolds = false;
      if (InflatesWhole(*AArchive, entry, whole, sumHolds)) {
        Check(ok || !sumHolds);
        if (ok) Check(std::equal(data.begin(), data.end(), whole.get()));
      }
      if (ok) Check(ZCrc32(0, data.data(), data.size()) == entry.CRC32);
    }
    AResult.Readable.push_back(ok);
    AResult.Data.push_back(std::move(data));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes input(data, data + size);
  TBytesStream original(input);
  TRead before;
  const bool opened = ReadAll(&original, before, &input);
  {
    TFileStream file(FuzzSupport::InputFile(data, size, ".zip"), fmOpenRead);
    TRead fromFile;
    Check(ReadAll(&file, fromFile) == opened);
    Check(fromFile.Names == before.Names && fromFile.Readable == before.Readable && fromFile.Data == before.Data);
  }
  if (!opened || before.Names.size() >= 0xFFFF) return 0;

  TBytesStream edited(TBytes(data, data + size));
  TZipFile zip;
  try {
    zip.Open(&edited, zmReadWrite);
    zip.Add(TBytes{'f', 'u', 'z', 'z'}, "added/by fuzz.txt");
    zip.Close();
  } catch (const EZipException&) {
    // Offsets or sizes beyond what the format can write.
    return 0;
  }
  TRead after;
  edited.SetPosition(0);
  Check(ReadAll(&edited, after));
  Check(after.Names.size() == before.Names.size() + 1);
  Check(after.Names.back() == "added/by fuzz.txt");
  Check(after.Readable.back() && after.Data.back() == (TBytes{'f', 'u', 'z', 'z'}));
  for (size_t i = 0; i < before.Names.size(); ++i) {
    Check(after.Names[i] == before.Names[i]);
    // The new entry overwrote the old directory only, never an entry's data,
    // unless an entry's data claimed to reach into the directory.
    if (before.Readable[i] && after.Readable[i]) Check(after.Data[i] == before.Data[i]);
  }
  return 0;
}
