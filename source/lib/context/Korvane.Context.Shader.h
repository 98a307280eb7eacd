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
//
// A program also keeps the uniform buffers bound to its uniform blocks
// (RegisterUniformBuffer): each entry names a block, points at the caller's
// CPU copy of it and owns the buffer object it is uploaded to;
// PushUniformBuffers uploads and binds them all. Entries have stable
// addresses until they are removed. Whoever registers a block unregisters it
// before its data is freed, so that no push reads freed memory.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

class TBufferObject;

// One uniform block of a program: its name in the shaders, its binding
// point (its index in the list at registration; -1 while being made), the
// caller's data (not owned), its size and the buffer object it lives in
// (owned by the entry).
struct TUniformBufferStruct {
  std::string Name;
  Integer Binding = -1;
  const void* Data = nullptr;
  Int64 Size = 0;
  TBufferObject* Buffer = nullptr;
};
using PUniformBufferStruct = TUniformBufferStruct*;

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

  // Registers the uniform block AName with ASize bytes at AData and uploads
  // them into a new uniform buffer (DynamicDraw). A registered name keeps
  // its entry: its data pointer and size are updated (the size limit checked
  // again). Returns nullptr, registering nothing, when the context class
  // reports at most one uniform block for the vertex or fragment stage;
  // raises "failed to register uniform buffer - maximum number of vertex
  // uniform blocks exceeded" (fragment likewise) when the list is full, and
  // "failed to register uniform buffer - maximum uniform block size
  // exceeded" for a block larger than the context allows.
  virtual PUniformBufferStruct RegisterUniformBuffer(const std::string& AName, const void* AData, Int64 ASize);
  // Remove and release an entry (its binding point unbound, its buffer
  // freed); an unknown name or an index outside the list does nothing.
  virtual void UnregisterUniformBufferByName(const std::string& AName);
  virtual void UnregisterUniformBufferByIdx(Integer AIdx);
  // Releases every entry in list order.
  virtual void ClearUniformBuffers();
  // The first entry named AName (case-sensitive); -1 / nullptr when none.
  Integer IndexOfUniformBuffer(const std::string& AName) const;
  PUniformBufferStruct GetUniformBufferByName(const std::string& AName) const;
  Integer UniformBufferCount() const { return static_cast<Integer>(FUniformBuffers.size()); }
  PUniformBufferStruct UniformBuffer(Integer AIdx) const { return FUniformBuffers.at(static_cast<size_t>(AIdx)).get(); }
  // Uploads every entry's data and binds it at binding point = its position
  // in the list, linking it to the program's block of its name (looked up
  // again only after a registration or removal).
  virtual void PushUniformBuffers();
  bool UniformBuffersModified() const { return FModified; }

  void BeforeDestruction() override;

 protected:
  void Construct() override;
  // Links the program and collects its variables.
  virtual void Build(TContextShader* AVS, TContextShader* AGS, TContextShader* APS);
  // Releases one entry's GPU side: its binding point and its buffer.
  virtual void ReleaseUniformBuffer(TUniformBufferStruct& AEntry);

  const TContextClass* FContextClass;
  NativeUInt FVS = 0;
  NativeUInt FGS = 0;
  NativeUInt FPS = 0;
  NativeUInt FProg = 0;
  TVariables FVariables;
  std::vector<std::unique_ptr<TUniformBufferStruct>> FUniformBuffers;
  mutable std::recursive_mutex FUniformLock;
  bool FModified = false;

 private:
  TContextShader* FBuildVS;
  TContextShader* FBuildGS;
  TContextShader* FBuildPS;
};

// A material's own copy of a uniform block, linked with whatever program
// draws it. Materials whose shaders have the same text draw with one
// program, which has one entry per block name: since this material's last
// draw another may have put its own record in the entry, or taken the entry
// out on leaving for another program. Push makes the current program's
// entry hold this record again before uploading; Release takes the record
// out of the program it was last pushed with, where that program lives and
// still holds it. Main thread only, like all drawing.
class TShaderBlockLink {
 public:
  TShaderBlockLink() = default;
  TShaderBlockLink(const TShaderBlockLink&) = delete;
  TShaderBlockLink& operator=(const TShaderBlockLink&) = delete;
  ~TShaderBlockLink() { Release(); }
  // AData becomes block AName of the current program, whose blocks are then
  // uploaded; the record leaves the program it was pushed with before, when
  // that is another (or was pushed under another name). False without a
  // current program or when the program takes no block.
  bool Push(const std::string& AName, const void* AData, Int64 ASize);
  void Release();
  // The program of the last push (nullptr after Release).
  TShaderProgram* Program() const { return FProgram; }

 private:
  std::string FName;
  TShaderProgram* FProgram = nullptr;
  const void* FData = nullptr;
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
