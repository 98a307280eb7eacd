/*
 * Builds a model's playable animations from their definitions and lets a manager play one at a
 * time by id or in turn. An animation turns its definition's stages into key animation tracks,
 * hung on the controls they move and gathered in one skeleton group; starting, stopping, pausing
 * and speed go through that group. The manager's dictionary owns the animations entered in it,
 * while each animation points back at its manager, so the two must let go of each other when
 * either is freed. Starting or stopping runs handlers that may free these objects, hence the life
 * watches around such calls.
 */
#include <cmath>

#include "lib/animation/Korvane.Animation.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "platform/rtl/Paths.h"
#include "lib/scene/Korvane.Control.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneAnimation, "Korvane.Animation", [](TClassBuilder<TKorvaneAnimation>& B) {
  B.Property("UseTransform", &TKorvaneAnimation::UseTransform, &TKorvaneAnimation::SetUseTransform).Default(false);
  B.Property("TransformMatrix", &TKorvaneAnimation::TransformMatrix, &TKorvaneAnimation::SetTransformMatrix);
  B.Property("Source", &TKorvaneAnimation::Source, &TKorvaneAnimation::SetSource);
  // Read-only here: a copy is entered in its manager by the manager's own
  // duplication, never through the property.
  B.ReadOnly("Manager", &TKorvaneAnimation::Manager).Stored(false);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneAnimationManager, "Korvane.Animation",
                        [](TClassBuilder<TKorvaneAnimationManager>& B) {
                          B.Property("CurrentAnimationName", &TKorvaneAnimationManager::CurrentAnimationName,
                                     &TKorvaneAnimationManager::SetCurrentAnimationName);
                        })

namespace {
// Nothing reads this constant; its initialiser is there to register both classes when the module
// starts.
[[maybe_unused]] const bool GAnimationManagerRegistered = [] {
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

// The group is owned by this animation and made before any definition is known, so it starts with
// neither tracks nor a parent; LoadFromAnimationDef or DoDuplicate gives it those later.
void TKorvaneAnimation::Construct() {
  inherited::Construct();
  FSkeleton = TSkeletonKeyAnimation::Create(this);
  FSkeleton->SetStored(false);
}

// Gives the animation its owner and its manager but makes no dictionary entry: GetAnimation does
// not find it until it has been added, for example by AddAnimation.
TKorvaneAnimation* TKorvaneAnimation::CreateEx(TKorvaneAnimationManager* AManager) {
  TKorvaneAnimation* animation = Create(AManager);
  animation->AttachManager(AManager);
  return animation;
}

// The manager's dictionary owns its values, so this animation is extracted, not removed, or it
// would be disposed of a second time. The notification is withdrawn too, so the manager does not
// later notify an object that is gone.
TKorvaneAnimation::~TKorvaneAnimation() {
  if (FManager) {
    FManager->Extract(this);
    FManager->RemoveFreeNotification(this);
  }
  // A group already being destroyed is left to finish; freeing it here would destroy it twice.
  if (FSkeleton && !FSkeleton->ComponentState().Contains(csDestroying)) FreeAndNil(FSkeleton);
}

// Clears the pointers to a group or manager that is freed first. The other methods test these
// pointers before use, so they turn into no-ops instead of reaching freed memory.
void TKorvaneAnimation::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove) return;
  if (AComponent == FSkeleton) FSkeleton = nullptr;
  // A manager that does not hold this animation (its entry went, or it
  // never had one) may be freed first.
  if (AComponent && AComponent == FManager) FManager = nullptr;
}

// Changes the manager pointer together with its free notification, which must stay paired so that
// Notification hears of the manager's end. The dictionary is not touched; entering and extracting
// are up to the caller.
void TKorvaneAnimation::AttachManager(TKorvaneAnimationManager* AManager) {
  if (AManager == FManager) return;
  if (FManager) FManager->RemoveFreeNotification(this);
  FManager = AManager;
  if (FManager) FManager->FreeNotification(this);
}

std::string TKorvaneAnimation::Id() const { return FDef ? FDef->Id() : std::string(); }
bool TKorvaneAnimation::IsRunning() const { return FSkeleton && FSkeleton->Running(); }
bool TKorvaneAnimation::IsPaused() const { return FSkeleton && FSkeleton->Pause(); }

// Moves the animation between managers under its id, which is taken once up front. The order
// matters: the old manager's entry goes while FManager still points there, then the pointer
// changes, then the new entry is made.
void TKorvaneAnimation::SetManager(TKorvaneAnimationManager* AValue) {
  const std::string key = Id();
  if (FManager && FManager->FAnimations) {
    TKorvaneAnimation* held = nullptr;
    if (FManager->FAnimations->TryGetValue(key, held)) {
      // Extract hands the entry back without disposing of it and clears the old manager's current
      // animation if it is this one; Remove would free this object in the middle of its own
      // method.
      if (held == this)
        FManager->Extract(this);
      else
        FManager->FAnimations->Remove(key);
    }
  }
  AttachManager(AValue);
  if (FManager && FManager->FAnimations) FManager->FAnimations->AddOrSetValue(key, this);
}

// FDef is set first because Id and BuildStages read it. Without a parent, just the name and the
// timing are taken and no tracks are built; a parent that is not a TKorvaneModel raises
// EInvalidCast. A null definition changes nothing.
void TKorvaneAnimation::LoadFromAnimationDef(TAnimationDef* ADef) {
  if (!ADef) return;
  FDef = ADef;
  SetName(GetUniqueComponentName(this, ADef->Id()));
  if (Parent()) {
    auto* model = dynamic_cast<TKorvaneModel*>(Parent());
    if (!model) throw EInvalidCast("Invalid class typecast");
    BuildStages(model);
  }
  FDuration = ADef->GetDurationInSeconds();
  FFrameRate = 60;
  // The minimum is taken in floating point, before the cast, so a huge duration cannot overflow
  // Integer. At 60 frames a second 2.5 s gives 150 frames and 1.01 s gives 60.6, rounded up to 61;
  // a negative duration counts by its size.
  FFrameCount = static_cast<Integer>(std::min<Double>(std::ceil(std::fabs(FDuration) * 60), MaxAnimationFrameCount));
  if (!FSkeleton) return;
  if (Parent()) FSkeleton->SetParent(Parent());
  FSkeleton->SetDuration(static_cast<Single>(std::fabs(FDuration)));
}

namespace {
// What differs between the interpolator kinds when a model animation builds
// its key animations: the messages, how the target is found, the class.
struct TTrackKind {
  const char* ReferenceMissing;
  const char* TargetMissing;  // nil: log and skip instead of raising
  // True looks the target up by the definition object itself, false by that definition's id.
  bool ByDefinition;
  TPropertyKeyAnimation* (*Make)(TComponent* AOwner);
};

// Gives the Create of each track class the same function type, so that the table below can hold it
// as a plain pointer.
template <class T>
TPropertyKeyAnimation* MakeTrack(TComponent* AOwner) {
  return T::Create(AOwner);
}

// Picks the table row by the definition's class; the first cast that succeeds wins, so a class
// derived from another listed one would have to be tested before it. The rows are static, so the
// returned pointer stays valid. Null means a kind that makes no track here, which BuildStages
// skips.
const TTrackKind* KindOf(TCustomDef* AInter) {
  static const TTrackKind transformation{"transformation interpolator definition %s reference not set", nullptr, true,
                                         &MakeTrack<TTransformationKeyAnimation>};
  static const TTrackKind point{"point3d interpolator definition %s reference not set",
                                "position interpolator - target %s not found", false, &MakeTrack<TPoint3DKeyAnimation>};
  static const TTrackKind vector{"vector3D interpolator definition %s reference not set",
                                 "orientation interpolator - target %s not found", false,
                                 &MakeTrack<TVector3DKeyAnimation>};
  static const TTrackKind quaternion{"Quaternion3D interpolator definition %s reference not set",
                                     "orientation interpolator - target %s not found", false,
                                     &MakeTrack<TQuaternion3DKeyAnimation>};
  static const TTrackKind mesh{"mesh interpolator definition %s reference not set",
                               "vertex interpolator - target %s not found", false, &MakeTrack<TCoordinateKeyAnimation>};
  if (dynamic_cast<TTransformationInterpolatorDef*>(AInter)) return &transformation;
  if (dynamic_cast<TPoint3DInterpolatorDef*>(AInter)) return &point;
  if (dynamic_cast<TVector3DInterpolatorDef*>(AInter)) return &vector;
  if (dynamic_cast<TQuaternion3DInterpolatorDef*>(AInter)) return &quaternion;
  if (dynamic_cast<TMeshInterpolatorDef*>(AInter)) return &mesh;
  return nullptr;
}
}  // namespace

// Makes one track per known interpolator: owned by this animation, parented to the control it
// moves and run by the skeleton group. An exception part way leaves the tracks already made in the
// group.
void TKorvaneAnimation::BuildStages(TKorvaneModel* AModel) {
  TObjectList<TAnimationStageDef>* stages = FDef->Stages();
  if (!stages || !FSkeleton) return;
  for (TAnimationStageDef* stage : *stages) {
    if (!stage) continue;
    TCustomDef* ref = stage->Reference();
    for (TCustomDef* inter : stage->Interpolators()) {
      const TTrackKind* kind = KindOf(inter);
      if (!kind) continue;
      // Checked per interpolator, not per stage: a stage without a reference passes as long as it
      // holds no interpolator of a known kind.
      if (!ref) throw Exception(Format(kind->ReferenceMissing, {stage->Id()}));
      TComponent* found = kind->ByDefinition ? AModel->FindControlByDefDeepSearch(ref)
                                             : AModel->FindControlByDeepSearch(ref->Id());
      auto* target = dynamic_cast<TKorvaneControl*>(found);
      if (!target) {
        if (kind->TargetMissing) throw Exception(Format(kind->TargetMissing, {ref->Id()}));
        Log::d(Format("%s interpolator - target %s not found", {Name(), ref->Id()}));
        continue;
      }
      TPropertyKeyAnimation* track = kind->Make(this);
      // The cast is unchecked and rests on KindOf having matched, so a kind added there must
      // derive from TCustomInterpolatorDef as well.
      const std::string& path = static_cast<TCustomInterpolatorDef*>(inter)->Path();
      // An empty path leaves the track with the property name it was created with.
      if (!path.empty()) track->SetPropertyName(path);
      track->SetParent(target);
      FSkeleton->AddInterpolator(track);
      track->AddElement(target, true);
      track->LoadFromInterpolatorDef(inter);
    }
  }
}

// Loads the animation from a file named relative to the model definition's folder; the same text
// becomes its key in the manager. It works once: with a definition in place, or when the parent,
// manager or dictionary is missing, the call logs or returns and changes nothing.
void TKorvaneAnimation::SetSource(const std::string& AValue) {
  if (FDef) {
    Log::d(Format("<WARNING> Existing TKorvaneAnimation \"%s\" cannot be replaced with \"%s\"", {Source(), AValue}));
    return;
  }
  if (!Parent()) {
    // A copy the duplicator is filling takes its source's definition.
    if (ComponentState().Contains(csReading)) return;
    Log::d(Format("<WARNING> Owner of TKorvaneAnimation \"%s\" not a TKorvaneModel", {AValue}));
    return;
  }
  auto* model = dynamic_cast<TKorvaneModel*>(Parent());
  if (!model) throw EInvalidCast("Invalid class typecast");
  TKorvaneAnimationManager* manager = model->AnimationManager();
  if (!manager) {
    Log::d(Format("<WARNING> Missing AnimationManager in TKorvaneModel \"%s\"", {AValue}));
    return;
  }
  // Tested before the entry is made, so an animation already held under this name is never
  // replaced.
  if (manager->GetAnimation(AValue)) {
    Log::d(Format("<WARNING> Animation \"%s\" already exists in TKorvaneModel", {AValue}));
    return;
  }
  if (!manager->Animations()) {
    Log::d(Format("<WARNING> Missing animations hashmap in manager of model (%s)", {AValue}));
    return;
  }
  // The field is set directly: the setter would enter the animation under
  // its (still empty) id as well.
  if (!FManager) AttachManager(manager);
  manager->Animations()->Add(AValue, this);
  TModelDef* modelDef = model->ModelDef();
  if (!modelDef) {
    Log::d(Format("<WARNING> TKorvaneModel definition of animation \"%s\" not assigned", {AValue}));
    return;
  }
  // A model definition read from "assets/hero.x" and the value "walk.y" give "assets/walk.y".
  const std::string fileName = IncludeTrailingPathDelimiter(ExtractFilePath(modelDef->Filename())) + AValue;
  try {
    LoadFromAnimationDef(TKorvaneLoader::LoadUndefinedAnimationDefFromFile(modelDef, fileName));
  } catch (const Exception&) {
    // A failed load is logged and goes no further, so whoever sets the property sees no exception.
    Log::w(Format("<ERROR> failed to auto-load TKorvaneAnimation \"%s\" from \"%s\"", {AValue, fileName}));
    // The entry made above goes again, without disposing of this animation.
    TKorvaneAnimation* held = nullptr;
    if (manager->Animations()->TryGetValue(AValue, held) && held == this) manager->Animations()->ExtractPair(AValue);
  }
}

// Completes a copy made by the duplicator. The definition is shared with the source, not cloned,
// and the timing is copied along with it; the tracks are connected separately by DuplicateTracks.
void TKorvaneAnimation::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) {
  auto* source = dynamic_cast<TKorvaneAnimation*>(ASource);
  if (source && ADuplicator && FSkeleton && !FSkeleton->Parent() && source->FSkeleton &&
      source->FSkeleton->Parent()) {
    // The group belongs under the copy of the source group's parent, not under the source's own
    // model. If that parent has no copy in the map, the group stays without one.
    TObject* copy = nullptr;
    if (ADuplicator->ObjectMap().TryGetValue(source->FSkeleton->Parent(), copy))
      if (auto* parent = dynamic_cast<TFmxObject*>(copy)) FSkeleton->SetParent(parent);
  }
  if (source && !FDef) {
    FDef = source->FDef;
    FDuration = source->FDuration;
    FFrameCount = source->FFrameCount;
    FFrameRate = source->FFrameRate;
    if (FSkeleton && source->FSkeleton) FSkeleton->SetDuration(source->FSkeleton->Duration());
  }
  // The owner stands in for a manager not yet set; a copy whose owner is not a manager cannot be
  // entered and raises.
  if (!FManager) AttachManager(dynamic_cast<TKorvaneAnimationManager*>(Owner()));
  if (!FManager) throw Exception("failed to duplicate animation - missing animation manager reference");
  FManager->AddAnimation(Id(), this);
}

// Fills this group with the copies of the source's tracks and points their elements at the copied
// targets. It relies on the duplicator's map, so it must run once the tracks have been copied: a
// track not in the map is passed over.
void TKorvaneAnimation::DuplicateTracks(TKorvaneAnimation* ASource, TKorvaneDuplicator* ADuplicator) {
  if (!ASource || !ADuplicator || !ASource->FSkeleton || !FSkeleton) return;
  auto map = [ADuplicator](TComponent* AComponent) -> TComponent* {
    TObject* copy = nullptr;
    ADuplicator->ObjectMap().TryGetValue(AComponent, copy);
    return dynamic_cast<TComponent*>(copy);
  };
  for (TPropertyKeyAnimation* track : ASource->FSkeleton->Interpolators()) {
    auto* copy = dynamic_cast<TPropertyKeyAnimation*>(map(track));
    // A track that maps to itself was not copied; adding it would put the source's own track into
    // two groups.
    if (!copy || copy == track) continue;
    copy->CopyElementsFrom(track, map);
    FSkeleton->AddInterpolator(copy);
  }
}

// Makes this the manager's current animation by writing the field directly, which does not stop
// the one that was current. PlayAnimation sees to that beforehand.
void TKorvaneAnimation::Start() {
  // The skeleton's handlers may free this animation or its manager.
  const TLifeWatch life = Life();
  if (FSkeleton) FSkeleton->SetEnabled(true);
  if (life.Alive() && FManager) FManager->FCurrent = this;
}

// The manager's current animation stays as it is, so a stopped animation can be started again by
// the same name.
void TKorvaneAnimation::Stop() {
  if (FSkeleton) FSkeleton->SetEnabled(false);
}
void TKorvaneAnimation::Reset() {
  if (FSkeleton) FSkeleton->Reset();
}
void TKorvaneAnimation::SetSpeed(Single ASpeed) {
  if (FSkeleton) FSkeleton->SetSpeed(ASpeed);
}

Integer TKorvaneAnimation::CachedFrameCount() const {
  // The frames are the cache's: counted at the definition's frame rate,
  // which may have changed since loading.
  return FDef && FDef->FrameCount() > 0 ? FDef->FrameCount() : FFrameCount;
}

// A frame of 0 or more pins the cache to it; -1 follows the playing time. With 61 cached frames,
// 60 is kept, 61 falls back to 0 and -5 becomes -1.
void TKorvaneAnimation::SetFixedCacheFrame(Integer AFrameNr) {
  FFixedCacheFrame = AFrameNr >= CachedFrameCount() ? 0 : AFrameNr;
  if (FFixedCacheFrame < 0) FFixedCacheFrame = -1;
}

// Gives -1 when there is no frame to show, which includes an animation that is not running: a
// pinned frame counts only while it runs.
Integer TKorvaneAnimation::CurrentCacheFrameIndex() const {
  if (ComponentState().Contains(csDestroying) || !IsRunning() || !FDef || !FSkeleton) return -1;
  if (FFixedCacheFrame >= 0) return FFixedCacheFrame;
  // The transition time is used as a fraction of the whole run: 60 frames at 0.25 give frame 15.
  return static_cast<Integer>(Round(static_cast<Double>(CachedFrameCount()) * FSkeleton->TransitionTime()));
}

TMeshBufferObject* TKorvaneAnimation::GetCurrentCachedFrame(TMeshDef* AMeshDef) const {
  if (!AMeshDef) return nullptr;
  const Integer frame = CurrentCacheFrameIndex();
  if (frame < 0) return nullptr;
  // FDef needs no test here, as a frame of 0 or more is returned only when there is a definition.
  return FDef->GetNextCacheFrame(AMeshDef, frame);
}

// ---------------------------------------------------------------------------
// TKorvaneAnimationManager

TKorvaneAnimationManager::TKorvaneAnimationManager(TComponent* AOwner)
    : TComponent(AOwner), FMesh(AOwner), FAnimations(std::make_unique<TAnimations>(TDictionaryOwnerships{doOwnsValues})) {}

TKorvaneAnimationManager::~TKorvaneAnimationManager() {
  FCurrent = nullptr;
  // reset empties the pointer before it deletes the dictionary, so the destructors of the
  // animations it owns, which call back into Extract, find no dictionary and return. This has to
  // happen while the manager itself is still whole.
  FAnimations.reset();
}

// Searches by value because the key need not be the animation's id: SetSource enters it under the
// file name. The animation is not disposed of.
void TKorvaneAnimationManager::Extract(TKorvaneAnimation* AAnimation) {
  if (FCurrent == AAnimation) FCurrent = nullptr;
  if (!FAnimations) return;
  for (const auto& [key, value] : *FAnimations)
    if (value == AAnimation) {
      // The key is copied since extracting destroys the pair it refers to, and the loop is left at
      // once because its iterator is no longer good.
      const std::string id = key;
      FAnimations->ExtractPair(id);
      return;
    }
}

// With nothing current, the first animation is made current but not started, so merely asking can
// change CurrentAnimationName.
TKorvaneAnimation* TKorvaneAnimationManager::Current() {
  if (!FCurrent) FCurrent = GetFirstAnimation();
  return FCurrent;
}

// Stops the previous animation without starting the new one; PlayAnimation does both. Null just
// stops what is current.
void TKorvaneAnimationManager::SetCurrent(TKorvaneAnimation* AValue) {
  // The stopped animation's handlers may free this manager or AValue.
  const TLifeWatch life = Life();
  const TLifeWatch value = AValue ? AValue->Life() : TLifeWatch();
  if (FCurrent && FCurrent != AValue) FCurrent->Stop();
  if (life.Alive()) FCurrent = value.Alive() ? AValue : nullptr;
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

// Looks under the definition's id, so an animation entered under a different name is not found
// this way.
TKorvaneAnimation* TKorvaneAnimationManager::GetAnimation(TAnimationDef* ADef) const {
  return ADef ? GetAnimation(ADef->Id()) : nullptr;
}

// Returns null when the animation was entered, and the existing one when the id is taken;
// AAnimation is then not entered and not owned by the dictionary. Null also comes back when there
// is no dictionary.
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
  // The current animation is matched by its own id first, so it is found even if its key differs.
  if (FCurrent && FCurrent->Id() == AId) return PlayAnimation(FCurrent);
  TKorvaneAnimation* animation = GetAnimation(AId);
  return animation ? PlayAnimation(animation) : nullptr;
}

// A current animation that is already running is left alone and not restarted from the beginning.
// The result is null if a handler freed the animation.
TKorvaneAnimation* TKorvaneAnimationManager::PlayAnimation(TKorvaneAnimation* AAnim) {
  if (!AAnim) return nullptr;
  // Handlers of the animations stopped and started may free them or this
  // manager: what went is not started, and nothing gone is returned.
  const TLifeWatch animation = AAnim->Life();
  if (AAnim == FCurrent) {
    if (!AAnim->IsRunning()) {
      // Stopped first so that Start really switches the group from disabled to enabled.
      AAnim->Stop();
      if (animation.Alive()) AAnim->Start();
    }
  } else {
    SetCurrent(AAnim);
    if (animation.Alive()) AAnim->Start();
  }
  return animation.Alive() ? AAnim : nullptr;
}

// Goes round in the dictionary's order: with three entries, index 2 is followed by 0. With nothing
// current it begins at the first; a current animation that is not in the dictionary gives null.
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
  // The size is added before subtracting because the index is unsigned: with three entries, index
  // 0 gives (0 + 3 - 1) % 3 = 2, the last one.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == FCurrent) return PlayAnimation(all[(i + all.size() - 1) % all.size()]);
  return nullptr;
}

// Steps the platform's timer unless the last forced step is too recent; the limit is shared by all
// managers. With a minimum of 0.016 and a last step at 10.000, a call at 10.010 returns false and
// one at 10.020 steps. Without a timer there is nothing to step and the result is true.
bool TKorvaneAnimationManager::ForceStep(Double AMinDeltaTime) {
  TAnimationTimer* timer = TAnimation::AniThread();
  if (!timer) return true;
  const Double tick = TAnimationTimer::GetTick();
  if (AMinDeltaTime > std::fabs(tick - GLastForcedTick)) return false;
  timer->Step();
  // Stores the tick read before the step, so the time the step itself takes counts towards the
  // next interval.
  GLastForcedTick = tick;
  return true;
}

}  // namespace Korvane
