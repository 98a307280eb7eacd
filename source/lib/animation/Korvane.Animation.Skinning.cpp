/*
 * Blends vertices from the offset matrices of their joints, either one vertex at a time or in a
 * pass over flat arrays. Joint references first fill a vertex joints list; a binding then copies
 * its positions, weights and distinct joints, so it must be built after the list is complete. Each
 * pass resolves the joints to matrices once and then reads only arrays. Both routes end in Finish,
 * but the pass repeats Accumulate inline, so a change to one formula has to be made in the other
 * too.
 */
#include "lib/animation/Korvane.Animation.Skinning.h"

#include <cstring>
#include <unordered_map>

namespace Korvane {

namespace {
// acc += w * (v x M) for v = (P, 1); the same operations, in the same order,
// in the reference blend and in the pass, so both give the same bits.
inline void Accumulate(TVector3D& AAcc, const TPoint3D& P, const TMatrix3D& M, Single W) {
  const TVector3D t = TVector3D{P.X, P.Y, P.Z, 1} * M;
  AAcc.X += W * t.X;
  AAcc.Y += W * t.Y;
  AAcc.Z += W * t.Z;
  AAcc.W += W * t.W;
}

// Example with offsets taking X to 4 and 8 at weights 0.25 and 0.75: acc.X = 1 + 6 = 7 and acc.W =
// 1, so q.X = 7; S = 1 makes keep 0 and the result is 7.
inline TPoint3D Finish(const TPoint3D& P, const TVector3D& AAcc, Single S) {
  const TPoint3D q = AAcc.ToPoint3D();
  const Single keep = 1 - S;
  return {P.X * keep + q.X, P.Y * keep + q.Y, P.Z * keep + q.Z};
}

// Rounds back to Single after each weight. Both routes sum through here in the same joint order,
// so their S agrees.
inline Single AddWeight(Single S, Single W) { return static_cast<Single>(static_cast<Double>(S) + W); }
}  // namespace

void ApplyJointReferenceWeights(TJointRefDef& ARef, TMeshDef* ATarget, TJointDef* AJoint,
                                TVertexJointsList& AVertices) {
  const std::vector<Integer>& indices = ARef.Indices();
  const std::vector<Single>& weights = ARef.Weights();
  // Checked up front because the loop reads weights[i] for each index; surplus weights are
  // ignored.
  if (weights.size() < indices.size())
    throw Exception::CreateFmt("joint reference %s has %d weights for %d indices",
                               {ARef.Id(), static_cast<Integer>(weights.size()), static_cast<Integer>(indices.size())});
  const Integer count = AVertices.Count();
  const TVertexIndexMap* map = ATarget ? ATarget->VertexIndexMap() : nullptr;
  // An empty map counts as no map, so the strict range check applies then.
  const bool mapped = map && map->Count() > 0;
  for (size_t i = 0; i < indices.size(); ++i) {
    const Integer vertex = indices[i];
    const Single weight = weights[i];
    if (!mapped) {
      // Raised in the middle of the loop: joints added for earlier positions stay on their
      // vertices.
      if (vertex < 0 || vertex >= count)
        throw Exception::CreateFmt("invalid index on TVertexJointsList (%d / %d", {static_cast<Integer>(i), count});
      AVertices.GetItemPtr(vertex)->Add(AJoint, weight);
      continue;
    }
    std::vector<UInt32> targets;
    // The sign is tested before the cast, which would turn -1 into 4294967295 and look that up.
    if (vertex < 0 || !map->TryGetValue(static_cast<UInt32>(vertex), targets)) continue;
    for (UInt32 target : targets)
      if (target < static_cast<UInt32>(count)) AVertices.GetItemPtr(static_cast<Integer>(target))->Add(AJoint, weight);
  }
}

TPoint3D BlendSkinnedVertex(const TVertexJoints& AVertex, const TSkinOffsetMap& AOffsets) {
  TVector3D acc{0, 0, 0, 0};
  Single S = 0;
  const Integer count = std::min<Integer>(AVertex.JointsCount, TVertexJoints::MaxJoints);
  for (Integer k = 0; k < count; ++k) {
    const Single w = AVertex.WeightsArray[static_cast<size_t>(k)];
    S = AddWeight(S, w);
    const TMatrix3D* offset = AOffsets.Items(AVertex.JointsArray[static_cast<size_t>(k)]);
    if (offset) Accumulate(acc, AVertex.Position, *offset, w);
  }
  return Finish(AVertex.Position, acc, S);
}

// Vertex i owns the entries FFirst[i] up to but not including FFirst[i + 1]. Vertices with 2, 0
// and 1 joints give FFirst 0, 2, 2, 3, so the second has an empty range.
TSkinBinding::TSkinBinding(TVertexJointsList& AList) {
  const Integer n = AList.Count();
  FBind.reserve(static_cast<size_t>(n));
  FWeightSum.reserve(static_cast<size_t>(n));
  FFirst.reserve(static_cast<size_t>(n) + 1);
  std::unordered_map<TJointDef*, uint32_t> slots;
  FFirst.push_back(0);
  for (Integer i = 0; i < n; ++i) {
    const TVertexJoints& v = *AList.GetItemPtr(i);
    Single S = 0;
    const Integer count = std::min<Integer>(v.JointsCount, TVertexJoints::MaxJoints);
    for (Integer k = 0; k < count; ++k) {
      TJointDef* joint = v.JointsArray[static_cast<size_t>(k)];
      const Single w = v.WeightsArray[static_cast<size_t>(k)];
      S = AddWeight(S, w);
      // The candidate slot is the next free index of FJoints, so slot and index stay equal. Joints
      // A, B on one vertex and B, C on the next get slots 0, 1, 1, 2.
      auto [it, added] = slots.try_emplace(joint, static_cast<uint32_t>(FJoints.size()));
      if (added) FJoints.push_back(joint);
      FEntries.push_back({it->second, w});
    }
    FBind.push_back(v.Position);
    FWeightSum.push_back(S);
    FFirst.push_back(static_cast<uint32_t>(FEntries.size()));
  }
}

void TSkinBinding::Skin(const TSkinOffsetMap& AOffsets, const TMatrix3D* ATransform, std::byte* ADest,
                        size_t AStride, Integer ACapacity) const {
  std::vector<const TMatrix3D*> offsets;
  offsets.reserve(FJoints.size());
  // Kept in FJoints order, since entries address these offsets by slot.
  for (TJointDef* joint : FJoints) offsets.push_back(AOffsets.Items(joint));
  Skin(offsets, ATransform, ADest, AStride, ACapacity);
}

void TSkinBinding::Skin(std::span<const TMatrix3D* const> AOffsets, const TMatrix3D* ATransform, std::byte* ADest,
                        size_t AStride, Integer ACapacity) const {
  if (AOffsets.size() < FJoints.size())
    throw EArgumentOutOfRangeException("skinning pass - fewer offsets than joints");
  if (!ADest) return;
  // A negative capacity counts as 0, so nothing is written.
  const Integer n = std::min(Count(), std::max<Integer>(ACapacity, 0));
  // The offsets side by side for the pass; a slot without a joint is
  // marked and its entries skipped (the slow path below).
  std::vector<TMatrix3D> matrices(FJoints.size());
  bool allJoints = true;
  for (size_t j = 0; j < FJoints.size(); ++j) {
    if (AOffsets[j])
      matrices[j] = *AOffsets[j];
    else
      allJoints = false;
  }
  const TMatrix3D* m = matrices.data();
  const TEntry* entries = FEntries.data();
  const uint32_t* first = FFirst.data();
  const TPoint3D* bind = FBind.data();
  const Single* sums = FWeightSum.data();
  for (Integer i = 0; i < n; ++i) {
    const size_t index = static_cast<size_t>(i);
    const Single px = bind[index].X, py = bind[index].Y, pz = bind[index].Z;
    // acc += w * (v x M), v = (P, 1): the operations of Accumulate.
    Single ax = 0, ay = 0, az = 0, aw = 0;
    for (uint32_t e = first[index], end = first[index + 1]; e < end; ++e) {
      const uint32_t slot = entries[e].Slot;
      // The slot's matrix was never filled in, so it must not be blended; the weight is still in
      // sums.
      if (!allJoints && !AOffsets[slot]) continue;
      const TMatrix3D& M = m[slot];
      const Single w = entries[e].Weight;
      ax += w * (px * M.m11 + py * M.m21 + pz * M.m31 + 1 * M.m41);
      ay += w * (px * M.m12 + py * M.m22 + pz * M.m32 + 1 * M.m42);
      az += w * (px * M.m13 + py * M.m23 + pz * M.m33 + 1 * M.m43);
      aw += w * (px * M.m14 + py * M.m24 + pz * M.m34 + 1 * M.m44);
    }
    TPoint3D p = Finish(bind[index], TVector3D{ax, ay, az, aw}, sums[index]);
    if (ATransform) p = p * *ATransform;
    const Single xyz[3] = {p.X, p.Y, p.Z};
    // Copied as bytes, so ADest and AStride need no float alignment; whatever else lies within the
    // stride is left as it was.
    std::memcpy(ADest + index * AStride, xyz, sizeof(xyz));
  }
}

}  // namespace Korvane
