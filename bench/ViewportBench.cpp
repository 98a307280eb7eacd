// The viewport's frame against a hand-written GL loop drawing the same
// meshes, the CPU cost of the rendering-list build and culling, and the copy
// of a frame to a bitmap (synchronous read against a pixel-buffer read).
//
// Frame: 1,000 cube meshes of the framework (each with its own buffers) in
// a 10 x 10 x 10 grid, one material shading by the first light, drawn by
// RenderFrame inside a scene of the form's canvas through the legacy
// renderer at 1280 x 720 and 640 x 360, without the fixed frame rate. The
// frame's copy into the frame bitmap (glReadPixels) is part of both loops.
// The hand-written loop: bind the frame buffer, clear, per mesh use the
// program, upload the same uniforms, bind its buffers and draw; then the
// same read-back.
#include <benchmark/benchmark.h>

#include "ForwardFrameLoop.h"

#include <cstring>
#include <memory>
#include <vector>

#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/rendering/Korvane.Controller.Passes.ShadowMap.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Mesh.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Shaders.h"

using namespace Korvane;
using Platform::GL;

namespace {

constexpr int kGrid = 10;  // 1,000 meshes

const char* const VertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
uniform mat4 u_MVP;
uniform mat4 u_Model;
out vec3 v_Normal;
void main() {
  gl_Position = u_MVP * vec4(a_Position, 1.0);
  v_Normal = (u_Model * vec4(a_Normal, 0.0)).xyz;
}
)";
const char* const PixelCode = R"(#version 430
in vec3 v_Normal;
uniform vec4 u_Color;
uniform vec3 u_LightDir;
out vec4 o_Color;
void main() {
  float lambert = max(dot(normalize(v_Normal), -u_LightDir), 0.0);
  o_Color = vec4(u_Color.rgb * (0.2 + 0.8 * lambert), 1.0);
}
)";

TContextShader* Register(const char* AName, TContextShaderKind AKind, const std::string& ACode) {
  TContextShader* shader = TShaderManager::RegisterShaderFromData(
      AName, AKind, ACode,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(ACode.begin(), ACode.end()), {})});
  TContextManager::InitializeShader(shader);
  return shader;
}

struct TLocations {
  GLint MVP = -1, Model = -1, Color = -1, LightDir = -1;
  void Find(GLuint AProgram) {
    MVP = GL.glGetUniformLocation(AProgram, "u_MVP");
    Model = GL.glGetUniformLocation(AProgram, "u_Model");
    Color = GL.glGetUniformLocation(AProgram, "u_Color");
    LightDir = GL.glGetUniformLocation(AProgram, "u_LightDir");
  }
};

// Uploads the matrices, the colour and the first light; locations are
// looked up once per program.
class TLitMaterial : public TCustomMaterial {
 public:
  TLitMaterial() {
    static TContextShader* vs = Register("ViewportBench.fvs", TContextShaderKind::VertexShader, VertexCode);
    static TContextShader* ps = Register("ViewportBench.fps", TContextShaderKind::PixelShader, PixelCode);
    FVertexShader = vs;
    FPixelShader = ps;
  }

 protected:
  void DoApply(TContext3D* AContext) override {
    TCustomMaterial::DoApply(AContext);
    TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
    if (!program) return;
    if (program != FProgram) {
      FProgram = program;
      FLocations.Find(static_cast<GLuint>(program->Prog()));
    }
    const TMatrix3D mvp = AContext->CurrentModelViewProjectionMatrix();
    const TMatrix3D model = AContext->CurrentMatrix();
    GL.glUniformMatrix4fv(FLocations.MVP, 1, GL_FALSE, &mvp.m11);
    GL.glUniformMatrix4fv(FLocations.Model, 1, GL_FALSE, &model.m11);
    GL.glUniform4f(FLocations.Color, 1, 0, 0, 1);
    TPoint3D dir{0, 0, 1};
    if (!AContext->Lights().empty()) dir = AContext->Lights()[0].Direction;
    GL.glUniform3f(FLocations.LightDir, dir.X, dir.Y, dir.Z);
  }

 private:
  TShaderProgram* FProgram = nullptr;
  TLocations FLocations;
};

class TLitSource : public TMaterialSource {
 public:
  explicit TLitSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

 protected:
  TMaterial* CreateMaterial() override { return FinishConstruction(new TLitMaterial()); }
};

struct TCubeGeometry {
  std::vector<float> Vertices;  // position and normal, 24 vertices
  std::vector<UInt32> Indices;  // 36
};

TCubeGeometry Cube(Single AHalf) {
  TCubeGeometry g;
  const TPoint3D normals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
  for (int f = 0; f < 6; ++f) {
    const TPoint3D n = normals[f];
    const TPoint3D u = n.X != 0 ? TPoint3D{0, 1, 0} : TPoint3D{1, 0, 0};
    const TPoint3D v{n.Y * u.Z - n.Z * u.Y, n.Z * u.X - n.X * u.Z, n.X * u.Y - n.Y * u.X};
    const TPoint3D c = n * AHalf;
    const TPoint3D corners[4] = {c - u * AHalf - v * AHalf, c + u * AHalf - v * AHalf, c + u * AHalf + v * AHalf,
                                 c - u * AHalf + v * AHalf};
    for (const TPoint3D& p : corners) g.Vertices.insert(g.Vertices.end(), {p.X, p.Y, p.Z, n.X, n.Y, n.Z});
    const UInt32 b = static_cast<UInt32>(f * 4);
    for (UInt32 i : {0u, 1u, 2u, 0u, 2u, 3u}) g.Indices.push_back(b + i);
  }
  return g;
}

TMeshDef* CubeDef(const TCubeGeometry& AGeometry) {
  TMeshDef* def = TMeshDef::Create();
  def->SetId("cube");
  def->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
  def->VertexSource()->SetLength(24);
  for (int i = 0; i < 24; ++i) {
    const float* v = &AGeometry.Vertices[static_cast<size_t>(i) * 6];
    def->VertexSource()->SetVertices(i, {v[0], v[1], v[2]});
    def->VertexSource()->SetNormals(i, {v[3], v[4], v[5]});
  }
  def->CreateIndexSource(TIndexFormat::UInt32);
  def->AddIndices(AGeometry.Indices, 0, 36, 0);
  return def;
}

TPoint3D GridPosition(int AIndex) {
  const int x = AIndex % kGrid, y = (AIndex / kGrid) % kGrid, z = AIndex / (kGrid * kGrid);
  return {(x - 4.5f) * 0.6f, (y - 4.5f) * 0.6f, z * 0.6f};
}

// A form with a viewport, a camera, a light and 1,000 cubes.
struct TScene {
  TObjectPtr<TCustomForm> Form;
  TKorvaneViewport* Viewport = nullptr;
  TCamera* Camera = nullptr;
  std::vector<TKorvaneMesh*> Meshes;

  TLight* Light = nullptr;

  // AGBuffer: the framework's default material, which fills the forward
  // renderer's G-buffer (positions and normals for global illumination),
  // instead of the one-output lit material.
  TScene(Integer AWidth, Integer AHeight, TRendererType ARenderer = TRendererType::LegacyRenderer,
         bool AGBuffer = false)
      : Form(TCustomForm::CreateNew<TForm>(nullptr)) {
    Form->SetClientSize(AWidth, AHeight);
    Viewport = TKorvaneViewport::Create(Form.get());
    Viewport->SetUseFixedFrameRate(false);
    Viewport->SetRendererType(ARenderer);
    auto* target = TDummy::Create(Form.get());
    target->SetParent(Viewport);
    target->Position()->SetPoint({0, 0, 2.7f});
    Camera = TCamera::Create(Form.get());
    Camera->SetParent(Viewport);
    Camera->Position()->SetPoint({0, 0, -8});
    Camera->SetTarget(target);
    Viewport->SetCamera(Camera);
    Viewport->SetUsingDesignCamera(false);
    Light = TLight::Create(Form.get());
    Light->SetParent(Viewport);
    TMaterialSource* source = nullptr;
    if (AGBuffer)
      source = TKorvaneDefaultMaterialSource::Create(Form.get());
    else
      source = FinishConstruction(new TLitSource(Form.get()));
    const TCubeGeometry cube = Cube(0.2f);
    for (int i = 0; i < kGrid * kGrid * kGrid; ++i) {
      TKorvaneMesh* mesh = TKorvaneMesh::Create(Form.get());
      mesh->SetParent(Viewport);
      mesh->LoadFromDefinition(CubeDef(cube));
      mesh->SetMaterialSource(source);
      mesh->SetOpaque(true);
      mesh->Position()->SetPoint(GridPosition(i));
      Meshes.push_back(mesh);
    }
  }
};

// Range 2: 0 the legacy renderer, 1 the forward renderer (G-buffer,
// deferred composite, FXAA 1; no global illumination or emissive blur), 2
// the forward renderer without FXAA (the share of the G-buffer and the
// composite).
void BM_ViewportFrame(benchmark::State& AState) {
  const bool forward = AState.range(2) != 0;
  TScene scene(static_cast<Integer>(AState.range(0)), static_cast<Integer>(AState.range(1)),
               forward ? TRendererType::ForwardRenderer : TRendererType::LegacyRenderer);
  if (forward) {
    scene.Viewport->SetGlobalIllumDetail(0);
    scene.Viewport->SetEmissiveBlur(0);
    scene.Viewport->SetFXAA(AState.range(2) == 1 ? 1 : 0);
  }
  TCanvas* canvas = scene.Viewport->Canvas();
  for (auto _ : AState) {
    canvas->BeginScene();
    scene.Viewport->RenderFrame();
    canvas->EndScene();
  }
  AState.SetLabel(!forward                 ? "1000 meshes, legacy renderer, copy included"
                  : AState.range(2) == 1 ? "1000 meshes, forward renderer with FXAA, copy included"
                                         : "1000 meshes, forward renderer without FXAA, copy included");
}
BENCHMARK(BM_ViewportFrame)
    ->Args({1280, 720, 0})
    ->Args({640, 360, 0})
    ->Args({640, 360, 1})
    ->Args({640, 360, 2})
    ->Unit(benchmark::kMillisecond);

// The same 1,000-cube frame (legacy renderer, 640 x 360) with one shadow-map
// pass of 1024 x 1024 drawing from the scene's light (range 0: 1) next to
// the frame without it (0): the pass walks the same list once more.
void BM_ShadowMapFrame(benchmark::State& AState) {
  TScene scene(640, 360);
  if (AState.range(0) != 0) {
    auto* pass = TKorvaneRenderPassSMStoreDepth::Create(scene.Form.get(), "ShadowMap");
    pass->SetViewport(scene.Viewport);
    auto* light = TLight::Create(scene.Form.get());
    light->SetParent(scene.Viewport);
    light->Position()->SetPoint({0, -5, -5});
    pass->SetLight(light);
  }
  TCanvas* canvas = scene.Viewport->Canvas();
  for (auto _ : AState) {
    canvas->BeginScene();
    scene.Viewport->RenderFrame();
    canvas->EndScene();
  }
  AState.SetLabel(AState.range(0) != 0 ? "with a 1024 x 1024 shadow map" : "without shadow map");
}
BENCHMARK(BM_ShadowMapFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same frame with a static environment pass whose map was captured
// before the timing (range 0: 1) next to the frame without a pass (0).
void BM_StaticEnvironmentFrame(benchmark::State& AState) {
  TScene scene(640, 360);
  TCanvas* canvas = scene.Viewport->Canvas();
  if (AState.range(0) != 0) {
    auto* pass = TKorvaneRenderPassEnvironment::Create(scene.Form.get(), "Environment");
    pass->SetViewport(scene.Viewport);
    canvas->BeginScene();
    scene.Viewport->RenderFrame();
    canvas->EndScene();
    if (pass->Enabled()) AState.SkipWithError("the static environment did not switch itself off");
  }
  for (auto _ : AState) {
    canvas->BeginScene();
    scene.Viewport->RenderFrame();
    canvas->EndScene();
  }
  AState.SetLabel(AState.range(0) != 0 ? "static environment after its capture" : "without environment pass");
}
BENCHMARK(BM_StaticEnvironmentFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Global illumination at 640 x 360 with one point light through the forward
// renderer (softness 1, FXAA 1), the cubes in the default material: range 0
// is the detail (0: no voxelization, illumination or blur).
void BM_GlobalIllumFrame(benchmark::State& AState) {
  TScene scene(640, 360, TRendererType::ForwardRenderer, true);
  scene.Light->SetLightType(TLightType::Point);
  scene.Light->Position()->SetPoint({-3, -3, -2});
  scene.Viewport->SetEmissiveBlur(0);
  scene.Viewport->SetGlobalIllumDetail(static_cast<Integer>(AState.range(0)));
  TCanvas* canvas = scene.Viewport->Canvas();
  for (auto _ : AState) {
    canvas->BeginScene();
    scene.Viewport->RenderFrame();
    canvas->EndScene();
  }
  AState.counters["detail"] = static_cast<double>(scene.Viewport->GetGlobalIllumDetail());
  AState.SetLabel("1000 meshes, forward renderer, one point light");
}
BENCHMARK(BM_GlobalIllumFrame)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// The grid's cubes for the hand-written frames: a vertex and an index
// buffer each, their model matrices and the camera's view and projection.
struct THandCubes {
  std::vector<GLuint> Buffers;
  std::vector<TMatrix3D> Models;
  TMatrix3D View, Proj;
  THandCubes(const TCubeGeometry& ACube, TCamera* ACamera, GLsizei AWidth, GLsizei AHeight)
      : Buffers(kGrid * kGrid * kGrid * 2),
        View(ACamera->CameraMatrix()),
        Proj(TMatrix3D::CreatePerspectiveFovRH(DegToRad(45.0f), static_cast<Single>(AWidth) / AHeight, 1, 1000)) {
    GL.glGenBuffers(static_cast<GLsizei>(Buffers.size()), Buffers.data());
    for (size_t i = 0; i < Buffers.size(); i += 2) {
      GL.glBindBuffer(GL_ARRAY_BUFFER, Buffers[i]);
      GL.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(ACube.Vertices.size() * sizeof(float)),
                      ACube.Vertices.data(), GL_STATIC_DRAW);
      GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffers[i + 1]);
      GL.glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(ACube.Indices.size() * sizeof(UInt32)),
                      ACube.Indices.data(), GL_STATIC_DRAW);
    }
    for (int i = 0; i < kGrid * kGrid * kGrid; ++i) Models.push_back(TMatrix3D::CreateTranslation(GridPosition(i)));
  }
  ~THandCubes() { GL.glDeleteBuffers(static_cast<GLsizei>(Buffers.size()), Buffers.data()); }
  // Cube AIndex with the lit shader's program current: its uniforms as the
  // viewport's material sets them, then the draw.
  void Draw(size_t AIndex, const TLocations& ALoc) const {
    const TMatrix3D mvp = Models[AIndex] * View * Proj;
    GL.glUniformMatrix4fv(ALoc.MVP, 1, GL_FALSE, &mvp.m11);
    GL.glUniformMatrix4fv(ALoc.Model, 1, GL_FALSE, &Models[AIndex].m11);
    GL.glUniform4f(ALoc.Color, 1, 0, 0, 1);
    GL.glUniform3f(ALoc.LightDir, 0, 0, 1);
    GL.glBindBuffer(GL_ARRAY_BUFFER, Buffers[AIndex * 2]);
    GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffers[AIndex * 2 + 1]);
    GL.glEnableVertexAttribArray(0);
    GL.glEnableVertexAttribArray(1);
    GL.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    GL.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(12));
    glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_INT, nullptr);
    GL.glDisableVertexAttribArray(0);
    GL.glDisableVertexAttribArray(1);
  }
};

// The same frame drawn by hand on the same GL context: the viewport's scene
// only supplies the context, the camera and the geometry.
void BM_HandWrittenFrame(benchmark::State& AState) {
  const auto w = static_cast<GLsizei>(AState.range(0)), h = static_cast<GLsizei>(AState.range(1));
  TScene scene(64, 64);  // makes the GL context current
  const TCubeGeometry cube = Cube(0.2f);
  TContextShader* vs = Register("ViewportBench.fvs", TContextShaderKind::VertexShader, VertexCode);
  TContextShader* ps = Register("ViewportBench.fps", TContextShaderKind::PixelShader, PixelCode);
  auto* context = dynamic_cast<TKorvaneContext*>(scene.Viewport->Context());
  TShaderProgram* program = context->GetOrCreateProgram(vs, nullptr, ps);
  const auto prog = static_cast<GLuint>(program->Prog());
  TLocations loc;
  loc.Find(prog);

  GLuint texture = 0, depth = 0, fbo = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  GL.glGenRenderbuffers(1, &depth);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, depth);
  GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  GL.glGenFramebuffers(1, &fbo);
  GL.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);

  const THandCubes cubes(cube, scene.Camera, w, h);
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(w, h));

  for (auto _ : AState) {
    GL.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    for (size_t i = 0; i < cubes.Models.size(); ++i) {
      GL.glUseProgram(prog);
      cubes.Draw(i, loc);
      GL.glUseProgram(0);
    }
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, data.Data);
    bitmap->Unmap(data);
  }
  GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GL.glDeleteFramebuffers(1, &fbo);
  GL.glDeleteRenderbuffers(1, &depth);
  glDeleteTextures(1, &texture);
  AState.SetLabel("1000 meshes, same uniforms and read-back");
}
BENCHMARK(BM_HandWrittenFrame)->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMillisecond);

// BM_ViewportFrame's forward frames (range 2: 1 with FXAA, 2 without) as
// the forward renderer's GL work written as a straight loop
// (ForwardFrameLoop.h): the 1,000 cubes into the G-buffer through the same
// one-output lit shader as the viewport's cubes, no translucent draws, no
// emissive blur, the composite, FXAA and the read-back.
void BM_SameWorkFrame(benchmark::State& AState) {
  const auto w = static_cast<GLsizei>(AState.range(0)), h = static_cast<GLsizei>(AState.range(1));
  TScene scene(64, 64);  // makes the GL context current
  const TCubeGeometry cube = Cube(0.2f);
  ForwardFrameLoop::TSettings settings;
  settings.Width = w;
  settings.Height = h;
  settings.FXAA = AState.range(2) == 1 ? 1 : 0;
  ForwardFrameLoop::TLoop loop(settings);
  const THandCubes cubes(cube, scene.Camera, w, h);
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(w, h));
  // The cubes' material: the lit one-output shader of BM_ViewportFrame.
  TContextShader* vs = Register("ViewportBench.fvs", TContextShaderKind::VertexShader, VertexCode);
  TContextShader* ps = Register("ViewportBench.fps", TContextShaderKind::PixelShader, PixelCode);
  auto* context = dynamic_cast<TKorvaneContext*>(scene.Viewport->Context());
  const auto prog = static_cast<GLuint>(context->GetOrCreateProgram(vs, nullptr, ps)->Prog());
  TLocations loc;
  loc.Find(prog);
  const auto opaque = [&] {
    for (size_t i = 0; i < cubes.Models.size(); ++i) {
      GL.glUseProgram(prog);
      cubes.Draw(i, loc);
    }
  };
  for (auto _ : AState) loop.Frame(opaque, [] {}, bitmap.get());
  AState.SetLabel(AState.range(2) == 1 ? "1000 meshes, forward renderer's GL work with FXAA"
                                       : "1000 meshes, forward renderer's GL work without FXAA");
}
BENCHMARK(BM_SameWorkFrame)->Args({640, 360, 1})->Args({640, 360, 2})->Unit(benchmark::kMillisecond);

// ---- rendering list and culling (CPU only) ----

struct TListScene {
  TObjectPtr<TCustomForm> Form{TCustomForm::CreateNew<TForm>(nullptr)};
  TKorvaneViewport* Viewport = TKorvaneViewport::Create(Form.get());
  std::vector<TKorvaneGroup*> Objects;
  explicit TListScene(int ACount) {
    for (int i = 0; i < ACount; ++i) {
      auto* group = TKorvaneGroup::Create(Form.get());
      group->SetParent(Viewport);
      // Half of them behind the camera.
      group->Position()->SetPoint({static_cast<Single>(i % 100) - 50, static_cast<Single>(i / 100 % 100) - 50,
                                   i % 2 ? 50.0f : -50.0f});
      Objects.push_back(group);
    }
  }
};

TKorvaneFrustum BenchFrustum() {
  const TMatrix3D view = TMatrix3D::CreateLookAtRH({0, 0, -10}, {0, 0, 0}, {0, -1, 0});
  const TMatrix3D proj = TMatrix3D::CreatePerspectiveFovRH(DegToRad(45.0f), 16.0f / 9, 1, 1000);
  return TKorvaneFrustum::Create(proj, view, view.EyePosition());
}

void BM_ListBuildAndCull(benchmark::State& AState) {
  TListScene scene(static_cast<int>(AState.range(0)));
  const TKorvaneFrustum frustum = BenchFrustum();
  size_t accepted = 0;
  for (auto _ : AState) {
    scene.Viewport->BuildRenderingList();
    TBoundingBox bounds = TBoundingBox::Empty();
    accepted = 0;
    for (TControl3D* control : scene.Viewport->RenderingList())
      if (TKorvaneRenderingHelper::Renderable(control, frustum, {}, bounds, true, true)) ++accepted;
    benchmark::DoNotOptimize(bounds);
  }
  AState.counters["accepted"] = static_cast<double>(accepted);
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_ListBuildAndCull)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same objects culled by hand: their boxes through their absolute
// matrices against the frustum, from a plain vector.
void BM_HandWrittenCull(benchmark::State& AState) {
  TListScene scene(static_cast<int>(AState.range(0)));
  const TKorvaneFrustum frustum = BenchFrustum();
  size_t accepted = 0;
  for (auto _ : AState) {
    std::vector<TKorvaneGroup*> list(scene.Objects.begin(), scene.Objects.end());
    accepted = 0;
    for (TKorvaneGroup* group : list)
      if (frustum.IsAABBInFrustum(group->GetAbsoluteBoundingBox())) ++accepted;
    benchmark::DoNotOptimize(accepted);
  }
  AState.counters["accepted"] = static_cast<double>(accepted);
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_HandWrittenCull)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The pass filter of one list walk: every control asked whether a pass with
// that many allowed controls (every other one) and one ignored control
// leaves it out.
void BM_PassFilterWalk(benchmark::State& AState) {
  TListScene scene(static_cast<int>(AState.range(0)));
  TObjectPtr<TKorvaneRenderPassReflection> pass(TKorvaneRenderPassReflection::Create(nullptr, "P"));
  for (size_t i = 0; i < scene.Objects.size(); i += 2) pass->AllowControl(scene.Objects[i]);
  pass->IgnoreControl(scene.Objects[0]);
  size_t ignored = 0;
  for (auto _ : AState) {
    ignored = 0;
    for (TKorvaneGroup* group : scene.Objects)
      if (pass->IsControlIgnored(group)) ++ignored;
    benchmark::DoNotOptimize(ignored);
  }
  AState.counters["ignored"] = static_cast<double>(ignored);
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_PassFilterWalk)->Arg(16000)->Unit(benchmark::kMicrosecond);

// ---- the copy of a frame ----

// The viewport's copy: the context's synchronous read into the bitmap.
void BM_CopyFrameSynchronous(benchmark::State& AState) {
  TScene scene(static_cast<Integer>(AState.range(0)), static_cast<Integer>(AState.range(1)));
  TContext3D* context = scene.Viewport->Context();
  TBitmap* bitmap = scene.Viewport->FrameBitmap();
  for (auto _ : AState) context->CopyToBitmap(bitmap, TRect::Create(0, 0, bitmap->Width(), bitmap->Height()));
}
BENCHMARK(BM_CopyFrameSynchronous)->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMicrosecond);

// A read through a pixel-buffer object: the pack into the buffer, then its
// mapping copied into the bitmap.
void BM_CopyFramePixelBuffer(benchmark::State& AState) {
  TScene scene(static_cast<Integer>(AState.range(0)), static_cast<Integer>(AState.range(1)));
  auto* context = dynamic_cast<TKorvaneContext*>(scene.Viewport->Context());
  TBitmap* bitmap = scene.Viewport->FrameBitmap();
  const GLsizei w = bitmap->Width(), h = bitmap->Height();
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(w) * h * 4;
  GLuint pbo = 0;
  GL.glGenBuffers(1, &pbo);
  GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
  GL.glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
  GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  for (auto _ : AState) {
    context->BindDefaultBuffer();
    GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    const void* mapped = GL.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
    TBitmapData data;
    bitmap->Map(TMapAccess::Write, data);
    // Rows come bottom first from GL; the bitmap's are top first.
    for (GLsizei y = 0; y < h; ++y)
      std::memcpy(static_cast<Byte*>(data.Data) + static_cast<size_t>(y) * data.Pitch,
                  static_cast<const Byte*>(mapped) + static_cast<size_t>(h - 1 - y) * w * 4,
                  static_cast<size_t>(w) * 4);
    bitmap->Unmap(data);
    GL.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    context->UnbindDefaultBuffer();
  }
  GL.glDeleteBuffers(1, &pbo);
}
BENCHMARK(BM_CopyFramePixelBuffer)->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMicrosecond);

}  // namespace
