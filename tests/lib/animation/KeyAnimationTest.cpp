#include "lib/animation/Korvane.Animation.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/rtl/Log.h"
#include "Expect3D.h"

using namespace Korvane;

namespace {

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
  ~TStandIn() override {
    FPosition->Free();
    FRotation->Free();
  }
  TStandInPosition* Position() const { return FPosition; }
  TStandInPosition* RotationAngle() const { return FRotation; }
  TMatrix3D TransformMatrix() const { return FMatrix; }
  void SetTransformMatrix(TMatrix3D AValue) {
    FMatrix = AValue;
    ++MatrixWrites;
  }
  TQuaternion3D Quaternion() const { return FQuaternion; }
  void SetQuaternion(TQuaternion3D AValue) { FQuaternion = AValue; }
  TCoordinateArray Coordinates() const { return FCoordinates; }
  void SetCoordinates(TCoordinateArray AValue) { FCoordinates = std::move(AValue); }
  TCoordinateArray Vertices() const { return {}; }
  int MatrixWrites = 0;

 private:
  TStandInPosition* FPosition = TStandInPosition::Create();
  TStandInPosition* FRotation = TStandInPosition::Create();
  TMatrix3D FMatrix = TMatrix3D::Identity();
  TQuaternion3D FQuaternion = TQuaternion3D::Identity();
  TCoordinateArray FCoordinates;
};

}  // namespace

KORVANE_IMPLEMENT_CLASS(TStandInPosition, "Test", [](TClassBuilder<TStandInPosition>& B) {
  B.Property("Point", &TStandInPosition::Point, &TStandInPosition::SetPoint);
  B.Property("Vector", &TStandInPosition::Vector, &TStandInPosition::SetVector);
})
KORVANE_IMPLEMENT_CLASS(TStandIn, "Test", [](TClassBuilder<TStandIn>& B) {
  B.ReadOnly("Position", &TStandIn::Position);
  B.ReadOnly("RotationAngle", &TStandIn::RotationAngle);
  B.Property("TransformMatrix", &TStandIn::TransformMatrix, &TStandIn::SetTransformMatrix);
  B.Property("Quaternion", &TStandIn::Quaternion, &TStandIn::SetQuaternion);
  B.Property("Coordinates", &TStandIn::Coordinates, &TStandIn::SetCoordinates);
  B.ReadOnly("Vertices", &TStandIn::Vertices);
})

namespace {

class KeyAnimationTest : public ::testing::Test {
 protected:
  // A key animation of one second driving FTarget, keys at 0 and 1.
  template <class A, class V>
  A* Make(const V& AFrom, const V& ATo) {
    A* a = A::Create(FOwner.get());
    a->SetDuration(1);
    a->SetParent(FTarget);
    a->AddElement(FTarget, true);
    for (auto [time, value] : {std::pair{0.0f, AFrom}, std::pair{1.0f, ATo}}) {
      auto* key = static_cast<typename A::TKeyType*>(a->Keys()->Add());
      key->SetKey(time);
      key->SetValue(FTarget, value);
    }
    a->ResetCaching();
    return a;
  }
  TObjectPtr<TComponent> FOwner{TComponent::Create(nullptr)};
  TStandIn* FTarget = TStandIn::Create(FOwner.get());
};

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
  ASSERT_EQ(2u, FTarget->Coordinates().size());
  Korvane::Test::ExpectPoint((TPoint3D{2, 2, 2}), FTarget->Coordinates()[1], 1e-6f);
}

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
    FTarget->MatrixWrites = 0;
    m->ResetCaching();
    m->ProcessCachingTick(0, 0.5f);
    EXPECT_EQ(0, FTarget->MatrixWrites);
    m->Free();
  }
}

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
  p->LoadFromInterpolatorDef(def.get());
  EXPECT_EQ(std::vector<std::string>{"<WARNING> Keys already filled in Hip - clearing now"}, log.Lines());
  EXPECT_EQ(3, p->Keys()->Count());

  // Backwards: the caching time line runs from the end.
  p->ResetCaching();
  p->ProcessCachingTick(0, 0.5f);
  EXPECT_NEAR(1.5f, p->CurrentTime(), 1e-6f);

  TObjectPtr<TMeshInterpolatorDef> other(TMeshInterpolatorDef::Create());
  EXPECT_THROW(p->LoadFromInterpolatorDef(other.get()), EInvalidCast);
  p->LoadFromInterpolatorDef(nullptr);
  EXPECT_EQ(def.get(), p->Def());
}

TEST_F(KeyAnimationTest, TransformMultipliesMatrixKeysAndOtherKindsRaise) {
  auto* m = Make<TTransformationKeyAnimation>(TMatrix3D::Identity(), TMatrix3D::CreateTranslation({1, 0, 0}));
  static_cast<TTransformationKey*>(m->Keys()->Keys(0))->SetDefaultValue(TMatrix3D::Identity());
  m->Transform(TMatrix3D::CreateScaling({2, 2, 2}));
  auto* k1 = static_cast<TTransformationKey*>(m->Keys()->Keys(1));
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
  group->ProcessAnimationRemote(0, 0.5f);
  EXPECT_FLOAT_EQ(1, FTarget->Position()->Point().X);  // 1 s of 4 s

  // The group's transform stops at the first kind that cannot.
  EXPECT_THROW(group->Transform(TMatrix3D::Identity()), Exception);
}

TEST_F(KeyAnimationTest, AFreedElementLeavesTheKeyAnimation) {
  auto* p = Make<TPoint3DKeyAnimation>(TPoint3D{0, 0, 0}, TPoint3D{4, 0, 0});
  TStandIn* other = TStandIn::Create(nullptr);
  p->AddElement(other, true);
  static_cast<TPoint3DKey*>(p->Keys()->Keys(1))->SetValue(other, {8, 0, 0});
  p->ProcessCachingTick(0, 0.5f);
  EXPECT_FLOAT_EQ(4, other->Position()->Point().X);
  other->Free();
  EXPECT_EQ(1, p->Elements().Count());
  p->ProcessCachingTick(0, 0.25f);
  EXPECT_FLOAT_EQ(3, FTarget->Position()->Point().X);
}

}  // namespace
