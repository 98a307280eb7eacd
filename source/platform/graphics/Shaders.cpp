/*
 * Keeps one process-wide map from names to shader objects and gives back a shader's GPU object
 * when the shader is destroyed. Calls that replace or remove entries change the map under
 * RegistryLock, then free the displaced shaders once the lock is released. GetShader hands out a
 * bare pointer that the registry still owns, so it is good only until that name is replaced or
 * unregistered, or UnInitialize runs.
 */
#include "platform/graphics/Shaders.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/graphics/Context3D.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TContextShader, "Korvane.Platform.Shaders")

TContextShader::TContextShader(const std::string& AName, TContextShaderKind AKind,
                               const std::string& AOriginalSource, const std::vector<TContextShaderSource>& ASources)
    : FName(AName), FKind(AKind), FOriginalSource(AOriginalSource), FSources(ASources) {}

const TContextShaderSource& TContextShader::GetSourceByArch(TContextShaderArch AArch) const {
  // Static, so the reference returned for a missing language stays valid after the call. Asking
  // for Undefined also ends here, even if FSources holds such an entry.
  static const TContextShaderSource undefined;
  for (const TContextShaderSource& source : FSources)
    if (source.Arch == AArch && AArch != TContextShaderArch::Undefined) return source;
  return undefined;
}

void TContextShader::BeforeDestruction() {
  if (FHandle != 0) {
    if (const TContextClass* contextClass = TContextManager::DefaultContextClass())
      contextClass->DoFinalizeShader(this);
    // Cleared even when no context class exists to release it.
    FHandle = 0;
  }
  inherited::BeforeDestruction();
}

namespace {

std::mutex RegistryLock;

// Never destroyed: shaders registered until the process ends stay reachable
// (their GPU objects die with the GPU context).
std::map<std::string, TContextShader*>& ShaderRegistry() {
  static auto* registry = new std::map<std::string, TContextShader*>;
  return *registry;
}

}  // namespace

TContextShader* TShaderManager::RegisterShaderFromData(const std::string& AName, TContextShaderKind AKind,
                                                       const std::string& AOriginalSource,
                                                       const std::vector<TContextShaderSource>& ASources) {
  TContextShader* shader = TContextShader::Create(AName, AKind, AOriginalSource, ASources);
  TContextShader* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(RegistryLock);
    // For a new name, operator[] inserts a null slot, so old stays null and nothing is freed.
    // Registering one name twice leaves ShaderCount at 1.
    TContextShader*& slot = ShaderRegistry()[AName];
    old = slot;
    slot = shader;
  }
  // Freed outside the lock: RegistryLock is not recursive, so a finalizer that called the registry
  // would otherwise deadlock.
  if (old) old->Free();
  return shader;
}

TContextShader* TShaderManager::GetShader(const std::string& AName) {
  std::lock_guard<std::mutex> lock(RegistryLock);
  auto it = ShaderRegistry().find(AName);
  return it == ShaderRegistry().end() ? nullptr : it->second;
}

void TShaderManager::UnregisterShader(const std::string& AName) {
  TContextShader* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(RegistryLock);
    auto it = ShaderRegistry().find(AName);
    if (it == ShaderRegistry().end()) return;
    old = it->second;
    ShaderRegistry().erase(it);
  }
  old->Free();
}

Integer TShaderManager::ShaderCount() {
  std::lock_guard<std::mutex> lock(RegistryLock);
  return static_cast<Integer>(ShaderRegistry().size());
}

void TShaderManager::UnInitialize() {
  std::map<std::string, TContextShader*> shaders;
  {
    std::lock_guard<std::mutex> lock(RegistryLock);
    // The swap empties the registry in one step, so lookups no longer find shaders that are about
    // to be freed.
    shaders.swap(ShaderRegistry());
  }
  for (auto& [name, shader] : shaders) shader->Free();
}

}  // namespace Korvane::Platform
