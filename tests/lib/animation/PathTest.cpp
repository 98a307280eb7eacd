/*
 * Checks a 3D path container and the animation that moves a control along it. The container tests
 * build paths by calls, from text or from bytes, then compare the stored entries, the flattened
 * polygon, the bounds and the length with figures worked out by hand. The animation tests share a
 * fixture with a manual clock, so time passes only when a test advances it and then steps the
 * timer. An animation flattens its path into a polygon, and each step sets the position, and on
 * request the rotation, of the control that is its parent.
 */
#include "lib/animation/Korvane.Utils.Path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/animation/Animation.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "platform/scene3d/Controls3D.h"

using namespace Korvane;

namespace {

using K = TKorvanePathPoint3DKind;

// The path is a raw object that must be given back through Free, so the deleter calls that instead
// of delete. Tests can then leave early through a failed ASSERT without leaking it.
std::unique_ptr<TKorvanePath3DData, void (*)(TKorvanePath3DData*)> NewPath() {
  return {TKorvanePath3DData::Create(), [](TKorvanePath3DData* P) { P->Free(); }};
}

// The demo's closed rectangle in the plane y = -5.
void BuildRectangle(TKorvanePath3DData* APath) {
  APath->MoveTo({0, -5, -3});
  APath->LineTo({0, -5, 5});
  APath->LineTo({-5, -5, 5});
  APath->LineTo({-5, -5, -3});
  APath->LineTo({0, -5, -3});
  APath->ClosePath();
}

// Copies the entries into a vector so that whole paths can be compared with one EXPECT_EQ, kinds
// and points together.
std::vector<TKorvanePathPoint3D> Entries(const TKorvanePath3DData* APath) {
  std::vector<TKorvanePathPoint3D> e;
  for (int i = 0; i < APath->Count(); ++i) e.push_back(APath->GetPoint(i));
  return e;
}

TEST(PathDataTest, TheDemoRectangleHasItsEntriesBoundsPolygonAndLength) {
  auto path = NewPath();
  BuildRectangle(path.get());
  ASSERT_EQ(path->Count(), 6);
  EXPECT_EQ(path->GetPoint(5).Kind, K::Close);
  // Close carries a point of its own: the start of the figure it closes.
  EXPECT_EQ(path->GetPoint(5).Point, (TPoint3D{0, -5, -3}));
  EXPECT_EQ(path->GetBounds(), TBoundingBox::Create(-5, -5, -3, 0, -5, 5));
  TKorvanePolygon3D polygon;
  path->FlattenToPolygon(polygon);
  // Five corner points plus one marker entry. The marker equals ClosePolygon3D and is no position,
  // so code that walks the polygon has to recognise it.
  ASSERT_EQ(polygon.size(), 6u);
  EXPECT_EQ(polygon[4], (TPoint3D{0, -5, -3}));
  EXPECT_EQ(polygon[5].X, ClosePolygon3D.X);
  // The sides are 8 + 5 + 8 + 5 = 26. The last LineTo already returns to the start, so closing
  // adds nothing.
  EXPECT_FLOAT_EQ(path->GetLength(), 26);
  EXPECT_THROW(path->GetPoint(6), EArgumentOutOfRangeException);
  EXPECT_THROW(path->GetPoint(-1), EArgumentOutOfRangeException);
}

// Numbers are written with up to 15 significant digits and without an exponent, even for 1e-5, and
// every value has to come back as exactly the same Single.
TEST(PathDataTest, DataIsWrittenInPlainDecimalThatReadsBack) {
  auto path = NewPath();
  BuildRectangle(path.get());
  EXPECT_EQ(path->Data(), "M0,-5,-3 L0,-5,5 L-5,-5,5 L-5,-5,-3 L0,-5,-3 Z ");
  struct TCase {
    Single Value;
    const char* Text;
  };
  for (const TCase& c : {TCase{0.1f, "0.100000001490116"}, TCase{1e-5f, "0.00000999999974737875"},
                         TCase{1e15f, "999999986991104"}, TCase{-0.5f, "-0.5"}}) {
    auto p = NewPath();
    p->MoveTo({c.Value, 0, 0});
    EXPECT_EQ(p->Data(), std::string("M") + c.Text + ",0,0 ") << c.Text;
    auto back = NewPath();
    back->SetData(p->Data());
    ASSERT_EQ(back->Count(), 1);
    EXPECT_EQ(back->GetPoint(0).Point.X, c.Value) << c.Text;
  }
}

TEST(PathDataTest, DataTextIsReadCommandByCommand) {
  struct TCase {
    const char* Text;
    std::vector<TKorvanePathPoint3D> Expected;
  };
  // The cases fix these rules: further groups after M become lines, a "-" starts a new number
  // without a separator, lower-case commands count from the current point, and an unsupported
  // command such as Q adds no entry. In the fourth case H5 sets X to 5 and v2 adds 2 to Y, which
  // takes (3, 2, 2) to (5, 2, 2) and then (5, 4, 2).
  const std::vector<TCase> cases = {
      {"M 1,2,3 4 5 6 L7,8,9 z",
       {{K::MoveTo, {1, 2, 3}}, {K::LineTo, {4, 5, 6}}, {K::LineTo, {7, 8, 9}}, {K::Close, {1, 2, 3}}}},
      {"M1,2,3 Q4,5,6 7,8,9", {{K::MoveTo, {1, 2, 3}}}},
      {"M1e-3,1-2", {{K::MoveTo, {0.001f, 1, -2}}}},
      {"m1,1,1 1,1,1\tl1,0,0\nH5 v2", {{K::MoveTo, {1, 1, 1}}, {K::LineTo, {2, 2, 2}}, {K::LineTo, {3, 2, 2}},
                                        {K::LineTo, {5, 2, 2}}, {K::LineTo, {5, 4, 2}}}},
      {"M0,0,0 C1,0,0 2,0,0 3,0,0", {{K::MoveTo, {}}, {K::CurveTo, {1, 0, 0}}, {K::CurveTo, {2, 0, 0}},
                                      {K::CurveTo, {3, 0, 0}}}},
      // A further group must start with a digit or "-": "+1" ends the reading.
      {"M1,1,1 +1,1,1", {{K::MoveTo, {1, 1, 1}}}},
      {"M", {{K::MoveTo, {}}}},
      // A zero radius draws a straight line to the end point.
      {"M0,0,0 A0,1,0 0 0,1,0 2,0,0", {{K::MoveTo, {}}, {K::LineTo, {2, 0, 0}}}},
  };
  for (const TCase& c : cases) {
    auto path = NewPath();
    path->SetData(c.Text);
    EXPECT_EQ(Entries(path.get()), c.Expected) << c.Text;
  }
}

TEST(PathDataTest, MalformedOrOutOfRangeNumbersRaiseAndKeepWhatWasRead) {
  // The texts cover a missing third number, a value beyond the range of Single, two valid values
  // whose relative sum of 6e38 overflows, and a lone "." or "-" where a number is due.
  for (const char* text : {"M 1,2", "M1,2,3 L1,2,1e39", "M3e38,0,0 l3e38,0,0", "M1,2,3 L., 1, 1", "M1,2,- L"}) {
    auto path = NewPath();
    EXPECT_THROW(path->SetData(text), EConvertError) << text;
    for (const auto& e : Entries(path.get()))
      EXPECT_TRUE(std::isfinite(e.Point.X) && std::isfinite(e.Point.Y) && std::isfinite(e.Point.Z)) << text;
  }
  auto path = NewPath();
  EXPECT_THROW(path->SetData("M1,2,3 L1,2,1e39"), EConvertError);
  // The failing LineTo is not stored in part: an entry is added only once all its numbers are
  // good, and the entries before it stay.
  ASSERT_EQ(path->Count(), 1);
  EXPECT_EQ(path->GetPoint(0).Point, (TPoint3D{1, 2, 3}));
}

TEST(PathDataTest, EllipticalArcEndsItsCurvesOnTheCircle) {
  auto path = NewPath();
  path->SetData("M0,0,0 A1,1,0 0 0,1,0 2,0,0");
  // A half circle around (1, 0, 0) becomes two quarter curves: one MoveTo plus 2 x 3 CurveTo
  // entries. Entries 3 and 6 are the curve ends, the others control points.
  ASSERT_EQ(path->Count(), 7);
  EXPECT_EQ(path->GetPoint(3).Kind, K::CurveTo);
  EXPECT_EQ(path->GetPoint(3).Point, (TPoint3D{1, -1, 0}));
  EXPECT_EQ(path->GetPoint(6).Point, (TPoint3D{2, 0, 0}));
  // The control points lie off the circle.
  EXPECT_GT(std::abs(path->GetPoint(1).Point.Distance({1, 0, 0}) - 1), 0.05f);
  TKorvanePolygon3D polygon;
  path->FlattenToPolygon(polygon, 0.05f);
  EXPECT_GT(polygon.size(), 10u);
  for (const TPoint3D& p : polygon) EXPECT_NEAR(p.Distance({1, 0, 0}), 1, 1e-3) << p.X << "," << p.Y;
}

TEST(PathDataTest, AddArcCutsTheSweepIntoQuarterCurves) {
  struct TCase {
    Single Start, Sweep;
    int Count;
  };
  // Each started quarter costs three entries after the opening MoveTo: 90 degrees give 1 + 3 = 4,
  // 360 give 1 + 12 = 13, and -180 give 1 + 6 = 7. A sweep of zero adds nothing at all, not even
  // the MoveTo.
  for (const TCase& c : {TCase{0, 90, 4}, TCase{0, 360, 13}, TCase{0, 0, 0}, TCase{45, -180, 7}}) {
    auto path = NewPath();
    path->AddArc({0, 0, 0}, {1, 1, 0}, c.Start, c.Sweep);
    EXPECT_EQ(path->Count(), c.Count) << c.Sweep;
  }
  auto path = NewPath();
  path->AddArc({0, 0, 0}, {1, 1, 0}, 0, 90);
  EXPECT_EQ(path->GetPoint(0).Kind, K::MoveTo);
  EXPECT_EQ(path->GetPoint(0).Point, (TPoint3D{1, 0, 0}));
  EXPECT_EQ(path->GetPoint(3).Point, (TPoint3D{0, 1, 0}));
  // On a path that has points the arc opens with a line.
  path->AddArc({0, 0, 0}, {1, 1, 0}, 90, 90);
  EXPECT_EQ(path->GetPoint(4).Kind, K::LineTo);
}

TEST(PathDataTest, AddRectangleFollowsItsCornersAndClampsTheRadius) {
  auto square = NewPath();
  // One radius of zero is enough to make the corners square, whatever the other one is.
  square->AddRectangle(TRectF::Create(0, 0, 40, 20), 0, 5, AllCorners);
  std::vector<K> kinds;
  for (const auto& e : Entries(square.get())) kinds.push_back(e.Kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::MoveTo, K::LineTo, K::LineTo, K::LineTo, K::Close}));

  auto round = NewPath();
  round->AddRectangle(TRectF::Create(0, 0, 40, 100), 30, 10, AllCorners, TCornerType::Round);
  // An X radius of 30 on a width of 40 becomes 20: the top edge starts at 20.
  EXPECT_EQ(round->GetPoint(0).Point, (TPoint3D{0, 10, 0}));
  // Entries 1 and 2 are the control points of the first corner, so entry 3 is where its curve
  // ends.
  EXPECT_EQ(round->GetPoint(3).Point, (TPoint3D{20, 0, 0}));
  EXPECT_EQ(round->GetPoint(round->Count() - 1).Kind, K::Close);

  auto bevel = NewPath();
  bevel->AddRectangle(TRectF::Create(0, 0, 10, 10), 2, 2, TCorners{TCorner::TopLeft}, TCornerType::Bevel);
  // A bevelled corner takes one line where a round one takes three curve entries, so the cut
  // already ends at entry 1.
  EXPECT_EQ(bevel->GetPoint(1).Point, (TPoint3D{2, 0, 0}));
  EXPECT_EQ(bevel->GetPoint(1).Kind, K::LineTo);
}

TEST(PathDataTest, TransformsLeaveTheStoredPointOfClose) {
  auto path = NewPath();
  BuildRectangle(path.get());
  path->Scale(2, 2, 2);
  EXPECT_EQ(path->GetPoint(1).Point, (TPoint3D{0, -10, 10}));
  EXPECT_EQ(path->GetPoint(5).Point, (TPoint3D{0, -5, -3}));
  path->Translate(1, 0, 0);
  EXPECT_EQ(path->GetPoint(1).Point, (TPoint3D{1, -10, 10}));
  path->ApplyMatrix(TMatrix::CreateTranslation(0, 1));
  EXPECT_EQ(path->GetPoint(1).Point, (TPoint3D{1, -9, 10}));
  // The drawn points are now at Y = -5 x 2 + 1 = -9, and Top is the smallest Y.
  EXPECT_EQ(path->GetBounds().Top, -9);
  auto empty = NewPath();
  // An empty path compares equal to a filled one from either side, so a true result does not prove
  // that the entries match.
  EXPECT_TRUE(empty->EqualsPath(path.get()));
  EXPECT_TRUE(path->EqualsPath(empty.get()));
}

TEST(PathDataTest, PathBytesReadBackAndHostileBytesRaise) {
  auto path = NewPath();
  BuildRectangle(path.get());
  TBytesStream out;
  path->WritePath(&out);
  // A 4-byte count, then 13 bytes for each of the 6 entries (one for the kind, three Singles): 4 +
  // 6 x 13 = 82.
  EXPECT_EQ(out.Size(), 82);
  auto back = NewPath();
  out.SetPosition(0);
  back->ReadPath(&out);
  EXPECT_EQ(Entries(back.get()), Entries(path.get()));

  // Nine bytes a point: points without Z.
  TBytes flat = {2, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 1, 0, 0, 0x40, 0x40, 0, 0, 0x80, 0x40};
  TBytesStream flatStream(flat);
  back->ReadPath(&flatStream);
  EXPECT_EQ(Entries(back.get()),
            (std::vector<TKorvanePathPoint3D>{{K::MoveTo, {1, 2, 0}}, {K::LineTo, {3, 4, 0}}}));

  TBytes kind4 = {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  TBytes shortData = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  TBytes hugeCount = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  TBytes noCount = {1, 0};
  TBytes infinite = {1, 0, 0, 0, 0, 0, 0, 0x80, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0};
  // A failed read has to leave the path as it was, with its 6 entries. This differs from SetData,
  // which keeps what it read before the error, so ReadPath must check the data before it replaces
  // anything.
  for (const TBytes& bytes : {kind4, shortData, hugeCount, noCount, infinite}) {
    auto p = NewPath();
    BuildRectangle(p.get());
    TBytesStream s(bytes);
    EXPECT_THROW(p->ReadPath(&s), EReadError);
    EXPECT_EQ(p->Count(), 6);
  }
}

TEST(PathDataTest, ChangesFireOnChangedAndAssignCopiesThePoints) {
  auto path = NewPath();
  int changes = 0;
  path->OnChanged = [&changes](TObject*) { ++changes; };
  BuildRectangle(path.get());
  // Every building call notifies once, ClosePath included. A style lookup notifies only when its
  // value really changes.
  EXPECT_EQ(changes, 6);
  path->SetStyleLookup("frame");
  EXPECT_EQ(changes, 7);
  path->SetStyleLookup("frame");
  EXPECT_EQ(changes, 7);
  auto copy = NewPath();
  copy->Assign(path.get());
  EXPECT_EQ(Entries(copy.get()), Entries(path.get()));
  EXPECT_EQ(copy->ResourcePath(), nullptr);
}

TEST(PathDataTest, FlattenReplacesCurvesWithLines) {
  auto path = NewPath();
  path->AddEllipse(TRectF::Create(0, 0, 10, 10));
  path->Flatten(0.25f);
  for (const auto& e : Entries(path.get())) EXPECT_NE(e.Kind, K::CurveTo);
  EXPECT_GT(path->Count(), 40);
  EXPECT_NEAR(path->GetLength(), 10 * M_PI, 0.1);
  // Curves are sampled at most 4,096 times, however fine the flatness.
  auto huge = NewPath();
  huge->MoveTo({0, 0, 0});
  huge->CurveTo({1e6f, 0, 0}, {1e6f, 1e6f, 0}, {0, 1e6f, 0});
  TKorvanePolygon3D polygon;
  huge->FlattenToPolygon(polygon, 0.05f);
  // One start point plus at most 4,096 samples.
  EXPECT_LE(polygon.size(), 4097u);
}

TEST(PathDataTest, AHugePathFlattensCoarserWithinTheBound) {
  // 600 curves of 4,096 samples each would make 2.4 million points.
  constexpr int curves = 600;
  auto huge = NewPath();
  huge->MoveTo({0, 0, 0});
  for (int i = 0; i < curves; ++i) {
    // Each curve starts at (0, y), where the one before it ended, and swings far out along X so
    // that the flatness alone would ask for the full number of samples.
    const Single y = static_cast<Single>(i) * 10;
    huge->CurveTo({1e6f, y, 0}, {1e6f, y + 10, 0}, {0, y + 10, 0});
  }
  TKorvanePolygon3D polygon;
  huge->FlattenToPolygon(polygon, 0.05f);
  const size_t bound = TKorvanePath3DData::MaxFlattenedPoints;
  EXPECT_LE(polygon.size(), bound);
  // Every curve keeps an equal share: far more than a straight line each.
  EXPECT_GT(polygon.size(), bound / 2);
  EXPECT_EQ(polygon.front(), (TPoint3D{0, 0, 0}));
  // Coarser sampling must not lose the ends: the last curve still finishes at Y = 600 x 10 = 6000.
  EXPECT_EQ(polygon.back(), (TPoint3D{0, curves * 10.0f, 0}));
  huge->Flatten(0.05f);
  EXPECT_LE(static_cast<size_t>(huge->Count()), bound);
  EXPECT_GT(static_cast<size_t>(huge->Count()), bound / 2);
  EXPECT_EQ(huge->LastPoint(), (TPoint3D{0, curves * 10.0f, 0}));
}

// ---------------------------------------------------------------------------
// Path animation

class PathAnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock is installed before the animation exists, so that no step depends on real
    // time.
    FClock = std::make_shared<TManualClock>(5'000'000'000);
    SetClock(FClock);
    FOwner.reset(TComponent::Create(nullptr));
    FControl = TControl3D::Create(FOwner.get());
    FAnimation = TKorvanePath3DAnimation::Create(FOwner.get());
    // The parent is the object that gets moved, so the animation has to be attached to the control
    // before it starts.
    FAnimation->SetParent(FControl);
    FAnimation->SetDuration(30);
    BuildRectangle(FAnimation->Path());
  }
  void TearDown() override {
    // The owner goes first and takes the control and the animation with it, while the clock they
    // ran on is still installed.
    FOwner.reset();
    SetClock(nullptr);
  }
  // Moves the animation's time line to the normalised time AT (linear).
  void StepTo(Single AT) {
    Single target = AT * FAnimation->Duration();
    Single now = FAnimation->CurrentTime();
    // The clock counts in nanoseconds. From 0.125 to 0.5 of 30 seconds it advances 15 - 3.75 =
    // 11.25 seconds. Tests call this with rising times, because a smaller one would turn the clock
    // back.
    FClock->Advance(static_cast<int64_t>((target - now) * 1e9));
    TAnimationTimer::Current()->Step();
  }

  std::shared_ptr<TManualClock> FClock;
  TObjectPtr<TComponent> FOwner;
  // Both raw pointers belong to FOwner and dangle once it is reset.
  TControl3D* FControl = nullptr;
  TKorvanePath3DAnimation* FAnimation = nullptr;
};

TEST_F(PathAnimationTest, LinearFollowsThePolygonWithEqualSharesPerSegment) {
  FAnimation->Start();
  // Five points and no closing marker: the animation's polygon holds positions only.
  EXPECT_EQ(FAnimation->Polygon().size(), 5u);
  struct TCase {
    Single T;
    TPoint3D Expected;
  };
  // Four segments share the time equally, whatever their length. At 0.125 the place is 0.125 x 4 =
  // 0.5, half way along the first side, so Z = -3 + 8 / 2 = 1. At 0.5 and 0.75 it falls exactly on
  // points 2 and 3.
  for (const TCase& c : {TCase{0.125f, {0, -5, 1}}, TCase{0.5f, {-5, -5, 5}}, TCase{0.75f, {-5, -5, -3}}}) {
    StepTo(c.T);
    EXPECT_EQ(FControl->Position()->Point(), c.Expected) << c.T;
  }
  FAnimation->Stop();
  // Stopping jumps to the end of the time line, which is the last polygon point.
  EXPECT_EQ(FControl->Position()->Point(), (TPoint3D{0, -5, -3}));
}

TEST_F(PathAnimationTest, OvershootingEasingStaysOnThePolygon) {
  FAnimation->SetInterpolation(TInterpolationType::Elastic);
  FAnimation->SetAnimationType(TAnimationType::Out);
  FAnimation->Start();
  // 59 steps of half a second reach 29.5 of the 30 seconds, so the run stays inside the part where
  // the easing swings beyond 1. The position must then be held at the polygon's end, not
  // extrapolated past it.
  for (int i = 1; i < 60; ++i) {
    FClock->Advance(500'000'000);
    TAnimationTimer::Current()->Step();
    TPoint3D p = FControl->Position()->Point();
    EXPECT_FLOAT_EQ(p.Y, -5);
    EXPECT_TRUE(p.X >= -5 && p.X <= 0 && p.Z >= -3 && p.Z <= 5) << p.X << "," << p.Z;
  }
}

TEST_F(PathAnimationTest, TheSplineMeetsEveryPolygonPointOffsetByTheStart) {
  FControl->Position()->SetPoint({1, 2, 3});
  FAnimation->SetSplineType(TKorvaneSpline3DType::KochanekBartels);
  FAnimation->Start();
  const TKorvanePolygon3D polygon = FAnimation->Polygon();
  TKorvaneSpline3D spline(polygon);
  for (size_t i = 0; i < polygon.size(); ++i) {
    Single x, y, z;
    spline.SplineXYZ(static_cast<Single>(i), x, y, z);
    EXPECT_EQ((TPoint3D{x, y, z}), polygon[i]) << i;
  }
  StepTo(0.25f);  // t x n = 1: the second point
  // The start position is added to the path point: (1, 2, 3) + (0, -5, 5) = (1, -3, 8).
  EXPECT_EQ(FControl->Position()->Point(), (TPoint3D{1, -3, 8}));
}

TEST_F(PathAnimationTest, RotateTurnsOnlyWhileMovingInsideTheTimeLine) {
  FAnimation->SetRotate(true);
  FControl->RotationAngle()->SetPoint({0, 0, 0});
  FAnimation->Start();  // t = 0: not turned
  EXPECT_EQ(FControl->RotationAngle()->Point(), (TPoint3D{0, 0, 0}));
  StepTo(0.1f);  // moving along +Z in the plane y = -5
  TPoint3D turned = FControl->RotationAngle()->Point();
  EXPECT_FALSE(turned == (TPoint3D{0, 0, 0}));
  // A tick without movement keeps the angle.
  FControl->RotationAngle()->SetPoint({1, 2, 3});
  // One nanosecond would move the control by about 1e-9, less than a Single can resolve here, so
  // the position stays the same and there is no direction to turn to.
  FClock->Advance(1);
  TAnimationTimer::Current()->Step();
  EXPECT_EQ(FControl->RotationAngle()->Point(), (TPoint3D{1, 2, 3}));
  FAnimation->Stop();  // t = 1
  // The jump to the end does move the control, but at t = 1 no turn is made, so the angle set by
  // hand survives.
  EXPECT_EQ(FControl->RotationAngle()->Point(), (TPoint3D{1, 2, 3}));
}

// Where the control's absolute matrix sends its forward axis, the look-at's
// z axis.
TPoint3D Forward(TControl3D* AControl) {
  // With row vectors the third row is the image of the Z axis. Normalising removes any scale.
  const TMatrix3D m = AControl->AbsoluteMatrix();
  return TPoint3D{m.m31, m.m32, m.m33}.Normalize();
}

void ExpectAlong(const TPoint3D& AActual, const TPoint3D& AExpected) {
  const TPoint3D e = AExpected.Normalize();
  EXPECT_NEAR(AActual.X, e.X, 1e-3f);
  EXPECT_NEAR(AActual.Y, e.Y, 1e-3f);
  EXPECT_NEAR(AActual.Z, e.Z, 1e-3f);
}

TEST_F(PathAnimationTest, RotateTurnsTheForwardAxisOntoThePathWhateverTheDirection) {
  // The directions include both ways along each axis, because a look-at breaks down where the
  // direction is parallel to its up vector and the cross product vanishes.
  const TPoint3D directions[] = {{1, 0, 0},  {-1, 0, 0},  {0, 0, 1},   {0, 0, -1}, {1, 0, 1},   {-1, 0, 1},
                                 {1, 0, -1}, {-1, 0, -1}, {0, 1, 0},   {0, -1, 0}, {1, -1, 2},  {-2, 1, -1},
                                 {1, 1, 1},  {-1, -1, -1}, {0, 3, -1}, {1, 1, 0}};
  for (const TPoint3D& d : directions) {
    SCOPED_TRACE(testing::Message() << d.X << ", " << d.Y << ", " << d.Z);
    for (TKorvaneSpline3DType type : {TKorvaneSpline3DType::Linear, TKorvaneSpline3DType::KochanekBartels}) {
      // Ends the run of the previous round before its path and spline type are replaced.
      FAnimation->Stop();
      FAnimation->SetRotate(true);
      FAnimation->SetSplineType(type);
      FAnimation->Path()->Clear();
      FAnimation->Path()->MoveTo({0, 0, 0});
      FAnimation->Path()->LineTo(d * 4);
      // The spline adds the start position to the path, so each round has to begin at the origin
      // again.
      FControl->Position()->SetPoint({0, 0, 0});
      // A turn left from before (the demo's fish starts turned about X).
      FControl->RotationAngle()->SetPoint({90, 30, 10});
      FAnimation->Start();
      StepTo(0.5f);
      ExpectAlong(Forward(FControl), d);
    }
  }
}

TEST_F(PathAnimationTest, OnTheDemoRectangleEveryStretchIsSwumNoseFirst) {
  FAnimation->SetRotate(true);
  FControl->RotationAngle()->SetPoint({90, 0, 0});
  FAnimation->Start();
  struct TCase {
    Single T;
    TPoint3D Along;
  };
  // Tick after tick: no turn is left over from the stretch before.
  for (const TCase& c : {TCase{0.1f, {0, 0, 1}}, TCase{0.2f, {0, 0, 1}}, TCase{0.3f, {-1, 0, 0}},
                         TCase{0.45f, {-1, 0, 0}}, TCase{0.6f, {0, 0, -1}}, TCase{0.9f, {1, 0, 0}},
                         TCase{0.95f, {1, 0, 0}}}) {
    // Multiplied by 4, the times give the side: 0.3 is 1.2, on the second side, and 0.9 is 3.6, on
    // the fourth. The step from 0.2 to 0.3 passes a corner, and the straight line between the two
    // positions is diagonal, yet -X is expected. The heading therefore has to come from the path
    // at that time, not from the distance covered since the last tick.
    StepTo(c.T);
    SCOPED_TRACE(c.T);
    ExpectAlong(Forward(FControl), c.Along);
  }
}

TEST_F(PathAnimationTest, ANilPathLeavesAnEmptyPathThatMovesNothing) {
  FAnimation->SetPath(nullptr);
  // Path() stays usable after a null is set: the animation keeps a path object that is merely
  // empty.
  EXPECT_TRUE(FAnimation->Path()->IsEmpty());
  FControl->Position()->SetPoint({7, 7, 7});
  FAnimation->Start();
  StepTo(0.5f);
  EXPECT_EQ(FControl->Position()->Point(), (TPoint3D{7, 7, 7}));
}

}  // namespace
