/*
 * Builds shader programs through a registered class and keeps the uniform blocks of each program
 * uploaded. Construction holds the three shaders only until Construct hands them to the virtual
 * Build, which a platform class supplies, as the base operations raise the abstract-method error.
 * A block's place in FUniformBuffers is its binding point, so adding or removing an entry sets
 * FModified and the next push links every buffer again. TShaderBlockLink works on top of this: it
 * makes the current program's entry hold its own record, then pushes all blocks.
 */
#include "lib/context/Korvane.Context.Shader.h"

#include <atomic>
#include <utility>

#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.h"
#include "platform/rtl/Exceptions.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TShaderProgram, "Korvane.Context.Shader")

namespace {
const TShaderProgramClass kBase;
// Never null, since SetShaderProgramClass turns nullptr into &kBase; callers can use
// ShaderProgramClass() without a check.
std::atomic<const TShaderProgramClass*> GClass{&kBase};
}  // namespace

TShaderProgram::TShaderProgram(const TContextClass* AContextClass, TContextShader* AVS, TContextShader* AGS,
                               TContextShader* APS)
    : FContextClass(AContextClass), FBuildVS(AVS), FBuildGS(AGS), FBuildPS(APS) {}

void TShaderProgram::Construct() {
  inherited::Construct();
  // Build is called here and not in the constructor, where a virtual call would not reach the
  // override of a derived class.
  Build(FBuildVS, FBuildGS, FBuildPS);
  FBuildVS = FBuildGS = FBuildPS = nullptr;
}

void TShaderProgram::Build(TContextShader*, TContextShader*, TContextShader*) {
  AbstractError("TShaderProgram", "Build");
}

bool TShaderProgram::Available() const { AbstractError("TShaderProgram", "Available"); }

void TShaderProgram::Use() { AbstractError("TShaderProgram", "Use"); }

// ---- uniform buffers ----

namespace {

const TKorvaneContextClass* LimitsOf(const TContextClass* AClass) {
  // The block limits exist only on TKorvaneContextClass. A class of another kind, or nullptr,
  // fails the cast and is measured by the platform class instead.
  if (const auto* own = dynamic_cast<const TKorvaneContextClass*>(AClass)) return own;
  return TKorvaneContext::PlatformClass();
}

}  // namespace

PUniformBufferStruct TShaderProgram::RegisterUniformBuffer(const std::string& AName, const void* AData, Int64 ASize) {
  std::lock_guard<std::recursive_mutex> lock(FUniformLock);
  const TKorvaneContextClass* limits = LimitsOf(FContextClass);
  auto checkSize = [&] {
    if (ASize > limits->PlatformMaxUniformBlockSize())
      throw Exception("failed to register uniform buffer - maximum uniform block size exceeded");
  };
  // A registered name keeps its entry and takes the new data.
  if (PUniformBufferStruct existing = GetUniformBufferByName(AName)) {
    // Checked before the entry is touched, so a refused size leaves the old data and size in
    // place. Nothing is uploaded here: the new bytes reach the GPU with the next
    // PushUniformBuffers. The position is unchanged, so FModified needs no update.
    checkSize();
    existing->Data = AData;
    existing->Size = ASize;
    return existing;
  }
  const auto count = static_cast<Integer>(FUniformBuffers.size());
  const Integer maxVertex = limits->PlatformMaxVertexShaderUniformBlocks();
  if (maxVertex <= 1) return nullptr;
  // count is the number of entries before this one. With a limit of 12, counts 0 to 11 pass and
  // the thirteenth block raises.
  if (count >= maxVertex)
    throw Exception("failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
  const Integer maxFragment = limits->PlatformMaxFragmentShaderUniformBlocks();
  if (maxFragment <= 1) return nullptr;
  if (count >= maxFragment)
    throw Exception("failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
  checkSize();

  auto entry = std::make_unique<TUniformBufferStruct>();
  entry->Name = AName;
  entry->Data = AData;
  entry->Size = ASize;
  entry->Buffer = BufferObjectClass(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform);
  entry->Binding = count;
  TBufferObject* buffer = entry->Buffer;
  // The entry joins the list before the first upload, so the list already owns it if Push raises.
  // The raw buffer pointer was taken beforehand because entry is empty after the move.
  FUniformBuffers.push_back(std::move(entry));
  FModified = true;
  buffer->Bind();
  try {
    if (AData && ASize > 0) buffer->Push(AData, static_cast<NativeInt>(ASize));
  } catch (...) {
    buffer->Unbind();
    throw;
  }
  buffer->Unbind();
  return FUniformBuffers.back().get();
}

void TShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& AEntry) {
  // The pointer is saved first, since resetting the entry clears it and the buffer could no longer
  // be freed.
  TBufferObject* buffer = AEntry.Buffer;
  AEntry = TUniformBufferStruct{};
  if (buffer) buffer->Free();
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string& AName) {
  // Held over both the search and the removal, so that the index cannot go stale in between.
  // UnregisterUniformBufferByIdx locks again, which needs the mutex to be recursive.
  std::lock_guard<std::recursive_mutex> lock(FUniformLock);
  UnregisterUniformBufferByIdx(IndexOfUniformBuffer(AName));
}

void TShaderProgram::UnregisterUniformBufferByIdx(Integer AIdx) {
  std::lock_guard<std::recursive_mutex> lock(FUniformLock);
  if (AIdx < 0 || AIdx >= static_cast<Integer>(FUniformBuffers.size())) return;
  // Taken out of the list before it is released. Later entries move down by one: with three
  // blocks, removing index 0 puts the other two at binding points 0 and 1, which FModified makes
  // the next push apply.
  std::unique_ptr<TUniformBufferStruct> entry = std::move(FUniformBuffers[static_cast<size_t>(AIdx)]);
  FUniformBuffers.erase(FUniformBuffers.begin() + AIdx);
  FModified = true;
  ReleaseUniformBuffer(*entry);
}

void TShaderProgram::ClearUniformBuffers() {
  std::lock_guard<std::recursive_mutex> lock(FUniformLock);
  std::vector<std::unique_ptr<TUniformBufferStruct>> entries = std::move(FUniformBuffers);
  FUniformBuffers.clear();
  for (auto& entry : entries) ReleaseUniformBuffer(*entry);
  FModified = true;
}

Integer TShaderProgram::IndexOfUniformBuffer(const std::string& AName) const {
  for (size_t i = 0; i < FUniformBuffers.size(); ++i)
    if (FUniformBuffers[i]->Name == AName) return static_cast<Integer>(i);
  return -1;
}

PUniformBufferStruct TShaderProgram::GetUniformBufferByName(const std::string& AName) const {
  const Integer i = IndexOfUniformBuffer(AName);
  return i < 0 ? nullptr : FUniformBuffers[static_cast<size_t>(i)].get();
}

void TShaderProgram::PushUniformBuffers() {
  std::lock_guard<std::recursive_mutex> lock(FUniformLock);
  for (size_t i = 0; i < FUniformBuffers.size(); ++i) {
    TUniformBufferStruct& entry = *FUniformBuffers[i];
    TBufferObject* buffer = entry.Buffer;
    if (!buffer) continue;
    // After a registration or removal the positions changed: link again.
    if (FModified) buffer->Unlink();
    buffer->LinkWithBindingPoint(static_cast<Cardinal>(i), false);
    buffer->LinkWithShaderProgram(this, entry.Name, nullptr, 0, false);
    buffer->Bind();
    try {
      if (entry.Data && entry.Size > 0) buffer->Push(entry.Data, static_cast<NativeInt>(entry.Size));
    } catch (...) {
      buffer->Unbind();
      throw;
    }
    buffer->Unbind();
  }
  // Reached only when every entry was pushed. An exception in the loop leaves the flag set, so the
  // next push links all buffers again.
  FModified = false;
}

void TShaderProgram::BeforeDestruction() {
  // Done here because ReleaseUniformBuffer is virtual: called from this class's destructor, it
  // would no longer reach a derived override.
  ClearUniformBuffers();
  inherited::BeforeDestruction();
}

// ---- a material's block ----

bool TShaderBlockLink::Push(const std::string& AName, const void* AData, Int64 ASize) {
  TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
  if (!program) return false;
  // A change of size alone does not release the record, because registering the same name again
  // updates the entry in place.
  if (FProgram && (FProgram != program || FName != AName || FData != AData)) Release();
  PUniformBufferStruct entry = program->GetUniformBufferByName(AName);
  if (!entry || entry->Data != AData || entry->Size != ASize) {
    if (!program->RegisterUniformBuffer(AName, AData, ASize)) return false;
  }
  FProgram = program;
  FName = AName;
  FData = AData;
  program->PushUniformBuffers();
  return true;
}

void TShaderBlockLink::Release() {
  // Clearing FProgram first makes a second Release, such as the one in the destructor, do nothing.
  TShaderProgram* program = std::exchange(FProgram, nullptr);
  // A program freed since has nothing to take out; one made again at the
  // same address holds no entry for this record.
  if (!program || !TKorvaneContext::IsCachedProgram(program)) return;
  PUniformBufferStruct entry = program->GetUniformBufferByName(FName);
  // The data pointer is compared because another record may have taken over the entry of this
  // name; removing by name alone would take that one out.
  if (entry && entry->Data == FData) program->UnregisterUniformBufferByName(FName);
}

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
