// Skinning on the processor, over arrays: the blend of one vertex from its
// joints' current offset matrices, and a binding of a whole vertex joints
// list that skins every vertex of a mesh in one pass.
//
// Blend of a vertex with bind position P, weights w_k and joint offsets M_k
// (points are row vectors, v = (P, 1)):
//   acc = sum of w_k * (v x M_k) over the joints that exist (4 components),
//   S   = sum of all w_k (accumulated in double, kept as a single float),
//   q   = acc.xyz / acc.w (acc.xyz when |acc.w| <= 0.0001),
//   result = P * (1 - S) + q.
// With affine offsets acc.w is the weight of the joints found, so q is their
// weighted average; weights summing to 1 give exactly that average, and a
// vertex without joints keeps P.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"

namespace Korvane {

// The offsets of one pass by joint definition; a nil matrix stands for a
// joint definition the armature maps to no joint (its weight still counts
// in S). A joint definition missing from the map raises EListError
// "Item not found".
using TSkinOffsetMap = TDictionary<TJointDef*, const TMatrix3D*>;

// Adds AJoint with ARef's weights to the records of AVertices, the vertex
// joints list of ATarget (nil: no target mesh definition). Position i of
// the reference names vertex Indices[i] with weight Weights[i]. Without a
// vertex index map on ATarget the vertex must lie in 0..Count-1, else
// Exception "invalid index on TVertexJointsList (%d / %d" (i and the count)
// is raised; with a map the vertex is looked up there and every vertex it
// became (below the count) gets the joint, a vertex missing from the map is
// skipped. A reference with fewer weights than indices raises before
// anything is added. A joint already on a vertex keeps its first weight; a
// 17th joint raises TVertexJoints.Add's error.
void ApplyJointReferenceWeights(TJointRefDef& ARef, TMeshDef* ATarget, TJointDef* AJoint,
                                TVertexJointsList& AVertices);

// The blend of one vertex (see above), looking each joint up in AOffsets.
TPoint3D BlendSkinnedVertex(const TVertexJoints& AVertex, const TSkinOffsetMap& AOffsets);

// A vertex joints list prepared for skinning: its distinct joint
// definitions (in order of first use), each record's entries as slots into
// them, the bind positions and the weight sums S. It reflects the list at
// the time it was made.
class TSkinBinding {
 public:
  TSkinBinding() = default;
  explicit TSkinBinding(TVertexJointsList& AList);

  Integer Count() const { return static_cast<Integer>(FBind.size()); }
  const std::vector<TJointDef*>& Joints() const { return FJoints; }

  // Looks each distinct joint up once in AOffsets (a missing one raises
  // before anything is written) and skins the vertices.
  void Skin(const TSkinOffsetMap& AOffsets, const TMatrix3D* ATransform, std::byte* ADest, size_t AStride,
            Integer ACapacity) const;
  // One pass with the offsets given by slot (AOffsets[j] for Joints()[j],
  // nil for no joint): vertex i goes to the three single floats at ADest +
  // i * AStride, for i below both Count and ACapacity (never past the
  // target's end). With ATransform every result is then multiplied by it
  // as a point (affine, no division).
  void Skin(std::span<const TMatrix3D* const> AOffsets, const TMatrix3D* ATransform, std::byte* ADest,
            size_t AStride, Integer ACapacity) const;

 private:
  struct TEntry {
    uint32_t Slot;
    Single Weight;
  };
  std::vector<TJointDef*> FJoints;
  std::vector<TPoint3D> FBind;
  std::vector<Single> FWeightSum;
  std::vector<uint32_t> FFirst;  // Count + 1 offsets into FEntries
  std::vector<TEntry> FEntries;
};

}  // namespace Korvane
