// Key animations: one property of scene objects moved along key frames.
//
// TPropertyKeyAnimation is the common base of five typed key animations
// (points, vectors, quaternions, matrices, point arrays). It drives either
// the property its platform parent resolves (platform mode) or, in element
// mode, the same property path on every component of Elements, each with
// key values of its own. TSkeletonKeyAnimation groups the key animations of
// one model animation and feeds them one shared time; the group is what
// runs on the platform's animation timer. Key animations also step without
// the timer (ProcessCachingTick) while animation frames are cached ahead of
// playback.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Control.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"
#include "platform/animation/Animation.h"

namespace Korvane {

class TSkeletonKeyAnimation;

// The resolved end of a property path for one element.
struct TPropertyInstanceBuffer {
  const TPropInfo* RttiProp = nullptr;
  TObject* Instance = nullptr;
};

// A key whose value is kept per component; the nil component holds the
// default value that platform mode uses.
template <class T>
class TTypedKey : public TKey {
 public:
  using TValueType = T;
  explicit TTypedKey(TCollection* ACollection) : TKey(ACollection) {}

  // The value for AIndex, else the default (nil) value, else Fallback().
  T GetValue(TComponent* AIndex) const {
    T value;
    if (FValues.TryGetValue(AIndex, value)) return value;
    if (AIndex && FValues.TryGetValue(nullptr, value)) return value;
    return Fallback();
  }
  void SetValue(TComponent* AIndex, const T& AValue) {
    FValues.AddOrSetValue(AIndex, AValue);
    ValuesChanged();
  }
  T GetDefaultValue() const { return GetValue(nullptr); }
  void SetDefaultValue(const T& AValue) { SetValue(nullptr, AValue); }
  // Forgets the value kept for AIndex.
  void RemoveValue(TComponent* AIndex) {
    FValues.Remove(AIndex);
    ValuesChanged();
  }
  // Takes ASource's values, each under the component AMap gives for its
  // own (the default stays the default); values of components AMap gives
  // nil for are left out.
  template <class F>
  void CopyValues(const TTypedKey& ASource, F AMap) {
    for (TComponent* c : ASource.FValues.Keys()) {
      TComponent* to = c ? AMap(c) : nullptr;
      if (c && !to) continue;
      FValues.AddOrSetValue(to, ASource.FValues.Items(c));
    }
    ValuesChanged();
  }
  // Every stored value, the default one too, becomes AProc(value).
  template <class F>
  void TransformValues(F AProc) {
    for (TComponent* c : FValues.Keys()) FValues.AddOrSetValue(c, AProc(FValues.Items(c)));
    ValuesChanged();
  }

 protected:
  virtual T Fallback() const { return T{}; }

 private:
  TDictionary<TComponent*, T> FValues;
};

class TPoint3DKey : public TTypedKey<TPoint3D> {
  KORVANE_CLASS(TPoint3DKey, TTypedKey<TPoint3D>)
 public:
  explicit TPoint3DKey(TCollection* ACollection) : TTypedKey(ACollection) {}
};

class TVector3DKey : public TTypedKey<TVector3D> {
  KORVANE_CLASS(TVector3DKey, TTypedKey<TVector3D>)
 public:
  explicit TVector3DKey(TCollection* ACollection) : TTypedKey(ACollection) {}
};

class TQuaternion3DKey : public TTypedKey<TQuaternion3D> {
  KORVANE_CLASS(TQuaternion3DKey, TTypedKey<TQuaternion3D>)
 public:
  explicit TQuaternion3DKey(TCollection* ACollection) : TTypedKey(ACollection) {}
};

class TTransformationKey : public TTypedKey<TMatrix3D> {
  KORVANE_CLASS(TTransformationKey, TTypedKey<TMatrix3D>)
 public:
  explicit TTransformationKey(TCollection* ACollection) : TTypedKey(ACollection) {}

 protected:
  TMatrix3D Fallback() const override { return TMatrix3D::Identity(); }
};

using TCoordinateArray = std::vector<TPoint3D>;

class TCoordinateKey : public TTypedKey<TCoordinateArray> {
  KORVANE_CLASS(TCoordinateKey, TTypedKey<TCoordinateArray>)
 public:
  explicit TCoordinateKey(TCollection* ACollection) : TTypedKey(ACollection) {}
  TCoordinateArray GetVertices(TComponent* AIndex) const { return GetValue(AIndex); }
  void SetVertices(TComponent* AIndex, const TCoordinateArray& AValue) { SetValue(AIndex, AValue); }
};

class TPropertyKeyAnimation : public TCustomPropertyAnimation {
  KORVANE_CLASS(TPropertyKeyAnimation, TCustomPropertyAnimation)
  friend class TSkeletonKeyAnimation;

 public:
  explicit TPropertyKeyAnimation(TComponent* AOwner) : TCustomPropertyAnimation(AOwner) {}
  ~TPropertyKeyAnimation() override;

  const std::string& QualifiedName() const { return FQualifiedName; }
  void SetQualifiedName(const std::string& AValue) { FQualifiedName = AValue; }
  // The components driven in element mode, in the order added.
  const TDictionary<TComponent*, bool>& Elements() const { return FElements; }
  TCustomDef* Def() const { return FDef; }
  TKeys* Keys() const { return FKeys; }
  bool StartFromCurrent() const { return FStartFromCurrent; }
  void SetStartFromCurrent(bool AValue) { FStartFromCurrent = AValue; }
  // The normalised time at which the keys were last evaluated.
  Single TransitionTime() const { return FTransitionTime; }
  // The group that drives this key animation (nil when none).
  TSkeletonKeyAnimation* Group() const { return FGroup; }

  // Adds AElement (once; a later call replaces its flag). An element that
  // is freed leaves Elements, the path cache and the keys.
  void AddElement(TComponent* AElement, bool AValue);
  void AddElements(const TDictionary<TComponent*, bool>* AElements);

  // Back to the start of the time line: clears the path cache, sets time
  // (Duration for one that plays backwards), delay time and tick count to
  // 0, then runs FirstFrame.
  void ResetCaching();
  // One step of ADeltaTime seconds without the platform timer (ATime is not
  // used): the platform's tick without its running and pause checks, never
  // ending the animation (see the source file).
  void ProcessCachingTick(Single ATime, Single ADeltaTime);
  // The platform's stop, then the path cache is cleared.
  void Stop() override;

  // Fills the keys from an interpolator definition of the class the typed
  // animation loads (another class raises EInvalidCast); nil does nothing.
  virtual void LoadFromInterpolatorDef(TCustomDef* ADef) = 0;
  // Multiplies every matrix value by AMat; the other kinds raise.
  virtual void Transform(const TMatrix3D& AMat) = 0;

  // The end of the property path on AElement, cached per element; false
  // (nothing cached) when it does not resolve.
  bool ResolvePropertyPath(TComponent* AElement, TPropertyInstanceBuffer& AResult);

  // Takes a group's time line (see TSkeletonKeyAnimation::ProcessAnimation);
  // one that plays backwards takes Duration - ATime.
  void TakeTimeLine(Integer ATickCount, Single ADelayTime, Single ATime);

  // On a copy: the elements of ASource and the values its keys keep for
  // them, under the components AMap gives (a copied element's copy);
  // elements AMap gives nil for are left out.
  using TComponentMap = std::function<TComponent*(TComponent*)>;
  virtual void CopyElementsFrom(TPropertyKeyAnimation* ASource, const TComponentMap& AMap);

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Drops every value kept for AElement (the typed classes' keys).
  void ForgetElement(TComponent* AElement);
  // Logs, once in the animation's life, that PropertyName does not resolve
  // on AElement (the element is then skipped on every evaluation).
  void ReportUnresolvedPath(TComponent* AElement);
  // The common steps 2 to 7 of loading: Def, names, duration, warning.
  void BeginLoading(TCustomDef* ADef, Single ADuration, bool ALoop);

  // An element and the end of its property path as the path cache holds it
  // (no property while the path does not resolve).
  struct TElementTarget {
    TComponent* Element = nullptr;  // nil once the element is freed
    TPropertyInstanceBuffer Path;
  };
  // FTargets made again from Elements and the path cache when either
  // changed since, so that a tick walks a plain list.
  void PrepareTargets();
  // After a change of Elements or of the path cache.
  void InvalidateTargets() {
    FTargetsValid = false;
    ++FTargetsBuild;
  }

  std::string FQualifiedName;
  TDictionary<TComponent*, bool> FElements;
  TCustomDef* FDef = nullptr;
  TKeys* FKeys = nullptr;
  bool FStartFromCurrent = false;
  Single FTransitionTime = 0;
  TDictionary<TComponent*, TPropertyInstanceBuffer> FPathCache;
  TSkeletonKeyAnimation* FGroup = nullptr;
  // Loaded from a definition of negative duration: plays backwards.
  bool FReversed = false;
  bool FUnresolvedReported = false;
  std::vector<TElementTarget> FTargets;
  bool FTargetsValid = false;
  UInt64 FTargetsBuild = 0;  // changes whenever FTargets may change
};

// The typed key animations share their evaluation; each names its key
// class, value type, interpolator definition and blend.
template <class TKeyClass, class TDefClass>
class TTypedKeyAnimation : public TPropertyKeyAnimation {
 public:
  using TKeyType = TKeyClass;
  using TValueType = typename TKeyClass::TValueType;

  explicit TTypedKeyAnimation(TComponent* AOwner, const char* ADefaultPath) : TPropertyKeyAnimation(AOwner) {
    FKeys = TKeys::Create(TKeyClass::ClassInfo());
    SetPropertyName(ADefaultPath);
  }
  ~TTypedKeyAnimation() override { FreeAndNil(FKeys); }

  TKeyClass* Key(int AIndex) const { return static_cast<TKeyClass*>(FKeys->Items(AIndex)); }

  void LoadFromInterpolatorDef(TCustomDef* ADef) override;
  void CopyElementsFrom(TPropertyKeyAnimation* ASource, const TComponentMap& AMap) override {
    TPropertyKeyAnimation::CopyElementsFrom(ASource, AMap);
    auto* source = dynamic_cast<TTypedKeyAnimation*>(ASource);
    if (!source) return;
    // The key times, then the values kept per component.
    if (FKeys->Count() != source->FKeys->Count()) FKeys->Assign(source->FKeys);
    const int count = std::min(FKeys->Count(), source->FKeys->Count());
    for (int i = 0; i < count; ++i) Key(i)->CopyValues(*source->Key(i), AMap);
  }

 protected:
  virtual TValueType Blend(const TValueType& A, const TValueType& B, Single F) const = 0;
  // The property on the element's own class that StartFromCurrent reads.
  virtual std::string StartPropertyName(TComponent* AElement) const { return Path(); }
  void ProcessAnimation() override;
  void FirstFrame() override;
  void RemoveElementValues(TComponent* AElement);
  friend class TPropertyKeyAnimation;

 private:
  // Point arrays are read from their keys on each evaluation; a table of
  // them would double the memory they take.
  static constexpr bool KeepsKeyValues = !std::is_same_v<TValueType, TCoordinateArray>;
  // Quaternion keys are blended through the slerp of each pair of
  // neighbouring keys, prepared with the key values (see Blend).
  static constexpr bool KeepsSlerps = std::is_same_v<TValueType, TQuaternion3D>;
  // FKeyValues (and FSlerps) filled again when the keys or the targets
  // changed.
  void PrepareKeyValues();
  // The values the keys keep for each target, key after key, then the
  // default values: [target][key], with the defaults as the last row.
  std::vector<TValueType> FKeyValues;
  // For quaternions, laid out as FKeyValues: the slerp from each key to the
  // next (the last slot of a row unused).
  std::vector<TQuaternionSlerp> FSlerps;
  UInt64 FKeyValuesVersion = ~UInt64{0};
  UInt64 FKeyValuesBuild = ~UInt64{0};
};

class TPoint3DKeyAnimation : public TTypedKeyAnimation<TPoint3DKey, TPoint3DInterpolatorDef> {
  KORVANE_CLASS(TPoint3DKeyAnimation, TPropertyKeyAnimation)
 public:
  explicit TPoint3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner, "Position.Point") {}
  void Transform(const TMatrix3D& AMat) override;

 protected:
  TPoint3D Blend(const TPoint3D& A, const TPoint3D& B, Single F) const override;
};

class TVector3DKeyAnimation : public TTypedKeyAnimation<TVector3DKey, TVector3DInterpolatorDef> {
  KORVANE_CLASS(TVector3DKeyAnimation, TPropertyKeyAnimation)
 public:
  explicit TVector3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner, "RotationAngle.Vector") {}
  void Transform(const TMatrix3D& AMat) override;

 protected:
  TVector3D Blend(const TVector3D& A, const TVector3D& B, Single F) const override;
  std::string StartPropertyName(TComponent* AElement) const override;
};

class TQuaternion3DKeyAnimation : public TTypedKeyAnimation<TQuaternion3DKey, TQuaternion3DInterpolatorDef> {
  KORVANE_CLASS(TQuaternion3DKeyAnimation, TPropertyKeyAnimation)
 public:
  explicit TQuaternion3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner, "Quaternion") {}
  void Transform(const TMatrix3D& AMat) override;

 protected:
  TQuaternion3D Blend(const TQuaternion3D& A, const TQuaternion3D& B, Single F) const override;
  std::string StartPropertyName(TComponent* AElement) const override;
};

class TTransformationKeyAnimation : public TTypedKeyAnimation<TTransformationKey, TTransformationInterpolatorDef> {
  KORVANE_CLASS(TTransformationKeyAnimation, TPropertyKeyAnimation)
 public:
  explicit TTransformationKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner, "TransformMatrix") {}
  // Every value of every key (each component's and the default) becomes
  // value x AMat.
  void Transform(const TMatrix3D& AMat) override;

 protected:
  TMatrix3D Blend(const TMatrix3D& A, const TMatrix3D& B, Single F) const override;
};

class TCoordinateKeyAnimation : public TTypedKeyAnimation<TCoordinateKey, TMeshInterpolatorDef> {
  KORVANE_CLASS(TCoordinateKeyAnimation, TPropertyKeyAnimation)
 public:
  explicit TCoordinateKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner, "Coordinates") {}
  void Transform(const TMatrix3D& AMat) override;

 protected:
  // Point by point over the first min(|A|, |B|) points: keys of unequal
  // length never read past the shorter one.
  TCoordinateArray Blend(const TCoordinateArray& A, const TCoordinateArray& B, Single F) const override;
};

// The key animations of one model animation, driven by one time line.
class TSkeletonKeyAnimation : public TPropertyKeyAnimation {
  KORVANE_CLASS(TSkeletonKeyAnimation, TPropertyKeyAnimation)
 public:
  // Loop, Duration 2 s, PropertyName "Vertices"; no keys.
  explicit TSkeletonKeyAnimation(TComponent* AOwner);
  ~TSkeletonKeyAnimation() override;

  bool AutoRepaint() const { return FAutoRepaint; }
  void SetAutoRepaint(bool AValue) { FAutoRepaint = AValue; }
  // Not owned: a key animation that is freed leaves the list (while the
  // group walks it, its slot holds nil until the walk ends).
  const std::vector<TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }

  // Appends AInter (once) and resolves its property on its parent.
  void AddInterpolator(TPropertyKeyAnimation* AInter);
  void RemoveInterpolator(TPropertyKeyAnimation* AInter);
  // One caching step of every key animation, in list order.
  void ProcessAnimationRemote(Single ATime, Single ADeltaTime);
  // Every key animation and the group back to time 0.
  void Reset();
  // Multiplies every key animation's Duration by ASpeed.
  void SetSpeed(Single ASpeed);
  // Logs when the parent is hidden; starts when "Vertices" resolves.
  void Start() override;
  void Transform(const TMatrix3D& AMat) override;
  void LoadFromInterpolatorDef(TCustomDef*) override {}

 protected:
  // The group's normalised time, then every key animation evaluated with
  // the group's time line (inside BeginUpdate/EndUpdate of the parent).
  void ProcessAnimation() override;

 private:
  // Runs AProc on every key animation in list order; one removed meanwhile
  // is skipped (its slot is cleared, the list closed up after the walk).
  template <class F>
  void ForEachInterpolator(F AProc);

  bool FAutoRepaint = true;
  std::vector<TPropertyKeyAnimation*> FInterpolators;
  int FWalking = 0;
  bool FHasGaps = false;
};

}  // namespace Korvane

namespace Korvane {

class TKorvaneAnimationManager;
class TKorvaneModel;

// One named animation of a model, built from an animation definition: a
// group of key animations and the frames of the definition's cache to draw.
class TKorvaneAnimation : public TFmxObject, public IDuplicatable {
  KORVANE_CLASS(TKorvaneAnimation, TFmxObject)
  friend class TKorvaneAnimationManager;

 public:
  // Not stored; the group is made with the animation as owner.
  explicit TKorvaneAnimation(TComponent* AOwner);
  // As the constructor with AManager as owner and manager. The animation
  // is entered in the manager's dictionary by the one who loads it.
  static TKorvaneAnimation* CreateEx(TKorvaneAnimationManager* AManager);
  // An animation freed by anyone but its manager leaves the manager (it
  // is extracted, never disposed twice).
  ~TKorvaneAnimation() override;

  TAnimationDef* Def() const { return FDef; }
  TKorvaneAnimationManager* Manager() const { return FManager; }
  // Leaves the old manager (extracting itself when that manager holds it
  // under its id; another animation there is disposed), then enters the new
  // one under its id, replacing (and disposing) an animation held there.
  void SetManager(TKorvaneAnimationManager* AValue);
  TSkeletonKeyAnimation* Skeleton() const { return FSkeleton; }
  Integer FrameCount() const { return FFrameCount; }
  Integer FrameRate() const { return FFrameRate; }
  Double DurationInSeconds() const { return FDuration; }
  bool UseTransform() const { return FUseTransform; }
  void SetUseTransform(bool AValue) { FUseTransform = AValue; }
  const TMatrix3D& TransformMatrix() const { return FTransformMatrix; }
  void SetTransformMatrix(const TMatrix3D& AValue) { FTransformMatrix = AValue; }
  // The definition's id, or "".
  std::string Id() const;
  std::string Source() const { return Id(); }
  // Loads the definition from the file AValue in the folder of the model's
  // file, through the loader registry, entering this animation in the
  // model's manager under AValue first (removed again when the load
  // fails). Refusals and failures are logged, not raised.
  void SetSource(const std::string& AValue);
  // On a copy: parents its group under the copy of the source group's
  // parent, takes the source's definition and registers with its manager
  // (raises "failed to duplicate animation - missing animation manager
  // reference" without one).
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;
  bool IsRunning() const;
  bool IsPaused() const;

  // Takes ADef (nil: nothing) and names the component after it. Under a
  // model every interpolator of ADef's stages becomes a key animation of
  // the group, driving the control its stage refers to; a parent that is
  // not a model raises EInvalidCast, none builds no key animations. The
  // frame rate (60), the frame count (Ceil(seconds x 60))
  // and the group's duration follow from the definition's duration.
  virtual void LoadFromAnimationDef(TAnimationDef* ADef);
  // Enables the group and becomes its manager's current animation (the
  // previous one keeps playing).
  virtual void Start();
  // Disables the group: evaluated once at its end, then stopped.
  virtual void Stop();
  virtual void Reset();
  void SetSpeed(Single ASpeed);
  // On a copy, once every object of the copied tree exists (the model's
  // copy calls it): the group takes the copies of ASource's key
  // animations, each driving the copies of its source's elements.
  void DuplicateTracks(TKorvaneAnimation* ASource, TKorvaneDuplicator* ADuplicator);

  // The number of frames the definition's cache holds: counted at the
  // definition's frame rate (FrameCount until it has been prepared).
  Integer CachedFrameCount() const;
  // The frame drawn instead of the running one: AFrameNr, or 0 when it is
  // not below CachedFrameCount; a negative number means none.
  void SetFixedCacheFrame(Integer AFrameNr);
  void UnsetFixedCacheFrame() { FFixedCacheFrame = -1; }
  Integer FixedCacheFrame() const { return FFixedCacheFrame; }
  // The frame index to draw now: the fixed one, else Round(CachedFrameCount
  // x the group's transition time) (halves to even); -1 while nothing is drawn
  // from the cache (destroying, not running, no definition).
  Integer CurrentCacheFrameIndex() const;
  // The cached buffers of AMeshDef for the current frame; nil when the mesh
  // draws its own data.
  TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* AMeshDef) const;

 protected:
  void Construct() override;
  // The group is parented to the model, which may free it first (its
  // children go before its owned components): the field is cleared then.
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  void BuildStages(TKorvaneModel* AModel);
  // Sets FManager, watching it (free notification).
  void AttachManager(TKorvaneAnimationManager* AManager);

  TAnimationDef* FDef = nullptr;
  TKorvaneAnimationManager* FManager = nullptr;
  TSkeletonKeyAnimation* FSkeleton = nullptr;
  Double FDuration = 0;
  Integer FFrameCount = 0;
  Integer FFrameRate = 0;
  Integer FFixedCacheFrame = -1;
  bool FUseTransform = false;
  TMatrix3D FTransformMatrix = TMatrix3D::Identity();
};

// The animations of one model by definition id, in the order they were
// added, and the current one. The dictionary owns the animations: one that
// leaves it (removal, replacement, Clear) is disposed. A model's manager
// (TKorvaneModel::AnimationManager) holds what its file brought when the
// load imported animations; PlayAnimation or Current()->Start() starts one,
// and it advances with the platform's clock while the application loop runs
// (Application->Pump steps a manual clock).
class TKorvaneAnimationManager : public TComponent, public IDuplicatable {
  KORVANE_CLASS(TKorvaneAnimationManager, TComponent)
 public:
  void DoDuplicate(TComponent*, TKorvaneDuplicator*) override {}
  using TAnimations = TObjectDictionary<std::string, TKorvaneAnimation*>;

  explicit TKorvaneAnimationManager(TComponent* AOwner);
  ~TKorvaneAnimationManager() override;

  // The owner given at construction (the model).
  TComponent* Mesh() const { return FMesh; }
  void SetMesh(TComponent* AValue) { FMesh = AValue; }
  TAnimations* Animations() const { return FAnimations.get(); }

  // The current animation; when none is set the first one becomes current.
  TKorvaneAnimation* Current();
  // Stops the current animation when it is another one, then sets it.
  void SetCurrent(TKorvaneAnimation* AValue);
  // The current animation's id as set (no first one chosen), or "".
  std::string CurrentAnimationName() const;
  void SetCurrentAnimationName(const std::string& AValue) { PlayAnimation(AValue); }

  virtual void Clear();
  TKorvaneAnimation* GetAnimation(const std::string& AId) const;
  TKorvaneAnimation* GetAnimation(TAnimationDef* ADef) const;
  // Registers AAnimation under a new id and returns nil; returns the
  // animation already registered otherwise (AAnimation stays out).
  TKorvaneAnimation* AddAnimation(const std::string& AId, TKorvaneAnimation* AAnimation);
  TKorvaneAnimation* GetFirstAnimation() const;
  TKorvaneAnimation* GetLastAnimation() const;

  // Plays the animation of that id (exact); the current one restarts only
  // when it is not running. Nil for an unknown id (nothing changes).
  TKorvaneAnimation* PlayAnimation(const std::string& AId);
  TKorvaneAnimation* PlayAnimation(TKorvaneAnimation* AAnim);
  // The one after (before) the current one, wrapping round; nil when the
  // current one is not registered.
  TKorvaneAnimation* PlayNextAnimation();
  TKorvaneAnimation* PlayPreviousAnimation();

  // Steps every running animation of the platform timer now, unless less
  // than AMinDeltaTime seconds passed since the last forced step (then
  // false). True without an animation timer. Main thread only.
  static bool ForceStep(Double AMinDeltaTime);

 private:
  friend class TKorvaneAnimation;
  // Takes AAnimation out of the dictionary without disposing it.
  void Extract(TKorvaneAnimation* AAnimation);
  TComponent* FMesh = nullptr;
  TKorvaneAnimation* FCurrent = nullptr;
  std::unique_ptr<TAnimations> FAnimations;
};

}  // namespace Korvane
