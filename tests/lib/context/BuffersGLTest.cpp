// Buffer objects and mesh buffer objects on the GPU (llvmpipe): what reaches
// the driver is read back with glGetBufferSubData.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "DrawGLFixtures.h"
#include "lib/context/Korvane.Context.Buffers.OpenGL.h"
#include "lib/defs/Korvane.DefTypes.Cache.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/ZLib.h"

using namespace Korvane;
using namespace Korvane::DrawFixtures;

namespace {

// Waits for the thread to end, so AProc may refer to the caller's locals and its results can be
// read right after. An exception that leaves AProc would end the whole program.
template <class F>
void OnWorker(F AProc) {
  std::thread worker(AProc);
  worker.join();
}

// The values wrap at 256: 64 bytes from 200 run up to 255 and then from 0 to 7.
TBytes Sequence(size_t ACount, uint8_t AStart) {
  TBytes bytes(ACount);
  for (size_t i = 0; i < ACount; ++i) bytes[i] = static_cast<uint8_t>(AStart + i);
  return bytes;
}

// Gives the message of a framework exception; the fallback text matches no expected message, so a
// missing error fails the comparison.
std::string MessageOf(const std::function<void()>& AProc) {
  try {
    AProc();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(nothing raised)";
}

TEST(BuffersGLTest, TheOpenGLClassIsRegisteredAndTalksToTheDriver) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  TObjectPtr<TBufferObject> buffer(BufferObjectClass(TBufferUsage::DynamicDraw, TBufferBindingTarget::_Array));
  // The factory returns the base type; the cast shows that the OpenGL class is the one registered.
  ASSERT_NE(nullptr, dynamic_cast<TOpenGLBufferObject*>(buffer.get()));
  ASSERT_NE(0u, buffer->Handle()) << "made on the main thread with a current context";

  const TBytes data = Sequence(40, 1);
  // Bind returns the size the buffer holds: 0 here, 40 once the data has been pushed.
  EXPECT_EQ(0, buffer->Bind());
  // glIsBuffer is true only for a name that has been bound at least once, so this check has to
  // come after Bind.
  EXPECT_TRUE(GL.glIsBuffer(buffer->Handle()));
  EXPECT_EQ(static_cast<GLint>(buffer->Handle()), GLInteger(GL_ARRAY_BUFFER_BINDING));
  // The second Bind raises but leaves the first in force, so the Push and Unbind below still work.
  EXPECT_EQ("failed to bind - buffer object already bound", MessageOf([&] { buffer->Bind(); }));
  buffer->Push(data.data(), 40);
  EXPECT_EQ(40, buffer->Size());
  EXPECT_TRUE(buffer->Data().empty()) << "nothing kept in memory once the driver has it";
  buffer->Unbind();
  EXPECT_EQ(0, GLInteger(GL_ARRAY_BUFFER_BINDING));
  EXPECT_EQ("failed to unbind - buffer object not bound", MessageOf([&] { buffer->Unbind(); }));
  EXPECT_TRUE(BufferBytes(GL_ARRAY_BUFFER, buffer->Handle()) == data);

  // Mapping reads what the driver holds.
  EXPECT_EQ(40, buffer->Bind());
  // The pointer is good only until SynchronizedUnmap, so the comparison comes before it.
  auto* mapped = static_cast<const uint8_t*>(buffer->SynchronizedMap(TBufferAccessMode::ReadOnly));
  ASSERT_NE(nullptr, mapped);
  EXPECT_EQ(0, std::memcmp(mapped, data.data(), 40));
  buffer->SynchronizedUnmap();
  buffer->Unbind();

  // Clear: size 0, the store zeros.
  buffer->Clear();
  EXPECT_EQ(0, buffer->Size());
  // The GL store keeps its 40 bytes and is only filled with zeros, although Size now says 0.
  EXPECT_TRUE(BufferBytes(GL_ARRAY_BUFFER, buffer->Handle()) == TBytes(40, 0));
  EXPECT_EQ(0, GLInteger(GL_ARRAY_BUFFER_BINDING));

  // The name is copied first, because the object that knows it is gone after the reset.
  const Cardinal handle = buffer->Handle();
  buffer.reset();
  EXPECT_FALSE(GL.glIsBuffer(handle)) << "the name is deleted with the buffer";
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(BuffersGLTest, StreamedBlocksNeverOverwriteWhatEarlierDrawsRead) {
  TObjectPtr<TBufferObject> buffer(BufferObjectClass(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array));
  // Reads the whole store back on each call, as Stream may have replaced it. A range past the end
  // gives no bytes, so the comparison fails instead of reading out of bounds.
  auto slice = [&](NativeInt AOffset, size_t ACount) {
    const TBytes all = BufferBytes(GL_ARRAY_BUFFER, buffer->Handle());
    if (static_cast<size_t>(AOffset) + ACount > all.size()) return TBytes();
    return TBytes(all.begin() + AOffset, all.begin() + AOffset + static_cast<NativeInt>(ACount));
  };
  // Consecutive blocks land one after the other on 64-byte boundaries and
  // the earlier ones stay.
  const TBytes first = Sequence(128, 1), second = Sequence(40, 100), third = Sequence(64, 200);
  // The first block ends at 128, itself a multiple of 64, so the second starts there. That one
  // ends at 168, which rounds up to 192 for the third.
  const NativeInt a = buffer->Stream(first.data(), 128);
  const NativeInt b = buffer->Stream(second.data(), 40);
  const NativeInt c = buffer->Stream(third.data(), 64);
  EXPECT_EQ(0, a);
  EXPECT_EQ(128, b);
  EXPECT_EQ(192, c);
  // Size is that of the latest block, not the sum of the blocks in the store.
  EXPECT_EQ(64, buffer->Size());
  EXPECT_TRUE(slice(a, 128) == first);
  EXPECT_TRUE(slice(b, 40) == second);
  EXPECT_TRUE(slice(c, 64) == third);
  // A block that does not fit starts new storage, large enough for it.
  const TBytes big = Sequence(200000, 3);
  EXPECT_EQ(0, buffer->Stream(big.data(), 200000));
  EXPECT_TRUE(slice(0, 200000) == big);
  // 200000 is 3125 times 64, so the next block follows without a gap. It fits because the new
  // storage was made larger than the block that caused it.
  EXPECT_EQ(200000, buffer->Stream(second.data(), 40));
  EXPECT_TRUE(slice(200000, 40) == second);
  // A plain push replaces everything; the next block starts new storage.
  buffer->Push(first.data(), 128);
  // After a push the store is exactly the 128 bytes given, with no room left behind them, so the
  // next block lands at 0 and not at 128.
  EXPECT_TRUE(BufferBytes(GL_ARRAY_BUFFER, buffer->Handle()) == first);
  EXPECT_EQ(0, buffer->Stream(third.data(), 64));
  EXPECT_TRUE(slice(0, 64) == third);
  EXPECT_EQ(0, GLInteger(GL_ARRAY_BUFFER_BINDING));
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(BuffersGLTest, ABufferMadeWithoutAContextUploadsOnItsFirstUse) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  const TBytes data = Sequence(24, 7);
  TBufferObject* buffer = nullptr;
  // A loader thread has no GL context: the data waits in memory.
  OnWorker([&] {
    buffer = BufferObjectClass(TBufferUsage::StaticDraw, TBufferBindingTarget::ElementArray);
    // The calls are the same as with a context, but no GL name is made: Handle stays 0 and the
    // bytes are kept in Data.
    buffer->Bind();
    buffer->Push(data.data(), 24);
    buffer->Unbind();
  });
  // Ownership is taken here, after the worker has ended, so the buffer is also freed on the main
  // thread.
  TObjectPtr<TBufferObject> owner(buffer);
  EXPECT_EQ(0u, buffer->Handle());
  EXPECT_EQ(24, buffer->Size());
  EXPECT_TRUE(buffer->Data() == data);
  // The first use on the main thread makes the GL buffer with that data.
  EXPECT_EQ(24, buffer->Bind());
  EXPECT_NE(0u, buffer->Handle());
  EXPECT_EQ(static_cast<GLint>(buffer->Handle()), GLInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING));
  buffer->Unbind();
  EXPECT_TRUE(buffer->Data().empty());
  EXPECT_TRUE(BufferBytes(GL_ELEMENT_ARRAY_BUFFER, buffer->Handle()) == data);
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(BuffersGLTest, ABufferFreedOnAnotherThreadHandsItsNameToTheMainThread) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  // A raw pointer, because the worker frees the object itself and an owner here would free it a
  // second time.
  TBufferObject* buffer = BufferObjectClass(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
  const TBytes data = Sequence(8, 0);
  buffer->Push(data.data(), 8);
  // The name must be saved now: after Free the object can no longer be asked for it.
  const Cardinal handle = buffer->Handle();
  ASSERT_NE(0u, handle);
  OnWorker([&] { buffer->Free(); });
  EXPECT_TRUE(GL.glIsBuffer(handle)) << "the worker cannot delete it";
  // Runs the work that other threads left for the main thread, here the deletion of the GL name.
  CheckSynchronize();
  EXPECT_FALSE(GL.glIsBuffer(handle)) << "the main thread deleted it";
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(BuffersGLTest, UniformBlockLinks) {
  TTextureContext t(1, 1);
  const std::string vs = "#version 430\nlayout(std140) uniform Block { vec4 u_Offset; };\n"
                         "layout(location = 0) in vec3 a_Position;\n"
                         "void main() { gl_Position = vec4(a_Position, 1.0) + u_Offset; }\n";
  const std::string ps = "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\n";
  TContextShader* v = RegisterGLSL("BufferTest.Block.fvs", TContextShaderKind::VertexShader, vs);
  TContextShader* p = RegisterGLSL("BufferTest.Block.fps", TContextShaderKind::PixelShader, ps);
  TShaderProgram* program = t.Context->GetOrCreateProgram(v, nullptr, p);
  ASSERT_NE(nullptr, program);
  TObjectPtr<TBufferObject> buffer(BufferObjectClass(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform));
  // Linking to a binding point needs no data: the buffer has its name and sits at point 3 before
  // anything is pushed.
  buffer->LinkWithBindingPoint(3, true);
  EXPECT_EQ(3u, buffer->BindingPoint());
  GLint bound = 0;
  // Each binding point has its own buffer, so the query takes the index 3; a plain glGetIntegerv
  // would tell about the general binding only.
  Proc<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v")(GL_UNIFORM_BUFFER_BINDING, 3, &bound);
  EXPECT_EQ(static_cast<GLint>(buffer->Handle()), bound);

  const float offset[4] = {1, 2, 3, 4};
  buffer->Bind();
  // The 16 bytes are the block's single vec4, four floats of 4 bytes. The call looks up the block
  // by name, ties it to the buffer's binding point and uploads the data.
  buffer->LinkWithShaderProgram(program, "Block", offset, 16, true);
  buffer->Unbind();
  EXPECT_TRUE(buffer->Linked());
  GLint binding = -1;
  // Asks the program itself which point its block reads from. Block and buffer meet only if both
  // say 3.
  GL.glGetActiveUniformBlockiv(static_cast<GLuint>(program->Prog()), buffer->BlockIndex(),
                               GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(3, binding);
  EXPECT_EQ(16, buffer->Size());
  // Binds through GL directly, past the object's own Bind, and sets the binding back to 0 so that
  // the two stay in step.
  const TBytes bytes = [&] {
    GL.glBindBuffer(GL_UNIFORM_BUFFER, buffer->Handle());
    TBytes b(16);
    GL.glGetBufferSubData(GL_UNIFORM_BUFFER, 0, 16, b.data());
    GL.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return b;
  }();
  EXPECT_EQ(0, std::memcmp(bytes.data(), offset, 16));

  buffer->Unlink();
  // GL reports an unknown block as GL_INVALID_INDEX, all bits set, which prints as -1 when taken
  // as signed.
  EXPECT_EQ(Format("TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=%d, index=-1, "
                   "name=Missing)",
                   {static_cast<Int64>(program->Prog())}),
            MessageOf([&] { buffer->LinkWithShaderProgram(program, "Missing", offset, 16, false); }));
  EXPECT_FALSE(buffer->Linked());
  // The default program is made current before the shaders of this test are unregistered.
  ShaderProgramClass()->ActivateDefault();
  TShaderManager::UnregisterShader("BufferTest.Block.fvs");
  TShaderManager::UnregisterShader("BufferTest.Block.fps");
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// 3 vertices of 32 bytes: position 12, normal 12, texture coordinate 8.
std::unique_ptr<TVertexBuffer> SampleVertices() {
  std::unique_ptr<TVertexBuffer> vb(
      TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 3));
  // Position x and normal z equal the vertex number, so a read at a wrong offset gives a wrong
  // number. Vertex 2 has x = 2 and normal z = 2.
  for (Integer i = 0; i < 3; ++i) {
    vb->SetVertices(i, {1.0f * i, 2, 3});
    vb->SetNormals(i, {0, 0, 1.0f * i});
  }
  return vb;
}

TEST(BuffersGLTest, MeshBufferComponentsReachTheDriverWithTheirByteCounts) {
  ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
  std::unique_ptr<TVertexBuffer> vb = SampleVertices();
  ASSERT_EQ(32, vb->VertexSize());
  std::unique_ptr<TVertexBuffer> colored(
      TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::ColorF0}, 3));
  // Only vertex 1 gets a colour, so the check below also proves which vertex it was read from.
  colored->SetColorF(0, 1, TAlphaColorF::Create(1, 0, 0, 1));
  TObjectPtr<TMeshBufferObject> mesh(TMeshBufferObject::Create(nullptr));
  // Bytes is the size expected in the driver, for 3 vertices: 3 * 12 = 36 for positions or
  // normals, 3 * 8 = 24 for texture coordinates, 3 * 32 = 96 for whole vertices.
  struct Case {
    TMeshBufferComponent Component;
    const TVertexBuffer* Source;
    NativeInt Bytes;
  };
  const Case cases[] = {
      {TMeshBufferComponent::Vertex, vb.get(), 36},
      {TMeshBufferComponent::All, vb.get(), 96},
      {TMeshBufferComponent::Normal, vb.get(), 36},
      {TMeshBufferComponent::TexCoord0, vb.get(), 24},
      {TMeshBufferComponent::ColorF0, colored.get(), 12},  // the 4-byte integer colour
  };
  for (const Case& c : cases) {
    mesh->PushData(c.Component, c.Source);
    TBufferObject* buffer = mesh->GetComponent(c.Component);
    EXPECT_EQ(c.Bytes, buffer->Size()) << static_cast<int>(c.Component);
    EXPECT_FALSE(buffer->Bound());
    const TBytes bytes = BufferBytes(GL_ARRAY_BUFFER, buffer->Handle());
    ASSERT_EQ(static_cast<size_t>(c.Bytes), bytes.size()) << static_cast<int>(c.Component);
    if (c.Component == TMeshBufferComponent::All) {
      // Whole vertices are uploaded interleaved, just as the vertex buffer holds them.
      EXPECT_EQ(0, std::memcmp(bytes.data(), vb->Buffer(), 96));
    }
  }
  const TBytes normals = BufferBytes(GL_ARRAY_BUFFER, mesh->GetComponent(TMeshBufferComponent::Normal)->Handle());
  float third[3];
  // The normals are packed without the other fields, so the third starts at 2 * 12 = 24 and not at
  // a multiple of 32.
  std::memcpy(third, normals.data() + 24, 12);
  EXPECT_EQ(2.0f, third[2]);
  const TBytes colors = BufferBytes(GL_ARRAY_BUFFER, mesh->GetComponent(TMeshBufferComponent::ColorF0)->Handle());
  TAlphaColor second;
  std::memcpy(&second, colors.data() + 4, 4);
  // Opaque red: alpha in the top byte, then red, green and blue.
  EXPECT_EQ(0xFFFF0000u, second);

  const uint32_t indices[] = {0, 1, 2};
  // Indices come as a plain pointer with a length in bytes, 3 * 4 = 12, and go to an element array
  // buffer.
  mesh->PushData(TMeshBufferComponent::Indices, indices, 12);
  EXPECT_EQ(TBufferBindingTarget::ElementArray, mesh->GetComponent(TMeshBufferComponent::Indices)->Target());
  EXPECT_EQ(12, mesh->GetComponent(TMeshBufferComponent::Indices)->Size());
  EXPECT_EQ(0, GLInteger(GL_ARRAY_BUFFER_BINDING));
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST(BuffersGLTest, CompressedFramesInflateBoundedByTheExpectedSize) {
  std::unique_ptr<TVertexBuffer> vb = SampleVertices();
  TObjectPtr<TMeshBufferObject> mesh(TMeshBufferObject::Create(nullptr));
  // The number in the message is the value of the component: 0 for Vertex, 16 for All. The delete
  // would free the stream if the call did return one.
  EXPECT_EQ("failed to decompress - component 0 not compressed",
            MessageOf([&] { delete mesh->Decompress(TMeshBufferComponent::Vertex); }));
  TBytes block;
  EXPECT_EQ("failed to decompress - component 16 not compressed",
            MessageOf([&] { mesh->DecompressInto(TMeshBufferComponent::All, block, 96); }));

  // The mesh takes over the compressed stream, hence the release.
  mesh->SetCompressed(TMeshBufferComponent::Vertex,
                      TAnimationFrameCompression::Compress(TVertexFormat::Vertex, vb.get()).release());
  EXPECT_TRUE(mesh->GetIsCompressed(TMeshBufferComponent::Vertex));
  std::unique_ptr<TMemoryStream> first(mesh->Decompress(TMeshBufferComponent::Vertex));
  // The second call must give the same bytes, so the first may not use up the compressed data.
  std::unique_ptr<TMemoryStream> second(mesh->Decompress(TMeshBufferComponent::Vertex));
  ASSERT_EQ(36, first->Size());
  EXPECT_EQ(0, first->Position());
  EXPECT_EQ(0, std::memcmp(first->Memory(), second->Memory(), 36));
  float position[3];
  // The third position starts at 2 * 12 = 24, and its x is 2.
  std::memcpy(position, static_cast<const Byte*>(first->Memory()) + 24, 12);
  EXPECT_EQ(2.0f, position[0]);

  // The block is still empty here; the call makes room for the 36 bytes and returns how many it
  // wrote.
  EXPECT_EQ(36, mesh->DecompressInto(TMeshBufferComponent::Vertex, block, 36));
  EXPECT_EQ(0, std::memcmp(block.data(), first->Memory(), 36));
  // More than expected raises before anything beyond the expected size is
  // written; so does a damaged stream.
  EXPECT_THROW(mesh->DecompressInto(TMeshBufferComponent::Vertex, block, 24), EZDecompressionError);
  EXPECT_THROW(delete mesh->Decompress(TMeshBufferComponent::Vertex, 35), EZDecompressionError);
  auto damaged = std::make_unique<TMemoryStream>();
  const TBytes bytes = ZCompress(TBytes(36, 1));
  // A zlib stream ends with a 4-byte checksum. Leaving off 3 bytes damages just that, so the data
  // may inflate in full and the stream must still be refused as incomplete.
  damaged->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size() - 3));
  mesh->SetCompressed(TMeshBufferComponent::Vertex, damaged.release());
  EXPECT_THROW(mesh->DecompressInto(TMeshBufferComponent::Vertex, block, 36), EZDecompressionError);
}

}  // namespace
