// Animation stacks, layers, curve nodes and curves.
#include <gtest/gtest.h>

#include "lib/formats/fbx/FbxTestDocs.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using namespace FbxTest;

namespace {

// Ticks per second in 64-bit key times: a key at Second * i / 4 is expected to read back as 0.25 *
// i seconds. The value does not fit in 32 bits, so times built from it need int64_t.
constexpr int64_t Second = 46186158000;

// Tests fill this by position, as in {"d|X", {0, 1000}, {1, 2}, -1, 4008, true}, so a new field
// belongs at the end. Times and Values may differ in length; one test relies on that.
struct Curve {
  std::string Axis;  // "d|X", ...
  std::vector<int64_t> Times;
  std::vector<float> Values;
  int32_t Flags = -1;  // -1: no "KeyAttrFlags"
  int32_t KeyVer = 4008;
  bool IntTimes = false;
};

// Objects of a stack (100) > layer (101) > curve nodes (200 + i), each
// with its curves (300 + ...), animating the limb Hip (5).
struct Anim {
  // Hip must stay the first element: the animation-only test erases begin() to drop the joint.
  std::vector<Node> Objects = {Model(5, "Hip", "LimbNode"), Object("AnimationStack", 100, "Take 001", "AnimStack", ""),
                               Object("AnimationLayer", 101, "Base", "AnimLayer", "")};
  std::vector<Node> Connections = {OO(5, 0), OO(101, 100)};
  // Runs on across CurveNode calls, so curves of different nodes never share an id.
  int64_t NextCurve = 300;

  // The connection is labelled "Lcl Translation" whatever AName is, so tests pick the kind of
  // track through AName alone ("T", "R", "S", "Color"). An empty ACurves still adds the node and
  // its two connections.
  void CurveNode(int64_t AId, const std::string& AName, const std::vector<Curve>& ACurves, int64_t AModel = 5) {
    Objects.push_back(Object("AnimationCurveNode", AId, AName, "AnimCurveNode", ""));
    Connections.push_back(OO(AId, 101));
    Connections.push_back(OP(AId, AModel, "Lcl Translation"));
    for (const Curve& c : ACurves) {
      // KeyTime has to remain the second child, because the test of bad key times replaces
      // Children[1].
      std::vector<Node> data = {Node("KeyVer", {Prop::I(c.KeyVer)})};
      if (c.IntTimes) {
        // Each time is narrowed to 32 bits here, so IntTimes suits only small values such as 1000,
        // not multiples of Second.
        std::vector<int32_t> t(c.Times.begin(), c.Times.end());
        data.push_back(Node("KeyTime", {Prop::Ia(t)}));
      } else {
        data.push_back(Node("KeyTime", {Prop::La(c.Times)}));
      }
      data.push_back(Node("KeyValueFloat", {Prop::Fa(c.Values)}));
      // Zero is still written, which keeps "flags present but 0" distinct from "no flags at all".
      if (c.Flags >= 0) data.push_back(Node("KeyAttrFlags", {Prop::Ia({c.Flags})}));
      Objects.push_back(Object("AnimationCurve", NextCurve, "", "AnimCurve", "", data));
      // The axis is passed on unchecked as the connection's property name; that is how "d|W"
      // reaches the loader.
      Connections.push_back(OP(NextCurve, AId, c.Axis));
      ++NextCurve;
    }
  }
  std::unique_ptr<TFBXModel> Load(uint32_t AVersion = 7400) { return LoadDoc(Objects, Connections, {}, {}, AVersion); }
};

// The stage's matrix track: the translation, rotation and scale tracks are
// merged into it once the stack is read.
TTransformationInterpolatorDef* Track(TFBXModel* AModel, const std::string& AAnim = "Take 001") {
  // Gives nullptr when the animation, its Hip stage or a matrix track is absent, so one check by
  // the caller covers all three.
  TAnimationDef* a = AModel->FindAnimationById(AAnim);
  TAnimationStageDef* s = a ? a->FindStageById("Hip") : nullptr;
  if (!s) return nullptr;
  for (TCustomDef* t : s->Interpolators())
    if (auto* m = dynamic_cast<TTransformationInterpolatorDef*>(t)) return m;
  return nullptr;
}

// The translations of a track's keys (a translation alone passes the axis
// remap unchanged), and its key times in seconds (stored divided by the
// duration).
std::vector<TPoint3D> Values(TTransformationInterpolatorDef* ATrack) {
  std::vector<TPoint3D> v;
  for (Integer i = 0; i < ATrack->KeyCount(); ++i) {
    // The translation sits in the fourth row of the matrix; its other rows are not looked at.
    const TMatrix3D& m = ATrack->Keys(i)->Value;
    v.push_back({m.m41, m.m42, m.m43});
  }
  return v;
}
// With a duration of 2.25, a key at 0.25 s is stored as about 0.111, and the product restores
// 0.25.
std::vector<Single> Seconds(TTransformationInterpolatorDef* ATrack) {
  std::vector<Single> t;
  for (Integer i = 0; i < ATrack->KeyCount(); ++i) t.push_back(ATrack->KeyTime(i) * ATrack->Duration());
  return t;
}

}  // namespace

TEST(FbxAnimationTest, ThreeCurvesOfEqualLengthGiveOneKeyEach) {
  Anim a;
  std::vector<int64_t> times;
  std::vector<float> x, y, z;
  for (int i = 0; i < 10; ++i) {
    // Multiplying before dividing keeps the quarter seconds exact in integer arithmetic.
    times.push_back(Second * i / 4);
    x.push_back(float(i));
    y.push_back(float(10 + i));
    z.push_back(float(-i));
  }
  a.CurveNode(200, "T", {{"d|X", times, x}, {"d|Y", times, y}, {"d|Z", times, z}});
  auto m = a.Load();
  TTransformationInterpolatorDef* t = Track(m.get());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->KeyCount(), 10);
  // The duration is the time of the last key, 9 / 4 s, not the number of keys times the step.
  EXPECT_FLOAT_EQ(t->Duration(), 2.25f);
  for (int i = 0; i < 10; ++i) {
    EXPECT_FLOAT_EQ(Seconds(t)[size_t(i)], 0.25f * i);
    EXPECT_EQ(Values(t)[size_t(i)], (TPoint3D{float(i), float(10 + i), float(-i)}));
  }
  TAnimationStageDef* stage = m->FindAnimationById("Take 001")->FindStageById("Hip");
  EXPECT_EQ(stage->Reference(), m->FindJointById("Hip"));
  // Three axis curves end up in a single interpolator, whose id carries the suffix of the merge.
  EXPECT_EQ(stage->Interpolators().Count(), 1);
  EXPECT_EQ(t->Id(), "Hip_transform_merged_1");
}

// The curve with the most keys sets the key times. With X at 0, 0.5 and 1 s and Y going from 0 to
// 4 over one second, Y is 2 at the middle key. A Y curve with one key contributes 0 throughout.
// With only X and Z given, x stays 0 and the X values come out as y: {0, 1, 5}.
TEST(FbxAnimationTest, CurvesOfDifferentLengthsFollowTheLongestAndInterpolateTheOthers) {
  const struct {
    const char* What;
    std::vector<Curve> Curves;
    std::vector<Single> Seconds;
    std::vector<TPoint3D> Values;
  } cases[] = {
      {"a single key is no interval",
       {{"d|X", {0, Second}, {0, 10}}, {"d|Y", {0}, {5}}, {"d|Z", {0, Second}, {1, 2}}},
       {0, 1},
       {{0, 0, 1}, {10, 0, 2}}},
      {"interpolated between keys",
       {{"d|X", {0, Second / 2, Second}, {1, 2, 3}}, {"d|Y", {0, Second}, {0, 4}}, {"d|Z", {0, Second}, {7, 7}}},
       {0, 0.5f, 1},
       {{1, 0, 7}, {2, 2, 7}, {3, 4, 7}}},
      {"a missing axis comes first",
       {{"d|X", {0, Second}, {1, 2}}, {"d|Z", {0, Second}, {5, 6}}},
       {0, 1},
       {{0, 1, 5}, {0, 2, 6}}},
      // Key times are relative to the duration, however short.
      {"32-bit key times",
       {{"d|X", {0, 1000}, {1, 2}, -1, 4008, true}, {"d|Y", {0, 1000}, {3, 4}, -1, 4008, true},
        {"d|Z", {0, 1000}, {5, 6}, -1, 4008, true}},
       {0, static_cast<Single>(1000.0 / Second)},
       {{1, 3, 5}, {2, 4, 6}}},
      {"negative times start at zero",
       {{"d|X", {-Second, 0}, {1, 2}}, {"d|Y", {-Second, 0}, {3, 4}}, {"d|Z", {-Second, 0}, {5, 6}}},
       {0, 1},
       {{1, 3, 5}, {2, 4, 6}}},
      {"keys out of order are sorted",
       {{"d|X", {Second, 0}, {2, 1}}, {"d|Y", {Second, 0}, {4, 3}}, {"d|Z", {Second, 0}, {6, 5}}},
       {0, 1},
       {{1, 3, 5}, {2, 4, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Anim a;
    a.CurveNode(200, "T", c.Curves);
    auto m = a.Load();
    TTransformationInterpolatorDef* t = Track(m.get());
    ASSERT_NE(t, nullptr);
    // This has to be an ASSERT, since the loop below indexes the keys up to the expected count.
    ASSERT_EQ(t->KeyCount(), static_cast<Integer>(c.Values.size()));
    for (size_t i = 0; i < c.Values.size(); ++i) {
      // The tolerance scales with the expected time: 1000 ticks are about 2.2e-8 s, which a fixed
      // 1e-5 could not tell from zero. The lower bound of 1e-9 keeps it above zero for a key at 0.
      EXPECT_NEAR(Seconds(t)[i], c.Seconds[i], 1e-5 * std::max(c.Seconds[i], Single(1e-9))) << i;
      EXPECT_EQ(Values(t)[i], c.Values[i]) << i;
    }
  }
}

TEST(FbxAnimationTest, KeyFlagsVersionsAndCurveNodeKindsDecideTheTracks) {
  const std::vector<int64_t> times = {0, Second};
  auto curves = [&](int32_t AFlags, int32_t AKeyVer) {
    return std::vector<Curve>{{"d|X", times, {0, 1}, AFlags, AKeyVer},
                              {"d|Y", times, {0, 1}, AFlags, AKeyVer},
                              {"d|Z", times, {0, 1}, AFlags, AKeyVer}};
  };
  for (auto [flags, type] : {std::pair{0x108, TInterpolationType::Cubic}, std::pair{0x4, TInterpolationType::Linear},
                             std::pair{0, TInterpolationType::Linear}}) {
    Anim a;
    a.CurveNode(200, "R", curves(flags, 4008));
    auto m = a.Load();
    // Read from the merged matrix track, so the interpolation type has to survive the merge as
    // well.
    EXPECT_EQ(Track(m.get())->Keys(0)->Interpolation, type) << flags;
  }
  // Both versions count: going from key version 4008 to 4009 in a 7400 file drops
  // AbsoluteKeyTransform, while a 7100 file has it even with 4009 and lacks
  // EqualBaseTransformCheck.
  const struct {
    uint32_t Version;
    int32_t KeyVer;
    TKeyUnifyFlags Flags;
  } versions[] = {
      {7400, 4008, {TKeyUnifyFlag::EqualBaseTransformCheck, TKeyUnifyFlag::AbsoluteKeyTransform}},
      {7400, 4009, {TKeyUnifyFlag::EqualBaseTransformCheck}},
      {7100, 4009, {TKeyUnifyFlag::AbsoluteKeyTransform}},
  };
  for (const auto& v : versions) {
    Anim a;
    a.CurveNode(200, "S", curves(-1, v.KeyVer));
    auto m = a.Load(v.Version);
    EXPECT_EQ(m->FindAnimationById("Take 001")->FindStageById("Hip")->KeyUnifyFlags(), v.Flags) << v.Version;
    EXPECT_NE(Track(m.get()), nullptr);
  }

  // Capturing starts before the load so that the loader's messages are included.
  TLogCapture log;
  Anim a;
  a.CurveNode(200, "Visibility", curves(-1, 4008));
  a.CurveNode(201, "Color", curves(-1, 4008));
  a.Objects.push_back(Model(7, "Prop", "Mesh"));
  a.Connections.push_back(OO(7, 0));
  a.CurveNode(202, "T", curves(-1, 4008), 7);  // a mesh, no joint: ignored
  auto m = a.Load();
  TAnimationStageDef* stage = m->FindAnimationById("Take 001")->FindStageById("Hip");
  ASSERT_NE(stage, nullptr);
  // The stage exists although neither of its curve nodes gave a track.
  EXPECT_EQ(stage->Interpolators().Count(), 0);
  std::vector<std::string> lines;
  for (const auto& l : log.Lines())
    if (l.find("AnimationCurveNode") != std::string::npos) lines.push_back(l);
  // Comparing the whole list also shows that "Visibility" and the node on the mesh are passed over
  // without such a message.
  EXPECT_EQ(lines, (std::vector<std::string>{"interpolator type \"Color\" for AnimationCurveNode not supported"}));
}

TEST(FbxAnimationTest, DifferentTimeAndValueCountsUseTheShorterAndLog) {
  TLogCapture log;
  Anim a;
  // X has three times but two values, and Y two times but three values. Both are cut to two keys,
  // so X's time at 2 s and Y's value 5 are dropped.
  a.CurveNode(200, "T", {{"d|X", {0, Second, 2 * Second}, {1, 2}}, {"d|Y", {0, Second}, {3, 4, 5}},
                         {"d|Z", {0, Second}, {5, 6}}});
  auto m = a.Load();
  TTransformationInterpolatorDef* t = Track(m.get());
  EXPECT_EQ(Values(t), (std::vector<TPoint3D>{{1, 3, 5}, {2, 4, 6}}));
  bool logged = false;
  for (const auto& l : log.Lines()) logged |= l == "Hip: Times=3, Values=2";
  EXPECT_TRUE(logged);
}

TEST(FbxAnimationTest, StacksAreNamedUniquelyAndBadCurvesStopTheLoad) {
  Anim a;
  // A second stack of the same name gets its object id appended, while the first keeps the plain
  // name.
  a.Objects.push_back(Object("AnimationStack", 150, "Take 001", "AnimStack", ""));
  auto m = a.Load();
  EXPECT_NE(m->FindAnimationById("Take 001"), nullptr);
  EXPECT_NE(m->FindAnimationById("Take 001_150"), nullptr);

  // Returns the message of the failure. The "(no error)" text makes a load that unexpectedly
  // succeeds fail the comparison.
  auto error = [](Anim& A) {
    try {
      A.Load();
    } catch (const Exception& E) {
      return E.Message();
    }
    return std::string("(no error)");
  };
  Anim badAxis;
  badAxis.CurveNode(200, "T", {{"d|W", {0}, {1}}});
  EXPECT_EQ(error(badAxis), Named("invalid Point3D value array index = \"d|W\""));
  Anim twoModels;
  twoModels.Objects.push_back(Model(6, "Knee", "LimbNode"));
  twoModels.Connections.push_back(OO(6, 5));
  twoModels.CurveNode(200, "T", {});
  // CurveNode has already tied node 200 to Hip; this second link to Knee is what the loader
  // refuses.
  twoModels.Connections.push_back(OP(200, 6, "Lcl Translation"));
  EXPECT_EQ(error(twoModels),
            Named("stage already detected - multiple stages for a single AnimationCurveNode not allowed in Korvane3D"));
  Anim badTimes;
  badTimes.CurveNode(200, "T", {{"d|X", {0}, {1}}});
  // back() is the curve that CurveNode has just added. Its key times become an array that is
  // neither the Ia nor the La form used elsewhere.
  badTimes.Objects.back().Children[1] = Node("KeyTime", {Prop::Da({0})});
  EXPECT_EQ(error(badTimes), Named("invalid data type in \"KeyTime\" property of AnimationCurve"));
}

TEST(FbxAnimationTest, AnimationOnlyFilesAddTheirFirstStackUnderTheirFileName) {
  Anim base;
  auto m = base.Load();
  Anim walk;
  walk.Objects.erase(walk.Objects.begin());  // the joint is the model's
  walk.CurveNode(200, "T", {{"d|X", {0, Second}, {0, 1}}, {"d|Y", {0, Second}, {0, 1}}, {"d|Z", {0, Second}, {0, 1}}});
  TBytesStream s(Writer(7400).Write(Document(walk.Objects, walk.Connections)));
  TAnimationDef* added = m->AddAnimationFromStream(&s, "/anims/walk.fbx", m->Cache());
  ASSERT_NE(added, nullptr);
  // The id is the file name without its folder, not the stack's own name "Take 001".
  EXPECT_EQ(added->Id(), "walk.fbx");
  EXPECT_TRUE(m->Cache()->SeparatedAnimationFile.empty());
  EXPECT_NE(Track(m.get(), "walk.fbx"), nullptr);

  // The same objects written as version 7500, while the model was loaded from 7400: the call must
  // throw and leave no "run.fbx" animation behind.
  TBytesStream other(Writer(7500).Write(Document(walk.Objects, walk.Connections)));
  EXPECT_THROW(m->AddAnimationFromStream(&other, "run.fbx", m->Cache()), Exception);
  EXPECT_EQ(m->FindAnimationById("run.fbx"), nullptr);
}
