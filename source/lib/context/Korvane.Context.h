// The GPU context module. For now it holds the primitive kinds that mesh
// buffer objects and mesh definitions carry; the context classes join it.
#pragma once

#include "lib/KorvaneBase.h"

namespace Korvane {

// How the vertices of a draw are assembled.
enum class TKorvanePrimitivesKind { Points, Lines, Triangles, LineLoop, LineStrip, TriangleStrip, TriangleFan };

}  // namespace Korvane
