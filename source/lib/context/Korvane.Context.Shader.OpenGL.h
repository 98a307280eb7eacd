// OpenGL programs and shader compilation.
#pragma once

#include "lib/context/Korvane.Context.Shader.h"

namespace Korvane {

class TOpenGLShaderProgram : public TShaderProgram {
  KORVANE_CLASS(TOpenGLShaderProgram, TShaderProgram)
 public:
  using TShaderProgram::TShaderProgram;

  bool Available() const override;
  // glUseProgram; a GL error afterwards raises the context failure "cannot
  // use shader program".
  void Use() override;
  // Deletes the GPU program (when a GL context is current).
  void BeforeDestruction() override;

 protected:
  // Attaches the shaders, binds the fixed attribute locations, links (a
  // failure is logged and raised as "cannot create shader program: %s - %s"
  // with no program left) and collects the variables: each is located under
  // its GPU name ("_" before the name and after every "."); textures get
  // units counted from 1 per vertex and geometry shader (the pixel shader
  // continues the count); matrix arrays take the size the driver reports.
  // A variable declared in both stages is kept once, as the first stage
  // declared it.
  void Build(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) override;
  // Unbinds the entry's binding point from GL_UNIFORM_BUFFER (when a GL
  // context is current), then frees its buffer.
  void ReleaseUniformBuffer(TUniformBufferStruct& AEntry) override;
};

class TOpenGLShaderProgramClass : public TShaderProgramClass {
 public:
  TShaderProgram* Create(const TContextClass* AContextClass, TContextShader* AVS, TContextShader* AGS,
                         TContextShader* APS) const override;
  NativeUInt BuildShader(Integer AType, const TContextShaderCode& ACode, bool AIsInDesignTime) const override;
  // glUseProgram(0); a GL error afterwards raises "failed to switch to
  // default shader program (%s) - not activated (error #%d)".
  void ActivateDefault() const override;
};

// The GPU name of a platform shader variable: "_" before it and after every
// "." ("Material.Diffuse" becomes "_Material._Diffuse").
std::string ShaderVariableGPUName(const std::string& AName);

// Registers TOpenGLShaderProgramClass (done when the program starts) and puts
// the neutral class back.
void RegisterOpenGLShaderPrograms();
void UnregisterOpenGLShaderPrograms();

}  // namespace Korvane
