#include "platform/rtl/ZLib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeflateBits.h"
#include "platform/rtl/Exceptions.h"

using namespace Korvane::Platform;

namespace {

// Text with some repetition and some noise, so it compresses but not to nothing.
TBytes SampleData(size_t ASize, uint32_t ASeed = 1) {
  TBytes data(ASize);
  uint32_t x = ASeed;
  for (size_t i = 0; i < ASize; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = (i % 64 < 40) ? static_cast<uint8_t>('a' + i % 26) : static_cast<uint8_t>(x >> 24);
  }
  return data;
}

TBytes CompressWith(const TBytes& AData, int AWindowBits, int ALevel = -1) {
  TBytesStream out;
  {
    TZCompressionStream z(&out, ALevel, AWindowBits);
    z.WriteBuffer(AData.data(), static_cast<int64_t>(AData.size()));
  }
  return out.Bytes();
}

// Reads a decompression stream to its end in pieces of odd size.
TBytes ReadAll(TStream& AStream) {
  TBytes result;
  uint8_t buffer[777];
  for (;;) {
    int64_t n = AStream.Read(buffer, sizeof buffer);
    if (n == 0) return result;
    result.insert(result.end(), buffer, buffer + n);
  }
}

TBytes DecompressWithStream(const TBytes& ACompressed, int AWindowBits) {
  TBytesStream source(ACompressed);
  TZDecompressionStream z(&source, AWindowBits);
  return ReadAll(z);
}

// A source handing out a few bytes per Read, so the decompressor refills often.
class TSlowStream : public TBytesStream {
 public:
  using TBytesStream::TBytesStream;
  int64_t Read(void* ABuffer, int64_t ACount) override {
    return TBytesStream::Read(ABuffer, std::min<int64_t>(ACount, 5));
  }
};

// An inflating block into its own pages, or into the caller's memory
// (AInto, sized to the capacity, when given).
std::unique_ptr<TZInflatingBlock> MakeBlock(std::span<const uint8_t> AData, size_t ACapacity, int AWindowBits,
                                            TBytes* AInto) {
  if (!AInto) return std::make_unique<TZInflatingBlock>(AData, ACapacity, AWindowBits);
  AInto->assign(ACapacity, 0xEE);
  return std::make_unique<TZInflatingBlock>(AData, AInto->data(), ACapacity, AWindowBits);
}

// What an inflating block gives a reader that reads it front to back in
// pieces of APiece bytes, asking for each before reading it and giving back
// all before it.
TBytes ReadArriving(TZInflatingBlock& ABlock, size_t APiece) {
  TBytes out;
  for (size_t at = 0;;) {
    const size_t arrived = ABlock.WaitFor(at + APiece);
    out.insert(out.end(), ABlock.Data() + at, ABlock.Data() + arrived);
    if (arrived < at + APiece) return out;
    at = arrived;
    ABlock.Release(at);
  }
}

// The message of the EZDecompressionError that AProc raises (empty if none).
std::string DecompressionError(const std::function<void()>& AProc) {
  try {
    AProc();
  } catch (const EZDecompressionError& E) {
    return E.Message().empty() ? "(empty message)" : E.Message();
  }
  return {};
}

}  // namespace

TEST(ZLibTest, RoundTripInEachWrapper) {
  const TBytes data = SampleData(300000);  // more than the 64 KiB buffers
  struct Case {
    int WindowBits;
    std::function<bool(const TBytes&)> HasHeader;
  };
  const Case cases[] = {
      {15, [](const TBytes& c) { return c[0] == 0x78 && (c[0] * 256 + c[1]) % 31 == 0; }},
      {31, [](const TBytes& c) { return c[0] == 0x1F && c[1] == 0x8B; }},
      {-15, [](const TBytes& c) { return !(c[0] == 0x1F && c[1] == 0x8B) && c[0] != 0x78; }},
      {9, [](const TBytes& c) { return c[0] == 0x18 && (c[0] * 256 + c[1]) % 31 == 0; }},
  };
  for (const auto& c : cases) {
    const TBytes compressed = CompressWith(data, c.WindowBits);
    ASSERT_GT(compressed.size(), 2u);
    EXPECT_LT(compressed.size(), data.size());
    EXPECT_TRUE(c.HasHeader(compressed)) << c.WindowBits;
    EXPECT_TRUE(DecompressWithStream(compressed, c.WindowBits) == data) << c.WindowBits;
    EXPECT_TRUE(ZDecompress(compressed, ZDefaultMaxOutputSize, c.WindowBits) == data);
    TSlowStream slow(compressed);
    TBytesStream out;
    EXPECT_EQ(static_cast<int64_t>(data.size()),
              ZDecompressStream(&slow, &out, ZDefaultMaxOutputSize, c.WindowBits));
    EXPECT_TRUE(out.Bytes() == data);
  }
  // 47 accepts both zlib and gzip data.
  for (int windowBits : {15, 31})
    EXPECT_TRUE(ZDecompress(CompressWith(data, windowBits), ZDefaultMaxOutputSize, 47) == data);
  EXPECT_THROW(ZDecompress(CompressWith(data, -15), ZDefaultMaxOutputSize, 47),
               EZDecompressionError);
  // The one-shot compressor writes the zlib format.
  EXPECT_TRUE(ZDecompress(ZCompress(data)) == data);
}

TEST(ZLibTest, DecompressionIntoAFixedBlockNeverWritesBeyondIt) {
  const TBytes data = SampleData(100000);
  const TBytes compressed = ZCompress(data, zcMax);
  // Guard bytes after the block show any write beyond its capacity.
  struct Case {
    int64_t Capacity;
    bool Fits;
  };
  for (const Case c : {Case{100000, true}, Case{200000, true}, Case{99999, false}, Case{0, false}}) {
    TBytes block(static_cast<size_t>(c.Capacity) + 16, 0xAB);
    if (c.Fits) {
      EXPECT_EQ(100000, ZDecompressInto(compressed, block.data(), c.Capacity)) << c.Capacity;
      EXPECT_EQ(0, std::memcmp(block.data(), data.data(), data.size()));
    } else {
      EXPECT_THROW(ZDecompressInto(compressed, block.data(), c.Capacity), EZDecompressionError) << c.Capacity;
    }
    for (size_t i = static_cast<size_t>(c.Capacity); i < block.size(); ++i) ASSERT_EQ(0xAB, block[i]) << i;
  }
  TBytes block(100000);
  const TBytes cut(compressed.begin(), compressed.begin() + static_cast<ptrdiff_t>(compressed.size() / 2));
  EXPECT_THROW(ZDecompressInto(cut, block.data(), 100000), EZDecompressionError);
  TBytes damaged = compressed;
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_THROW(ZDecompressInto(damaged, block.data(), 100000), EZDecompressionError);
  EXPECT_EQ(0, ZDecompressInto(ZCompress(TBytes{}), nullptr, 0));
}

TEST(ZLibTest, EmptyInput) {
  for (int windowBits : {15, -15, 31}) {
    const TBytes compressed = CompressWith({}, windowBits);
    EXPECT_FALSE(compressed.empty());
    EXPECT_TRUE(DecompressWithStream(compressed, windowBits).empty());
    EXPECT_TRUE(ZDecompress(compressed, 0, windowBits).empty());
  }
  EXPECT_TRUE(ZDecompress(ZCompress(TBytes{})).empty());
}

TEST(ZLibTest, CompressionLevels) {
  const TBytes data = SampleData(50000);
  const TBytes stored = ZCompress(data, zcNone);
  const TBytes best = ZCompress(data, zcMax);
  EXPECT_GT(stored.size(), data.size());
  EXPECT_LT(best.size(), data.size() * 3 / 4);
  for (TZCompressionLevel level : {zcNone, zcFastest, zcDefault, zcMax}) {
    EXPECT_TRUE(ZDecompress(ZCompress(data, level)) == data) << level;
    TBytesStream out;
    {
      TZCompressionStream z(&out, level);
      z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    EXPECT_TRUE(ZDecompress(out.Bytes()) == data) << level;
  }
  for (int level = -1; level <= 9; ++level) {
    EXPECT_TRUE(ZDecompress(ZCompress(data, level)) == data) << level;
    EXPECT_TRUE(ZDecompress(CompressWith(data, 15, level)) == data) << level;
  }
  TBytesStream out;
  for (int level : {-2, 10}) {
    EXPECT_THROW(ZCompress(data, level), EZCompressionError);
    EXPECT_THROW(TZCompressionStream(&out, level), EZCompressionError);
  }
  EXPECT_THROW(TZCompressionStream(&out, zcDefault, 99), EZCompressionError);
  EXPECT_THROW(TZCompressionStream(&out, zcDefault, 15, 0), EZCompressionError);
}

TEST(ZLibTest, CompressionStreamFinishing) {
  TBytesStream out;
  TZCompressionStream z(&out);
  z.WriteBuffer("abc", 3);
  z.WriteBuffer("defg", 4);
  EXPECT_EQ(7, z.Position());
  EXPECT_EQ(7, z.Seek(7, soBeginning));
  EXPECT_THROW(z.Seek(0, soBeginning), EStreamError);
  EXPECT_THROW(z.Size(), EStreamError);
  char c;
  EXPECT_THROW(z.Read(&c, 1), EStreamError);
  z.Finish();
  const TBytes finished = out.Bytes();
  z.Finish();  // a second call does nothing
  EXPECT_EQ(finished, out.Bytes());
  EXPECT_THROW(z.WriteBuffer("h", 1), EZCompressionError);
  const TBytes plain = ZDecompress(finished);
  EXPECT_EQ("abcdefg", std::string(plain.begin(), plain.end()));
}

TEST(ZLibTest, CorruptDataRaisesWithZLibsMessage) {
  const TBytes data = SampleData(5000);
  struct Case {
    const char* Name;
    TBytes Compressed;
    int WindowBits;
    const char* Message;
  };
  TBytes badHeader = CompressWith(data, 15);
  badHeader[1] ^= 0x01;
  TBytes badCheck = CompressWith(data, 15);
  badCheck.back() ^= 0x55;
  TBytes badGzipCrc = CompressWith(data, 31);
  badGzipCrc[badGzipCrc.size() - 6] ^= 0x01;
  TBytes badBlock = CompressWith(data, -15);
  badBlock[0] |= 0x06;  // block type 3 is reserved
  const Case cases[] = {
      {"zlib header", badHeader, 15, "incorrect header check"},
      {"adler32", badCheck, 15, "incorrect data check"},
      {"gzip crc", badGzipCrc, 31, "incorrect data check"},
      {"gzip as zlib", CompressWith(data, 31), 15, "incorrect header check"},
      {"zlib as gzip", CompressWith(data, 15), 31, "incorrect header check"},
      {"block type", badBlock, -15, "invalid block type"},
      // A reserved flag, on an empty stream whose sums hold.
      {"gzip flags", {0x1f, 0x8b, 0x08, 0x21, 0, 0, 0, 0, 0, 0x03, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 31,
       "unknown header flags set"},
  };
  for (const auto& c : cases) {
    try {
      ZDecompress(c.Compressed, ZDefaultMaxOutputSize, c.WindowBits);
      ADD_FAILURE() << c.Name;
    } catch (const EZDecompressionError& E) {
      EXPECT_EQ(c.Message, E.Message()) << c.Name;
    }
    try {
      DecompressWithStream(c.Compressed, c.WindowBits);
      ADD_FAILURE() << c.Name;
    } catch (const EZDecompressionError& E) {
      EXPECT_EQ(c.Message, E.Message()) << c.Name;
    }
    // Into a fixed block too, whichever inflater read it first.
    TBytes block(data.size());
    try {
      ZDecompressInto(c.Compressed, block.data(), static_cast<int64_t>(block.size()), c.WindowBits);
      ADD_FAILURE() << c.Name;
    } catch (const EZDecompressionError& E) {
      EXPECT_EQ(c.Message, E.Message()) << c.Name;
    }
    // And read as it arrives: waiting for the bytes, and finishing.
    TZInflatingBlock arriving(c.Compressed, data.size(), c.WindowBits);
    EXPECT_EQ(c.Message, DecompressionError([&] { arriving.WaitFor(data.size()); })) << c.Name;
    EXPECT_EQ(c.Message, DecompressionError([&] { arriving.Finish(); })) << c.Name;
  }
}

// Into a fixed block, zlib data gives what the one-piece form gives, data
// or message, whatever its header says and however its end is cut.
TEST(ZLibTest, DecompressionIntoAFixedBlockTakesTheHeadersAndEndsZlibTakes) {
  const TBytes data = SampleData(70000);
  const TBytes good = CompressWith(data, 15);
  // The header with other window bits (CINFO) and check bits made to fit.
  auto withHeader = [&](unsigned ACmf, unsigned AFlags) {
    TBytes b = good;
    b[0] = static_cast<uint8_t>(ACmf);
    unsigned flg = AFlags & 0xE0;
    flg += (31 - ((ACmf << 8 | flg) % 31)) % 31;
    b[1] = static_cast<uint8_t>(flg);
    return b;
  };
  auto cut = [&](size_t ABytes) { return TBytes(good.begin(), good.end() - static_cast<ptrdiff_t>(ABytes)); };
  const struct {
    const char* Name;
    TBytes Compressed;
  } cases[] = {
      {"as written", good},
      // zlib keeps a window of 32 KiB whatever the header declares.
      {"a 256-byte window declared", withHeader(0x08, 0)},
      {"a 16 KiB window declared", withHeader(0x68, 0x80)},
      {"a window too large", withHeader(0x88, 0)},
      {"a preset dictionary", withHeader(0x78, 0x20)},
      {"another method", withHeader(0x77, 0)},
      {"half the checksum", cut(2)},
      {"no checksum", cut(4)},
      {"the header alone", TBytes(good.begin(), good.begin() + 2)},
      {"one byte", TBytes(good.begin(), good.begin() + 1)},
  };
  for (const auto& c : cases) {
    std::string expected, got;
    TBytes whole;
    try {
      whole = ZDecompress(c.Compressed, ZDefaultMaxOutputSize, 15);
    } catch (const EZDecompressionError& E) {
      expected = E.Message();
    }
    TBytes block(data.size());
    try {
      const int64_t n = ZDecompressInto(c.Compressed, block.data(), static_cast<int64_t>(block.size()), 15);
      EXPECT_EQ(static_cast<int64_t>(whole.size()), n) << c.Name;
      EXPECT_EQ(whole, block) << c.Name;
    } catch (const EZDecompressionError& E) {
      got = E.Message();
    }
    EXPECT_EQ(expected, got) << c.Name;
  }
}

// Into a fixed block, every kind of deflate block (stored, fixed and dynamic
// codes, long matches across block ends) gives the bytes the stream reader
// gives, from a zlib stream and from a raw one.
TEST(ZLibTest, DecompressionIntoAFixedBlockGivesWhatTheStreamReaderGives) {
  TBytes repeated(200000);
  for (size_t i = 0; i < repeated.size(); ++i) repeated[i] = static_cast<uint8_t>((i / 7) % 13);
  const struct {
    const char* Name;
    TBytes Data;
  } inputs[] = {{"one byte", TBytes{42}}, {"random", SampleData(300000)}, {"repeating", repeated}};
  for (const auto& input : inputs)
    for (int windowBits : {15, -15})
      for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(std::string(input.Name) + " " + std::to_string(windowBits) + " " + std::to_string(level));
        const TBytes compressed = CompressWith(input.Data, windowBits, level);
        TBytes block(input.Data.size() + 3, 0xCD);
        ASSERT_EQ(ZDecompressInto(compressed, block.data(), static_cast<int64_t>(block.size()), windowBits),
                  static_cast<int64_t>(input.Data.size()));
        block.resize(input.Data.size());
        EXPECT_TRUE(block == DecompressWithStream(compressed, windowBits));
      }
}

// Codes that zlib refuses but a more lenient inflater reads: literal/length
// codes read on as lengths, and code sets that leave words unused (one
// kind for each set of a block's header). Refused on every road, raw or
// behind a zlib header, with zlib's message. Behind a header the checksum
// holds for what the lenient reading gives (in the fixed codes ending with
// code 287, and in each block with words unused), so no sum catches it.
TEST(ZLibTest, DataZlibRefusesIsRefusedOnEveryRoad) {
  const auto wrap = [](TBytes ARaw, std::initializer_list<uint8_t> ASum) {
    ARaw.insert(ARaw.begin(), {0x78, 0x9c});
    ARaw.insert(ARaw.end(), ASum);
    return ARaw;
  };
  const TBytes dynamicCode = {0x9b, 0x8a, 0x00, 0x7f, 0xc6, 0x00, 0x00, 0x00, 0x00};
  const TBytes fixedCode287 = {0x63, 0x60, 0x60, 0x60, 0x60, 0x04, 0x62, 0x26, 0x06, 0x08,
                               0x18, 0x65, 0x8f, 0xb2, 0xc7, 0xd9, 0x43, 0x87, 0x0d, 0x00};
  struct TCase {
    std::string Name;
    TBytes Compressed;
    int WindowBits;
    std::string Message;
    size_t Lenient;  // the size a lenient reading gives
  };
  std::vector<TCase> cases = {
      {"dynamic, raw", dynamicCode, -15, "invalid literal/length code", 960},
      {"dynamic, zlib", wrap(dynamicCode, {0, 0, 0, 1}), 15, "invalid literal/length code", 960},
      {"fixed 287, raw", fixedCode287, -15, "invalid literal/length code", 960},
      {"fixed 287, zlib, its sum holding", wrap(fixedCode287, {0xc5, 0x2f, 0x00, 0xf1}), 15,
       "invalid literal/length code", 960},
  };
  const TBytes sample = SampleData(70000, 3);
  const std::string text(sample.begin(), sample.end());
  for (const DeflateBits::TRefusal& r : DeflateBits::Refusals) {
    const TBytes raw = DeflateBits::UnusedWordsDeflate(r.Kind, text);
    cases.push_back({std::string(r.Name) + ", raw", raw, -15, r.ZlibMessage, text.size()});
    cases.push_back({std::string(r.Name) + ", zlib, its sum holding", DeflateBits::ZlibStream(raw, text), 15,
                     r.ZlibMessage, text.size()});
  }
  constexpr size_t capacity = 1 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Message, DecompressionError([&] { ZDecompress(c.Compressed, ZDefaultMaxOutputSize, c.WindowBits); }));
    EXPECT_EQ(c.Message, DecompressionError([&] { DecompressWithStream(c.Compressed, c.WindowBits); }));
    TBytes block(capacity);
    EXPECT_EQ(c.Message, DecompressionError([&] {
                ZDecompressInto(c.Compressed, block.data(), static_cast<int64_t>(block.size()), c.WindowBits);
              }));
    TZInflatingBlock arriving(c.Compressed, capacity, c.WindowBits);
    EXPECT_EQ(c.Message, DecompressionError([&] { arriving.WaitFor(capacity); }));
    EXPECT_EQ(c.Message, DecompressionError([&] { arriving.Finish(); }));
    TZInflatingBlock intoMemory(c.Compressed, block.data(), block.size(), c.WindowBits);
    EXPECT_EQ(c.Message, DecompressionError([&] { intoMemory.Finish(); }));
    if (c.WindowBits < 0) {
      for (const size_t size : {c.Lenient, capacity})
        EXPECT_FALSE(ZInflateRawUnchecked(c.Compressed, block.data(), size)) << size;
    }
  }
  // A block with words unused as the first piece of a stream written in
  // pieces: refused as a piece, and so in the stream read while it arrives.
  const size_t pieceSize = 4096;
  const std::string second = text.substr(pieceSize, 1000);
  for (const DeflateBits::TRefusal& r : DeflateBits::Refusals) {
    SCOPED_TRACE(std::string(r.Name) + ", the first piece");
    const TBytes piece = DeflateBits::UnusedWordsDeflate(r.Kind, text.substr(0, pieceSize), false);
    TBytes block(pieceSize);
    EXPECT_FALSE(ZInflateRawPieceUnchecked(piece, block.data(), pieceSize));
    TBytes raw = piece;
    const TBytes last = CompressWith(TBytes(second.begin(), second.end()), -15);
    raw.insert(raw.end(), last.begin(), last.end());
    const TBytes stream = DeflateBits::ZlibStream(raw, text.substr(0, pieceSize) + second);
    TZInflatingBlock arriving(stream, capacity, 15, pieceSize);
    EXPECT_EQ(r.ZlibMessage, DecompressionError([&] { arriving.WaitFor(capacity); }));
  }
}

// A stream deflated raw in two pieces, the first ended by a full flush:
// data is read without a check only when it ends the stream (the last
// piece, the whole stream), to exactly its size, every byte taken; a piece
// the stream goes on after is never read so.
// ZInflateRawUnchecked reads raw data only where it ends the stream,
// ZInflateRawPieceUnchecked only where it stops at a block boundary with
// the stream going on (a piece of a stream written with full flushes).
TEST(ZLibTest, RawDataIsReadUncheckedOnlyWhereTheStreamOrAPieceEnds) {
  const TBytes data = SampleData(3 * 70000, 5);
  const size_t split = 70000;
  z_stream z{};
  ASSERT_EQ(Z_OK, deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  TBytes packed(data.size() + 4096);
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(split);
  ASSERT_EQ(Z_OK, deflate(&z, Z_FULL_FLUSH));
  const size_t firstEnd = packed.size() - z.avail_out;
  z.avail_in = static_cast<uInt>(data.size() - split);
  ASSERT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  packed.resize(packed.size() - z.avail_out);
  deflateEnd(&z);
  const std::span<const uint8_t> first(packed.data(), firstEnd), second(packed.data() + firstEnd, packed.size() - firstEnd);
  const size_t rest = data.size() - split;
  TBytes trailed = packed;
  trailed.push_back(0);
  struct TCase {
    const char* Name;
    std::span<const uint8_t> Data;
    size_t Size;
    bool Reads;       // as the end of the stream
    bool PieceReads;  // as a piece with the stream going on
  };
  const TCase cases[] = {
      {"the last piece", second, rest, true, false},
      {"the whole stream", packed, data.size(), true, false},
      {"the first piece, the stream going on", first, split, false, true},
      {"the last piece one byte short", second.first(second.size() - 1), rest, false, false},
      {"the first piece one byte short", first.first(first.size() - 1), split, false, false},
      {"the first piece and the byte after it", std::span<const uint8_t>(packed.data(), firstEnd + 1), split, false,
       false},
      {"the whole stream and a byte after it", trailed, data.size(), false, false},
      {"a size one short", second, rest - 1, false, false},
      {"a size one over", second, rest + 1, false, false},
      {"the first piece, a size one short", first, split - 1, false, false},
      {"the first piece, a size one over", first, split + 1, false, false},
      {"no size", second.first(0), 0, false, false},
  };
  for (const TCase& c : cases) {
    for (const bool piece : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (piece ? ", as a piece" : ""));
      TBytes out(c.Size + 1, 0xCD);
      const bool read = piece ? ZInflateRawPieceUnchecked(c.Data, out.data(), c.Size)
                              : ZInflateRawUnchecked(c.Data, out.data(), c.Size);
      EXPECT_EQ(piece ? c.PieceReads : c.Reads, read);
      EXPECT_EQ(0xCD, out[c.Size]);
      if (read) {
        const size_t at = c.Data.data() == second.data() ? split : 0;
        EXPECT_TRUE(
            std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(c.Size), data.begin() + static_cast<ptrdiff_t>(at)));
      }
    }
  }
}

// A piece of any size (small ones ISA-L inflates through a buffer of its
// own) reads to exactly its size at the flush that ends it; a size short of
// the piece never reads, also where ISA-L would hold the rest of the piece
// back in its buffer.
TEST(ZLibTest, APieceOfAnySizeReadsUncheckedOnlyToItsWholeSize) {
  for (const size_t size : {size_t{100}, size_t{4096}, size_t{65536}, size_t{70000}, size_t{2} << 20}) {
    SCOPED_TRACE(size);
    const TBytes data = SampleData(size + 5000, 8);
    z_stream z{};
    ASSERT_EQ(Z_OK, deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
    TBytes packed(data.size() * 2 + 4096);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(size);
    ASSERT_EQ(Z_OK, deflate(&z, Z_FULL_FLUSH));
    const std::span<const uint8_t> piece(packed.data(), packed.size() - z.avail_out);
    deflateEnd(&z);
    for (const size_t asked : {size, size - 1, size - size / 4, size - std::min<size_t>(size - 1, 16384)}) {
      SCOPED_TRACE(asked);
      TBytes out(asked + 1, 0xCD);
      EXPECT_EQ(asked == size, ZInflateRawPieceUnchecked(piece, out.data(), asked));
      EXPECT_EQ(0xCD, out[asked]);
      if (asked == size) {
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(size), data.begin()));
      }
    }
  }
}

// Every format into a fixed block: the data exactly, whatever follows the
// compressed data; a block one byte short raises the limit's message.
TEST(ZLibTest, DecompressionIntoAFixedBlockReadsEveryFormat) {
  const TBytes data = SampleData(70000);
  for (int windowBits : {15, -15, 31}) {
    SCOPED_TRACE(windowBits);
    TBytes compressed = CompressWith(data, windowBits);
    compressed.insert(compressed.end(), {1, 2, 3, 4, 5});
    TBytes block(data.size());
    EXPECT_EQ(ZDecompressInto(compressed, block.data(), static_cast<int64_t>(block.size()), windowBits),
              static_cast<int64_t>(data.size()));
    EXPECT_EQ(block, data);
    try {
      ZDecompressInto(compressed, block.data(), static_cast<int64_t>(block.size()) - 1, windowBits);
      ADD_FAILURE();
    } catch (const EZDecompressionError& E) {
      EXPECT_EQ(E.Message(), "Decompressed data exceeds the limit of 69999 bytes");
    }
  }
}

TEST(ZLibTest, TruncatedDataRaises) {
  const TBytes data = SampleData(2000);
  for (int windowBits : {15, -15, 31}) {
    const TBytes compressed = CompressWith(data, windowBits);
    for (size_t length = 0; length < compressed.size(); ++length) {
      const TBytes cut(compressed.begin(), compressed.begin() + length);
      EXPECT_THROW(ZDecompress(cut, ZDefaultMaxOutputSize, windowBits), EZDecompressionError)
          << windowBits << " " << length;
      EXPECT_THROW(DecompressWithStream(cut, windowBits), EZDecompressionError)
          << windowBits << " " << length;
      // Read as it arrives (a thread each time: some lengths, every end).
      if (length % 29 == 0 || length + 12 > compressed.size()) {
        TZInflatingBlock arriving(cut, data.size(), windowBits);
        EXPECT_FALSE(DecompressionError([&] { arriving.Finish(); }).empty()) << windowBits << " " << length;
      }
    }
  }
  try {
    ZDecompress(TBytes{0x78, 0x9C}, ZDefaultMaxOutputSize);
    FAIL();
  } catch (const EZDecompressionError& E) {
    EXPECT_EQ("Unexpected end of compressed data", E.Message());
  }
}

TEST(ZLibTest, OutputLimitIsExact) {
  const TBytes data = SampleData(1000);
  const TBytes compressed = ZCompress(data);
  EXPECT_EQ(data, ZDecompress(compressed, 1000));
  EXPECT_THROW(ZDecompress(compressed, 999), EZDecompressionError);
  EXPECT_THROW(ZDecompress(compressed, 0), EZDecompressionError);
  EXPECT_THROW(ZDecompress(compressed, -1), EArgumentOutOfRangeException);
  TBytesStream source(compressed), out;
  EXPECT_EQ(1000, ZDecompressStream(&source, &out, 1000));
  source.SetPosition(0);
  TBytesStream limited;
  EXPECT_THROW(ZDecompressStream(&source, &limited, 999), EZDecompressionError);
  EXPECT_LE(limited.Size(), 999);
}

TEST(ZLibTest, OutputBufferNeverGrowsBeyondTheLimit) {
  // Output that fills the limit exactly: the buffer is allocated at most at
  // the limit, never at a doubled size to find out whether more follows.
  struct TCase {
    size_t Size;
    int64_t Limit;
  };
  const TCase cases[] = {{5000, 5000}, {(1 << 20) + 3, (1 << 20) + 3}, {3 << 20, 3 << 20},
                         {100000, 150000}, {4096, 4096}, {1, 1}};
  for (const TCase& c : cases) {
    const TBytes data = SampleData(c.Size, 7);
    const TBytes plain = ZDecompress(ZCompress(data, zcMax), c.Limit);
    EXPECT_TRUE(plain == data) << c.Size;
    EXPECT_LE(plain.capacity(), static_cast<size_t>(c.Limit)) << c.Size;
  }
}

TEST(ZLibTest, DecompressionBombIsRefused) {
  // 100 MiB of zeros, compressed to about 100 KiB.
  TBytesStream bomb;
  {
    const TBytes zeros(1 << 20);
    TZCompressionStream z(&bomb, zcMax);
    for (int i = 0; i < 100; ++i) z.WriteBuffer(zeros.data(), static_cast<int64_t>(zeros.size()));
  }
  ASSERT_LT(bomb.Size(), 200 * 1024);
  try {
    ZDecompress(bomb.Bytes(), 1 << 20);
    FAIL();
  } catch (const EZDecompressionError& E) {
    EXPECT_EQ("Decompressed data exceeds the limit of 1048576 bytes", E.Message());
  }
  TBytesStream out;
  bomb.SetPosition(0);
  EXPECT_THROW(ZDecompressStream(&bomb, &out, 1 << 20), EZDecompressionError);
  EXPECT_LE(out.Size(), 1 << 20);
}

// The stream form that gathers its output: exactly the output, held once
// (no slack capacity), across the block boundaries; beyond the limit
// nothing is kept.
TEST(ZLibTest, DecompressionToBytesHoldsExactlyTheOutput) {
  struct TCase {
    size_t Size;
    int64_t Limit;
    bool Fits;
  };
  const TCase cases[] = {{0, 0, true},          {1, 1, true},
                         {65536, 65536, true},  {65537, 1 << 20, true},
                         {(3 << 18) + 5, (3 << 18) + 5, true}, {(3 << 18) + 5, 3 << 18, false},
                         {1000, 999, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    const TBytes data = SampleData(c.Size, 3);
    for (int bits : {15, 31}) {
      TBytesStream source(CompressWith(data, bits));
      TBytes out{1, 2, 3};
      ASSERT_EQ(c.Fits, ZDecompressToBytes(&source, c.Limit, out, 47)) << bits;
      if (c.Fits) {
        EXPECT_TRUE(out == data) << bits;
        EXPECT_EQ(out.size(), out.capacity()) << bits;
      } else {
        EXPECT_TRUE(out.empty()) << bits;
      }
    }
  }
  TBytes out;
  TBytes cut = ZCompress(SampleData(5000));
  cut.resize(cut.size() - 4);
  TBytesStream truncated(cut);
  EXPECT_THROW(ZDecompressToBytes(&truncated, 1 << 20, out), EZDecompressionError);
  TBytesStream any;
  EXPECT_THROW(ZDecompressToBytes(&any, -1, out), EArgumentOutOfRangeException);
}

TEST(ZLibTest, DecompressionStreamSeeking) {
  const TBytes data = SampleData(200000);
  const TBytes compressed = ZCompress(data);
  TBytesStream source(compressed);
  TZDecompressionStream z(&source);
  uint8_t b[4];
  EXPECT_EQ(150000, z.Seek(150000, soBeginning));
  z.ReadBuffer(b, 4);
  EXPECT_EQ(0, std::memcmp(b, data.data() + 150000, 4));
  EXPECT_EQ(160004, z.Seek(10000, soCurrent));
  EXPECT_EQ(0, z.Seek(0, soBeginning));  // starts again
  z.ReadBuffer(b, 4);
  EXPECT_EQ(0, std::memcmp(b, data.data(), 4));
  EXPECT_EQ(4, z.Position());
  EXPECT_THROW(z.Seek(2, soBeginning), EStreamError);
  EXPECT_THROW(z.Seek(-1, soCurrent), EStreamError);
  EXPECT_THROW(z.Seek(0, soEnd), EStreamError);
  EXPECT_THROW(z.Size(), EStreamError);
  EXPECT_THROW(z.Write(b, 1), EStreamError);
  EXPECT_EQ(4, z.Position());
  EXPECT_THROW(z.Seek(300000, soBeginning), EReadError);
}

TEST(ZLibTest, SourceIsLeftJustAfterTheCompressedData) {
  const TBytes data = SampleData(3000);
  const TBytes compressed = ZCompress(data);
  TBytesStream source;
  source.WriteBuffer("HDR", 3);
  source.WriteBuffer(compressed.data(), static_cast<int64_t>(compressed.size()));
  source.WriteBuffer("TAIL", 4);
  source.SetPosition(3);
  {
    TZDecompressionStream z(&source);
    EXPECT_EQ(data, ReadAll(z));
    EXPECT_EQ(static_cast<int64_t>(3 + compressed.size()), source.Position());
    // Restarting goes back to where the compressed data began.
    z.SetPosition(0);
    EXPECT_EQ(data, ReadAll(z));
  }
  char tail[4];
  source.ReadBuffer(tail, 4);
  EXPECT_EQ("TAIL", std::string(tail, 4));
}

TEST(ZLibTest, InvalidWindowBitsRaise) {
  TBytesStream source(ZCompress(SampleData(10)));
  EXPECT_THROW(TZDecompressionStream(&source, 99), EZDecompressionError);
  EXPECT_THROW(ZDecompress(source.Bytes(), ZDefaultMaxOutputSize, 99), EZDecompressionError);
}

TEST(ZLibTest, Crc32) {
  const char* text = "123456789";
  EXPECT_EQ(0xCBF43926u, ZCrc32(0, text, 9));
  EXPECT_EQ(0xCBF43926u, ZCrc32(ZCrc32(0, text, 4), text + 4, 5));
  EXPECT_EQ(0x1234u, ZCrc32(0x1234u, nullptr, 0));
  EXPECT_EQ(0u, ZCrc32(0, text, 0));
}

// A stream read while a thread inflates it gives its bytes in every
// wrapper, whether read in small pieces, in pieces beyond how far the
// thread runs ahead, or waited for whole; its size is what Finish tells.
TEST(ZLibTest, InflatingBlockGivesTheStreamAsItArrives) {
  const TBytes small = SampleData(100000, 3);
  TBytes large = SampleData(size_t{40} << 20, 4);
  struct Case {
    const char* Name;
    const TBytes* Data;
    int CompressBits, ReadBits;
  };
  const TBytes empty;
  const Case cases[] = {
      {"zlib", &small, 15, 15},       {"gzip", &small, 31, 31},       {"raw", &small, -15, -15},
      {"zlib, detected", &small, 15, 47}, {"gzip, detected", &small, 31, 47}, {"empty", &empty, 15, 15},
      {"large zlib", &large, 15, 15}, {"large gzip", &large, 31, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes compressed = CompressWith(*c.Data, c.CompressBits, 1);
    for (bool intoCallers : {false, true}) {
      SCOPED_TRACE(intoCallers ? "into the caller's memory" : "into its own pages");
      for (size_t piece : {size_t{777}, (size_t{3} << 20) + 13, size_t{64} << 20}) {
        SCOPED_TRACE(piece);
        TBytes memory;
        auto block = MakeBlock(compressed, c.Data->size() + 10, c.ReadBits, intoCallers ? &memory : nullptr);
        const TBytes got = ReadArriving(*block, piece);
        EXPECT_TRUE(got == *c.Data);
        // Fewer bytes than asked for came: the thread is done.
        EXPECT_TRUE(block->Ended());
        EXPECT_EQ(block->Finish(), static_cast<int64_t>(c.Data->size()));
        EXPECT_EQ(block->WaitFor(c.Data->size() + 1), c.Data->size());
        if (intoCallers) {
          // What was released stays: the caller's memory holds the whole
          // stream, and nothing past it was written.
          EXPECT_EQ(block->Data(), memory.data());
          EXPECT_TRUE(std::equal(c.Data->begin(), c.Data->end(), memory.begin()));
          EXPECT_EQ(memory[c.Data->size()], 0xEE);
        }
      }
    }
  }
}

// The bytes before a damage arrive; waiting for bytes past it raises zlib's
// message, and so does finishing: a checksum that does not hold, or one cut
// short, or data cut before it, also where the data ends with a piece of
// its own. A stream beyond the block's capacity fills it and finishes as
// -1; one that fills it exactly is whole.
TEST(ZLibTest, InflatingBlockStopsAtDamageAndAtItsCapacity) {
  const TBytes data = SampleData(size_t{6} << 20, 9);
  const TBytes compressed = CompressWith(data, 15);
  const TBytes whole = CompressWith(TBytes(data.begin(), data.begin() + (5 << 20)), 15);
  TBytes damaged = compressed;
  damaged[damaged.size() - 2] ^= 0x10;  // the checksum
  TBytes damagedAtAStep = whole;        // data of whole steps of the thread
  damagedAtAStep[damagedAtAStep.size() - 1] ^= 0x01;
  struct TDamage {
    const char* Name;
    TBytes Data;
    size_t Size;         // of the data
    bool DataArrives;    // every byte of the data arrives before the error
    const char* Message;
  } const damages[] = {
      {"checksum", damaged, data.size(), false, "incorrect data check"},
      {"checksum after whole steps", damagedAtAStep, size_t{5} << 20, false, "incorrect data check"},
      {"checksum cut short", TBytes(compressed.begin(), compressed.end() - 2), data.size(), true,
       "Unexpected end of compressed data"},
      {"no checksum", TBytes(compressed.begin(), compressed.end() - 4), data.size(), true,
       "Unexpected end of compressed data"},
  };
  for (bool intoCallers : {false, true}) {
    SCOPED_TRACE(intoCallers ? "into the caller's memory" : "into its own pages");
    TBytes memory;
    for (const TDamage& d : damages) {
      SCOPED_TRACE(d.Name);
      EXPECT_EQ(d.Message, DecompressionError([&] { DecompressWithStream(d.Data, 15); }));
      auto block = MakeBlock(d.Data, data.size(), 15, intoCallers ? &memory : nullptr);
      ASSERT_EQ(block->WaitFor(1 << 20) >= (1u << 20), true);
      EXPECT_EQ(std::memcmp(block->Data(), data.data(), 1 << 20), 0);
      if (d.DataArrives) {
        EXPECT_EQ(d.Size, block->WaitFor(d.Size));
        EXPECT_EQ(std::memcmp(block->Data(), data.data(), d.Size), 0);
      } else {
        EXPECT_EQ(d.Message, DecompressionError([&] { block->WaitFor(d.Size); }));
      }
      EXPECT_EQ(d.Message, DecompressionError([&] { block->Finish(); }));
    }
    for (size_t capacity : {data.size(), data.size() - 1, size_t{100}, size_t{0}}) {
      SCOPED_TRACE(capacity);
      auto block = MakeBlock(compressed, capacity, 15, intoCallers ? &memory : nullptr);
      EXPECT_EQ(block->WaitFor(data.size() + 1), capacity);
      EXPECT_EQ(std::memcmp(block->Data(), data.data(), capacity), 0);
      EXPECT_EQ(block->Finish(), capacity == data.size() ? static_cast<int64_t>(capacity) : -1);
    }
  }
}

// A block freed before its stream was read (or after a part) stops its
// thread, which may wait for the reading side or be inflating.
TEST(ZLibTest, InflatingBlockFreedBeforeItsStreamWasRead) {
  const TBytes compressed = CompressWith(SampleData(size_t{48} << 20, 2), 15, 1);
  for (bool intoCallers : {false, true}) {
    TBytes memory;
    for (size_t read : {size_t{0}, size_t{1}, size_t{20} << 20}) {
      auto block = MakeBlock(compressed, size_t{48} << 20, 15, intoCallers ? &memory : nullptr);
      if (read) {
        EXPECT_GE(block->WaitFor(read), read);
      }
    }
  }
}


namespace {

// Text of words and numbers a PRNG picks: it compresses, and its matches
// reach back across any piece boundary.
TBytes PieceText(size_t ASize, uint32_t ASeed) {
  static const char* const words[] = {"vertex ", "index ", "normal ", "0.125 ", "-3.5e2 ", "{\"Id\":", "mesh ",
                                      "joint ", "\n", "texcoord ", "[1,2,3] ", "weights "};
  TBytes text;
  text.reserve(ASize + 16);
  uint32_t x = ASeed;
  while (text.size() < ASize) {
    x = x * 1103515245u + 12345u;
    if ((x >> 28) == 0) {
      const std::string number = std::to_string(x >> 12);
      text.insert(text.end(), number.begin(), number.end());
    } else {
      const char* word = words[(x >> 16) % std::size(words)];
      text.insert(text.end(), word, word + std::strlen(word));
    }
  }
  text.resize(ASize);
  return text;
}

// AData written by TZCompressionStream in pieces of APieceSize bytes, in
// writes of AWrite bytes (pieces and writes need not line up).
TBytes CompressInPieces(const TBytes& AData, size_t APieceSize, size_t AWrite = 100003, int ALevel = -1) {
  TBytesStream out;
  {
    TZCompressionStream z(&out, ALevel, 15);
    z.SetPieceSize(APieceSize);
    for (size_t at = 0; at < AData.size(); at += AWrite)
      z.WriteBuffer(AData.data() + at, static_cast<int64_t>(std::min(AWrite, AData.size() - at)));
  }
  return out.Bytes();
}

// AData deflated by zlib alone behind a zlib header, with AFlush after each
// AEvery input bytes that more input follows (none when AEvery is 0).
TBytes DeflateFlushing(const TBytes& AData, int AFlush, size_t AEvery) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit(&z, Z_DEFAULT_COMPRESSION));
  TBytes out(deflateBound(&z, static_cast<uLong>(AData.size())) + AData.size() / 64 + 1024);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const size_t every = AEvery ? AEvery : AData.size() + 1;
  for (size_t at = 0;; at += every) {
    const size_t n = std::min(every, AData.size() - at);
    z.next_in = const_cast<Bytef*>(AData.data() + at);
    z.avail_in = static_cast<uInt>(n);
    const bool last = at + n == AData.size();
    EXPECT_EQ(last ? Z_STREAM_END : Z_OK, deflate(&z, last ? Z_FINISH : AFlush));
    if (last) break;
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Where each piece of a zlib stream written in pieces ends: the deflate
// data up to the flush's marker found first after the piece's start
// (offsets in the whole stream).
std::vector<size_t> PieceEnds(const TBytes& ACompressed) {
  static const uint8_t marker[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::vector<size_t> ends;
  for (auto at = ACompressed.begin() + 2;;) {
    at = std::search(at, ACompressed.end(), marker, marker + 4);
    if (at == ACompressed.end()) return ends;
    at += 4;
    ends.push_back(static_cast<size_t>(at - ACompressed.begin()));
  }
}

}  // namespace

// The compressor ends every piece of input that more input follows with a
// full flush: each piece's deflate data, up to the first marker after it,
// inflates on its own (no match reaching before it) to exactly the piece
// and stops at a block boundary; the last piece ends the stream. The
// whole is one zlib stream any reader takes; a stream within one piece is
// what deflate makes without flushes.
TEST(ZLibTest, CompressionStreamEndsEachPieceWithAFullFlush) {
  struct TCase {
    const char* Name;
    size_t Size, PieceSize, Write;
  } const cases[] = {
      {"5 MiB in pieces of 2 MiB", (size_t{5} << 20) + 3, ZPieceSize, 100003},
      {"pieces of 4 KiB in larger writes", 20 * 4096 + 17, 4096, 10007},
      {"pieces of 4 KiB in smaller writes", 20 * 4096 + 17, 4096, 1000},
      {"a whole number of pieces", 8 * 4096, 4096, 4096},
      {"one piece", 4096, 4096, 4096},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes data = PieceText(c.Size, 11);
    const TBytes compressed =
        c.PieceSize == ZPieceSize ? CompressWith(data, 15) : CompressInPieces(data, c.PieceSize, c.Write);
    TBytes whole(data.size());
    uLongf length = static_cast<uLongf>(whole.size());
    ASSERT_EQ(Z_OK, uncompress(whole.data(), &length, compressed.data(), static_cast<uLong>(compressed.size())));
    EXPECT_EQ(data.size(), length);
    EXPECT_TRUE(whole == data);
    const std::vector<size_t> ends = PieceEnds(compressed);
    const size_t pieces = (c.Size + c.PieceSize - 1) / c.PieceSize;
    ASSERT_EQ(pieces - 1, ends.size());
    size_t start = 2;
    for (size_t k = 0; k < pieces; ++k) {
      SCOPED_TRACE(k);
      const bool last = k + 1 == pieces;
      const size_t end = last ? compressed.size() - 4 : ends[k];
      const size_t size = std::min(c.PieceSize, c.Size - k * c.PieceSize);
      z_stream z{};
      ASSERT_EQ(Z_OK, inflateInit2(&z, -15));
      TBytes out(size + 1);
      z.next_in = const_cast<Bytef*>(compressed.data() + start);
      z.avail_in = static_cast<uInt>(end - start);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int code = inflate(&z, Z_SYNC_FLUSH);
      EXPECT_EQ(last ? Z_STREAM_END : Z_OK, code);
      EXPECT_EQ(0u, z.avail_in);
      EXPECT_EQ(size, z.total_out);
      EXPECT_EQ(!last, (z.data_type & 128) != 0);  // at a block boundary
      inflateEnd(&z);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(size),
                             data.begin() + static_cast<ptrdiff_t>(k * c.PieceSize)));
      start = end;
    }
  }
  const TBytes small = PieceText(size_t{1} << 20, 12);
  EXPECT_TRUE(CompressWith(small, 15) == DeflateFlushing(small, Z_NO_FLUSH, 0));
  TBytesStream out;
  TZCompressionStream z(&out);
  EXPECT_THROW(z.SetPieceSize(0), EArgumentOutOfRangeException);
  EXPECT_THROW(TZInflatingBlock(small, small.size(), 15, 0), EArgumentOutOfRangeException);
}

// A zlib stream read while it arrives gives what zlib gives (its bytes and
// size, or its error), however it was written: in pieces, which threads
// inflate side by side, or otherwise (one piece, flushes elsewhere, flushes
// that keep matches across them, a marker's bytes in the data), and
// however it is damaged, cut or larger than the block; the bytes before a
// damaged piece arrive before the error.
TEST(ZLibTest, InflatingBlockReadsStreamsWrittenInPiecesAsZlibDoes) {
  constexpr size_t P = 4096;
  const TBytes data = PieceText(40 * P + 1234, 21);
  const TBytes pieces = CompressInPieces(data, P);
  const std::vector<size_t> ends = PieceEnds(pieces);
  ASSERT_EQ(40u, ends.size());
  // The bytes of a flush's marker in a stored block of the second piece.
  TBytes marked = data;
  const uint8_t marker[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::copy(marker, marker + 4, marked.begin() + P + 100);
  const auto damaged = [&](size_t AAt) {
    TBytes d = pieces;
    d[AAt] ^= 0x20;
    return d;
  };
  const auto cut = [&](size_t ASize) { return TBytes(pieces.begin(), pieces.begin() + static_cast<ptrdiff_t>(ASize)); };
  const TBytes large = PieceText((size_t{5} << 20) + 12345, 22);
  const TBytes whole = PieceText(8 * P, 23);
  struct TCase {
    const char* Name;
    const TBytes* Data;
    TBytes Compressed;
    size_t PieceSize, Capacity;
    bool Fails;
    size_t IntactBefore;  // the bytes that arrive before the error
  } const cases[] = {
      {"written in pieces", &data, pieces, P, data.size() + 10, false, 0},
      {"written in pieces of 2 MiB", &large, CompressWith(large, 15), ZPieceSize, large.size(), false, 0},
      {"one piece", &data, ZCompress(data), P, data.size(), false, 0},
      {"full flushes every half piece", &data, DeflateFlushing(data, Z_FULL_FLUSH, P / 2), P, data.size(), false, 0},
      {"sync flushes every piece", &data, DeflateFlushing(data, Z_SYNC_FLUSH, P), P, data.size(), false, 0},
      {"written in pieces twice as large", &data, CompressInPieces(data, 2 * P), P, data.size(), false, 0},
      {"a marker in a stored block", &marked, CompressInPieces(marked, P, 5000, 0), P, data.size(), false, 0},
      {"a whole number of pieces", &whole, CompressInPieces(whole, P), P, whole.size(), false, 0},
      {"a damaged byte in a middle piece", &data, damaged(ends[20] - 40), P, data.size(), true, 20 * P},
      {"a damaged byte in the last piece", &data, damaged(pieces.size() - 40), P, data.size(), true, 40 * P},
      {"a damaged checksum", &data, damaged(pieces.size() - 1), P, data.size(), true, 40 * P},
      {"cut in a middle piece", &data, cut(ends[20] - 40), P, data.size(), true, 20 * P},
      {"cut after a marker", &data, cut(ends[20]), P, data.size(), true, 21 * P},
      {"cut in the checksum", &data, cut(pieces.size() - 2), P, data.size(), true, data.size()},
      {"no checksum", &data, cut(pieces.size() - 4), P, data.size(), true, data.size()},
      {"the capacity of the output", &data, pieces, P, data.size(), false, 0},
      {"a capacity ending in a middle piece", &data, pieces, P, 20 * P + 100, false, 0},
      {"a capacity of whole pieces", &data, pieces, P, 20 * P, false, 0},
      {"a capacity one byte short", &data, pieces, P, data.size() - 1, false, 0},
      {"a capacity smaller than a piece", &data, pieces, P, P - 1, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // What zlib gives: the output, the limit exceeded, or an error.
    std::string expectedError;
    TBytes expected;
    bool exceeds = false;
    try {
      expected = ZDecompress(c.Compressed, ZDefaultMaxOutputSize);
      exceeds = expected.size() > c.Capacity;
      if (exceeds) expected.resize(c.Capacity);
    } catch (const EZDecompressionError& E) {
      expectedError = E.Message();
    }
    EXPECT_EQ(c.Fails, !expectedError.empty());
    TZInflatingBlock arriving(c.Compressed, c.Capacity, 15, c.PieceSize);
    TBytes got;
    std::string error;
    try {
      for (size_t at = 0;;) {
        const size_t arrived = arriving.WaitFor(at + 1000);
        got.insert(got.end(), arriving.Data() + at, arriving.Data() + arrived);
        if (arrived < at + 1000) break;
        at = arrived;
        arriving.Release(at);
      }
    } catch (const EZDecompressionError& E) {
      error = E.Message();
    }
    int64_t size = -2;
    try {
      size = arriving.Finish();
    } catch (const EZDecompressionError& E) {
      EXPECT_EQ(expectedError, E.Message());
    }
    EXPECT_EQ(expectedError, error);
    if (expectedError.empty()) {
      EXPECT_EQ(exceeds ? -1 : static_cast<int64_t>(expected.size()), size);
      EXPECT_TRUE(got == expected) << got.size() << " " << expected.size();
    } else {
      EXPECT_GE(got.size(), c.IntactBefore);
      const size_t intact = std::min(got.size(), c.IntactBefore);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(intact), c.Data->begin()));
    }
  }
}
