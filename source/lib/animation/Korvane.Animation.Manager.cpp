#include <cmath>

#include "lib/animation/Korvane.Animation.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "platform/rtl/Format.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneAnimation, "Korvane.Animation", [](TClassBuilder<TKorvaneAnimation>& B) {
  B.Property("UseTransform", &TKorvaneAnimation::UseTransform, &TKorvaneAnimation::SetUseTransform).Default(false);
  B.Property("TransformMatrix", &TKorvaneAnimation::TransformMatrix, &TKorvaneAnimation::SetTransformMatrix);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneAnimationManager, "Korvane.Animation",
                        [](TClassBuilder<TKorvaneAnimationManager>& B) {
                          B.Property("CurrentAnimationName", &TKorvaneAnimationManager::CurrentAnimationName,
                                     &TKorvaneAnimationManager::SetCurrentAnimationName);
                        })

namespace {
[[maybe_unused]] const bool GRegistered = [] {
  RegisterClasses({TKorvaneAnimation::ClassInfo(), TKorvaneAnimationManager::ClassInfo()});
  return true;
}();
// The clock tick of the last forced step, process-wide.
Double GLastForcedTick = 0;
}  // namespace

// ---------------------------------------------------------------------------
// TKorvaneAnimation

TKorvaneAnimation::TKorvaneAnimation(TComponent* AOwner) : TFmxObject(AOwner) {
  SetStored(false);
}

void TKorvaneAnimation::Construct() {
  inherited::Construct();
  FSkeleton = TSkeletonKeyAnimation::Create(this);
  FSkeleton->SetStored(false);
}

TKorvaneAnimation* TKorvaneAnimation::CreateEx(TKorvaneAnimationManager* AManager) {
  TKorvaneAnimation* animation = Create(AManager);
  animation->FManager = AManager;
  return animation;
}

TKorvaneAnimation::~TKorvaneAnimation() {
  if (FManager) FManager->Extract(this);
  if (FSkeleton && !FSkeleton->ComponentState().Contains(csDestroying)) FreeAndNil(FSkeleton);
}

std::string TKorvaneAnimation::Id() const { return FDef ? FDef->Id() : std::string(); }
bool TKorvaneAnimation::IsRunning() const { return FSkeleton && FSkeleton->Running(); }
bool TKorvaneAnimation::IsPaused() const { return FSkeleton && FSkeleton->Pause(); }

void TKorvaneAnimation::SetManager(TKorvaneAnimationManager* AValue) {
  const std::string key = Id();
  if (FManager && FManager->FAnimations) {
    TKorvaneAnimation* held = nullptr;
    if (FManager->FAnimations->TryGetValue(key, held)) {
      if (held == this)
        FManager->Extract(this);
      else
        FManager->FAnimations->Remove(key);
    }
  }
  FManager = AValue;
  if (FManager && FManager->FAnimations) FManager->FAnimations->AddOrSetValue(key, this);
}

void TKorvaneAnimation::LoadFromAnimationDef(TAnimationDef* ADef) {
  if (!ADef) return;
  FDef = ADef;
  SetName(GetUniqueComponentName(this, ADef->Id()));
  // The key animations are built from the stages once the model exists.
  FDuration = ADef->GetDurationInSeconds();
  FFrameRate = 60;
  FFrameCount = static_cast<Integer>(std::min<Double>(std::ceil(std::fabs(FDuration) * 60), MaxAnimationFrameCount));
  if (Parent()) FSkeleton->SetParent(Parent());
  FSkeleton->SetDuration(static_cast<Single>(std::fabs(FDuration)));
}

void TKorvaneAnimation::Start() {
  FSkeleton->SetEnabled(true);
  if (FManager) FManager->FCurrent = this;
}

void TKorvaneAnimation::Stop() { FSkeleton->SetEnabled(false); }
void TKorvaneAnimation::Reset() { FSkeleton->Reset(); }
void TKorvaneAnimation::SetSpeed(Single ASpeed) { FSkeleton->SetSpeed(ASpeed); }

void TKorvaneAnimation::SetFixedCacheFrame(Integer AFrameNr) {
  FFixedCacheFrame = AFrameNr >= FFrameCount ? 0 : AFrameNr;
  if (FFixedCacheFrame < 0) FFixedCacheFrame = -1;
}

Integer TKorvaneAnimation::CurrentCacheFrameIndex() const {
  if (ComponentState().Contains(csDestroying) || !IsRunning() || !FDef || !FSkeleton) return -1;
  if (FFixedCacheFrame >= 0) return FFixedCacheFrame;
  return static_cast<Integer>(Round(static_cast<Double>(FFrameCount) * FSkeleton->TransitionTime()));
}

TMeshBufferObject* TKorvaneAnimation::GetCurrentCachedFrame(TMeshDef* AMeshDef) const {
  if (!AMeshDef) return nullptr;
  const Integer frame = CurrentCacheFrameIndex();
  if (frame < 0) return nullptr;
  return FDef->GetNextCacheFrame(AMeshDef, frame);
}

// ---------------------------------------------------------------------------
// TKorvaneAnimationManager

TKorvaneAnimationManager::TKorvaneAnimationManager(TComponent* AOwner)
    : TComponent(AOwner), FMesh(AOwner), FAnimations(std::make_unique<TAnimations>(TDictionaryOwnerships{doOwnsValues})) {}

TKorvaneAnimationManager::~TKorvaneAnimationManager() {
  FCurrent = nullptr;
  FAnimations.reset();
}

void TKorvaneAnimationManager::Extract(TKorvaneAnimation* AAnimation) {
  if (FCurrent == AAnimation) FCurrent = nullptr;
  if (!FAnimations) return;
  for (const auto& [key, value] : *FAnimations)
    if (value == AAnimation) {
      const std::string id = key;
      FAnimations->ExtractPair(id);
      return;
    }
}

TKorvaneAnimation* TKorvaneAnimationManager::Current() {
  if (!FCurrent) FCurrent = GetFirstAnimation();
  return FCurrent;
}

void TKorvaneAnimationManager::SetCurrent(TKorvaneAnimation* AValue) {
  if (FCurrent && FCurrent != AValue) FCurrent->Stop();
  FCurrent = AValue;
}

std::string TKorvaneAnimationManager::CurrentAnimationName() const { return FCurrent ? FCurrent->Id() : std::string(); }

void TKorvaneAnimationManager::Clear() {
  FCurrent = nullptr;
  if (FAnimations) FAnimations->Clear();
}

TKorvaneAnimation* TKorvaneAnimationManager::GetAnimation(const std::string& AId) const {
  TKorvaneAnimation* result = nullptr;
  if (FAnimations) FAnimations->TryGetValue(AId, result);
  return result;
}

TKorvaneAnimation* TKorvaneAnimationManager::GetAnimation(TAnimationDef* ADef) const {
  return ADef ? GetAnimation(ADef->Id()) : nullptr;
}

TKorvaneAnimation* TKorvaneAnimationManager::AddAnimation(const std::string& AId, TKorvaneAnimation* AAnimation) {
  if (!FAnimations) return nullptr;
  TKorvaneAnimation* existing = nullptr;
  if (FAnimations->TryGetValue(AId, existing)) return existing;
  FAnimations->Add(AId, AAnimation);
  return nullptr;
}

TKorvaneAnimation* TKorvaneAnimationManager::GetFirstAnimation() const {
  if (!FAnimations) return nullptr;
  auto it = FAnimations->begin();
  return it == FAnimations->end() ? nullptr : it->Value;
}

TKorvaneAnimation* TKorvaneAnimationManager::GetLastAnimation() const {
  TKorvaneAnimation* last = nullptr;
  if (FAnimations)
    for (const auto& pair : *FAnimations) last = pair.Value;
  return last;
}

TKorvaneAnimation* TKorvaneAnimationManager::PlayAnimation(const std::string& AId) {
  if (!FAnimations) return nullptr;
  if (FCurrent && FCurrent->Id() == AId) return PlayAnimation(FCurrent);
  TKorvaneAnimation* animation = GetAnimation(AId);
  return animation ? PlayAnimation(animation) : nullptr;
}

TKorvaneAnimation* TKorvaneAnimationManager::PlayAnimation(TKorvaneAnimation* AAnim) {
  if (!AAnim) return nullptr;
  if (AAnim == FCurrent) {
    if (!AAnim->IsRunning()) {
      AAnim->Stop();
      AAnim->Start();
    }
    return AAnim;
  }
  SetCurrent(AAnim);
  AAnim->Start();
  return AAnim;
}

TKorvaneAnimation* TKorvaneAnimationManager::PlayNextAnimation() {
  if (!FAnimations) return nullptr;
  if (!FCurrent) return PlayAnimation(GetFirstAnimation());
  const std::vector<TKorvaneAnimation*> all = FAnimations->Values();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == FCurrent) return PlayAnimation(all[(i + 1) % all.size()]);
  return nullptr;
}

TKorvaneAnimation* TKorvaneAnimationManager::PlayPreviousAnimation() {
  if (!FAnimations) return nullptr;
  if (!FCurrent) return PlayAnimation(GetLastAnimation());
  const std::vector<TKorvaneAnimation*> all = FAnimations->Values();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == FCurrent) return PlayAnimation(all[(i + all.size() - 1) % all.size()]);
  return nullptr;
}

bool TKorvaneAnimationManager::ForceStep(Double AMinDeltaTime) {
  TAnimationTimer* timer = TAnimation::AniThread();
  if (!timer) return true;
  const Double tick = TAnimationTimer::GetTick();
  if (AMinDeltaTime > std::fabs(tick - GLastForcedTick)) return false;
  timer->Step();
  GLastForcedTick = tick;
  return true;
}

}  // namespace Korvane
