// Animation: stacks, layers and curve nodes become animation definitions
// with one stage per animated joint and point tracks for translation,
// rotation and scale, merged into matrix keys at the end.
#include <algorithm>

#include "lib/formats/fbx/Korvane.FBX.Model.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"

namespace Korvane {

namespace {

// The keys of one axis of a curve node.
struct TCurveKeys {
  // The index of the connection the curve came through; LoadAnimationCurveNode orders the three
  // axes by it.
  Int64 Index = 0;
  TInterpolationType Type = TInterpolationType::Linear;
  // Ticks, paired by position with Values. Both lists need the same length before the keys are
  // sorted or unified.
  std::vector<Int64> Times;
  std::vector<Single> Values;

  void Sort() {
    // Lists of unequal length are left as they are, since a permutation of one would not fit the
    // other.
    if (Times.size() < 2 || Times.size() != Values.size()) return;
    std::vector<size_t> order(Times.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The order is sorted rather than the keys, so that times and values move together. Being
    // stable, it keeps keys of equal time in file order.
    std::stable_sort(order.begin(), order.end(), [&](size_t A, size_t B) { return Times[A] < Times[B]; });
    std::vector<Int64> t(order.size());
    std::vector<Single> v(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      t[i] = Times[order[i]];
      v[i] = Values[order[i]];
    }
    Times.swap(t);
    Values.swap(v);
  }
  // Sorted, and shifted so that a negative first time becomes 0.
  void Normalize() {
    Sort();
    if (!Times.empty() && Times.front() < 0) {
      // INT64_MIN has no positive counterpart, so its negation would overflow; the largest shift
      // stands in for it.
      const Int64 shift = Times.front() == INT64_MIN ? INT64_MAX : -Times.front();
      // Times -10, 0, 30 become 0, 10, 40. A sum that would pass INT64_MAX stays at INT64_MAX
      // instead of wrapping.
      for (Int64& t : Times) t = t > INT64_MAX - shift ? INT64_MAX : t + shift;
    }
  }
};

// The value of an axis at ATime (ticks) between its keys; 0 outside them.
Single InterpolateCurveKey(const TCurveKeys& R, Int64 ATime) {
  // The keys must have gone through Normalize: the binary search below relies on ascending times.
  const size_t n = std::min(R.Times.size(), R.Values.size());
  if (n < 2) return 0;
  // Times are in order: the first interval whose end reaches ATime.
  const auto it = std::lower_bound(R.Times.begin() + 1, R.Times.begin() + static_cast<std::ptrdiff_t>(n), ATime);
  // ATime lies after the last key.
  if (it == R.Times.begin() + static_cast<std::ptrdiff_t>(n)) return 0;
  // The search starts at the second key, so there is a key before the one found. With times 0, 10,
  // 20 and ATime 10 it finds key 1, giving interval 0 and f = 1, which is the value of key 1.
  const size_t i = static_cast<size_t>(it - R.Times.begin()) - 1;
  // Only possible in the first interval, when ATime lies before the first key.
  if (R.Times[i] > ATime) return 0;
  // Two keys at the same time would make the division below one by zero; the earlier key's value
  // is taken.
  if (R.Times[i] == R.Times[i + 1]) return R.Values[i];
  const double f = static_cast<double>(ATime - R.Times[i]) / static_cast<double>(R.Times[i + 1] - R.Times[i]);
  return static_cast<Single>(R.Values[i] + (R.Values[i + 1] - R.Values[i]) * f);
}

// Merges three axes into one list of points. The axis with the most keys leads and gives the times
// and the interpolation type of every point; the others are sampled at its times unless all three
// have equally many keys. Without any keys the three results are empty.
void UnifyCurveKeys(const TCurveKeys* AAxes[3], std::vector<Single>& ATimes, std::vector<TPoint3D>& APoints,
                    TAnimationKeyInterpolationDynArray& ATypes) {
  size_t lead = 0;
  // Strictly greater, so among axes with equally many keys the first one leads.
  for (size_t a = 1; a < 3; ++a)
    if (AAxes[a]->Times.size() > AAxes[lead]->Times.size()) lead = a;
  const TCurveKeys& L = *AAxes[lead];
  const size_t n = L.Times.size();
  // Equal counts mean that the values are paired by position, without interpolation and without
  // comparing the axes' times.
  const bool equal = AAxes[0]->Times.size() == n && AAxes[1]->Times.size() == n && AAxes[2]->Times.size() == n;
  ATimes.resize(n);
  APoints.resize(n);
  ATypes.assign(n, L.Type);
  for (size_t i = 0; i < n; ++i) {
    const Int64 t = L.Times[i];
    const auto seconds = static_cast<Single>(static_cast<double>(t) / static_cast<double>(FBXTimeUnit));
    if (seconds < 0) throw Exception("negative time values not supported");
    ATimes[i] = seconds;
    Single c[3];
    for (size_t a = 0; a < 3; ++a)
      c[a] = equal || a == lead ? AAxes[a]->Values[i] : InterpolateCurveKey(*AAxes[a], t);
    APoints[i] = TPoint3D{c[0], c[1], c[2]};
  }
}

// Matches whole names, case included. These nodes are passed over without the log line that other
// unsupported names get.
bool IsSkippedCurveNode(const std::string& AName) {
  static const char* const names[] = {"DeformPercent", "lockInfluenceWeights", "lockInfluenceWeights1",
                                      "lockInfluenceWeights2", "Visibility", "velocity", "height",
                                      "blendOrient1", "GameIKBlend", "FK_IK_Blend", "filmboxTypeID",
                                      "Light_Color", "Light_Multiplier", "liw"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* N) { return AName == N; });
}

}  // namespace

TAnimationDef* TFBXModel::LoadAnimationStackFromNode(TFBXNode* AStack) {
  if (AStack->Properties.size() < 3) return nullptr;
  // With a separate animation file its file name gives the id, else the stack's own name. An id
  // already taken gets the stack's Id appended until it is free: "Take" becomes "Take_42" for Id
  // 42.
  std::string id = FCache->SeparatedAnimationFile.empty() ? AStack->ObjectName()
                                                          : ExtractFileName(FCache->SeparatedAnimationFile);
  while (FindAnimationById(id)) id += "_" + std::to_string(AStack->Id);
  TAnimationDef* animation = TAnimationDef::Create(this);
  animation->SetId(id);
  AddAnimation(animation);
  for (PFBXConnection c : ConnectionsOf(AStack)) {
    if (c->Kind != fbxOO) continue;
    // The stack may be on either side of the connection.
    TFBXNode* other = c->Node1 == AStack ? c->Node2 : c->Node2 == AStack ? c->Node1 : nullptr;
    if (other && other->Name == "AnimationLayer") LoadAnimationLayer(other, animation);
  }
  // Runs once, after all layers, because a joint's translation, rotation and scale come from
  // separate curve nodes and must all be present to be merged. The matrices get the conversion
  // that ComputeLocalTransform applies to a model's own transform, so animated and resting joints
  // use the same axes.
  animation->UnifyInterpolators(TUnifyInterpolatorOptions{TUnifyInterpolatorOption::EulerXYZ},
                                [](TAnimationStageDef*, Single&, TMatrix3D& AMatrix, TInterpolationType&) {
                                  AMatrix = ConvertFBXMatrix(AMatrix);
                                });
  return animation;
}

void TFBXModel::LoadAnimationLayer(TFBXNode* ALayer, TAnimationDef* AAnimation) {
  for (PFBXConnection c : ConnectionsOf(ALayer)) {
    if (c->Kind != fbxOO) continue;
    TFBXNode* other = c->Node1 == ALayer ? c->Node2 : c->Node2 == ALayer ? c->Node1 : nullptr;
    if (other && other->Name == "AnimationCurveNode") LoadAnimationCurveNode(other, AAnimation);
  }
}

// Walks the node's connections twice: first to find the joint it moves and that joint's stage,
// then to collect the curves of its axes. The collected keys end up in one point interpolator of
// the stage, chosen by the node's name.
void TFBXModel::LoadAnimationCurveNode(TFBXNode* ACurveNode, TAnimationDef* AAnimation) {
  TAnimationStageDef* stage = nullptr;
  for (PFBXConnection c : ConnectionsOf(ACurveNode)) {
    if (c->Kind != fbxOP) continue;
    TFBXNode* other = c->Node1 == ACurveNode ? c->Node2 : c->Node2 == ACurveNode ? c->Node1 : nullptr;
    if (!other || other->Name != "Model") continue;
    TJointDef* joint = FindJointById(other->ObjectName());
    if (!joint) return;  // a curve node of a model that is no joint
    if (stage)
      throw Exception("stage already detected - multiple stages for a single AnimationCurveNode not allowed in Korvane3D");
    // The curve nodes for T, R and S of one joint share a stage, so an existing one is reused.
    stage = AAnimation->FindStageById(joint->Id());
    if (!stage) {
      stage = TAnimationStageDef::Create(AAnimation);
      stage->SetId(joint->Id());
      stage->SetReference(joint);
      try {
        AAnimation->AddStage(stage);
      } catch (...) {
        // The stage was not taken over by the animation, so it has to be freed here.
        stage->Free();
        throw;
      }
    }
  }
  if (ACurveNode->Properties.size() < 3) return;
  const std::string name = ACurveNode->ObjectName();
  if (!stage) {
    Log::d("stage not found - skipping AnimationCurveNode \"%s\"", {name});
    return;
  }
  if (IsSkippedCurveNode(name)) return;
  if (name != "T" && name != "R" && name != "S") {
    Log::d("interpolator type \"%s\" for AnimationCurveNode not supported", {name});
    return;
  }

  // An axis without a curve keeps no keys.
  TCurveKeys axes[3];
  Int64 keyVer = 0;
  for (PFBXConnection c : ConnectionsOf(ACurveNode)) {
    if (c->Kind != fbxOP) continue;
    TFBXNode* curve = c->Node1 == ACurveNode ? c->Node2 : c->Node2 == ACurveNode ? c->Node1 : nullptr;
    if (!curve || curve->Name != "AnimationCurve") continue;
    size_t axis;
    if (c->Data == "d|X") axis = 0;
    else if (c->Data == "d|Y") axis = 1;
    else if (c->Data == "d|Z") axis = 2;
    else throw Exception(Format("invalid Point3D value array index = \"%s\"", {c->Data}));
    TCurveKeys& k = axes[axis];
    // A further curve for the same axis replaces the earlier one whole, so no keys or type are
    // left over from it.
    k = TCurveKeys{};
    k.Index = c->Index;
    // Stays 0 when KeyVer is missing or no integer, which counts as even further down.
    Int64 version = 0;
    if (const TFBXProperty* p = curve->FindNodeProperty("KeyVer", 0))
      if (p->TypeCode() == 'I' || p->TypeCode() == 'L' || p->TypeCode() == 'Y') version = p->AsInt64();
    if (const TFBXNode* n = curve->FindFirstNode("KeyValueFloat")) {
      const TFBXProperty* p = n->Prop(0);
      if (!p || (p->TypeCode() != 'd' && p->TypeCode() != 'f'))
        throw Exception("invalid data type in \"KeyValueFloat\" property of AnimationCurve");
      k.Values = p->ToSingles();
    }
    if (const TFBXNode* n = curve->FindFirstNode("KeyTime")) {
      const TFBXProperty* p = n->Prop(0);
      if (!p || (p->TypeCode() != 'l' && p->TypeCode() != 'i'))
        throw Exception("invalid data type in \"KeyTime\" property of AnimationCurve");
      k.Times = p->ToInt64s();
    }
    if (const TFBXNode* n = curve->FindFirstNode("KeyAttrFlags")) {
      const TFBXProperty* p = n->Prop(0);
      if (!p || (p->TypeCode() != 'i' && p->TypeCode() != 'l'))
        throw Exception("invalid data type in \"KeyAttrFlags\" property of AnimationCurve");
      // The first key's flags decide for the whole curve: 0x8 alone gives Cubic, while 0xC stays
      // Linear because 0x4 is tested first.
      const std::vector<Int64> flags = p->ToInt64s();
      // An empty array counts as absent.
      if (!flags.empty() && !(flags[0] & 0x4) && (flags[0] & 0x8)) k.Type = TInterpolationType::Cubic;
    }
    // UnifyCurveKeys reads a value for every time, so the lengths must agree from here on. Five
    // times with three values leave three keys.
    if (k.Times.size() != k.Values.size()) {
      Log::d("%s: Times=%d, Values=%d",
             {stage->Id(), static_cast<int64_t>(k.Times.size()), static_cast<int64_t>(k.Values.size())});
      // Keys pair times with values: the longer list's rest is dropped.
      const size_t n = std::min(k.Times.size(), k.Values.size());
      k.Times.resize(n);
      k.Values.resize(n);
    }
    // Must follow the trimming, as Sort does nothing while the lengths differ.
    k.Normalize();
    // The flags below use the version of the last curve read.
    keyVer = version;
  }

  const UInt32 fileVersion = FCache->Header.Version;
  TKeyUnifyFlags flags;
  if (fileVersion == 7100 || fileVersion == 7200) {
    flags.Include(TKeyUnifyFlag::AbsoluteKeyTransform);
  } else {
    flags.Include(TKeyUnifyFlag::EqualBaseTransformCheck);
    // For other file versions the parity of KeyVer decides: 4008 includes the flag, 4009 does not.
    if (keyVer % 2 == 0) flags.Include(TKeyUnifyFlag::AbsoluteKeyTransform);
  }
  stage->SetKeyUnifyFlags(flags);

  const std::string path = name == "T" ? "Position.Point" : name == "R" ? "RotationAngle.Point" : "Scale.Point";
  // The stage's id together with the path, so each joint has at most one interpolator per path; a
  // second node for the same path, say from another layer, adds its keys to it.
  const std::string interpolatorId = stage->Id() + "_" + path;
  auto* interpolator = dynamic_cast<TPoint3DInterpolatorDef*>(stage->FindInterpolatorById(interpolatorId));
  if (!interpolator) {
    // The id is taken by an interpolator of another type, which cannot hold these points.
    if (stage->FindInterpolatorById(interpolatorId)) throw Exception("failed to add/retrieve interpolator");
    interpolator = TPoint3DInterpolatorDef::Create(stage);
    interpolator->SetId(interpolatorId);
    interpolator->SetPath(path);
    stage->AddInterpolator(interpolator);
  }

  const TCurveKeys* ordered[3] = {&axes[0], &axes[1], &axes[2]};
  // Connection indices, not the axis names, set the order of a point's components. Indices 3, 4, 5
  // for X, Y, Z keep that order; equal indices do too, as the sort is stable.
  std::stable_sort(std::begin(ordered), std::end(ordered),
                   [](const TCurveKeys* A, const TCurveKeys* B) { return A->Index < B->Index; });
  std::vector<Single> times;
  std::vector<TPoint3D> points;
  TAnimationKeyInterpolationDynArray types;
  UnifyCurveKeys(ordered, times, points, types);
  interpolator->AddKeys(times, points, types);
  interpolator->NormalizeKeyTimeValues();
}

}  // namespace Korvane
