// Reads arbitrary bytes as text lines (TStreamReader) and as a sequence of
// typed binary values (TBinaryReader, driven by the bytes themselves), each
// over a memory stream and over streams that are not memory streams (short
// reads, with and without seeking), which take the readers' general path.
// Both paths read the same values and fail at the same point.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/rtl/BinaryStreams.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

using namespace Korvane::Platform;
using FuzzSupport::TPieceStream;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

std::vector<std::string> ReadLines(TStream& AStream, size_t ASize) {
  TStreamReader reader(&AStream);
  std::vector<std::string> lines;
  size_t total = 0;
  while (!reader.EndOfStream() && total <= ASize * 4 + 16) {
    lines.push_back(reader.ReadLine());
    total += lines.back().size() + 1;
  }
  return lines;
}

// What the binary reader read, value by value, and how it ended.
std::vector<std::string> ReadValues(TStream& AStream, size_t ASize) {
  std::vector<std::string> log;
  auto number = [&](uint64_t AValue) { log.push_back(std::to_string(AValue)); };
  TBinaryReader reader(&AStream);
  try {
    for (int i = 0; i < 256 && AStream.Position() < static_cast<int64_t>(ASize); ++i) {
      switch (reader.ReadByte() % 10) {
        case 0: log.push_back(reader.ReadString()); break;
        case 1: number(static_cast<uint32_t>(reader.ReadInt32())); break;
        case 2: number(std::bit_cast<uint64_t>(reader.ReadDouble())); break;
        case 3: {
          const TBytes b = reader.ReadBytes(reader.ReadByte());
          log.emplace_back(b.begin(), b.end());
          break;
        }
        case 4: number(static_cast<uint32_t>(reader.Read7BitEncodedInt())); break;
        case 5: number(reader.ReadUInt64()); break;
        case 6: {
          // A count from the data: large ones must fail without allocating
          // more than the stream holds.
          const TBytes b = reader.ReadBytes(reader.ReadInt32());
          log.emplace_back(b.begin(), b.end());
          break;
        }
        case 7: number(reader.ReadUInt16()); break;
        case 8: number(std::bit_cast<uint32_t>(reader.ReadSingle())); break;
        default: number(reader.ReadBoolean()); break;
      }
    }
  } catch (const Exception& E) {
    log.push_back(std::string(E.ClassName()) + ": " + E.Message());
  }
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const TBytes bytes(AData, AData + ASize);
  const int64_t piece = ASize > 0 ? 1 + AData[ASize - 1] % 64 : 1;
  {
    TBytesStream memory(bytes);
    TPieceStream pieces(AData, ASize, piece, false);
    Check(ReadLines(memory, ASize) == ReadLines(pieces, ASize));
  }
  TBytesStream memory(bytes);
  const std::vector<std::string> expected = ReadValues(memory, ASize);
  for (bool seekable : {false, true}) {
    TPieceStream pieces(AData, ASize, piece, seekable);
    Check(ReadValues(pieces, ASize) == expected);
  }
  return 0;
}
