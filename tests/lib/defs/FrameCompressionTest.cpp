/*
 * Checks how one vertex attribute is pulled out of a vertex buffer, packed into a frame,
 * compressed with zlib and inflated again. Fill gives the buffers known values, ExpectedFrame
 * rebuilds the packed bytes through the buffer's own accessors, and StreamBytes turns stream
 * contents into something comparable. Stream positions matter throughout: source streams come back
 * rewound, compressed ones come back positioned at their end, and decompression starts at the
 * current position, so a compressed stream has to be rewound first. The remaining tests cover
 * appending, empty blocks, size bounds and damaged input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/defs/Korvane.DefTypes.Cache.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ZLib.h"

using namespace Korvane;

namespace {

// Takes the whole stream whatever its position is and does not move it. An empty stream is skipped
// so that memcpy never receives a null pointer.
TBytes StreamBytes(TMemoryStream* AStream) {
  TBytes b(static_cast<size_t>(AStream->Size()));
  if (!b.empty()) std::memcpy(b.data(), AStream->Memory(), b.size());
  return b;
}

// Appends the value's raw memory, so it suits only plain types without padding or pointers.
template <class T>
void AppendValue(TBytes& AOut, const T& AValue) {
  const auto* p = reinterpret_cast<const Byte*>(&AValue);
  AOut.insert(AOut.end(), p, p + sizeof(T));
}

// Three vertices with every attribute distinct.
void Fill(TVertexBuffer& b) {
  b.SetLength(3);
  for (Integer i = 0; i < 3; ++i) {
    // f runs through 1, 2 and 3, which keeps the vertices apart and shows up a reader that uses
    // the wrong stride.
    const auto f = static_cast<Single>(i + 1);
    b.SetVertices(i, {f, f * 2, f * 3});
    b.SetNormals(i, {-f, 0.5f, 0.25f});
    b.SetTangents(i, {f * 10, f * 20, f * 30});
    b.SetBiNormals(i, {f * 7, f * 8, f * 9});
    for (Integer s = 0; s < 4; ++s) {
      b.SetTexCoord(s, i, {f + s, f - s});
      // Both the vertex and the set change the colour: vertex 0 of set 1 gets 0xFF010243. The
      // largest sum, 0x306C9, stays below the alpha byte.
      b.SetColor(s, i, 0xFF000000u | static_cast<TAlphaColor>((i + 1) * 0x10203 + s * 0x40));
      b.SetColorF(s, i, TAlphaColorF::Create(0.25f * s, 0.5f, f / 4, 1));
    }
  }
}

// What the frame holds for one attribute, from the platform's accessors.
TBytes ExpectedFrame(TVertexFormat AFormat, const TVertexBuffer& ABuffer) {
  TBytes out;
  for (Integer i = 0; i < ABuffer.Length(); ++i) {
    switch (AFormat) {
      case TVertexFormat::Vertex: AppendValue(out, ABuffer.Vertices(i)); break;
      case TVertexFormat::Normal: AppendValue(out, ABuffer.Normals(i)); break;
      case TVertexFormat::BiNormal: AppendValue(out, ABuffer.BiNormals(i)); break;
      case TVertexFormat::Tangent: AppendValue(out, ABuffer.Tangents(i)); break;
      case TVertexFormat::TexCoord1: AppendValue(out, ABuffer.TexCoord1(i)); break;
      case TVertexFormat::TexCoord3: AppendValue(out, ABuffer.TexCoord3(i)); break;
      case TVertexFormat::Color1:
      // The float formats share the case of the byte formats because a frame stores the integer
      // colour for both.
      case TVertexFormat::ColorF1: AppendValue(out, ABuffer.Color(1, i)); break;
      case TVertexFormat::Color2:
      case TVertexFormat::ColorF2: AppendValue(out, ABuffer.Color(2, i)); break;
      // A format without a case fails the test here instead of being compared with an empty frame.
      default: ADD_FAILURE() << "no expectation for this format";
    }
  }
  return out;
}

// BufferFormat is what the buffer holds and Attribute is what is asked of it; the two may differ.
// BytesPerVertex is the packed size in the frame, not the size in the buffer. Name becomes part of
// the test's name, so it has to be unique and made of letters and digits.
struct TAttributeCase {
  const char* Name;
  TVertexFormats BufferFormat;
  TVertexFormat Attribute;
  size_t BytesPerVertex;
};

class FrameAttributeTest : public ::testing::TestWithParam<TAttributeCase> {};

TEST_P(FrameAttributeTest, WritesTheAttributeOfEveryVertexPacked) {
  const TAttributeCase& c = GetParam();
  TVertexBuffer b(c.BufferFormat);
  Fill(b);
  auto s = TAnimationFrameCompression::GetSourceStream(c.Attribute, &b);
  EXPECT_EQ(0, s->Position());
  // Fill makes three vertices, so a 12-byte attribute gives a frame of 36 bytes.
  ASSERT_EQ(c.BytesPerVertex * 3, static_cast<size_t>(s->Size()));
  EXPECT_EQ(ExpectedFrame(c.Attribute, b), StreamBytes(s.get()));
  EXPECT_EQ(static_cast<Integer>(c.BytesPerVertex), TAnimationFrameCompression::FrameAttributeSize(c.Attribute));

  // The compressed frame inflates to the same bytes.
  auto packed = TAnimationFrameCompression::Compress(c.Attribute, &b);
  // Compress leaves the position at the end. Without the rewind below, Decompress would find
  // nothing to read.
  EXPECT_EQ(packed->Size(), packed->Position());
  packed->SetPosition(0);
  auto inflated = TAnimationFrameCompression::Decompress(packed.get());
  EXPECT_EQ(StreamBytes(s.get()), StreamBytes(inflated.get()));
}

// Sets are left out on purpose: texture coordinates 1 and 3 are present without 0 and 2, so an
// offset cannot be worked out from the set number alone.
const TVertexFormats Mixed{TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::Color1,
                           TVertexFormat::ColorF2,   TVertexFormat::TexCoord1, TVertexFormat::TexCoord3,
                           TVertexFormat::BiNormal,  TVertexFormat::Tangent};

// Points and vectors take three singles, 12 bytes, and texture coordinates two, 8 bytes. A colour
// takes 4 bytes whether the buffer holds it as bytes or as floats.
INSTANTIATE_TEST_SUITE_P(
    Formats, FrameAttributeTest,
    ::testing::Values(
        TAttributeCase{"Vertex", Mixed, TVertexFormat::Vertex, 12},
        TAttributeCase{"Normal", Mixed, TVertexFormat::Normal, 12},
        TAttributeCase{"BiNormal", Mixed, TVertexFormat::BiNormal, 12},
        TAttributeCase{"Tangent", Mixed, TVertexFormat::Tangent, 12},
        TAttributeCase{"TexCoord3", Mixed, TVertexFormat::TexCoord3, 8},
        TAttributeCase{"Color1", Mixed, TVertexFormat::Color1, 4},
        // A float colour is written as the integer colour of its set.
        TAttributeCase{"ColorF2", Mixed, TVertexFormat::ColorF2, 4},
        TAttributeCase{"ColorF2Alone", {TVertexFormat::ColorF2}, TVertexFormat::ColorF2, 4},
        // The float format asked of a byte colour gives the byte colour.
        TAttributeCase{"ColorF1OfByteColour", Mixed, TVertexFormat::ColorF1, 4},
        // Vertex size 32: eight bytes a vertex, not the whole buffer.
        TAttributeCase{"TexCoord1InWideVertex",
                       {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord1},
                       TVertexFormat::TexCoord1, 8},
        // Vertex size 8 like the attribute, but the buffer holds two colours:
        // the attribute is read, not the buffer's bytes.
        TAttributeCase{"TexCoord1InBufferOfTwoColours",
                       {TVertexFormat::Color1, TVertexFormat::Color2},
                       TVertexFormat::TexCoord1, 8},
        TAttributeCase{"Color2InBufferOfOneTexCoordSize",
                       {TVertexFormat::Color1, TVertexFormat::Color2},
                       TVertexFormat::Color2, 4}),
    [](const ::testing::TestParamInfo<TAttributeCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(FrameCompression, ABufferOfOnlyTheAttributeIsWrittenWhole) {
  TVertexBuffer b({TVertexFormat::TexCoord1});
  Fill(b);
  // The comparison of whole buffers below makes sense only while a vertex is exactly as large as
  // the attribute.
  ASSERT_EQ(8, b.VertexSize());
  auto s = TAnimationFrameCompression::GetSourceStream(TVertexFormat::TexCoord1, &b);
  ASSERT_EQ(b.Size(), s->Size());
  EXPECT_EQ(0, std::memcmp(b.Buffer(), s->Memory(), static_cast<size_t>(b.Size())));
}

TEST(FrameCompression, SetSourceStreamAppendsAndRewinds) {
  TVertexBuffer b({TVertexFormat::Vertex, TVertexFormat::Normal});
  Fill(b);
  TMemoryStream s;
  const char prefix[] = "abc";
  s.WriteBuffer(prefix, 3);
  // The position is moved into the prefix to show that new data goes to the end of the stream and
  // not to the current position.
  s.SetPosition(1);
  TAnimationFrameCompression::SetSourceStream(TVertexFormat::Normal, &b, &s);
  EXPECT_EQ(0, s.Position());
  // Three prefix bytes plus three normals of 12 bytes each.
  ASSERT_EQ(3 + 36, s.Size());
  TBytes all = StreamBytes(&s);
  EXPECT_EQ(TBytes(prefix, prefix + 3), TBytes(all.begin(), all.begin() + 3));
  EXPECT_EQ(ExpectedFrame(TVertexFormat::Normal, b), TBytes(all.begin() + 3, all.end()));

  const Byte more[] = {9, 8};
  // The overload for raw bytes appends and rewinds in the same way: 39 bytes grow to 41.
  TAnimationFrameCompression::SetSourceStream(more, 2, &s);
  EXPECT_EQ(0, s.Position());
  EXPECT_EQ(41, s.Size());
  // A negative size is refused, and so is a null pointer with a size above zero.
  EXPECT_THROW(TAnimationFrameCompression::SetSourceStream(more, -1, &s), EArgumentOutOfRangeException);
  EXPECT_THROW(TAnimationFrameCompression::SetSourceStream(nullptr, 4, &s), EArgumentOutOfRangeException);
}

TEST(FrameCompression, BlockRoundTripIsOneZlibStreamAtTheHighestLevel) {
  std::vector<Byte> data(100000);
  // Mixing the index with its higher bits keeps the block from being one repeated value while
  // staying reproducible.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<Byte>((i * 7) ^ (i >> 5));
  auto packed = TAnimationFrameCompression::Compress(data.data(), static_cast<Int64>(data.size()));
  EXPECT_EQ(packed->Size(), packed->Position());
  TBytes bytes = StreamBytes(packed.get());
  // A zlib stream has a two-byte header and ends in a four-byte checksum, so anything shorter
  // cannot be complete.
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(0x78, bytes[0]);  // deflate, 32 KiB window
  EXPECT_EQ(0xDA, bytes[1]);  // highest level
  EXPECT_EQ(ZCompress(data, 9), bytes);

  packed->SetPosition(0);
  auto inflated = TAnimationFrameCompression::Decompress(packed.get());
  EXPECT_EQ(0, inflated->Position());
  EXPECT_EQ(TBytes(data.begin(), data.end()), StreamBytes(inflated.get()));
  // Decompress puts the source back where reading began, which is why the bounded call below needs
  // no rewind.
  EXPECT_EQ(0, packed->Position());

  // Exactly the expected size passes the bound.
  auto bounded = TAnimationFrameCompression::Decompress(packed.get(), static_cast<Int64>(data.size()));
  EXPECT_EQ(static_cast<Int64>(data.size()), bounded->Size());
}

TEST(FrameCompression, EmptyBlockRoundTrips) {
  // Null is fine when the size is zero. The result is still a valid zlib stream, and a bound of
  // zero accepts it.
  auto packed = TAnimationFrameCompression::Compress(nullptr, 0);
  packed->SetPosition(0);
  EXPECT_EQ(0, TAnimationFrameCompression::Decompress(packed.get(), 0)->Size());
}

TEST(FrameCompression, DecompressReadsFromThePosition) {
  const Byte data[] = {1, 2, 3, 4, 5};
  auto packed = TAnimationFrameCompression::Compress(data, 5);
  TMemoryStream s;
  s.WriteBuffer("xyz", 3);
  s.WriteBuffer(packed->Memory(), packed->Size());
  // The stream is placed just past the three foreign bytes. Reading from the start would meet
  // "xyz" where the zlib header belongs.
  s.SetPosition(3);
  EXPECT_EQ(TBytes(data, data + 5), StreamBytes(TAnimationFrameCompression::Decompress(&s).get()));
}

TEST(FrameCompression, DamagedOrForeignStreamsRaise) {
  std::vector<Byte> data(4096, 7);
  auto packed = TAnimationFrameCompression::Compress(data.data(), 4096);
  TBytes good = StreamBytes(packed.get());
  auto decompress = [](const TBytes& ABytes, Int64 AMax) {
    TBytesStream s(ABytes);
    return TAnimationFrameCompression::Decompress(&s, AMax);
  };
  // Half the stream keeps a valid header, so the error has to come from noticing that the data
  // ends too early.
  TBytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  TBytes corrupt = good;
  // Only the last checksum byte is flipped. The compressed data itself stays intact, so nothing
  // but the final check can catch it.
  corrupt[corrupt.size() - 1] ^= 0xFF;  // Adler-32 check
  const TBytes raw = {1, 2, 3, 4, 5, 6, 7, 8};  // uncompressed bytes, no zlib header

  EXPECT_THROW(decompress(TBytes{}, -1), EZDecompressionError);
  EXPECT_THROW(decompress(raw, -1), EZDecompressionError);
  EXPECT_THROW(decompress(truncated, -1), EZDecompressionError);
  EXPECT_THROW(decompress(corrupt, -1), EZDecompressionError);
  // A frame that inflates to more than its vertices can hold raises.
  EXPECT_THROW(decompress(good, 4095), EZDecompressionError);
  // The same stream passes when the bound equals its inflated size, so the failure above comes
  // from the bound being one byte short.
  EXPECT_EQ(4096, decompress(good, 4096)->Size());
}

}  // namespace
