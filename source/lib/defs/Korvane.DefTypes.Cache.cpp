/*
 * Turns animation frame data into zlib streams and back. An attribute request takes one of two
 * paths: memory already in frame layout goes straight to the stream or compressor, while other
 * buffers are first gathered into a temporary byte array. Raw blocks skip gathering and only have
 * their pointer and size checked. Source and inflated streams are handed back at position 0,
 * compressed ones at their end, so the caller must rewind between Compress and Decompress. Nothing
 * is kept between calls.
 */
#include "lib/defs/Korvane.DefTypes.Cache.h"

#include <cstring>
#include <span>

#include "platform/graphics/Colors.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ZLib.h"

namespace Korvane {

namespace {

// Cached frames are compressed at the highest level.
constexpr int FrameCompressionLevel = 9;

// Has to run before CompressBlock, whose cast to size_t would turn a negative size into a huge
// length. A null pointer with size 0 passes as an empty block.
void CheckBlock(const void* AData, Int64 ASize) {
  if (ASize < 0) throw EArgumentOutOfRangeException::CreateFmt("Invalid frame size %d", {ASize});
  if (ASize > 0 && !AData) throw EArgumentOutOfRangeException("Frame data missing");
}

// The colour set of a byte or float colour format, -1 for other formats.
int ColorSet(TVertexFormat AFormat) {
  switch (AFormat) {
    case TVertexFormat::Color0:
    case TVertexFormat::ColorF0:
      return 0;
    case TVertexFormat::Color1:
    case TVertexFormat::ColorF1:
      return 1;
    case TVertexFormat::Color2:
    case TVertexFormat::ColorF2:
      return 2;
    case TVertexFormat::Color3:
    case TVertexFormat::ColorF3:
      return 3;
    default:
      return -1;
  }
}

// Whether the buffer's memory is already the frame layout of AFormat: the
// buffer holds exactly that attribute, of the size the frame writes.
bool IsFrameLayout(TVertexFormat AFormat, const TVertexBuffer* ABuffer) {
  // The size test matters for float colours: such a buffer can match the format, but its vertices
  // are wider than the 4-byte integer colour a frame stores, so it must be converted.
  return ABuffer->Format() == TVertexFormats{AFormat} &&
         ABuffer->VertexSize() == TAnimationFrameCompression::FrameAttributeSize(AFormat);
}

// The frame bytes of one attribute of every vertex, appended to AOut.
void AppendAttribute(TVertexFormat AFormat, const TVertexBuffer* ABuffer, TBytes& AOut) {
  const Integer size = TAnimationFrameCompression::FrameAttributeSize(AFormat);
  const Integer count = ABuffer->Length();
  // A format without a frame size adds nothing, which gives an empty frame rather than an error.
  if (size == 0 || count == 0) return;
  const size_t start = AOut.size();
  // Both factors are widened before multiplying, since 12 bytes times 200,000,000 vertices would
  // overflow a 32-bit Integer. The write pointer is taken only afterwards, because resizing can
  // move the storage.
  AOut.resize(start + static_cast<size_t>(size) * static_cast<size_t>(count));
  Byte* p = AOut.data() + start;
  const int set = ColorSet(AFormat);
  if (set >= 0) {
    // The platform's accessor gives the integer colour of either kind.
    for (Integer i = 0; i < count; ++i, p += 4) {
      const TAlphaColor c = ABuffer->Color(set, i);
      std::memcpy(p, &c, 4);
    }
    return;
  }
  if (!ABuffer->HasAttribute(AFormat)) return;  // absent attributes read as zero
  const Byte* src = ABuffer->Buffer() + ABuffer->AttributeOffset(AFormat);
  const size_t stride = static_cast<size_t>(ABuffer->VertexSize());
  // With 12-byte positions followed by 8-byte texture coordinates, the stride is 20: TexCoord0 is
  // read at offsets 12, 32, 52 and written at 0, 8, 16.
  for (Integer i = 0; i < count; ++i, p += size, src += stride) std::memcpy(p, src, static_cast<size_t>(size));
}

// Existing content is kept wherever the position stood. The rewind goes to the start of the whole
// stream, not of the new block, so a reader meets older bytes first.
void AppendAndRewind(TMemoryStream* AStream, const void* AData, Int64 ASize) {
  AStream->Seek(0, soEnd);
  if (ASize > 0) AStream->WriteBuffer(AData, ASize);
  AStream->SetPosition(0);
}

// Does no checking of its own; callers validate the block or take it from a buffer.
std::unique_ptr<TMemoryStream> CompressBlock(const void* AData, Int64 ASize) {
  TBytes packed = ZCompress(std::span(static_cast<const uint8_t*>(AData), static_cast<size_t>(ASize)),
                            FrameCompressionLevel);
  auto result = std::make_unique<TBytesStream>(std::move(packed));
  result->Seek(0, soEnd);
  return result;
}

}  // namespace

Integer TAnimationFrameCompression::FrameAttributeSize(TVertexFormat AFormat) {
  switch (AFormat) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent:
      return 12;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3:
      return 8;
    default:
      return ColorSet(AFormat) >= 0 ? 4 : 0;
  }
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::GetSourceStream(TVertexFormat AFormat,
                                                                          const TVertexBuffer* ABuffer) {
  auto result = std::make_unique<TMemoryStream>();
  SetSourceStream(AFormat, ABuffer, result.get());
  return result;
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::GetSourceStream(const void* AData, Int64 ASize) {
  auto result = std::make_unique<TMemoryStream>();
  SetSourceStream(AData, ASize, result.get());
  return result;
}

void TAnimationFrameCompression::SetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer,
                                                 TMemoryStream* AStream) {
  // Must precede IsFrameLayout, which dereferences the buffer.
  if (!ABuffer) throw EArgumentNilException("Frame source buffer missing");
  if (IsFrameLayout(AFormat, ABuffer)) {
    AppendAndRewind(AStream, ABuffer->Buffer(), ABuffer->Size());
    return;
  }
  // Gathering first means the stream receives a single write and stays untouched if gathering
  // throws.
  TBytes bytes;
  AppendAttribute(AFormat, ABuffer, bytes);
  AppendAndRewind(AStream, bytes.data(), static_cast<Int64>(bytes.size()));
}

void TAnimationFrameCompression::SetSourceStream(const void* AData, Int64 ASize, TMemoryStream* AStream) {
  CheckBlock(AData, ASize);
  AppendAndRewind(AStream, AData, ASize);
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Compress(TVertexFormat AFormat,
                                                                   const TVertexBuffer* ABuffer) {
  if (!ABuffer) throw EArgumentNilException("Frame source buffer missing");
  // Compresses directly from the buffer's memory, saving the temporary copy made below.
  if (IsFrameLayout(AFormat, ABuffer)) return CompressBlock(ABuffer->Buffer(), ABuffer->Size());
  TBytes bytes;
  AppendAttribute(AFormat, ABuffer, bytes);
  return CompressBlock(bytes.data(), static_cast<Int64>(bytes.size()));
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Compress(const void* AData, Int64 ASize) {
  CheckBlock(AData, ASize);
  return CompressBlock(AData, ASize);
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Decompress(TMemoryStream* AStream, Int64 AMaxSize) {
  if (!AStream) throw EArgumentNilException("Compressed frame stream missing");
  const Int64 position = AStream->Position();
  // A position at or past the end counts as no input instead of a negative length. With size 500
  // and position 120, the 380 bytes from offset 120 are inflated.
  const Int64 available = AStream->Size() > position ? AStream->Size() - position : 0;
  const auto* data = static_cast<const uint8_t*>(AStream->Memory());
  // Inflated straight from the stream's memory into the result's.
  TBytes inflated = ZDecompress(std::span(available > 0 ? data + position : data, static_cast<size_t>(available)),
                                AMaxSize >= 0 ? AMaxSize : ZDefaultMaxOutputSize);
  return std::make_unique<TBytesStream>(std::move(inflated));
}

}  // namespace Korvane
