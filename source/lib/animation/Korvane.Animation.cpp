/*
 * Plays keyed values onto properties of components. A typed animation loads its keys from a
 * definition, finds the two keys around the current normalised time and writes their blend to each
 * registered element, or to the parent's property when there are no elements. Resolved paths,
 * target rows and key values are cached between ticks and rebuilt after the elements or keys
 * change. A skeleton animation groups such animations and either hands them its own time line or
 * lets each advance its own clock. Setters and handlers may free objects during a walk, so walks
 * go by index, tolerate nil slots and check life watches.
 */
#include "lib/animation/Korvane.Animation.h"

#include <algorithm>
#include <cmath>

#include "lib/animation/Korvane.Joint.h"
#include "lib/defs/Korvane.DefTypes.Utils.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TPoint3DKey, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TVector3DKey, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TQuaternion3DKey, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TTransformationKey, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TCoordinateKey, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TPropertyKeyAnimation, "Korvane.Animation",
                        [](TClassBuilder<TPropertyKeyAnimation>& B) {
                          B.ReadOnly("Keys", &TPropertyKeyAnimation::Keys);
                          B.Property("StartFromCurrent", &TPropertyKeyAnimation::StartFromCurrent,
                                     &TPropertyKeyAnimation::SetStartFromCurrent)
                              .Default(false);
                        })
KORVANE_IMPLEMENT_CLASS(TPoint3DKeyAnimation, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TVector3DKeyAnimation, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TQuaternion3DKeyAnimation, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TTransformationKeyAnimation, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TCoordinateKeyAnimation, "Korvane.Animation")
KORVANE_IMPLEMENT_CLASS(TSkeletonKeyAnimation, "Korvane.Animation", [](TClassBuilder<TSkeletonKeyAnimation>& B) {
  B.Property("AutoRepaint", &TSkeletonKeyAnimation::AutoRepaint, &TSkeletonKeyAnimation::SetAutoRepaint)
      .Default(true);
})

namespace {
// The constant exists only for its initialiser, which registers the classes while this unit's
// statics are being set up.
[[maybe_unused]] const bool GAnimationRegistered = [] {
  RegisterClasses({TPropertyKeyAnimation::ClassInfo(), TPoint3DKeyAnimation::ClassInfo(),
                   TVector3DKeyAnimation::ClassInfo(), TQuaternion3DKeyAnimation::ClassInfo(),
                   TCoordinateKeyAnimation::ClassInfo(), TSkeletonKeyAnimation::ClassInfo(),
                   TTransformationKeyAnimation::ClassInfo()});
  return true;
}();
}  // namespace

// ---------------------------------------------------------------------------
// TPropertyKeyAnimation

TPropertyKeyAnimation::~TPropertyKeyAnimation() {
  // Freed by anyone: the group must not keep it.
  if (FGroup) FGroup->RemoveInterpolator(this);
  // Withdraws the requests made in AddElement, so that no element notifies a destroyed animation.
  for (const auto& [element, flag] : FElements)
    if (element) element->RemoveFreeNotification(this);
}

// For an element already known only the flag is replaced: the target rows stay valid and no second
// notification is requested. A nil element can be stored, but PrepareTargets gives it no row.
void TPropertyKeyAnimation::AddElement(TComponent* AElement, bool AValue) {
  const bool known = FElements.ContainsKey(AElement);
  FElements.AddOrSetValue(AElement, AValue);
  if (known) return;
  InvalidateTargets();
  if (AElement) AElement->FreeNotification(this);
}

// AMap translates an element of the source into its counterpart; elements for which it returns nil
// are left out. Keys and resolved paths are not copied.
void TPropertyKeyAnimation::CopyElementsFrom(TPropertyKeyAnimation* ASource, const TComponentMap& AMap) {
  if (!ASource) return;
  for (const auto& [element, flag] : ASource->FElements)
    if (TComponent* copy = element ? AMap(element) : nullptr) AddElement(copy, flag);
}

void TPropertyKeyAnimation::AddElements(const TDictionary<TComponent*, bool>* AElements) {
  if (!AElements) return;
  for (const auto& [element, flag] : *AElements) AddElement(element, flag);
}

void TPropertyKeyAnimation::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // The element is about to go, so its pointer is dropped from all the places that hold it: the
  // element list, the path cache, the target rows and the values inside the keys.
  if (AOperation == opRemove && AComponent && FElements.ContainsKey(AComponent)) {
    FElements.Remove(AComponent);
    FPathCache.Remove(AComponent);
    // A walk of the targets under way passes it by.
    for (TElementTarget& target : FTargets)
      if (target.Element == AComponent) target.Element = nullptr;
    InvalidateTargets();
    ForgetElement(AComponent);
  }
}

// Flattens the elements into an array, so that a tick can walk by index and row i here matches row
// i of the prepared key values.
void TPropertyKeyAnimation::PrepareTargets() {
  if (FTargetsValid) return;
  FTargets.clear();
  FTargets.reserve(static_cast<size_t>(FElements.Count()));
  for (const auto& [element, flag] : FElements) {
    if (!element) continue;
    TElementTarget target;
    target.Element = element;
    // An empty path is not an error yet: ProcessAnimation resolves it when it reaches the row.
    if (!FPathCache.TryGetValue(element, target.Path)) target.Path = {};
    FTargets.push_back(target);
  }
  FTargetsValid = true;
}

void TPropertyKeyAnimation::ForgetElement(TComponent* AElement) {
  // Values are kept per key class; each typed key drops the element.
  if (!FKeys) return;
  for (int i = 0; i < FKeys->Count(); ++i) {
    TKey* key = FKeys->Keys(i);
    if (auto* k = dynamic_cast<TPoint3DKey*>(key)) k->RemoveValue(AElement);
    else if (auto* k = dynamic_cast<TVector3DKey*>(key)) k->RemoveValue(AElement);
    else if (auto* k = dynamic_cast<TQuaternion3DKey*>(key)) k->RemoveValue(AElement);
    else if (auto* k = dynamic_cast<TTransformationKey*>(key)) k->RemoveValue(AElement);
    else if (auto* k = dynamic_cast<TCoordinateKey*>(key)) k->RemoveValue(AElement);
  }
}

// Only successes are cached. A path that fails is tried again at the next call, so it starts to
// work once the property can be found.
bool TPropertyKeyAnimation::ResolvePropertyPath(TComponent* AElement, TPropertyInstanceBuffer& AResult) {
  if (FPathCache.TryGetValue(AElement, AResult)) return true;
  if (!AElement || PropertyName().empty()) return false;
  const TPropertyPathTarget target = Platform::ResolvePropertyPath(AElement, PropertyName());
  if (!target.Found()) return false;
  AResult = {target.Prop, target.Instance};
  FPathCache.AddOrSetValue(AElement, AResult);
  return true;
}

void TPropertyKeyAnimation::ReportUnresolvedPath(TComponent* AElement) {
  // One warning per animation, not per element: the failed lookup repeats on every tick and would
  // otherwise fill the log.
  if (FUnresolvedReported) return;
  FUnresolvedReported = true;
  Log::w("<WARNING> key animation %s: property path \"%s\" not found on %s",
         {FQualifiedName.empty() ? Name() : FQualifiedName, PropertyName(), AElement->Name()});
}

// The caches are emptied before FirstFrame, which resolves the paths afresh and reads the starting
// values through them.
void TPropertyKeyAnimation::ResetCaching() {
  FPathCache.Clear();
  InvalidateTargets();
  // One that plays backwards starts at its end.
  SetTime(FReversed ? Duration() : 0.0f);
  SetDelayTime(0);
  SetTickCount(0);
  FirstFrame();
}

void TPropertyKeyAnimation::TakeTimeLine(Integer ATickCount, Single ADelayTime, Single ATime) {
  SetTickCount(ATickCount);
  SetDelayTime(ADelayTime);
  // A reversed animation takes the mirrored time: with Duration 2, a group time of 0.5 becomes
  // 1.5.
  SetTime(FReversed ? static_cast<Single>(static_cast<Double>(Duration()) - ATime) : ATime);
}

void TPropertyKeyAnimation::ProcessCachingTick(Single /*ATime*/, Single ADeltaTime) {
  const TComponentState state = ComponentState();
  if (state.Contains(csDestroying) || state.Contains(csDesigning)) return;
  if (ParentHidden() && !Fire([this] { Stop(); }, this)) return;

  // The delay counts down before time moves. With 0.1 left and ticks of 0.04 it goes 0.06, 0.02,
  // then below zero; that third tick shows the first frame and drops the overshoot. DelayTime is
  // then 0, so the next tick passes this block. A negative DelayTime holds the animation where it
  // is.
  if (Delay() > 0 && DelayTime() != 0) {
    if (DelayTime() > 0) {
      const Double left = static_cast<Double>(DelayTime()) - ADeltaTime;
      SetDelayTime(static_cast<Single>(left));
      if (left <= 0) {
        SetDelayTime(0);
        SetTime(Inverse() ? Duration() : 0.0f);
        // Must come before ProcessAnimation, because it may replace the first key's value that the
        // blend then reads.
        FirstFrame();
        ProcessAnimation();
        DoProcess();
      }
    }
    return;
  }

  Double time = Inverse() ? static_cast<Double>(Time()) - ADeltaTime : static_cast<Double>(Time()) + ADeltaTime;
  const Double duration = Duration();
  // At the end a plain loop restarts at exactly 0 and drops the remainder: Duration 2, time 1.95
  // and a tick of 0.1 give 2.05, then 0, not 0.05. With AutoReverse the time stays at the end and
  // the direction turns.
  if (time >= duration) {
    time = duration;
    if (Loop()) {
      if (AutoReverse()) {
        SetInverse(true);
        time = duration;
      } else {
        time = 0;
      }
    } else if (AutoReverse() && TickCount() == 0) {
      // TickCount marks the single turn of an animation that does not loop. It runs to the end,
      // turns here, and on reaching 0 finds the count at 1, so it does not turn again.
      SetTickCount(1);
      SetInverse(true);
      time = duration;
    }
  } else if (time <= 0) {
    // The mirror image for playing backwards: a plain loop jumps to the end, AutoReverse turns
    // forwards.
    time = 0;
    if (Loop()) {
      if (AutoReverse()) {
        SetInverse(false);
        time = 0;
      } else {
        time = duration;
      }
    } else if (AutoReverse() && TickCount() == 0) {
      SetTickCount(1);
      SetInverse(false);
      time = 0;
    }
  }
  SetTime(static_cast<Single>(time));
  ProcessAnimation();
  // Handlers run inside Fire; after a false result no member may be touched, so the tick ends at
  // once.
  if (!Fire([this] { DoProcess(); }, this)) return;
  DoFinish();
}

void TPropertyKeyAnimation::Stop() {
  // Cleared also when a handler raised; nothing when one freed it.
  const TLifeWatch life = Life();
  // Runs after the inherited Stop has returned or raised, so the paths remain cached while it
  // works. The life watch is taken beforehand because members cannot be read once the object is
  // gone.
  const TFinally forget([&] {
    if (!life.Alive()) return;
    FPathCache.Clear();
    InvalidateTargets();
  });
  inherited::Stop();
}

// The part of loading common to all key types. ADef must not be nil, and this has to run before
// keys are added, since it clears those already there.
void TPropertyKeyAnimation::BeginLoading(TCustomDef* ADef, Single ADuration, bool ALoop) {
  FDef = ADef;
  // A qualified name set earlier is kept; the definition's Id only fills an empty one.
  if (FQualifiedName.empty()) FQualifiedName = ADef->Id();
  SetName(GetUniqueComponentName(this, ADef->Id()));
  // A negative duration plays the keys backwards over its magnitude.
  SetDuration(std::fabs(ADuration));
  // A duration of -2 gives Duration 2 with both FReversed and Inverse set. FReversed keeps the
  // loaded direction, while Inverse may flip during AutoReverse.
  FReversed = ADuration < 0;
  SetInverse(FReversed);
  SetLoop(ALoop);
  SetEnabled(false);
  if (FKeys->Count() > 0) {
    Log::d("<WARNING> Keys already filled in %s - clearing now", {FQualifiedName});
    FKeys->Clear();
  }
}

// ---------------------------------------------------------------------------
// The typed key animations

template <class TKeyClass, class TDefClass>
void TTypedKeyAnimation<TKeyClass, TDefClass>::LoadFromInterpolatorDef(TCustomDef* ADef) {
  // A nil definition changes nothing, and one of the wrong class raises before any state or key is
  // touched.
  if (!ADef) return;
  auto* def = dynamic_cast<TDefClass*>(ADef);
  if (!def) throw EInvalidCast("Invalid class typecast");
  BeginLoading(def, def->Duration(), def->Loop());
  // Each BeginUpdate needs its EndUpdate, also when a key fails to load; hence the catch that ends
  // the update and rethrows.
  FKeys->BeginUpdate();
  try {
    for (Integer i = 0; i < def->KeyCount(); ++i) {
      const auto* keyDef = def->Keys(i);
      auto* key = static_cast<TKeyClass*>(FKeys->Add());
      key->SetKey(keyDef->Key);
      // Each element registered by now receives the same value. One added after loading gets none
      // from here, so elements belong in the list first.
      for (const auto& [element, flag] : FElements) {
        // Coordinate definitions hold their value through a pointer; nil becomes an empty array.
        if constexpr (std::is_same_v<TValueType, TCoordinateArray>)
          key->SetValue(element, keyDef->Value ? *keyDef->Value : TCoordinateArray{});
        else
          key->SetValue(element, keyDef->Value);
      }
    }
  } catch (...) {
    FKeys->EndUpdate();
    throw;
  }
  FKeys->EndUpdate();
  if (Enabled()) SetEnabled(false);
}

// Lays the values out as one row of keys per target, followed by a row of default values. With 2
// targets and 3 keys that is 9 values: key 2 of target 1 sits at 1 * 3 + 2 = 5 and the defaults at
// 6 to 8. PrepareTargets must have run, and the rows are refilled only when the keys' version or
// the targets' build has changed.
template <class TKeyClass, class TDefClass>
void TTypedKeyAnimation<TKeyClass, TDefClass>::PrepareKeyValues() {
  if (FKeyValuesVersion == FKeys->Version() && FKeyValuesBuild == FTargetsBuild) return;
  const auto keys = static_cast<size_t>(FKeys->Count());
  FKeyValues.clear();
  FKeyValues.reserve((FTargets.size() + 1) * keys);
  // A target whose element was removed still gets a row of blanks, so the rows after it keep their
  // numbers.
  for (const TElementTarget& target : FTargets)
    for (size_t k = 0; k < keys; ++k)
      FKeyValues.push_back(target.Element ? Key(static_cast<int>(k))->GetValue(target.Element) : TValueType{});
  for (size_t k = 0; k < keys; ++k) FKeyValues.push_back(Key(static_cast<int>(k))->GetDefaultValue());
  if constexpr (KeepsSlerps) {
    // Slot k holds the arc from key k to key k + 1 of the same row. The last slot of each row has
    // no following key and stays at its default: with 3 keys, slots 0 and 1 are filled and 2 is
    // not.
    FSlerps.assign(FKeyValues.size(), TQuaternionSlerp());
    for (size_t row = 0; row < FKeyValues.size(); row += keys)
      for (size_t k = row; k + 1 < row + keys; ++k)
        FSlerps[k] = TQuaternionSlerp(QuaternionNormalize(QuaternionToVector3D(FKeyValues[k])),
                                      QuaternionNormalize(QuaternionToVector3D(FKeyValues[k + 1])));
  }
  // Stamped last, so that an exception while filling leaves the old stamps and the next call
  // starts over.
  FKeyValuesVersion = FKeys->Version();
  FKeyValuesBuild = FTargetsBuild;
}

// Applies the blend for the current time without advancing it; callers set the time first. Returns
// early when no pair of keys is found.
template <class TKeyClass, class TDefClass>
void TTypedKeyAnimation<TKeyClass, TDefClass>::ProcessAnimation() {
  const Single t = GetNormalizedTime();
  int index = 0;
  Single keyA = 0, keyB = 0;
  if (!FKeys->FindKeyIndex(t, index, keyA, keyB)) return;
  const Double span = static_cast<Double>(keyB) - keyA;
  // Two keys at the same time leave nothing to divide by; the properties keep their values.
  if (span == 0) return;
  FTransitionTime = t;
  // Position between the two keys: keys at 0.2 and 0.6 with t = 0.3 give 0.1 / 0.4 = 0.25.
  const Single f = static_cast<Single>((static_cast<Double>(t) - keyA) / span);
  static const TTypeInfo* const kind = TypeInfo<TValueType>();
  const auto keys = static_cast<size_t>(FKeys->Count());
  // The blend of row ARow of the prepared key values.
  const auto blendRow = [&](size_t ARow) {
    // The blend also reads the value after this one, so index has to name the lower key of a pair,
    // never the last key of a row.
    const size_t at = ARow * keys + static_cast<size_t>(index);
    if constexpr (KeepsSlerps)
      return Vector3DToQuaternion(FSlerps[at].At(f));
    else
      return Blend(FKeyValues[at], FKeyValues[at + 1], f);
  };
  // Registered elements take precedence over the parent's property. With neither elements nor a
  // parent, the loop has nothing to visit and the method returns.
  if (FElements.Count() > 0 || !Parent()) {
    // The targets come first, because the key values are laid out in their order.
    PrepareTargets();
    if constexpr (KeepsKeyValues) PrepareKeyValues();
    // By index: a setter may free an element, whose slot then holds nil.
    for (size_t i = 0; i < FTargets.size(); ++i) {
      TComponent* element = FTargets[i].Element;
      if (!element) continue;
      if (!FTargets[i].Path.RttiProp) {
        TPropertyInstanceBuffer path;
        if (!ResolvePropertyPath(element, path)) {
          ReportUnresolvedPath(element);
          continue;
        }
        FTargets[i].Path = path;
      }
      // Copied out of the row, since the setter below may run code that changes FTargets.
      const TPropertyInstanceBuffer target = FTargets[i].Path;
      // SetTypedValue is given a TValueType, so a property of another type is passed over, as is a
      // read-only one.
      if (target.RttiProp->PropType != kind || !target.RttiProp->IsWritable()) continue;
      if constexpr (KeepsKeyValues) {
        target.RttiProp->SetTypedValue(target.Instance, blendRow(i));
      } else {
        // Key types without prepared rows read both values from the keys on each tick.
        target.RttiProp->SetTypedValue(target.Instance,
                                       Blend(Key(index)->GetValue(element), Key(index + 1)->GetValue(element), f));
      }
    }
    return;
  }
  // Platform mode: the property resolved on the parent.
  const TPropInfo* prop = RttiProperty();
  if (!prop || !Instance() || prop->PropType != kind || !prop->IsWritable()) return;
  if constexpr (KeepsKeyValues) {
    PrepareTargets();
    PrepareKeyValues();
    // The row after the last target holds the default values. This point is reached only without
    // elements, so FTargets is empty and that is row 0.
    prop->SetTypedValue(Instance(), blendRow(FTargets.size()));
  } else {
    prop->SetTypedValue(Instance(), Blend(Key(index)->GetDefaultValue(), Key(index + 1)->GetDefaultValue(), f));
  }
}

// Replaces the first key's value, per element, with what the property holds now, so that the
// animation departs from the current state. The loaded value is overwritten, not saved.
template <class TKeyClass, class TDefClass>
void TTypedKeyAnimation<TKeyClass, TDefClass>::FirstFrame() {
  if (!FStartFromCurrent || FKeys->Count() == 0) return;
  auto* first = static_cast<TKeyClass*>(FKeys->Items(0));
  const TTypeInfo* kind = TypeInfo<TValueType>();
  for (const auto& [element, flag] : FElements) {
    if (!element) continue;
    // The element's resolved instance and property: dotted paths work.
    TPropertyInstanceBuffer target;
    // Skipped without a message; ProcessAnimation reports a path that cannot be found.
    if (!ResolvePropertyPath(element, target)) continue;
    // The property the path ends in (also before the platform resolved
    // it); another name (a skinned joint's rotation) is looked for where
    // the path ends, then on the element itself.
    const std::string name = StartPropertyName(element);
    TObject* instance = target.Instance;
    const TPropInfo* prop = target.RttiProp;
    if (!name.empty() && name != prop->Name) {
      prop = instance->ClassType()->FindProperty(name);
      if (!prop) {
        instance = element;
        prop = element->ClassType()->FindProperty(name);
      }
    }
    // A property of another type cannot supply a key value, so the loaded first key stays in
    // force.
    if (!prop || prop->PropType != kind) continue;
    TValueType value;
    if (prop->GetValue(instance).TryAsType(value)) first->SetValue(element, value);
  }
}

// Linear per coordinate: X from 2 to 6 at F = 0.25 gives 3.
TPoint3D TPoint3DKeyAnimation::Blend(const TPoint3D& A, const TPoint3D& B, Single F) const {
  return {A.X + (B.X - A.X) * F, A.Y + (B.Y - A.Y) * F, A.Z + (B.Z - A.Z) * F};
}
void TPoint3DKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception("TPoint3DKeyAnimation.Transform not supported yet");
}

// Takes the four components as a quaternion and follows the arc between them, not a straight line.
// Unlike the quaternion track, the keys are not normalised here first.
TVector3D TVector3DKeyAnimation::Blend(const TVector3D& A, const TVector3D& B, Single F) const {
  return QuaternionSlerp(F, A, B);
}
void TVector3DKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception("TVector3DKeyAnimation.Transform not supported yet");
}
namespace {
// False for any other component and for nil, as the cast then yields nil.
bool IsSkinnedJoint(TComponent* AElement) {
  auto* joint = dynamic_cast<TKorvaneJoint*>(AElement);
  return joint && joint->Skinned();
}
}  // namespace

std::string TVector3DKeyAnimation::StartPropertyName(TComponent* AElement) const {
  // A skinned joint is turned through its rotation, whatever the path says.
  return IsSkinnedJoint(AElement) ? "Rotation" : Path();
}

TQuaternion3D TQuaternion3DKeyAnimation::Blend(const TQuaternion3D& A, const TQuaternion3D& B, Single F) const {
  // The normalised keys are slerped directly, as the definitions' own
  // quaternion tracks do. Ticks take the same slerp from FSlerps, where
  // its angle is worked out once per pair of keys.
  return Vector3DToQuaternion(
      QuaternionSlerp(F, QuaternionNormalize(QuaternionToVector3D(A)), QuaternionNormalize(QuaternionToVector3D(B))));
}
void TQuaternion3DKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception("TQuaternion3DKeyAnimation.Transform not supported yet");
}
// Names a different property than the vector track does, since FirstFrame only accepts one whose
// type equals the key's value type.
std::string TQuaternion3DKeyAnimation::StartPropertyName(TComponent* AElement) const {
  return IsSkinnedJoint(AElement) ? "Quaternion" : Path();
}

// Blends the 16 elements independently, without splitting them into rotation, scale and position.
// Between two pure rotations the result therefore need not be one.
TMatrix3D TTransformationKeyAnimation::Blend(const TMatrix3D& A, const TMatrix3D& B, Single F) const {
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.M[i][j] = A.M[i][j] + (B.M[i][j] - A.M[i][j]) * F;
  return r;
}
// Changes the stored keys themselves, so repeated calls add up. Points are row vectors, so
// multiplying on the right applies AMat after the key's own matrix.
void TTransformationKeyAnimation::Transform(const TMatrix3D& AMat) {
  for (int i = 0; i < FKeys->Count(); ++i)
    Key(i)->TransformValues([&AMat](const TMatrix3D& V) { return V * AMat; });
}

TCoordinateArray TCoordinateKeyAnimation::Blend(const TCoordinateArray& A, const TCoordinateArray& B, Single F) const {
  // Keys of unequal length blend only their common part: 10 and 8 points give 8, and an empty key
  // gives an empty result.
  const size_t n = std::min(A.size(), B.size());
  TCoordinateArray r(n);
  for (size_t i = 0; i < n; ++i)
    r[i] = {A[i].X + (B[i].X - A[i].X) * F, A[i].Y + (B[i].Y - A[i].Y) * F, A[i].Z + (B[i].Z - A[i].Z) * F};
  return r;
}
void TCoordinateKeyAnimation::Transform(const TMatrix3D&) {
  throw Exception("TCoordinateKeyAnimation.Transform not supported yet");
}

// The template's members are defined in this source, so other units can only link against the
// combinations instantiated here. A new pair of key and definition class needs its own line.
template class TTypedKeyAnimation<TPoint3DKey, TPoint3DInterpolatorDef>;
template class TTypedKeyAnimation<TVector3DKey, TVector3DInterpolatorDef>;
template class TTypedKeyAnimation<TQuaternion3DKey, TQuaternion3DInterpolatorDef>;
template class TTypedKeyAnimation<TTransformationKey, TTransformationInterpolatorDef>;
template class TTypedKeyAnimation<TCoordinateKey, TMeshInterpolatorDef>;

// ---------------------------------------------------------------------------
// TSkeletonKeyAnimation

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
  SetLoop(true);
  SetDuration(2.0f);
  SetPropertyName("Vertices");
}

TSkeletonKeyAnimation::~TSkeletonKeyAnimation() {
  // Members are released, not freed, here. Clearing their back pointer keeps their own destructors
  // from calling into a destroyed group; a slot can be nil when the group goes during a walk.
  for (TPropertyKeyAnimation* inter : FInterpolators)
    if (inter && inter->FGroup == this) inter->FGroup = nullptr;
}

// An animation belonging to another group is moved over. Adding one already in this group does not
// list it twice, but its property is looked up again.
void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* AInter) {
  if (!AInter) return;
  // A key animation is in at most one group, which it knows.
  if (AInter->FGroup != this) {
    if (AInter->FGroup) AInter->FGroup->RemoveInterpolator(AInter);
    FInterpolators.push_back(AInter);
    AInter->FGroup = this;
  }
  AInter->FindProperty();
}

void TSkeletonKeyAnimation::RemoveInterpolator(TPropertyKeyAnimation* AInter) {
  // A nil argument or a member of another group is ignored, so the call can be repeated.
  if (!AInter || AInter->FGroup != this) return;
  AInter->FGroup = nullptr;
  auto it = std::find(FInterpolators.begin(), FInterpolators.end(), AInter);
  if (it == FInterpolators.end()) return;
  // While the list is walked its slots stay put; the walk closes the gaps.
  if (FWalking > 0) {
    *it = nullptr;
    FHasGaps = true;
  } else {
    FInterpolators.erase(it);
  }
}

// Calls AProc for each member while allowing members to be added, removed or freed by it. FWalking
// counts nested walks: an inner one raises it from 1 to 2 and on ending leaves the nil slots
// alone; only the outer one, reaching 0, erases them. Erasing earlier would shift the slots under
// the outer index.
template <class F>
void TSkeletonKeyAnimation::ForEachInterpolator(F AProc) {
  // A key animation's handler may free the group as well: the walk ends
  // there, and the count is given back whatever ends it.
  const TLifeWatch life = Life();
  ++FWalking;
  const TFinally done([&] {
    if (!life.Alive()) return;
    if (--FWalking == 0 && FHasGaps) {
      std::erase(FInterpolators, nullptr);
      FHasGaps = false;
    }
  });
  // By index: key animations added meanwhile are visited too.
  for (size_t i = 0; i < FInterpolators.size(); ++i)
    if (TPropertyKeyAnimation* inter = FInterpolators[i]) {
      AProc(inter);
      if (!life.Alive()) return;
    }
}

// Drives the members by the group's clock: each takes over its tick count, delay and time,
// whatever its own were.
void TSkeletonKeyAnimation::ProcessAnimation() {
  FTransitionTime = GetNormalizedTime();
  if (FInterpolators.empty()) return;
  TFmxObject* parent = Parent();
  // Ended (and repainted) also after an exception.
  const auto done = [this, parent] {
    if (!parent) return;
    parent->EndUpdate();
    if (FAutoRepaint)
      if (auto* control = dynamic_cast<TControl3D*>(parent)) control->Repaint();
  };
  if (parent) parent->BeginUpdate();
  try {
    ForEachInterpolator([this](TPropertyKeyAnimation* AInter) {
      // Has to precede the member's ProcessAnimation, which works out its position from its own
      // time.
      AInter->TakeTimeLine(TickCount(), DelayTime(), Time());
      AInter->ProcessAnimation();
    });
  } catch (...) {
    done();
    throw;
  }
  done();
}

// Unlike ProcessAnimation, this lets each member advance its own time by ADeltaTime, with its own
// delay, looping and direction. FTransitionTime still follows the group's time.
void TSkeletonKeyAnimation::ProcessAnimationRemote(Single ATime, Single ADeltaTime) {
  FTransitionTime = GetNormalizedTime();
  if (FInterpolators.empty()) return;
  // The key animations' handlers may free the parent (or the group).
  TFmxObject* parent = Parent();
  // Without a parent the empty watch has to report not alive, because the closing step calls
  // through the pointer on that answer alone.
  const TLifeWatch parentLife = parent ? parent->Life() : TLifeWatch();
  if (parent) parent->BeginUpdate();
  const TFinally end([&] {
    if (parentLife.Alive()) parent->EndUpdate();
  });
  ForEachInterpolator([&](TPropertyKeyAnimation* AInter) { AInter->ProcessCachingTick(ATime, ADeltaTime); });
}

// Members get a tick of zero length first; the group then resets its own caches and time, provided
// that no handler freed it.
void TSkeletonKeyAnimation::Reset() {
  const TLifeWatch life = Life();
  ForEachInterpolator([](TPropertyKeyAnimation* AInter) { AInter->ProcessTick(0, 0); });
  if (life.Alive()) ResetCaching();
}

// ASpeed is a factor on each member's duration, so 2 turns 3 seconds into 6 and plays slower.
// Calls multiply up, and the group's own duration stays as it is.
void TSkeletonKeyAnimation::SetSpeed(Single ASpeed) {
  ForEachInterpolator([ASpeed](TPropertyKeyAnimation* AInter) { AInter->SetDuration(AInter->Duration() * ASpeed); });
}

void TSkeletonKeyAnimation::Start() {
  // Only writes to the log; the inherited Start is called in either case.
  if (ParentHidden()) Log::d("animation not started, because parent control not visible");
  inherited::Start();
}

// Transformation tracks rewrite their keys, while the other track types here raise. An exception
// ends the walk, and members visited before it stay transformed.
void TSkeletonKeyAnimation::Transform(const TMatrix3D& AMat) {
  ForEachInterpolator([&AMat](TPropertyKeyAnimation* AInter) { AInter->Transform(AMat); });
}

}  // namespace Korvane
