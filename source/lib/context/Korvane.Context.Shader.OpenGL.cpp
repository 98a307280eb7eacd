/*
 * Compiles shader stages, links them into GL programs and records where each declared variable
 * ended up in the linked program. BuildShader yields the stage handles that Build attaches; Build
 * then fills FVariables with locations, texture units and sizes. Use and ActivateDefault switch
 * programs through TGLStateCache, so a program already in use costs no GL call. That cache must
 * therefore hear of program deletions. Registration at program start makes this class the one that
 * creates shader programs.
 */
#include "lib/context/Korvane.Context.Shader.OpenGL.h"

#include <vector>

#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.GLES.h"
#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "lib/context/Korvane.Context.h"
#include "lib/context/Korvane.Context.Types.h"
#include "platform/graphics/GLContext.h"
#include "platform/rtl/Log.h"
#include "platform/graphics/OpenGL.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TOpenGLShaderProgram, "Korvane.Context.Shader.OpenGL")

namespace {

const TOpenGLShaderProgramClass kOpenGL;

struct TContextShaderOpenGLModule {
  TContextShaderOpenGLModule() { RegisterOpenGLShaderPrograms(); }
  ~TContextShaderOpenGLModule() { UnregisterOpenGLShaderPrograms(); }
} ContextShaderOpenGLModule;

std::string ProgramInfoLog(GLuint AProgram) {
  GLint length = 0;
  GL.glGetProgramiv(AProgram, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  std::string log(static_cast<size_t>(length), '\0');
  GL.glGetProgramInfoLog(AProgram, length, nullptr, log.data());
  // The reported length includes the closing null, so the text is cut at the first null: a length
  // of 6 for "error" leaves 5 characters.
  log.resize(std::char_traits<char>::length(log.c_str()));
  return log;
}

std::string ShaderInfoLog(GLuint AShader) {
  GLint length = 0;
  GL.glGetShaderiv(AShader, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  std::string log(static_cast<size_t>(length), '\0');
  GL.glGetShaderInfoLog(AShader, length, nullptr, log.data());
  log.resize(std::char_traits<char>::length(log.c_str()));
  return log;
}

// The size of the active uniform named AName (ignoring case), 0 when none.
GLint ActiveUniformSize(GLuint AProgram, const std::string& AName) {
  GLint count = 0;
  GL.glGetProgramiv(AProgram, GL_ACTIVE_UNIFORMS, &count);
  // Room for 99 characters and the null; GL cuts longer names to fit, and a cut name does not
  // match.
  char name[100];
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    GL.glGetActiveUniform(AProgram, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
    // For an array, GL reports the number of active elements here, otherwise 1.
    if (SameText(std::string(name, static_cast<size_t>(length)), AName)) return size;
  }
  return 0;
}

}  // namespace

std::string ShaderVariableGPUName(const std::string& AName) {
  // For example, "Light.Color" becomes "_Light._Color".
  return "_" + StringReplace(AName, ".", "._", {rfReplaceAll});
}

// ---- TOpenGLShaderProgram ----

void TOpenGLShaderProgram::Build(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) {
  GetOpenGLErrors();  // not ours to report
  const GLuint program = GL.glCreateProgram();
  FProg = program;
  GL.glAttachShader(program, static_cast<GLuint>(AVS->Handle()));
  GL.glAttachShader(program, static_cast<GLuint>(APS->Handle()));
  if (AGS) GL.glAttachShader(program, static_cast<GLuint>(AGS->Handle()));
  // Attribute bindings take effect only at the next link, so they have to precede glLinkProgram.
  for (const auto& [name, location] : ShaderAttributeLocations)
    GL.glBindAttribLocation(program, static_cast<GLuint>(location), name);
  GL.glLinkProgram(program);
  GLint linked = 0;
  GL.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    // Fetched before the program is deleted, because its log goes with it.
    const std::string log = ProgramInfoLog(program);
    Log::d(log);
    GL.glDeleteProgram(program);
    FProg = 0;
    RaiseContextException(nullptr, "cannot create shader program: %s - %s", {ClassName(), log});
  }

  // A program that fails after linking does not stay on the GPU.
  try {
    const TContextShaderArch arch = TKorvaneContext::GetShaderArch();
    Integer unit = 1;
    auto collect = [&](TContextShader* AShader, TContextShaderKind AKind) {
      const TContextShaderSource* source = &AShader->GetSourceByArch(arch);
      // A shader without a source for the current architecture falls back to its GLSL one; with
      // neither, it adds no variables.
      if (!source->IsDefined()) source = &AShader->GetSourceByArch(TContextShaderArch::GLSL);
      if (!source->IsDefined()) return;
      for (const TContextShaderVariable& declared : source->Variables) {
        // Works on a copy, since location, unit and size belong to this program and not to the
        // shader's declaration.
        TContextShaderVariable v = declared;
        std::string gpuName = ShaderVariableGPUName(declared.Name);
        v.ShaderKind = AKind;
        v.Index = GL.glGetUniformLocation(program, gpuName.c_str());
        // Uniforms the linker dropped have location -1 and take no unit: of three textures in one
        // stage with the second dropped, the first gets 1 and the third 2.
        if (v.Index >= 0 && v.Kind == TContextShaderVariableKind::Texture) v.TextureUnit = unit++;
        if (v.Kind == TContextShaderVariableKind::Matrix) {
          GLint size = ActiveUniformSize(program, gpuName);
          // Drivers may list an array under its first element, so the name is tried again with
          // "[0]". The linked size then replaces the declared one: 32 declared and 12 active gives
          // 12, while 0 found keeps 32.
          if (size == 0) size = ActiveUniformSize(program, gpuName + "[0]");
          if (size > 0 && size != v.Size) v.Size = size;
        }
        // The same uniform in two stages is one uniform of the program.
        if (!FVariables.ContainsKey(declared.Name)) FVariables.Add(declared.Name, v);
      }
    };
    collect(AVS, TContextShaderKind::VertexShader);
    if (AGS) {
      unit = 1;
      collect(AGS, TContextShaderKind::GeometryShader);
    }
    collect(APS, TContextShaderKind::PixelShader);

    FVS = AVS->Handle();
    FGS = AGS ? AGS->Handle() : 0;
    FPS = APS->Handle();
    if (HasOpenGLErrors()) RaiseContextException(nullptr, "cannot activated created shader program", {});
  } catch (...) {
    GL.glDeleteProgram(program);
    // The stage handles may already be set at this point; a zero FProg alone makes Available()
    // answer false.
    FProg = 0;
    throw;
  }
}

bool TOpenGLShaderProgram::Available() const {
  // The GL entry point is itself tested before the call, as it is a pointer that can be null. FGS
  // is left out because the geometry stage is optional.
  return FProg != 0 && FVS != 0 && FPS != 0 && GL.glIsProgram && GL.glIsProgram(static_cast<GLuint>(FProg));
}

void TOpenGLShaderProgram::Use() {
  if (!Available()) return;
  const auto program = static_cast<Cardinal>(FProg);
  // Returning here also leaves pending GL errors untouched for whoever caused them.
  if (TGLStateCache::ProgramInUse(program)) return;
  GetOpenGLErrors();  // not ours to report
  TGLStateCache::UseProgram(program);
  if (HasOpenGLErrors()) {
    TGLStateCache::ProgramDeleted(0);  // GL kept what it had
    RaiseContextException(nullptr, "cannot use shader program", {});
  }
}

void TOpenGLShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& AEntry) {
  // The binding point is cleared before the inherited release, while the buffer can still be asked
  // for it. Without a current context there is nothing to unbind from.
  if (AEntry.Buffer && GLGetCurrentContext() && GL.glBindBufferBase)
    GL.glBindBufferBase(GL_UNIFORM_BUFFER, AEntry.Buffer->BindingPoint(), 0);
  inherited::ReleaseUniformBuffer(AEntry);
}

void TOpenGLShaderProgram::BeforeDestruction() {
  const NativeUInt program = FProg;
  // Zeroed first, so the program already counts as unavailable while its buffers and variables are
  // torn down.
  FProg = 0;
  ClearUniformBuffers();
  FVariables.Clear();
  if (program != 0 && GLGetCurrentContext() && GL.glDeleteProgram) {
    GL.glDeleteProgram(static_cast<GLuint>(program));
    // GL may give the number of a deleted program to a new one; a stale cache entry would make
    // Use() skip activating it.
    TGLStateCache::ProgramDeleted(static_cast<Cardinal>(program));
  }
  inherited::BeforeDestruction();
}

// ---- TOpenGLShaderProgramClass ----

TShaderProgram* TOpenGLShaderProgramClass::Create(const TContextClass* AContextClass, TContextShader* AVS,
                                                  TContextShader* AGS, TContextShader* APS) const {
  return TOpenGLShaderProgram::Create(AContextClass, AVS, AGS, APS);
}

NativeUInt TOpenGLShaderProgramClass::BuildShader(Integer AType, const TContextShaderCode& ACode,
                                                  bool AIsInDesignTime) const {
  const std::string text(ACode.begin(), ACode.end());
  const GLuint shader = GL.glCreateShader(static_cast<GLenum>(AType));
  const auto* code = reinterpret_cast<const GLchar*>(ACode.data());
  const auto length = static_cast<GLint>(ACode.size());
  // The length is passed explicitly, so the code bytes need no closing null. The string copy above
  // serves only the error report.
  GL.glShaderSource(shader, 1, &code, &length);
  GL.glCompileShader(shader);
  GLint compiled = 0;
  GL.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    const std::string log = ShaderInfoLog(shader);
    if (!log.empty()) {
      Log::d(log);
      const char* message = AType == GL_VERTEX_SHADER     ? "Cannot create Vertex-Shader for '%s':\r\n%s"
                            : AType == GL_GEOMETRY_SHADER ? "Cannot create Geometry-Shader for '%s':\r\n%s"
                                                          : "Cannot create Fragment-Shader for '%s':\r\n%s";
      RaiseShaderCompileException(nullptr, AIsInDesignTime, message, "TOpenGLShaderProgram", log, text);
    }
  }
  return shader;
}

void TOpenGLShaderProgramClass::ActivateDefault() const {
  if (TGLStateCache::ProgramInUse(0)) return;
  GetOpenGLErrors();  // not ours to report
  TGLStateCache::UseProgram(0);
  // Keeps the error code in a variable because reading GL errors clears them and the message needs
  // the number.
  if (const Integer error = GetOpenGLErrors(); error != 0)
    throw Exception(Format("failed to switch to default shader program (%s) - not activated (error #%d)",
                           {std::string("TOpenGLShaderProgram"), error}));
}

void RegisterOpenGLShaderPrograms() { SetShaderProgramClass(&kOpenGL); }

void UnregisterOpenGLShaderPrograms() { SetShaderProgramClass(nullptr); }

}  // namespace Korvane
