// Drawing through the framework's OpenGL context on llvmpipe: client blocks,
// mesh buffer objects (static buffers, compressed frames), instancing,
// layered materials, and what a failed draw leaves behind. Results are the
// pixels of the context's frame buffer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DrawGLFixtures.h"
#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/defs/Korvane.DefTypes.Cache.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

// Opaque black, the colour SetUp clears the frame to. Pixels are compared exactly, alpha included,
// so the FF in the top byte matters as much as the three colour bytes.
constexpr TAlphaColor Background = 0xFF000000;
// Failing draws are expected to raise messages that begin with this text. Some tests compare the
// whole message and others only look for a part after it, so a change of wording in the context
// breaks both kinds.
constexpr const char* Prefix = "Exception in TKorvaneContextOpenGLES.DoDrawPrimitivesBatch(): ";

// Positions and white byte colours; 16 bytes a vertex.
struct TVertex {
  // Three floats take bytes 0 to 11 and the colour bytes 12 to 15. Declaration repeats these
  // offsets, and the literal sizes further down (32 for two vertices, 64 for four) count on 16
  // bytes a vertex, so a new field has to be carried into all of them.
  float X, Y, Z;
  uint32_t Color;
};
const TVertexDeclaration Declaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Color0, 12}};

// A quad from x0 to x1 over the whole height.
std::vector<TVertex> Quad(float AX0, float AX1) {
  // The corners run lower left, lower right, upper right, upper left. ColorVertexCode passes
  // positions on without a projection, so x from -1 to 1 spans the 8 columns at 0.25 each:
  // Quad(-0.25f, 0.25f) covers columns 3 and 4, Quad(-1, 0) columns 0 to 3.
  return {{AX0, -1, 0, 0xFFFFFFFF}, {AX1, -1, 0, 0xFFFFFFFF}, {AX1, 1, 0, 0xFFFFFFFF}, {AX0, 1, 0, 0xFFFFFFFF}};
}
// Splits the quad along the diagonal from lower left to upper right: (0, 1, 2) is the lower right
// half and (0, 2, 3) the upper left. The six 16-bit entries match the defaults of Draw, index size
// 2 and count 6.
const uint16_t QuadIndices[] = {0, 1, 2, 0, 2, 3};

// The columns of the first row that hold AColor, as a string of 0 and 1.
std::string Columns(const std::vector<TAlphaColor>& APixels, Integer AWidth, TAlphaColor AColor) {
  std::string result;
  // Only row 0 is read, which is enough for shapes that span the whole height. Any colour other
  // than an exact match counts as 0, so a wrongly tinted column looks the same as an empty one.
  for (Integer x = 0; x < AWidth; ++x) result += APixels[static_cast<size_t>(x)] == AColor ? '1' : '0';
  return result;
}

struct TDrawTest : testing::Test {
  // The order of the members matters: C refers into T, and Material is built from Shaders. Members
  // are constructed in order of declaration, so moving T or Shaders down would use them before
  // they exist.
  TTextureContext T{8, 8};
  TKorvaneContextOpenGLES& C = *T.Context;
  const TColorShaders& Shaders = TColorShaders::Get();
  TObjectPtr<TTintMaterial> Material{FinishConstruction(new TTintMaterial(Shaders.VS, Shaders.PS))};

  void SetUp() override {
    ASSERT_TRUE(C.BeginSceneRendering());
    // With blending off a draw replaces what is there, so the expected colours are the plain
    // tints, and with all faces drawn the winding of a test's triangles does not matter.
    C.SetContextStates({TContextState::csZTestOn, TContextState::csAllFace, TContextState::csAlphaBlendOff});
    C.Clear(Background);
  }
  void TearDown() override {
    C.EndSceneRendering();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
  }

  // AVertexCount is given apart from the vector, so Draw({}, 4) asks for four vertices without
  // supplying any; they then have to come from the mesh in CurrentCache. The index pointer is
  // QuadIndices in every call, also when a mesh brings its own indices. Without AMaterial the
  // fixture's Material draws.
  void Draw(const std::vector<TVertex>& AVertices, Integer AVertexCount, Integer AIndexSize = 2,
            Integer AIndexCount = 6, TMaterial* AMaterial = nullptr) {
    C.DrawPrimitives(TPrimitivesKind::Triangles, AVertices.data(), QuadIndices, Declaration, sizeof(TVertex),
                     AVertexCount, AIndexSize, AIndexCount, AMaterial ? AMaterial : Material.get(), 1);
  }

  std::vector<TAlphaColor> Frame() {
    // The scene is closed for the read-back and opened again, so the test can go on drawing and
    // TearDown has a scene to end. Nothing is cleared here: a test that wants an empty frame for
    // its next draw calls Clear itself.
    C.EndSceneRendering();
    std::vector<TAlphaColor> pixels = Pixels(&C);
    EXPECT_TRUE(C.BeginSceneRendering());
    return pixels;
  }

  // What every draw leaves: the pinned GL state and the consumed inputs.
  void ExpectCleanState() {
    EXPECT_EQ(0, GLInteger(GL_CURRENT_PROGRAM));
    EXPECT_FALSE(AnyArrayEnabled());
    EXPECT_EQ(0, GLInteger(GL_ARRAY_BUFFER_BINDING));
    EXPECT_EQ(0, GLInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING));
    // The cache, the layered material and the instances are inputs for a single draw. A test that
    // draws the same mesh twice must therefore assign CurrentCache again before the second draw.
    EXPECT_EQ(nullptr, C.CurrentCache);
    EXPECT_EQ(nullptr, C.CurrentLayeredMaterial);
    EXPECT_EQ(0, C.InstanceCount());
  }

  // A mesh buffer object that is its own static buffer, with the quad's
  // interleaved vertices and indices.
  TMeshBufferObject* StaticMesh(const std::vector<TVertex>& AVertices) {
    TMeshBufferObject* mesh = TMeshBufferObject::Create(nullptr);
    // Being its own static buffer, the mesh needs no second object for vertices and indices. The
    // caller owns the returned pointer; the tests put it in a TObjectPtr.
    mesh->SetStaticBuffer(mesh);
    mesh->PushData(TMeshBufferComponent::All, AVertices.data(),
                   static_cast<NativeInt>(AVertices.size() * sizeof(TVertex)));
    mesh->PushData(TMeshBufferComponent::Indices, QuadIndices, sizeof(QuadIndices));
    return mesh;
  }
};

TEST_F(TDrawTest, ClientBlocksDrawIndexedAndAsArrays) {
  Material->Tint = 0xFFFF0000;
  Draw(Quad(-1, 0), 4);
  ExpectCleanState();
  EXPECT_EQ("11110000", Columns(Frame(), 8, 0xFFFF0000));
  EXPECT_EQ(1, Material->Applied);
  // 16-bit indices with a count of 0 draw the vertices as an array: the
  // four vertices as two triangles (0, 1, 2) and (3, ...) leave the strip's
  // second half, so only the lower right triangle of the right quad shows.
  Material->Tint = 0xFF00FF00;
  // Corners (0, -1), (1, -1) and (1, 1) cover the right half of the frame below the diagonal. The
  // index count of 0 in the next call makes the draw take these three vertices in order, although
  // an index pointer is still passed.
  const std::vector<TVertex> triangle{{0, -1, 0, 0xFFFFFFFF}, {1, -1, 0, 0xFFFFFFFF}, {1, 1, 0, 0xFFFFFFFF}};
  Draw(triangle, 3, 2, 0);
  const std::vector<TAlphaColor> pixels = Frame();
  // Rows come top first, so index 63 is row 7, column 7, the bottom right pixel. Index 4 below is
  // row 0, column 4, which lies above the triangle's diagonal and right of the red quad from the
  // first draw, so it must still hold the background.
  EXPECT_EQ(0xFF00FF00u, pixels[8 * 7 + 7]) << "lower right";
  EXPECT_EQ(Background, pixels[4]) << "upper left of the right half";
  ExpectCleanState();
}

TEST_F(TDrawTest, StaticBuffersDrawInstancedIntoTheFrameBuffer) {
  // One narrow quad at the centre, drawn twice, moved left and right.
  TObjectPtr<TMeshBufferObject> mesh(StaticMesh(Quad(-0.25f, 0.25f)));
  // The quad covers -0.25 to 0.25. Moved by -0.5 it covers -0.75 to -0.25, which is columns 1 and
  // 2; moved by 0.5 it covers columns 5 and 6. Together that gives 01100110.
  const TMatrix3D instances[2] = {TMatrix3D::CreateTranslation(TPoint3D{-0.5f, 0, 0}),
                                  TMatrix3D::CreateTranslation(TPoint3D{0.5f, 0, 0})};
  Material->Tint = 0xFF0000FF;
  Material->Instanced = true;
  C.CurrentCache = mesh.get();
  C.SetInstances(2, instances);
  Draw({}, 4);
  ExpectCleanState();
  EXPECT_FALSE(mesh->GetComponent(TMeshBufferComponent::All)->Bound());
  EXPECT_FALSE(mesh->GetComponent(TMeshBufferComponent::Indices)->Bound());
  EXPECT_EQ("01100110", Columns(Frame(), 8, 0xFF0000FF));

  // Without instancing the same mesh draws once at the centre.
  Material->Instanced = false;
  // The earlier two copies are still in the frame and have to go before the single quad is
  // checked. It lies at columns 3 and 4, where neither copy was.
  C.Clear(Background);
  C.CurrentCache = mesh.get();
  Draw({}, 4);
  EXPECT_EQ("00011000", Columns(Frame(), 8, 0xFF0000FF));
  ExpectCleanState();
}

TEST_F(TDrawTest, OneInstanceDrawsAtItsMatrixAndLeavesNoMatrixBehind) {
  TObjectPtr<TMeshBufferObject> mesh(StaticMesh(Quad(-0.25f, 0.25f)));
  const TMatrix3D right = TMatrix3D::CreateTranslation(TPoint3D{0.5f, 0, 0});
  Material->Tint = 0xFF0000FF;
  Material->Instanced = true;
  // One instance is tried with vertices from the mesh and again with vertices from client memory,
  // as both must honour the matrix. Moved by 0.5 the quad covers 0.25 to 0.75, columns 5 and 6.
  for (const bool fromCache : {true, false}) {
    C.Clear(Background);
    C.SetInstances(1, &right);
    if (fromCache) {
      C.CurrentCache = mesh.get();
      Draw({}, 4);
    } else {
      Draw(Quad(-0.25f, 0.25f), 4);
    }
    ExpectCleanState();
    EXPECT_EQ("00000110", Columns(Frame(), 8, 0xFF0000FF)) << fromCache;
  }
  // A draw without instances reads the instance attributes at their
  // defaults again (all columns (0, 0, 0, 1): every vertex at one point, so
  // nothing shows), not the last instance's matrix.
  C.Clear(Background);
  // Material->Instanced is still true, so the shader multiplies by a_ModelMatrix although no
  // instances were set for this draw. Had the last matrix stayed in the attributes, columns 5 and
  // 6 would light up again.
  Draw(Quad(-0.25f, 0.25f), 4);
  EXPECT_EQ("00000000", Columns(Frame(), 8, 0xFF0000FF));
  ExpectCleanState();
}

TEST_F(TDrawTest, StaticIndexDataThatIsEmptyDrawsNothing) {
  TObjectPtr<TMeshBufferObject> mesh(TMeshBufferObject::Create(nullptr));
  mesh->SetStaticBuffer(mesh.get());
  const std::vector<TVertex> quad = Quad(-1, 1);
  // Only the vertices are pushed, 4 of 16 bytes, and no indices. The mesh is its own static
  // buffer, so its missing index data decides the outcome and the indices that Draw passes are not
  // used in its place.
  mesh->PushData(TMeshBufferComponent::All, quad.data(), 64);
  C.CurrentCache = mesh.get();
  Draw(quad, 4);
  EXPECT_EQ("00000000", Columns(Frame(), 8, 0xFFFFFFFF)) << "even though indices were passed";
  ExpectCleanState();
}

TEST_F(TDrawTest, ACompressedFrameGivesThePositionsAndTheStaticBufferTheRest) {
  TObjectPtr<TMeshBufferObject> statics(StaticMesh(Quad(-1, -0.5f)));
  // The frame is created with statics as its static buffer. That quad covers columns 0 and 1 only,
  // so a draw that took the positions from there instead of from the frame would show 11000000.
  TObjectPtr<TMeshBufferObject> frame(TMeshBufferObject::Create(statics.get()));
  // The frame moves the quad to the right half.
  std::unique_ptr<TVertexBuffer> positions(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex}, 4));
  const std::vector<TVertex> moved = Quad(0, 1);
  for (Integer i = 0; i < 4; ++i) positions->SetVertices(i, {moved[i].X, moved[i].Y, moved[i].Z});
  // Only positions are compressed; the colour still comes from the white vertices of statics and
  // is tinted yellow. release() gives up the unique_ptr's ownership, so the stream is in the
  // mesh's hands from here on.
  frame->SetCompressed(TMeshBufferComponent::Vertex,
                       TAnimationFrameCompression::Compress(TVertexFormat::Vertex, positions.get()).release());
  Material->Tint = 0xFFFFFF00;
  C.CurrentCache = frame.get();
  Draw({}, 4);
  EXPECT_EQ("00001111", Columns(Frame(), 8, 0xFFFFFF00));
  ExpectCleanState();
  EXPECT_TRUE(frame->GetIsCompressed(TMeshBufferComponent::Vertex)) << "the frame stays compressed";

  // A frame of the whole interleaved block, and one with a position buffer.
  C.Clear(Background);
  TObjectPtr<TMeshBufferObject> whole(TMeshBufferObject::Create(statics.get()));
  const std::vector<TVertex> left = Quad(-1, 0);
  // This block holds positions and colours together, 4 vertices of 16 bytes. Its quad covers the
  // left half, so the result cannot be mistaken for the right half drawn before.
  whole->SetCompressed(TMeshBufferComponent::All,
                       TAnimationFrameCompression::Compress(left.data(), 64).release());
  C.CurrentCache = whole.get();
  Draw({}, 4);
  EXPECT_EQ("11110000", Columns(Frame(), 8, 0xFFFFFF00));
  C.Clear(Background);
  TObjectPtr<TMeshBufferObject> positioned(TMeshBufferObject::Create(statics.get()));
  positioned->PushData(TMeshBufferComponent::Vertex, positions.get());
  C.CurrentCache = positioned.get();
  Draw({}, 4);
  EXPECT_EQ("00001111", Columns(Frame(), 8, 0xFFFFFF00));
  EXPECT_FALSE(positioned->GetComponent(TMeshBufferComponent::Vertex)->Bound());
  ExpectCleanState();
}

TEST_F(TDrawTest, AFailedDrawCleansUpOnEveryPath) {
  const std::vector<TVertex> quad = Quad(-1, 1);
  TObjectPtr<TMeshBufferObject> statics(StaticMesh(quad));
  std::unique_ptr<TVertexBuffer> two(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex}, 2));
  // Forty equal bytes that are no valid compressed stream. The case built from them expects the
  // decompressor's own message, carried behind Prefix.
  const TBytes garbage(40, 0x5A);
  struct Case {
    std::string Name;
    // A function rather than a mesh, so that each case builds its object inside the loop and the
    // TObjectPtr there frees it before the next case starts.
    std::function<TMeshBufferObject*()> Make;  // nullptr: no cache
    // 2 fits QuadIndices and lets the draw get as far as the fault in the mesh; 1 is refused as an
    // index size and is the fault itself.
    Integer IndexSize;
    Integer Instances;
    // Looked for anywhere in the raised text, while Prefix has to stand at its start.
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"no component", [&] { return TMeshBufferObject::Create(statics.get()); }, 2, 0,
       "cache used, but no meshbuffer object found ..."},
      {"empty position buffer",
       [&] {
         TMeshBufferObject* m = TMeshBufferObject::Create(statics.get());
         // Asking for the component is what brings it into being, empty. That alone separates this
         // case from the one before it, and the expected error changes from no object found to an
         // empty one.
         m->GetComponent(TMeshBufferComponent::Vertex);
         return m;
       },
       2, 0, "failed to draw buffer - buffer object empty"},
      {"short position buffer",
       [&] {
         TMeshBufferObject* m = TMeshBufferObject::Create(statics.get());
         // The buffer two holds 2 positions of 12 bytes, 24 in all, while the draw asks for 4, or
         // 48 bytes. The case after this one puts the same two positions through compression, so
         // the length only shows once they are inflated.
         m->PushData(TMeshBufferComponent::Vertex, two.get());
         return m;
       },
       2, 0, "failed to draw buffer - the position buffer holds 24 bytes, 4 vertices of 12 bytes need 48"},
      {"short inflated frame",
       [&] {
         TMeshBufferObject* m = TMeshBufferObject::Create(statics.get());
         m->SetCompressed(TMeshBufferComponent::Vertex,
                          TAnimationFrameCompression::Compress(TVertexFormat::Vertex, two.get()).release());
         return m;
       },
       2, 0, "failed to draw buffer - the inflated position block holds 24 bytes, 4 vertices of 12 bytes need 48"},
      {"damaged frame",
       [&] {
         TMeshBufferObject* m = TMeshBufferObject::Create(statics.get());
         auto* s = new TMemoryStream();
         s->WriteBuffer(garbage.data(), 40);
         m->SetCompressed(TMeshBufferComponent::All, s);
         return m;
       },
       2, 0, "incorrect header check"},
      {"oversized frame",
       [&] {
         TMeshBufferObject* m = TMeshBufferObject::Create(statics.get());
         // The four vertices asked for need 4 x 16 = 64 bytes, and inflating is limited to that. A
         // block of 1000 bytes must fail at the limit and not be unpacked in full.
         const TBytes big(1000, 1);
         m->SetCompressed(TMeshBufferComponent::All, TAnimationFrameCompression::Compress(big.data(), 1000).release());
         return m;
       },
       2, 0, "Decompressed data exceeds the limit of 64 bytes"},
      {"byte indices", [&] { return static_cast<TMeshBufferObject*>(nullptr); }, 1, 0,
       "DrawElements(2): invalid index size"},
      {"byte indices, instanced", [&] { return static_cast<TMeshBufferObject*>(nullptr); }, 1, 2,
       "DrawElements(1): invalid index size"},
      {"byte indices, one instance", [&] { return static_cast<TMeshBufferObject*>(nullptr); }, 1, 1,
       "DrawElements(1): invalid index size"},
      {"byte indices with a cache", [&] { return StaticMesh(quad); }, 1, 0, "DrawElements(2): invalid index size"},
  };
  const TMatrix3D instances[2] = {TMatrix3D::Identity(), TMatrix3D::Identity()};
  const TBlendSettings blendings = C.GetBlendings();
  for (const Case& c : cases) {
    // Cases without a mesh leave this null, so their draw uses the client blocks. statics is
    // declared before the loop and outlives the meshes that refer to it.
    TObjectPtr<TMeshBufferObject> mesh(c.Make());
    C.CurrentCache = mesh.get();
    if (c.Instances > 0) C.SetInstances(c.Instances, instances);
    std::string message = "(nothing raised)";
    try {
      Draw(quad, 4, c.IndexSize);
    } catch (const Exception& E) {
      message = E.Message();
    }
    // A find result of 0 means the message starts with Prefix. The placeholder "(nothing raised)"
    // does not, so a draw that wrongly succeeds fails here too.
    EXPECT_EQ(0u, message.find(Prefix)) << c.Name << ": " << message;
    if (!c.Message.empty()) {
      EXPECT_NE(std::string::npos, message.find(c.Message)) << c.Name << ": " << message;
    }
    ExpectCleanState();
    EXPECT_EQ(blendings, C.GetBlendings()) << c.Name;
    if (mesh) {
      // ComponentAvailable is asked first because GetComponent would create a component that the
      // case never had.
      for (auto component : {TMeshBufferComponent::Vertex, TMeshBufferComponent::All})
        if (mesh->ComponentAvailable(component)) {
          EXPECT_FALSE(mesh->GetComponent(component)->Bound()) << c.Name;
        }
    }
    for (auto component : {TMeshBufferComponent::All, TMeshBufferComponent::Indices})
      EXPECT_FALSE(statics->GetComponent(component)->Bound()) << c.Name;
  }
  // Missing client blocks raise instead of letting the driver read address 0.
  for (const bool noIndices : {false, true}) {
    const std::vector<TVertex> none;
    try {
      C.DrawPrimitives(TPrimitivesKind::Triangles, noIndices ? quad.data() : nullptr, noIndices ? nullptr : QuadIndices,
                       Declaration, sizeof(TVertex), 4, 2, 6, Material.get(), 1);
      if (noIndices) ADD_FAILURE() << "drew without indices";
    } catch (const Exception& E) {
      EXPECT_EQ(std::string(Prefix) + "failed to draw buffer - index data not assigned", E.Message());
    }
    ExpectCleanState();
  }
  {
    // A position buffer but no static buffer and no client block for the
    // colours.
    TObjectPtr<TMeshBufferObject> positions(TMeshBufferObject::Create(nullptr));
    std::unique_ptr<TVertexBuffer> four(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex}, 4));
    // Four positions give the 48 bytes the draw needs, so the size check has nothing to object to.
    // What is missing is a source for the colours, and that is the error expected.
    positions->PushData(TMeshBufferComponent::Vertex, four.get());
    C.CurrentCache = positions.get();
    try {
      Draw({}, 4);
      ADD_FAILURE();
    } catch (const Exception& E) {
      EXPECT_EQ(std::string(Prefix) + "failed to draw buffer - vertex data not assigned", E.Message());
    }
    ExpectCleanState();
  }
  // The static buffer's own check.
  TObjectPtr<TMeshBufferObject> shortStatic(TMeshBufferObject::Create(nullptr));
  // 32 bytes are two vertices. The frame built on this buffer has all 64 bytes itself, so the
  // error can only come from the check of the static buffer, which its text also names.
  shortStatic->PushData(TMeshBufferComponent::All, quad.data(), 32);
  TObjectPtr<TMeshBufferObject> frame(TMeshBufferObject::Create(shortStatic.get()));
  frame->PushData(TMeshBufferComponent::All, quad.data(), 64);
  C.CurrentCache = frame.get();
  try {
    Draw(quad, 4);
    ADD_FAILURE() << "a static buffer of 2 vertices drew 4";
  } catch (const Exception& E) {
    EXPECT_EQ(std::string(Prefix) +
                  "failed to draw buffer - the static vertex buffer holds 32 bytes, 4 vertices of 16 bytes need 64",
              E.Message());
  }
  EXPECT_FALSE(shortStatic->GetComponent(TMeshBufferComponent::All)->Bound());
  ExpectCleanState();

  // The same static mesh draws again after all that.
  C.CurrentCache = statics.get();
  Material->Tint = 0xFFFFFFFF;
  Draw(quad, 4);
  EXPECT_EQ("11111111", Columns(Frame(), 8, 0xFFFFFFFF));

  // While a form is designed the failure is swallowed, and still cleaned up.
  TObjectPtr<TMeshBufferObject> empty(TMeshBufferObject::Create(statics.get()));
  C.CurrentCache = empty.get();
  // The flag is global. Left at 1 it would swallow the exceptions that later tests wait for, so it
  // is set for one draw and put back at once; EXPECT_NO_THROW does not leave the test on failure,
  // so the reset is reached.
  DesigningFlag = 1;
  EXPECT_NO_THROW(Draw(quad, 4));
  DesigningFlag = 0;
  ExpectCleanState();
}

TEST_F(TDrawTest, LineWidthGoesBackAfterLinesOnly) {
  TObjectPtr<TMeshBufferObject> mesh(StaticMesh(Quad(-0.5f, 0.5f)));
  mesh->SetLineWidth(3);
  for (auto kind : {TKorvanePrimitivesKind::Lines, TKorvanePrimitivesKind::LineStrip}) {
    // The line strip leaves a width of 3 behind, so each round starts from 1. The mesh's own kind
    // decides what is drawn here, although Draw passes triangles.
    glLineWidth(1);
    mesh->SetKind(kind);
    C.CurrentCache = mesh.get();
    Draw({}, 4);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(kind == TKorvanePrimitivesKind::Lines ? 1.0f : 3.0f, width) << static_cast<int>(kind);
  }
  // Sets the width back because the line strip, drawn last, leaves it at 3 in GL state that later
  // tests would meet.
  glLineWidth(1);
}

// ---- layered materials ----

class TTintSource : public TMaterialSource {
 public:
  TTintSource(TAlphaColor ATint) : TMaterialSource(nullptr), FTint(ATint) {}
  // The cast holds because CreateMaterial makes nothing but a TTintMaterial.
  TTintMaterial* Tint() const { return static_cast<TTintMaterial*>(FMaterial); }

 protected:
  TMaterial* CreateMaterial() override {
    // The shaders are shared, but each source gets a material of its own, so Applied and
    // ResetCount can be read for each layer separately.
    const TColorShaders& shaders = TColorShaders::Get();
    auto* material = FinishConstruction(new TTintMaterial(shaders.VS, shaders.PS));
    material->Tint = FTint;
    return material;
  }

 private:
  TAlphaColor FTint;
};

class TTestLayer : public TCustomLayeredMaterialItem {
  KORVANE_CLASS(TTestLayer, TCustomLayeredMaterialItem)
 public:
  explicit TTestLayer(TCollection* ACollection) : TCustomLayeredMaterialItem(ACollection) {}
  // Not owned by the layer. Null stands for a layer without a material, which a draw is expected
  // to pass over.
  TMaterialSource* Source = nullptr;
  TMaterialSource* Material() const override { return Source; }
};

}  // namespace

// The macro is used at global scope, which is why the unnamed namespace is closed above and opened
// again below.
KORVANE_IMPLEMENT_CLASS(TTestLayer, "DrawingGLTest")

namespace {

// The base pass writes the tint's colour; each layer blends over it.
class TTestLayered : public TCustomLayeredMaterial {
 public:
  // Base belongs to the fixture and is only borrowed; Layers is created and freed by this class.
  TTintMaterial* Base;
  TCollection* Layers;
  TTestLayered(TTintMaterial* ABase) : Base(ABase), Layers(TCollection::Create(TTestLayer::ClassInfo())) {}
  ~TTestLayered() override { Layers->Free(); }
  Integer GetMaterialsCount() const override { return Layers->Count(); }
  TCustomLayeredMaterialItem* GetMaterialItem(TContext3D*, Integer AIndex) override {
    return AIndex >= 0 && AIndex < Layers->Count() ? static_cast<TTestLayer*>(Layers->Items(AIndex)) : nullptr;
  }
  void AddLayer(TMaterialSource* ASource) {
    // The collection was created with TTestLayer's class info, so the item it adds is a TTestLayer
    // and the cast holds.
    auto* layer = static_cast<TTestLayer*>(Layers->Add());
    layer->Source = ASource;
  }

 protected:
  void DoApply(TContext3D* AContext) override {
    // The base is applied first so that its program is the current one for the base pass. Setting
    // CurrentLayeredMaterial then tells the running draw to go on with the layers;
    // ExpectCleanState checks that the draw takes it back.
    Base->Apply(AContext);
    dynamic_cast<TKorvaneContext*>(AContext)->CurrentLayeredMaterial = this;
  }
};

struct TLayeredTest : TDrawTest {
  // Members go in reverse order, so Layered and its layers are destroyed before the sources they
  // point to.
  TObjectPtr<TTintSource> Red{FinishConstruction(new TTintSource(0xFFFF0000))};
  TObjectPtr<TTintSource> Green{FinishConstruction(new TTintSource(0xFF00FF00))};
  TObjectPtr<TTestLayered> Layered{FinishConstruction(new TTestLayered(Material.get()))};
  void SetUp() override {
    TDrawTest::SetUp();
    Material->Tint = 0xFF000000;
    Layered->AddLayer(Red.get());
    Layered->AddLayer(nullptr);  // skipped
    Layered->AddLayer(Green.get());
  }
};

TEST_F(TLayeredTest, EachLayerBlendsOverTheBase) {
  Draw(Quad(-1, 1), 4, 2, 6, Layered.get());
  ExpectCleanState();
  // The base counts one application for the whole draw, not one for each layer, and each layer
  // with a source is applied once.
  EXPECT_EQ(1, Material->Applied);
  EXPECT_EQ(1, Red->Tint()->Applied);
  EXPECT_EQ(1, Red->Tint()->ResetCount);
  EXPECT_EQ(1, Green->Tint()->Applied);
  // black, then red + black x (1 - red), then green + red x (1 - green).
  EXPECT_EQ("11111111", Columns(Frame(), 8, 0xFFFFFF00));
}

TEST_F(TLayeredTest, BlendingAndTheDepthTestAreAsFoundAfterwards) {
  // Slots beyond the GPU's draw buffers are stored as disabled settings by
  // SetBlendings; start from that form.
  C.SetBlendings(C.GetBlendings());
  const TBlendSettings blendings = C.GetBlendings();
  const TContextStates states = C.CurrentStates();
  Draw(Quad(-1, 1), 4, 2, 6, Layered.get());
  EXPECT_EQ(blendings, C.GetBlendings());
  EXPECT_EQ(states, C.CurrentStates()) << "blending off and the depth test on, as found";
  // CurrentStates is the context's own record; this asks GL itself, so the two cannot drift apart
  // unnoticed.
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  // A layered draw that fails restores the same.
  TObjectPtr<TMeshBufferObject> empty(TMeshBufferObject::Create(nullptr));
  // A mesh without components or a static buffer makes the draw raise, so blending and depth test
  // have to be restored on the way out of an exception.
  C.CurrentCache = empty.get();
  EXPECT_THROW(Draw(Quad(-1, 1), 4, 2, 6, Layered.get()), Exception);
  ExpectCleanState();
  EXPECT_EQ(blendings, C.GetBlendings());
  EXPECT_EQ(states, C.CurrentStates());
}

}  // namespace
