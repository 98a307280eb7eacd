// Reads arbitrary bytes as text lines (TStreamReader) and as a sequence of
// typed binary values (TBinaryReader, driven by the bytes themselves).
#include <cstddef>
#include <cstdint>

#include "platform/rtl/BinaryStreams.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

using namespace Korvane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TBytes bytes(AData, AData + ASize);
  {
    TBytesStream stream(bytes);
    TStreamReader reader(&stream);
    size_t total = 0;
    while (!reader.EndOfStream() && total <= ASize * 4 + 16) total += reader.ReadLine().size() + 1;
  }
  TBytesStream stream(bytes);
  TBinaryReader reader(&stream);
  try {
    for (int i = 0; i < 256 && stream.Position() < stream.Size(); ++i) {
      switch (reader.ReadByte() % 6) {
        case 0: reader.ReadString(); break;
        case 1: reader.ReadInt32(); break;
        case 2: reader.ReadDouble(); break;
        case 3: reader.ReadBytes(reader.ReadByte()); break;
        case 4: reader.Read7BitEncodedInt(); break;
        default: reader.ReadUInt64(); break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
