// Caching of animation frames: the compression of cached frames.
//
// A cached frame can be stored as one zlib stream (two-byte header, deflate
// data at level 9 with a 15-bit window, Adler-32 check), either of one vertex
// attribute or of a whole vertex buffer; the mesh buffer objects inflate it
// again before they upload the frame. The inflated content has no header or
// count:
// - one attribute: its values for all vertices in vertex order, tightly
//   packed, little-endian: 3 Singles (12 bytes) per vertex for positions,
//   normals, binormals and tangents, 2 Singles (8 bytes) for a texture
//   coordinate set, one TAlphaColor (4 bytes) for a colour set, byte or
//   float (a float colour is written as the integer colour of its set);
// - a whole buffer: the vertex buffer's bytes as they are (Size bytes).
#pragma once

#include <memory>

#include "lib/KorvaneBase.h"
#include "platform/graphics/MeshData.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Types.h"

namespace Korvane {

// Class-level operations only: no instance data.
class TAnimationFrameCompression {
 public:
  TAnimationFrameCompression() = delete;

  // Bytes per vertex that one attribute of AFormat takes in a frame stream.
  static Integer FrameAttributeSize(TVertexFormat AFormat);

  // A new stream filled by SetSourceStream, rewound.
  static std::unique_ptr<TMemoryStream> GetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer);
  // A new stream holding a copy of ASize bytes from AData, rewound.
  static std::unique_ptr<TMemoryStream> GetSourceStream(const void* AData, Int64 ASize);
  // Appends the attribute AFormat of every vertex of ABuffer to AStream,
  // then rewinds AStream. A buffer whose format is exactly that attribute
  // (and whose layout is therefore the frame layout) is written in one
  // block; any other buffer vertex by vertex.
  static void SetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer, TMemoryStream* AStream);
  // Appends ASize bytes from AData to AStream, then rewinds it. A negative
  // size, or no data for a positive one, raises EArgumentOutOfRangeException.
  static void SetSourceStream(const void* AData, Int64 ASize, TMemoryStream* AStream);

  // A new stream holding the compressed frame stream of one attribute, or of
  // ASize bytes; its position is at its end.
  static std::unique_ptr<TMemoryStream> Compress(TVertexFormat AFormat, const TVertexBuffer* ABuffer);
  static std::unique_ptr<TMemoryStream> Compress(const void* AData, Int64 ASize);

  // A new stream holding the inflated content of the zlib stream that
  // starts at AStream's position (a stream fresh from Compress must be
  // rewound first), rewound; AStream's position is not changed. Data that
  // is no zlib stream, is damaged or ends early raises EZDecompressionError.
  // AMaxSize bounds the inflated size where the caller knows it (a frame of
  // a known vertex count): a stream that would inflate to more raises
  // EZDecompressionError before more than AMaxSize bytes are made. Without
  // it the platform's default limit applies.
  static std::unique_ptr<TMemoryStream> Decompress(TMemoryStream* AStream, Int64 AMaxSize = -1);
};

}  // namespace Korvane
