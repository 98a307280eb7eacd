/*
 * Checks how animation definitions turn into running key animations on a model's joints and
 * meshes. The tests go from a definition with stages, through loading into an animation held by
 * the model's manager, to tracks parented to the objects they move. Other tests reach the same
 * loading step through a source file name, a stream, a full model build or duplication. A stub
 * loader, registered for the tests that need it, supplies definitions from memory. Where a test
 * plays a track, it starts the animation, processes a time and then skins the armature, because
 * the mesh follows the joints only in that last step.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Expect3D.h"
#include "SkeletonFixture.h"
#include "lib/animation/Korvane.Animation.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using Korvane::Test::TSkeletonScene;

namespace {

// A stage of AAnim referring to ARef with one track of type T.
template <class T>
T* AddTrack(TAnimationDef* AAnim, TCustomDef* ARef, const std::string& AStageId) {
  // Definitions are wired from the inside out: the stage gets its id and reference, the track gets
  // its duration, and the stage joins the animation last. ARef may be null, which the
  // missing-reference cases use; AStageId then identifies the stage in the error text.
  auto* stage = TAnimationStageDef::Create(AAnim);
  stage->SetId(AStageId);
  stage->SetReference(ARef);
  auto* track = T::Create(stage);
  track->SetDuration(1);
  stage->AddInterpolator(track);
  AAnim->AddStage(stage);
  // Returned so that a caller can go on configuring the track, as the first test does with its
  // path.
  return track;
}

// Takes the direct route, without a file name or loader: the animation is registered under the
// definition's id, then filled from the definition.
TKorvaneAnimation* Load(TSkeletonScene& s, TAnimationDef* ADef) {
  TKorvaneAnimationManager* manager = s.Root->AnimationManager();
  TKorvaneAnimation* animation = TKorvaneAnimation::CreateEx(manager);
  // The parent has to be in place before LoadFromAnimationDef, since key animations are built only
  // under a model parent; without one the load succeeds but leaves the track list empty.
  animation->SetParent(s.Root.get());
  manager->AddAnimation(ADef->Id(), animation);
  animation->LoadFromAnimationDef(ADef);
  return animation;
}

TEST(ModelAnimationTest, StagesBecomeKeyAnimationsOnTheirTargets) {
  TSkeletonScene s;
  s.Build();
  TAnimationDef* def = s.Model->AddEmptyAnimation("walk");
  auto* knee = AddTrack<TTransformationInterpolatorDef>(def, s.Knee, "knee");
  knee->SetPath("TransformMatrix");
  AddTrack<TPoint3DInterpolatorDef>(def, s.Mesh, "skin");
  TKorvaneAnimation* animation = Load(s, def);
  const auto& tracks = animation->Skeleton()->Interpolators();
  // A fatal check, because the lines below index both tracks. They come in stage order: knee
  // first, then skin.
  ASSERT_EQ(2u, tracks.size());
  EXPECT_NE(nullptr, dynamic_cast<TTransformationKeyAnimation*>(tracks[0]));
  EXPECT_EQ(s.Rig->FindJoint(s.Knee), tracks[0]->Parent());
  EXPECT_TRUE(tracks[0]->Elements().ContainsKey(s.Rig->FindJoint(s.Knee)));
  EXPECT_EQ(knee, tracks[0]->Def());
  EXPECT_NE(nullptr, dynamic_cast<TPoint3DKeyAnimation*>(tracks[1]));
  EXPECT_EQ(s.SkinMesh(), tracks[1]->Parent());
  // Parent and owner differ here: the track hangs under the object it moves, while the animation
  // owns it.
  EXPECT_EQ(animation, tracks[1]->Owner());
  EXPECT_EQ(s.Root.get(), animation->Skeleton()->Parent());
}

TEST(ModelAnimationTest, MissingReferencesAndTargets) {
  // Exactly one of Raised and Logged is set in each row, and Raised decides which branch of the
  // loop runs. A missing target is just logged for a transformation track, but raises for point
  // and quaternion tracks.
  struct TCase {
    const char* Name;
    std::function<void(TSkeletonScene&, TAnimationDef*)> Add;
    const char* Raised;  // nil: a log line, and the later track is built
    const char* Logged;
  } cases[] = {
      {"transformation target missing",
       [](TSkeletonScene& s, TAnimationDef* d) {
         // The controller definition has no matching object to animate, so its id, ctrl0, shows up
         // in the message. The knee track added after it proves that loading carries on past the
         // miss.
         AddTrack<TTransformationInterpolatorDef>(d, s.Controller, "lost");
         AddTrack<TTransformationInterpolatorDef>(d, s.Knee, "knee");
       },
       nullptr, "walk interpolator - target ctrl0 not found"},
      {"transformation without reference",
       [](TSkeletonScene& s, TAnimationDef* d) { AddTrack<TTransformationInterpolatorDef>(d, nullptr, "bare"); },
       "transformation interpolator definition bare reference not set", nullptr},
      {"point target missing",
       [](TSkeletonScene& s, TAnimationDef* d) { AddTrack<TPoint3DInterpolatorDef>(d, s.Controller, "lost"); },
       "position interpolator - target ctrl0 not found", nullptr},
      {"quaternion target missing",
       [](TSkeletonScene& s, TAnimationDef* d) { AddTrack<TQuaternion3DInterpolatorDef>(d, s.Controller, "q"); },
       "orientation interpolator - target ctrl0 not found", nullptr},
      {"mesh track without reference",
       [](TSkeletonScene& s, TAnimationDef* d) { AddTrack<TMeshInterpolatorDef>(d, nullptr, "m"); },
       "mesh interpolator definition m reference not set", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSkeletonScene s;
    s.Build();
    TAnimationDef* def = s.Model->AddEmptyAnimation("walk");
    c.Add(s, def);
    // Capturing starts after the definitions are set up, so the comparison below sees just what
    // the load logs.
    TLogCapture log;
    if (c.Raised) {
      try {
        Load(s, def);
        // Reached when Load returns normally. ADD_FAILURE records a non-fatal failure, so the
        // remaining cases can still run.
        ADD_FAILURE() << "no exception";
      } catch (const Exception& E) {
        EXPECT_EQ(c.Raised, E.Message());
      }
      continue;
    }
    TKorvaneAnimation* animation = Load(s, def);
    EXPECT_EQ(std::vector<std::string>{c.Logged}, log.Lines());
    // Two stages went in and one track came out: the lost one was skipped and the knee one built.
    EXPECT_EQ(1u, animation->Skeleton()->Interpolators().size());
  }
}

// Reads animations of files named "*.animtest" from memory; a name holding
// "broken" fails.
class TStubAnimationLoader : public TKorvaneLoader {
 public:
  // The name as the loader received it, which lets a test see how a relative source was resolved.
  std::string LastFile;
  TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) override {
    LastFile = AFilename;
    // Thrown before Make runs, so a failed load adds no definition to the model.
    if (AFilename.find("broken") != std::string::npos) throw EKorvaneLoaderException("unreadable");
    return Make(AModel, "from-file");
  }
  TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, TStream*, const std::string& AFileName) override {
    LastFile = AFileName;
    return Make(AModel, "from-stream");
  }

 private:
  // Adds the definition to the model itself and points its single track at the definition with id
  // "skin". The duration of 2.5 is what the tests later see as 150 frames, at 60 frames per
  // second.
  static TAnimationDef* Make(TModelDef* AModel, const std::string& AId) {
    TAnimationDef* def = AModel->AddEmptyAnimation(AId);
    auto* stage = TAnimationStageDef::Create(def);
    stage->SetId("stage");
    stage->SetReference(AModel->FindDefById("skin"));
    auto* track = TPoint3DInterpolatorDef::Create(stage);
    track->SetDuration(2.5f);
    stage->AddInterpolator(track);
    def->AddStage(stage);
    return def;
  }
};

// Registers the stub for the length of one test. The registry is given the address of a fixture
// member, so TearDown has to remove it before the fixture is destroyed.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override { TKorvaneLoader::AddLoader(".animtest", &FLoader); }
  void TearDown() override { TKorvaneLoader::RemoveLoader(".animtest"); }
  TStubAnimationLoader FLoader;
};

TEST_F(SourceTest, LoadsFromTheModelsFolderThroughTheLoaderRegistry) {
  TSkeletonScene s;
  s.Build();
  s.Model->SetFilename("/models/rig/model.kvn");
  TKorvaneAnimationManager* manager = s.Root->AnimationManager();
  auto* animation = TKorvaneAnimation::Create(s.Root.get());
  animation->SetParent(s.Root.get());
  animation->SetSource("walk.animtest");
  // The relative source was joined to the folder of the model's file: /models/rig/model.kvn and
  // walk.animtest give /models/rig/walk.animtest.
  EXPECT_EQ("/models/rig/walk.animtest", FLoader.LastFile);
  EXPECT_EQ(manager, animation->Manager());
  // The manager's key is the source text that was set, whereas Source() now reports the id of the
  // loaded definition, "from-file".
  EXPECT_EQ(animation, manager->GetAnimation("walk.animtest"));
  EXPECT_EQ(1, manager->Animations()->Count());
  EXPECT_EQ("from-file", animation->Source());
  EXPECT_EQ(150, animation->FrameCount());

  // A second load is refused.
  TLogCapture log;
  animation->SetSource("other.animtest");
  EXPECT_EQ(std::vector<std::string>{
                "<WARNING> Existing TKorvaneAnimation \"from-file\" cannot be replaced with \"other.animtest\""},
            log.Lines());
}

// Each row breaks one condition that SetSource depends on and expects a single log line rather
// than an exception.
TEST_F(SourceTest, RefusalsAndFailuresAreLoggedAndLeaveNoEntry) {
  struct TCase {
    const char* Name;
    bool Parent, Manager, ModelDef;
    const char* Value;
    const char* Logged;
  } cases[] = {
      {"no parent", false, true, true, "a.animtest", "<WARNING> Owner of TKorvaneAnimation \"a.animtest\" not a TKorvaneModel"},
      {"no manager", true, false, true, "a.animtest", "<WARNING> Missing AnimationManager in TKorvaneModel \"a.animtest\""},
      {"no model definition", true, true, false, "a.animtest",
       "<WARNING> TKorvaneModel definition of animation \"a.animtest\" not assigned"},
      {"loader fails", true, true, true, "broken.animtest",
       "<ERROR> failed to auto-load TKorvaneAnimation \"broken.animtest\" from \"/m/broken.animtest\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSkeletonScene s;
    s.Build();
    s.Model->SetFilename("/m/model.kvn");
    // The model is altered before SetSource, which does its checks and its loading within that
    // call.
    if (!c.ModelDef) s.Root->Def = nullptr;
    if (!c.Manager) s.Root->DestroyAnimationManager();
    // Fetched after the possible destruction, so it is null in the "no manager" row; the count
    // check below is guarded for that.
    TKorvaneAnimationManager* manager = s.Root->AnimationManager();
    auto* animation = TKorvaneAnimation::Create(s.Root.get());
    if (c.Parent) animation->SetParent(s.Root.get());
    TLogCapture log;
    animation->SetSource(c.Value);
    EXPECT_EQ(std::vector<std::string>{c.Logged}, log.Lines());
    EXPECT_EQ(nullptr, animation->Def());
    if (manager && c.ModelDef) {
      EXPECT_EQ(0, manager->Animations()->Count());
    }
  }
}

TEST(ModelAnimationTest, ACopyRegistersWithItsManagerOrRaises) {
  TSkeletonScene s;
  s.Build();
  TKorvaneAnimation* source = s.AddKneeAnimation("walk", 1);
  TObjectPtr<TKorvaneDuplicator> duplicator(TKorvaneDuplicator::Create());
  TObjectPtr<TComponent> stray(TComponent::Create(nullptr));

  // Its owner is a bare component, which offers no manager to register with, so duplication raises
  // instead of leaving an unregistered copy.
  auto* orphan = TKorvaneAnimation::Create(stray.get());
  try {
    orphan->DoDuplicate(source, duplicator.get());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ("failed to duplicate animation - missing animation manager reference", E.Message());
  }

  TObjectPtr<TKorvaneMesh> copyRoot(TKorvaneMesh::Create(nullptr));
  auto* manager = TKorvaneAnimationManager::Create(copyRoot.get());
  // Maps the original root to the new one, so that the copied skeleton is parented to copyRoot
  // instead of staying under the original model.
  duplicator->AddObjectMap(s.Root.get(), copyRoot.get());
  auto* copy = TKorvaneAnimation::Create(manager);
  copy->DoDuplicate(source, duplicator.get());
  EXPECT_EQ(manager, copy->Manager());
  EXPECT_EQ(copy, manager->GetAnimation("walk"));
  // The definition is shared between source and copy; just the animation objects are duplicated.
  EXPECT_EQ(source->Def(), copy->Def());
  EXPECT_EQ(source->FrameCount(), copy->FrameCount());
  EXPECT_EQ(copyRoot.get(), copy->Skeleton()->Parent());
}

}  // namespace

namespace {

// Keeps child order, so comparing the result checks the build sequence as well as which objects
// exist.
std::vector<std::string> ChildClasses(TFmxObject* AObject) {
  std::vector<std::string> result;
  for (TFmxObject* c : AObject->Children()) result.push_back(c->ClassName());
  return result;
}

TEST(ModelAnimationTest, TheModelBuildsArmaturesThenAnimationsThatDriveTheirJoints) {
  struct TCase {
    const char* Name;
    bool Armature, Animation;
    std::vector<std::string> Children;
    size_t Tracks;  // of the animation; its knee track needs the armature
  } cases[] = {
      {"armature and animation", true, true,
       {"TKorvaneMesh", "TKorvaneArmature", "TKorvaneAnimation", "TSkeletonKeyAnimation"}, 1},
      {"armature only", true, false, {"TKorvaneMesh", "TKorvaneArmature"}, 0},
      {"animation only", false, true, {"TKorvaneMesh", "TKorvaneAnimation", "TSkeletonKeyAnimation"}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSkeletonScene s;
    // Kept alive (the stages refer to its joints) but not listed.
    TObjectPtr<TArmatureDef> unlisted(c.Armature ? nullptr : s.Model->Armatures()->Extract(s.Armature));
    if (c.Animation) s.AddKneeAnimationDef("walk", 1);
    TLogCapture log;
    s.BuildThroughModel();
    EXPECT_EQ(c.Children, ChildClasses(s.Root.get()));
    // Built children are marked as not stored, so they are not streamed along with the model; they
    // come from its definition.
    for (TFmxObject* child : s.Root->Children()) EXPECT_FALSE(child->Stored()) << child->ClassName();
    EXPECT_EQ(c.Armature, s.Rig != nullptr);
    if (s.Rig) {
      EXPECT_EQ(s.Root.get(), s.Rig->Owner());
      EXPECT_EQ(2, s.Rig->JointCount());
      ASSERT_EQ(1u, s.Rig->Meshes().size());
      EXPECT_EQ(s.SkinMesh(), s.Rig->Meshes()[0]);
    }
    TKorvaneAnimation* walk = s.Root->AnimationManager()->GetAnimation("walk");
    EXPECT_EQ(c.Animation, walk != nullptr);
    if (!walk) continue;
    // Without an armature the animation is still built and registered, but its knee track finds no
    // joint, giving zero tracks and the log line checked below.
    ASSERT_EQ(c.Tracks, walk->Skeleton()->Interpolators().size());
    if (c.Tracks) {
      EXPECT_EQ(s.Rig->FindJoint(s.Knee), walk->Skeleton()->Interpolators()[0]->Parent());
      // Played, the knee moves and the armature skins the mesh from it.
      walk->Start();
      // Halfway through a one-second track that ends at an x offset of 1, the knee has moved by
      // 0.5. The vertex it carries goes from (0, 3, 0) to (0.5, 3, 0) once AnimateSkin has run.
      walk->Skeleton()->ProcessAnimationRemote(0, 0.5f);
      s.Rig->AnimateSkin(nullptr);
      Korvane::Test::ExpectPoint({0.5f, 3, 0}, s.SkinVertex(1));
      walk->Stop();
    } else {
      EXPECT_EQ(std::vector<std::string>{"walk interpolator - target Knee not found"}, log.Lines());
    }
  }
}

TEST(ModelAnimationTest, TheModelShowsTheJointsOfItsArmaturesAndClearsThem) {
  TSkeletonScene s;
  s.AddKneeAnimationDef("walk", 1);
  s.BuildThroughModel();
  TKorvaneJoint* knee = s.Rig->FindJoint(s.Knee);
  EXPECT_FALSE(s.Root->GetShowJoints());
  EXPECT_EQ(TAlphaColor{0xFFFF0000}, s.Root->GetJointsColor());
  s.Root->SetShowJoints(true);
  s.Root->SetJointsColor(0xFF00FF00);
  EXPECT_TRUE(s.Root->GetShowJoints());
  EXPECT_TRUE(knee->ShowJoint());
  EXPECT_EQ(TAlphaColor{0xFF00FF00}, knee->JointRenderColor());

  s.Root->Clear();
  // With no armature left, the joint getters below fall back to false and 0, not to the red seen
  // after the build.
  EXPECT_EQ(nullptr, s.Root->GetFirstArmature());
  EXPECT_TRUE(s.Root->Children().empty());
  EXPECT_EQ(0, s.Root->AnimationManager()->Animations()->Count());
  EXPECT_FALSE(s.Root->GetShowJoints());
  EXPECT_EQ(TAlphaColor{0}, s.Root->GetJointsColor());
  s.Root->SetShowJoints(true);  // nothing to set
  // Built again from the same (standalone) definition.
  s.BuildThroughModel();
  ASSERT_NE(nullptr, s.Rig);
  EXPECT_EQ(1u, s.Root->AnimationManager()->GetAnimation("walk")->Skeleton()->Interpolators().size());
}

TEST(ModelAnimationTest, ASegmentNamedAfterAJointMovesIntoIt) {
  TSkeletonScene s;
  auto* segment = TSegmentDef::Create(s.Model.get());
  // The part before the underscore matches the joint's id. The segment's mesh ends up parented to
  // and owned by the knee, and no control named after the segment remains.
  segment->SetId("Knee_Seg");
  TMeshDef* boot = Korvane::Test::TriangleMeshDef(segment, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  boot->SetId("boot");
  segment->AddChild(boot);
  s.Model->AddChild(segment);
  s.BuildThroughModel();
  TKorvaneJoint* knee = s.Rig->FindJoint(s.Knee);
  auto* mesh = dynamic_cast<TKorvaneMesh*>(s.Root->FindControlByDeepSearch("boot"));
  ASSERT_NE(nullptr, mesh);
  EXPECT_EQ(knee, mesh->Parent());
  EXPECT_EQ(knee, mesh->Owner());
  EXPECT_EQ(nullptr, s.Root->FindControlByDeepSearch("Knee_Seg"));
  EXPECT_EQ((std::vector<std::string>{"TKorvaneMesh", "TKorvaneArmature"}), ChildClasses(s.Root.get()));
}

TEST(ModelAnimationTest, OnlyAModelParentBuildsKeyAnimations) {
  TSkeletonScene s;
  s.Build();
  TAnimationDef* def = s.AddKneeAnimationDef("walk", 2.5f);
  TObjectPtr<TKorvaneGroup> group(TKorvaneGroup::Create(nullptr));
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));

  auto* loose = TKorvaneAnimation::Create(owner.get());
  loose->LoadFromAnimationDef(def);  // no parent: no key animations, counts set
  EXPECT_TRUE(loose->Skeleton()->Interpolators().empty());
  EXPECT_EQ(150, loose->FrameCount());

  // A missing parent is tolerated, but a parent of the wrong class raises EInvalidCast, both when
  // loading a definition and when setting a source.
  auto* misplaced = TKorvaneAnimation::Create(owner.get());
  misplaced->SetParent(group.get());
  EXPECT_THROW(misplaced->LoadFromAnimationDef(def), EInvalidCast);
  auto* sourced = TKorvaneAnimation::Create(owner.get());
  sourced->SetParent(group.get());
  EXPECT_THROW(sourced->SetSource("walk.animtest"), EInvalidCast);
}

TEST_F(SourceTest, TheModelAddsAnimationsFromFilesAndStreamsAndCachesThemWhenAsked) {
  struct TCase {
    const char* Name;
    bool FromStream;
    TAnimationCachingFlags Caching;
    const char* Id;
  } cases[] = {
      {"file", false, {}, "from-file"},
      {"file, cached", false, {TAnimationCachingFlag::VertexPosition}, "from-file"},
      {"stream, cached", true, {TAnimationCachingFlag::VertexPosition}, "from-stream"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSkeletonScene s;
    // The stream case is named walk.bin, an extension the fixture does not register, so the
    // .animtest ending on the model's own file name is what leads to the stub.
    s.Model->SetFilename("/m/model.animtest");
    s.BuildThroughModel();
    // Can stay empty, because the stub ignores the stream's contents.
    TBytesStream bytes;
    TKorvaneAnimation* added = c.FromStream ? s.Root->AddAnimationFromStream(&bytes, "walk.bin", c.Caching)
                                            : s.Root->AddAnimationFromFile("/m/walk.animtest", c.Caching);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(added, s.Root->AnimationManager()->GetAnimation(c.Id));
    EXPECT_EQ(s.Root.get(), added->Parent());
    EXPECT_EQ(150, added->FrameCount());
    ASSERT_EQ(1u, added->Skeleton()->Interpolators().size());
    EXPECT_EQ(s.SkinMesh(), added->Skeleton()->Interpolators()[0]->Parent());
    // Ready is expected exactly when caching flags were passed; the plain file case must not be
    // buffered.
    EXPECT_EQ(!c.Caching.IsEmpty(), added->Def()->BufferingState() == TAnimationBufferingState::Ready);
  }
  // Without a manager nothing is added, the definition is still read.
  TSkeletonScene s;
  s.Model->SetFilename("/m/model.animtest");
  s.BuildThroughModel();
  s.Root->DestroyAnimationManager();
  EXPECT_EQ(nullptr, s.Root->AddAnimationFromFile("/m/walk.animtest", {}));
  EXPECT_NE(nullptr, s.Model->FindAnimationById("from-file"));
}

}  // namespace

namespace {

TEST(ModelAnimationTest, ADuplicatedModelAnimatesAndSkinsItsOwnCopies) {
  TSkeletonScene s;
  s.AddKneeAnimationDef("walk", 1);
  s.BuildThroughModel();
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  auto* copy = dynamic_cast<TKorvaneModel*>(s.Root->Duplicate(owner.get(), false));
  ASSERT_NE(nullptr, copy);
  auto* rig = dynamic_cast<TKorvaneArmature*>(copy->GetFirstArmature());
  ASSERT_NE(nullptr, rig);
  EXPECT_NE(s.Rig, rig);
  // Looked up with the original's definition, which both rigs share, yet it must return the copy's
  // own joint.
  TKorvaneJoint* knee = rig->FindJoint(s.Knee);
  ASSERT_NE(nullptr, knee);
  EXPECT_NE(s.Rig->FindJoint(s.Knee), knee);
  ASSERT_EQ(1u, rig->Meshes().size());
  TKorvaneMesh* skin = rig->Meshes()[0];
  EXPECT_EQ(copy, skin->GetModel());

  TKorvaneAnimation* walk = copy->AnimationManager()->GetAnimation("walk");
  ASSERT_NE(nullptr, walk);
  EXPECT_NE(s.Root->AnimationManager()->GetAnimation("walk"), walk);
  EXPECT_EQ(copy, walk->Skeleton()->Parent());
  ASSERT_EQ(1u, walk->Skeleton()->Interpolators().size());
  TPropertyKeyAnimation* track = walk->Skeleton()->Interpolators()[0];
  EXPECT_EQ(knee, track->Parent());
  EXPECT_TRUE(track->Elements().ContainsKey(knee));
  ASSERT_EQ(2, track->Keys()->Count());
  // Key values are read per target, so this shows that the copied end key holds an offset of 1 for
  // the copy's knee.
  EXPECT_EQ(1.0f, static_cast<TTransformationKey*>(track->Keys()->Items(1))->GetValue(knee).m41);

  // The copy plays on its own joints and skins its own mesh.
  Korvane::Test::ExpectPoint({0, 3, 0}, skin->MeshData()->VertexBuffer()->Vertices(1));
  ASSERT_NE(nullptr, skin->VertexJoints());
  EXPECT_EQ(3, skin->VertexJoints()->Count());
  walk->Start();
  walk->Skeleton()->ProcessAnimationRemote(0, 0.5f);
  EXPECT_FLOAT_EQ(0.5f, knee->TransformMatrix().m41);
  rig->AnimateSkin(nullptr);
  walk->Stop();
  Korvane::Test::ExpectPoint({0.5f, 3, 0}, skin->MeshData()->VertexBuffer()->Vertices(1));
  // The original's vertex is still at rest after the copy was skinned, so the two models do not
  // share a vertex buffer.
  Korvane::Test::ExpectPoint({0, 3, 0}, s.SkinVertex(1));
  copy->Free();
}

}  // namespace
