#include "lib/animation/Korvane.Animation.Skinning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Korvane;

namespace {

TMatrix3D Translation(Single X, Single Y, Single Z) { return TMatrix3D::CreateTranslation({X, Y, Z}); }

struct TJointWeight {
  int Joint;
  Single Weight;
};

// Joint definitions 0..2 with offsets: the identity, a move by (0, 2, 0)
// and a scaling by 3; joint 3 maps to no joint; joint 4 is unknown.
class SkinningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& j : FJoints) j.reset(TJointDef::Create(nullptr));
    FMatrices = {TMatrix3D::Identity(), Translation(0, 2, 0), TMatrix3D::CreateScaling({3, 3, 3})};
    for (int i = 0; i < 3; ++i) FOffsets.Add(FJoints[i].get(), &FMatrices[i]);
    FOffsets.Add(FJoints[3].get(), nullptr);
  }

  TVertexJoints Vertex(TPoint3D P, std::vector<TJointWeight> AWeights) {
    TVertexJoints v;
    v.Position = P;
    for (auto [joint, weight] : AWeights) v.Add(FJoints[joint].get(), weight);
    return v;
  }

  TObjectPtr<TJointDef> FJoints[5];
  std::vector<TMatrix3D> FMatrices;
  TSkinOffsetMap FOffsets;
};

TEST_F(SkinningTest, BlendsAVertexByItsWeights) {
  struct TCase {
    const char* Name;
    TPoint3D P;
    std::vector<TJointWeight> Weights;
    TPoint3D Expected;
  } cases[] = {
      // The joint part is normalised by its weight; the rest of the weight
      // keeps the bind position.
      {"one joint of weight 0.5", {1, 0, 0}, {{1, 0.5f}}, {1.5f, 2, 0}},
      {"two joints of 0.5", {1, 0, 0}, {{0, 0.5f}, {1, 0.5f}}, {1, 1, 0}},
      {"no joints", {4, 5, 6}, {}, {4, 5, 6}},
      {"full weight", {1, 1, 1}, {{2, 1}}, {3, 3, 3}},
      // A joint definition that maps to no joint adds its weight to S only.
      {"mapped to no joint", {1, 0, 0}, {{3, 0.5f}, {1, 0.5f}}, {1, 2, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Expected, BlendSkinnedVertex(Vertex(c.P, c.Weights), FOffsets));
  }
}

TEST_F(SkinningTest, AJointMissingFromTheMapRaises) {
  EXPECT_THROW(BlendSkinnedVertex(Vertex({1, 0, 0}, {{4, 1}}), FOffsets), EListError);

  TVertexJointsList list(nullptr, 2);
  *list.GetItemPtr(0) = Vertex({1, 0, 0}, {{1, 1}});
  *list.GetItemPtr(1) = Vertex({1, 0, 0}, {{4, 1}});
  TSkinBinding binding(list);
  std::vector<Single> out(6, -7);
  EXPECT_THROW(binding.Skin(FOffsets, nullptr, reinterpret_cast<std::byte*>(out.data()), 12, 2), EListError);
  // The joints are looked up before anything is written.
  EXPECT_EQ(std::vector<Single>(6, -7), out);
}

TEST_F(SkinningTest, ABindingSkinsLikeTheBlendWithinTheTargetAndItsStride) {
  std::mt19937 random(11);
  std::uniform_real_distribution<Single> coordinate(-10, 10);
  std::uniform_real_distribution<Single> weight(0, 0.6f);
  std::uniform_int_distribution<int> joint(0, 3);
  const int n = 200;
  TVertexJointsList list(nullptr, n);
  for (int i = 0; i < n; ++i) {
    std::vector<TJointWeight> weights;
    for (int k = i % 5; k > 0; --k) weights.push_back({joint(random), weight(random)});
    *list.GetItemPtr(i) = Vertex({coordinate(random), coordinate(random), coordinate(random)}, weights);
  }
  TSkinBinding binding(list);
  ASSERT_EQ(n, binding.Count());
  EXPECT_EQ(4u, binding.Joints().size());

  const TMatrix3D transform = TMatrix3D::CreateScaling({2, 2, 2});
  for (const TMatrix3D* t : {static_cast<const TMatrix3D*>(nullptr), &transform}) {
    // A 20-byte stride (position first) and a target two vertices short:
    // the guard after it stays untouched.
    const int capacity = n - 2;
    std::vector<Single> out(static_cast<size_t>(capacity) * 5 + 5, -1);
    binding.Skin(FOffsets, t, reinterpret_cast<std::byte*>(out.data()), 20, capacity);
    for (int i = 0; i < capacity; ++i) {
      TPoint3D expected = BlendSkinnedVertex(*list.GetItemPtr(i), FOffsets);
      if (t) expected = expected * *t;
      // The same operations in the same order: the same bits.
      EXPECT_EQ(0, std::memcmp(&expected, &out[static_cast<size_t>(i) * 5], 12)) << i;
      EXPECT_EQ(-1, out[static_cast<size_t>(i) * 5 + 3]);
    }
    for (size_t i = static_cast<size_t>(capacity) * 5; i < out.size(); ++i) EXPECT_EQ(-1, out[i]);
  }
}

TEST_F(SkinningTest, TooFewOffsetsForTheJointsRaise) {
  TVertexJointsList list(nullptr, 1);
  *list.GetItemPtr(0) = Vertex({1, 0, 0}, {{0, 0.5f}, {1, 0.5f}});
  TSkinBinding binding(list);
  std::vector<const TMatrix3D*> one{&FMatrices[0]};
  Single out[3];
  EXPECT_THROW(binding.Skin(one, nullptr, reinterpret_cast<std::byte*>(out), 12, 1), EArgumentOutOfRangeException);
}

}  // namespace

namespace {

// A joint reference with indices and weights on a mesh of AVertexCount
// vertices, optionally with a vertex index map.
struct TReferenceFixture {
  TObjectPtr<TJointDef> Joint{TJointDef::Create(nullptr)};
  TObjectPtr<TMeshDef> Mesh{TMeshDef::Create()};
  TObjectPtr<TJointRefDef> Ref{TJointRefDef::Create(Joint.get(), nullptr, true)};
  TVertexJointsList Vertices{nullptr, 12};

  TReferenceFixture(std::vector<Integer> AIndices, std::vector<Single> AWeights) {
    Joint->SetId("Hip");
    Ref->SetId("Hip");
    Ref->Indices() = std::move(AIndices);
    Ref->Weights() = std::move(AWeights);
  }
};

TEST(JointWeightsTest, AVertexIndexMapFansAReferenceOutToEveryVertexMadeFromIt) {
  TReferenceFixture f({4, 7}, {0.5f, 0.25f});
  TVertexIndexMap map;
  map.AddIndex(4, 10);
  map.AddIndex(4, 11);
  map.AddIndex(4, 40);  // beyond the list: skipped
  f.Mesh->AddVertexIndexMap(&map, 0);
  ApplyJointReferenceWeights(*f.Ref, f.Mesh.get(), f.Joint.get(), f.Vertices);
  for (int v : {10, 11}) {
    const TVertexJoints& record = *f.Vertices.GetItemPtr(v);
    ASSERT_EQ(1, record.JointsCount) << v;
    EXPECT_EQ(f.Joint.get(), record.JointsArray[0]);
    EXPECT_EQ(0.5f, record.WeightsArray[0]);
  }
  // Vertex 7 is not in the map: nothing.
  for (int v = 0; v < 10; ++v) EXPECT_EQ(0, f.Vertices.GetItemPtr(v)->JointsCount) << v;
}

TEST(JointWeightsTest, ReferencesOutsideTheVerticesOrShortOfWeightsRaise) {
  struct TCase {
    const char* Name;
    std::vector<Integer> Indices;
    std::vector<Single> Weights;
    const char* Message;
  } cases[] = {
      {"index equal to the count", {3, 12}, {1, 1}, "invalid index on TVertexJointsList (1 / 12"},
      {"negative index", {-1}, {1}, "invalid index on TVertexJointsList (0 / 12"},
      {"fewer weights than indices", {1, 2}, {1}, "joint reference Hip has 1 weights for 2 indices"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReferenceFixture f(c.Indices, c.Weights);
    try {
      ApplyJointReferenceWeights(*f.Ref, f.Mesh.get(), f.Joint.get(), f.Vertices);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(c.Message, E.Message());
    }
  }
  // Without a map the vertices are taken as they are; a joint present keeps
  // its first weight.
  TReferenceFixture f({3, 3}, {0.5f, 0.75f});
  ApplyJointReferenceWeights(*f.Ref, nullptr, f.Joint.get(), f.Vertices);
  ASSERT_EQ(1, f.Vertices.GetItemPtr(3)->JointsCount);
  EXPECT_EQ(0.5f, f.Vertices.GetItemPtr(3)->WeightsArray[0]);
}

}  // namespace
