// The demo's form: its frame against a hand-written GL loop drawing the same
// reef and fish meshes, and its model loading against the loader road
// without a package.
//
// Frame: the demo form at 1280 x 720 without the fixed frame rate, every
// component as stored (globe, sky box, particles, the forward renderer with
// its composite and FXAA), rendered 300 times by RenderManual inside a scene
// of the form's canvas, the frame's copy into the frame bitmap included; the
// mean and 95th percentile of the frame times are the counters "mean_ms"
// and "p95_ms". The hand-written loop: the reef's and the fish's mesh
// definitions in buffers of their own, one plain lit shader, per mesh the
// program, its uniforms, its buffers and the draw, then the same
// glReadPixels into a bitmap.
//
// Loading: FormCreate's steps 4 and 5 (the reef through the COLLADA loader,
// the fish through the FBX loader) into models of a fresh "InMemory"
// package each time, against LoadUndefinedModelDefFromFile of the same two
// files without a package.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

#include "ForwardFrameLoop.h"
#include "demo/Unit1.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/materials/Korvane.Material.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Shaders.h"

using namespace Ondavar;
using Korvane::Platform::GL;

namespace {

constexpr Integer kWidth = 1280, kHeight = 720;

// The demo's form, made once for the whole run.
TForm1* DemoForm() {
  if (!Form1) {
    Application->Initialize();
    CreateForm(Form1);
    Form1->KorvaneViewport1->SetUseFixedFrameRate(false);
    Form1->KorvaneViewport1->SetManualRendering(true);
    Form1->SetClientSize(kWidth, kHeight);
  }
  return Form1;
}

void SetFrameCounters(benchmark::State& AState, std::vector<double>& ATimes) {
  if (ATimes.empty()) return;
  std::sort(ATimes.begin(), ATimes.end());
  AState.counters["mean_ms"] = std::accumulate(ATimes.begin(), ATimes.end(), 0.0) / ATimes.size();
  AState.counters["p95_ms"] = ATimes[std::min(ATimes.size() - 1, static_cast<size_t>(ATimes.size() * 0.95))];
}

void BM_DemoFrame(benchmark::State& AState) {
  TForm1* form = DemoForm();
  TKorvaneViewport* viewport = form->KorvaneViewport1;
  viewport->RenderManual();  // shaders and buffers made before timing
  std::vector<double> times;
  for (auto _ : AState) {
    const auto t0 = std::chrono::steady_clock::now();
    viewport->RenderManual();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The animations and particles move between frames, as in the demo.
    Application->ProcessMessages();
  }
  SetFrameCounters(AState, times);
  AState.SetLabel("demo form, 1280 x 720");
}
BENCHMARK(BM_DemoFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

// Where the frame's time goes: the same frame with one part left out
// (0 nothing, 1 the globe, 2 the sky box, 3 the particles, 4 the emissive
// blur, 5 FXAA, 6 the reef and the fish, 7 the materials' shader variants:
// the general texts drawn instead), 20 frames each.
void BM_DemoFrameWithout(benchmark::State& AState) {
  TForm1* form = DemoForm();
  TKorvaneViewport* viewport = form->KorvaneViewport1;
  auto* sphere = dynamic_cast<TControl3D*>(form->FindComponent("KorvaneSphere1"));
  auto* sky = dynamic_cast<TControl3D*>(form->FindComponent("KorvaneSkyBox1"));
  const auto leaveOut = [&](bool AOut) {
    switch (AState.range(0)) {
      case 1: sphere->SetVisible(!AOut); break;
      case 2: sky->SetVisible(!AOut); break;
      case 3: form->KorvaneParticleEmitter1->SetVisible(!AOut); break;
      case 4: viewport->SetEmissiveBlur(AOut ? 0 : 1); break;
      case 5: viewport->SetFXAA(AOut ? 0 : 1); break;
      case 6:
        form->ReefModel->SetVisible(!AOut);
        form->FishModel->SetVisible(!AOut);
        break;
      case 7: MaterialShaderVariants = !AOut; break;
      default: break;
    }
  };
  leaveOut(true);
  viewport->RenderManual();
  std::vector<double> times;
  for (auto _ : AState) {
    const auto t0 = std::chrono::steady_clock::now();
    viewport->RenderManual();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    Application->ProcessMessages();
  }
  leaveOut(false);
  SetFrameCounters(AState, times);
}
BENCHMARK(BM_DemoFrameWithout)->DenseRange(0, 7)->Iterations(20)->Unit(benchmark::kMillisecond);

const char* const PlainVertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
uniform mat4 u_MVP;
out vec3 v_Normal;
void main() {
  gl_Position = u_MVP * vec4(a_Position, 1.0);
  v_Normal = a_Normal;
}
)";
const char* const PlainPixelCode = R"(#version 430
in vec3 v_Normal;
out vec4 o_Color;
void main() { o_Color = vec4(vec3(0.2 + 0.8 * abs(normalize(v_Normal).y)), 1.0); }
)";

TContextShader* Register(const char* AName, TContextShaderKind AKind, const std::string& ACode) {
  TContextShader* shader = TShaderManager::RegisterShaderFromData(
      AName, AKind, ACode,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(ACode.begin(), ACode.end()), {})});
  TContextManager::InitializeShader(shader);
  return shader;
}

struct TGLMesh {
  GLuint Vertices = 0, Indices = 0;
  GLsizei Count = 0;
  TMatrix3D Model = TMatrix3D::Identity();
};

// Draws a mesh (position at attribute 0, normal at 1) with the bound program.
void DrawGLMesh(const TGLMesh& AMesh, GLenum AMode) {
  GL.glBindBuffer(GL_ARRAY_BUFFER, AMesh.Vertices);
  GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, AMesh.Indices);
  GL.glEnableVertexAttribArray(0);
  GL.glEnableVertexAttribArray(1);
  GL.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
  GL.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(12));
  glDrawElements(AMode, AMesh.Count, GL_UNSIGNED_INT, nullptr);
  GL.glDisableVertexAttribArray(0);
  GL.glDisableVertexAttribArray(1);
}

// A vertex and an index buffer as interleaved position and normal buffers.
TGLMesh MeshFromBuffers(TVertexBuffer* AVertices, TIndexBuffer* AIndices, const TMatrix3D& AModel) {
  std::vector<float> vertices;
  for (Integer i = 0; i < AVertices->Length(); ++i) {
    const TPoint3D p = AVertices->Vertices(i), n = AVertices->Normals(i);
    vertices.insert(vertices.end(), {p.X, p.Y, p.Z, n.X, n.Y, n.Z});
  }
  std::vector<UInt32> indices;
  for (Integer i = 0; i < AIndices->Length(); ++i) indices.push_back(static_cast<UInt32>(AIndices->Indices(i)));
  TGLMesh m;
  GL.glGenBuffers(1, &m.Vertices);
  GL.glBindBuffer(GL_ARRAY_BUFFER, m.Vertices);
  GL.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                  GL_STATIC_DRAW);
  GL.glGenBuffers(1, &m.Indices);
  GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.Indices);
  GL.glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(UInt32)), indices.data(),
                  GL_STATIC_DRAW);
  m.Count = static_cast<GLsizei>(indices.size());
  m.Model = AModel;
  return m;
}

// The meshes of a model definition as interleaved position and normal
// buffers.
void AddMeshes(TModelDef* AModel, const TMatrix3D& AModelMatrix, std::vector<TGLMesh>& AMeshes) {
  AModel->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    auto* mesh = dynamic_cast<TMeshDef*>(AChild);
    if (!mesh || dynamic_cast<TVertexGroupDef*>(mesh) || !mesh->IndexSource() || !mesh->VertexSource()) return true;
    AMeshes.push_back(MeshFromBuffers(mesh->VertexSource(), mesh->IndexSource(), AModelMatrix));
    return true;
  });
}

void BM_HandWrittenDemoFrame(benchmark::State& AState) {
  TForm1* form = DemoForm();  // the GL context and the camera
  TKorvaneViewport* viewport = form->KorvaneViewport1;
  const std::string base = AssetsFolder();
  std::unique_ptr<TModelDef> reef(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, base + "reef/reef-mod.dae"));
  std::unique_ptr<TModelDef> fish(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, base + "fish/fish.fbx"));
  auto* context = dynamic_cast<TKorvaneContext*>(viewport->Context());
  TContextShader* vs = Register("DemoBench.fvs", TContextShaderKind::VertexShader, PlainVertexCode);
  TContextShader* ps = Register("DemoBench.fps", TContextShaderKind::PixelShader, PlainPixelCode);
  TShaderProgram* program = context->GetOrCreateProgram(vs, nullptr, ps);
  const auto prog = static_cast<GLuint>(program->Prog());
  const GLint mvpLocation = GL.glGetUniformLocation(prog, "u_MVP");
  std::vector<TGLMesh> meshes;
  // Where the demo's models stand now.
  AddMeshes(reef.get(), form->ReefModel->AbsoluteMatrix(), meshes);
  AddMeshes(fish.get(), form->FishModel->AbsoluteMatrix(), meshes);

  GLuint texture = 0, depth = 0, fbo = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  GL.glGenRenderbuffers(1, &depth);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, depth);
  GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
  GL.glGenFramebuffers(1, &fbo);
  GL.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);

  TCamera* camera = viewport->Camera();
  const TMatrix3D view = camera->CameraMatrix();
  const TMatrix3D proj = TMatrix3D::CreatePerspectiveFovRH(DegToRad(45.0f), static_cast<Single>(kWidth) / kHeight, 1,
                                                           10000);
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(kWidth, kHeight));
  std::vector<double> times;
  for (auto _ : AState) {
    const auto t0 = std::chrono::steady_clock::now();
    GL.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    for (const TGLMesh& m : meshes) {
      GL.glUseProgram(prog);
      const TMatrix3D mvp = m.Model * view * proj;
      GL.glUniformMatrix4fv(mvpLocation, 1, GL_FALSE, &mvp.m11);
      DrawGLMesh(m, GL_TRIANGLES);
      GL.glUseProgram(0);
    }
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, data.Data);
    bitmap->Unmap(data);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  for (const TGLMesh& m : meshes) {
    GL.glDeleteBuffers(1, &m.Vertices);
    GL.glDeleteBuffers(1, &m.Indices);
  }
  GL.glDeleteFramebuffers(1, &fbo);
  GL.glDeleteRenderbuffers(1, &depth);
  glDeleteTextures(1, &texture);
  SetFrameCounters(AState, times);
  AState.SetLabel("reef and fish meshes, one plain shader, same read-back");
}
BENCHMARK(BM_HandWrittenDemoFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

// The vertices and indices of a mesh's own data (the globe, the particles).
TGLMesh MeshFromData(TMeshData* AData, const TMatrix3D& AModel) {
  return MeshFromBuffers(AData->VertexBuffer(), AData->IndexBuffer(), AModel);
}

// The demo's frame as the forward renderer does its GL work, written as a
// straight loop (bench/ForwardFrameLoop.h): the sky (the globe's sphere
// scaled around the camera), the globe, the reef and the fish into the
// G-buffer, the particles as emissive points into the translucent buffer,
// the emissive blur, the composite, FXAA and the read-back, at 1280 x 720.
// The material shading is one lit G-buffer shader for all of them; the
// passes' shaders are the framework's own texts.
void BM_SameWorkDemoFrame(benchmark::State& AState) {
  TForm1* form = DemoForm();
  TKorvaneViewport* viewport = form->KorvaneViewport1;
  viewport->RenderManual();
  const std::string base = AssetsFolder();
  std::unique_ptr<TModelDef> reef(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, base + "reef/reef-mod.dae"));
  std::unique_ptr<TModelDef> fish(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, base + "fish/fish.fbx"));
  auto* sphere = dynamic_cast<TKorvaneMesh*>(form->FindComponent("KorvaneSphere1"));
  std::vector<TGLMesh> meshes;
  TGLMesh sky = MeshFromData(sphere->MeshData(), sphere->AbsoluteMatrix() * TMatrix3D::CreateScaling({40, 40, 40}));
  meshes.push_back(sky);
  meshes.push_back(MeshFromData(sphere->MeshData(), sphere->AbsoluteMatrix()));
  AddMeshes(reef.get(), form->ReefModel->AbsoluteMatrix(), meshes);
  AddMeshes(fish.get(), form->FishModel->AbsoluteMatrix(), meshes);
  // The particles: the emitter's points as they stand now.
  TGLMesh particles = MeshFromData(form->KorvaneParticleEmitter1->MeshData(), TMatrix3D::Identity());

  ForwardFrameLoop::TSettings settings;
  settings.Width = kWidth;
  settings.Height = kHeight;
  const TAlphaColorF clear = TAlphaColorF::Create(viewport->Color());
  settings.ClearColor = {clear.R, clear.G, clear.B, clear.A};
  settings.Saturation = {0, 1.5f, 0};
  settings.EmissiveBlur = viewport->GetEmissiveBlur();
  settings.FXAA = viewport->GetFXAA();
  ForwardFrameLoop::TLoop loop(settings);

  TCamera* camera = viewport->Camera();
  const TMatrix3D view = camera->CameraMatrix();
  const TMatrix3D proj = TMatrix3D::CreatePerspectiveFovRH(DegToRad(45.0f), static_cast<Single>(kWidth) / kHeight, 1,
                                                           10000);
  const TPoint3D eye = camera->AbsolutePosition();
  const TPoint3D light = form->FindComponent("KorvaneLight1")
                             ? dynamic_cast<TControl3D*>(form->FindComponent("KorvaneLight1"))->AbsolutePosition()
                             : eye;
  const auto draw = [&](const TGLMesh& m, GLenum AMode, const TAlphaColorF& ADiffuse, const TAlphaColorF& AEmissive) {
    const TMatrix3D mvp = m.Model * view * proj;
    GL.glUniformMatrix4fv(loop.MVP, 1, GL_FALSE, &mvp.m11);
    GL.glUniformMatrix4fv(loop.Model, 1, GL_FALSE, &m.Model.m11);
    GL.glUniform4f(loop.Diffuse, ADiffuse.R, ADiffuse.G, ADiffuse.B, ADiffuse.A);
    GL.glUniform4f(loop.Emissive, AEmissive.R, AEmissive.G, AEmissive.B, AEmissive.A);
    GL.glUniform3f(loop.LightPos, light.X, light.Y, light.Z);
    GL.glUniform3f(loop.Eye, eye.X, eye.Y, eye.Z);
    GL.glUniform4f(loop.Fog, 0.1f, 25, 0.001f, 1);
    GL.glUniform3f(loop.FogColor, 0, 0, 0.545f);
    DrawGLMesh(m, AMode);
  };
  const TAlphaColorF white{1, 1, 1, 1}, none{0, 0, 0, 0};
  const TAlphaColorF glow{0.94f, 0.97f, 1, 1};
  const auto opaque = [&] {
    for (const TGLMesh& m : meshes) draw(m, GL_TRIANGLES, white, none);
  };
  const auto translucent = [&] {
    glPointSize(16);
    draw(particles, GL_POINTS, white, glow);
    glPointSize(1);
  };
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(kWidth, kHeight));
  loop.Frame(opaque, translucent, bitmap.get());
  std::vector<double> times;
  for (auto _ : AState) {
    const auto t0 = std::chrono::steady_clock::now();
    loop.Frame(opaque, translucent, bitmap.get());
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  for (const TGLMesh& m : meshes) {
    GL.glDeleteBuffers(1, &m.Vertices);
    GL.glDeleteBuffers(1, &m.Indices);
  }
  GL.glDeleteBuffers(1, &particles.Vertices);
  GL.glDeleteBuffers(1, &particles.Indices);
  SetFrameCounters(AState, times);
  AState.SetLabel("the forward renderer's GL work as a straight loop");
}
BENCHMARK(BM_SameWorkDemoFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

// FormCreate's steps 4 and 5 into a fresh package each time.
void BM_DemoModelLoading(benchmark::State& AState) {
  TForm1* form = DemoForm();
  const std::string base = AssetsFolder();
  for (auto _ : AState) {
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("InMemory");
    TObjectPtr<TKorvaneModel> reef(TKorvaneModel::Create(form));
    TObjectPtr<TKorvaneModel> fish(TKorvaneModel::Create(form));
    reef->LoadFromFile(package, base + "reef/reef-mod.dae", {});
    fish->LoadFromFile(package, base + "fish/fish.fbx", DefaultAnimationCaching);
    benchmark::DoNotOptimize(fish->Def);
  }
}
BENCHMARK(BM_DemoModelLoading)->Unit(benchmark::kMillisecond);

void BM_LoadDemoDefinitions(benchmark::State& AState) {
  const std::string base = AssetsFolder();
  for (auto _ : AState) {
    std::unique_ptr<TModelDef> reef(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, base + "reef/reef-mod.dae"));
    std::unique_ptr<TModelDef> fish(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, base + "fish/fish.fbx"));
    benchmark::DoNotOptimize(fish.get());
  }
}
BENCHMARK(BM_LoadDemoDefinitions)->Unit(benchmark::kMillisecond);

}  // namespace
