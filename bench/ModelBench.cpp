// Building a model from its definition and drawing its first frame, against
// uploading and drawing the same vertex and index data alone; and duplicating
// a model of 1,000 components against a hand-written clone.
//
// The model: 250,000 triangles in 20 meshes of 12,500 each (a strip of
// quads lying wholly inside the view, so that no triangle is clipped), each
// mesh with a Lambert material of its own, drawn into a 1 x 1 frame buffer
// so that llvmpipe's per-pixel work stays out of the ratio. The model's
// programs are compiled before timing (the program cache is warm); the
// first, cold frame is reported on its own. The reference uploads the
// positions, normals and indices of the 20 meshes into buffers and draws
// each once with one trivial program that places the vertices with the
// same model-view-projection matrix as the model's shaders, so both draw the
// same triangles on screen; a second reference draws them with the program
// the model's materials compile, which shows what the shader itself costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Shaders.h"

using namespace Korvane;

namespace {

constexpr int kMeshes = 20;
constexpr int kTrianglesPerMesh = 12500;

class THost : public TFmxObject, public IViewport3D {
 public:
  THost(TComponent* AOwner, TContext3D* AContext) : TFmxObject(AOwner), FContext(AContext) {}
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return FContext; }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override {}
  TPointF ScreenToLocal(const TPointF& AP) override { return AP; }

 private:
  TContext3D* FContext;
};

struct TSetup {
  TObjectPtr<TTexture> Texture{TTexture::Create()};
  TObjectPtr<TContext3D> Holder;
  TKorvaneContextOpenGLES* Context = nullptr;
  TObjectPtr<THost> Host;
  TModelDef* Def = nullptr;
  std::vector<std::vector<float>> Positions, Normals;
  std::vector<std::vector<uint32_t>> Indices;

  TSetup() {
    Texture->SetSize(1, 1);
    Texture->SetStyle({TTextureStyle::RenderTarget});
    Holder.reset(TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, false));
    Context = dynamic_cast<TKorvaneContextOpenGLES*>(Holder.get());
    if (!Context) return;
    Host.reset(FinishConstruction(new THost(nullptr, Context)));
    Def = TModelDef::Create();
    Def->SetId("big");
    Def->SetIsStandalone(true);
    const int quads = kTrianglesPerMesh / 2;
    for (int m = 0; m < kMeshes; ++m) {
      auto* material = new TMaterialDef(Def, "mat" + std::to_string(m));
      material->SetKind(mkLambert);
      material->Diffuse = TAlphaColorF::Create(m / 20.0f, 0.5f, 0.5f, 1);
      material->DoubleSided = true;
      TMeshDef* mesh = TMeshDef::Create(Def);
      mesh->SetId("mesh" + std::to_string(m));
      mesh->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
      const int vertices = (quads + 1) * 2;
      mesh->VertexSource()->SetLength(vertices);
      std::vector<float> p, n;
      for (int i = 0; i <= quads; ++i)
        for (int k = 0; k < 2; ++k) {
          const TPoint3D at{-1 + 2.0f * i / quads, k ? 1.0f : -1.0f, -3};
          mesh->VertexSource()->SetVertices(i * 2 + k, at);
          mesh->VertexSource()->SetNormals(i * 2 + k, {0, 0, 1});
          p.insert(p.end(), {at.X, at.Y, at.Z});
          n.insert(n.end(), {0, 0, 1});
        }
      std::vector<uint32_t> idx;
      for (int i = 0; i < quads; ++i) {
        const uint32_t a = i * 2, b = a + 1, c = a + 2, d = a + 3;
        idx.insert(idx.end(), {a, c, b, b, c, d});
      }
      mesh->CreateIndexSource(TIndexFormat::UInt32);
      mesh->AddIndices(idx, 0, static_cast<Integer>(idx.size()), 0);
      auto* ref = new TMaterialRefDef();
      ref->SetId(material->Id());
      ref->SetReference(material);
      mesh->SetMaterial(ref);
      Def->AddChild(mesh);
      Positions.push_back(std::move(p));
      Normals.push_back(std::move(n));
      Indices.push_back(std::move(idx));
    }
  }
};

TSetup& Setup() {
  static TSetup* setup = new TSetup();
  return *setup;
}

// Builds the model and draws every mesh once.
void BuildAndDraw(TSetup& S) {
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->SetParent(S.Host.get());
  model->LoadFromDefinition(S.Def);
  S.Context->BeginSceneRendering();
  S.Context->Clear(0xFF000000);
  for (TKorvaneMesh* mesh : model->Meshes()) mesh->RenderInternal();
  glFinish();
  S.Context->EndSceneRendering();
}

void BM_ModelColdFirstFrame(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  // The first frame of the process: the materials (20 of equal switches,
  // sharing one program) compile and link, and llvmpipe compiles its code.
  for (auto _ : AState) BuildAndDraw(s);
}
BENCHMARK(BM_ModelColdFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ModelBuildAndFirstFrame(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  // A compiled program goes with its last user: a model kept alive holds
  // the materials' program, so the cache stays warm as the header says.
  TObjectPtr<TKorvaneModel> keeper(TKorvaneModel::Create(nullptr));
  keeper->SetParent(s.Host.get());
  keeper->LoadFromDefinition(s.Def);
  s.Context->BeginSceneRendering();
  for (TKorvaneMesh* mesh : keeper->Meshes()) mesh->RenderInternal();
  glFinish();
  s.Context->EndSceneRendering();
  BuildAndDraw(s);
  for (auto _ : AState) BuildAndDraw(s);
  AState.SetItemsProcessed(AState.iterations() * kMeshes * kTrianglesPerMesh);
}
BENCHMARK(BM_ModelBuildAndFirstFrame)->Unit(benchmark::kMillisecond);

// The two parts of the above apart: building alone (no frame), and drawing
// a model that has drawn before (its programs linked, its buffers up).
void BM_ModelBuildAlone(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  for (auto _ : AState) {
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    model->SetParent(s.Host.get());
    model->LoadFromDefinition(s.Def);
  }
  AState.SetItemsProcessed(AState.iterations() * kMeshes * kTrianglesPerMesh);
}
BENCHMARK(BM_ModelBuildAlone)->Unit(benchmark::kMillisecond);

void BM_ModelDrawAgain(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->SetParent(s.Host.get());
  model->LoadFromDefinition(s.Def);
  auto draw = [&] {
    s.Context->BeginSceneRendering();
    s.Context->Clear(0xFF000000);
    for (TKorvaneMesh* mesh : model->Meshes()) mesh->RenderInternal();
    glFinish();
    s.Context->EndSceneRendering();
  };
  draw();
  for (auto _ : AState) draw();
  AState.SetItemsProcessed(AState.iterations() * kMeshes * kTrianglesPerMesh);
}
BENCHMARK(BM_ModelDrawAgain)->Unit(benchmark::kMillisecond);

const char* const VertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
uniform mat4 u_ModelViewProjection;
out vec3 v_Normal;
void main() { v_Normal = a_Normal; gl_Position = u_ModelViewProjection * vec4(a_Position, 1.0); }
)";
const char* const PixelCode = R"(#version 430
in vec3 v_Normal;
out vec4 o_Color;
void main() { o_Color = vec4(v_Normal * 0.5 + 0.5, 1.0); }
)";

GLuint CompileStage(GLenum AKind, const void* ACode, size_t ALength) {
  GLuint shader = GL.glCreateShader(AKind);
  const auto* code = static_cast<const GLchar*>(ACode);
  const auto length = static_cast<GLint>(ALength);
  GL.glShaderSource(shader, 1, &code, &length);
  GL.glCompileShader(shader);
  return shader;
}

// Links the two stages with the attribute locations the context binds;
// 0 when linking fails.
GLuint LinkProgram(GLuint AVertex, GLuint APixel) {
  GLuint program = GL.glCreateProgram();
  GL.glAttachShader(program, AVertex);
  GL.glAttachShader(program, APixel);
  for (const auto& [name, location] : ShaderAttributeLocations)
    GL.glBindAttribLocation(program, static_cast<GLuint>(location), name);
  GL.glLinkProgram(program);
  GLint linked = 0;
  GL.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  GL.glDeleteShader(AVertex);
  GL.glDeleteShader(APixel);
  if (linked) return program;
  GL.glDeleteProgram(program);
  return 0;
}

// Uploads the positions, normals and indices of every mesh into buffers of
// their own and draws each once with AProgram, per iteration.
void UploadAndDraw(benchmark::State& AState, TSetup& S, GLuint AProgram) {
  for (auto _ : AState) {
    GLuint vao = 0;
    GL.glGenVertexArrays(1, &vao);
    GL.glBindVertexArray(vao);
    std::vector<GLuint> buffers(kMeshes * 3);
    GL.glGenBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    GL.glUseProgram(AProgram);
    for (int m = 0; m < kMeshes; ++m) {
      GL.glBindBuffer(GL_ARRAY_BUFFER, buffers[m * 3]);
      GL.glBufferData(GL_ARRAY_BUFFER, S.Positions[m].size() * 4, S.Positions[m].data(), GL_STATIC_DRAW);
      GL.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
      GL.glEnableVertexAttribArray(0);
      GL.glBindBuffer(GL_ARRAY_BUFFER, buffers[m * 3 + 1]);
      GL.glBufferData(GL_ARRAY_BUFFER, S.Normals[m].size() * 4, S.Normals[m].data(), GL_STATIC_DRAW);
      GL.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
      GL.glEnableVertexAttribArray(1);
      GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[m * 3 + 2]);
      GL.glBufferData(GL_ELEMENT_ARRAY_BUFFER, S.Indices[m].size() * 4, S.Indices[m].data(), GL_STATIC_DRAW);
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(S.Indices[m].size()), GL_UNSIGNED_INT, nullptr);
    }
    glFinish();
    GL.glUseProgram(0);
    GL.glBindBuffer(GL_ARRAY_BUFFER, 0);
    GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    GL.glBindVertexArray(0);
    GL.glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    GL.glDeleteVertexArrays(1, &vao);
  }
  AState.SetItemsProcessed(AState.iterations() * kMeshes * kTrianglesPerMesh);
}

void BM_UploadAndDrawAlone(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  s.Context->BeginSceneRendering();
  const GLuint program = LinkProgram(CompileStage(GL_VERTEX_SHADER, VertexCode, std::strlen(VertexCode)),
                                     CompileStage(GL_FRAGMENT_SHADER, PixelCode, std::strlen(PixelCode)));
  if (program) {
    // The model sits at the origin: the matrix is the camera's and the
    // projection's (row vectors; GL reads the rows as columns).
    const TMatrix3D mvp = s.Context->CurrentCameraMatrix() * s.Context->CurrentProjectionMatrix();
    GL.glUseProgram(program);
    GL.glUniformMatrix4fv(GL.glGetUniformLocation(program, "u_ModelViewProjection"), 1, GL_FALSE, &mvp.M[0][0]);
    UploadAndDraw(AState, s, program);
    GL.glDeleteProgram(program);
  } else {
    AState.SkipWithError("the reference program does not link");
  }
  s.Context->EndSceneRendering();
}
BENCHMARK(BM_UploadAndDrawAlone)->Unit(benchmark::kMillisecond);

// The reference drawn with the program of the model's materials: their two
// generated stages, the block "ShaderData" as the first material filled it
// at the model's draw, the model matrix as the constant per-instance
// attribute.
void BM_UploadAndDrawWithMaterialProgram(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Context) {
    AState.SkipWithError("no GPU context");
    return;
  }
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->SetParent(s.Host.get());
  model->LoadFromDefinition(s.Def);
  s.Context->BeginSceneRendering();
  s.Context->Clear(0xFF000000);
  for (TKorvaneMesh* mesh : model->Meshes()) mesh->RenderInternal();
  glFinish();
  s.Context->EndSceneRendering();
  auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(model->Meshes().front()->MaterialSource());
  TKorvaneDefaultMaterial* material = source ? source->DefaultMaterial() : nullptr;
  if (!material) {
    AState.SkipWithError("no default material");
    return;
  }
  s.Context->BeginSceneRendering();
  const TContextShaderCode& vs = material->VertexShaderSource().Code;
  const TContextShaderCode& ps = material->FragmentShaderSource().Code;
  const GLuint program =
      LinkProgram(CompileStage(GL_VERTEX_SHADER, vs.data(), vs.size()), CompileStage(GL_FRAGMENT_SHADER, ps.data(), ps.size()));
  if (program) {
    GLuint block = 0;
    GL.glGenBuffers(1, &block);
    GL.glBindBuffer(GL_UNIFORM_BUFFER, block);
    GL.glBufferData(GL_UNIFORM_BUFFER, ShaderDataSize, &material->ShaderData(), GL_STATIC_DRAW);
    GL.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    GL.glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
    GL.glUniformBlockBinding(program, GL.glGetUniformBlockIndex(program, "ShaderData"), 0);
    const TMatrix3D& m = material->ShaderData().ModelMatrix;
    for (GLuint row = 0; row < 4; ++row) GL.glVertexAttrib4f(12 + row, m.M[row][0], m.M[row][1], m.M[row][2], m.M[row][3]);
    UploadAndDraw(AState, s, program);
    GL.glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
    GL.glDeleteBuffers(1, &block);
    GL.glDeleteProgram(program);
  } else {
    AState.SkipWithError("the material's program does not link");
  }
  s.Context->EndSceneRendering();
}
BENCHMARK(BM_UploadAndDrawWithMaterialProgram)->Unit(benchmark::kMillisecond);

// ---- duplication ----

// A model of 1,000 meshes of one triangle each under a standalone
// definition.
TModelDef* SmallPartsDef() {
  static TModelDef* def = [] {
    TModelDef* d = TModelDef::Create();
    d->SetId("parts");
    d->SetIsStandalone(true);
    for (int i = 0; i < 1000; ++i) {
      TMeshDef* mesh = TMeshDef::Create(d);
      mesh->SetId("part" + std::to_string(i));
      mesh->CreateVertexSource({TVertexFormat::Vertex});
      mesh->VertexSource()->SetLength(3);
      mesh->VertexSource()->SetVertices(1, {1, 0, 0});
      mesh->VertexSource()->SetVertices(2, {0, 1, 0});
      mesh->CreateIndexSource(TIndexFormat::UInt32);
      const std::vector<uint32_t> idx{0, 1, 2};
      mesh->AddIndices(idx, 0, 3, 0);
      d->AddChild(mesh);
    }
    return d;
  }();
  return def;
}

void BM_DuplicateModel(benchmark::State& AState) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneModel* model = TKorvaneModel::Create(owner.get());
  model->LoadFromDefinition(SmallPartsDef());
  for (auto _ : AState) {
    TComponent* copy = model->Duplicate(owner.get(), false);
    benchmark::DoNotOptimize(copy);
    copy->Free();
  }
  AState.SetItemsProcessed(AState.iterations() * 1000);
}
BENCHMARK(BM_DuplicateModel)->Unit(benchmark::kMillisecond);

// The same copy written by hand: a model, a mesh per source mesh with its
// definition, name, matrix and mesh data.
void BM_HandWrittenClone(benchmark::State& AState) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneModel* model = TKorvaneModel::Create(owner.get());
  model->LoadFromDefinition(SmallPartsDef());
  for (auto _ : AState) {
    TKorvaneModel* copy = TKorvaneModel::Create(owner.get());
    copy->Def = model->Def;
    for (TKorvaneMesh* source : model->Meshes()) {
      TKorvaneMesh* mesh = TKorvaneMesh::Create(copy);
      mesh->SetStored(false);
      mesh->Def = source->Def;
      mesh->SetName(source->Name());
      mesh->SetParent(copy);
      mesh->Position()->SetPoint(source->Position()->Point());
      mesh->MeshData()->Assign(*source->MeshData());
    }
    benchmark::DoNotOptimize(copy);
    copy->Def = nullptr;
    copy->Free();
  }
  AState.SetItemsProcessed(AState.iterations() * 1000);
}
BENCHMARK(BM_HandWrittenClone)->Unit(benchmark::kMillisecond);

}  // namespace
