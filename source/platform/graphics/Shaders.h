// GPU shaders of the 3D context: their sources per shader language, the
// variables they declare, and the process-wide registry that maps names to
// shader objects.
//
// A shader is registered once under its name with its source code for each
// language; the context class compiles it (TContextManager::InitializeShader)
// the first time a context uses it and keeps the GPU handle in the shader.
#pragma once

#include <string>
#include <vector>

#include "platform/objects/Object.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// The stage of a shader. The ordinals are fixed: 0 vertex, 1 pixel
// (fragment), 2 geometry.
enum class TContextShaderKind { VertexShader, PixelShader, GeometryShader };
KORVANE_ENUM(TContextShaderKind, "VertexShader", "PixelShader", "GeometryShader")

// The shader language of a source.
enum class TContextShaderArch { Undefined, GLSL };
KORVANE_ENUM(TContextShaderArch, "Undefined", "GLSL")

// The type of a shader variable. Contexts may use further ordinals (after
// Texture) for types of their own, such as integers.
enum class TContextShaderVariableKind { Float, Float2, Float3, Vector, Matrix, Texture };
KORVANE_ENUM(TContextShaderVariableKind, "Float", "Float2", "Float3", "Vector", "Matrix", "Texture")

using TContextShaderCode = TBytes;

// A variable that a shader declares: its name in the source, its type, its
// index (the texture index for textures, a location once linked), its size
// (array length, 0 for a single value), the stage that declares it and the
// texture unit it is bound to.
struct TContextShaderVariable {
  std::string Name;
  TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
  Integer Index = 0;
  Integer Size = 0;
  TContextShaderKind ShaderKind = TContextShaderKind::PixelShader;
  Integer TextureUnit = 0;

  static TContextShaderVariable Create(const std::string& AName, TContextShaderVariableKind AKind,
                                       Integer AIndex, Integer ASize) {
    TContextShaderVariable v;
    v.Name = AName;
    v.Kind = AKind;
    v.Index = AIndex;
    v.Size = ASize;
    return v;
  }
};
using TContextShaderVariables = std::vector<TContextShaderVariable>;

// The code of a shader in one language and the variables it declares.
struct TContextShaderSource {
  TContextShaderArch Arch = TContextShaderArch::Undefined;
  TContextShaderCode Code;
  TContextShaderVariables Variables;

  static TContextShaderSource Create(TContextShaderArch AArch, const TContextShaderCode& ACode,
                                     const TContextShaderVariables& AVariables) {
    return {AArch, ACode, AVariables};
  }
  bool IsDefined() const { return Arch != TContextShaderArch::Undefined; }
  // The code as text.
  std::string CodeText() const { return std::string(Code.begin(), Code.end()); }
  // Appends copies of AVariables after the variables already declared.
  void AddVariables(const TContextShaderVariables& AVariables) {
    Variables.insert(Variables.end(), AVariables.begin(), AVariables.end());
  }
};

class TContextShader : public TObject {
  KORVANE_CLASS(TContextShader, TObject)
 public:
  TContextShader(const std::string& AName, TContextShaderKind AKind, const std::string& AOriginalSource,
                 const std::vector<TContextShaderSource>& ASources);

  const std::string& Name() const { return FName; }
  TContextShaderKind Kind() const { return FKind; }
  const std::string& OriginalSource() const { return FOriginalSource; }
  const std::vector<TContextShaderSource>& Sources() const { return FSources; }
  // The source for AArch; an undefined source when there is none.
  const TContextShaderSource& GetSourceByArch(TContextShaderArch AArch) const;

  // The compiled shader of the GPU (0 until a context compiled it).
  NativeUInt Handle() const { return FHandle; }
  void SetHandle(NativeUInt AValue) { FHandle = AValue; }

  // Releases the GPU shader through the default context class.
  void BeforeDestruction() override;

 private:
  std::string FName;
  TContextShaderKind FKind;
  std::string FOriginalSource;
  std::vector<TContextShaderSource> FSources;
  NativeUInt FHandle = 0;
};

// The registry of shaders by name (names compare exactly). Registered shaders
// belong to the registry.
class TShaderManager {
 public:
  // Registers a shader under AName and returns it. A shader already
  // registered under that name is replaced (and freed).
  static TContextShader* RegisterShaderFromData(const std::string& AName, TContextShaderKind AKind,
                                                const std::string& AOriginalSource,
                                                const std::vector<TContextShaderSource>& ASources);
  // The shader of that name, nullptr when none.
  static TContextShader* GetShader(const std::string& AName);
  // Removes and frees the shader of that name (nothing when none).
  static void UnregisterShader(const std::string& AName);
  static Integer ShaderCount();
  // Frees every registered shader.
  static void UnInitialize();
};

}  // namespace Korvane::Platform
