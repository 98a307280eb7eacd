// Interpolators, animation stages, animations, the unification of component
// tracks and the animation frame cache.
#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/defs/Korvane.DefTypes.Cache.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/defs/Korvane.DefTypes.JsonAccess.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"
#include "platform/rtl/Log.h"
#include "platform/objects/Threads.h"

namespace Korvane {

// Samples keyed tracks, reads and writes them as JSON, merges a stage's separate scale, rotation
// and position tracks into one matrix track, and holds prepared mesh frames for playback. An
// animation owns stages, a stage holds the tracks that drive one referenced object, and a track
// blends the two keys around a requested time. For the frame cache, PrepareAnimationData fixes the
// frame count, InitializeCaching makes the stores, CacheFrame fills them in order and
// FinalizeCaching sets the Ready state that GetNextCacheFrame needs. The animation's monitor
// guards the stores, while FBufferingState can be read without it.
KORVANE_IMPLEMENT_CLASS(TCustomInterpolatorDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TPoint3DInterpolatorDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TVector3DInterpolatorDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TQuaternion3DInterpolatorDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TTransformationInterpolatorDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TMeshInterpolatorDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TAnimationStageDef, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TAnimationBuffer, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TCustomAnimationCaching, "Korvane.DefTypes")
KORVANE_IMPLEMENT_CLASS(TAnimationDef, "Korvane.DefTypes")

TAnimationCachingClass AnimationCachingClass = nullptr;

namespace {

using DefJson::AsArray;
using DefJson::AsNumber;
using DefJson::AsObject;
using DefJson::IsStringValue;
using DefJson::Member;

bool FiniteAll(std::initializer_list<Single> AValues) {
  for (Single v : AValues)
    if (!std::isfinite(v)) return false;
  return true;
}

TMatrix3D MatrixFromQuaternion(const TVector3D& Q) { return Vector3DToQuaternion(Q).ToMatrix3D(); }

}  // namespace

// ===========================================================================
// TInterpolatorDef<T>

template <class T>
void TInterpolatorDef<T>::AddKeys(std::span<const Single> AKeyTimes, std::span<const T> AKeyValues,
                                  const TAnimationKeyInterpolationDynArray& AIntVals) {
  // Unequal lengths are accepted as long as there is at least one value: the last value is
  // repeated for the remaining times, and surplus values are ignored. Times {0, 1, 2} with the
  // single value A give three keys of A. The exception is left for times that come with no value
  // at all.
  if (AKeyTimes.size() != AKeyValues.size() && AKeyValues.empty())
    throw Exception("failed to add multiple interpolator keys - array length differs");
  for (size_t i = 0; i < AKeyTimes.size(); ++i) {
    // Interpolations may also be fewer than the times; keys past their end become Linear.
    const TInterpolationType interpolation = i < AIntVals.size() ? AIntVals[i] : TInterpolationType::Linear;
    const T& value = i < AKeyValues.size() ? AKeyValues[i] : AKeyValues.back();
    AddKey(AKeyTimes[i], value, interpolation);
  }
}

// Rescales raw key times to the range that ends at 1 and keeps the old end time as the duration:
// keys at 0, 2 and 4 become 0, 0.5 and 1 with a duration of 4. Run it once on raw times, because
// afterwards the last key is 1 and another call would set the duration to 1.
template <class T>
void TInterpolatorDef<T>::NormalizeKeyTimeValues() {
  if (FKeys.empty()) return;
  if (FKeys.size() == 1) {
    // FindKeys needs two keys, so a lone key is repeated at time 1 and the track holds a constant
    // value. The value lives in the key object and not in the list's own storage, so growing the
    // list does not move it.
    AddKey(1.0f, FKeys[0]->Value, FKeys[0]->Interpolation);
    if (FDuration <= 0) FDuration = 1.0f;
    return;
  }
  FDuration = FKeys.back()->Key;
  // A last key at or below 0 cannot serve as a divisor, and one within 1e-6 of 1 needs no scaling;
  // in both cases the key times stay as they are.
  if (FDuration <= 0 || std::fabs(static_cast<double>(FDuration) - 1.0) <= 1e-6) return;
  for (auto& key : FKeys) key->Key /= FDuration;
  // The key times were changed in place, so the order check remembered by FindKeys has to be made
  // again.
  ++FVersion;
}

// Finds the neighbouring keys that enclose ADelta, both ends included, and returns false with null
// pointers when there are fewer than two keys or ADelta lies outside them. With keys at 0, 0.5 and
// 1, a time of 0.75 gives the second and third key, while 1.2 gives none. The pointers refer to
// keys owned by this track, so they last only as long as those keys do.
template <class T>
bool TInterpolatorDef<T>::FindKeys(Single ADelta, const TKey*& AKeyStart, const TKey*& AKeyStop) const {
  AKeyStart = AKeyStop = nullptr;
  const size_t n = FKeys.size();
  if (n < 2) return false;
  const double d = ADelta;
  // Tracks are normally in time order: the first enclosing pair is then
  // found by bisection (the pair before the first key at or after ADelta).
  // Keys out of order fall back to the scan in list order.
  bool sorted = true;
  size_t i = 0;
  {
    size_t lo = 0, hi = n;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (static_cast<double>(FKeys[mid]->Key) < d)
        lo = mid + 1;
      else
        hi = mid;
    }
    // Steps back from the first key at or after ADelta to the start of its pair. A time exactly on
    // a key therefore picks the pair ending there: 0.5 in the keys 0, 0.5, 1 gives i = 0 and a
    // fraction of 1. At the first key there is nothing to step back to, so i stays 0.
    i = lo == 0 ? 0 : lo - 1;
    // The bisection is only right when every key before the answer is in
    // order; checking that costs as much as the scan, so it is checked once
    // per change of the keys.
    if (FSortedVersion != FVersion) {
      // Equal neighbouring times count as sorted. The result holds for one FVersion, so code that
      // alters a key's time in place must raise FVersion, or this answer goes stale.
      FSorted = std::is_sorted(FKeys.begin(), FKeys.end(), [](const auto& A, const auto& B) { return A->Key < B->Key; });
      FSortedVersion = FVersion;
    }
    sorted = FSorted;
  }
  if (sorted) {
    // Bisection yields a candidate even for times before the first or after the last key, so the
    // bounds are tested here before the pair is accepted.
    if (i + 1 < n && static_cast<double>(FKeys[i]->Key) <= d && d <= static_cast<double>(FKeys[i + 1]->Key)) {
      AKeyStart = FKeys[i].get();
      AKeyStop = FKeys[i + 1].get();
      return true;
    }
    return false;
  }
  for (size_t k = 0; k + 1 < n; ++k)
    if (static_cast<double>(FKeys[k]->Key) <= d && d <= static_cast<double>(FKeys[k + 1]->Key)) {
      AKeyStart = FKeys[k].get();
      AKeyStop = FKeys[k + 1].get();
      return true;
    }
  return false;
}

template <class T>
Single TInterpolatorDef<T>::KeyFraction(Single ADelta, const TKey* AStart, const TKey* AStop) {
  const Single span = AStop->Key - AStart->Key;
  // Keys of equal time: the start key's value.
  if (span == 0) return 0;
  // For a pair found by FindKeys this lies between 0 and 1: keys at 0.25 and 0.75 sampled at 0.5
  // give 0.5.
  return (ADelta - AStart->Key) / span;
}

template <class T>
Int64 TInterpolatorDef<T>::GetSize() {
  Int64 size = TCustomDef::GetSize() + static_cast<Int64>(sizeof(FKeys));
  for (auto& key : FKeys) size += key->GetSize();
  return size;
}

template <class T>
std::unique_ptr<TJSONObject> TInterpolatorDef<T>::ToJSON() {
  // The numbers are checked before the JSON object is built, so the duration and key times go
  // through the same CheckFiniteWrite with the field name they are reported under.
  const Single duration[] = {FDuration};
  CheckFiniteWrite(duration, "Duration");
  for (auto& key : FKeys) {
    const Single time[] = {key->Key};
    CheckFiniteWrite(time, "Keys");
    if (!IsFiniteValue(key->Value)) {
      // Values differ in type from track to track, so a bad one is reported by handing
      // CheckFiniteWrite an infinity in its place. It then takes the same path as a bad key time.
      const Single bad[] = {std::numeric_limits<Single>::infinity()};
      CheckFiniteWrite(bad, "Keys");
    }
  }
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  // The stage reader chooses the interpolator class by this name, so renaming a class also changes
  // the stored format.
  o->AddPair("Type", std::string(ClassName()));
  if (FStage)
    o->AddPair("Stage", FStage->Id());
  else
    o->AddPair("Stage", new TJSONNull());
  o->AddPair("Duration", static_cast<double>(FDuration));
  o->AddPair("Loop", FLoop);
  o->AddPair("Path", FPath);
  auto keys = std::make_unique<TJSONArray>();
  for (auto& key : FKeys) {
    auto k = std::make_unique<TJSONObject>();
    k->AddPair("Key", static_cast<double>(key->Key));
    // Stored as the enum's ordinal, which FromJSON checks against InterpolationTypeCount.
    // Reordering the enum would change the meaning of stored tracks.
    k->AddPair("Interpolation", static_cast<Integer>(key->Interpolation));
    k->AddPair("Value", SerializeValue(key->Value));
    keys->Add(std::move(k));
  }
  o->AddPair("Keys", std::move(keys));
  return o;
}

// Reads the track in place. Duration falls back to 1 and Loop to false, "Path" must be a string,
// and a track without "Keys" is accepted with no keys added. Within a key, time, interpolation and
// value are each required.
template <class T>
void TInterpolatorDef<T>::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  FDuration = static_cast<Single>(GetJSONFloat(AValue, "Duration", 1.0));
  // Tested after the narrowing to Single, since a number that is finite as a Double can be too
  // large for a Single.
  if (!std::isfinite(FDuration))
    throw EDefinitionReadError::CreateFmt("non-finite \"Duration\" of interpolator \"%s\"", {FId});
  FLoop = GetJSONBoolean(AValue, "Loop", false);
  const TJSONValue* path = Member(AValue, "Path");
  if (!IsStringValue(path)) throw Exception("failed to load interpolator path - property path value not found");
  FPath = path->Value();
  const TJSONValue* keys = Member(AValue, "Keys");
  if (!keys) return;
  for (const TJSONValue* element : *AsArray(keys)) {
    const TJSONObject* o = AsObject(element);
    // The new key joins the list first and is then filled through the pointer to the last element.
    // If a field is missing or invalid, the exception leaves the partly filled key in the track.
    AddEmptyKey();
    TKey* key = FKeys.back().get();
    const TJSONValue* time = o->GetValue("Key");
    if (!time) throw Exception("failed to load interpolator key - key value not found");
    key->Key = static_cast<Single>(AsNumber(time)->AsDouble());
    const TJSONValue* interpolation = o->GetValue("Interpolation");
    if (!interpolation) throw Exception("failed to load interpolator key - key interpolation method not found");
    // The start value of -1 lies outside the valid range, and the range test runs before the cast,
    // so no ordinal without an enum value reaches the key.
    Int64 ordinal = -1;
    if (!AsNumber(interpolation)->TryAsInt64(ordinal) || ordinal < 0 || ordinal >= InterpolationTypeCount)
      throw EDefinitionReadError::CreateFmt("invalid interpolation %s of interpolator \"%s\"",
                                            {interpolation->Value(), FId});
    key->Interpolation = static_cast<TInterpolationType>(ordinal);
    const TJSONValue* value = o->GetValue("Value");
    if (!value) throw EDefinitionReadError::CreateFmt("key without \"Value\" in interpolator \"%s\"", {FId});
    key->Value = UnserializeValue(value->Value());
    if (!std::isfinite(key->Key) || !IsFiniteValue(key->Value))
      throw EDefinitionReadError::CreateFmt("non-finite key in interpolator \"%s\"", {FId});
    // The time was written after the key entered the list, so the version moves on here to make
    // FindKeys check the order afresh.
    ++FVersion;
  }
}

// The template's bodies are in this source file, so other units link against these instantiations.
// A track over a new value type needs its own line here.
template class TInterpolatorDef<TPoint3D>;
template class TInterpolatorDef<TVector3D>;
template class TInterpolatorDef<TQuaternion3D>;
template class TInterpolatorDef<TMatrix3D>;
template class TInterpolatorDef<TPoint3DArray>;

// --- the five tracks ----------------------------------------------------------

bool TPoint3DInterpolatorDef::ComputeInterpolatedKey(Single ADelta, Single& AKey, TInterpolationType& AInterpolation,
                                                     TPoint3D& AValue) {
  // The other tracks follow the same pattern: when no key pair is found they return false and
  // leave the outputs untouched, which lets callers pass in defaults. The blend is linear whatever
  // interpolation the keys carry, and Linear is what gets reported.
  const TKey *a, *b;
  if (!FindKeys(ADelta, a, b)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  const Single f = KeyFraction(ADelta, a, b);
  // With values 2 and 6 on an axis and a fraction of 0.25, the result is 2 + 4 * 0.25 = 3.
  AValue = a->Value + (b->Value - a->Value) * f;
  return true;
}

std::string TPoint3DInterpolatorDef::SerializeValue(const TPoint3D& AValue) const { return Point3DToStr(AValue); }
TPoint3D TPoint3DInterpolatorDef::UnserializeValue(std::string_view AText) const { return StrToPoint3D(AText); }
bool TPoint3DInterpolatorDef::IsFiniteValue(const TPoint3D& AValue) const {
  return FiniteAll({AValue.X, AValue.Y, AValue.Z});
}

bool TVector3DInterpolatorDef::ComputeInterpolatedKey(Single ADelta, Single& AKey,
                                                      TInterpolationType& AInterpolation, TVector3D& AValue) {
  const TKey *a, *b;
  if (!FindKeys(ADelta, a, b)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  // The four components are treated as a quaternion and slerped, unlike the point track's
  // per-component blend. The keys go in as stored, without the normalisation the quaternion track
  // applies.
  AValue = QuaternionSlerp(KeyFraction(ADelta, a, b), a->Value, b->Value);
  return true;
}

std::string TVector3DInterpolatorDef::SerializeValue(const TVector3D& AValue) const { return Vector3DToStr(AValue); }
TVector3D TVector3DInterpolatorDef::UnserializeValue(std::string_view AText) const { return StrToVector3D(AText); }
bool TVector3DInterpolatorDef::IsFiniteValue(const TVector3D& AValue) const {
  return FiniteAll({AValue.X, AValue.Y, AValue.Z, AValue.W});
}

bool TQuaternion3DInterpolatorDef::ComputeInterpolatedKey(Single ADelta, Single& AKey,
                                                          TInterpolationType& AInterpolation, TQuaternion3D& AValue) {
  const TKey *a, *b;
  if (!FindKeys(ADelta, a, b)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  // The keys are slerped as they are (normalised): a round trip through the
  // rotation matrix would give their conjugates.
  const TVector3D q = QuaternionSlerp(KeyFraction(ADelta, a, b), QuaternionNormalize(QuaternionToVector3D(a->Value)),
                                      QuaternionNormalize(QuaternionToVector3D(b->Value)));
  AValue = Vector3DToQuaternion(q);
  return true;
}

std::string TQuaternion3DInterpolatorDef::SerializeValue(const TQuaternion3D& AValue) const {
  return Quaternion3DToStr(AValue);
}
TQuaternion3D TQuaternion3DInterpolatorDef::UnserializeValue(std::string_view AText) const {
  return StrToQuaternion3D(AText);
}
bool TQuaternion3DInterpolatorDef::IsFiniteValue(const TQuaternion3D& AValue) const {
  return FiniteAll({AValue.ImagPart.X, AValue.ImagPart.Y, AValue.ImagPart.Z, AValue.RealPart});
}

namespace {

// The rotation of a transformation matrix with its scale divided out of
// the rows, in the form QuaternionFromMatrix gives.
TVector3D RotationOf(const TMatrix3D& M, const TPoint3D& AScale) {
  TMatrix3D r = M;
  const Single s[3] = {AScale.X, AScale.Y, AScale.Z};
  // An axis with scale 0 keeps its row undivided, which avoids infinities or NaN in the matrix
  // handed to QuaternionFromMatrix.
  for (int row = 0; row < 3; ++row)
    if (s[row] != 0)
      for (int col = 0; col < 3; ++col) r.M[row][col] /= s[row];
  return QuaternionFromMatrix(r);
}

}  // namespace

// Blending matrices element by element would distort the rotation, so both keys are split into
// scale, rotation and translation. Scale and translation are blended linearly, the rotation is
// slerped, and the parts are multiplied together again. Shear in a key has no part of its own and
// is not carried over.
bool TTransformationInterpolatorDef::ComputeInterpolatedKey(Single ADelta, Single& AKey,
                                                            TInterpolationType& AInterpolation, TMatrix3D& AValue) {
  const TKey *a, *b;
  if (!FindKeys(ADelta, a, b)) return false;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  const Single f = KeyFraction(ADelta, a, b);
  const TPoint3D ta = GetMatrixTranslation(a->Value), tb = GetMatrixTranslation(b->Value);
  const TPoint3D sa = GetMatrixScale(a->Value), sb = GetMatrixScale(b->Value);
  const TVector3D q = QuaternionSlerp(f, RotationOf(a->Value, sa), RotationOf(b->Value, sb));
  const TPoint3D t = ta + (tb - ta) * f;
  const TPoint3D s = sa + (sb - sa) * f;
  // QuaternionFromMatrix yields the conjugate of the quaternion that ToMatrix3D would turn into
  // the same matrix, so the transpose restores the keys' direction of rotation. The order scales
  // first, then rotates, then moves; another order would let the scale or rotation act on the
  // translation.
  AValue = TMatrix3D::CreateScaling(s) * MatrixFromQuaternion(q).Transpose() * TMatrix3D::CreateTranslation(t);
  return true;
}

std::string TTransformationInterpolatorDef::SerializeValue(const TMatrix3D& AValue) const {
  return Matrix3DToStr(AValue, ' ');
}
TMatrix3D TTransformationInterpolatorDef::UnserializeValue(std::string_view AText) const {
  return StrToMatrix3D(AText);
}
bool TTransformationInterpolatorDef::IsFiniteValue(const TMatrix3D& AValue) const {
  for (const auto& row : AValue.M)
    for (Single v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

bool TMeshInterpolatorDef::ComputeInterpolatedKey(Single ADelta, Single& AKey, TInterpolationType& AInterpolation,
                                                  TPoint3DArray& AValue) {
  throw Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

std::string TMeshInterpolatorDef::SerializeValue(const TPoint3DArray& AValue) const {
  // A null array is written as empty text, and IsFiniteValue likewise accepts null, so a key
  // without points can be saved.
  return AValue ? Point3DArrayToStr(*AValue) : std::string();
}
TPoint3DArray TMeshInterpolatorDef::UnserializeValue(std::string_view AText) const {
  return std::make_shared<std::vector<TPoint3D>>(StrToPoint3DArray(AText));
}
bool TMeshInterpolatorDef::IsFiniteValue(const TPoint3DArray& AValue) const {
  if (AValue)
    for (const TPoint3D& p : *AValue)
      if (!FiniteAll({p.X, p.Y, p.Z})) return false;
  return true;
}

// ===========================================================================
// TAnimationStageDef

TAnimationStageDef::~TAnimationStageDef() {
  // The link to the animation is cut before the tracks are cleared, so code run by the clearing
  // does not reach the animation through this stage.
  FAnimation = nullptr;
  FInterpolators.Clear();
}

// Compares ids exactly and returns the first match, or null when there is none. The result is the
// base type, so callers must cast it to the track class they need.
TCustomDef* TAnimationStageDef::FindInterpolatorById(const std::string& AName) {
  for (TCustomDef* d : FInterpolators)
    if (d->Id() == AName) return d;
  return nullptr;
}

// The longest track decides: durations of -3 and 2 give 3. A stage without tracks lasts 0.
Single TAnimationStageDef::GetDurationInSeconds() {
  Single result = 0;
  for (TCustomDef* d : FInterpolators)
    // A negative duration plays the track backwards over its magnitude.
    if (auto* track = dynamic_cast<TCustomInterpolatorDef*>(d)) result = std::max(result, std::fabs(track->Duration()));
  return result;
}

Int64 TAnimationStageDef::GetSize() {
  Int64 size = TCustomDef::GetSize() + static_cast<Int64>(sizeof(FInterpolators));
  for (TCustomDef* d : FInterpolators) size += d->GetSize();
  return size;
}

std::unique_ptr<TJSONObject> TAnimationStageDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  o->AddPair("Animation", FAnimation ? FAnimation->Id() : std::string());
  if (FReference)
    o->AddPair("Reference", FReference->Id());
  else
    o->AddPair("Reference", new TJSONNull());
  auto tracks = std::make_unique<TJSONArray>();
  for (TCustomDef* d : FInterpolators) tracks->Add(d->ToJSON());
  o->AddPair("Interpolators", std::move(tracks));
  return o;
}

// The base class is read outside the try block so that FId is known when a later failure is
// reported. Errors caught here leave as a plain Exception whose message names the stage, so
// callers cannot tell them apart by their original type.
void TAnimationStageDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  try {
    ReadStage(AModel, AValue);
  } catch (const Exception& E) {
    throw Exception::CreateFmt("failed to load animation stage %s - %s", {FId, E.Message()});
  }
}

void TAnimationStageDef::ReadStage(TModelDef* AModel, const TJSONObject* AValue) {
  // The owning animation's model takes precedence over the one passed in, which serves only when
  // there is no such animation.
  TModelDef* model = FAnimation ? FAnimation->Model() : AModel;
  if (!model) throw Exception("model not assigned");
  // The writer stores the reference's id, or null for a stage without one.
  // Joints and transforms come first; a stage of another reader may also
  // animate the model root itself or a light or camera, which the model's
  // general look-up finds (the root and the lists are read before the
  // animations).
  TCustomDef* found = nullptr;
  if (const TJSONValue* value = Member(AValue, "Reference"); value && !dynamic_cast<const TJSONNull*>(value)) {
    const std::string reference = GetJSONString(AValue, "Reference", "");
    // The first hit wins, so a joint takes precedence over another object with the same id. An id
    // that matches nothing is an error, while null, a missing value or an empty string without a
    // match leaves the stage without a reference.
    found = model->FindJointById(reference);
    if (!found && reference == model->Id()) found = model;
    if (!found) found = model->FindChildById(reference, false);
    if (!found) found = model->FindDefById(reference);
    if (!found && !reference.empty()) throw Exception::CreateFmt("transform with id \"%s\" not found", {reference});
  }
  SetReference(found);
  const TJSONValue* tracks = Member(AValue, "Interpolators");
  if (!tracks) return;
  static constexpr std::string_view Prefix = "Korvane.DefTypes.";
  for (const TJSONValue* element : *AsArray(tracks)) {
    const TJSONObject* o = AsObject(element);
    const std::string type = GetJSONString(o, "Type", "");
    std::string_view name = type;
    // Type names are accepted with or without the unit prefix; the text after it must match a
    // class name exactly.
    if (name.starts_with(Prefix)) name.remove_prefix(Prefix.size());
    TCustomDef* track;
    if (name == "TTransformationInterpolatorDef")
      track = TTransformationInterpolatorDef::Create(this);
    else if (name == "TPoint3DInterpolatorDef")
      track = TPoint3DInterpolatorDef::Create(this);
    else if (name == "TVector3DInterpolatorDef")
      track = TVector3DInterpolatorDef::Create(this);
    else if (name == "TQuaternion3DInterpolatorDef")
      track = TQuaternion3DInterpolatorDef::Create(this);
    else if (name == "TMeshInterpolatorDef")
      track = TMeshInterpolatorDef::Create(this);
    else
      throw Exception::CreateFmt("invalid interpolator type found: %s", {type});
    // The track is put into the stage before it is read, so if FromJSON throws it is already in
    // the stage's list and not left without a holder.
    AddInterpolator(track);
    track->FromJSON(AModel, o);
  }
}

// ===========================================================================
// TAnimationBuffer

TAnimationBuffer::TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim) : FMesh(AMesh), FAnimation(AAnim) {
  // Marking the mesh static prepares the buffer object that the frames later borrow. It must come
  // before SetFrameCount queues FollowMeshBuffer, so that the mesh's own steps are ahead in the
  // queue.
  if (AMesh) AMesh->SetIsStatic(true);
}

// Replaces the frames with new, empty ones when the count changes; a negative count is treated as
// 0. An unchanged count returns early and keeps the frames, the flag and the counter, so a caller
// that wants to start over must reset those itself.
void TAnimationBuffer::SetFrameCount(Integer AFrameCount) {
  TMonitorLock lock(this);
  AFrameCount = std::max(AFrameCount, 0);
  if (AFrameCount == FFrames.Count()) return;
  FIsBuffered = false;
  FBufferedFrames = 0;
  FFrames.Clear();
  for (Integer i = 0; i < AFrameCount; ++i) FFrames.Add(TMeshBufferObject::Create(nullptr));
  // The mesh's buffer object is made and replaced by steps on the main
  // thread (queued by SetIsStatic when caching runs elsewhere): the frames
  // take it there, after the steps queued before, not while it changes.
  TThread::Queue(nullptr, this, [this] { FollowMeshBuffer(); });
}

// Gives the frames the buffer object the mesh has at this moment, or null when there is no mesh.
// It takes the store's lock because the frame list may be replaced from a caching thread.
void TAnimationBuffer::FollowMeshBuffer() {
  TMonitorLock lock(this);
  TMeshBufferObject* own = FMesh ? FMesh->BufferObject() : nullptr;
  for (TMeshBufferObject* frame : FFrames) frame->SetStaticBuffer(own);
}

// ===========================================================================
// TAnimationDef

TAnimationDef::TAnimationDef(TModelDef* AModel)
    : FModel(AModel), FStages(std::make_unique<TObjectList<TAnimationStageDef>>(true)) {}

TAnimationDef::~TAnimationDef() {
  FStages.reset();
  FBuffers.reset();
}

void TAnimationDef::SetFrameRate(Integer AValue) {
  // The animation's lock before any store's, as a caching run takes them:
  // a change waits for a run that is under way.
  TMonitorLock lock(this);
  if (AValue == FFrameRate) return;
  FFrameRate = AValue;
  // Recomputes the frame count from the new rate and passes it on to the stores. This locks the
  // animation again on the same thread, so the monitor has to allow nested entry.
  PrepareAnimationData();
  // The stores were resized and hold no frames now: the animation can be
  // cached again.
  if (FBuffers) FBufferingState = TAnimationBufferingState::None;
}

// Null is ignored and adding a stage twice has no effect, but a different stage with the same id
// throws. Once added, the stage belongs to the list, which was created as owning.
void TAnimationDef::AddStage(TAnimationStageDef* AStage) {
  if (!AStage) return;
  if (!FStages) throw Exception("TAnimationDef: Stages-List not assigned");
  for (TAnimationStageDef* s : *FStages)
    if (s != AStage && s->Id() == AStage->Id())
      throw Exception::CreateFmt("TAnimationDef: Stage with id %s already exists", {AStage->Id()});
  if (FStages->IndexOf(AStage) < 0) FStages->Add(AStage);
}

TAnimationStageDef* TAnimationDef::FindStageById(const std::string& AId) {
  if (FStages)
    for (TAnimationStageDef* s : *FStages)
      if (s->Id() == AId) return s;
  return nullptr;
}

Double TAnimationDef::GetDurationInSeconds() {
  Double result = 0;
  if (FStages)
    for (TAnimationStageDef* s : *FStages) result = std::max(result, static_cast<Double>(s->GetDurationInSeconds()));
  return result;
}

Int64 TAnimationDef::GetDurationInMilliseconds() {
  // Rounds up so that the last part of a millisecond is not cut off: 1.2345 seconds gives 1235.
  return static_cast<Int64>(std::ceil(GetDurationInSeconds() * 1000));
}

// Rounds up to whole frames, so 1.01 seconds at 30 frames per second gives 31.
Integer TAnimationDef::ComputeFrameCount(Double ADurationInSeconds) {
  const double frames = std::ceil(ADurationInSeconds * FFrameRate);
  // Written as a negated comparison so that NaN also ends up as 0 frames, along with zero and
  // negative products.
  if (!(frames > 0)) return 0;
  // The limit is applied while the number is still floating point, because casting a value too
  // large for Integer is undefined.
  return frames >= MaxAnimationFrameCount ? MaxAnimationFrameCount : static_cast<Integer>(frames);
}

// The argument's type selects the unit: Int64 means milliseconds, Double means seconds. Passing a
// whole number of seconds as Int64 would give a thousandth of the intended length.
Integer TAnimationDef::ComputeFrameCount(Int64 ADurationInMS) {
  return ComputeFrameCount(static_cast<Double>(ADurationInMS) / 1000);
}

Integer TAnimationDef::ComputeFrameCount() { return ComputeFrameCount(GetDurationInSeconds()); }

// Stores the duration and frame count that the cache works with. Call it after tracks or durations
// change and before InitializeCaching, since the stores are sized from FFrameCount and not from
// the tracks themselves.
void TAnimationDef::PrepareAnimationData() {
  TMonitorLock lock(this);
  FDuration = GetDurationInSeconds();
  FFrameCount = ComputeFrameCount(FDuration);
  if (FBuffers)
    for (const auto& pair : *FBuffers) pair.Value->SetFrameCount(FFrameCount);
}

Int64 TAnimationDef::GetSize() {
  Int64 size = TCustomDef::GetSize() + static_cast<Int64>(sizeof(TObjectList<TAnimationStageDef>));
  if (FStages)
    for (TAnimationStageDef* s : *FStages) size += s->GetSize();
  return size;
}

std::unique_ptr<TJSONObject> TAnimationDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TCustomDef::ToJSON();
  auto stages = std::make_unique<TJSONArray>();
  if (FStages)
    for (TAnimationStageDef* s : *FStages) stages->Add(s->ToJSON());
  o->AddPair("Stages", std::move(stages));
  return o;
}

void TAnimationDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  const TJSONValue* stages = Member(AValue, "Stages");
  if (!stages) return;
  for (const TJSONValue* element : *AsArray(stages)) {
    const TJSONObject* o = AsObject(element);
    // Unlike a track, the stage is read before it is added, because AddStage compares ids and the
    // id comes from the JSON.
    TAnimationStageDef* stage = TAnimationStageDef::Create(this);
    try {
      stage->FromJSON(AModel, o);
      AddStage(stage);
    } catch (...) {
      // Until AddStage succeeds nothing else owns the stage, so it is freed here on failure. The
      // list check prevents freeing one that the list already owns.
      if (!FStages || FStages->IndexOf(stage) < 0) stage->Free();
      throw;
    }
  }
}

// --- the frame cache -----------------------------------------------------------

void TAnimationDef::Cache(TObject* ACache) {
  // Held for the whole of Execute, so a change of the frame rate waits until the run is over. The
  // caching object can call back into the locking methods here from the same thread, but would
  // block if it waited for another thread that needs this monitor.
  TMonitorLock lock(this);
  auto* caching = dynamic_cast<TCustomAnimationCaching*>(ACache);
  if (!caching) throw EInvalidCast("Invalid class typecast");
  FCachingFlags = caching->Flags();
  caching->Execute(this);
}

void TAnimationDef::InitializeCaching(TMeshDef* AMesh) {
  if (!AMesh) return;
  {
    TMonitorLock lock(this);
    // The dictionary owns the stores and not the meshes used as keys. It is made on first use and
    // kept, so later runs find their earlier stores.
    if (!FBuffers) FBuffers = std::make_unique<TBufferDictionary>(TDictionaryOwnerships{doOwnsValues});
    InitializeCachingOf(AMesh, 0);
  }
  FBufferingState = TAnimationBufferingState::Started;
}

// Walks down the mesh tree and gives each visited mesh that is not itself a model a store.
// Children that are not meshes are skipped together with whatever lies below them. The depth limit
// turns excessive nesting into an exception instead of a stack overflow.
void TAnimationDef::InitializeCachingOf(TMeshDef* AMesh, int ADepth) {
  if (ADepth > MaxDefinitionNesting)
    throw EDefinitionReadError::CreateFmt("mesh nesting deeper than %d levels", {MaxDefinitionNesting});
  if (!dynamic_cast<TModelDef*>(AMesh)) {
    // A store made by an earlier run is reused: caching again after a
    // change of the frame rate starts it over.
    TAnimationBuffer* store = nullptr;
    if (!FBuffers->TryGetValue(AMesh, store)) {
      store = TAnimationBuffer::Create(AMesh, this);
      FBuffers->Add(AMesh, store);
    }
    // SetFrameCount returns early when the size is unchanged, so the counter and the flag are
    // reset separately. Without that, a repeated run would find the store full and write nothing.
    store->SetFrameCount(FFrameCount);
    store->SetBufferedFrames(0);
    store->SetIsBuffered(false);
  }
  if (TTransformDef::TChildList* children = AMesh->Children())
    for (TTransformDef* child : *children)
      if (auto* mesh = dynamic_cast<TMeshDef*>(child)) InitializeCachingOf(mesh, ADepth + 1);
}

// Returns the store to fill, or null when the animation is already Ready, when InitializeCaching
// has not made the stores, or when the mesh has none. A caller must treat null as nothing to
// cache.
TAnimationBuffer* TAnimationDef::StartCaching(TMeshDef* AMesh) {
  TMonitorLock lock(this);
  if (FBufferingState == TAnimationBufferingState::Ready || !FBuffers) return nullptr;
  TAnimationBuffer* store = nullptr;
  FBuffers->TryGetValue(AMesh, store);
  return store;
}

// Writes one frame into the next free slot, with the store's BufferedFrames as the index. With a
// count of 3, three calls fill slots 0, 1 and 2, the third sets Cached, and a fourth stores
// nothing. The counter belongs to the store but the state to the whole animation, so the first
// frame of another mesh moves Cached back to Caching. A null argument makes the call do nothing.
void TAnimationDef::CacheFrame(TAnimationBuffer* ABuffer, TVertexBuffer* AVertices, TIndexBuffer* AIndices,
                               TAnimationCachingFlags AFlags) {
  TMonitorLock lock(this);
  if (!ABuffer || !AVertices || !AIndices) return;
  // Both limits are needed: FFrameCount is the planned number, while the store's list is what can
  // actually be indexed.
  if (ABuffer->BufferedFrames() >= FFrameCount || ABuffer->BufferedFrames() >= ABuffer->Frames().Count()) {
    FBufferingState = TAnimationBufferingState::Cached;
    return;
  }
  FBufferingState = TAnimationBufferingState::Caching;
  TMeshBufferObject* frame = ABuffer->Frames()[ABuffer->BufferedFrames()];
  const bool compressed = AFlags.Contains(TAnimationCachingFlag::Compressed);
  const bool positions = AFlags.Contains(TAnimationCachingFlag::VertexPosition);
  if (compressed) {
    std::unique_ptr<TMemoryStream> stream =
        positions ? TAnimationFrameCompression::Compress(TVertexFormat::Vertex, AVertices)
                  : TAnimationFrameCompression::Compress(AVertices->Buffer(), AVertices->Size());
    // release() hands the stream over to the frame, so it must not be used or freed here
    // afterwards. The component tells the frame whether it received positions alone or complete
    // vertices.
    frame->SetCompressed(positions ? TMeshBufferComponent::Vertex : TMeshBufferComponent::All, stream.release());
  } else {
    // The upload runs on the main thread (at once when this is it), from a
    // copy of the frame's bytes; a frame freed before it runs drops it.
    auto bytes = std::make_shared<TBytes>();
    if (positions) {
      std::unique_ptr<TMemoryStream> s = TAnimationFrameCompression::GetSourceStream(TVertexFormat::Vertex, AVertices);
      bytes->assign(static_cast<const Byte*>(s->Memory()), static_cast<const Byte*>(s->Memory()) + s->Size());
    } else {
      bytes->assign(AVertices->Buffer(), AVertices->Buffer() + AVertices->Size());
    }
    const TMeshBufferComponent component = positions ? TMeshBufferComponent::Vertex : TMeshBufferComponent::All;
    TThread::Queue(nullptr, frame, [frame, component, bytes] {
      frame->PushData(component, bytes->data(), static_cast<NativeInt>(bytes->size()));
    });
  }
  // Counted as soon as the frame is handed over. An uncompressed upload may still be waiting in
  // the main thread's queue at this point.
  ABuffer->SetBufferedFrames(ABuffer->BufferedFrames() + 1);
  if (ABuffer->BufferedFrames() >= FFrameCount) FBufferingState = TAnimationBufferingState::Cached;
}

// Marks one store as complete and leaves the animation's state alone; FinalizeCaching is what
// opens the cache to drawing.
void TAnimationDef::StopCaching(TAnimationBuffer* ABuffer) {
  TMonitorLock lock(this);
  if (ABuffer) ABuffer->SetIsBuffered(true);
}

// Applies to the animation as a whole, so call it after the last mesh has been cached. From then
// on StartCaching returns null until the state changes again.
void TAnimationDef::FinalizeCaching() { FBufferingState = TAnimationBufferingState::Ready; }

TMeshBufferObject* TAnimationDef::GetNextCacheFrame(TMeshDef* AMesh, Integer AFrame) {
  // Drawing asks every frame: outside Ready it must not wait for a caching
  // run that holds the monitor.
  if (FBufferingState.load() != TAnimationBufferingState::Ready) return nullptr;
  TMonitorLock lock(this);
  // The state is tested again under the lock because a new caching run or a change of the frame
  // rate may have come in between the first test and the lock.
  if (FBufferingState.load() != TAnimationBufferingState::Ready || !FBuffers) return nullptr;
  try {
    TAnimationBuffer* store = nullptr;
    if (!FBuffers->TryGetValue(AMesh, store)) return nullptr;
    TObjectList<TMeshBufferObject>& frames = store->Frames();
    TMeshBufferObject* frame = nullptr;
    // A frame number outside the store falls back to frame 0, and an empty store gives null.
    if (AFrame >= 0 && AFrame < frames.Count())
      frame = frames[AFrame];
    else if (frames.Count() > 0)
      frame = frames[0];
    // What the frame does not hold comes from the mesh's current buffers.
    if (frame) frame->SetStaticBuffer(AMesh->BufferObject());
    return frame;
  } catch (const Exception& E) {
    Log::d("GetNextCacheFrame failed - " + E.Message());
    throw;
  }
}

// ===========================================================================
// Unification of component tracks

namespace {

// The values index the kept array in UnifyStage, and trCount gives its size, so it has to stay
// last.
enum TTrackRole { trVector, trQuaternion, trScale, trPosition, trEuler, trCount };

// A track needs both the expected class and the expected path to get a role. Others give -1 and
// stay in their stage, including transformation tracks, so a merged track is not merged again.
int RoleOf(TCustomDef* ATrack) {
  auto* t = dynamic_cast<TCustomInterpolatorDef*>(ATrack);
  if (!t) return -1;
  const std::string& path = t->Path();
  if (dynamic_cast<TVector3DInterpolatorDef*>(ATrack) && path == "RotationAngle.Vector") return trVector;
  if (dynamic_cast<TQuaternion3DInterpolatorDef*>(ATrack) && path == "Quaternion") return trQuaternion;
  if (dynamic_cast<TPoint3DInterpolatorDef*>(ATrack)) {
    if (path == "Scale.Point") return trScale;
    if (path == "Position.Point") return trPosition;
    if (path == "RotationAngle.Point") return trEuler;
  }
  return -1;
}

// Key i of a track with n keys, or the track sampled at t.
template <class TTrack, class T>
void TakeKey(TTrack* ATrack, Integer AIndex, Integer ALeadCount, double At, T& AValue, Single& ATime,
             TInterpolationType& AInterpolation) {
  // A track with as many keys as the lead is paired with it by index and keeps its own key times.
  // Otherwise it is sampled at At, and if that finds no key pair, the value and time passed in by
  // the caller remain.
  if (ATrack->KeyCount() == ALeadCount) {
    const auto* key = ATrack->Keys(AIndex);
    AValue = key->Value;
    ATime = key->Key;
    AInterpolation = key->Interpolation;
  } else {
    ATrack->ComputeInterpolatedKey(static_cast<Single>(At), ATime, AInterpolation, AValue);
  }
}

}  // namespace

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                       const TUnifyInterpolatorTransformationProc& ACallback) {
  if (!FStages) return;
  // The Euler order is the lowest option set in the range up to EulerXZY; when several are given
  // the later ones are ignored, and none gives 0.
  Integer order = 0;
  for (int o = 0; o <= static_cast<int>(TUnifyInterpolatorOption::EulerXZY); ++o)
    if (AOptions.Contains(static_cast<TUnifyInterpolatorOption>(o))) {
      order = o;
      break;
    }
  for (TAnimationStageDef* stage : *FStages) {
    // Failures are handled per stage: the error is logged and the next stages are still processed,
    // so the caller sees no exception from a stage that could not be merged.
    try {
      UnifyStage(stage, order, ACallback);
    } catch (const Exception& E) {
      Log::d("failed to unify stage interpolators: %s\r\n%s", {stage->Id(), E.Message()});
    }
  }
}

void TAnimationDef::UnifyStage(TAnimationStageDef* AStage, Integer AOrder,
                               const TUnifyInterpolatorTransformationProc& ACallback) {
  const TKeyUnifyFlags flags = AStage->KeyUnifyFlags();
  // The base stays the identity when the stage has no transform as its reference or when the keys
  // are flagged as absolute. Otherwise it is the reference's global or local matrix, depending on
  // the flags.
  TMatrix3D base = TMatrix3D::Identity();
  if (auto* reference = dynamic_cast<TTransformDef*>(AStage->Reference());
      reference && !flags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform))
    base = flags.Contains(TKeyUnifyFlag::EvaluateGlobalTransform) ? reference->EvaluateGlobalTransformation()
                                                                  : reference->Transform();
  TCustomDef* kept[trCount] = {};
  // The merged track lasts as long as the longest component track, kept or
  // replaced; 1 only when none has a positive duration.
  Single duration = 0.0f;
  for (TCustomDef* track : AStage->Interpolators()) {
    const int role = RoleOf(track);
    if (role < 0) continue;
    // When two tracks have the same role, the later one takes the slot. Only the tracks left in
    // kept are merged and removed at the end.
    kept[role] = track;
    duration = std::max(duration, static_cast<TCustomInterpolatorDef*>(track)->Duration());
  }
  if (!(duration > 0)) duration = 1.0f;
  auto* vector = static_cast<TVector3DInterpolatorDef*>(kept[trVector]);
  auto* quaternion = static_cast<TQuaternion3DInterpolatorDef*>(kept[trQuaternion]);
  auto* scale = static_cast<TPoint3DInterpolatorDef*>(kept[trScale]);
  auto* position = static_cast<TPoint3DInterpolatorDef*>(kept[trPosition]);
  auto* euler = static_cast<TPoint3DInterpolatorDef*>(kept[trEuler]);
  // The lead sets how many keys the merged track gets. Rotation tracks come first, then position,
  // then scale, and a stage with none of them is left unchanged.
  TCustomInterpolatorDef* lead = vector     ? static_cast<TCustomInterpolatorDef*>(vector)
                                 : quaternion ? static_cast<TCustomInterpolatorDef*>(quaternion)
                                 : euler      ? static_cast<TCustomInterpolatorDef*>(euler)
                                 : position   ? static_cast<TCustomInterpolatorDef*>(position)
                                 : scale      ? static_cast<TCustomInterpolatorDef*>(scale)
                                              : nullptr;
  if (!lead) return;
  const Integer n = lead->KeyCount();
  auto* merged = TTransformationInterpolatorDef::Create(AStage);
  // The count is taken before the new track is added: a stage "walk" with three tracks gets
  // "walk_transform_merged_3".
  merged->SetId(Format("%s_transform_merged_%d", {AStage->Id(), AStage->Interpolators().Count()}));
  merged->SetDuration(duration);
  AStage->AddInterpolator(merged);
  for (Integer i = 0; i < n; ++i) {
    // A lead track of one key samples the others at 0.
    const double t = n > 1 ? std::max(0.0, static_cast<double>(i) / (n - 1)) : 0.0;
    TMatrix3D S = TMatrix3D::CreateScaling({1, 1, 1});
    TMatrix3D R = TMatrix3D::Identity();
    TMatrix3D T = TMatrix3D::CreateTranslation({0, 0, 0});
    Single rotTime = 0, posTime = 0, scaleTime = 0;
    TInterpolationType rotIp = TInterpolationType::Linear, posIp = TInterpolationType::Linear,
                       scaleIp = TInterpolationType::Linear;
    const bool hasRotation = vector || quaternion || euler;
    if (scale) {
      TPoint3D v{1, 1, 1};
      TakeKey(scale, i, n, t, v, scaleTime, scaleIp);
      S = TMatrix3D::CreateScaling(v);
    }
    // One rotation source is used, in the same order as for the lead: a quaternion or Euler track
    // beside a vector track does not enter the matrix.
    if (vector) {
      TVector3D v{0, 0, 0, 0};
      TakeKey(vector, i, n, t, v, rotTime, rotIp);
      R = Vector3DToQuaternion(v).ToMatrix3D();
    } else if (quaternion) {
      TQuaternion3D v = TQuaternion3D::Create(TPoint3D{0, 0, 0}, 0);
      TakeKey(quaternion, i, n, t, v, rotTime, rotIp);
      R = v.ToMatrix3D();
    } else if (euler) {
      TPoint3D v{0, 0, 0};
      TakeKey(euler, i, n, t, v, rotTime, rotIp);
      R = MatrixToMatrix3D(EulerAnglesToMatrix(v, AOrder));
    }
    if (position) {
      TPoint3D v{0, 0, 0};
      TakeKey(position, i, n, t, v, posTime, posIp);
      T = TMatrix3D::CreateTranslation(v);
    }
    // The merged key takes the latest time among the parts present, while the interpolation comes
    // from the last part tested, so scale overrides position and position overrides rotation.
    // Times of 0.5, 0.6 and 0.4 for rotation, position and scale give 0.6 with the scale's
    // interpolation.
    Single time = -1;
    TInterpolationType interpolation = TInterpolationType::Linear;
    if (hasRotation) {
      time = std::max(time, rotTime);
      interpolation = rotIp;
    }
    if (position) {
      time = std::max(time, posTime);
      interpolation = posIp;
    }
    if (scale) {
      time = std::max(time, scaleTime);
      interpolation = scaleIp;
    }
    TMatrix3D M = S * R * T;
    // The callback sees the key as composed from the tracks, before the inversion and the base
    // transform below are applied.
    if (ACallback) ACallback(AStage, time, M, interpolation);
    if (flags.Contains(TKeyUnifyFlag::InverseTransform)) M = M.Inverse();
    // If the first key matches the base within 1e-4 in each element, the keys already contain the
    // base and multiplying would apply it twice. The base then becomes the identity, and that
    // holds for the remaining keys too, so this test belongs to the first key alone.
    if (i == 0 && flags.Contains(TKeyUnifyFlag::EqualBaseTransformCheck)) {
      bool equal = true;
      for (int r = 0; r < 4 && equal; ++r)
        for (int c = 0; c < 4 && equal; ++c) equal = std::fabs(M.M[r][c] - base.M[r][c]) <= 1e-4f;
      if (equal) base = TMatrix3D::Identity();
    }
    // The order of the product matters: M * base applies the key first and the base after it, in
    // line with S * R * T above, and the flag reverses this.
    M = flags.Contains(TKeyUnifyFlag::InverseBaseTransform) ? base * M : M * base;
    merged->AddKey(time, M, interpolation);
  }
  // The component tracks are removed after the loop because their keys are read up to its last
  // pass. Rotation tracks that were passed over in favour of another go as well, so they do not
  // compete with the merged track.
  for (TCustomDef* track : {kept[trScale], kept[trPosition], kept[trVector], kept[trQuaternion], kept[trEuler]})
    if (track) AStage->Interpolators().Remove(track);
}

}  // namespace Korvane
