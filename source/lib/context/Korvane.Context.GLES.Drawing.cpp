// TKorvaneContextOpenGLES: the primitive batch, where every mesh draw ends.
#include "lib/context/Korvane.Context.GLES.h"

#include <memory>

#include "lib/context/Korvane.Context.Rendering.h"
#include "platform/graphics/OpenGL.h"
#include "platform/rtl/Format.h"

namespace Korvane {

namespace {

// Location -1 is the default and means the format has no attribute; setOthers skips such an
// element instead of handing GL a bad location.
struct TAttribute {
  GLint Location = -1;
  GLint Components = 0;
  GLenum Type = GL_FLOAT;
  GLboolean Normalized = GL_FALSE;
};

// The fixed attribute location of each vertex format (the locations every
// program binds before linking).
TAttribute AttributeOf(TVertexFormat AFormat) {
  // The byte and float colours of one index share a location (Color0 and ColorF0 both use 2), so a
  // declaration should carry one of the two: with both, the later element overwrites the pointer
  // of the earlier. Byte colours are normalized, so 255 reaches the shader as 1.0.
  switch (AFormat) {
    case TVertexFormat::Vertex: return {0, 3, GL_FLOAT, GL_FALSE};
    case TVertexFormat::Normal: return {1, 3, GL_FLOAT, GL_FALSE};
    case TVertexFormat::Color0: return {2, 4, GL_UNSIGNED_BYTE, GL_TRUE};
    case TVertexFormat::Color1: return {3, 4, GL_UNSIGNED_BYTE, GL_TRUE};
    case TVertexFormat::Color2: return {4, 4, GL_UNSIGNED_BYTE, GL_TRUE};
    case TVertexFormat::Color3: return {5, 4, GL_UNSIGNED_BYTE, GL_TRUE};
    case TVertexFormat::ColorF0: return {2, 4, GL_FLOAT, GL_FALSE};
    case TVertexFormat::ColorF1: return {3, 4, GL_FLOAT, GL_FALSE};
    case TVertexFormat::ColorF2: return {4, 4, GL_FLOAT, GL_FALSE};
    case TVertexFormat::ColorF3: return {5, 4, GL_FLOAT, GL_FALSE};
    case TVertexFormat::TexCoord0: return {6, 2, GL_FLOAT, GL_FALSE};
    case TVertexFormat::TexCoord1: return {7, 2, GL_FLOAT, GL_FALSE};
    case TVertexFormat::TexCoord2: return {8, 2, GL_FLOAT, GL_FALSE};
    case TVertexFormat::TexCoord3: return {9, 2, GL_FLOAT, GL_FALSE};
    case TVertexFormat::BiNormal: return {10, 3, GL_FLOAT, GL_FALSE};
    case TVertexFormat::Tangent: return {11, 3, GL_FLOAT, GL_FALSE};
  }
  return {};
}

// ASetsLineWidth is written on every call and is true for the three line kinds only. A kind
// without a case of its own is drawn as triangles.
GLenum ModeOf(TKorvanePrimitivesKind AKind, bool& ASetsLineWidth) {
  ASetsLineWidth = false;
  switch (AKind) {
    case TKorvanePrimitivesKind::Points: return GL_POINTS;
    case TKorvanePrimitivesKind::Lines: ASetsLineWidth = true; return GL_LINES;
    case TKorvanePrimitivesKind::LineLoop: ASetsLineWidth = true; return GL_LINE_LOOP;
    case TKorvanePrimitivesKind::LineStrip: ASetsLineWidth = true; return GL_LINE_STRIP;
    case TKorvanePrimitivesKind::TriangleStrip: return GL_TRIANGLE_STRIP;
    case TKorvanePrimitivesKind::TriangleFan: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

// The instance attributes (locations 12-15) hold constant values of a
// single-instance draw. Draws without instances find them at their defaults
// (0, 0, 0, 1) again, as they were before any instance was drawn.
bool GInstanceAttributesSet = false;

// Reads the matrix as 16 consecutive Singles starting at m11 and gives row r to location 12 + r,
// so row 2 takes m[8] to m[11] into location 14. A constant value reaches the shader only while
// the array of that location is disabled.
void SetInstanceAttributes(const TMatrix3D& AMatrix) {
  const Single* m = &AMatrix.m11;
  for (GLuint row = 0; row < 4; ++row)
    GL.glVertexAttrib4f(12 + row, m[row * 4], m[row * 4 + 1], m[row * 4 + 2], m[row * 4 + 3]);
  GInstanceAttributesSet = true;
}

// The flag spares the four GL calls in the usual case, where no single-instance draw came before.
void ResetInstanceAttributes() {
  if (!GInstanceAttributesSet) return;
  for (GLuint location = 12; location < 16; ++location) GL.glVertexAttrib4f(location, 0, 0, 0, 1);
  GInstanceAttributesSet = false;
}

constexpr const char* SNoVertexData = "failed to draw buffer - vertex data not assigned";
constexpr const char* SDrawPrefix = "Exception in TKorvaneContextOpenGLES.DoDrawPrimitivesBatch(): ";

// A vertex source must hold every vertex the draw reads.
void CheckVertexBytes(int64_t AHave, Integer AVertexCount, int64_t AStride, const char* AWhat) {
  // Widened to 64 bits before multiplying: 100,000,000 vertices of 32 bytes need 3,200,000,000
  // bytes, which a 32-bit product could not hold. A negative count needs 0 bytes, and a source of
  // exactly the needed size passes.
  const int64_t need = static_cast<int64_t>(AVertexCount < 0 ? 0 : AVertexCount) * AStride;
  if (AHave < need)
    throw Exception::CreateFmt("failed to draw buffer - %s holds %d bytes, %d vertices of %d bytes need %d",
                               {AWhat, AHave, AVertexCount, AStride, need});
}

// What one draw changed and must put back, on every path.
struct TDrawState {
  TKorvaneContextOpenGLES* Context;
  // Null for a draw from the caller's memory; Restore then stops before the buffer clean-up.
  TMeshBufferObject* Cache = nullptr;
  // The context's own scratch block, reused from draw to draw; Restore frees it only when it has
  // grown beyond InflateBlockKeep.
  TBytes* InflateBlock = nullptr;
  TBufferObject* PositionBuffer = nullptr;  // bound position component
  bool StaticVerticesBound = false;
  // Position sets bit 0 and TexCoord0 bit 6, so a draw with just these two holds 65.
  Cardinal EnabledArrays = 0;  // bit per attribute location
  // Layered drawing.
  bool Layered = false;
  bool BlendWasOn = false;
  bool DepthTestWasOn = false;
  // The blend settings before a layered draw (only such a draw changes them).
  std::unique_ptr<TBlendSettings> SavedBlendings{};

  // Arrays must be enabled through here: one enabled directly with GL has no bit, and Restore
  // would leave it on for the next draw.
  void EnableArray(GLuint ALocation) {
    GL.glEnableVertexAttribArray(ALocation);
    EnabledArrays |= 1u << ALocation;
  }

  // Puts back what the draw changed; AFailed: the draw is being abandoned
  // (first errors win, so nothing here raises then).
  void Restore(bool AFailed) {
    if (Layered) {
      // Each flag is cleared before its work is done. Restore(false) can raise halfway, and the
      // catch block of the draw then calls Restore(true), which must not repeat what is already
      // put back.
      Layered = false;
      if (!BlendWasOn) Context->SetContextState(TContextState::csAlphaBlendOff);
      Context->SetBlendings(*SavedBlendings);
      Context->SetContextState(DepthTestWasOn ? TContextState::csZTestOn : TContextState::csZTestOff);
    }
    Context->CurrentLayeredMaterial = nullptr;
    // Shifts the mask down one location per step and stops as soon as no bit is left. The mask
    // ends at 0, so a second Restore disables nothing.
    for (GLuint location = 0; EnabledArrays != 0; ++location, EnabledArrays >>= 1)
      if (EnabledArrays & 1u) GL.glDisableVertexAttribArray(location);
    if (!Cache) return;
    // Swapping with an empty block gives the memory back, which clear() would not. This may happen
    // only after the draw calls, because GL reads inflated vertices straight from this block.
    if (InflateBlock && InflateBlock->capacity() > TKorvaneContextOpenGLES::InflateBlockKeep)
      TBytes().swap(*InflateBlock);
    if (StaticVerticesBound) {
      StaticVerticesBound = false;
      // An error while unbinding is dropped here, since the one that made the draw fail is what
      // the caller must see. On the normal path it goes out.
      if (AFailed) {
        try {
          Cache->UnbindStaticVertices();
        } catch (...) {
        }
      } else {
        Cache->UnbindStaticVertices();
        CheckGL();
      }
    }
    if (PositionBuffer) {
      // The member is emptied before Unbind, so a failure below does not lead to a second unbind
      // of the same buffer.
      TBufferObject* buffer = std::exchange(PositionBuffer, nullptr);
      if (buffer->Bound()) buffer->Unbind();
      if (!AFailed) CheckGL();
    }
    Context->CurrentCache = nullptr;
  }

  // Reports the first pending code and drains the rest, because glGetError hands out one at a time
  // and leftovers would be blamed on a later call.
  void CheckGL() const {
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR) return;
    while (glGetError() != GL_NO_ERROR) {
    }
    RaiseContextException(Context, SErrorInContextMethod,
                          {Format("DoDrawPrimitivesBatch: Error = %d", {static_cast<Integer>(code)})});
  }
};

}  // namespace

// Picks the vertex sources, points the attributes at them, then draws the base pass and one pass
// per layer material. With a cache set, its kind, line width and index buffer replace AKind, the
// default width and AIndices/AIndexCount; the vertex count, vertex size, index size and
// declaration still come from the caller.
void TKorvaneContextOpenGLES::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices,
                                                    const void* AIndices, const TVertexDeclaration& AVertexDeclaration,
                                                    Integer AVertexSize, Integer AVertexCount, Integer AIndexSize,
                                                    Integer AIndexCount) {
  // TDrawState has no destructor, so a new way out of the try block must call Restore itself or
  // throw an Exception, which the catch block turns into Restore(true).
  TDrawState state{this};
  // The first draw of the process gives draw buffer 0 the default blending
  // (GetBlendings does on its first call); the settings themselves are kept
  // only by a layered draw, the one kind of draw that changes them.
  if (!DefaultBlendingMade()) GetBlendings();
  if (!Descriptor().Valid()) return;
  TMeshBufferObject* cache = CurrentCache;
  state.Cache = cache;
  state.InflateBlock = &FInflateBlock;
  try {
    // With neither a cache nor vertices there is nothing to draw, and this counts as no error.
    // Restore still runs to drop the layered material.
    if (!cache && !AVertices) {
      state.Restore(false);
      return;
    }
    auto kind = static_cast<TKorvanePrimitivesKind>(AKind);
    Single lineWidth = 1.0f;
    // Source of all attributes but the position. Once a static buffer is bound it is null, and GL
    // takes the pointer as a byte offset into that buffer.
    const Byte* base = static_cast<const Byte*>(AVertices);
    const Byte* positionBase = base;
    Integer positionStride = AVertexSize;
    int64_t positionOffset = -1;  // -1: the declared offset of Vertex
    bool positionInBuffer = false;  // positionBase is an offset in a bound buffer

    // Captures by reference, so it works with whatever the branch has put into the position
    // variables by the time of the call; they must be set first.
    auto setPosition = [&] {
      int64_t offset = positionOffset;
      // A position source of its own sets the offset to 0. Otherwise the first Vertex element of
      // the declaration decides, and without such an element the offset is 0.
      if (offset < 0) {
        offset = 0;
        for (const TVertexElement& element : AVertexDeclaration)
          if (element.Format == TVertexFormat::Vertex) {
            offset = element.Offset;
            break;
          }
      }
      if (!positionBase && !positionInBuffer) throw Exception(SNoVertexData);
      GL.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, positionStride, positionBase + offset);
      state.EnableArray(0);
    };
    // Moves base to the cache's static buffer where there is one and otherwise falls back to the
    // caller's vertices, which may be null; setOthers then raises if it needs them.
    auto chooseStatic = [&] {
      if (cache->IsStaticBufferAvailable()) {
        const NativeInt size = cache->BindStaticVertices();
        // Set before the size check, so that Restore unbinds the buffer when the check raises.
        state.StaticVerticesBound = true;
        CheckVertexBytes(size, AVertexCount, AVertexSize, "the static vertex buffer");
        base = nullptr;
      } else {
        base = static_cast<const Byte*>(AVertices);
      }
    };
    auto setOthers = [&] {
      for (const TVertexElement& element : AVertexDeclaration) {
        if (element.Format == TVertexFormat::Vertex) continue;
        const TAttribute a = AttributeOf(element.Format);
        if (a.Location < 0) continue;
        // Tested per element and not up front, because a declaration with nothing but a position
        // never needs base.
        if (!base && !state.StaticVerticesBound) throw Exception(SNoVertexData);
        GL.glVertexAttribPointer(static_cast<GLuint>(a.Location), a.Components, a.Type, a.Normalized, AVertexSize,
                                 base + element.Offset);
        state.EnableArray(static_cast<GLuint>(a.Location));
      }
    };

    if (cache) {
      kind = cache->Kind();
      lineWidth = cache->LineWidth();
      if (cache->GetIsCompressed(TMeshBufferComponent::Vertex)) {
        // Separate positions are tightly packed: three 4-byte floats make 12 bytes a vertex,
        // whatever AVertexSize says about the other attributes.
        const int64_t expected = static_cast<int64_t>(AVertexCount < 0 ? 0 : AVertexCount) * 12;
        const int64_t got = cache->DecompressInto(TMeshBufferComponent::Vertex, FInflateBlock, expected);
        CheckVertexBytes(got, AVertexCount, 12, "the inflated position block");
        positionBase = FInflateBlock.data();
        positionOffset = 0;
        positionStride = 12;
        // Must come before chooseStatic. The inflated positions lie in client memory, and with a
        // vertex buffer bound GL would take their address as an offset into it.
        setPosition();
        chooseStatic();
        setOthers();
      } else if (cache->GetIsCompressed(TMeshBufferComponent::All)) {
        const int64_t expected = static_cast<int64_t>(AVertexCount < 0 ? 0 : AVertexCount) * AVertexSize;
        const int64_t got = cache->DecompressInto(TMeshBufferComponent::All, FInflateBlock, expected);
        CheckVertexBytes(got, AVertexCount, AVertexSize, "the inflated vertex block");
        // One inflated block serves all attributes. positionOffset stays -1, so the position is
        // found at its declared offset within the interleaved vertex.
        base = positionBase = FInflateBlock.data();
        setPosition();
        setOthers();
      } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
        TBufferObject* buffer = cache->GetComponent(TMeshBufferComponent::Vertex);
        if (!buffer) throw Exception("uncompressed vertex position framebuffer not available");
        const NativeInt size = buffer->Bind();
        // Recorded right after Bind, so the buffer is unbound even if one of the two size checks
        // below raises.
        state.PositionBuffer = buffer;
        if (size < 1) throw Exception("failed to draw buffer - buffer object empty");
        CheckVertexBytes(size, AVertexCount, 12, "the position buffer");
        positionBase = nullptr;
        positionInBuffer = true;
        positionOffset = 0;
        positionStride = 12;
        // glVertexAttribPointer remembers the buffer bound at this moment. The position therefore
        // keeps its own buffer although chooseStatic may bind another for the remaining
        // attributes.
        setPosition();
        chooseStatic();
        setOthers();
      } else if (cache->ComponentAvailable(TMeshBufferComponent::All)) {
        // Here the order is the reverse: position and other attributes share one source, so
        // chooseStatic has to settle base before the position copies it.
        chooseStatic();
        positionBase = base;
        positionInBuffer = state.StaticVerticesBound;
        setPosition();
        setOthers();
      } else {
        throw Exception("cache used, but no meshbuffer object found ...");
      }
    } else {
      setPosition();
      setOthers();
    }

    bool setsLineWidth = false;
    const GLenum mode = ModeOf(kind, setsLineWidth);
    if (setsLineWidth) glLineWidth(lineWidth);

    // Layers.
    auto* layered = dynamic_cast<TCustomLayeredMaterial*>(CurrentLayeredMaterial);
    // One base pass plus one per layer material: with 3 materials count is 4, and passes 1 to 3
    // use items 0 to 2.
    Integer count = 1;
    if (layered) {
      count = layered->GetMaterialsCount() + 1;
      const TContextStates states = CurrentStates();
      state.BlendWasOn = states.Contains(TContextState::csAlphaBlendOn);
      // The tracked states may hold neither csZTestOn nor csZTestOff; only then is GL itself
      // asked.
      state.DepthTestWasOn = states.Contains(TContextState::csZTestOn) ||
                             (!states.Contains(TContextState::csZTestOff) && glIsEnabled(GL_DEPTH_TEST));
      // Saved before Layered is set, because Restore dereferences it whenever Layered is true.
      state.SavedBlendings = std::make_unique<TBlendSettings>(GetBlendings());
      state.Layered = true;
      if (!state.BlendWasOn) SetContextState(TContextState::csAlphaBlendOff);
      SetBlendings(TBlendSettings{});
    }

    auto drawElements = [&](Integer ACount, const void* AIndexData) {
      if (InstanceCount() <= 0) {
        ResetInstanceAttributes();
        // With 16-bit indices and a count of 0 or less the vertices are drawn in stored order: a
        // count of 0 with 4 vertices as a triangle fan gives one quad.
        if (AIndexSize == 2) {
          if (ACount <= 0)
            glDrawArrays(mode, 0, AVertexCount);
          else
            glDrawElements(mode, ACount, GL_UNSIGNED_SHORT, AIndexData);
        } else if (AIndexSize == 4) {
          glDrawElements(mode, ACount, GL_UNSIGNED_INT, AIndexData);
        } else {
          throw Exception("DrawElements(2): invalid index size");
        }
        return;
      }
      if (const TMatrix3D* single = SingleInstance()) {
        // One instance: the same elements drawn once without instancing,
        // the instance attributes constant (arrays 12-15 stay disabled).
        GLenum type;
        // The index size is checked before the instance attributes are touched, so a bad size
        // leaves them as they were.
        if (AIndexSize == 2)
          type = GL_UNSIGNED_SHORT;
        else if (AIndexSize == 4)
          type = GL_UNSIGNED_INT;
        else {
          UnsetInstances();
          throw Exception("DrawElements(1): invalid index size");
        }
        SetInstanceAttributes(*single);
        glDrawElements(mode, ACount, type, AIndexData);
        UnsetInstances();
        return;
      }
      CreateInstanceBuffer();
      TBufferObject* instances = InstanceBuffer();
      instances->Bind();
      try {
        for (GLuint row = 0; row < 4; ++row) {
          const GLuint location = 12 + row;
          // One matrix takes 64 bytes, four rows of 16, which is also the stride. Row 2 is read at
          // InstanceOffset() + 32 into location 14.
          GL.glVertexAttribPointer(
              location, 4, GL_FLOAT, GL_FALSE, 64,
              reinterpret_cast<const void*>(static_cast<uintptr_t>(InstanceOffset()) + row * 16));
          // Divisor 1 advances the row once per instance instead of once per vertex.
          GL.glVertexAttribDivisor(location, 1);
          state.EnableArray(location);
        }
        GLenum type;
        if (AIndexSize == 2)
          type = GL_UNSIGNED_SHORT;
        else if (AIndexSize == 4)
          type = GL_UNSIGNED_INT;
        else
          throw Exception("DrawElements(1): invalid index size");
        GL.glDrawElementsInstanced(mode, ACount, type, AIndexData, InstanceCount());
      } catch (...) {
        // A divisor sticks to its location beyond this draw, so it goes back to 0 on the failing
        // path as well as on the normal one.
        for (GLuint location = 12; location < 16; ++location) GL.glVertexAttribDivisor(location, 0);
        instances->Unbind();
        UnsetInstances();
        throw;
      }
      for (GLuint location = 12; location < 16; ++location) GL.glVertexAttribDivisor(location, 0);
      instances->Unbind();
      UnsetInstances();
    };

    for (Integer k = 0; k < count; ++k) {
      TMaterial* layerMaterial = nullptr;
      if (k > 0) {
        // The base pass is drawn with the blending found on entry; the layers need it on to mix
        // with what is already there.
        if (!state.BlendWasOn) SetContextState(TContextState::csAlphaBlendOn);
        // Done once, since the later passes keep this state. With the depth test off, a layer is
        // not rejected by the depth the base pass wrote for the same geometry.
        if (k == 1) {
          SetContextState(TContextState::csZTestOff);
          TBlendSettings additive;
          // Source plus destination times (1 - source): 0.5 over 0.5 gives 0.5 + 0.25 = 0.75, so
          // values between 0 and 1 brighten without passing 1.
          additive.fill(TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
          SetBlendings(additive);
        }
        TCustomLayeredMaterialItem* item = layered->GetMaterialItem(this, k - 1);
        if (!item || !item->Material()) continue;
        layerMaterial = TMaterialSource::ValidMaterial(item->Material());
        ApplyMaterial(layerMaterial);
      }
      try {
        if (cache) {
          // Checked before the buffer is bound, as the byte size is divided by AIndexSize below.
          if (AIndexSize != 2 && AIndexSize != 4)
            throw Exception(InstanceCount() > 0 ? "DrawElements(1): invalid index size"
                                                : "DrawElements(2): invalid index size");
          const NativeInt bytes = cache->BindStaticIndices();
          try {
            // The index count comes from the buffer: 600 bytes of 2-byte indices are 300. The null
            // pointer means offset 0 in the bound index buffer, and an empty buffer draws nothing.
            if (bytes > 0) drawElements(static_cast<Integer>(bytes / AIndexSize), nullptr);
          } catch (...) {
            try {
              cache->UnbindStaticIndices();
            } catch (...) {
            }
            throw;
          }
          cache->UnbindStaticIndices();
        } else {
          // A null index block is only fine where no index is read.
          if (!AIndices && AIndexCount > 0 && (AIndexSize == 2 || AIndexSize == 4))
            throw Exception("failed to draw buffer - index data not assigned");
          drawElements(AIndexCount, AIndices);
        }
      } catch (...) {
        // Runs on both ways out of a pass; for the base pass layerMaterial is still null.
        ResetMaterial(layerMaterial);
        throw;
      }
      ResetMaterial(layerMaterial);
    }

    if (mode == GL_LINES) glLineWidth(1.0f);
    // Also covers the passes that never reached drawElements, such as those with an empty index
    // buffer.
    UnsetInstances();
    state.Restore(false);
  } catch (const Exception& E) {
    // Safe to run after a Restore(false) that raised, because that one cleared each flag before
    // acting on it.
    state.Restore(true);
    UnsetInstances();
    throw Exception(SDrawPrefix + E.Message());
  }
}

}  // namespace Korvane
