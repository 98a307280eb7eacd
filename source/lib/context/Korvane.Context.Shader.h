// Linked GPU programs of a vertex, an optional geometry and a pixel shader.
//
// A TShaderProgram records the handles of its shaders, its program handle
// and the uniform variables its shaders declare, with their locations, so
// that the context can set uniforms by name. Programs are made through the
// registered program class (ShaderProgramClass), which also compiles single
// shaders and switches back to no program; Korvane.Context.Shader.OpenGL
// registers its class when the program starts. The context keeps every
// program in one process-wide cache (TKorvaneContext::GetOrCreateProgram).
//
// Every program binds the same vertex attribute locations before linking
// (ShaderAttributeLocations).
#pragma once

#include <string>
#include <utility>

#include "lib/KorvaneBase.h"
#include "platform/objects/Containers.h"
#include "platform/graphics/Context3D.h"
#include "platform/objects/Object.h"
#include "platform/graphics/Shaders.h"

namespace Korvane {

// The attribute names and their locations; "a_ModelMatrix" is a 4 x 4
// matrix occupying locations 12 to 15.
inline constexpr std::pair<const char*, Integer> ShaderAttributeLocations[] = {
    {"a_Position", 0},     {"a_Normal", 1},      {"a_Color", 2},       {"a_Color1", 3},      {"a_Color2", 4},
    {"a_Color3", 5},       {"a_TexCoord0", 6},   {"a_TexCoord1", 7},   {"a_TexCoord2", 8},   {"a_TexCoord3", 9},
    {"a_Binormal", 10},    {"a_Tangent", 11},    {"a_ModelMatrix", 12}};

// Further kinds of shader variables beyond the platform's: an integer and
// an integer array.
inline constexpr auto svkInteger = static_cast<TContextShaderVariableKind>(6);
inline constexpr auto svkIntegerArray = static_cast<TContextShaderVariableKind>(7);

class TShaderProgram : public TObject {
  KORVANE_CLASS(TShaderProgram, TObject)
 public:
  using TVariables = TDictionary<std::string, TContextShaderVariable>;

  // Links the shaders (AGS may be nullptr); a failing link raises out of the
  // construction.
  TShaderProgram(const TContextClass* AContextClass, TContextShader* AVS, TContextShader* AGS,
                 TContextShader* APS);

  const TContextClass* ContextClass() const { return FContextClass; }
  // The shader handles recorded after a successful link (GS 0 for none).
  NativeUInt VS() const { return FVS; }
  NativeUInt GS() const { return FGS; }
  NativeUInt PS() const { return FPS; }
  // The program handle (0 when there is none).
  NativeUInt Prog() const { return FProg; }
  // The shaders' variables by their names in the platform source, with
  // their uniform locations (Index) and texture units.
  const TVariables& Variables() const { return FVariables; }

  // Whether the program exists on the GPU with all its shaders.
  virtual bool Available() const;
  // Makes the program current (nothing when not available).
  virtual void Use();

 protected:
  void Construct() override;
  // Links the program and collects its variables.
  virtual void Build(TContextShader* AVS, TContextShader* AGS, TContextShader* APS);

  const TContextClass* FContextClass;
  NativeUInt FVS = 0;
  NativeUInt FGS = 0;
  NativeUInt FPS = 0;
  NativeUInt FProg = 0;
  TVariables FVariables;

 private:
  TContextShader* FBuildVS;
  TContextShader* FBuildGS;
  TContextShader* FBuildPS;
};

// The class-level operations of a program class.
class TShaderProgramClass {
 public:
  virtual ~TShaderProgramClass() = default;
  virtual TShaderProgram* Create(const TContextClass* AContextClass, TContextShader* AVS, TContextShader* AGS,
                                 TContextShader* APS) const;
  // Compiles one shader of GPU type AType from the code and returns its
  // handle, also when compiling failed (the failure goes to
  // RaiseShaderCompileException, which raises only with AIsInDesignTime).
  virtual NativeUInt BuildShader(Integer AType, const TContextShaderCode& ACode, bool AIsInDesignTime) const;
  // Makes no program current.
  virtual void ActivateDefault() const;
};

// The registered program class (the neutral one, whose operations raise the
// abstract-method error, until a platform module registers its own);
// nullptr puts the neutral class back.
void SetShaderProgramClass(const TShaderProgramClass* AClass);
const TShaderProgramClass* ShaderProgramClass();

}  // namespace Korvane
