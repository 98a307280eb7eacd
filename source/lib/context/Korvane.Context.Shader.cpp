#include "lib/context/Korvane.Context.Shader.h"

#include <atomic>

#include "platform/rtl/Exceptions.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TShaderProgram, "Korvane.Context.Shader")

namespace {
const TShaderProgramClass kBase;
std::atomic<const TShaderProgramClass*> GClass{&kBase};
}  // namespace

TShaderProgram::TShaderProgram(const TContextClass* AContextClass, TContextShader* AVS, TContextShader* AGS,
                               TContextShader* APS)
    : FContextClass(AContextClass), FBuildVS(AVS), FBuildGS(AGS), FBuildPS(APS) {}

void TShaderProgram::Construct() {
  inherited::Construct();
  Build(FBuildVS, FBuildGS, FBuildPS);
  FBuildVS = FBuildGS = FBuildPS = nullptr;
}

void TShaderProgram::Build(TContextShader*, TContextShader*, TContextShader*) {
  AbstractError("TShaderProgram", "Build");
}

bool TShaderProgram::Available() const { AbstractError("TShaderProgram", "Available"); }

void TShaderProgram::Use() { AbstractError("TShaderProgram", "Use"); }

TShaderProgram* TShaderProgramClass::Create(const TContextClass* AContextClass, TContextShader* AVS,
                                            TContextShader* AGS, TContextShader* APS) const {
  return TShaderProgram::Create(AContextClass, AVS, AGS, APS);
}

NativeUInt TShaderProgramClass::BuildShader(Integer, const TContextShaderCode&, bool) const {
  AbstractError("TShaderProgram", "BuildShader");
}

void TShaderProgramClass::ActivateDefault() const { AbstractError("TShaderProgram", "ActivateDefault"); }

void SetShaderProgramClass(const TShaderProgramClass* AClass) { GClass = AClass ? AClass : &kBase; }

const TShaderProgramClass* ShaderProgramClass() { return GClass.load(); }

}  // namespace Korvane
