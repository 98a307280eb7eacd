/*
 * Steps key animations of five value types by hand and checks what they write to a control through
 * a property path. A case fills in keys and elements, calls ResetCaching to put the time line at
 * its start and then ProcessCachingTick, which moves the time, blends the keys around it and
 * writes the result to the elements. A TSkeletonKeyAnimation steps several such animations
 * together. TStandIn plays the control in many cases; others use the framework's meshes, segments
 * and joints, or free objects from a handler in the middle of a step.
 */
#include "lib/animation/Korvane.Animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "EventHandlers.h"
#include "Expect3D.h"
#include "SkeletonFixture.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.Segment.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"

using namespace Korvane;

namespace {

// Holds the last part of a path such as Position.Point. The same class serves as position and as
// rotation of TStandIn, so it offers both a point and a vector.
class TStandInPosition : public TPersistent {
  KORVANE_CLASS(TStandInPosition, TPersistent)
 public:
  TPoint3D Point() const { return FPoint; }
  void SetPoint(TPoint3D AValue) { FPoint = AValue; }
  TVector3D Vector() const { return FVector; }
  void SetVector(TVector3D AValue) { FVector = AValue; }

 private:
  TPoint3D FPoint;
  TVector3D FVector;
};

// A stand-in for a 3D control: the properties key animations write.
class TStandIn : public TFmxObject {
  KORVANE_CLASS(TStandIn, TFmxObject)
 public:
  explicit TStandIn(TComponent* AOwner) : TFmxObject(AOwner) {}
  // The two sub-objects are created without an owner, so the component tree does not free them and
  // it has to be done by hand.
  ~TStandIn() override {
    FPosition->Free();
    FRotation->Free();
  }
  TStandInPosition* Position() const { return FPosition; }
  TStandInPosition* RotationAngle() const { return FRotation; }
  TMatrix3D TransformMatrix() const { return FMatrix; }
  void SetTransformMatrix(TMatrix3D AValue) {
    FMatrix = AValue;
    // Counts calls, not changes, so that writing the same matrix again is noticed too.
    ++MatrixWrites;
  }
  TQuaternion3D Quaternion() const { return FQuaternion; }
  void SetQuaternion(TQuaternion3D AValue) { FQuaternion = AValue; }
  TCoordinateArray Coordinates() const { return FCoordinates; }
  void SetCoordinates(TCoordinateArray AValue) { FCoordinates = std::move(AValue); }
  TCoordinateArray Vertices() const { return {}; }
  // A hidden control's animations stop on their next tick.
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue) { FVisible = AValue; }
  int MatrixWrites = 0;

 private:
  TStandInPosition* FPosition = TStandInPosition::Create();
  TStandInPosition* FRotation = TStandInPosition::Create();
  TMatrix3D FMatrix = TMatrix3D::Identity();
  TQuaternion3D FQuaternion = TQuaternion3D::Identity();
  TCoordinateArray FCoordinates;
  bool FVisible = true;
};

}  // namespace

// Property paths are resolved through these registered names, so a name here and the text of a
// path in the tests must agree.
KORVANE_IMPLEMENT_CLASS(TStandInPosition, "Test", [](TClassBuilder<TStandInPosition>& B) {
  B.Property("Point", &TStandInPosition::Point, &TStandInPosition::SetPoint);
  B.Property("Vector", &TStandInPosition::Vector, &TStandInPosition::SetVector);
})
KORVANE_IMPLEMENT_CLASS(TStandIn, "Test", [](TClassBuilder<TStandIn>& B) {
  // Read-only means that the sub-object cannot be replaced; a path still passes through it to the
  // writable Point or Vector inside.
  B.ReadOnly("Position", &TStandIn::Position);
  B.ReadOnly("RotationAngle", &TStandIn::RotationAngle);
  B.Property("TransformMatrix", &TStandIn::TransformMatrix, &TStandIn::SetTransformMatrix);
  B.Property("Quaternion", &TStandIn::Quaternion, &TStandIn::SetQuaternion);
  B.Property("Coordinates", &TStandIn::Coordinates, &TStandIn::SetCoordinates);
  B.ReadOnly("Vertices", &TStandIn::Vertices);
  B.Property("Visible", &TStandIn::Visible, &TStandIn::SetVisible);
})

namespace {

// FOwner is declared before FTarget because FTarget's initialiser uses it. What a test creates
// with FOwner as owner goes with it at the end, so animations can be left unfreed unless the test
// needs them gone earlier.
class KeyAnimationTest : public ::testing::Test {
 protected:
  // A key animation of one second driving FTarget, keys at 0 and 1.
  template <class A, class V>
  A* Make(const V& AFrom, const V& ATo) {
    A* a = A::Create(FOwner.get());
    a->SetDuration(1);
    // The parent hosts the animation, while the element is the control that has values of its own
    // in the keys. Here both are the same object, but the two are set separately and tests below
    // use one without the other.
    a->SetParent(FTarget);
    a->AddElement(FTarget, true);
    for (auto [time, value] : {std::pair{0.0f, AFrom}, std::pair{1.0f, ATo}}) {
      auto* key = static_cast<typename A::TKeyType*>(a->Keys()->Add());
      key->SetKey(time);
      key->SetValue(FTarget, value);
    }
    // Puts the caching time line at its start. It comes last, when the duration, the elements and
    // the keys it works with are in place.
    a->ResetCaching();
    return a;
  }
  TObjectPtr<TComponent> FOwner{TComponent::Create(nullptr)};
  TStandIn* FTarget = TStandIn::Create(FOwner.get());
};

// The animations last 1 s, so the step in seconds is also the blend factor. The vector keys are
// the identity and a half turn about Z: slerp gives sin 45° = 0.7071 for Z and W, where a linear
// blend would give 0.5. The quaternion keys have lengths 2 and 3, which must not affect the
// result. In the matrices m11 goes from 1 to 3 and gives 2, and m42 from 0 to 8 gives 4.
TEST_F(KeyAnimationTest, EachKindBlendsItsKeys) {
  // Points: linear.
  auto* p = Make<TPoint3DKeyAnimation>(TPoint3D{0, 0, 0}, TPoint3D{2, 4, 6});
  p->ProcessCachingTick(0, 0.25f);
  Korvane::Test::ExpectPoint((TPoint3D{0.5f, 1, 1.5f}), FTarget->Position()->Point(), 1e-6f);
  EXPECT_FLOAT_EQ(0.25f, p->TransitionTime());

  // Vectors: read as quaternions and slerped, not blended linearly.
  auto* v = Make<TVector3DKeyAnimation>(TVector3D{0, 0, 0, 1}, TVector3D{0, 0, 1, 0});
  v->ProcessCachingTick(0, 0.5f);
  const TVector3D mid = FTarget->RotationAngle()->Vector();
  EXPECT_NEAR(0, mid.X, 1e-5f);
  EXPECT_NEAR(0.70710678f, mid.Z, 1e-5f);
  EXPECT_NEAR(0.70710678f, mid.W, 1e-5f);

  // Quaternions: the normalised keys slerped.
  auto* q = Make<TQuaternion3DKeyAnimation>(TQuaternion3D{{0, 0, 0}, 2}, TQuaternion3D{{0, 0, 3}, 0});
  q->ProcessCachingTick(0, 0.5f);
  EXPECT_NEAR(0.70710678f, FTarget->Quaternion().ImagPart.Z, 1e-5f);
  EXPECT_NEAR(0.70710678f, FTarget->Quaternion().RealPart, 1e-5f);

  // Matrices: every entry.
  TMatrix3D to = TMatrix3D::CreateScaling({3, 5, 7}) * TMatrix3D::CreateTranslation({4, 8, 12});
  auto* m = Make<TTransformationKeyAnimation>(TMatrix3D::Identity(), to);
  m->ProcessCachingTick(0, 0.5f);
  const TMatrix3D half = FTarget->TransformMatrix();
  EXPECT_FLOAT_EQ(2, half.m11);
  EXPECT_FLOAT_EQ(3, half.m22);
  EXPECT_FLOAT_EQ(4, half.m42);
  EXPECT_FLOAT_EQ(2, half.m41);
  EXPECT_FLOAT_EQ(1, half.m44);

  // Point arrays: point by point over the shorter key.
  auto* c = Make<TCoordinateKeyAnimation>(TCoordinateArray{{0, 0, 0}, {1, 1, 1}, {9, 9, 9}},
                                          TCoordinateArray{{2, 2, 2}, {3, 3, 3}});
  c->ProcessCachingTick(0, 0.5f);
  // The first key's third point has no partner in the second key and is dropped, so two points are
  // written.
  ASSERT_EQ(2u, FTarget->Coordinates().size());
  Korvane::Test::ExpectPoint((TPoint3D{2, 2, 2}), FTarget->Coordinates()[1], 1e-6f);
}

// Counts writes instead of comparing values, because writing back an unchanged matrix would
// otherwise go unseen. Two keys at 0.5 span no time, and the step lands exactly on them. The last
// two cases have good keys, but the path ends in a property of another type or in none.
TEST_F(KeyAnimationTest, NothingIsWrittenWithoutAPairOfDistinctKeysOrAMatchingProperty) {
  struct TCase {
    const char* Name;
    std::vector<Single> Keys;
    const char* Path;
  } cases[] = {
      {"one key", {0}, "TransformMatrix"},
      {"keys at the same time", {0.5f, 0.5f}, "TransformMatrix"},
      {"point path on a matrix property", {0, 1}, "Position.Point"},
      {"path that does not resolve", {0, 1}, "Position.TransformMatrix"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* m = TTransformationKeyAnimation::Create(FOwner.get());
    m->SetDuration(1);
    m->SetPropertyName(c.Path);
    m->AddElement(FTarget, true);
    for (Single k : c.Keys) {
      auto* key = static_cast<TTransformationKey*>(m->Keys()->Add());
      key->SetKey(k);
      key->SetValue(FTarget, TMatrix3D::CreateScaling({2, 2, 2}));
    }
    // FTarget is shared by the cases, so its counter starts again for each one.
    FTarget->MatrixWrites = 0;
    m->ResetCaching();
    m->ProcessCachingTick(0, 0.5f);
    EXPECT_EQ(0, FTarget->MatrixWrites);
    m->Free();
  }
}

// With no elements listed, the target is the parent's property and the keys use their default
// values. The first tick writes nothing but still moves the time line to 0.5; the second goes on
// to 0.75, hence x = 0.75 * 4 = 3 and not 1.
TEST_F(KeyAnimationTest, WithoutElementsThePlatformResolvedPropertyTakesTheDefaultValues) {
  auto* p = TPoint3DKeyAnimation::Create(FOwner.get());
  p->SetDuration(1);
  for (Single k : {0.0f, 1.0f}) {
    auto* key = static_cast<TPoint3DKey*>(p->Keys()->Add());
    key->SetKey(k);
    key->SetDefaultValue({k * 4, 0, 0});
  }
  // No parent and no elements: nothing.
  p->ResetCaching();
  p->ProcessCachingTick(0, 0.5f);
  EXPECT_EQ(TPoint3D{}, FTarget->Position()->Point());
  p->SetParent(FTarget);
  ASSERT_TRUE(p->FindProperty());
  p->ProcessCachingTick(0, 0.25f);
  Korvane::Test::ExpectPoint((TPoint3D{3, 0, 0}), FTarget->Position()->Point(), 1e-6f);
}

// A step that overshoots stops at the end and drops the rest: 0.8 + 0.4 becomes 1, and with Loop
// it then counts as 0, with no 0.2 carried over. With AutoReverse the following steps go down
// through 0.6 and 0.2 and stop at 0, from where Loop sends the time up again.
TEST_F(KeyAnimationTest, CachingStepsWrapAtTheEndsOfTheTimeLine) {
  struct TCase {
    const char* Name;
    bool Loop, AutoReverse;
    std::vector<Single> Times;  // after steps of 0.4 s over 1 s
  } cases[] = {
      // Reaching Duration wraps to 0 and still evaluates there.
      {"loop", true, false, {0.4f, 0.8f, 0, 0.4f}},
      {"no loop stays at the end", false, false, {0.4f, 0.8f, 1, 1}},
      {"reverse once", false, true, {0.4f, 0.8f, 1, 0.6f, 0.2f, 0, 0}},
      {"loop reversing", true, true, {0.4f, 0.8f, 1, 0.6f, 0.2f, 0, 0.4f}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Going from x = 0 at time 0 to x = 1 at time 1 makes the written x equal to the time, so one
    // list of numbers checks both.
    auto* p = Make<TPoint3DKeyAnimation>(TPoint3D{0, 0, 0}, TPoint3D{1, 0, 0});
    p->SetLoop(c.Loop);
    p->SetAutoReverse(c.AutoReverse);
    int finished = 0;
    p->SetOnFinish([&](TObject*) { ++finished; });
    for (size_t i = 0; i < c.Times.size(); ++i) {
      p->ProcessCachingTick(0, 0.4f);
      EXPECT_NEAR(c.Times[i], p->CurrentTime(), 1e-6f) << i;
      EXPECT_NEAR(c.Times[i], FTarget->Position()->Point().X, 1e-6f) << i;
    }
    // Every step finishes; the caching step never ends the animation.
    EXPECT_EQ(static_cast<int>(c.Times.size()), finished);
    p->Free();
  }
}

// Every tick writes exactly the blend of the first pair of keys around the
// time, each element with its own values (else the default), also after
// values, key times and the elements change between ticks.
TEST_F(KeyAnimationTest, TicksWriteExactlyTheBlendOfTheEnclosingKeys) {
  TStandIn* second = TStandIn::Create(FOwner.get());
  auto* q = TQuaternion3DKeyAnimation::Create(FOwner.get());
  q->SetParent(FTarget);
  q->SetDuration(1);
  q->SetLoop(true);
  q->AddElement(FTarget, true);
  q->AddElement(second, true);
  // The two keys at 0.35 form a pair that spans no time; the animation has to get past it without
  // dividing by zero.
  const std::vector<Single> times = {0, 0.1f, 0.35f, 0.35f, 0.5f, 0.8f, 1};
  for (size_t k = 0; k < times.size(); ++k) {
    auto* key = static_cast<TQuaternion3DKey*>(q->Keys()->Add());
    key->SetKey(times[k]);
    const auto s = static_cast<Single>(k);
    key->SetValue(FTarget, TQuaternion3D::Create({0, 1, 0}, 0.3f * s));
    key->SetDefaultValue(TQuaternion3D::Create({0, 0, 1}, 0.1f * s + 0.05f));
    // The second control has its own values at even keys and falls back to the default at odd
    // ones, so each pair of neighbours mixes the two sources. These values are not of unit length,
    // which brings the normalisation into play.
    if (k % 2 == 0) key->SetValue(second, TQuaternion3D{{0.1f * s, 1, 0.2f}, 0.7f});
  }
  q->ResetCaching();
  // Works the answer out again from the live keys by a plain walk, so it follows the changes made
  // between rounds. Taking the first pair that contains the time matters at 0.35: the pair from
  // 0.1 to 0.35 is met before the pair of equal keys, where the factor would be 0 / 0.
  const auto expected = [&](TComponent* AElement, Single ATime) {
    for (int i = 0; i + 1 < q->Keys()->Count(); ++i) {
      const TQuaternion3DKey* a = q->Key(i);
      const TQuaternion3DKey* b = q->Key(i + 1);
      if (ATime < a->Key() || ATime > b->Key()) continue;
      // Subtracts and divides in Double and narrows once at the end. Rounding at another point
      // could change the last bit, and the comparison below would see it.
      const Single f = static_cast<Single>((static_cast<Double>(ATime) - a->Key()) /
                                           (static_cast<Double>(b->Key()) - a->Key()));
      return Vector3DToQuaternion(QuaternionSlerp(f, QuaternionNormalize(QuaternionToVector3D(a->GetValue(AElement))),
                                                  QuaternionNormalize(QuaternionToVector3D(b->GetValue(AElement)))));
    }
    return TQuaternion3D{};
  };
  // Compares the bytes, so a difference in the last bit or in the sign of a zero counts as well.
  const auto same = [](const TQuaternion3D& A, const TQuaternion3D& B) {
    return std::memcmp(&A, &B, sizeof A) == 0;
  };
  const Single steps[] = {0.05f, 0.2f, 0.013f, 0.3f, 0.17f, 0.4f, 0.29f, 0.11f, 0.37f, 0.23f};
  // Round 0 runs on the keys as built. A change follows each of the rounds 0 to 2, so a later
  // round shows whether the change before it was taken up. The time line is not reset and runs on
  // from round to round.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (Single step : steps) {
      q->ProcessCachingTick(0, step);
      const Single t = q->TransitionTime();
      EXPECT_TRUE(same(expected(FTarget, t), FTarget->Quaternion())) << t;
      EXPECT_TRUE(same(expected(second, t), second->Quaternion())) << t;
    }
    // Changes between ticks are taken up by the next one.
    if (round == 0) q->Key(4)->SetValue(FTarget, TQuaternion3D::Create({1, 0, 0}, 1.2f));
    // Moves key 2 from 0.35 to 0.2. The pair of equal keys is gone, and 0.2 to 0.35 becomes an
    // interval of its own.
    if (round == 1) q->Key(2)->SetKey(0.2f);
    if (round == 2) {
      q->Key(5)->RemoveValue(second);
      q->AddElement(FTarget, false);
    }
  }
  // The freed control leaves the element list by itself, so the tick that follows has FTarget
  // alone to write to.
  second->Free();
  q->ProcessCachingTick(0, 0.1f);
  EXPECT_TRUE(same(expected(FTarget, q->TransitionTime()), FTarget->Quaternion()));
}

// Key times are fractions of the duration and are limited to 1, so the key given at 1.5 arrives at
// 1. The sign of the duration turns into Inverse and its size, 2, into Duration. After loading the
// animation is disabled.
TEST_F(KeyAnimationTest, LoadingKeysFromADefinition) {
  TObjectPtr<TPoint3DInterpolatorDef> def(TPoint3DInterpolatorDef::Create());
  def->SetId("Hip");
  def->SetDuration(-2);
  def->SetLoop(false);
  def->AddKey(0, {1, 0, 0}, TInterpolationType::Cubic);
  def->AddKey(1.5f, {3, 0, 0}, TInterpolationType::Linear);
  auto* p = TPoint3DKeyAnimation::Create(FOwner.get());
  p->AddElement(FTarget, true);
  TLogCapture log;
  p->LoadFromInterpolatorDef(def.get());
  EXPECT_EQ(def.get(), p->Def());
  EXPECT_EQ("Hip", p->QualifiedName());
  EXPECT_EQ("Hip", p->Name());
  // A negative duration plays backwards over its magnitude.
  EXPECT_EQ(2.0f, p->Duration());
  EXPECT_TRUE(p->Inverse());
  EXPECT_FALSE(p->Loop());
  EXPECT_FALSE(p->Enabled());
  ASSERT_EQ(2, p->Keys()->Count());
  EXPECT_EQ(1.0f, p->Keys()->Keys(1)->Key());
  EXPECT_EQ((TPoint3D{3, 0, 0}), static_cast<TPoint3DKey*>(p->Keys()->Keys(1))->GetValue(FTarget));
  EXPECT_TRUE(log.Lines().empty());

  // Again: one warning, only the second set of keys.
  def->AddKey(1, {5, 0, 0}, TInterpolationType::Linear);
  // The definition holds three keys by now. If the two from the first load were kept, there would
  // be five.
  p->LoadFromInterpolatorDef(def.get());
  EXPECT_EQ(std::vector<std::string>{"<WARNING> Keys already filled in Hip - clearing now"}, log.Lines());
  EXPECT_EQ(3, p->Keys()->Count());

  // Backwards: the caching time line runs from the end.
  p->ResetCaching();
  p->ProcessCachingTick(0, 0.5f);
  // The backward line starts at its far end, 2 s, and half a second takes it to 1.5.
  EXPECT_NEAR(1.5f, p->CurrentTime(), 1e-6f);

  TObjectPtr<TMeshInterpolatorDef> other(TMeshInterpolatorDef::Create());
  // A definition of another kind raises and a null one is ignored; after both, the animation still
  // has its first definition.
  EXPECT_THROW(p->LoadFromInterpolatorDef(other.get()), EInvalidCast);
  p->LoadFromInterpolatorDef(nullptr);
  EXPECT_EQ(def.get(), p->Def());
}

TEST_F(KeyAnimationTest, TransformMultipliesMatrixKeysAndOtherKindsRaise) {
  auto* m = Make<TTransformationKeyAnimation>(TMatrix3D::Identity(), TMatrix3D::CreateTranslation({1, 0, 0}));
  static_cast<TTransformationKey*>(m->Keys()->Keys(0))->SetDefaultValue(TMatrix3D::Identity());
  m->Transform(TMatrix3D::CreateScaling({2, 2, 2}));
  auto* k1 = static_cast<TTransformationKey*>(m->Keys()->Keys(1));
  // The key's matrix comes first in the product: a translation of 1 followed by scaling by 2 gives
  // m41 = 2. With the factors swapped m41 would stay 1.
  EXPECT_FLOAT_EQ(2, k1->GetValue(FTarget).m41);
  EXPECT_FLOAT_EQ(2, k1->GetValue(FTarget).m11);
  EXPECT_FLOAT_EQ(2, static_cast<TTransformationKey*>(m->Keys()->Keys(0))->GetDefaultValue().m22);
  // A key without values falls back to the identity.
  auto* empty = static_cast<TTransformationKey*>(m->Keys()->Add());
  EXPECT_FLOAT_EQ(1, empty->GetValue(FTarget).m33);

  struct TCase {
    TPropertyKeyAnimation* Animation;
    const char* Message;
  } cases[] = {
      {TPoint3DKeyAnimation::Create(FOwner.get()), "TPoint3DKeyAnimation.Transform not supported yet"},
      {TVector3DKeyAnimation::Create(FOwner.get()), "TVector3DKeyAnimation.Transform not supported yet"},
      {TQuaternion3DKeyAnimation::Create(FOwner.get()), "TQuaternion3DKeyAnimation.Transform not supported yet"},
      {TCoordinateKeyAnimation::Create(FOwner.get()), "TCoordinateKeyAnimation.Transform not supported yet"},
  };
  for (const TCase& c : cases) {
    try {
      c.Animation->Transform(TMatrix3D::Identity());
      ADD_FAILURE() << c.Message;
    } catch (const Exception& E) {
      EXPECT_EQ(c.Message, E.Message());
    }
  }
}

// One step of 0.5 s puts p, which lasts 2 s, at a quarter of its way (x = 1) and m, which lasts 1
// s, at half (y = 4). The group passes on the seconds, not a fraction of its own duration.
TEST_F(KeyAnimationTest, AGroupDrivesItsKeyAnimationsWithOneTimeLine) {
  auto* group = TSkeletonKeyAnimation::Create(FOwner.get());
  EXPECT_TRUE(group->Loop());
  EXPECT_EQ(2.0f, group->Duration());
  group->SetParent(FTarget);
  auto* p = Make<TPoint3DKeyAnimation>(TPoint3D{0, 0, 0}, TPoint3D{4, 0, 0});
  auto* m = Make<TTransformationKeyAnimation>(TMatrix3D::Identity(), TMatrix3D::CreateTranslation({0, 8, 0}));
  p->SetDuration(2);
  group->AddInterpolator(p);
  group->AddInterpolator(m);
  group->AddInterpolator(p);  // once
  ASSERT_EQ(2u, group->Interpolators().size());

  // Caching: each key animation on its own clock.
  group->ProcessAnimationRemote(0, 0.5f);
  EXPECT_FLOAT_EQ(1, FTarget->Position()->Point().X);
  EXPECT_FLOAT_EQ(4, FTarget->TransformMatrix().m42);

  // SetSpeed(2) doubles every key animation's duration, not the group's.
  group->SetSpeed(2);
  EXPECT_EQ(4.0f, p->Duration());
  EXPECT_EQ(2.0f, m->Duration());
  EXPECT_EQ(2.0f, group->Duration());

  // A key animation freed by someone else leaves the group.
  m->Free();
  EXPECT_EQ(std::vector<TPropertyKeyAnimation*>{p}, group->Interpolators());
  // The time already reached is kept when the duration changes: 0.5 s more makes 1 s, and 1 of 4
  // is a quarter again, so x is the same as before the speed was set.
  group->ProcessAnimationRemote(0, 0.5f);
  EXPECT_FLOAT_EQ(1, FTarget->Position()->Point().X);  // 1 s of 4 s

  // The group's transform stops at the first kind that cannot.
  EXPECT_THROW(group->Transform(TMatrix3D::Identity()), Exception);
}

TEST_F(KeyAnimationTest, AFreedElementLeavesTheKeyAnimation) {
  auto* p = Make<TPoint3DKeyAnimation>(TPoint3D{0, 0, 0}, TPoint3D{4, 0, 0});
  // Has no owner because the test frees it itself. It gets a value at the second key alone and
  // starts from the first key's default, zero, so halfway to 8 it is at 4.
  TStandIn* other = TStandIn::Create(nullptr);
  p->AddElement(other, true);
  static_cast<TPoint3DKey*>(p->Keys()->Keys(1))->SetValue(other, {8, 0, 0});
  p->ProcessCachingTick(0, 0.5f);
  EXPECT_FLOAT_EQ(4, other->Position()->Point().X);
  other->Free();
  EXPECT_EQ(1, p->Elements().Count());
  // Goes on from 0.5 to 0.75, hence x = 3. An element list still holding the freed control would
  // write to it here.
  p->ProcessCachingTick(0, 0.25f);
  EXPECT_FLOAT_EQ(3, FTarget->Position()->Point().X);
}


// What hosts scene controls here: counts the repaints they ask for.
class TRepaintCounter : public TFmxObject, public IViewport3D {
 public:
  explicit TRepaintCounter(TComponent* AOwner) : TFmxObject(AOwner) {}
  TObject* GetObject() override { return this; }
  // Without a context there is nothing to draw on; a request for a repaint just raises the count.
  TContext3D* GetContext() override { return nullptr; }
  TCamera* GetCurrentCamera() override { return nullptr; }
  void NeedRender() override { ++Repaints; }
  TPointF ScreenToLocal(const TPointF& AP) override { return AP; }
  int Repaints = 0;
};

// Keys at 0 and 1 for AElement on a key animation of one second.
template <class A, class V>
A* KeysFor(TComponent* AOwner, TComponent* AElement, const V& AFrom, const V& ATo) {
  // Unlike Make it sets no parent, so the element alone decides what is driven. The owner is a
  // parameter because one test needs an owner that it can free in the middle of a step.
  A* a = A::Create(AOwner);
  a->SetDuration(1);
  a->AddElement(AElement, true);
  for (auto [time, value] : {std::pair{0.0f, AFrom}, std::pair{1.0f, ATo}}) {
    auto* key = static_cast<typename A::TKeyType*>(a->Keys()->Add());
    key->SetKey(time);
    key->SetValue(AElement, value);
  }
  a->ResetCaching();
  return a;
}

TEST_F(KeyAnimationTest, EveryKindWritesTheFrameworksSceneControls) {
  const TQuaternion3D quarter = TQuaternion3D::Create({0, 0, 1}, static_cast<Single>(Pi / 2));
  for (bool mesh : {false, true}) {
    SCOPED_TRACE(mesh ? "mesh" : "segment");
    // The cast gives both branches of the conditional the common base type. The checks below then
    // run unchanged on a mesh and on a segment.
    TKorvaneTransform* control = mesh ? static_cast<TKorvaneTransform*>(TKorvaneMesh::Create(FOwner.get()))
                                      : TKorvaneSegment::Create(FOwner.get());
    KeysFor<TPoint3DKeyAnimation>(FOwner.get(), control, TPoint3D{0, 0, 0}, TPoint3D{2, 4, 6})
        ->ProcessCachingTick(0, 0.5f);
    Korvane::Test::ExpectPoint({1, 2, 3}, control->Position()->Point(), 1e-6f);
    // Setting the property is not enough: the new position also has to reach the local matrix,
    // where the control's placement is read from.
    Korvane::Test::ExpectPoint({1, 2, 3}, GetMatrixTranslation(control->LocalMatrix()), 1e-6f);

    KeysFor<TVector3DKeyAnimation>(FOwner.get(), control, TVector3D{0, 0, 0, 1}, TVector3D{0, 0, 1, 0})
        ->ProcessCachingTick(0, 0.5f);
    // The rotation property receives the quaternion's component itself, sin 45°, and not an angle
    // in degrees.
    EXPECT_NEAR(0.70710678f, control->RotationAngle()->Z(), 1e-5f);

    // A step as long as the animation stops on the last key, so the full quarter turn is written
    // and not a blend.
    KeysFor<TQuaternion3DKeyAnimation>(FOwner.get(), control, TQuaternion3D::Identity(), quarter)
        ->ProcessCachingTick(0, 1);
    EXPECT_NEAR(quarter.ImagPart.Z, TControl3DHelper::RotationQuaternion(control).ImagPart.Z, 1e-5f);
    // The local matrix turns with it: X goes to Y.
    const TPoint3D turned = TPoint3D{1, 0, 0} * control->LocalMatrix() - GetMatrixTranslation(control->LocalMatrix());
    Korvane::Test::ExpectPoint(TPoint3D{1, 0, 0} * quarter.ToMatrix3D(), turned, 1e-5f);
  }

  // Point arrays move the vertices of a mesh.
  TKorvaneMesh* mesh = TKorvaneMesh::Create(FOwner.get());
  mesh->LoadFromDefinition(Korvane::Test::TriangleMeshDef(nullptr, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  // In both keys x and y are the mesh's own, and z goes from 0 to 2, so halfway each vertex is
  // lifted by 1.
  KeysFor<TCoordinateKeyAnimation>(FOwner.get(), mesh, TCoordinateArray{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                   TCoordinateArray{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}})
      ->ProcessCachingTick(0, 0.5f);
  ASSERT_EQ(3u, mesh->GetCoordinates().size());
  Korvane::Test::ExpectPoint({1, 0, 1}, mesh->GetCoordinates()[1], 1e-6f);
}

TEST_F(KeyAnimationTest, APathThatDoesNotResolveIsLoggedOncePerAnimation) {
  TLogCapture log;
  auto count = [&log](const std::string& AText) {
    int n = 0;
    for (const std::string& line : log.Lines()) n += line.find(AText) != std::string::npos;
    return n;
  };
  // The first path fails at its first segment and the second at its last. Each gets a new
  // animation, because the report is made once per animation, and the three ticks show that
  // repeats stay silent.
  for (const char* path : {"Nowhere.Point", "Position.Nowhere"}) {
    SCOPED_TRACE(path);
    auto* p = KeysFor<TPoint3DKeyAnimation>(FOwner.get(), FTarget, TPoint3D{0, 0, 0}, TPoint3D{1, 1, 1});
    p->SetPropertyName(path);
    for (int i = 0; i < 3; ++i) p->ProcessCachingTick(0, 0.25f);
    EXPECT_EQ(1, count(path));
    EXPECT_EQ(TPoint3D{}, FTarget->Position()->Point());
  }
  // A path that resolves is not reported.
  auto* p = KeysFor<TPoint3DKeyAnimation>(FOwner.get(), FTarget, TPoint3D{0, 0, 0}, TPoint3D{1, 1, 1});
  p->ProcessCachingTick(0, 0.25f);
  EXPECT_EQ(0, count("Position.Point"));
}

TEST_F(KeyAnimationTest, AGroupRepaintsItsParentOnlyWithAutoRepaint) {
  TRepaintCounter* host = FinishConstruction(new TRepaintCounter(FOwner.get()));
  TKorvaneMesh* mesh = TKorvaneMesh::Create(FOwner.get());
  mesh->SetParent(host);
  for (bool repaint : {true, false}) {
    SCOPED_TRACE(repaint);
    auto* group = TSkeletonKeyAnimation::Create(FOwner.get());
    group->SetParent(mesh);
    group->SetAutoRepaint(repaint);
    // The key animation drives a control outside the viewport: only the
    // group asks for repaints.
    group->AddInterpolator(KeysFor<TPoint3DKeyAnimation>(FOwner.get(), FTarget, TPoint3D{}, TPoint3D{1, 0, 0}));
    group->Start();
    ASSERT_TRUE(group->Running());
    // Cleared after Start, so that repaints asked for during the set-up are not counted with those
    // of the tick.
    host->Repaints = 0;
    group->ProcessTick(0, 0.5f);
    EXPECT_FLOAT_EQ(0.5f, FTarget->Position()->Point().X);  // 0.5 s of its own 1 s
    EXPECT_EQ(repaint ? 1 : 0, host->Repaints);
    group->Stop();
    group->Free();
  }
}

TEST_F(KeyAnimationTest, StartFromCurrentReadsTheRotationOfASkinnedJoint) {
  Korvane::Test::TSkeletonScene s;
  s.Build();
  TKorvaneJoint* knee = s.Rig->FindJoint(s.Knee);
  ASSERT_TRUE(knee && knee->Skinned());
  const TQuaternion3D turn = TQuaternion3D::Create({0, 1, 0}, 0.6f);
  knee->SetRotation({turn.ImagPart.X, turn.ImagPart.Y, turn.ImagPart.Z, turn.RealPart});
  // A vector key animation reads the joint's rotation as a quaternion
  // vector, not the Euler angles its path names.
  auto* v = KeysFor<TVector3DKeyAnimation>(FOwner.get(), knee, TVector3D{9, 9, 9, 9}, TVector3D{0, 0, 0, 1});
  v->SetStartFromCurrent(true);
  // This is where the control's current rotation replaces the value of the first key. The nines
  // put there before make a key that was left alone easy to tell.
  v->ResetCaching();
  const TVector3D start = v->Key(0)->GetValue(knee);
  const TVector3D rotation = knee->Rotation();
  EXPECT_NEAR(rotation.X, start.X, 1e-5f);
  EXPECT_NEAR(rotation.Y, start.Y, 1e-5f);
  EXPECT_NEAR(rotation.Z, start.Z, 1e-5f);
  EXPECT_NEAR(rotation.W, start.W, 1e-5f);
  // A quaternion key animation on any path reads the joint's quaternion.
  auto* q = KeysFor<TQuaternion3DKeyAnimation>(FOwner.get(), knee, TQuaternion3D{{9, 9, 9}, 9},
                                               TQuaternion3D::Identity());
  q->SetPropertyName("Quaternion");
  q->SetStartFromCurrent(true);
  q->ResetCaching();
  EXPECT_NEAR(turn.ImagPart.Y, q->Key(0)->GetValue(knee).ImagPart.Y, 1e-5f);
  EXPECT_NEAR(turn.RealPart, q->Key(0)->GetValue(knee).RealPart, 1e-5f);
  // On a control that is no joint the path's own property is read.
  auto* p = KeysFor<TVector3DKeyAnimation>(FOwner.get(), FTarget, TVector3D{9, 9, 9, 9}, TVector3D{0, 0, 0, 1});
  // Set after the keys were built but before ResetCaching, which takes over the value the property
  // has at that moment.
  FTarget->RotationAngle()->SetVector({1, 2, 3, 4});
  p->SetStartFromCurrent(true);
  p->ResetCaching();
  EXPECT_EQ((TVector3D{1, 2, 3, 4}), p->Key(0)->GetValue(FTarget));
}

TEST_F(KeyAnimationTest, AKeyAnimationFreedDuringAGroupTickIsSkipped) {
  auto* group = TSkeletonKeyAnimation::Create(FOwner.get());
  group->SetParent(FTarget);
  auto* first = KeysFor<TPoint3DKeyAnimation>(FOwner.get(), FTarget, TPoint3D{}, TPoint3D{4, 0, 0});
  auto* second = KeysFor<TTransformationKeyAnimation>(FOwner.get(), FTarget, TMatrix3D::Identity(),
                                                      TMatrix3D::CreateTranslation({0, 8, 0}));
  auto* third = KeysFor<TPoint3DKeyAnimation>(FOwner.get(), FTarget, TPoint3D{}, TPoint3D{0, 0, 4});
  // The first and third animations are of the same kind and drive the same control; a path of its
  // own keeps the third's result apart from the first's.
  third->SetPropertyName("RotationAngle.Point");
  for (auto* a : {static_cast<TPropertyKeyAnimation*>(first), static_cast<TPropertyKeyAnimation*>(second),
                  static_cast<TPropertyKeyAnimation*>(third)})
    group->AddInterpolator(a);
  // The first one's step frees the second: the tick goes on with the third.
  first->SetOnProcess(TNotifyEvent([second](TObject*) { second->Free(); }));
  FTarget->MatrixWrites = 0;
  group->ProcessAnimationRemote(0, 0.5f);
  EXPECT_EQ(0, FTarget->MatrixWrites);
  EXPECT_FLOAT_EQ(2, FTarget->RotationAngle()->Point().Z);
  EXPECT_EQ((std::vector<TPropertyKeyAnimation*>{first, third}), group->Interpolators());
  // The handler still holds a pointer to the freed animation and would free it again on another
  // step, so it is taken off.
  first->SetOnProcess(TNotifyEvent());
}

// A caching step (a key animation's own, or a group's over its key
// animations) whose handler frees the key animation, its group, the
// group's parent or the owner of them all, or raises: the step ends where
// the handler returns, and a raise leaves the group's walk and its
// parent's update closed.
TEST_F(KeyAnimationTest, ACachingStepWhoseHandlerFreesOrRaisesEndsThere) {
  struct TCase {
    const char* Name;
    bool OnFinish;    // the key animation's OnFinish answers, else OnProcess
    bool Hidden;      // its parent is hidden
    bool Grouped;     // the group steps it
    bool Reset;       // the group is reset instead of stepped
  };
  const TCase cases[] = {
      {"its own step, process", false, false, false, false},
      {"its own step, finish", true, false, false, false},
      {"its own step with a hidden parent, process", false, true, false, false},
      {"its own step with a hidden parent, finish", true, true, false, false},
      {"the group's step, process", false, false, true, false},
      {"the group's step, finish", true, false, true, false},
      {"the group's step with a hidden parent, finish", true, true, true, false},
      {"the group's reset, process", false, false, true, true},
  };
  enum class TAnswer { FreeAnimation, FreeGroup, FreeParent, FreeOwner, Raise };
  const std::pair<TAnswer, const char*> answers[] = {
      {TAnswer::FreeAnimation, "frees the key animation"}, {TAnswer::FreeGroup, "frees the group"},
      {TAnswer::FreeParent, "frees the parent"},           {TAnswer::FreeOwner, "frees the owner"},
      {TAnswer::Raise, "raises"}};
  for (const TCase& c : cases)
    for (const auto& [answer, answerName] : answers)
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        // An animation stepped on its own is not in the group, so freeing the group from its
        // handler would test nothing.
        if (!c.Grouped && answer == TAnswer::FreeGroup) continue;
        SCOPED_TRACE(std::string(c.Name) + ", " + answerName + ", " + HandlerKindName(kind));
        // Each combination has its own owner instead of FOwner, because one of the answers frees
        // the owner and with it the parent, the group and the key animation.
        TComponent* owner = TComponent::Create(nullptr);
        auto* parent = TStandIn::Create(owner);
        auto* group = TSkeletonKeyAnimation::Create(owner);
        group->SetParent(parent);
        auto* a = KeysFor<TPoint3DKeyAnimation>(owner, parent, TPoint3D{}, TPoint3D{4, 0, 0});
        a->SetParent(parent);
        a->Start();
        if (c.Grouped) group->AddInterpolator(a);
        // Hidden after Start, so that the step meets an animation that is already running under a
        // parent no longer visible.
        parent->SetVisible(!c.Hidden);
        // The host lives on the stack, outside the owner's tree, so it can still be asked whether
        // the handler ran after the whole tree is gone.
        THandlerHost<TNotifyEvent> host;
        if (c.OnFinish)
          a->SetOnFinish(host.Event(kind));
        else
          a->SetOnProcess(host.Event(kind));
        // Armed last, so that the answer is given during the step under test and not by the set-up
        // above. The lambdas refer to the local pointers, which outlive the step even when the
        // objects do not.
        switch (answer) {
          case TAnswer::FreeAnimation: host.Arm([&] { a->Free(); }); break;
          case TAnswer::FreeGroup: host.Arm([&] { group->Free(); }); break;
          case TAnswer::FreeParent: host.Arm([&] { parent->Free(); }); break;
          case TAnswer::FreeOwner: host.Arm([&] { owner->Free(); }); break;
          case TAnswer::Raise: host.Arm(RaiseHandler()); break;
        }
        bool raised = false;
        try {
          if (!c.Grouped)
            a->ProcessCachingTick(0, 0.25f);
          else if (c.Reset)
            group->Reset();
          else
            group->ProcessAnimationRemote(0, 0.25f);
        } catch (const EHandlerRaised&) {
          raised = true;
        }
        EXPECT_TRUE(host.Ran());
        EXPECT_EQ(answer == TAnswer::Raise, raised);
        // After a raise the objects still exist, so what the step opened can be checked: the
        // parent must be out of its update, and the group must no longer be walking its list.
        if (answer == TAnswer::Raise) {
          EXPECT_FALSE(parent->IsUpdating());
          // The walk is over: a key animation that leaves goes at once.
          group->RemoveInterpolator(a);
          EXPECT_TRUE(group->Interpolators().empty());
        }
        // Frees what the answer left alive. An owner already freed by the handler must not be
        // freed a second time.
        if (answer != TAnswer::FreeOwner) owner->Free();
      }
}

// Stopped with a handler that raises, a key animation is stopped all the
// same and has forgotten the paths it resolved.
TEST_F(KeyAnimationTest, AStopWhoseHandlerRaisesStillForgetsTheResolvedPaths) {
  auto* m = KeysFor<TTransformationKeyAnimation>(FOwner.get(), FTarget, TMatrix3D::Identity(),
                                                 TMatrix3D::CreateTranslation({0, 8, 0}));
  m->SetPropertyName("Arm.TransformMatrix");
  m->SetParent(FTarget);
  m->Start();
  ASSERT_TRUE(m->Running());
  TPropertyInstanceBuffer path;
  // Resolving here makes the animation remember FTarget for this path. The child named Arm is
  // added afterwards, so a remembered path that outlived Stop would still give FTarget at the last
  // check, where a new search finds the child.
  ASSERT_TRUE(m->ResolvePropertyPath(FTarget, path));
  EXPECT_EQ(FTarget, path.Instance);  // no child "Arm": the segment is passed over
  auto* arm = TStandIn::Create(FOwner.get());
  arm->SetName("Arm");
  arm->SetParent(FTarget);
  m->SetOnFinish(TNotifyEvent([](TObject*) { throw EHandlerRaised("finish failed"); }));
  // Stop lets the handler's exception through. The checks after it cover what has to be done all
  // the same: Running is off and the remembered path is dropped.
  EXPECT_THROW(m->Stop(), EHandlerRaised);
  EXPECT_FALSE(m->Running());
  ASSERT_TRUE(m->ResolvePropertyPath(FTarget, path));
  EXPECT_EQ(arm, path.Instance);
}

}  // namespace
