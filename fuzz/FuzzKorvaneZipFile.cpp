// The framework's zip class (TKorvaneZipFile) on arbitrary bytes: the
// directory is read, every entry is read in full (CRC checked), extracted
// into a stream and read through its own stream; nothing may crash, leak or
// read beyond the archive, and what reads in full extracts and reads the
// same.
#include <cstdint>
#include <memory>

#include "lib/assets/Korvane.Utils.Zip.h"

using namespace Korvane;

// What one entry may inflate to here.
constexpr Int64 MaxEntrySize = Int64{16} << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBytesStream in(TBytes(data, data + size));
  TKorvaneZipFile zip;
  try {
    zip.Open(&in, zmRead);
  } catch (const Exception&) {
    return 0;
  }
  (void)zip.Comment();
  for (Integer i = 0; i < zip.FileCount(); ++i) {
    std::string unicode;
    (void)TKorvaneZipFile::GetUTF8PathFromExtraField(zip.FileInfo(i), unicode);
    (void)zip.FileName(i);
    TBytes full;
    bool read = false;
    try {
      full = zip.Read(i, MaxEntrySize);
      read = true;
    } catch (const Exception&) {
    }
    if (read) {
      TBytesStream extracted;
      zip.Extract(i, &extracted, MaxEntrySize);
      if (extracted.Bytes() != full) __builtin_trap();
    }
    try {
      TZipHeader local;
      std::unique_ptr<TStream> s = zip.Read(i, local);
      TBytes streamed(full.size());
      const int64_t got = streamed.empty() ? 0 : s->Read(streamed.data(), static_cast<int64_t>(streamed.size()));
      if (read && got == static_cast<int64_t>(full.size()) && streamed != full) __builtin_trap();
    } catch (const Exception&) {
    }
  }
  return 0;
}
