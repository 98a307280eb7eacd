/*
 * Checks how a mesh's vertex and index bytes get into buffer objects and when that happens. The
 * first tests drive the buffer objects directly: pushing attributes, binding, borrowing another
 * object's components and replacing the factory. The later ones set a triangle mesh static and
 * compare its buffer object byte for byte with the mesh's own sources. A mesh made static on the
 * main thread is filled at once, while a call from a worker queues the work until CheckSynchronize
 * runs on the main thread, so those tests join the worker first. Defs and buffer objects are
 * released by hand with Free, borrowers before the objects they borrow from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "DefTestHelpers.h"
#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/objects/Threads.h"

using namespace Korvane;

namespace {

using MeshBufferObjectTest = DefTest::TMemoryBuffersTest;
using StaticMeshTest = DefTest::TMemoryBuffersTest;

// The length is set before the vertices are written, since SetVertices fills slots that exist. The
// vertices are (0,1,2), (1,1,2) and (2,1,2); the normals are left as SetLength made them. The
// caller frees the mesh or hands it to a parent.
TMeshDef* MakeTriangle() {
  TMeshDef* m = TMeshDef::Create();
  m->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
  m->VertexSource()->SetLength(3);
  for (Integer i = 0; i < 3; ++i) m->VertexSource()->SetVertices(i, {static_cast<Single>(i), 1, 2});
  m->CreateIndexSource(TIndexFormat::UInt16);
  m->AddIndices(std::vector<UInt32>{0, 1, 2}, 0, 3, 0);
  return m;
}

// Runs AProc on a thread that is not the main thread and waits for it.
template <class F>
void OnWorker(F AProc) {
  // The join means that whatever AProc queued for the main thread is queued when OnWorker returns.
  // An exception leaving AProc would end the process, as nothing on the new thread catches it.
  std::thread worker(AProc);
  worker.join();
}

// The ASSERT macros return from this helper only; the calling test goes on. The sizes are asserted
// before each memcmp, so that it cannot run past the shorter buffer.
void ExpectFilledFrom(TMeshDef* AMesh) {
  TMeshBufferObject* b = AMesh->BufferObject();
  ASSERT_NE(nullptr, b);
  // The buffer object of a mesh is its own static buffer, unlike a frame, which points at the
  // object given to Create.
  EXPECT_EQ(b, b->StaticBuffer());
  const TBytes& all = b->GetComponent(TMeshBufferComponent::All)->Data();
  ASSERT_EQ(static_cast<size_t>(AMesh->VertexSource()->Size()), all.size());
  EXPECT_EQ(0, std::memcmp(all.data(), AMesh->VertexSource()->Buffer(), all.size()));
  const TBytes& indices = b->GetComponent(TMeshBufferComponent::Indices)->Data();
  ASSERT_EQ(static_cast<size_t>(AMesh->IndexSource()->Size()), indices.size());
  EXPECT_EQ(0, std::memcmp(indices.data(), AMesh->IndexSource()->Buffer(), indices.size()));
}

TEST_F(MeshBufferObjectTest, ComponentsAndPushes) {
  // 3 vertices of 32 bytes: position 12, normal 12, texture coordinate 8.
  TVertexBuffer* vb = TVertexBuffer::Create(
      TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 3);
  ASSERT_EQ(32, vb->VertexSize());
  for (Integer i = 0; i < 3; ++i) {
    vb->SetVertices(i, {1.0f * i, 2, 3});
    vb->SetNormals(i, {0, 0, 1.0f * i});
  }
  TMeshBufferObject* b = TMeshBufferObject::Create(nullptr);
  EXPECT_EQ(TKorvanePrimitivesKind::Triangles, b->Kind());
  EXPECT_EQ(1.0f, b->LineWidth());
  EXPECT_FALSE(b->ComponentAvailable(TMeshBufferComponent::TexCoord2));
  // GetComponent makes a missing component, which is why ComponentAvailable turns from false to
  // true. Code that just wants to know must ask ComponentAvailable.
  b->GetComponent(TMeshBufferComponent::TexCoord2);
  EXPECT_TRUE(b->ComponentAvailable(TMeshBufferComponent::TexCoord2));
  b->PushData(TMeshBufferComponent::Vertex, vb);
  b->PushData(TMeshBufferComponent::All, vb);
  b->PushData(TMeshBufferComponent::Normal, vb);
  b->PushData(TMeshBufferComponent::Color1, vb);  // absent: zeros
  // A single attribute is pushed without the others between its values: 3 vertices of 12 bytes
  // give 36, while All keeps the whole 32-byte records and gives 96.
  EXPECT_EQ(36, b->GetComponent(TMeshBufferComponent::Vertex)->Size());
  EXPECT_EQ(96, b->GetComponent(TMeshBufferComponent::All)->Size());
  EXPECT_EQ(36, b->GetComponent(TMeshBufferComponent::Normal)->Size());
  // The format has no Color1, yet the component is sized for it: 3 vertices of 4 bytes.
  EXPECT_EQ(12, b->GetComponent(TMeshBufferComponent::Color1)->Size());
  const TBytes& normals = b->GetComponent(TMeshBufferComponent::Normal)->Data();
  ASSERT_EQ(36u, normals.size());
  float third[3];
  // Byte 24 is where the third normal starts, after two of 12 bytes. It was set to (0, 0, 2), so
  // the last of its three floats is 2.
  std::memcpy(third, normals.data() + 24, 12);
  EXPECT_EQ(2.0f, third[2]);
  EXPECT_EQ(TBufferBindingTarget::_Array, b->GetComponent(TMeshBufferComponent::All)->Target());
  try {
    // Index data cannot be taken from a vertex buffer; it goes through the overload with a pointer
    // and a byte count, used below for three 2-byte indices.
    b->PushData(TMeshBufferComponent::Indices, vb);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("failed to push index data to mesh buffer object", E.Message());
  }
  const uint16_t indices[] = {0, 1, 2};
  b->PushData(TMeshBufferComponent::Indices, indices, 6);
  EXPECT_EQ(6, b->GetComponent(TMeshBufferComponent::Indices)->Size());
  EXPECT_EQ(TBufferBindingTarget::ElementArray, b->GetComponent(TMeshBufferComponent::Indices)->Target());
  // The cast picks the vertex buffer overload. A null buffer is ignored and the 96 bytes pushed
  // before stay.
  b->PushData(TMeshBufferComponent::All, static_cast<const TVertexBuffer*>(nullptr));
  EXPECT_EQ(96, b->GetComponent(TMeshBufferComponent::All)->Size());

  // Compressed copies are owned; setting one again frees the first.
  b->SetCompressed(TMeshBufferComponent::Vertex, new TMemoryStream());
  b->SetCompressed(TMeshBufferComponent::Vertex, new TMemoryStream());
  EXPECT_TRUE(b->GetIsCompressed(TMeshBufferComponent::Vertex));
  // ClearAll drops the plain components and the compressed copies together.
  b->ClearAll();
  EXPECT_FALSE(b->ComponentAvailable(TMeshBufferComponent::All));
  EXPECT_FALSE(b->GetIsCompressed(TMeshBufferComponent::Vertex));
  b->Free();
  vb->Free();
}

TEST_F(MeshBufferObjectTest, BindingAndStaticBuffers) {
  // BufferObjectClass is a variable holding a factory function, not a type, so this line makes a
  // buffer. A later test puts another function there.
  TBufferObject* buffer = BufferObjectClass(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform);
  try {
    buffer->Unbind();
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("failed to unbind - buffer object not bound", E.Message());
  }
  // Binding is strict: a second Bind and an Unbind without a Bind both raise, so each Bind has to
  // be paired with one Unbind.
  buffer->Bind();
  try {
    buffer->Bind();
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("failed to bind - buffer object already bound", E.Message());
  }
  buffer->Unbind();
  const Byte data[] = {1, 2, 3};
  buffer->Push(data, 3);
  // After Clear the size is 0 while Data still has its three bytes, now zero. Size and the length
  // of Data can therefore differ.
  buffer->Clear();
  EXPECT_EQ(0, buffer->Size());
  EXPECT_EQ((TBytes{0, 0, 0}), buffer->Data());
  buffer->Free();

  TMeshBufferObject* lone = TMeshBufferObject::Create(nullptr);
  struct Case {
    void (*Call)(TMeshBufferObject*);
    const char* Message;
  } cases[] = {
      {[](TMeshBufferObject* B) { B->BindStaticVertices(); }, "failed to bind vertices - static buffer not assigned"},
      {[](TMeshBufferObject* B) { B->UnbindStaticVertices(); }, "failed to unbind vertices - static buffer not assigned"},
      {[](TMeshBufferObject* B) { B->BindStaticIndices(); }, "failed to bind indices - static buffer not assigned"},
      {[](TMeshBufferObject* B) { B->UnbindStaticIndices(); }, "failed to unbind indices - static buffer not assigned"},
  };
  // With no static buffer the four calls raise, each with a message of its own. Lambdas without
  // captures convert to the plain function pointer in Case.
  for (const Case& c : cases) {
    try {
      c.Call(lone);
      ADD_FAILURE() << c.Message;
    } catch (const Exception& E) {
      EXPECT_EQ(c.Message, E.Message());
    }
  }
  TMeshBufferObject* frame = TMeshBufferObject::Create(lone);
  EXPECT_TRUE(frame->IsStaticBufferAvailable());
  // Binding answers the byte size of the component: 0 here, and 3 for the vertices once lone has
  // received them. The bind with 0 still counts as one and is undone.
  EXPECT_EQ(0, frame->BindStaticIndices());  // never received indices
  frame->UnbindStaticIndices();
  lone->PushData(TMeshBufferComponent::All, data, 3);
  EXPECT_EQ(3, frame->BindStaticVertices());
  frame->UnbindStaticVertices();
  // A view shares the buffers and frees none of them.
  TMeshBufferObject* view = TMeshBufferObject::Create(nullptr);
  view->AssignBufferObject(lone);
  EXPECT_EQ(lone->GetComponent(TMeshBufferComponent::All), view->GetComponent(TMeshBufferComponent::All));
  // The view lets go of the borrowed components before it is freed; lone must still hold its three
  // bytes afterwards.
  view->ClearAssignedBufferObject();
  view->Free();
  EXPECT_EQ(3, lone->GetComponent(TMeshBufferComponent::All)->Size());
  frame->Free();
  lone->Free();
}

// A frame follows the buffer object of its mesh; freed before the frame,
// that buffer reads as none and the frame's binds refuse.
TEST_F(MeshBufferObjectTest, AFrameWhoseStaticBufferWasFreedHasNone) {
  TMeshBufferObject* mesh = TMeshBufferObject::Create(nullptr);
  const Byte data[] = {1, 2, 3};
  mesh->PushData(TMeshBufferComponent::All, data, 3);
  TMeshBufferObject* frame = TMeshBufferObject::Create(mesh);
  ASSERT_EQ(mesh, frame->StaticBuffer());
  // The frame is still alive here, so its pointer has to turn to null rather than dangle. The bind
  // below then fails just as for a frame that had no static buffer from the start.
  mesh->Free();
  EXPECT_EQ(nullptr, frame->StaticBuffer());
  EXPECT_FALSE(frame->IsStaticBufferAvailable());
  try {
    frame->BindStaticVertices();
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("failed to bind vertices - static buffer not assigned", E.Message());
  }
  frame->Free();
}

// Buffer objects of a class registered by a GPU module.
int GMade = 0;
// Adds nothing to the base but a type that dynamic_cast can tell apart; the counting is done by
// the factory in the test.
class TCountingBuffer : public TBufferObject {
 public:
  using TBufferObject::TBufferObject;
};

TEST_F(MeshBufferObjectTest, RegisteredClassMakesTheBuffers) {
  GMade = 0;
  // The factory is global to the process, so the old one is put back before the test ends.
  // Otherwise later tests would get counting buffers.
  TBufferObjectClass saved = BufferObjectClass;
  BufferObjectClass = [](TBufferUsage AUsage, TBufferBindingTarget ATarget) -> TBufferObject* {
    ++GMade;
    return TBufferObject::Create<TCountingBuffer>(AUsage, ATarget);
  };
  TMeshBufferObject* b = TMeshBufferObject::Create(nullptr);
  b->GetComponent(TMeshBufferComponent::Tangent);
  // The second call must return the buffer of the first, which keeps the count at 1.
  b->GetComponent(TMeshBufferComponent::Tangent);
  EXPECT_EQ(1, GMade);
  EXPECT_NE(nullptr, dynamic_cast<TCountingBuffer*>(b->GetComponent(TMeshBufferComponent::Tangent)));
  BufferObjectClass = saved;
  b->Free();
}

TEST_F(StaticMeshTest, OnTheMainThreadAtOnce) {
  // The whole test rests on running on the main thread: it looks at the buffer object right after
  // each call, with no CheckSynchronize between.
  ASSERT_TRUE(IsMainThread());
  TMeshDef* m = MakeTriangle();
  m->SetIsStatic(true);
  EXPECT_TRUE(m->IsStatic());
  ExpectFilledFrom(m);
  EXPECT_EQ(TKorvanePrimitivesKind::Triangles, m->BufferObject()->Kind());
  TMeshBufferObject* first = m->BufferObject();
  m->SetIsStatic(true);  // static with a buffer already: nothing
  EXPECT_EQ(first, m->BufferObject());
  // Refreshing pushes into the same object.
  m->VertexSource()->SetVertices(0, {9, 9, 9});
  m->RefreshMeshBuffer(false);
  EXPECT_EQ(first, m->BufferObject());
  ExpectFilledFrom(m);
  // Updating replaces it, keeping the primitive kind.
  first->SetKind(TKorvanePrimitivesKind::Lines);
  m->VertexSource()->SetVertices(1, {8, 8, 8});
  // From here on first must not be used, since the update puts another object in its place. Lines
  // was set on first because it differs from the default Triangles, which shows that the kind is
  // carried over.
  m->UpdateMeshBuffer();
  ExpectFilledFrom(m);
  EXPECT_EQ(TKorvanePrimitivesKind::Lines, m->BufferObject()->Kind());
  m->SetIsStatic(false);
  EXPECT_FALSE(m->IsStatic());
  EXPECT_EQ(nullptr, m->BufferObject());
  // Without indices nothing becomes static.
  m->SetIndices(nullptr);
  m->SetIsStatic(true);
  EXPECT_FALSE(m->IsStatic());
  EXPECT_EQ(nullptr, m->BufferObject());
  m->Free();
}

TEST_F(StaticMeshTest, SubMeshesFollow) {
  TMeshDef* m = MakeTriangle();
  TMeshDef* sub = MakeTriangle();
  sub->SetOwner(m);
  // Once added, sub belongs to m; the single Free at the end covers both.
  m->AddMesh(sub);
  m->SetIsStatic(true);
  EXPECT_NE(nullptr, sub->BufferObject());
  m->SetIsStatic(false);
  EXPECT_EQ(nullptr, sub->BufferObject());
  m->Free();
}

TEST_F(StaticMeshTest, FromAnotherThreadTheMainThreadBuilds) {
  TMeshDef* m = MakeTriangle();
  OnWorker([m] { m->SetIsStatic(true); });
  // The flag changes on the worker at once, but the buffer object waits for the main thread. In
  // between, a mesh is static and has none.
  EXPECT_TRUE(m->IsStatic());
  EXPECT_EQ(nullptr, m->BufferObject());
  EXPECT_TRUE(CheckSynchronize(0));
  ExpectFilledFrom(m);
  // Replacing from the worker: the old object is freed, then a new one made.
  TMeshBufferObject* first = m->BufferObject();
  // The drop takes effect before CheckSynchronize, the replacement after it. Callers have to
  // expect a null buffer object between the two.
  OnWorker([m] { m->UpdateMeshBuffer(); });
  EXPECT_EQ(nullptr, m->BufferObject());
  CheckSynchronize(0);
  EXPECT_NE(nullptr, m->BufferObject());
  (void)first;
  m->VertexSource()->SetVertices(2, {7, 7, 7});
  OnWorker([m] { m->RefreshMeshBuffer(true); });
  CheckSynchronize(0);
  ExpectFilledFrom(m);
  m->Free();
}

TEST_F(StaticMeshTest, PendingStepsOfAFreedMeshAreDropped) {
  TMeshDef* m = MakeTriangle();
  OnWorker([m] { m->SetIsStatic(true); });
  m->Free();
  EXPECT_FALSE(CheckSynchronize(0));  // nothing left to run on freed memory
  // A mesh made non-static before its step runs gets no buffer object.
  TMeshDef* n = MakeTriangle();
  OnWorker([n] { n->SetIsStatic(true); });
  n->SetIsStatic(false);
  CheckSynchronize(0);
  // The flag is false by the time the main thread runs its queue, so the step queued by the worker
  // must not bring a buffer object back.
  EXPECT_EQ(nullptr, n->BufferObject());
  n->Free();
}

TEST_F(StaticMeshTest, LinkedBuffersAreBorrowed) {
  TMeshDef* owner = MakeTriangle();
  owner->SetIsStatic(true);
  TMeshDef* user = MakeTriangle();  // its own sources are freed by the link
  user->LinkMeshBuffer(owner->BufferObject(), owner->VertexSource(), owner->IndexSource());
  EXPECT_TRUE(user->BuffersLinked());
  EXPECT_TRUE(user->IsStatic());
  EXPECT_EQ(owner->VertexSource(), user->VertexSource());
  // Linking gives user a buffer object of its own that holds the owner's components, so the
  // objects differ while the component pointers are equal.
  EXPECT_NE(owner->BufferObject(), user->BufferObject());
  EXPECT_EQ(owner->BufferObject()->GetComponent(TMeshBufferComponent::All),
            user->BufferObject()->GetComponent(TMeshBufferComponent::All));
  // Dropping the view frees nothing of the owner's.
  user->SetIsStatic(false);
  EXPECT_EQ(nullptr, user->BufferObject());
  ExpectFilledFrom(owner);
  // A source made while linked belongs to the user; the borrowed one stays.
  user->LinkMeshBuffer(owner->BufferObject(), owner->VertexSource(), owner->IndexSource());
  user->CreateVertexSource({TVertexFormat::Vertex});
  EXPECT_EQ(3, owner->VertexSource()->Length());
  user->UnlinkMeshBuffer();
  EXPECT_FALSE(user->BuffersLinked());
  EXPECT_NE(nullptr, user->VertexSource());  // the new one, freed with the user
  EXPECT_EQ(nullptr, user->IndexSource());   // the borrowed one, dropped
  user->Free();
  // Linked and freed without unlinking.
  TMeshDef* other = TMeshDef::Create();
  other->LinkMeshBuffer(owner->BufferObject(), owner->VertexSource(), owner->IndexSource());
  other->UpdateMeshBuffer();
  // Updating a linked mesh lets go of the borrowed sources. As other has none of its own, null is
  // left, and it is linked again to try Free in the linked state.
  EXPECT_EQ(nullptr, other->VertexSource());
  other->LinkMeshBuffer(owner->BufferObject(), owner->VertexSource(), owner->IndexSource());
  other->Free();
  ExpectFilledFrom(owner);
  owner->Free();
}

TEST_F(StaticMeshTest, ReadBackStillWorksOnceAMaterialHasMadeTheGLContext) {
  // What building the first material does: it asks whether a GL context is
  // available, which makes the process's shared context and leaves it
  // current for every later test in the process.
  TKorvaneContext::IsContextAvailable();
  TMeshDef* m = MakeTriangle();
  m->SetIsStatic(true);
  // The comparison reads the bytes back through Data, which must give the same with a context
  // current as without one.
  ExpectFilledFrom(m);
  m->Free();
}

}  // namespace
