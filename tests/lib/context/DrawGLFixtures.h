// Fixtures of the GL tests of buffers, drawing and render passes: a texture
// context on the shared GL context, pixel read-back, a small program with a
// position and a colour attribute, a material that sets it, and for the scene
// draw tests a one-colour material source and a viewport host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/GLContext.h"
#include "platform/graphics/Materials.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Shaders.h"
#include "platform/objects/FmxObject.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane::DrawFixtures {

// A texture and the framework context rendering into it.
struct TTextureContext {
  TObjectPtr<TTexture> Texture;
  TObjectPtr<TContext3D> Holder;
  TKorvaneContextOpenGLES* Context = nullptr;
  TTextureContext(Integer AWidth, Integer AHeight) : Texture(TTexture::Create()) {
    Texture->SetSize(AWidth, AHeight);
    Texture->SetStyle({TTextureStyle::RenderTarget});
    Holder.reset(TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true));
    Context = dynamic_cast<TKorvaneContextOpenGLES*>(Holder.get());
  }
};

// The context's pixels, rows top first.
inline std::vector<TAlphaColor> Pixels(TContext3D* AContext) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(AContext->Width(), AContext->Height()));
  AContext->CopyToBitmap(bitmap.get(), TRect::Create(0, 0, AContext->Width(), AContext->Height()));
  std::vector<TAlphaColor> pixels;
  TBitmapData data;
  EXPECT_TRUE(bitmap->Map(TMapAccess::Read, data));
  for (Integer y = 0; y < AContext->Height(); ++y)
    for (Integer x = 0; x < AContext->Width(); ++x) pixels.push_back(data.GetPixel(x, y));
  bitmap->Unmap(data);
  return pixels;
}

inline GLint GLInteger(GLenum AName) {
  GLint value = 0;
  glGetIntegerv(AName, &value);
  return value;
}

// Entry points the tests read state with.
template <class F>
F Proc(const char* AName) {
  return reinterpret_cast<F>(Platform::GLGetProcAddress(AName));
}

// Whether any vertex attribute array 0-15 is enabled.
inline bool AnyArrayEnabled() {
  static const auto getVertexAttribiv = Proc<PFNGLGETVERTEXATTRIBIVPROC>("glGetVertexAttribiv");
  for (GLuint i = 0; i < 16; ++i) {
    GLint enabled = 0;
    getVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    if (enabled) return true;
  }
  return false;
}

// The bytes of a GL buffer.
inline TBytes BufferBytes(GLenum ATarget, Cardinal AHandle) {
  GLint previous = 0;
  glGetIntegerv(ATarget == GL_ELEMENT_ARRAY_BUFFER ? GL_ELEMENT_ARRAY_BUFFER_BINDING : GL_ARRAY_BUFFER_BINDING,
                &previous);
  Platform::GL.glBindBuffer(ATarget, AHandle);
  GLint size = 0;
  Platform::GL.glGetBufferParameteriv(ATarget, GL_BUFFER_SIZE, &size);
  TBytes bytes(static_cast<size_t>(size));
  if (size > 0) Platform::GL.glGetBufferSubData(ATarget, 0, size, bytes.data());
  Platform::GL.glBindBuffer(ATarget, static_cast<GLuint>(previous));
  return bytes;
}

// Positions at location 0, a byte colour at 2, and with instancing the
// instance matrix at 12; the pixel shader writes the colour times u_Tint.
inline const char* const ColorVertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 2) in vec4 a_Color;
layout(location = 12) in mat4 a_ModelMatrix;
uniform int u_Instanced;
out vec4 v_Color;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  if (u_Instanced != 0) p = a_ModelMatrix * p;  // the rows of the instance matrix
  gl_Position = p;
  v_Color = a_Color;
}
)";
inline const char* const ColorPixelCode = R"(#version 430
in vec4 v_Color;
uniform vec4 u_Tint;
out vec4 o_Color;
void main() { o_Color = v_Color * u_Tint; }
)";

inline TContextShader* RegisterGLSL(const std::string& AName, TContextShaderKind AKind, const std::string& ACode,
                                    const TContextShaderVariables& AVariables = {}) {
  TContextShader* shader = TShaderManager::RegisterShaderFromData(
      AName, AKind, ACode,
      {TContextShaderSource::Create(TContextShaderArch::GLSL, TContextShaderCode(ACode.begin(), ACode.end()),
                                    AVariables)});
  TContextManager::InitializeShader(shader);
  return shader;
}

// A material drawing with the colour program, its colour multiplied by Tint;
// it counts its applications.
class TTintMaterial : public TCustomMaterial {
 public:
  TAlphaColor Tint = 0xFFFFFFFF;
  bool Instanced = false;
  Integer Applied = 0;
  Integer ResetCount = 0;
  TTintMaterial(TContextShader* AVS, TContextShader* APS) {
    FVertexShader = AVS;
    FPixelShader = APS;
  }

 protected:
  void DoApply(TContext3D* AContext) override {
    TCustomMaterial::DoApply(AContext);
    ++Applied;
    // Set directly: these tests are about drawing, not uniform uploads.
    TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
    ASSERT_NE(nullptr, program);
    const auto prog = static_cast<GLuint>(program->Prog());
    const TAlphaColorF tint = TAlphaColorF::Create(Tint);
    Platform::GL.glUniform4f(Platform::GL.glGetUniformLocation(prog, "u_Tint"), tint.R, tint.G, tint.B, tint.A);
    Platform::GL.glUniform1i(Platform::GL.glGetUniformLocation(prog, "u_Instanced"), Instanced ? 1 : 0);
  }
  void DoReset(TContext3D*) override { ++ResetCount; }
};

// The colour shaders, registered once per process.
struct TColorShaders {
  TContextShader* VS;
  TContextShader* PS;
  static const TColorShaders& Get() {
    static const TColorShaders shaders = [] {
      return TColorShaders{RegisterGLSL("DrawTest.Color.fvs", TContextShaderKind::VertexShader, ColorVertexCode),
                           RegisterGLSL("DrawTest.Color.fps", TContextShaderKind::PixelShader, ColorPixelCode)};
    }();
    return shaders;
  }
};

// Positions only (with instancing moved by the instance matrix); the pixel
// shader writes u_Tint.
inline const char* const TintVertexCode = R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 12) in mat4 a_ModelMatrix;
uniform int u_Instanced;
void main() {
  vec4 p = vec4(a_Position, 1.0);
  if (u_Instanced != 0) p = a_ModelMatrix * p;
  gl_Position = p;
}
)";
inline const char* const TintPixelCode = R"(#version 430
uniform vec4 u_Tint;
out vec4 o_Color;
void main() { o_Color = u_Tint; }
)";

// A material source whose material draws in one colour, Tint()->Tint.
class TTintSource : public TMaterialSource {
 public:
  explicit TTintSource(TComponent* AOwner) : TMaterialSource(AOwner) {}
  TTintMaterial* Tint() const { return static_cast<TTintMaterial*>(Material()); }

 protected:
  TMaterial* CreateMaterial() override {
    static TContextShader* vs = RegisterGLSL("DrawTest.Tint.fvs", TContextShaderKind::VertexShader, TintVertexCode);
    static TContextShader* ps = RegisterGLSL("DrawTest.Tint.fps", TContextShaderKind::PixelShader, TintPixelCode);
    return FinishConstruction(new TTintMaterial(vs, ps));
  }
};

// The viewport the scene objects under it draw into: a context, no camera.
class TDrawHost : public TFmxObject, public IViewport3D {
 public:
  TDrawHost(TComponent* AOwner, TContext3D* AContext) : TFmxObject(AOwner), FContext(AContext) {}
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return FContext; }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override {}
  TPointF ScreenToLocal(const TPointF& AP) override { return AP; }

 private:
  TContext3D* FContext;
};

}  // namespace Korvane::DrawFixtures
