// The framework's zip class (TKorvaneZipFile) on arbitrary bytes: the
// directory is read, every entry is read in full (CRC checked), extracted
// into a stream and read through its own stream; nothing may crash, leak or
// read beyond the archive, and what reads in full extracts and reads the
// same. The archive is opened from memory, from a file by its name and from
// a stream that cannot tell its size and reads forward only: each road
// refuses it or reads the same entries.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "lib/assets/Korvane.Utils.Zip.h"

using namespace Korvane;

namespace {

// What one entry may inflate to here.
constexpr Int64 MaxEntrySize = Int64{16} << 20;

// The entries of an open archive: names, and the size and hash of what
// reads in full or "!".
std::string Entries(TKorvaneZipFile& AZip) {
  (void)AZip.Comment();
  std::string entries;
  for (Integer i = 0; i < AZip.FileCount(); ++i) {
    std::string unicode;
    (void)TKorvaneZipFile::GetUTF8PathFromExtraField(AZip.FileInfo(i), unicode);
    entries += AZip.FileName(i) + '\0';
    TBytes full;
    bool read = false;
    try {
      full = AZip.Read(i, MaxEntrySize);
      read = true;
    } catch (const Exception&) {
    }
    if (read) {
      TBytesStream extracted;
      AZip.Extract(i, &extracted, MaxEntrySize);
      if (extracted.Bytes() != full) __builtin_trap();
      const std::string_view bytes(reinterpret_cast<const char*>(full.data()), full.size());
      entries += std::to_string(full.size()) + ':' + std::to_string(std::hash<std::string_view>{}(bytes));
    } else {
      entries += '!';
    }
    entries += '\0';
    try {
      TZipHeader local;
      std::unique_ptr<TStream> s = AZip.Read(i, local);
      TBytes streamed(full.size());
      const int64_t got = streamed.empty() ? 0 : s->Read(streamed.data(), static_cast<int64_t>(streamed.size()));
      if (read && got == static_cast<int64_t>(full.size()) && streamed != full) __builtin_trap();
    } catch (const Exception&) {
    }
  }
  return entries;
}

// The entries of the archive AOpen opens, or "!" when it is refused.
template <class O>
std::string Read(O AOpen) {
  TKorvaneZipFile zip;
  try {
    AOpen(zip);
  } catch (const Exception&) {
    return "!";
  }
  return Entries(zip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBytesStream in(TBytes(data, data + size));
  const std::string fromMemory = Read([&](TKorvaneZipFile& AZip) { AZip.Open(&in, zmRead); });
  const std::string& path = FuzzSupport::InputFile(data, size, ".zip");
  if (Read([&](TKorvaneZipFile& AZip) { AZip.Open(path, zmRead); }) != fromMemory) std::abort();
  FuzzSupport::TPieceStream unsized(data, size, 65536, false);
  if (Read([&](TKorvaneZipFile& AZip) { AZip.Open(&unsized, zmRead); }) != fromMemory) std::abort();
  return 0;
}
