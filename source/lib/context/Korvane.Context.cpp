/*
 * Answers class-wide GPU questions through the platform's default context class, keeps the linked
 * shader programs, and runs the scenes, render passes and draws of a context. Work that touches
 * the graphics API ends in hooks that raise an abstract error until a subclass overrides them. A
 * draw passes through DoDrawPrimitives, which applies the current pass's material, draws, repeats
 * the draw for intermediate passes and then clears the per-draw inputs. The program list, current
 * program, extension list and default blending are shared by all contexts. A successful
 * BeginSceneRendering holds the canvas lock until its matching EndSceneRendering.
 */
#include "lib/context/Korvane.Context.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "lib/context/Korvane.Context.Extension.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Math.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneContext, "Korvane.Context")

namespace {

// ---- process-wide state of the module ----

TObjectList<TShaderProgram>* GPrograms = nullptr;  // owns the programs
// Points into GPrograms without owning, so it has to be cleared before the program it names is
// deleted. The functions below that remove programs do so.
TShaderProgram* GCurrentProgram = nullptr;
// Made on the first GetExtensions call that finds a GPU context, and freed in FinalizeModule.
TExtensions* GExtensions = nullptr;
// Tells whether GDefaultBlending has been filled, since a value-initialised setting is itself a
// valid, disabled one.
bool GDefaultBlendingFilled = false;
TBlendSetting GDefaultBlending;
// A limit set by the application, 0 until then. It is separate from MaxDrawBuffers, which asks the
// platform class.
Integer GMaxDrawBuffers = 0;

// Brings any index into 0 to 7, so a wrong index reaches an end slot instead of memory outside the
// array: -1 becomes 0 and 9 becomes 7.
Integer ClampPlaneIndex(Integer AIndex) { return std::clamp(AIndex, 0, 7); }

// Null when there is no default context class or when it is not a TKorvaneContextClass. Callers
// have to test the result.
const TKorvaneContextClass* DefaultClass() { return TKorvaneContext::PlatformClass(); }

}  // namespace

// ---------------------------------------------------------------------------
// TKorvaneContextClass

void TKorvaneContextClass::CreateSharedContext() const { AbstractError(ClassName(), "CreateSharedContext"); }
void TKorvaneContextClass::DestroySharedContext() const { AbstractError(ClassName(), "DestroySharedContext"); }

// Compiles one shader stage through the program class and returns its handle, or 0 while no GPU
// context is available. An invalid context class raises before anything is compiled.
NativeUInt TKorvaneContextClass::BuildShaderStage(Integer AKind, const TContextShaderCode& ACode) const {
  if (!Valid()) throw Exception("TKorvaneContext.CreateFromTexture failed - invalid context");
  if (!TKorvaneContext::IsContextAvailable()) return 0;
  TKorvaneContext::HasAnyErrors();  // not ours to report
  const NativeUInt handle = ShaderProgramClass()->BuildShader(AKind, ACode, DesigningFlag != 0);
  // The errors pending before the build were read off above, so one found here belongs to this
  // build. Unless the report raises, the handle is still returned to the caller.
  if (TKorvaneContext::HasAnyErrors())
    RaiseShaderCompileException(nullptr, DesigningFlag != 0, SCannotCreateShader, ClassName(), "",
                                std::string(ACode.begin(), ACode.end()));
  return handle;
}

// The Platform functions from here on stand for questions a concrete context class has to answer.
// AbstractError must not return: those with a result have no return statement after it.
void TKorvaneContextClass::PlatformSetTextureFiltering(TTexture*, TTextureStyles, Cardinal, Cardinal) const {
  AbstractError(ClassName(), "PlatformSetTextureFiltering");
}
void TKorvaneContextClass::PlatformSetPixelState(Integer, Integer, Integer, Integer, Integer) const {
  AbstractError(ClassName(), "PlatformSetPixelState");
}
void TKorvaneContextClass::PlatformUnsetPixelState() const { AbstractError(ClassName(), "PlatformUnsetPixelState"); }
bool TKorvaneContextClass::PlatformIsContextAvailable() const {
  AbstractError(ClassName(), "PlatformIsContextAvailable");
}
std::string TKorvaneContextClass::PlatformGetVendorName() const {
  AbstractError(ClassName(), "PlatformGetVendorName");
}
std::string TKorvaneContextClass::PlatformGetRendererName() const {
  AbstractError(ClassName(), "PlatformGetRendererName");
}
std::string TKorvaneContextClass::PlatformGetVersion() const { AbstractError(ClassName(), "PlatformGetVersion"); }
std::string TKorvaneContextClass::PlatformGetExtensionString() const {
  AbstractError(ClassName(), "PlatformGetExtensionString");
}
bool TKorvaneContextClass::PlatformHasAnyErrors() const { AbstractError(ClassName(), "PlatformHasAnyErrors"); }
bool TKorvaneContextClass::PlatformHasAnyErrors(Integer&) const {
  AbstractError(ClassName(), "PlatformHasAnyErrors");
}
TContextShaderArch TKorvaneContextClass::PlatformGetShaderArch() const {
  AbstractError(ClassName(), "PlatformGetShaderArch");
}
Integer TKorvaneContextClass::PlatformMaxTextureSize() const { AbstractError(ClassName(), "PlatformMaxTextureSize"); }
Integer TKorvaneContextClass::PlatformMaxTexture3DSize() const {
  AbstractError(ClassName(), "PlatformMaxTexture3DSize");
}
Integer TKorvaneContextClass::PlatformTextureUnitCount() const {
  AbstractError(ClassName(), "PlatformTextureUnitCount");
}
Integer TKorvaneContextClass::PlatformMaxTextureImageUnits() const {
  AbstractError(ClassName(), "PlatformMaxTextureImageUnits");
}
Integer TKorvaneContextClass::PlatformMaxVertexShaderUniformBlocks() const {
  AbstractError(ClassName(), "PlatformMaxVertexShaderUniformBlocks");
}
Integer TKorvaneContextClass::PlatformMaxFragmentShaderUniformBlocks() const {
  AbstractError(ClassName(), "PlatformMaxFragmentShaderUniformBlocks");
}
Integer TKorvaneContextClass::PlatformMaxUniformBlockSize() const {
  AbstractError(ClassName(), "PlatformMaxUniformBlockSize");
}
Integer TKorvaneContextClass::PlatformMaxDrawBuffers() const { AbstractError(ClassName(), "PlatformMaxDrawBuffers"); }
Integer TKorvaneContextClass::PlatformMaxLightCount() const { AbstractError(ClassName(), "PlatformMaxLightCount"); }
TContextStyles TKorvaneContextClass::PlatformStyle() const { AbstractError(ClassName(), "PlatformStyle"); }
bool TKorvaneContextClass::PlatformTextureCompressionAllowed() const {
  AbstractError(ClassName(), "PlatformTextureCompressionAllowed");
}

// These three answer for the default context class, not for the object they are called on, because
// the static functions go through PlatformClass.
Integer TKorvaneContextClass::MaxLightCount() const { return TKorvaneContext::MaxLightCount(); }
Integer TKorvaneContextClass::MaxTextureSize() const { return TKorvaneContext::MaxTextureSize(); }
TContextStyles TKorvaneContextClass::Style() const { return TKorvaneContext::Style(); }

TIndexBufferSupport TKorvaneContextClass::IndexBufferSupport() const {
  // Every desktop GPU draws 32-bit indices (GL_OES_element_index_uint is
  // only ever listed by embedded drivers), so the answer does not depend on
  // the extension list.
  return TIndexBufferSupport::Int32;
}

// ---------------------------------------------------------------------------
// TKorvaneContext: class functions

const TKorvaneContextClass* TKorvaneContext::PlatformClass() {
  // Asked on every draw and state change: the cast is made again only when
  // another class became the default.
  thread_local const TContextClass* lastDefault = nullptr;
  // The cache is kept per thread, so the lookup needs no lock.
  thread_local const std::type_info* lastType = nullptr;
  thread_local const TKorvaneContextClass* lastResult = nullptr;
  const TContextClass* current = TContextManager::DefaultContextClass();
  if (!current) return nullptr;
  // typeid on the dereferenced pointer gives the dynamic type, which is what the comparison below
  // needs.
  const std::type_info* type = &typeid(*current);
  // Address and type are both compared, because a new class object may lie at the address of a
  // former one while having another type.
  if (current != lastDefault || type != lastType) {
    // A failed cast is remembered as null too, so a foreign default class costs one cast per
    // thread and not one per call.
    lastResult = dynamic_cast<const TKorvaneContextClass*>(current);
    lastDefault = current;
    lastType = type;
  }
  return lastResult;
}

// This and the following class functions share one pattern: ask the default class and, without
// one, give a neutral answer such as 0, false or an empty string. They can therefore be called
// before a context class is registered, and a limit of 0 may simply mean that nobody could be
// asked.
Integer TKorvaneContext::MaxTextureSize() {
  const auto* p = DefaultClass();
  return p ? p->PlatformMaxTextureSize() : 0;
}
Integer TKorvaneContext::MaxTexture3DSize() {
  const auto* p = DefaultClass();
  return p ? p->PlatformMaxTexture3DSize() : 0;
}
bool TKorvaneContext::TextureCompressionAllowed() {
  const auto* p = DefaultClass();
  return p && p->PlatformTextureCompressionAllowed();
}
void TKorvaneContext::DoSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, Cardinal ATarget,
                                            Cardinal AInternalFormat) {
  // Without a default class the request is dropped silently, as in the two functions after this
  // one.
  if (const auto* p = DefaultClass()) p->PlatformSetTextureFiltering(ATexture, AStyles, ATarget, AInternalFormat);
}
void TKorvaneContext::SetPixelState(Integer AWidth, Integer AHeight, Integer ADepth, Integer ABytesPerPixel,
                                    Integer APitch) {
  if (const auto* p = DefaultClass()) p->PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}
void TKorvaneContext::UnsetPixelState() {
  if (const auto* p = DefaultClass()) p->PlatformUnsetPixelState();
}
bool TKorvaneContext::IsContextAvailable() {
  const auto* p = DefaultClass();
  return p && p->PlatformIsContextAvailable();
}
std::string TKorvaneContext::GetVendorName() {
  const auto* p = DefaultClass();
  return p ? p->PlatformGetVendorName() : std::string();
}
std::string TKorvaneContext::GetRendererName() {
  const auto* p = DefaultClass();
  return p ? p->PlatformGetRendererName() : std::string();
}
std::string TKorvaneContext::GetVersion() {
  const auto* p = DefaultClass();
  return p ? p->PlatformGetVersion() : std::string();
}
std::string TKorvaneContext::GetExtensionString() {
  const auto* p = DefaultClass();
  return p ? p->PlatformGetExtensionString() : std::string();
}
bool TKorvaneContext::HasAnyErrors() {
  const auto* p = DefaultClass();
  return p && p->PlatformHasAnyErrors();
}
// AError is set to 0 first, so the caller can read it even when there is no class to ask.
bool TKorvaneContext::HasAnyErrors(Integer& AError) {
  AError = 0;
  const auto* p = DefaultClass();
  return p && p->PlatformHasAnyErrors(AError);
}
// Undefined is the answer without a default class. Code that chooses a shader by architecture has
// to expect it.
TContextShaderArch TKorvaneContext::GetShaderArch() {
  const auto* p = DefaultClass();
  return p ? p->PlatformGetShaderArch() : TContextShaderArch::Undefined;
}
Integer TKorvaneContext::MaxTextureImageUnits() {
  const auto* p = DefaultClass();
  return p ? p->PlatformMaxTextureImageUnits() : 0;
}
Integer TKorvaneContext::MaxVertexShaderUniformBlocks() {
  const auto* p = DefaultClass();
  return p ? p->PlatformMaxVertexShaderUniformBlocks() : 0;
}
Integer TKorvaneContext::MaxFragmentShaderUniformBlocks() {
  const auto* p = DefaultClass();
  return p ? p->PlatformMaxFragmentShaderUniformBlocks() : 0;
}
Integer TKorvaneContext::MaxUniformBlockSize() {
  const auto* p = DefaultClass();
  return p ? p->PlatformMaxUniformBlockSize() : 0;
}
Integer TKorvaneContext::MaxDrawBuffers() {
  const auto* p = DefaultClass();
  return p ? p->PlatformMaxDrawBuffers() : 0;
}
Integer TKorvaneContext::MaxLightCount() {
  const auto* p = DefaultClass();
  return p ? p->PlatformMaxLightCount() : 0;
}
TContextStyles TKorvaneContext::Style() {
  const auto* p = DefaultClass();
  return p ? p->PlatformStyle() : TContextStyles{};
}

// ---- process-wide state ----

TExtensions* TKorvaneContext::GetExtensions() {
  // The list reads the GPU's strings once: it is made only while a GPU
  // context is there to read them from.
  if (!GExtensions && IsContextAvailable()) GExtensions = ExtensionsClass();
  // Still null when no GPU context has been available so far. A later call tries again.
  return GExtensions;
}

Integer TKorvaneContext::DrawBufferLimit() { return GMaxDrawBuffers; }
// Negative values are stored as 0, so -3 reads back as 0.
void TKorvaneContext::SetDrawBufferLimit(Integer AValue) { GMaxDrawBuffers = std::max(AValue, 0); }

// The caller does not own the result, and removing the program or clearing the list makes the
// pointer invalid.
TShaderProgram* TKorvaneContext::GetCurrentProgram() { return GCurrentProgram; }

// Frees all programs and leaves no current one. The next GetOrCreateProgram starts a new list.
void TKorvaneContext::ClearPrograms() {
  GCurrentProgram = nullptr;
  if (!GPrograms) return;
  TObjectList<TShaderProgram>* programs = GPrograms;
  // The global is emptied before the list is deleted, so a program's destructor that calls back
  // into these functions finds no list rather than one being torn down.
  GPrograms = nullptr;
  delete programs;  // frees every program
}

Integer TKorvaneContext::ProgramCount() { return GPrograms ? GPrograms->Count() : 0; }

namespace {
// Net counts of texture and frame buffer names, atomic so that changes from several threads are
// not lost.
std::atomic<Integer> GTextureNames{0};
std::atomic<Integer> GFrameBufferNames{0};
}  // namespace

Integer TKorvaneContext::TextureCount() { return GTextureNames.load(); }
Integer TKorvaneContext::FrameBufferCount() { return GFrameBufferNames.load(); }
// ADelta is signed: a change of 2 followed by one of -1 leaves a count 1 higher than before.
void TKorvaneContext::TextureNamesChanged(Integer ADelta) { GTextureNames += ADelta; }
void TKorvaneContext::FrameBufferNamesChanged(Integer ADelta) { GFrameBufferNames += ADelta; }

// Compares addresses and does not look into AProgram, so it can be asked about a pointer whose
// program may already be gone.
bool TKorvaneContext::IsCachedProgram(const TShaderProgram* AProgram) {
  if (!GPrograms || !AProgram) return false;
  for (int i = 0; i < GPrograms->Count(); ++i)
    if (GPrograms->Items(i) == AProgram) return true;
  return false;
}

// Deletes the programs that use the shader in any of their three stages. Handle 0 stands for no
// shader and is refused, because it would match every program that reports 0 for a stage.
void TKorvaneContext::RemoveProgramsOfShader(NativeUInt AShaderHandle) {
  if (!GPrograms || AShaderHandle == 0) return;
  // Runs from the end, since Delete moves the later entries down: going upwards, the entry after a
  // deleted one would be skipped.
  for (int i = GPrograms->Count() - 1; i >= 0; --i) {
    TShaderProgram* program = GPrograms->Items(i);
    if (program->VS() == AShaderHandle || program->GS() == AShaderHandle || program->PS() == AShaderHandle) {
      // Must come before Delete, which frees the program.
      if (GCurrentProgram == program) GCurrentProgram = nullptr;
      GPrograms->Delete(i);
    }
  }
}

// Unregisters the named uniform buffer in the programs that use this shader. Programs are kept,
// unlike in RemoveProgramsOfShader.
void TKorvaneContext::ReleaseUniformBufferOfShader(NativeUInt AShaderHandle, const std::string& AName,
                                                   const void* AData) {
  if (!GPrograms || AShaderHandle == 0) return;
  for (TShaderProgram* program : *GPrograms) {
    if (program->VS() != AShaderHandle && program->GS() != AShaderHandle && program->PS() != AShaderHandle) continue;
    PUniformBufferStruct entry = program->GetUniformBufferByName(AName);
    // The data pointer has to match as well: when something else has since registered its own data
    // under the same name, that registration stays.
    if (entry && entry->Data == AData) program->UnregisterUniformBufferByName(AName);
  }
}

// Releases the process-wide objects. Both pointers are null afterwards, so calling it again does
// no harm.
void TKorvaneContext::FinalizeModule() {
  ClearPrograms();
  FreeAndNil(GExtensions);
}

// ---------------------------------------------------------------------------
// TKorvaneContext: construction

TKorvaneContext::TKorvaneContext(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
                                 bool ADepthStencil)
    : TContext3D(AParent, AWidth, AHeight, AMultisample, ADepthStencil), FConstruction(TConstruction::Window) {}

// The constructors only note which kind of construction was asked for. The work that depends on it
// happens later in Construct.
TKorvaneContext::TKorvaneContext(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TContext3D(ATexture, AMultisample, ADepthStencil), FConstruction(TConstruction::Texture) {}

// The cast on the null pointer selects the texture overload of the base constructor.
TKorvaneContext::TKorvaneContext(TPlainObject)
    : TContext3D(static_cast<TTexture*>(nullptr), TMultisample::None, false), FConstruction(TConstruction::Plain) {}

// Second step of construction, run according to FConstruction. A plain object gets just the
// inherited step and none of the point-size values.
void TKorvaneContext::Construct() {
  switch (FConstruction) {
    case TConstruction::Plain:
      inherited::Construct();
      return;
    case TConstruction::Window:
      // The point values are set before the inherited step here, so they are already in place for
      // whatever that step calls.
      FPointThreshold = 5.0f;
      FPointSizeMin = 1.0f;
      FPointSizeMax = 512.0f;
      inherited::Construct();
      return;
    case TConstruction::Texture:
      // Validity first: it makes the shared GPU context, which the buffers
      // made by the platform's construction need.
      if (!ContextClass()->Valid()) throw Exception("TKorvaneContext.CreateFromTexture failed - invalid context");
      inherited::Construct();
      FSmoothTargets = {};
      FPointThreshold = 5.0f;
      FPointSizeMin = 1.0f;
      FPointSizeMax = 512.0f;
      // Owned by this context and deleted in the destructor. ExecuteProcessingPasses accepts a
      // context where it is null.
      FRenderPasses = new TRenderPasses(this);
      return;
  }
}

// The shader lights mirror the base class's light list, so they are emptied when the context is
// initialised anew.
void TKorvaneContext::InitContext() {
  inherited::InitContext();
  FShaderLights.clear();
}

// Gives back the canvas lock once for every scene still open. Without this, other threads that
// want to draw would wait for good.
void TKorvaneContext::BeforeDestruction() {
  // An open scene bracket still holds the canvas lock.
  while (BeginSceneCount() > 0 && !FScenePushes.empty()) {
    // Removing the entry is what ends the loop, since the scene count does not change inside it.
    FScenePushes.pop_back();
    TCanvas::Unlock();
  }
  inherited::BeforeDestruction();
}

// Releases what the context owns. The two stacks hold borrowed pointers, so clearing them frees no
// buffer and no pass.
TKorvaneContext::~TKorvaneContext() {
  FFBOStack.clear();
  FRenderPassStack.clear();
  // This list does not own its passes. It is deleted and set to null before FRenderPasses, so a
  // pass that calls ForgetRenderPass while being freed finds either a null list or nothing to
  // remove.
  delete FIntermediatePasses;
  FIntermediatePasses = nullptr;
  delete FRenderPasses;
  FRenderPasses = nullptr;
  FreeInstanceBuffer();
  // Frame buffers still here when construction failed.
  FreeAndNil(FDefaultMSFrameBuf);
  FreeAndNil(FDefaultFrameBuf);
  FreeAndNil(FTranslucentBuf);
}

// ---------------------------------------------------------------------------
// programs

TShaderProgram* TKorvaneContext::GetOrCreateProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) {
  // Null is returned without a GPU context, without a vertex or pixel shader, or when either has
  // no handle yet. AGS may be null.
  if (!IsContextAvailable() || !AVS || !APS || AVS->Handle() == 0 || APS->Handle() == 0) return nullptr;
  if (TShaderProgram* found = GetProgram(AVS, APS)) return found;
  HasAnyErrors();  // not ours to report
  TShaderProgram* program = ShaderProgramClass()->Create(ContextClass(), AVS, AGS, APS);
  if (!GPrograms) GPrograms = new TObjectList<TShaderProgram>(true);
  GPrograms->Add(program);
  if (HasAnyErrors()) RaiseContextException(this, SCannotActivateShaderProgram, {ClassName()});
  return program;
}

// Searches the list one by one, comparing shader handles and not shader objects. Two shader
// objects with the same handle therefore find the same program.
TShaderProgram* TKorvaneContext::GetProgram(TContextShader* AVS, TContextShader* APS) const {
  if (!GPrograms || !AVS || !APS || AVS->Handle() == 0 || APS->Handle() == 0 || !IsContextAvailable())
    return nullptr;
  for (TShaderProgram* program : *GPrograms)
    if (program->VS() == AVS->Handle() && program->PS() == APS->Handle()) return program;
  return nullptr;
}

// Deletes one program. The list owns its entries, so AProgram is invalid afterwards when it was
// listed.
void TKorvaneContext::RemoveProgram(TShaderProgram* AProgram) {
  if (!GPrograms || !AProgram) return;
  if (GCurrentProgram == AProgram) GCurrentProgram = nullptr;
  GPrograms->Remove(AProgram);
}

// When no program fits, GetProgram gives null, which the other overload ignores.
void TKorvaneContext::RemoveProgram(TContextShader* AVS, TContextShader* APS) {
  RemoveProgram(GetProgram(AVS, APS));
}

// Makes the program for these shaders current, creating it on first use. When a shader or its
// handle is missing it returns at once, and the program that was current stays so.
void TKorvaneContext::ActivateProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) {
  if (!IsContextAvailable() || !AVS || !APS || AVS->Handle() == 0 || APS->Handle() == 0) return;
  if (TShaderProgram* program = GetOrCreateProgram(AVS, AGS, APS)) {
    GCurrentProgram = program;
    program->Use();
  } else {
    GCurrentProgram = nullptr;
    // With no program to use, the default one is activated so that the former program does not
    // remain in effect while GCurrentProgram is null.
    ShaderProgramClass()->ActivateDefault();
  }
}

// Initialises the shaders before activating them, because ActivateProgram passes over a vertex or
// pixel shader whose handle is still 0. DoSetShaders below leaves out this step and relies on
// handles that already exist.
void TKorvaneContext::SetShaders(TContextShader* AVS, TContextShader* AGS, TContextShader* APS) {
  if (!AVS || !APS) return;
  TContextManager::InitializeShader(AVS);
  TContextManager::InitializeShader(APS);
  if (AGS) TContextManager::InitializeShader(AGS);
  if (IsContextAvailable()) ActivateProgram(AVS, AGS, APS);
}

void TKorvaneContext::DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
  if (IsContextAvailable()) ActivateProgram(AVertexShader, nullptr, APixelShader);
}

// Reads the unit number from a name, whatever its case: "Texture3" gives 3. Names with another
// beginning, or with something other than a number after "texture", such as "texturemap", give 0,
// which cannot be told apart from unit 0.
Integer TKorvaneContext::TextureUnitFromName(const std::string& AName) {
  const std::string name = LowerCase(AName);
  if (name.rfind("texture", 0) != 0) return 0;
  Integer unit = 0;
  return TryStrToInt(name.substr(7), unit) ? unit : 0;
}

// A missing program or texture is written as "?", so the line can be logged in the middle of a
// failure.
void TKorvaneContext::LogShaderBinding(const std::string& AText, TShaderProgram* AProgram, TTexture* ATexture,
                                       Integer AIndex) {
  const std::string program = AProgram ? IntToStr(static_cast<Int64>(AProgram->Prog())) : "?";
  const std::string texture = ATexture ? IntToStr(static_cast<Int64>(ATexture->Handle())) : "?";
  Log::d(AText + " - Program = " + program + ", Texture = " + texture + ", Index = " + IntToStr(AIndex));
}

// ---------------------------------------------------------------------------
// shader variables and materials

void TKorvaneContext::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4) {
  if (AAsMat4)
    DoSetShaderVariableMat4(AName, AMatrix);
  else
    DoSetShaderVariable(AName, AMatrix);
}

void TKorvaneContext::SetShaderVariableInt(const std::string& AName, const std::vector<Integer>& AValues) {
  DoSetShaderVariableInt(AName, AValues);
}

void TKorvaneContext::SetShaderVariableArrayOfStruct(const std::string& AName, const TTypeInfo* AType,
                                                     Integer ACount, const void* AData) {
  DoSetShaderVariableArrayOfStruct(AName, AType, ACount, AData);
}

// Uploads an array of records field by field, using the runtime type information for names,
// offsets and types. For AName "Lights" the second element's field Color goes to
// "Lights[1].Color". Without a GPU context, a current program, data or a positive count it does
// nothing, while a type that is not a record or has no fields raises.
void TKorvaneContext::DoSetShaderVariableArrayOfStruct(const std::string& AName, const TTypeInfo* AType,
                                                       Integer ACount, const void* AData) {
  if (!IsContextAvailable() || !GetCurrentProgram() || ACount <= 0 || !AData) return;
  if (!AType || AType->Kind != tkRecord)
    throw Exception("TKorvaneContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
  if (!AType->Fields || AType->Fields->empty())
    throw Exception("TKorvaneContext.DoSetShaderVariableArrayOfStruct - structure fields missing");
  const auto* record = static_cast<const uint8_t*>(AData);
  // The stride is the record's full size including padding, so AData must point to ACount records
  // laid out as AType describes.
  for (Integer i = 0; i < ACount; ++i, record += AType->Size) {
    for (const TRecordField& field : *AType->Fields) {
      const std::string name = Format("%s[%d].%s", {AName, i, field.Name});
      const uint8_t* value = record + field.Offset;
      const TTypeInfo* type = field.Type;
      // Single numbers, points and colours all travel as one four-part vector, with unused parts
      // set to 0: a Single of 2.5 arrives as (2.5, 0, 0, 0).
      auto vector = [&](Single X, Single Y, Single Z, Single W) {
        DoSetShaderVariable(name, std::vector<TVector3D>{TVector3D{X, Y, Z, W}});
      };
      // Reads a whole number of 1, 2 or 4 bytes. The type's lowest value decides on the sign: the
      // byte 0xFF gives -1 when MinValue is negative and 255 otherwise.
      auto ordinal = [&]() -> Int64 {
        switch (type->Size) {
          case 1: return type->MinValue < 0 ? *reinterpret_cast<const int8_t*>(value) : *value;
          case 2: {
            uint16_t v;
            // Copied rather than read through a cast pointer, because a field in a packed record
            // need not be aligned for its type.
            std::memcpy(&v, value, 2);
            return type->MinValue < 0 ? static_cast<int16_t>(v) : v;
          }
          default: {
            uint32_t v;
            std::memcpy(&v, value, 4);
            return type->MinValue < 0 ? static_cast<int32_t>(v) : static_cast<Int64>(v);
          }
        }
      };
      switch (type->Kind) {
        case tkInteger:
        case tkEnumeration:
        case tkChar:
          DoSetShaderVariableInt(name, {static_cast<Integer>(ordinal())});
          break;
        case tkInt64: {
          Int64 v;
          std::memcpy(&v, value, 8);
          // Shader integers have 32 bits here, so only the low half survives: 4294967297 is sent
          // as 1.
          DoSetShaderVariableInt(name, {static_cast<Integer>(v)});
          break;
        }
        case tkFloat:
          // Each float type other than ftSingle is read as an 8-byte Double and narrowed to
          // Single.
          if (type->FloatType == ftSingle) {
            Single v;
            std::memcpy(&v, value, sizeof v);
            vector(v, 0, 0, 0);
          } else {
            Double v;
            std::memcpy(&v, value, sizeof v);
            vector(static_cast<Single>(v), 0, 0, 0);
          }
          break;
        case tkArray:
          // The field's own address, as at the top level.
          DoSetShaderVariableArrayOfStruct(name, type->ElementType,
                                           static_cast<Integer>(type->ElementCount), value);
          break;
        default:
          // Known structures are told apart by their C++ type, as their kind alone does not
          // distinguish them. A new structure needs a branch here, otherwise it ends in the
          // exception below.
          if (type->CppType == typeid(TPointF)) {
            TPointF p;
            std::memcpy(&p, value, sizeof p);
            vector(p.X, p.Y, 0, 0);
          } else if (type->CppType == typeid(TPoint3D)) {
            TPoint3D p;
            std::memcpy(&p, value, sizeof p);
            vector(p.X, p.Y, p.Z, 0);
          } else if (type->CppType == typeid(TVector3D)) {
            TVector3D v;
            std::memcpy(&v, value, sizeof v);
            DoSetShaderVariable(name, std::vector<TVector3D>{v});
          } else if (type->CppType == typeid(TAlphaColorF)) {
            TAlphaColorF c;
            std::memcpy(&c, value, sizeof c);
            vector(c.R, c.G, c.B, c.A);
          } else if (type->CppType == typeid(TMatrix3D)) {
            TMatrix3D m;
            std::memcpy(&m, value, sizeof m);
            DoSetShaderVariableMat4(name, m);
          } else {
            throw Exception(Format("structure field \"%s\" - type not supported in shader language!", {name}));
          }
          break;
      }
    }
  }
  // Checked once after all the fields, so the message names the array and not the field that
  // failed.
  if (HasAnyErrors())
    RaiseContextException(nullptr, "Schattierervariable \"%s\" nicht gefunden.", {AName});
}

void TKorvaneContext::DoSetShaderVariableMat4(const std::string&, const TMatrix3D&) {
  AbstractError(ClassName(), "DoSetShaderVariableMat4");
}

void TKorvaneContext::DoSetShaderVariableInt(const std::string&, const std::vector<Integer>&) {
  AbstractError(ClassName(), "DoSetShaderVariableInt");
}

// Applies the material and then sends it the matrices it asks for. A null material is ignored, so
// DoDrawPrimitives can pass on whatever it found.
void TKorvaneContext::ApplyMaterial(TMaterial* AMaterial) {
  if (!AMaterial) return;
  // Comes first because it lets the material set its shaders: variables go to the current program,
  // so matrices sent earlier would reach the previous one.
  AMaterial->Apply(this);
  const std::string mvp = AMaterial->GetMaterialProperty(TMaterialProperty::ModelViewProjection);
  // The material answers with the name of its shader variable. An empty name means that it does
  // not use this matrix.
  if (!mvp.empty()) SetShaderVariable(mvp, CurrentModelViewProjectionMatrix(), false);
  const std::string mv = AMaterial->GetMaterialProperty(TMaterialProperty::ModelView);
  if (!mv.empty()) SetShaderVariable(mv, CurrentMatrix(), false);
  const std::string mvit = AMaterial->GetMaterialProperty(TMaterialProperty::ModelViewInverseTranspose);
  // Normals need the inverse transpose to stay perpendicular to a surface under uneven scaling.
  // When the matrix doubles x, this one halves it.
  if (!mvit.empty()) SetShaderVariable(mvit, CurrentMatrix().Inverse().Transpose(), false);
}

// Accepts null like ApplyMaterial, so the two can be paired without a test.
void TKorvaneContext::ResetMaterial(TMaterial* AMaterial) {
  if (AMaterial) AMaterial->Reset(this);
}

// ---------------------------------------------------------------------------
// states, clears and forwarding wrappers

void TKorvaneContext::SetContextStates(TFMXContextStates AStates) {
  // The counter is above zero while the states are set one by one, which lets the code below tell
  // a batch from a single change. It is a count and not a flag, so nested batches work.
  ++FMultipleSetContextState;
  try {
    for (int i = 0; i < ContextStateCount; ++i) {
      const auto state = static_cast<TContextState>(i);
      if (AStates.Contains(state)) SetContextState(state);
    }
  } catch (...) {
    // Taken back on failure as well, otherwise every later single change would look like part of a
    // batch.
    --FMultipleSetContextState;
    throw;
  }
  --FMultipleSetContextState;
  // Called once with the complete set after the counter is back, so the subclass can handle the
  // set as a whole.
  DoSetContextStates(AStates);
}

void TKorvaneContext::DoSetContextStates(TFMXContextStates) { AbstractError(ClassName(), "DoSetContextStates"); }

// From here on the public functions pass their arguments to a Do function, which is the one a
// subclass overrides.
void TKorvaneContext::ClearEx(TClearTargets ATarget, TAlphaColor AColor, Single ADepth, Cardinal AStencil) {
  DoClearEx(ATarget, AColor, ADepth, AStencil);
}
void TKorvaneContext::DoClearEx(TClearTargets, TAlphaColor, Single, Cardinal) {
  AbstractError(ClassName(), "DoClearEx");
}

void TKorvaneContext::ClearBufferFloat(Integer ABuffer, const Single* AValues) { DoClearBufferFloat(ABuffer, AValues); }
void TKorvaneContext::DoClearBufferFloat(Integer, const Single*) { AbstractError(ClassName(), "DoClearBufferFloat"); }

void TKorvaneContext::SetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail,
                                           TStencilOpEx AFrontZPass, TStencilOpEx ABackFail, TStencilOpEx ABackZFail,
                                           TStencilOpEx ABackZPass, Cardinal AFrontMask, Cardinal ABackMask) {
  DoSetTwoSidedRendering(AFrontFail, AFrontZFail, AFrontZPass, ABackFail, ABackZFail, ABackZPass, AFrontMask,
                         ABackMask);
}
void TKorvaneContext::DoSetTwoSidedRendering(TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx,
                                             TStencilOpEx, Cardinal, Cardinal) {
  AbstractError(ClassName(), "DoSetTwoSidedRendering");
}

void TKorvaneContext::SetPolygonOffsetFill(TPolygonOffsetFill AMode, Single AFactor, Single AUnits) {
  DoSetPolygonOffsetFill(AMode, AFactor, AUnits);
}
void TKorvaneContext::DoSetPolygonOffsetFill(TPolygonOffsetFill, Single, Single) {
  AbstractError(ClassName(), "DoSetPolygonOffsetFill");
}

void TKorvaneContext::SetSmoothMode(const TSmoothSetting& ASetting) { DoSetSmoothMode(ASetting.Targets); }
void TKorvaneContext::DoSetSmoothMode(TSmoothTargets) { AbstractError(ClassName(), "DoSetSmoothMode"); }

void TKorvaneContext::SetPointSprites(bool AEnabled) { DoSetPointSprites(AEnabled); }
void TKorvaneContext::DoSetPointSprites(bool) { AbstractError(ClassName(), "DoSetPointSprites"); }

void TKorvaneContext::SetPointSpriteTextureMode() { DoSetPointSpriteTextureMode(); }
void TKorvaneContext::DoSetPointSpriteTextureMode() { AbstractError(ClassName(), "DoSetPointSpriteTextureMode"); }

void TKorvaneContext::DirectDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                           Integer AVertexCount, Integer AIndexSize, Integer AIndexCount) {
  DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize,
                   AIndexCount);
}

// The other kinds pass through as ordinals beyond the platform's own: TriangleFan travels as 6.
// DoDrawPrimitives casts the value back before asking a pass whether it supports the kind.
void TKorvaneContext::DirectDrawPrimitives(TKorvanePrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                           Integer AVertexCount, Integer AIndexSize, Integer AIndexCount) {
  // Points, Lines and Triangles share their ordinals with the platform's
  // kinds; the draw reads the others from the ordinal.
  DoDrawPrimitives(static_cast<TPrimitivesKind>(AKind), AVertices, AIndices, AVertexDeclaration, AVertexSize,
                   AVertexCount, AIndexSize, AIndexCount);
}

void TKorvaneContext::DrawPrimitivesDirect(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                           Integer AVertexCount, Integer AIndexSize, Integer AIndexCount) {
  DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize,
                   AIndexCount);
}

void TKorvaneContext::DrawScreenRectangle(const TAlphaColorF&) { AbstractError(ClassName(), "DrawScreenRectangle"); }

// Converts the colour and goes on to the overload above, so a subclass has just that one to
// override.
void TKorvaneContext::DrawScreenRectangle(TAlphaColor AColor) { DrawScreenRectangle(TAlphaColorF::Create(AColor)); }

// ---------------------------------------------------------------------------
// memory barriers, shading, orthographic projection

Cardinal TKorvaneContext::MemoryBarrierFlagsToGL(TMemoryBarrierFlags AFlags) const {
  // Joins the bits of all flags in the set, and an empty set gives 0. The loop relies on the flags
  // being numbered from 0 without gaps, so MemoryBarrierFlagCount has to grow together with the
  // enumeration.
  Cardinal result = 0;
  for (int i = 0; i < MemoryBarrierFlagCount; ++i) {
    const auto flag = static_cast<TMemoryBarrierFlag>(i);
    if (AFlags.Contains(flag)) result |= MemoryBarrierFlagToGL(flag);
  }
  return result;
}

Cardinal TKorvaneContext::MemoryBarrierFlagToGL(TMemoryBarrierFlag) const {
  AbstractError(ClassName(), "MemoryBarrierFlagToGL");
}
void TKorvaneContext::SetMemoryBarrierBits(TMemoryBarrierFlags) { AbstractError(ClassName(), "SetMemoryBarrierBits"); }
void TKorvaneContext::SetMemoryBarrierBit(TMemoryBarrierFlag) { AbstractError(ClassName(), "SetMemoryBarrierBit"); }
void TKorvaneContext::FetchMemoryBarrierBit() { AbstractError(ClassName(), "FetchMemoryBarrierBit"); }
void TKorvaneContext::SetFlatShading() { AbstractError(ClassName(), "SetFlatShading"); }
void TKorvaneContext::SetSmoothShading() { AbstractError(ClassName(), "SetSmoothShading"); }
void TKorvaneContext::BeginOrtho(Single, Single, Single, Single, Single, Single) {
  AbstractError(ClassName(), "BeginOrtho");
}
void TKorvaneContext::BeginOrtho(const TOrthographicData& AData) {
  BeginOrtho(AData.Left, AData.Top, AData.Right, AData.Bottom, AData._Near, AData._Far);
}
void TKorvaneContext::EndOrtho() { AbstractError(ClassName(), "EndOrtho"); }

// ---------------------------------------------------------------------------
// blending

TBlendSetting TKorvaneContext::GetDefaultBlending() {
  // Filled on first use with the premultiplied-alpha setting. The result is a copy, so changing it
  // does not alter the default.
  if (!GDefaultBlendingFilled) {
    GDefaultBlending = TBlendSetting::CreateForFMX();
    GDefaultBlendingFilled = true;
  }
  return GDefaultBlending;
}

// Tells whether the default was ever asked for, without creating it as GetDefaultBlending would.
bool TKorvaneContext::DefaultBlendingMade() { return GDefaultBlendingFilled; }

TBlendSetting TKorvaneContext::GetGlobalBlending() { AbstractError(ClassName(), "GetGlobalBlending"); }
void TKorvaneContext::SetGlobalBlending(const TBlendSetting&) { AbstractError(ClassName(), "SetGlobalBlending"); }
TBlendSettings TKorvaneContext::GetBlendings() { AbstractError(ClassName(), "GetBlendings"); }
void TKorvaneContext::SetBlendings(const TBlendSettings&) { AbstractError(ClassName(), "SetBlendings"); }
TBlendSetting TKorvaneContext::GetBlendingByIndex(Integer) { AbstractError(ClassName(), "GetBlendingByIndex"); }
void TKorvaneContext::SetBlendingByIndex(Integer, const TBlendSetting&) {
  AbstractError(ClassName(), "SetBlendingByIndex");
}
void TKorvaneContext::EnableBlendingBuffers() { AbstractError(ClassName(), "EnableBlendingBuffers"); }
void TKorvaneContext::DisableBlendingBuffers() { AbstractError(ClassName(), "DisableBlendingBuffers"); }

// ---------------------------------------------------------------------------
// viewport, matrices, geometry

void TKorvaneContext::StorePreviousContextSize() { AbstractError(ClassName(), "StorePreviousContextSize"); }
void TKorvaneContext::SetContextSize(Integer, Integer, Integer, Integer) {
  AbstractError(ClassName(), "SetContextSize");
}
// The array holds x, y, width and height in that order, the same as GetContextSize returns.
void TKorvaneContext::SetContextSize(const TKorvaneContextSize& ASize) {
  SetContextSize(ASize[0], ASize[1], ASize[2], ASize[3]);
}
TKorvaneContextSize TKorvaneContext::GetContextSize() { AbstractError(ClassName(), "GetContextSize"); }

void TKorvaneContext::SetProjectionMatrix(const TMatrix3D& AMatrix) {
  FCurrentProjectionMatrix = AMatrix;
  // Marks the matrix as up to date, so that a pending recalculation does not replace the one just
  // set.
  FRecalcProjectionMatrix = false;
}

void TKorvaneContext::SetFrustum(const TKorvaneFrustum& AFrustum) {
  // The box is derived from the frustum and stored beside it. Both have to change together, or
  // tests against the box would use the old view.
  FFrustum = AFrustum;
  FFrustumBox = AFrustum.ToBoundingBox();
}

// Takes the pick ray through the screen position and goes along it as far as the ray's origin lies
// from the coordinate origin. From (0, 0, -10) with direction (0, 0, 1) the length is 10 and the
// result is (0, 0, 0).
TPoint3D TKorvaneContext::ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection) const {
  TVector3D origin, direction;
  Pick(AScreenPos.X, AScreenPos.Y, AProjection, origin, direction);
  const TPoint3D o{origin.X, origin.Y, origin.Z};
  const TPoint3D d{direction.X, direction.Y, direction.Z};
  return o + d * o.Length();
}

// ---------------------------------------------------------------------------
// clip planes

void TKorvaneContext::ActivateClipPlane(Integer AIndex, const TPlaneF& APlane) {
  // Because of the clamping, an index above 7 replaces the plane in slot 7.
  TClipPlaneF& slot = FClippingPlanes[static_cast<size_t>(ClampPlaneIndex(AIndex))];
  slot.Plane = APlane;
  slot.Enabled = true;
}

void TKorvaneContext::DeactivateClipPlane(Integer AIndex) {
  TClipPlaneF& slot = FClippingPlanes[static_cast<size_t>(ClampPlaneIndex(AIndex))];
  // The plane is reset as well, so a slot obtained through GetClippingPlane does not show the old
  // values.
  slot.Plane = TPlaneF{};
  slot.Enabled = false;
}

// Returns the slot itself and not a copy. Changes made through the pointer take effect in this
// context, and the pointer is valid as long as the context lives.
TClipPlaneF* TKorvaneContext::GetClippingPlane(Integer AIndex) {
  return &FClippingPlanes[static_cast<size_t>(ClampPlaneIndex(AIndex))];
}

bool TKorvaneContext::IsClippingPlaneActive(Integer AIndex) const {
  return FClippingPlanes[static_cast<size_t>(ClampPlaneIndex(AIndex))].Enabled;
}

// ---------------------------------------------------------------------------
// lights

Integer TKorvaneContext::AddLight(const TLightDescription& ALight) {
  // Each light is kept twice, as a description for the platform and in the shaders' layout. The
  // functions here change both lists in step, because one index has to mean the same light in
  // each.
  Lights().push_back(ALight);
  FShaderLights.push_back(TKorvaneShaderLight::Create(ALight));
  // The index of the new light, so the third light added gets 2. It holds until a light before it
  // is removed.
  return static_cast<Integer>(FShaderLights.size()) - 1;
}

Integer TKorvaneContext::AddLight(const TKorvaneShaderLight& ALight) {
  // The description is derived from the shader light, while the shader list keeps the caller's
  // record unchanged.
  Lights().push_back(ALight.ToLightDescription());
  FShaderLights.push_back(ALight);
  return static_cast<Integer>(FShaderLights.size()) - 1;
}

// Removes a light from both lists and raises when the index is missing in either, before anything
// is changed. Later lights move down: after removing light 0, the former light 2 is light 1.
void TKorvaneContext::RemoveLight(Integer AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<Integer>(FShaderLights.size()) ||
      AIndex >= static_cast<Integer>(Lights().size()))
    throw EArgumentOutOfRangeException("Argument out of range");
  Lights().erase(Lights().begin() + AIndex);
  FShaderLights.erase(FShaderLights.begin() + AIndex);
}

void TKorvaneContext::ClearLights() {
  Lights().clear();
  FShaderLights.clear();
}

// ---------------------------------------------------------------------------
// instancing

void TKorvaneContext::CreateInstanceBuffer() {
  // Made when first needed and then kept for later draws until FreeInstanceBuffer.
  if (!FInstanceVAO) FInstanceVAO = BufferObjectClass(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
}

void TKorvaneContext::FreeInstanceBuffer() { FreeAndNil(FInstanceVAO); }

// Sets the instance matrices for the next draw. AData holds ACount matrices in a row, and the
// count is cleared again by ClearDrawInputs after the draw.
void TKorvaneContext::SetInstances(Integer ACount, const void* AData) {
  FInstanceCount = ACount;
  if (ACount < 1) return;
  if (ACount == 1 && AData) {
    // One instance is drawn without instancing, its matrix given to the
    // instance attributes as constant values: nothing to upload.
    std::memcpy(&FSingleInstance, AData, sizeof(TMatrix3D));
    // Tells the draw to take the matrix from FSingleInstance. The copy means the caller's data
    // need not outlive this call.
    FSingleInstanceSet = true;
    return;
  }
  FSingleInstanceSet = false;
  CreateInstanceBuffer();
  FInstanceVAO->Bind();
  try {
    // Stream returns the place of the data in the buffer, which is kept in FInstanceOffset. The
    // factors are widened before multiplying so that a large count cannot overflow 32 bits.
    FInstanceOffset =
        FInstanceVAO->Stream(AData, static_cast<NativeInt>(ACount) * static_cast<NativeInt>(sizeof(TMatrix3D)));
  } catch (...) {
    // Unbound on failure too, so later buffer work does not hit the instance buffer by accident.
    FInstanceVAO->Unbind();
    throw;
  }
  FInstanceVAO->Unbind();
}

// ---------------------------------------------------------------------------
// the scene bracket

bool TKorvaneContext::BeginSceneRendering() {
  // The lock is taken first and kept on success, so the caller owes an EndSceneRendering after
  // true and must not call it after false.
  TCanvas::Lock();
  bool pushed = false;
  try {
    // States are saved only when this context has no scene of its own open and the global count is
    // above 1.
    if (BeginSceneCount() == 0 && GlobalBeginSceneCount() > 1) {
      PushContextStates();
      pushed = true;
    }
    if (!BeginScene()) {
      // The reverse of the order above: states first, then the lock, so they are restored while
      // other threads are still kept out.
      if (pushed) PopContextStates();
      TCanvas::Unlock();
      return false;
    }
  } catch (...) {
    if (pushed) PopContextStates();
    TCanvas::Unlock();
    throw;
  }
  // Remembers for this bracket whether states were saved. Nested brackets may differ, hence a
  // stack and not a flag.
  FScenePushes.push_back(pushed);
  return true;
}

void TKorvaneContext::EndSceneRendering() {
  // An end without a matching begin is ignored, as unlocking then would release a lock this
  // bracket does not hold.
  if (BeginSceneCount() <= 0 || FScenePushes.empty()) return;
  const bool pushed = FScenePushes.back();
  // Removed before EndScene, which may raise. The entry is then gone already, and
  // BeforeDestruction does not unlock a second time.
  FScenePushes.pop_back();
  try {
    EndScene();
  } catch (...) {
    if (pushed) PopContextStates();
    TCanvas::Unlock();
    throw;
  }
  if (pushed) PopContextStates();
  TCanvas::Unlock();
}

bool TKorvaneContext::DoBeginScene() {
  if (!ContextClass()->Valid()) return false;
  HasAnyErrors();  // not ours to report
  // Must run before SetContextSize below, since DoEndScene puts back the viewport from
  // FOldViewport.
  StorePreviousContextSize();
  Integer width, height;
  // The viewport covers the current target. A texture counts in its own pixels, while the
  // context's size is multiplied by its scale: 800 wide at scale 1.5 gives 1200.
  if (TTexture* texture = GetCurrentTexture()) {
    width = texture->Width();
    height = texture->Height();
  } else {
    width = static_cast<Integer>(Round(Width() * Scale()));
    height = static_cast<Integer>(Round(Height() * Scale()));
  }
  SetContextSize(0, 0, width, height);
  Integer code = 0;
  if (HasAnyErrors(code)) RaiseContextException(this, "cannot begin rendering scene for %s: %d", {ClassName(), code});
  if (!CanBeginScene()) return false;
  const bool result = inherited::DoBeginScene();
  // The default buffer is bound only if no frame buffer is in use, so a scene begun inside a bound
  // buffer keeps drawing into it.
  if (FFBOStack.empty()) {
    BindDefaultBuffer();
    // Set only when binding really put a buffer on the stack, because a context without default
    // buffers binds nothing. DoEndScene unbinds just what was bound here.
    if (!FFBOStack.empty()) FDefaultBufferFallbackBind = true;
  }
  return result;
}

void TKorvaneContext::DoEndScene() {
  if (!ContextClass()->Valid()) return;
  HasAnyErrors();  // not ours to report
  SetContextSize(FOldViewport);
  Integer code = 0;
  // The result is kept and raised further down, so the clean-up in between still happens.
  const bool failed = HasAnyErrors(code);
  // What the scene's begin bound is unbound also when the end fails.
  if (FDefaultBufferFallbackBind) {
    // Cleared before unbinding, so that an exception from it does not cause a second unbinding at
    // the next end.
    FDefaultBufferFallbackBind = false;
    if (!FFBOStack.empty()) UnbindDefaultBuffer();
  }
  if (failed) RaiseContextException(this, "cannot end rendering scene for %s: %d", {ClassName(), code});
  inherited::DoEndScene();
}

void TKorvaneContext::MakePendingBuffers() {
  // Cleared while the buffers are being made and set again on failure, after half-made ones are
  // freed. The next attempt then starts from nothing.
  FBuffersPending = false;
  try {
    MakeDeferredBuffers();
  } catch (...) {
    FreeAndNil(FDefaultMSFrameBuf);
    FreeAndNil(FDefaultFrameBuf);
    FreeAndNil(FTranslucentBuf);
    FBuffersPending = true;
    throw;
  }
}

void TKorvaneContext::DoResize() {
  // Buffers not made yet are made at the new size.
  if (!ContextClass()->Valid() || FBuffersPending) return;
  // When both default buffers exist, the resize goes to FDefaultMSFrameBuf alone.
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Resize(Width(), Height());
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Resize(Width(), Height());
  if (FTranslucentBuf) FTranslucentBuf->Resize(Width(), Height());
}

void TKorvaneContext::DoFreeBuffer() {
  // Also cancels buffers that were due but not yet made.
  FBuffersPending = false;
  FreeAndNil(FDefaultMSFrameBuf);
  FreeAndNil(FDefaultFrameBuf);
  FreeAndNil(FTranslucentBuf);
}

// ---------------------------------------------------------------------------
// frame buffers

void TKorvaneContext::BindDefaultBuffer() {
  // Buffers may be made as late as here. The same call stands before the other uses of the default
  // and translucent buffers.
  EnsureBuffers();
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Bind(this);
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Bind(this);
}

// Tests in the same order as BindDefaultBuffer, so it unbinds the buffer that was bound. It makes
// no buffers, as there is nothing to unbind when none exist.
void TKorvaneContext::UnbindDefaultBuffer() {
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Unbind(this);
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Unbind(this);
}

TFrameBufferObject* TKorvaneContext::GetCurrentlyBoundBuffer() const {
  return FFBOStack.empty() ? nullptr : FFBOStack.back();
}

// The stack does not own the buffer, which has to be popped before it is freed.
void TKorvaneContext::PushFBO(TFrameBufferObject* ABuffer) { FFBOStack.push_back(ABuffer); }

// Returns the buffer that is on top afterwards, or null when none is left. With A and B pushed, it
// removes B and returns A.
TFrameBufferObject* TKorvaneContext::PopFBO() {
  if (!FFBOStack.empty()) FFBOStack.pop_back();
  return GetCurrentlyBoundBuffer();
}

TTexture* TKorvaneContext::GetCurrentTexture() const {
  // The first colour texture of the bound buffer counts as the target. A buffer without one falls
  // back to the context's own texture, which may be null.
  if (TFrameBufferObject* top = GetCurrentlyBoundBuffer())
    if (TTexture* texture = top->GetTextureByRenderTarget(TRenderTarget::Color_0)) return texture;
  return Texture();
}

// Reads from FDefaultFrameBuf, not from FDefaultMSFrameBuf, although the latter is preferred for
// drawing.
TTexture* TKorvaneContext::GetDefaultTexture() const {
  EnsureBuffers();
  return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

namespace {
void AttachTo(TContext3D* AContext, TFrameBufferObject* ABuffer, TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture || !ABuffer) return;
  // A texture without a handle does not exist on the GPU yet and could not be attached, so it is
  // initialised first.
  if (ATexture->Handle() == 0) AContext->ContextClass()->DoInitializeTexture(ATexture);
  ABuffer->AttachTexture(AContext, ATexture, ATarget);
}
}  // namespace

void TKorvaneContext::AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  EnsureBuffers();
  AttachTo(this, FDefaultFrameBuf, ATexture, ATarget);
}

void TKorvaneContext::AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget) {
  EnsureBuffers();
  AttachTo(this, FTranslucentBuf, ATexture, ATarget);
}

// Gives the translucent buffer the depth buffer of the default one, so that what is drawn there is
// tested against the depth already drawn.
void TKorvaneContext::LinkDepthBufferToTranslucentBuffer() {
  EnsureBuffers();
  if (!FTranslucentBuf) return;
  TPoint size;
  if (TTexture* texture = GetCurrentTexture()) {
    size = TPoint::Create(texture->Width(), texture->Height());
  } else {
    size = TPoint::Create(static_cast<Integer>(Round(Width() * Scale())),
                          static_cast<Integer>(Round(Height() * Scale())));
  }
  // The same preference as in BindDefaultBuffer, so the depth comes from the buffer the scene was
  // drawn into.
  TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf : FDefaultFrameBuf;
  if (!source) return;
  FTranslucentBuf->AttachDepthBuffer(source->DepthBuf(), size);
}

Cardinal TKorvaneContext::GetTextureByTextureIndex(Integer) const {
  AbstractError(ClassName(), "GetTextureByTextureIndex");
}

// ---------------------------------------------------------------------------
// render passes

void TKorvaneContext::BeginRenderPass(TRenderPass* APass) {
  // Passes may nest, and the innermost is the current one. With A and then B begun, ending B makes
  // A current again.
  FRenderPassStack.push_back(APass);
  FCurrentPass = APass;
}

void TKorvaneContext::EndRenderPass() {
  if (!FRenderPassStack.empty()) FRenderPassStack.pop_back();
  FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

void TKorvaneContext::AddIntermediatePass(TRenderPass* APass) {
  // The list does not own its passes, so one that is freed has to be taken out through
  // ForgetRenderPass.
  if (!FIntermediatePasses) FIntermediatePasses = new TObjectList<TRenderPass>(false);
  // A pass listed twice would be drawn twice, so a second request is ignored.
  if (FIntermediatePasses->IndexOf(APass) < 0) FIntermediatePasses->Add(APass);
}

// ---- render passes: forgetting, execution and the per-draw step ----

void TKorvaneContext::ForgetRenderPass(TRenderPass* APass) {
  // Removes every reference to the pass. Only addresses are compared, so it also works for a pass
  // that is already freed.
  if (!APass) return;
  if (FIntermediatePasses) {
    const Integer index = FIntermediatePasses->IndexOf(APass);
    if (index >= 0) FIntermediatePasses->Delete(index);
  }
  std::erase(FRenderPassStack, APass);
  // If the pass was the current one, the innermost remaining pass takes its place.
  if (FCurrentPass == APass) FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

// Runs all iterations of one pass inside the pass's own scene. Each iteration fires
// OnBeginRendering, draws a rectangle or the scene, and fires OnEndRendering. A pass without an
// OnBeginRendering handler is skipped entirely.
void TKorvaneContext::ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext) {
  if (!APass || !APass->OnBeginRendering || !ARenderContext) return;
  TCustomRenderPassController* controller = APass->PassController();
  const TRenderListProc& render = controller && controller->RenderProc() == TRenderPassRenderingProc::ListRendering
                                      ? ARenderContext->ListRenderingProc
                                      : ARenderContext->DefaultRenderingProc;
  if (!APass->BeginScene()) return;
  // The pass's handlers (and OnApplyMaterial, fired by the scene's draws)
  // may free the pass: its controller frees it (with the context the pass
  // renders into), or the context's passes are cleared. What the pass's
  // scene opened is closed where the call returns then (closeGone), as far
  // as it is still there.
  const TLifeWatch pass = APass->Life();
  // Copied now, as the pass may be gone by the time its viewport has to be restored.
  const TKorvaneContextSize oldViewport = APass->OldViewport();
  auto* const passContext = dynamic_cast<TKorvaneContext*>(APass->Context());
  const TLifeWatch passContextLife = passContext ? passContext->Life() : TLifeWatch();
  TObject* const controllerObject = controller ? APass->Controller() : nullptr;
  const TLifeWatch controllerLife = controllerObject ? controllerObject->Life() : TLifeWatch();
  // This context goes with its renderer (a handler freed the viewport).
  const TLives running(APass, this);
  {
    // Runs however the block is left, and does nothing while the pass and this context both live.
    // Each step checks its own object, because a handler may have freed any of them.
    const TFinally closeGone([&] {
      if (running.Alive()) return;
      if (controllerLife.Alive()) controller->EndRenderPassRendering(passContext);
      if (passContextLife.Alive()) {
        passContext->SetContextSize(oldViewport);
        passContext->ForgetRenderPass(APass);  // by address only
      }
      if (pass.Alive()) {
        // Nothing may escape here, since this can run while another exception is on its way.
        try {
          APass->EndScene();
        } catch (...) {
        }
      }
    });
    try {
      Integer count = APass->GetIterations();
      // 0 iterations count as 1, while a negative number runs none.
      if (count == 0) count = 1;
      for (Integer i = 0; i < count; ++i) {
        APass->OnBeginRendering(this, i, APass);
        if (!running.Alive()) return;
        // A pass outliving its controller goes on without it.
        controller = APass->PassController();
        // This method draws the controller's output texture as one rectangle. Any other method,
        // and a pass without a controller, calls the rendering procedure chosen at the start, if
        // there is one.
        if (controller && controller->Method() == TRenderPassMethod::RectToFBO) {
          // The rectangle covers the pass's own context, whose size the 2D
          // mapping of the rectangle uses, whatever the executing context's.
          const TContext3D* area = APass->Context() ? APass->Context() : this;
          controller->RenderToContext(
              this, controller->GetOutputTexture(),
              TRectF::Create(0, 0, static_cast<Single>(area->Width()), static_cast<Single>(area->Height())),
              TPointF{0, 0});
        } else if (render) {
          render(ARenderContext);
        }
        if (!running.Alive()) return;
        if (!Fire(APass->OnEndRendering, APass, this, i, APass) || !running.Alive()) return;
      }
    } catch (...) {
      // With everything still alive, the scene is closed here. A further failure is dropped so
      // that the caller receives the first exception; otherwise closeGone does the closing.
      if (running.Alive()) {
        try {
          APass->EndScene();
        } catch (...) {
        }
      }
      throw;
    }
  }
  // The regular end of the scene, placed outside the try block so that its own failure reaches the
  // caller.
  APass->EndScene();
}

// Runs the enabled passes of one type. The result tells whether the context has passes at all, not
// whether any ran: it is true even if none of this type is enabled.
bool TKorvaneContext::ExecuteProcessingPasses(TRenderPassType AType, PRenderContext ARenderContext) {
  if (!ARenderContext || !FRenderPasses || FRenderPasses->Count() == 0) return false;
  std::vector<TRenderPass*> passes;
  // For Intermediate the list stays empty, as those passes are run by DoDrawPrimitives with each
  // draw.
  if (AType != TRenderPassType::Intermediate) passes = FRenderPasses->EnabledPasses(AType);
  // A pass's handlers may free the passes after it, or this context with
  // all of them.
  std::vector<TLifeWatch> lives;
  lives.reserve(passes.size());
  // The watches are taken before the first pass runs, since asking a freed pass for one would be
  // too late.
  for (TRenderPass* pass : passes) lives.push_back(pass->Life());
  const TLifeWatch self = Life();
  for (size_t i = 0; i < passes.size() && self.Alive(); ++i)
    if (lives[i].Alive()) ExecuteRenderPass(passes[i], ARenderContext);
  return true;
}

// Resets what callers set for a single draw, so that the next draw does not inherit its instances,
// cache or layered material.
void TKorvaneContext::ClearDrawInputs() noexcept {
  CurrentCache = nullptr;
  CurrentLayeredMaterial = nullptr;
  FInstanceCount = 0;
  FSingleInstanceSet = false;
}

void TKorvaneContext::DoDrawPrimitivesDone() noexcept { ClearDrawInputs(); }

// Carries out one draw: the current pass's material is applied, the geometry drawn, then drawn
// again for each intermediate pass that has a shader. Errors raise at run time and are dropped
// while a form is being designed.
void TKorvaneContext::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                       const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                       Integer AVertexCount, Integer AIndexSize, Integer AIndexCount) {
  // The per-draw inputs belong to this draw only, whichever way it ends (a
  // handler that freed this context took them with it).
  TLifeWatch self;  // taken when a handler is told
  bool told = false;
  const TFinally consume([&] {
    // self is empty until a handler is told, so it is only asked after that. Before then no
    // handler of this draw could have freed the context.
    if (!told || self.Alive()) ClearDrawInputs();
  });
  auto draw = [&] {
    inherited::DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount,
                                AIndexSize, AIndexCount);
  };
  auto materialOf = [](const TRenderPass* APass) {
    return TMaterialSource::ValidMaterial(dynamic_cast<TMaterialSource*>(APass->GetControllerShader()));
  };
  try {
    TMaterial* passMaterial = nullptr;
    if (TRenderPass* pass = FCurrentPass) {
      if (!pass->IsPrimitivesKindSupported(static_cast<TKorvanePrimitivesKind>(AKind))) {
        // A kind the pass does not support is not drawn. The default program is activated so the
        // state is the same as after a finished draw.
        if (IsContextAvailable()) ShaderProgramClass()->ActivateDefault();
        return;
      }
      if (pass->GetControllerShader()) {
        passMaterial = materialOf(pass);
        // A handler that frees the pass, or its controller with the
        // material, or what is drawn, ends the pass's draw; one that frees
        // this context (the pass's own, going with its controller or made
        // anew) ends it without touching it.
        const TLifeWatch material = passMaterial ? passMaterial->Life() : TLifeWatch();
        // Taken just before the handler runs, as that is the first moment at which the context
        // could vanish.
        self = Life();
        told = true;
        const bool living = Fire(pass->OnApplyMaterial, pass, nullptr, passMaterial);
        // Has to be tested before anything else, because the lines below already use this context.
        if (!self.Alive()) return;
        if (!living || (passMaterial && !material.Alive()) || DrawSource.EndedHere()) {
          if (IsContextAvailable()) ShaderProgramClass()->ActivateDefault();
          return;
        }
        // Comes after the handler, so that changes it makes to the material reach this draw.
        ApplyMaterial(passMaterial);
      }
    }
    try {
      draw();
      // The same geometry is drawn once more per pass: two intermediate passes with shaders make
      // three draws in all.
      if (FIntermediatePasses) {
        // A copy: a draw may change the list.
        const std::vector<TRenderPass*> intermediate(FIntermediatePasses->begin(), FIntermediatePasses->end());
        for (TRenderPass* pass : intermediate) {
          if (!pass->GetControllerShader()) continue;
          TMaterial* material = materialOf(pass);
          // A null material is ignored here, and the draw then uses whatever state is in effect.
          ApplyMaterial(material);
          try {
            draw();
          } catch (...) {
            ResetMaterial(material);
            throw;
          }
          ResetMaterial(material);
        }
      }
    } catch (...) {
      ResetMaterial(passMaterial);
      throw;
    }
    // Must follow the intermediate draws, which take place while the pass's material is still
    // applied.
    ResetMaterial(passMaterial);
    if (HasAnyErrors()) RaiseContextException(this, SErrorInContextMethod, {"DoDrawPrimitives"});
    if (IsContextAvailable()) ShaderProgramClass()->ActivateDefault();
  } catch (const Exception&) {
    // The context is gone, so neither its program class nor its state may be used. The exception
    // just travels on.
    if (told && !self.Alive()) throw;
    // The default program is current after a failed draw too.
    if (IsContextAvailable()) {
      try {
        ShaderProgramClass()->ActivateDefault();
      } catch (...) {
      }
    }
    // While designing, the failure ends here, so one faulty material does not stop the designer
    // from painting the form.
    if (DesigningFlag == 0) throw;
  }
}

// ---------------------------------------------------------------------------
// diagnostics

void TKorvaneContext::SaveDebugBitmap(TBitmap* ABitmap, const std::string& AFolder) {
  // Writes the bitmap under a random name of 12 letters and digits, so that successive pictures do
  // not replace each other.
  if (!ABitmap) return;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name;
  // The array has 63 characters including the closing zero. Taking off 1 gives Random(62), thus
  // indexes 0 to 61, and the zero is not picked.
  for (int i = 0; i < 12; ++i) name += letters[Random(static_cast<Integer>(sizeof letters) - 1)];
  // AFolder is joined to the name as it stands, so it has to end with a path separator.
  ABitmap->SaveToFile(AFolder + name + ".bmp");
}

}  // namespace Korvane
