// TKorvaneContextOpenGLES: uploads of shader variables to the current
// program (vectors, matrices, integers, textures).
#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Texturing.OpenGL.h"
#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "platform/graphics/OpenGL.h"

namespace Korvane {

namespace {

// Runs AUpload with the current program's variable AName: nothing without a
// context, a program or the variable. A GL error afterwards raises
// "Schattierervariable "%s" nicht gefunden."; while a form is designed every
// failure is swallowed.
template <class F>
void UploadVariable(const std::string& AName, F&& AUpload) {
  try {
    if (!TKorvaneContext::IsContextAvailable()) return;
    TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
    if (!program) return;
    TContextShaderVariable variable;
    if (!program->Variables().TryGetValue(AName, variable)) return;
    GetOpenGLErrors();  // not ours to report
    AUpload(variable);
    if (HasOpenGLErrors()) RaiseContextException(nullptr, "Schattierervariable \"%s\" nicht gefunden.", {AName});
  } catch (const Exception&) {
    if (DesigningFlag) return;
    throw;
  }
}

}  // namespace

void TKorvaneContextOpenGLES::DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) {
  if (AData.empty()) return;
  UploadVariable(AName, [&](const TContextShaderVariable& V) {
    const TVector3D& first = AData.front();
    switch (V.Kind) {
      case TContextShaderVariableKind::Float: GL.glUniform1f(V.Index, first.X); break;
      case TContextShaderVariableKind::Float2: GL.glUniform2f(V.Index, first.X, first.Y); break;
      case TContextShaderVariableKind::Float3: GL.glUniform3f(V.Index, first.X, first.Y, first.Z); break;
      default: {
        const auto count = std::min(static_cast<Integer>(AData.size()), V.Size);
        if (count > 0) GL.glUniform4fv(V.Index, count, &first.X);
        break;
      }
    }
  });
}

void TKorvaneContextOpenGLES::BindTextureToUnit(TTexture* ATexture, Integer AUnit) {
  if (ATexture->Handle() == 0) ATexture->Initialize();
  const Integer unit = std::max(0, AUnit);
  auto* own = dynamic_cast<TKorvaneTexture*>(ATexture);
  // Each kind at its own target (a 2D array at GL_TEXTURE_2D_ARRAY).
  const GLenum target = own ? TextureKindTarget(own->Kind) : GL_TEXTURE_2D;
  if (own) own->TextureUnit = unit;
  TGLStateCache::BindTexture(static_cast<Integer>(GetTextureByTextureIndex(unit) - GL_TEXTURE0), target,
                             static_cast<Cardinal>(ATexture->Handle()));
  // A writable 3D image goes to the image unit of the same number: the
  // variable's uniform names one unit, which an image uniform reads as its
  // image unit.
  if (own && own->Kind == TKorvaneTextureKind::ImageTexture3D && !own->ImageAccessable)
    GL.glBindImageTexture(static_cast<GLuint>(unit), static_cast<GLuint>(ATexture->Handle()),
                          own->CurrentMipMapLevel, GL_TRUE, 0, GL_READ_WRITE, GL_RGBA8);
}

void TKorvaneContextOpenGLES::DoSetShaderVariable(const std::string& AName, TTexture* ATexture) {
  if (!ATexture) return;
  UploadVariable(AName, [&](const TContextShaderVariable& V) {
    try {
      BindTextureToUnit(ATexture, V.TextureUnit);
      GL.glUniform1i(V.Index, V.TextureUnit);
    } catch (const Exception& E) {
      RaiseContextException(nullptr, "Failed to initialize texture: %s", {E.Message()});
    }
  });
}

void TKorvaneContextOpenGLES::DoSetShaderVariableMat4(const std::string& AName, const TMatrix3D& AMatrix) {
  UploadVariable(AName, [&](const TContextShaderVariable& V) {
    // One matrix is given, so at most one is sent whatever the array's size.
    GL.glUniformMatrix4fv(V.Index, 1, GL_FALSE, &AMatrix.m11);
  });
}

void TKorvaneContextOpenGLES::DoSetShaderVariableInt(const std::string& AName, const std::vector<Integer>& AValues) {
  if (AValues.empty()) return;
  UploadVariable(AName, [&](const TContextShaderVariable& V) {
    if (V.Kind == svkInteger)
      GL.glUniform1i(V.Index, AValues.front());
    else if (V.Kind == svkIntegerArray)
      GL.glUniform1iv(V.Index, static_cast<GLsizei>(AValues.size()), AValues.data());
  });
}

}  // namespace Korvane
