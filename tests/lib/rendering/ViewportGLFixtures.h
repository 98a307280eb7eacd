// A lit scene for the viewport's GL tests and benchmarks: a cube mesh of the
// framework with a material that shades by the first light of the context
// (Lambert with some ambient), a camera looking at the origin and a light;
// and a user's passes reading the main renderer's G-buffer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Renderer.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Mesh.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Shaders.h"

namespace Korvane::ViewportFixtures {

inline const char* const LitVertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
uniform mat4 u_MVP;
uniform mat4 u_Model;
out vec3 v_Normal;
out vec3 v_WorldPos;
void main() {
  gl_Position = u_MVP * vec4(a_Position, 1.0);
  v_Normal = (u_Model * vec4(a_Normal, 0.0)).xyz;
  v_WorldPos = (u_Model * vec4(a_Position, 1.0)).xyz;
}
)";
inline const char* const LitPixelCode = R"(#version 430
in vec3 v_Normal;
in vec3 v_WorldPos;
uniform vec4 u_Color;
uniform vec3 u_LightDir;
uniform int u_LightOn;
layout(location = 0) out vec4 o_Color;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec3 o_Normals;
layout(location = 4) out vec3 o_Emissive;
void main() {
  float lambert = u_LightOn != 0 ? max(dot(normalize(v_Normal), -u_LightDir), 0.0) : 0.0;
  o_Color = vec4(u_Color.rgb * (0.2 + 0.8 * lambert), 1.0);
  o_Position = vec4(v_WorldPos, gl_FragCoord.z);
  o_Normals = normalize(v_Normal);
  o_Emissive = vec3(0.0);
}
)";

inline TContextShader* RegisterLitShader(const std::string& AName, TContextShaderKind AKind,
                                         const std::string& ACode) {
  TContextShader* shader = TShaderManager::RegisterShaderFromData(
      AName, AKind, ACode,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(ACode.begin(), ACode.end()), {})});
  TContextManager::InitializeShader(shader);
  return shader;
}

// Shades with the first enabled light of the context it draws on.
class TLitMaterial : public TCustomMaterial {
 public:
  TAlphaColor Color = 0xFFFF0000;
  TLitMaterial() {
    static TContextShader* vs =
        RegisterLitShader("ViewportTest.Lit.fvs", TContextShaderKind::VertexShader, LitVertexCode);
    static TContextShader* ps =
        RegisterLitShader("ViewportTest.Lit.fps", TContextShaderKind::PixelShader, LitPixelCode);
    FVertexShader = vs;
    FPixelShader = ps;
  }

 protected:
  void DoApply(TContext3D* AContext) override {
    TCustomMaterial::DoApply(AContext);
    TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
    if (!program) return;
    const auto prog = static_cast<GLuint>(program->Prog());
    auto location = [&](const char* AName) { return Platform::GL.glGetUniformLocation(prog, AName); };
    const TMatrix3D mvp = AContext->CurrentModelViewProjectionMatrix();
    const TMatrix3D model = AContext->CurrentMatrix();
    Platform::GL.glUniformMatrix4fv(location("u_MVP"), 1, GL_FALSE, &mvp.m11);
    Platform::GL.glUniformMatrix4fv(location("u_Model"), 1, GL_FALSE, &model.m11);
    const TAlphaColorF c = TAlphaColorF::Create(Color);
    Platform::GL.glUniform4f(location("u_Color"), c.R, c.G, c.B, c.A);
    bool on = false;
    TPoint3D dir{0, 0, 1};
    for (const TLightDescription& light : AContext->Lights())
      if (light.Enabled) {
        on = true;
        dir = light.Direction;
        break;
      }
    Platform::GL.glUniform3f(location("u_LightDir"), dir.X, dir.Y, dir.Z);
    Platform::GL.glUniform1i(location("u_LightOn"), on ? 1 : 0);
  }
};

class TLitSource : public TMaterialSource {
 public:
  explicit TLitSource(TComponent* AOwner) : TMaterialSource(AOwner) {}
  TLitMaterial* Lit() const { return static_cast<TLitMaterial*>(Material()); }

 protected:
  TMaterial* CreateMaterial() override { return FinishConstruction(new TLitMaterial()); }
};

// A cube of edge ASize around the origin, six faces with their normals.
inline TMeshDef* CubeDef(Single ASize) {
  const Single h = ASize / 2;
  TMeshDef* def = TMeshDef::Create();
  def->SetId("cube");
  def->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
  def->VertexSource()->SetLength(24);
  const TPoint3D normals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
  std::vector<UInt32> indices;
  for (int f = 0; f < 6; ++f) {
    const TPoint3D n = normals[f];
    // Two axes spanning the face.
    const TPoint3D u = n.X != 0 ? TPoint3D{0, 1, 0} : TPoint3D{1, 0, 0};
    const TPoint3D v{n.Y * u.Z - n.Z * u.Y, n.Z * u.X - n.X * u.Z, n.X * u.Y - n.Y * u.X};
    const TPoint3D c{n.X * h, n.Y * h, n.Z * h};
    const TPoint3D corners[4] = {c - u * h - v * h, c + u * h - v * h, c + u * h + v * h, c - u * h + v * h};
    for (int i = 0; i < 4; ++i) {
      def->VertexSource()->SetVertices(f * 4 + i, corners[i]);
      def->VertexSource()->SetNormals(f * 4 + i, n);
    }
    const UInt32 b = static_cast<UInt32>(f * 4);
    for (UInt32 i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(b + i);
  }
  def->CreateIndexSource(TIndexFormat::UInt32);
  def->AddIndices(indices, 0, static_cast<Integer>(indices.size()), 0);
  def->SetFaceOrientation(TFaceOrientation::TwoFace);
  return def;
}

// A form of AWidth x AHeight with a viewport drawing through ARenderer (the
// default forward renderer unless told; none leaves the choice to the
// viewport, as a program that never sets RendererType) on demand, a camera
// at (0, 0, -5) looking at the origin, a light shining along +z and a red
// cube of edge 2 at the origin.
struct TLitScene {
  TCustomForm* Form = nullptr;
  TKorvaneViewport* Viewport = nullptr;
  TCamera* Camera = nullptr;
  TLight* Light = nullptr;
  TKorvaneMesh* Cube = nullptr;
  TLitSource* Material = nullptr;

  TLitScene(Integer AWidth, Integer AHeight, bool AShow = false,
            std::optional<TRendererType> ARenderer = TRendererType::ForwardRenderer) {
    Form = TCustomForm::CreateNew<TForm>(nullptr);
    Form->SetClientSize(AWidth, AHeight);
    if (AShow) Form->Show();
    Viewport = TKorvaneViewport::Create(Form);
    Viewport->SetUseFixedFrameRate(false);
    if (ARenderer) Viewport->SetRendererType(*ARenderer);
    auto* target = TDummy::Create(Form);
    target->SetHitTest(false);
    target->SetParent(Viewport);
    Camera = TCamera::Create(Form);
    Camera->SetParent(Viewport);
    Camera->Position()->SetPoint({0, 0, -5});
    Camera->SetTarget(target);
    Viewport->SetCamera(Camera);
    Viewport->SetUsingDesignCamera(false);
    Light = TLight::Create(Form);
    Light->SetParent(Viewport);
    Material = FinishConstruction(new TLitSource(Form));
    Cube = AddCube({0, 0, 0}, 2);
  }
  ~TLitScene() { Form->Free(); }

  TKorvaneMesh* AddCube(const TPoint3D& APosition, Single ASize, TFmxObject* AParent = nullptr) {
    TKorvaneMesh* mesh = TKorvaneMesh::Create(Form);
    mesh->SetParent(AParent ? AParent : Viewport);
    mesh->LoadFromDefinition(CubeDef(ASize));
    mesh->SetMaterialSource(Material);
    mesh->SetOpaque(true);
    mesh->SetHitTest(true);
    mesh->Position()->SetPoint(APosition);
    return mesh;
  }
};

// One pixel of a BGRA bitmap.
inline TAlphaColor PixelOf(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Read, data)) return 0;
  const TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

inline Byte Red(TAlphaColor AColor) { return static_cast<Byte>((AColor >> 16) & 0xFF); }
inline Byte Green(TAlphaColor AColor) { return static_cast<Byte>((AColor >> 8) & 0xFF); }

// Level 0 of a texture as the bytes of its own format.
inline TBytes TextureBytes(TTexture* ATexture) {
  auto* texture = dynamic_cast<TKorvaneTexture*>(ATexture);
  TBytes bytes;
  Int64 size = 0;
  if (!texture || !texture->RequestTextureData(bytes, size, 0)) bytes.clear();
  return bytes;
}

// A user's two roads to the main renderer's published G-buffer, both after
// the scene and switched off at first: a pass of the framework's base class
// reading the normals in its event, and a blur of the normals.
struct TUserNormalsReaders {
  TKorvaneRenderPassController* Pass;
  TKorvaneRenderPassBlur* Blur;
  TBytes Read;  // what the pass's event read in the last frame

  TUserNormalsReaders(const TUserNormalsReaders&) = delete;
  TUserNormalsReaders& operator=(const TUserNormalsReaders&) = delete;
  TUserNormalsReaders(TComponent* AOwner, TKorvaneViewport* AViewport) {
    auto* renderer = dynamic_cast<TCompositeRenderer*>(AViewport->MainPassRenderer());
    Pass = FinishConstruction(new TKorvaneRenderPassController(AOwner, "UserReader"));
    Pass->SetType(TRenderPassType::Post);
    Pass->SetEnabled(false);
    // Its own scene is of no interest: one pixel.
    Pass->SetOverwriteViewportSize(true);
    Pass->SetViewportSize({1, 1});
    Pass->SetViewport(AViewport);
    // The renderer drawing now: a new renderer type brings another.
    Pass->OnBeginRender = [this, AViewport](TObject*, TContext3D*, Integer, TRenderPass*) {
      auto* current = dynamic_cast<TCompositeRenderer*>(AViewport->MainPassRenderer());
      Read = current && current->NormalsTexture() ? TextureBytes(current->NormalsTexture()->KorvaneTexture())
                                                  : TBytes{};
    };
    Blur = TKorvaneRenderPassBlur::Create(AOwner, "UserBlur");
    Blur->SetEnabled(false);
    Blur->BlurMaterial()->SetInputTexture(renderer->NormalsTexture()->KorvaneTexture());
    Blur->SetViewport(AViewport);
  }
  // What the enabled one saw in the last frame.
  TBytes Seen() const {
    if (Pass->Enabled()) return Read;
    return Blur->Enabled() ? TextureBytes(Blur->GetFinalOutputTexture()) : TBytes{};
  }
};

}  // namespace Korvane::ViewportFixtures
