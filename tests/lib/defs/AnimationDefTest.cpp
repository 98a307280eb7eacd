// Interpolators, animations and stages, unification and the frame cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "DefTestHelpers.h"
#include "Expect3D.h"
#include "lib/defs/Korvane.DefTypes.Cache.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"
#include "platform/objects/Threads.h"

using namespace Korvane;
using DefTest::ParseObject;
using DefTest::Q;

namespace {

// Lists the names in the order they were written and keeps repeated ones, so that a test can fix
// the exact layout of an object and not just the presence of its members.
std::vector<std::string> MemberNames(const TJSONObject* AObject) {
  std::vector<std::string> names;
  for (const TJSONPair* p : *AObject) names.push_back(p->JsonString()->Value());
  return names;
}

// Compares the sixteen cells with an absolute tolerance. The checks are non-fatal and print row
// and column, so one run shows each cell that is off.
void ExpectMatrixNear(const TMatrix3D& A, const TMatrix3D& B, Single ATolerance = 1e-5f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(A.M[r][c], B.M[r][c], ATolerance) << r << "," << c;
}

TEST(InterpolatorDefTest, AddKeysNormalizeAndFindKeys) {
  TPoint3DInterpolatorDef* t = TPoint3DInterpolatorDef::Create();
  const Single times[] = {0, 1, 2};
  const TPoint3D values[] = {{1, 2, 3}};
  // Three times come with one value and one interpolation. The missing values repeat the given
  // one, while the missing interpolations become Linear, so the key at index 2 has the value 1 2 3
  // but is not Cubic.
  t->AddKeys(times, values, {TInterpolationType::Cubic});
  ASSERT_EQ(3, t->KeyCount());
  EXPECT_EQ(TInterpolationType::Cubic, t->Keys(0)->Interpolation);
  EXPECT_EQ(TInterpolationType::Linear, t->Keys(2)->Interpolation);
  EXPECT_EQ((TPoint3D{1, 2, 3}), t->Keys(2)->Value);
  const Single two[] = {0, 1};
  // Without a single value there is nothing to repeat, so the call must throw.
  EXPECT_THROW(t->AddKeys(two, std::span<const TPoint3D>(), {}), Exception);
  t->Free();

  // Times beyond 1 are divided by the last one: 0, 0.5, 2 become 0, 0.25, 1 and the duration
  // becomes 2. An excess as small as 1.0000005 leaves the times alone but is still taken over as
  // duration. A track that ends before 1 gets a closing key at 1, and a duration of -1 is replaced
  // by 1 while 4 is kept.
  struct TCase {
    std::vector<Single> Times;
    Single Duration;
    std::vector<Single> Normalized;
    Single NewDuration;
  };
  const TCase cases[] = {{{0, 0.5f, 2}, 1, {0, 0.25f, 1}, 2},
                         {{0, 1.0000005f}, 1, {0, 1.0000005f}, 1.0000005f},
                         {{0.3f}, -1, {0.3f, 1}, 1},
                         {{0.3f}, 4, {0.3f, 1}, 4}};
  for (const TCase& c : cases) {
    TPoint3DInterpolatorDef* n = TPoint3DInterpolatorDef::Create();
    n->SetDuration(c.Duration);
    for (Single k : c.Times) n->AddKey(k, {}, TInterpolationType::Linear);
    n->NormalizeKeyTimeValues();
    // A fatal check, since the loop after it would otherwise ask for keys that do not exist.
    ASSERT_EQ(static_cast<Integer>(c.Normalized.size()), n->KeyCount());
    for (size_t i = 0; i < c.Normalized.size(); ++i) EXPECT_FLOAT_EQ(c.Normalized[i], n->KeyTime(static_cast<Integer>(i)));
    EXPECT_FLOAT_EQ(c.NewDuration, n->Duration());
    n->Free();
  }
}

TEST(InterpolatorDefTest, FindKeysSortedAndUnsortedAgreeWithTheListOrderScan) {
  // Sorted tracks bisect; out-of-order tracks scan: both give the first
  // enclosing pair in list order.
  const std::vector<std::vector<Single>> tracks = {{0, 0.5f, 1}, {0, 0.5f, 0.5f, 1}, {0, 1, 0.25f, 0.75f}, {0.2f, 0.2f}};
  for (const auto& keys : tracks) {
    TPoint3DInterpolatorDef* t = TPoint3DInterpolatorDef::Create();
    for (Single k : keys) t->AddKey(k, {}, TInterpolationType::Linear);
    // The probes lie before the first key, on keys, between keys and after the last one. Both ends
    // of a pair are inclusive, so 0.5 on the track 0, 0.5, 0.5, 1 belongs to pair 0 and not to the
    // pair of zero length.
    for (Single d : {-0.1f, 0.0f, 0.2f, 0.25f, 0.5f, 0.6f, 0.75f, 1.0f, 1.5f}) {
      const TPoint3DInterpolatorDef::TKey *a = nullptr, *b = nullptr;
      int expected = -1;
      // The reference answer, found by a plain scan. On the unsorted track 0, 1, 0.25, 0.75 the
      // probe 0.5 gives pair 0, because 0 to 1 encloses it before 0.25 to 0.75 is looked at.
      // Writing i + 1 < size avoids an unsigned underflow for an empty track.
      for (size_t i = 0; i + 1 < keys.size(); ++i)
        if (keys[i] <= d && d <= keys[i + 1]) {
          expected = static_cast<int>(i);
          break;
        }
      const bool found = t->FindKeys(d, a, b);
      EXPECT_EQ(expected >= 0, found) << d;
      if (found) {
        // The addresses are compared, so FindKeys has to hand out the track's own keys and not
        // copies of them.
        EXPECT_EQ(t->Keys(expected), a) << d;
        EXPECT_EQ(t->Keys(expected + 1), b) << d;
      }
    }
    t->Free();
  }
}

TEST(InterpolatorDefTest, PointTrackAndEqualKeyTimes) {
  TPoint3DInterpolatorDef* t = TPoint3DInterpolatorDef::Create();
  t->AddKey(0, {0, 0, 0}, TInterpolationType::Cubic);
  t->AddKey(0.5f, {10, 0, 0}, TInterpolationType::Cubic);
  t->AddKey(1, {20, 0, 0}, TInterpolationType::Cubic);
  // The outputs start with values that differ from the expected ones, so a call that left them
  // untouched would be noticed.
  Single key = -1;
  TInterpolationType ip = TInterpolationType::Bounce;
  TPoint3D v;
  // 0.75 lies halfway between the keys at 0.5 and 1, so the value is 10 + 0.5 * (20 - 10) = 15.
  // The outputs are the requested time and Linear, although both enclosing keys are Cubic.
  ASSERT_TRUE(t->ComputeInterpolatedKey(0.75f, key, ip, v));
  EXPECT_EQ((TPoint3D{15, 0, 0}), v);
  EXPECT_EQ(0.75f, key);
  EXPECT_EQ(TInterpolationType::Linear, ip);
  // There is no extrapolation: a time after the last key yields false.
  EXPECT_FALSE(t->ComputeInterpolatedKey(1.5f, key, ip, v));
  t->Free();
  // Keys of equal time enclosing ADelta give the start key's value.
  TPoint3DInterpolatorDef* e = TPoint3DInterpolatorDef::Create();
  e->AddKey(0.5f, {1, 0, 0}, TInterpolationType::Linear);
  e->AddKey(0.5f, {2, 0, 0}, TInterpolationType::Linear);
  // The distance between the two keys is zero, so a fraction computed from it would be 0 / 0. The
  // start value has to be returned without that division.
  ASSERT_TRUE(e->ComputeInterpolatedKey(0.5f, key, ip, v));
  EXPECT_EQ((TPoint3D{1, 0, 0}), v);
  e->Free();
}

TEST(InterpolatorDefTest, MirroredTransformationKeysKeepTheirMirror) {
  // Both matrices have one negative scale factor, on x here and on z in the other, so both have a
  // negative determinant. Splitting such a matrix into rotation and scale must keep the sign, as a
  // rotation alone cannot express a mirror.
  const TMatrix3D a = TMatrix3D::CreateScaling({-1, 2, 1}) * TMatrix3D::CreateRotation({0, 1, 0}, 0.5f) *
                      TMatrix3D::CreateTranslation({1, 0, 0});
  const TMatrix3D b = TMatrix3D::CreateScaling({1, 1, -3}) * TMatrix3D::CreateTranslation({3, 0, 0});
  TTransformationInterpolatorDef* t = TTransformationInterpolatorDef::Create();
  t->AddKey(0, a, TInterpolationType::Linear);
  t->AddKey(1, b, TInterpolationType::Linear);
  Single key;
  TInterpolationType ip;
  TMatrix3D m;
  ASSERT_TRUE(t->ComputeInterpolatedKey(0, key, ip, m));
  ExpectMatrixNear(a, m);
  ASSERT_TRUE(t->ComputeInterpolatedKey(1, key, ip, m));
  ExpectMatrixNear(b, m);
  // Between two mirrored keys the frame mirrors too.
  ASSERT_TRUE(t->ComputeInterpolatedKey(0.5f, key, ip, m));
  // Determinant of the upper left 3x3 part, expanded along its first row. It is negative exactly
  // when the matrix mirrors, whichever axis carries the sign, so the check does not depend on how
  // the blend distributes it.
  const Single det = m.m11 * (m.m22 * m.m33 - m.m23 * m.m32) - m.m12 * (m.m21 * m.m33 - m.m23 * m.m31) +
                     m.m13 * (m.m21 * m.m32 - m.m22 * m.m31);
  EXPECT_LT(det, 0);
  t->Free();
}

TEST(InterpolatorDefTest, RotationTracksReproduceTheirKeys) {
  // Uneven scale, an oblique axis and a translation together make sure that taking the matrix
  // apart and composing it again loses none of the three parts.
  const TMatrix3D a = TMatrix3D::CreateScaling({2, 3, 0.5f}) * TMatrix3D::CreateRotation({0.3f, 1, 0.2f}, 1.1f) *
                      TMatrix3D::CreateTranslation({4, 5, 6});
  const TMatrix3D b = TMatrix3D::CreateScaling({1, 1, 1}) * TMatrix3D::CreateRotation({0, 0, 1}, -0.7f) *
                      TMatrix3D::CreateTranslation({-1, 0, 2});
  TTransformationInterpolatorDef* t = TTransformationInterpolatorDef::Create();
  t->AddKey(0, a, TInterpolationType::Linear);
  t->AddKey(1, b, TInterpolationType::Linear);
  Single key;
  TInterpolationType ip;
  TMatrix3D m;
  ASSERT_TRUE(t->ComputeInterpolatedKey(0, key, ip, m));
  ExpectMatrixNear(a, m);
  ASSERT_TRUE(t->ComputeInterpolatedKey(1, key, ip, m));
  ExpectMatrixNear(b, m);
  t->Free();
  // Two pure translations: translation interpolated, rotation and scale kept.
  TTransformationInterpolatorDef* pure = TTransformationInterpolatorDef::Create();
  pure->AddKey(0, TMatrix3D::CreateTranslation({0, 0, 0}), TInterpolationType::Linear);
  pure->AddKey(1, TMatrix3D::CreateTranslation({2, 4, 0}), TInterpolationType::Linear);
  // At half time the translation is the mean of 0 0 0 and 2 4 0. The comparison of the full matrix
  // also proves that no stray rotation or scale comes in.
  ASSERT_TRUE(pure->ComputeInterpolatedKey(0.5f, key, ip, m));
  ExpectMatrixNear(TMatrix3D::CreateTranslation({1, 2, 0}), m);
  pure->Free();

  const TQuaternion3D qa = TQuaternion3D::Create({0, 1, 0}, 1.2f), qb = TQuaternion3D::Create({1, 0, 0}, 0.4f);
  TQuaternion3DInterpolatorDef* q = TQuaternion3DInterpolatorDef::Create();
  // Three times a unit quaternion stands for the same rotation only after normalisation, so the
  // track has to normalise its keys before use.
  q->AddKey(0, {{qa.ImagPart * 3}, qa.RealPart * 3}, TInterpolationType::Linear);  // not normalised
  q->AddKey(1, qb, TInterpolationType::Linear);
  TQuaternion3D r;
  ASSERT_TRUE(q->ComputeInterpolatedKey(0, key, ip, r));
  // Matrices are compared instead of components because a quaternion and its negative describe the
  // same rotation.
  ExpectMatrixNear(qa.ToMatrix3D(), r.ToMatrix3D());  // key A, not its conjugate
  ASSERT_TRUE(q->ComputeInterpolatedKey(1, key, ip, r));
  ExpectMatrixNear(qb.ToMatrix3D(), r.ToMatrix3D());
  q->Free();
  TMeshInterpolatorDef* mesh = TMeshInterpolatorDef::Create();
  mesh->AddKey(0, nullptr, TInterpolationType::Linear);
  mesh->AddKey(1, nullptr, TInterpolationType::Linear);
  TPoint3DArray out;
  // Keys without a mesh can be added. The error appears only when a value between them is
  // requested.
  EXPECT_THROW(mesh->ComputeInterpolatedKey(0.5f, key, ip, out), Exception);
  mesh->Free();
}

TEST(AnimationDefTest, JsonOfStagesAndTracksRoundTrips) {
  auto o = ParseObject(Q(
      "{'Armatures':[{'Id':'arm','Root':{'Id':'hip'}}],'Children':[{'Type':'Korvane.DefTypes.TTransformDef','Id':'Hip'},"
      "{'Type':'Korvane.DefTypes.TTransformDef','Id':'Node'}],"
      "'Animations':[{'Id':'walk','Stages':[{'Id':'s1','Reference':'hip','Interpolators':["
      "{'Type':'TPoint3DInterpolatorDef','Id':'p','Duration':2,'Loop':true,'Path':'Position.Point','Keys':["
      "{'Key':0,'Interpolation':0,'Value':'0 0 0'},{'Key':1,'Interpolation':10,'Value':'1 2 3'}]}]},"
      "{'Id':'s2','Reference':'#node','Interpolators':[{'Type':'Korvane.DefTypes.TVector3DInterpolatorDef','Id':'v',"
      "'Duration':1.25,'Path':'RotationAngle.Vector'}]}]}]}"));
  TModelDef* model = TModelDef::Create();
  // The document holds a joint "hip" and a transform "Hip", which differ only in case. This makes
  // the lookup of the stage's reference depend on joints being preferred.
  model->FromJSON(o.get());
  TAnimationDef* walk = model->FindAnimationById("walk");
  ASSERT_NE(nullptr, walk);
  // The JSON gives no frame rate, so 60 is the default. The frame count remains 0 because loading
  // does not prepare the animation.
  EXPECT_EQ(60, walk->FrameRate());
  EXPECT_EQ(0, walk->FrameCount());
  TAnimationStageDef* s1 = walk->FindStageById("s1");
  EXPECT_EQ(model->FindJointById("hip"), s1->Reference());  // the joint, not the transform "Hip"
  // The reference was written as "#node" and still finds "Node": the leading # is dropped and case
  // is ignored.
  EXPECT_EQ(model->FindChildById("Node", true), walk->FindStageById("s2")->Reference());
  // The longest track counts: 2 s against 1.25 s in the second stage. At 60 frames per second this
  // gives 120 frames.
  EXPECT_EQ(2.0, walk->GetDurationInSeconds());
  EXPECT_EQ(2000, walk->GetDurationInMilliseconds());
  EXPECT_EQ(120, walk->ComputeFrameCount());

  auto written = walk->ToJSON();
  // The frame rate is not written. Member order is part of the expectation here and in the two
  // lists below, where a track has "Type" twice.
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Stages"}), MemberNames(written.get()));
  auto* stage = dynamic_cast<const TJSONObject*>(dynamic_cast<const TJSONArray*>(written->GetValue("Stages"))->Items(0));
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Animation", "Reference", "Interpolators"}), MemberNames(stage));
  auto* track =
      dynamic_cast<const TJSONObject*>(dynamic_cast<const TJSONArray*>(stage->GetValue("Interpolators"))->Items(0));
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Type", "Stage", "Duration", "Loop", "Path", "Keys"}),
            MemberNames(track));
  EXPECT_EQ("Korvane.DefTypes.TPoint3DInterpolatorDef", track->GetValue("Type")->Value());
  const std::string text = written->ToJSON();
  // The copy is read against the same model, because its stages name nodes by id and these can be
  // found only there.
  TAnimationDef* again = TAnimationDef::Create(model);
  again->FromJSON(model, ParseObject(text).get());
  // Comparing the text of the second writing with that of the first reveals anything that is lost
  // or reordered while reading.
  EXPECT_EQ(text, again->ToJSON()->ToJSON());
  // The copy goes before the model, whose nodes its stages refer to.
  again->Free();
  model->Free();
}

TEST(AnimationDefTest, HostileStagesAndTracksFailCleanly) {
  // A stage list that must be refused, with part of the expected message. The value 1e39 exceeds
  // the range of a Single and would turn into infinity, and 11 is the first interpolation refused
  // here, as 10 loads in the round trip test.
  struct TCase {
    const char* Stages;
    const char* Message;
  };
  const TCase cases[] = {
      {"[{'Id':'a','Reference':'n'},{'Id':'a','Reference':'n'}]", "TAnimationDef: Stage with id a already exists"},
      {"[{'Id':'a','Reference':'n','Interpolators':[{'Type':'TFooDef'}]}]",
       "failed to load animation stage a - invalid interpolator type found: TFooDef"},
      {"[{'Id':'a','Reference':'n','Interpolators':[{'Type':'TPoint3DInterpolatorDef','Path':3}]}]",
       "property path value not found"},
      {"[{'Id':'a','Reference':'n','Interpolators':[{'Type':'TPoint3DInterpolatorDef','Path':'p','Keys':[{'Key':0}]}]}]",
       "key interpolation method not found"},
      {"[{'Id':'a','Reference':'n','Interpolators':[{'Type':'TPoint3DInterpolatorDef','Path':'p','Keys':[{'Key':0,"
       "'Interpolation':11,'Value':'0 0 0'}]}]}]",
       "invalid interpolation 11"},
      {"[{'Id':'a','Reference':'n','Interpolators':[{'Type':'TPoint3DInterpolatorDef','Path':'p','Keys':[{'Key':0,"
       "'Interpolation':0,'Value':'1e39 0 0'}]}]}]",
       "non-finite"},
      {"[{'Id':'a','Reference':'n','Interpolators':[{'Type':'TPoint3DInterpolatorDef','Path':'p','Duration':1e39}]}]",
       "non-finite"},
      {"[{'Id':'a','Reference':'missing'}]", "transform with id \"missing\" not found"},
  };
  for (const TCase& c : cases) {
    // A new model for each case, freed after the exception. A load that stops halfway must
    // therefore leave a model that can still be destroyed.
    TModelDef* model = TModelDef::Create();
    try {
      model->FromJSON(ParseObject(Q(Format("{'Children':[{'Type':'Korvane.DefTypes.TTransformDef','Id':'n'}],"
                                           "'Animations':[{'Id':'x','Stages':%s}]}",
                                           {c.Stages})))
                          .get());
      // Non-fatal, so the model is still freed if the load unexpectedly succeeds.
      ADD_FAILURE() << c.Stages;
    } catch (const Exception& E) {
      EXPECT_NE(std::string::npos, E.Message().find(c.Message)) << E.Message();
    }
    model->Free();
  }
}

TEST(AnimationDefTest, FrameCountsAreCeilingsOverSingleDurations) {
  // The product of duration and rate is rounded up. The Single nearest to 1.1 is slightly larger
  // than 1.1, so at 60 per second it gives just over 66 and therefore 67 frames, and at 30 per
  // second 34. A half second gives exactly 30, and 1e30 is cut to the maximum.
  struct TCase {
    Single Duration;
    Integer Rate;
    Integer Frames;
  };
  // A negative duration plays backwards over its magnitude: it counts as 1 s.
  for (const TCase& c : {TCase{1.1f, 60, 67}, TCase{1.1f, 30, 34}, TCase{0.5f, 60, 30}, TCase{-1, 60, 60},
                         TCase{1e30f, 60, MaxAnimationFrameCount}}) {
    TAnimationDef* a = TAnimationDef::Create(nullptr);
    TAnimationStageDef* s = TAnimationStageDef::Create(a);
    auto* t = TPoint3DInterpolatorDef::Create(s);
    t->SetDuration(c.Duration);
    s->AddInterpolator(t);
    a->AddStage(s);
    a->SetFrameRate(c.Rate);
    // Computes the frame count from the tracks and the rate, so both must be set before it.
    a->PrepareAnimationData();
    EXPECT_EQ(c.Frames, a->FrameCount()) << c.Duration << " s at " << c.Rate;
    a->Free();
  }
}

// A caching player of the test: the steps of the animation library's one.
class TTestCaching : public TCustomAnimationCaching {
  KORVANE_CLASS(TTestCaching, TCustomAnimationCaching)
 public:
  TTestCaching(TModelDef* AModel, TAnimationCachingFlags AFlags) : TCustomAnimationCaching(AFlags), FModel(AModel) {}
  // Prepares the animation first, because the stores are sized by its frame count. Then each frame
  // walks the meshes, puts that frame's positions into the mesh and copies them into its store.
  // FinalizeCaching also runs when positions were not requested, so the animation does not stay in
  // a half-started state.
  void Execute(TAnimationDef* AAnimDef) override {
    AAnimDef->PrepareAnimationData();
    if (FFlags.Contains(TAnimationCachingFlag::VertexPosition)) {
      AAnimDef->InitializeCaching(FModel);
      for (Integer f = 0; f < AAnimDef->FrameCount(); ++f)
        FModel->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
          auto* mesh = dynamic_cast<TMeshDef*>(AChild);
          // The store is null for a node that is no mesh or for which StartCaching offers none.
          // Such nodes are passed over.
          if (TAnimationBuffer* store = mesh ? AAnimDef->StartCaching(mesh) : nullptr) {
            // Vertex v of frame f becomes (f, v, 0), which lets a test tell from the bytes which
            // frame and vertex it got. The mesh's own vertices are overwritten, so after the run
            // they hold the last frame.
            for (Integer v = 0; v < mesh->VertexSource()->Length(); ++v)
              mesh->VertexSource()->SetVertices(v, {static_cast<Single>(f), static_cast<Single>(v), 0});
            AAnimDef->CacheFrame(store, mesh->VertexSource(), mesh->IndexSource(), Flags());
            // The state turns to Cached once the last frame is in, and only then is the store
            // closed.
            if (AAnimDef->BufferingState() == TAnimationBufferingState::Cached) AAnimDef->StopCaching(store);
          }
          return true;
        });
    }
    AAnimDef->FinalizeCaching();
    ++Runs;
  }
  // Shared by all instances, as the model creates the player itself and a test never sees the
  // object. A test that counts runs must reset it first.
  static inline int Runs = 0;

 private:
  TModelDef* FModel;
};
KORVANE_IMPLEMENT_CLASS(TTestCaching, "Korvane.Test.Defs")

TMeshDef* AddMesh(TTransformDef* AParent, const char* AId, Integer AVertices) {
  TMeshDef* m = TMeshDef::Create(AParent);
  m->SetId(AId);
  // The vertices carry normals besides positions. This is what makes the size of a frame that
  // stores only positions worth checking.
  m->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
  m->VertexSource()->SetLength(AVertices);
  m->CreateIndexSource(TIndexFormat::UInt32);
  // The one triangle uses vertices 0 to 2, so callers must ask for at least three vertices.
  m->AddIndices(std::vector<UInt32>{0, 1, 2}, 0, 3, 0);
  AParent->AddChild(m);
  return m;
}

// A model with meshes a and b below the root, c below b, and one more mesh under a plain
// transform. It has one animation with a single short track. Freeing the model is the only
// cleanup, so tests must not free its parts.
struct TCachedModel {
  TModelDef* Model = TModelDef::Create();
  TMeshDef *A, *B, *C;
  TAnimationDef* Anim;
  TCachedModel() {
    A = AddMesh(Model, "a", 100);
    B = AddMesh(Model, "b", 3);
    C = AddMesh(B, "c", 3);
    TTransformDef* other = TTransformDef::Create(Model);
    Model->AddChild(other);
    AddMesh(other, "hidden", 3);  // below a node that is no mesh
    Anim = Model->AddEmptyAnimation("walk");
    TAnimationStageDef* s = TAnimationStageDef::Create(Anim);
    auto* t = TPoint3DInterpolatorDef::Create(s);
    // 0.04 * 60 = 2.4 and 0.04 * 120 = 4.8, both rounded up. The two rates thus need stores of
    // different size, which the tests about rate changes rely on.
    t->SetDuration(0.04f);  // 3 frames at 60 per second, 5 at 120
    s->AddInterpolator(t);
    Anim->AddStage(s);
  }
  ~TCachedModel() { Model->Free(); }
};

using FrameCacheTest = DefTest::TMemoryBuffersTest;

TEST_F(FrameCacheTest, StateMachineOfOneStore) {
  TCachedModel m;
  TAnimationDef* a = m.Anim;
  EXPECT_EQ(nullptr, a->GetNextCacheFrame(m.A, 0));  // not Ready
  // Must precede InitializeCaching, which needs the frame count to size the stores.
  a->PrepareAnimationData();
  ASSERT_EQ(3, a->FrameCount());
  a->InitializeCaching(m.Model);
  EXPECT_EQ(TAnimationBufferingState::Started, a->BufferingState());
  // The mesh "hidden" has no store either: the search does not pass through a node that is not a
  // mesh.
  EXPECT_EQ(3, a->Buffers()->Count());  // a, b, c; none for the root
  TAnimationBuffer* store = a->StartCaching(m.A);
  ASSERT_NE(nullptr, store);
  EXPECT_TRUE(m.A->IsStatic());
  // With three frames the third call completes the store. The fourth finds it full and adds
  // nothing, so the count below stays at 3.
  const TAnimationBufferingState expected[] = {TAnimationBufferingState::Caching, TAnimationBufferingState::Caching,
                                               TAnimationBufferingState::Cached, TAnimationBufferingState::Cached};
  for (const TAnimationBufferingState s : expected) {
    a->CacheFrame(store, m.A->VertexSource(), m.A->IndexSource(), {TAnimationCachingFlag::VertexPosition});
    EXPECT_EQ(s, a->BufferingState());
  }
  EXPECT_EQ(3, store->BufferedFrames());
  // Positions only: 12 bytes a vertex in the frame's Vertex buffer.
  EXPECT_EQ(1200u, store->Frames()[0]->GetComponent(TMeshBufferComponent::Vertex)->Data().size());
  // Ends the run. From here on StartCaching refuses a store and GetNextCacheFrame begins to
  // deliver frames, the reverse of the situation at the start.
  a->FinalizeCaching();
  EXPECT_EQ(nullptr, a->StartCaching(m.A));
  EXPECT_EQ(store->Frames()[2], a->GetNextCacheFrame(m.A, 2));
  EXPECT_EQ(store->Frames()[0], a->GetNextCacheFrame(m.A, 3));  // wraps
  // Negative indices do not wrap to the end: -1 gives the first frame and not the last.
  EXPECT_EQ(store->Frames()[0], a->GetNextCacheFrame(m.A, -1));
  EXPECT_EQ(nullptr, a->GetNextCacheFrame(m.Model, 0));
  // The frame follows the mesh's current buffer object.
  EXPECT_EQ(m.A->BufferObject(), a->GetNextCacheFrame(m.A, 1)->StaticBuffer());
  m.A->UpdateMeshBuffer();
  EXPECT_EQ(m.A->BufferObject(), a->GetNextCacheFrame(m.A, 1)->StaticBuffer());
  // Without this check the two comparisons before it would also hold if both sides were null.
  EXPECT_NE(nullptr, m.A->BufferObject());
}

TEST_F(FrameCacheTest, CompressedFramesAndStoreSizes) {
  TCachedModel m;
  m.Anim->PrepareAnimationData();
  // Caching may start at a mesh instead of the model. That mesh then gets a store itself, whereas
  // the root model in the previous test got none.
  m.Anim->InitializeCaching(m.A);
  TAnimationBuffer* store = m.Anim->StartCaching(m.A);
  m.Anim->CacheFrame(store, m.A->VertexSource(), m.A->IndexSource(),
                     {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition});
  TMemoryStream* packed = dynamic_cast<TMemoryStream*>(store->Frames()[0]->GetCompressed(TMeshBufferComponent::Vertex));
  ASSERT_NE(nullptr, packed);
  // Decompression reads from the current position, so the stream has to be rewound first. The 1200
  // bytes are 100 vertices of three 4-byte floats.
  packed->SetPosition(0);
  EXPECT_EQ(1200, TAnimationFrameCompression::Decompress(packed, 1200)->Size());
  // Without the VertexPosition flag the whole mesh is stored, which is why the next check asks
  // about all components and not just the vertices.
  m.Anim->CacheFrame(store, m.A->VertexSource(), m.A->IndexSource(), {TAnimationCachingFlag::Compressed});
  EXPECT_TRUE(store->Frames()[1]->GetIsCompressed(TMeshBufferComponent::All));
  // The same count keeps the frames, another count empties them.
  store->SetFrameCount(3);
  // The two frames cached above are still there, so setting an unchanged count must not rebuild
  // the store.
  EXPECT_EQ(2, store->BufferedFrames());
  store->SetFrameCount(4);
  EXPECT_EQ(0, store->BufferedFrames());
  EXPECT_EQ(4, store->Frames().Count());
  // Emptying a frame also has to drop its compressed data, or old contents would pass for a new
  // frame.
  EXPECT_FALSE(store->Frames()[0]->GetIsCompressed(TMeshBufferComponent::Vertex));
}

TEST_F(FrameCacheTest, ModelCachesThroughTheRegisteredPlayerAndAgainAfterARateChange) {
  TCachedModel m;
  // The registered player is a global that other tests share. It is saved here and put back in the
  // last line of the test.
  TAnimationCachingClass previous = AnimationCachingClass;
  AnimationCachingClass = nullptr;
  m.Model->CacheAnimations({}, DefaultAnimationCaching, nullptr);  // logs, does nothing
  EXPECT_FALSE(m.Anim->IsCached());
  // The factory the model calls for each animation it wants to cache. The unnamed third argument
  // is the object handed to CacheAnimations, which is null in this test.
  AnimationCachingClass = [](TModelDef* ADef, TAnimationCachingFlags AFlags, TObject*) -> TCustomAnimationCaching* {
    return TTestCaching::Create(ADef, AFlags);
  };
  TTestCaching::Runs = 0;
  TAnimationDef* other = m.Model->AddEmptyAnimation("run");
  // The list of names restricts the run to "walk", so the player runs once and "run" stays
  // uncached.
  m.Model->CacheAnimations({"walk"}, DefaultAnimationCaching, nullptr);
  EXPECT_EQ(1, TTestCaching::Runs);
  EXPECT_TRUE(m.Anim->IsCached() && m.Anim->IsCacheable());
  EXPECT_FALSE(other->IsCached());
  // An empty list means all animations, but those already cached are skipped, so the counter rises
  // by one and not by two.
  m.Model->CacheAnimations({}, DefaultAnimationCaching, nullptr);  // only "run" is left
  EXPECT_EQ(2, TTestCaching::Runs);
  TMeshBufferObject* frame = m.Anim->GetNextCacheFrame(m.C, 1);
  ASSERT_NE(nullptr, frame);
  // Three vertices of 12 bytes. The loop below rebuilds the positions the player wrote for frame
  // 1, that is (1, v, 0), as raw floats.
  TBytes expected(36);
  for (int v = 0; v < 3; ++v) {
    const Single p[3] = {1, static_cast<Single>(v), 0};
    std::memcpy(expected.data() + v * 12, p, 12);
  }
  EXPECT_EQ(expected, frame->GetComponent(TMeshBufferComponent::Vertex)->Data());
  // A new frame rate drops the frames: the animation caches again, reusing
  // its stores.
  m.Anim->SetFrameRate(120);
  EXPECT_FALSE(m.Anim->IsCached());
  EXPECT_EQ(nullptr, m.Anim->GetNextCacheFrame(m.C, 1));
  // "run" has kept its frames, so only "walk" is cached again and the counter goes from 2 to 3.
  // The new rate gives 5 frames instead of 3.
  m.Model->CacheAnimations({}, DefaultAnimationCaching, nullptr);
  EXPECT_EQ(3, TTestCaching::Runs);
  EXPECT_EQ(5, m.Anim->FrameCount());
  EXPECT_EQ(TAnimationBufferingState::Ready, m.Anim->BufferingState());
  // Cache does not accept a model as its argument and reports this with EInvalidCast.
  EXPECT_THROW(m.Anim->Cache(m.Model), EInvalidCast);
  AnimationCachingClass = previous;
}

TEST_F(FrameCacheTest, CachingOnAWorkerQueuesUploadsAndDrawingDoesNotWait) {
  TCachedModel m;
  m.Anim->PrepareAnimationData();
  m.Anim->InitializeCaching(m.B);
  TAnimationBuffer* store = m.Anim->StartCaching(m.B);
  // Buffers are to be filled on the main thread, so CacheFrame called from this worker may only
  // queue the upload.
  std::thread worker([&] {
    m.Anim->CacheFrame(store, m.B->VertexSource(), m.B->IndexSource(), DefaultAnimationCaching);
    // While a run holds the monitor, drawing gets none at once.
    EXPECT_EQ(nullptr, m.Anim->GetNextCacheFrame(m.B, 0));
  });
  worker.join();
  // The upload waits for the main thread.
  EXPECT_TRUE(store->Frames()[0]->GetComponent(TMeshBufferComponent::Vertex)->Data().empty());
  // Runs the queued calls on this thread. It follows the join, so the worker's upload is already
  // in the queue, and the 36 bytes of b's three vertices arrive.
  CheckSynchronize();
  EXPECT_EQ(36u, store->Frames()[0]->GetComponent(TMeshBufferComponent::Vertex)->Data().size());
}

TEST_F(FrameCacheTest, AFrameRateChangeWaitsForACachingRunUnderWay) {
  // Runs hold the animation's lock as TAnimationDef::Cache does; another
  // thread keeps changing the frame rate. No run may see its stores
  // resized (or freed) under it.
  TCachedModel m;
  const TAnimationCachingFlags flags{TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed};
  // Written by this thread and read by the other, hence atomic.
  std::atomic<bool> running{true};
  std::thread rates([&] {
    // Alternating between 60 and 120 switches the frame count between 3 and 5, so a change that
    // slipped into a run would resize the stores.
    for (int i = 0; running; ++i) m.Anim->SetFrameRate(i % 2 ? 120 : 60);
  });
  for (int run = 0; run < 200; ++run) {
    // The lock is taken before the preparation, so that the frame count, the stores and the frames
    // written into them belong to the same rate. Taken later, a change could fall between
    // computing the count and sizing the stores.
    TMonitor::Enter(m.Anim);
    m.Anim->PrepareAnimationData();
    m.Anim->InitializeCaching(m.B);
    TAnimationBuffer* store = m.Anim->StartCaching(m.B);
    ASSERT_NE(nullptr, store);
    const Integer frames = store->Frames().Count();
    EXPECT_EQ(m.Anim->FrameCount(), frames);
    for (Integer f = 0; f < frames; ++f) m.Anim->CacheFrame(store, m.B->VertexSource(), m.B->IndexSource(), flags);
    // Counted again after the frames were cached, since a resize during the loop would show up
    // here.
    EXPECT_EQ(frames, store->Frames().Count());
    EXPECT_EQ(frames, store->BufferedFrames());
    EXPECT_EQ(TAnimationBufferingState::Cached, m.Anim->BufferingState());
    // Releases the lock between runs, which gives the other thread its chance to change the rate.
    TMonitor::Exit(m.Anim);
  }
  // Must come before the join, because the other thread loops until it sees the flag cleared.
  running = false;
  rates.join();
}

TEST(UnifyTest, SeparateTracksBecomeOneMatrixTrack) {
  TAnimationDef* a = TAnimationDef::Create(nullptr);
  TTransformDef* node = TTransformDef::Create();
  // The node's own transform is the base that the merged keys are multiplied with, so its offset
  // of 10 on z must appear in the results.
  node->SetTransform(TMatrix3D::CreateTranslation({0, 0, 10}));
  TAnimationStageDef* s = TAnimationStageDef::Create(a);
  s->SetId("stage");
  s->SetReference(node);
  a->AddStage(s);
  auto* position = TPoint3DInterpolatorDef::Create(s);
  position->SetPath("Position.Point");
  position->SetDuration(0.5f);
  position->AddKey(0, {1, 0, 0}, TInterpolationType::Linear);
  position->AddKey(0.6f, {2, 0, 0}, TInterpolationType::Cubic);
  position->AddKey(1, {3, 0, 0}, TInterpolationType::Linear);
  auto* rotation = TQuaternion3DInterpolatorDef::Create(s);
  rotation->SetPath("Quaternion");
  rotation->SetDuration(0.8f);
  rotation->AddKey(0, TQuaternion3D::Identity(), TInterpolationType::Linear);
  rotation->AddKey(0.5f, TQuaternion3D::Create({0, 0, 1}, 1), TInterpolationType::Back);
  rotation->AddKey(1, TQuaternion3D::Identity(), TInterpolationType::Linear);
  auto* scale = TPoint3DInterpolatorDef::Create(s);
  scale->SetPath("Scale.Point");
  scale->SetDuration(0.25f);
  scale->AddKey(0, {1, 1, 1}, TInterpolationType::Linear);
  scale->AddKey(1, {3, 3, 3}, TInterpolationType::Linear);
  // A track whose path is no part of a transform. It must survive the merge untouched.
  auto* other = TPoint3DInterpolatorDef::Create(s);
  other->SetPath("Color");
  for (TCustomDef* t : {static_cast<TCustomDef*>(other), static_cast<TCustomDef*>(position),
                        static_cast<TCustomDef*>(rotation), static_cast<TCustomDef*>(scale)})
    s->AddInterpolator(t);
  // The callback sees each merged key once, so three calls stand for three keys.
  int calls = 0;
  a->UnifyInterpolators({}, [&](TAnimationStageDef* AStage, Single&, TMatrix3D&, TInterpolationType&) {
    EXPECT_EQ(s, AStage);
    ++calls;
  });
  EXPECT_EQ(3, calls);
  ASSERT_EQ(2, s->Interpolators().Count());  // "Color" stays, the merged track
  EXPECT_EQ(other, s->Interpolators()[0]);
  auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(s->Interpolators()[1]);
  ASSERT_NE(nullptr, merged);
  EXPECT_EQ("stage_transform_merged_4", merged->Id());
  EXPECT_EQ(0.8f, merged->Duration());  // the longest track's, below a second too
  ASSERT_EQ(3, merged->KeyCount());
  // Key 1: rotation at 0.5 and position at 0.6 give 0.6, the scale's (sampled
  // at 0.5) interpolation last.
  EXPECT_FLOAT_EQ(0.6f, merged->KeyTime(1));
  EXPECT_EQ(TInterpolationType::Linear, merged->Keys(1)->Interpolation);
  // The scale at 0.5 is 1 + 0.5 * (3 - 1) = 2, while position and rotation use their second keys
  // as they are. The order is scale, rotation, translation and then the node's transform. Another
  // order would move or stretch the offset.
  const TMatrix3D expected1 = TMatrix3D::CreateScaling({2, 2, 2}) * TQuaternion3D::Create({0, 0, 1}, 1).ToMatrix3D() *
                              TMatrix3D::CreateTranslation({2, 0, 0}) * node->Transform();
  ExpectMatrixNear(expected1, merged->Keys(1)->Value);
  // The stage only refers to the node, so it is freed apart from the animation.
  node->Free();
  a->Free();
}

TEST(UnifyTest, BaseTransformFlagsLeadTrackOfOneKeyAndDurations) {
  TAnimationDef* a = TAnimationDef::Create(nullptr);
  TTransformDef* node = TTransformDef::Create();
  node->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
  // Builds a stage with one position track whose keys lie at 0, 1 and so on.
  auto stage = [&](TKeyUnifyFlags AFlags, std::vector<TPoint3D> AKeys, Single ADuration) {
    TAnimationStageDef* s = TAnimationStageDef::Create(a);
    // The count of stages already added makes the ids s0, s1 and s2. They must differ, because an
    // animation refuses a second stage with the same id.
    s->SetId("s" + std::to_string(a->Stages()->Count()));
    s->SetReference(node);
    s->SetKeyUnifyFlags(AFlags);
    auto* p = TPoint3DInterpolatorDef::Create(s);
    p->SetPath("Position.Point");
    p->SetDuration(ADuration);
    for (size_t i = 0; i < AKeys.size(); ++i) p->AddKey(static_cast<Single>(i), AKeys[i], TInterpolationType::Linear);
    s->AddInterpolator(p);
    if (AKeys.size() == 1) {  // a lead of one key samples the others at 0
      auto* sc = TPoint3DInterpolatorDef::Create(s);
      sc->SetPath("Scale.Point");
      sc->AddKey(0, {2, 2, 2}, TInterpolationType::Linear);
      sc->AddKey(1, {4, 4, 4}, TInterpolationType::Linear);
      s->AddInterpolator(sc);
    }
    a->AddStage(s);
    return s;
  };
  // The first key equals the node's translation of 1, so this flag makes the base the identity and
  // the second key stays at 5. The plain stage has the same keys without the flag and gets 5 + 1 =
  // 6.
  TAnimationStageDef* equal = stage({TKeyUnifyFlag::EqualBaseTransformCheck}, {{1, 0, 0}, {5, 0, 0}}, 3);
  TAnimationStageDef* plain = stage({}, {{1, 0, 0}, {5, 0, 0}}, 2);
  // With this flag the key is taken as it is: x stays 1, where adding the node's translation would
  // give 2. The scale comes from the other track at time 0, which is 2.
  TAnimationStageDef* absolute = stage({TKeyUnifyFlag::AbsoluteKeyTransform}, {{1, 0, 0}}, 0.5f);
  // The empty list takes in all three stages, and the callback may be null.
  a->UnifyInterpolators({}, nullptr);
  auto merged = [](TAnimationStageDef* S) {
    // The merged track is appended, so it is the last one in the stage.
    return dynamic_cast<TTransformationInterpolatorDef*>(S->Interpolators()[S->Interpolators().Count() - 1]);
  };
  ExpectMatrixNear(TMatrix3D::CreateTranslation({5, 0, 0}), merged(equal)->Keys(1)->Value);  // base identity
  ExpectMatrixNear(TMatrix3D::CreateTranslation({6, 0, 0}), merged(plain)->Keys(1)->Value);
  EXPECT_EQ(3.0f, merged(equal)->Duration());
  EXPECT_EQ(2.0f, merged(plain)->Duration());
  // The number of merged keys follows the leading track, so its single key gives one result
  // although the scale track has two keys.
  ASSERT_EQ(1, merged(absolute)->KeyCount());
  ExpectMatrixNear(TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({1, 0, 0}),
                   merged(absolute)->Keys(0)->Value);
  node->Free();
  a->Free();
}

TEST(UnifyTest, MergedDurationIsTheLongestComponentTrackAndOneOnlyWithoutAPositiveOne) {
  // The expected duration is the maximum over the tracks that feed the transform. A position track
  // replaced by a later one still counts, so 0.6 wins over 0.3, while a "Color" track of 5 s is
  // ignored. With 0 and -2 there is no positive duration, and 1 is used.
  const struct {
    const char* What;
    std::vector<std::pair<const char*, Single>> Tracks;  // path, duration, in stage order
    Single Duration;
  } cases[] = {
      {"below a second", {{"Position.Point", 0.5f}, {"RotationAngle.Point", 0.8f}}, 0.8f},
      {"a replaced track counts", {{"Position.Point", 0.6f}, {"Position.Point", 0.3f}}, 0.6f},
      {"other tracks do not", {{"Color", 5.0f}, {"Position.Point", 0.5f}}, 0.5f},
      {"none positive", {{"Position.Point", 0.0f}, {"Scale.Point", -2.0f}}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TAnimationDef* a = TAnimationDef::Create(nullptr);
    // The stage is given no reference, so the merge also has to work without a node to take a base
    // transform from.
    TAnimationStageDef* s = TAnimationStageDef::Create(a);
    s->SetId("s");
    a->AddStage(s);
    for (const auto& [path, duration] : c.Tracks) {
      auto* t = TPoint3DInterpolatorDef::Create(s);
      t->SetPath(path);
      t->SetDuration(duration);
      t->AddKey(0, {1, 1, 1}, TInterpolationType::Linear);
      t->AddKey(1, {2, 2, 2}, TInterpolationType::Linear);
      s->AddInterpolator(t);
    }
    a->UnifyInterpolators({}, nullptr);
    auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(s->Interpolators()[s->Interpolators().Count() - 1]);
    ASSERT_NE(nullptr, merged);
    // Exact equality is intended, as the duration is picked from the tracks or set to 1 and not
    // the result of arithmetic.
    EXPECT_EQ(c.Duration, merged->Duration());
    a->Free();
  }
}

}  // namespace
