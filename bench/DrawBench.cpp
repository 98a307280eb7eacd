// Per-draw CPU cost of the framework's OpenGL draw against a hand-written GL
// loop doing the same work, and the inflation of a compressed animation
// frame against plain zlib.
//
// Drawing: a program with a 6,480-byte uniform block, one triangle from a
// client block, drawn 1,000 times a frame into a 1 x 1 frame buffer (so that
// llvmpipe's per-pixel work stays out of the ratio). The framework path is
// the whole mesh draw: the material sets the shaders (program look-up and
// use) and pushes the block, the context draws (attributes at their fixed
// locations, the draw, and the pinned state afterwards: no program, arrays
// disabled, bindings restored). The hand-written loop uses the program,
// uploads the block, sets the attribute and draws.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/defs/Korvane.DefTypes.Cache.h"
#include "platform/graphics/Materials.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Shaders.h"

using namespace Korvane;

namespace {

constexpr int kDrawsPerFrame = 1000;
constexpr int kBlockBytes = 6480;  // 405 vec4

const char* const VertexCode = R"(#version 430
layout(std140) uniform Block { vec4 u_Data[405]; };
layout(location = 0) in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0) + vec4(u_Data[404].xy, 0.0, 0.0); }
)";
const char* const PixelCode = R"(#version 430
out vec4 o_Color;
void main() { o_Color = vec4(1.0); }
)";

TContextShader* Register(const char* AName, TContextShaderKind AKind, const std::string& ACode) {
  TContextShader* shader = TShaderManager::RegisterShaderFromData(
      AName, AKind, ACode,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(ACode.begin(), ACode.end()), {})});
  TContextManager::InitializeShader(shader);
  return shader;
}

// Sets the program and pushes its block, as a material does every apply:
// the block is registered with the program once and pushed by the program.
class TBlockMaterial : public TCustomMaterial {
 public:
  TBlockMaterial(TContextShader* AVS, TContextShader* APS, const void* AData) : FData(AData) {
    FVertexShader = AVS;
    FPixelShader = APS;
  }
  ~TBlockMaterial() override {
    if (FProgram) FProgram->UnregisterUniformBufferByName("Block");
  }

 protected:
  void DoApply(TContext3D* AContext) override {
    TCustomMaterial::DoApply(AContext);
    TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
    if (program != FProgram) {
      program->RegisterUniformBuffer("Block", FData, kBlockBytes);
      FProgram = program;
    }
    program->PushUniformBuffers();
  }

 private:
  const void* FData;
  TShaderProgram* FProgram = nullptr;
};

struct TDrawSetup {
  TObjectPtr<TTexture> Texture{TTexture::Create()};
  TObjectPtr<TContext3D> Holder;
  TKorvaneContextOpenGLES* Context = nullptr;
  TContextShader* VS = nullptr;
  TContextShader* PS = nullptr;
  std::vector<uint8_t> Block = std::vector<uint8_t>(kBlockBytes, 0);
  const float Vertices[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
  const uint16_t Indices[3] = {0, 1, 2};

  TDrawSetup() {
    Texture->SetSize(1, 1);
    Texture->SetStyle({TTextureStyle::RenderTarget});
    Holder.reset(TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, false));
    Context = dynamic_cast<TKorvaneContextOpenGLES*>(Holder.get());
    VS = Register("DrawBench.fvs", TContextShaderKind::VertexShader, VertexCode);
    PS = Register("DrawBench.fps", TContextShaderKind::PixelShader, PixelCode);
  }
};

// Whether one draw of ADraw turns the cleared pixel white.
template <class F>
bool DrawsWhite(TDrawSetup& ASetup, F ADraw) {
  ASetup.Context->Clear(0xFF000000);
  ADraw();
  GLubyte pixel[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  return pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255 && glGetError() == GL_NO_ERROR;
}

TDrawSetup& Setup() {
  static TDrawSetup* setup = new TDrawSetup();
  return *setup;
}

void BM_FrameworkDraw(benchmark::State& AState) {
  TDrawSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  TObjectPtr<TBlockMaterial> material(FinishConstruction(new TBlockMaterial(s.VS, s.PS, s.Block.data())));
  const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}};
  s.Context->BeginSceneRendering();
  if (!DrawsWhite(s, [&] {
        s.Context->DrawPrimitives(TPrimitivesKind::Triangles, s.Vertices, s.Indices, declaration, 12, 3, 2, 3,
                                  material.get(), 1);
      }))
    AState.SkipWithError("the framework's draw did not draw");
  for (auto _ : AState) {
    for (int i = 0; i < kDrawsPerFrame; ++i)
      s.Context->DrawPrimitives(TPrimitivesKind::Triangles, s.Vertices, s.Indices, declaration, 12, 3, 2, 3,
                                material.get(), 1);
    glFinish();
  }
  s.Context->EndSceneRendering();
  AState.SetItemsProcessed(AState.iterations() * kDrawsPerFrame);
}
BENCHMARK(BM_FrameworkDraw)->Unit(benchmark::kMillisecond);

void BM_HandWrittenDraw(benchmark::State& AState) {
  TDrawSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  TShaderProgram* program = s.Context->GetOrCreateProgram(s.VS, nullptr, s.PS);
  const auto prog = static_cast<GLuint>(program->Prog());
  const GLuint blockIndex = GL.glGetUniformBlockIndex(prog, "Block");
  GLuint ubo = 0;
  GL.glGenBuffers(1, &ubo);
  auto draw = [&] {
    GL.glUseProgram(prog);
    GL.glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
    GL.glUniformBlockBinding(prog, blockIndex, 0);
    GL.glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    GL.glBufferData(GL_UNIFORM_BUFFER, kBlockBytes, s.Block.data(), GL_DYNAMIC_DRAW);
    GL.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    GL.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, s.Vertices);
    GL.glEnableVertexAttribArray(0);
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, s.Indices);
    GL.glDisableVertexAttribArray(0);
  };
  s.Context->BeginSceneRendering();
  if (!DrawsWhite(s, draw)) AState.SkipWithError("the hand-written draw did not draw");
  for (auto _ : AState) {
    for (int i = 0; i < kDrawsPerFrame; ++i) {
      GL.glUseProgram(prog);
      GL.glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
      GL.glUniformBlockBinding(prog, blockIndex, 0);
      GL.glBindBuffer(GL_UNIFORM_BUFFER, ubo);
      GL.glBufferData(GL_UNIFORM_BUFFER, kBlockBytes, s.Block.data(), GL_DYNAMIC_DRAW);
      GL.glBindBuffer(GL_UNIFORM_BUFFER, 0);
      GL.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, s.Vertices);
      GL.glEnableVertexAttribArray(0);
      glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, s.Indices);
      GL.glDisableVertexAttribArray(0);
    }
    glFinish();
  }
  GL.glUseProgram(0);
  s.Context->EndSceneRendering();
  GL.glDeleteBuffers(1, &ubo);
  AState.SetItemsProcessed(AState.iterations() * kDrawsPerFrame);
}
BENCHMARK(BM_HandWrittenDraw)->Unit(benchmark::kMillisecond);

// ---- inflating a compressed frame ----

constexpr Integer kFrameVertices = 20000;

// The positions of a rippling grid, compressed as the frame cache stores them.
struct TFrame {
  std::unique_ptr<TMemoryStream> Compressed;
  TFrame() {
    std::unique_ptr<TVertexBuffer> vb(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex}, kFrameVertices));
    for (Integer i = 0; i < kFrameVertices; ++i) {
      const float x = static_cast<float>(i % 200) * 0.05f, z = static_cast<float>(i / 200) * 0.05f;
      vb->SetVertices(i, {x, std::sin(x * 3) * std::cos(z * 2) * 0.25f, z});
    }
    Compressed = TAnimationFrameCompression::Compress(TVertexFormat::Vertex, vb.get());
  }
};

const TFrame& Frame() {
  static const TFrame frame;
  return frame;
}

void BM_MeshBufferInflateFrame(benchmark::State& AState) {
  TObjectPtr<TMeshBufferObject> mesh(TMeshBufferObject::Create(nullptr));
  auto copy = std::make_unique<TMemoryStream>();
  copy->WriteBuffer(Frame().Compressed->Memory(), Frame().Compressed->Size());
  mesh->SetCompressed(TMeshBufferComponent::Vertex, copy.release());
  TBytes block;
  for (auto _ : AState) {
    benchmark::DoNotOptimize(mesh->DecompressInto(TMeshBufferComponent::Vertex, block, kFrameVertices * 12));
    benchmark::DoNotOptimize(block.data());
  }
  AState.SetBytesProcessed(AState.iterations() * kFrameVertices * 12);
}
BENCHMARK(BM_MeshBufferInflateFrame);

void BM_ZlibUncompressFrame(benchmark::State& AState) {
  TMemoryStream& compressed = *Frame().Compressed;
  TBytes block(kFrameVertices * 12);
  for (auto _ : AState) {
    uLongf length = static_cast<uLongf>(block.size());
    benchmark::DoNotOptimize(uncompress(block.data(), &length, static_cast<const Bytef*>(compressed.Memory()),
                                        static_cast<uLong>(compressed.Size())));
    benchmark::DoNotOptimize(block.data());
  }
  AState.SetBytesProcessed(AState.iterations() * kFrameVertices * 12);
}
BENCHMARK(BM_ZlibUncompressFrame);

}  // namespace
