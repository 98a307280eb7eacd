#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "lib/gameplay/XmlTestHelpers.h"
#include "platform/native/Os.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/Watchdog.h"

using namespace Korvane;

namespace {

using TSystemPtr = TObjectPtr<TKorvaneSkillSystem>;
using I = TKorvaneSkillLevelInterpolation;

std::string Save(TKorvaneSkillSystem* ASystem) {
  TStringStream stream;
  ASystem->SaveToStream(&stream);
  return stream.DataString();
}

void LoadInto(TKorvaneSkillSystem* ASystem, const std::string& AText) {
  TStringStream stream(AText);
  ASystem->LoadFromStream(&stream);
}

// The levelling thread runs for real; the clock is manual, and each Pass
// moves it by the thread's poll interval and waits (serving the main thread)
// until the thread has completed exactly that one pass. The waits have no
// limit of their own: the watchdog ends a test that hangs in one.
class SkillSystemTest : public ::testing::Test {
 protected:
  TWatchdog FWatchdog;

  void SetUp() override {
    Clock = std::make_shared<TManualClock>(7'000'000'000);
    SetClock(Clock);
    System = NewSystem();
  }
  void TearDown() override {
    System.reset();
    SetClock(nullptr);
  }

  static void WaitForPasses(TKorvaneSkillSystem* ASystem, UInt64 ACount) {
    while (ASystem->Leveling()->Passes() < ACount) CheckSynchronize(5);
  }
  // A new system whose thread has made its first pass.
  static TSystemPtr NewSystem() {
    TSystemPtr system(TKorvaneSkillSystem::Create(nullptr));
    WaitForPasses(system.get(), 1);
    return system;
  }
  void Pass(TKorvaneSkillSystem* ASystem = nullptr) {
    TKorvaneSkillSystem* system = ASystem ? ASystem : System.get();
    const UInt64 count = system->Leveling()->Passes();
    Clock->Advance(Int64(TKorvaneSkillProcessThread::PollInterval) * 1'000'000);
    WaitForPasses(system, count + 1);
  }
  TKorvaneSkill* NewSkill(TKorvaneSkillGroup* AGroup = nullptr) {
    return (AGroup ? AGroup : System->AddGroup())->AddSkill();
  }

  std::shared_ptr<TManualClock> Clock;
  TSystemPtr System;
};

TEST_F(SkillSystemTest, DefaultsOfNewEntities) {
  TKorvaneSkillGroup* group = System->AddGroup();
  TKorvaneSkill* skill = group->AddSkill();
  EXPECT_EQ(1.0f, skill->Value());
  EXPECT_EQ(1.0f, skill->Factor());
  EXPECT_EQ(0, skill->Level());
  EXPECT_EQ(0, skill->MaxLevel());
  EXPECT_EQ(1000, skill->LevelingTime());
  EXPECT_FALSE(skill->Activated());
  EXPECT_EQ(-1, skill->Icon());
  EXPECT_TRUE(skill->Enabled());
  EXPECT_EQ(0u, skill->Name().rfind("Skill-", 0)) << skill->Name();
  EXPECT_EQ(0u, group->Name().rfind("Group-", 0)) << group->Name();
  EXPECT_EQ(skill->Name(), skill->GetNames("en-us"));
  EXPECT_EQ(0u, System->Name().rfind("SkillSystem_", 0));
}

// A skill's Data is found by name at run time and never stored: what the
// property reads sets another skill to the same value (not to a value
// holding it), and the empty value clears it.
TEST_F(SkillSystemTest, ASkillPublishesItsDataUnstored) {
  TKorvaneSkill* skill = NewSkill();
  TKorvaneSkill* other = NewSkill();
  const TPropInfo* data = skill->ClassType()->FindProperty("Data");
  ASSERT_NE(nullptr, data);
  EXPECT_FALSE(data->IsStored(skill));
  data->SetValue(skill, TValue::From(Integer(12)));
  EXPECT_EQ(12, skill->Data().AsInteger());
  EXPECT_EQ(12, data->GetValue(skill).AsType<TValue>().AsInteger());
  data->SetValue(other, data->GetValue(skill));
  EXPECT_EQ(tkInteger, other->Data().Kind());
  EXPECT_EQ(12, other->Data().AsInteger());
  data->SetValue(skill, TValue());
  EXPECT_TRUE(skill->Data().IsEmpty());
}

TEST_F(SkillSystemTest, InterpolatedValuesOfSuccessiveLevels) {
  struct TCase {
    const char* Name;
    I Interpolation;
    Integer FirstLevel;
    std::vector<Single> Expected;
  } cases[] = {
      {"linear", I::LinearInterpolation, 0, {1, 2, 4, 7}},
      {"exponential", I::ExponentialInterpolation, 0, {1, 2.7182817f, 7.389056f}},
      {"logarithmic", I::LogarithmicInterpolation, 1, {0, 1, static_cast<Single>(std::log2(3.0))}},
      {"logarithmic at level 0", I::LogarithmicInterpolation, 0, {0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKorvaneSkill* skill = NewSkill();
    skill->SetInterpolation(c.Interpolation);
    skill->SetLevel(c.FirstLevel);
    for (Single expected : c.Expected) {
      const Single value = skill->InterpolateValue(skill->Level(), skill->Value(), skill->Factor());
      EXPECT_FLOAT_EQ(expected, value) << "to level " << skill->Level() + 1;
      skill->ApplyLevel(skill->Level() + 1, value, nullptr);
    }
  }
  TKorvaneSkill* skill = NewSkill();
  skill->SetInterpolation(I::ExponentialInterpolation);
  EXPECT_EQ(std::numeric_limits<Single>::max(), skill->InterpolateValue(1000, 1, 1));
  skill->SetInterpolation(I::LogarithmicInterpolation);
  EXPECT_EQ(0.0f, skill->InterpolateValue(3, 1, -1));
}

TEST_F(SkillSystemTest, MaxLevelZeroHandsActivationOverAtOnce) {
  TKorvaneSkill* skill = NewSkill();
  TKorvaneSkill* next = skill->AddSkill();
  skill->SetActivated(true);
  EXPECT_EQ(nullptr, skill->StartLevelingUp());
  EXPECT_FALSE(skill->Activated());
  EXPECT_TRUE(next->Activated());
  EXPECT_EQ(0, skill->Level());
  EXPECT_EQ(1.0f, skill->Value());
}

TEST_F(SkillSystemTest, LevelUpFinishesBetweenOneAndTwoSecondsLater) {
  TKorvaneSkill* skill = NewSkill();
  TKorvaneSkillProcess* process = skill->StartLevelingUp();
  ASSERT_NE(nullptr, process);
  EXPECT_EQ(1, process->ToLevel());
  EXPECT_EQ(1.0f, process->NewValue());
  Pass();  // starts it
  Pass();
  EXPECT_EQ(0, skill->Level());
  Pass();  // 1000 ms after the start, 1500 after the request
  EXPECT_EQ(1, skill->Level());
}

TEST_F(SkillSystemTest, ReachingMaxLevelSwitchesInTheSameStepUnlessTheFollowUpIsDisabled) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    TKorvaneSkill* skill = NewSkill();
    TKorvaneSkill* next = skill->AddSkill();
    next->SetEnabled(enabled);
    skill->SetActivated(true);
    skill->SetLevel(1);
    skill->SetMaxLevel(enabled ? 2 : 0);
    ASSERT_NE(nullptr, skill->StartLevelingUp());
    for (int i = 0; i < 3; ++i) Pass();
    EXPECT_EQ(2, skill->Level());
    EXPECT_EQ(!enabled, skill->Activated());
    EXPECT_EQ(enabled, next->Activated());
  }
}

TEST_F(SkillSystemTest, MainThreadCallsReturnWhileTheThreadWaitsToHandOver) {
  TKorvaneSkill* skill = NewSkill();
  TKorvaneSkill* other = NewSkill();
  skill->SetLevelingTime(500);
  skill->StartLevelingUp();
  Pass();
  const UInt64 count = System->Leveling()->Passes();
  Clock->Advance(500'000'000);
  while (!System->Leveling()->HandingOver()) std::this_thread::yield();
  ASSERT_NE(nullptr, other->StartLevelingUp());
  const std::string text = Save(System.get());
  EXPECT_NE(std::string::npos, text.find(GUIDToString(other->GUID())));
  EXPECT_EQ(0, skill->Level());
  WaitForPasses(System.get(), count + 1);
  EXPECT_EQ(1, skill->Level());
}

TEST_F(SkillSystemTest, ProcessesOfRemovedSkillsAreDroppedWithALogLine) {
  TKorvaneSkillGroup* group = System->AddGroup();
  TKorvaneSkill* skill = group->AddSkill();
  skill->StartLevelingUp();
  System->RemoveGroup(group);
  TObjectPtr<TKorvaneSkillGroup> removed(group);
  TLogCapture log;
  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_EQ(0, skill->Level());
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_NE(std::string::npos, log.Lines()[0].find("skill " + GUIDToString(skill->GUID()) + " not found"));
  EXPECT_EQ(0, System->Groups()->Count());
}

// A pending process whose skill the host freed names no skill from then on;
// the system drops it when its time is up.
TEST_F(SkillSystemTest, APendingProcessNamesNoSkillOnceItsSkillIsFreed) {
  TKorvaneSkillGroup* group = System->AddGroup();
  TKorvaneSkill* skill = group->AddSkill();
  TKorvaneSkillProcess* process = skill->StartLevelingUp();
  ASSERT_NE(nullptr, process);
  EXPECT_EQ(skill, process->Skill());
  group->Free();
  EXPECT_EQ(nullptr, process->Skill());
  TLogCapture log;
  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_EQ(1u, log.Lines().size());
}

// A skill that counts the levels applied to it in a counter that outlives it.
class TCountingSkill : public TKorvaneSkill {
 public:
  explicit TCountingSkill(TCollection* ACollection) : TKorvaneSkill(ACollection) {}
  int* Applied = nullptr;
  // When set, runs instead of applying the level; it may free the skill.
  std::function<void()> Instead;
  bool ApplyLevel(Integer ALevel, Single AValue, TKorvaneSkill* ADestination) override {
    ++*Applied;
    if (Instead) {
      const std::function<void()> instead = Instead;
      instead();
      return false;
    }
    return TKorvaneSkill::ApplyLevel(ALevel, AValue, ADestination);
  }
};

// A counting skill of ASystem with two processes that elapse together.
TCountingSkill* SkillWithTwoInstantProcesses(TKorvaneSkillSystem* ASystem, int* AApplied) {
  auto* skill = TKorvaneSkill::Create<TCountingSkill>(ASystem->AddGroup()->Skills());
  skill->Applied = AApplied;
  skill->SetLevelingTime(0);
  skill->StartLevelingUp();
  skill->StartLevelingUp();
  return skill;
}

TEST_F(SkillSystemTest, AHandOverWhoseSkillFreesTheSystemEndsThere) {
  int applied = 0;
  TCountingSkill* skill = SkillWithTwoInstantProcesses(System.get(), &applied);
  Pass();
  // Both elapse in one pass and are handed over in one call; finishing the
  // first frees the system (and the skill) while the call runs. The
  // levelling thread, asked to end, stops waiting for the call and ends
  // too; the call then holds the second process, which it neither applies
  // nor lets go until it returns.
  skill->Instead = [this] { System.reset(); };
  Clock->Advance(500'000'000);
  while (System) CheckSynchronize(5);
  EXPECT_EQ(1, applied);
}

TEST_F(SkillSystemTest, DestroyingFreesPendingProcessesUnapplied) {
  int applied = 0;
  SkillWithTwoInstantProcesses(System.get(), &applied);
  Pass();
  // Both elapsed: the next pass hands them to the main thread, which is
  // destroying the system by then (its wait serves the hand-over).
  Clock->Advance(500'000'000);
  while (!System->Leveling()->HandingOver()) std::this_thread::yield();
  System.reset();
  EXPECT_EQ(0, applied);
}

TEST_F(SkillSystemTest, AnExponentialLevelUpFromLevelOneTargetsE) {
  TKorvaneSkill* skill = NewSkill();
  skill->SetInterpolation(I::ExponentialInterpolation);
  skill->SetLevel(1);
  TKorvaneSkillProcess* process = skill->StartLevelingUp();
  ASSERT_NE(nullptr, process);
  EXPECT_EQ(2, process->ToLevel());
  EXPECT_EQ(2.7182817f, process->NewValue());
  EXPECT_EQ(1000, process->TotalTime());
  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_EQ(2, skill->Level());
  EXPECT_EQ(2.7182817f, skill->Value());
}

// --- XML -----------------------------------------------------------------

std::string GoldenFile(const std::string& AGroupGuid, const std::string& ASkillGuid) {
  const char* lines[] = {
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)",
      R"(<skillsystem id="Tree" position="0;0">)",
      "\t<language>0</language>",
      "\t<groups>",
      "\t\t<group guid=\"G\" id=\"TKorvaneSkillGroup\" enabled=\"True\" icon=\"-1\" position=\"0;0\">",
      "\t\t\t<name type=\"multilingual\">",
      "\t\t\t\t<lang id=\"en-us\">",
      "\t\t\t\t\t<![CDATA[Magic]]>",
      "\t\t\t\t</lang>",
      "\t\t\t</name>",
      "\t\t\t<skills>",
      "\t\t\t\t<skill guid=\"S\" id=\"TKorvaneSkill\" enabled=\"True\" icon=\"-1\" position=\"1.5;-2\">",
      "\t\t\t\t\t<name type=\"multilingual\">",
      "\t\t\t\t\t\t<lang id=\"en-us\">",
      "\t\t\t\t\t\t\t<![CDATA[Fire]]>",
      "\t\t\t\t\t\t</lang>",
      "\t\t\t\t\t</name>",
      "\t\t\t\t\t<skills />",
      "\t\t\t\t\t<activated>False</activated>",
      "\t\t\t\t\t<value>1</value>",
      "\t\t\t\t\t<factor>1</factor>",
      "\t\t\t\t\t<interpolation>LinearInterpolation</interpolation>",
      "\t\t\t\t\t<level>0</level>",
      "\t\t\t\t\t<max-level>0</max-level>",
      "\t\t\t\t\t<leveling-time>1000</leveling-time>",
      "\t\t\t\t\t<data>(empty)</data>",
      "\t\t\t\t</skill>",
      "\t\t\t</skills>",
      "\t\t</group>",
      "\t</groups>",
      "\t<processes />",
      "</skillsystem>",
  };
  std::string result;
  for (std::string line : lines) {
    if (size_t at = line.find("guid=\"G\""); at != std::string::npos) line.replace(at + 6, 1, AGroupGuid);
    if (size_t at = line.find("guid=\"S\""); at != std::string::npos) line.replace(at + 6, 1, ASkillGuid);
    result += line + "\r\n";
  }
  return result;
}

TEST_F(SkillSystemTest, OneGroupOneSkillFileEqualsItsGoldenTextAndReloads) {
  System->SetName("Tree");
  TKorvaneSkillGroup* group = System->AddGroup();
  group->SetName("Magic");
  TKorvaneSkill* skill = group->AddSkill();
  skill->SetName("Fire");
  skill->SetPosition({1.5f, -2});
  const std::string text = Save(System.get());
  EXPECT_EQ(GoldenFile(GUIDToString(group->GUID()), GUIDToString(skill->GUID())), text);

  TSystemPtr again = NewSystem();
  TLogCapture log;
  LoadInto(again.get(), text);
  EXPECT_EQ(std::vector<std::string>{}, log.Lines());  // nothing of it skipped
  EXPECT_EQ(text, Save(again.get()));
  ASSERT_EQ(1, again->Groups()->Count());
  EXPECT_EQ(group->GUID(), again->Groups()->Items(0)->GUID());
  TKorvaneSkill* loaded = again->FindSkillByGUID(skill->GUID());
  ASSERT_NE(nullptr, loaded);
  EXPECT_TRUE(loaded->Data().IsEmpty());
  LoadInto(again.get(), text);
  ASSERT_EQ(2, again->Groups()->Count());
  EXPECT_EQ(again->Groups()->Items(0)->GUID(), again->Groups()->Items(1)->GUID());
}

TEST_F(SkillSystemTest, SavedProgressCarriesOverToTheLoadedProcess) {
  struct TCase {
    const char* Name;
    Int64 SavedAfter;  // ms after the thread started it; -1: saved before
    int PassesToFinish;
  } cases[] = {
      {"saved 300 ms into 1300", 300, 2},  // 1000 ms left
      {"saved before it started", -1, 4},  // started at the first pass, then 1300 ms
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSystemPtr source = NewSystem();
    TKorvaneSkill* skill = source->AddGroup()->AddSkill();
    skill->SetLevelingTime(1300);
    skill->StartLevelingUp();
    if (c.SavedAfter >= 0) {
      Pass(source.get());
      Clock->Advance(c.SavedAfter * 1'000'000);
    }
    const std::string text = Save(source.get());
    EXPECT_NE(std::string::npos, text.find("progress=\"" + std::to_string(std::max<Int64>(c.SavedAfter, 0)) + "\""))
        << text;
    const TGUID guid = skill->GUID();
    source.reset();

    TSystemPtr loaded = NewSystem();
    LoadInto(loaded.get(), text);
    TKorvaneSkill* copy = loaded->FindSkillByGUID(guid);
    ASSERT_NE(nullptr, copy);
    for (int i = 1; i < c.PassesToFinish; ++i) Pass(loaded.get());
    EXPECT_EQ(0, copy->Level());
    Pass(loaded.get());
    EXPECT_EQ(1, copy->Level());
  }
}

TEST_F(SkillSystemTest, NestedProcessLoadsAndOneWithoutSkillIsDropped) {
  TKorvaneSkill* top = NewSkill();
  TKorvaneSkill* nested = top->AddSkill();
  TKorvaneSkill* deeper = nested->AddSkill();
  nested->SetMaxLevel(-1);
  ASSERT_NE(nullptr, nested->StartLevelingUp(deeper));
  std::string text = Save(System.get());
  const std::string processes = "<processes>";
  text.insert(text.find(processes) + processes.size(), R"(<process to-level="3" total-time="10"/>)");
  TSystemPtr loaded = NewSystem();
  LoadInto(loaded.get(), text);
  std::vector<TKorvaneSkillProcess*>& list = loaded->Leveling()->Processes.LockList();
  const size_t count = list.size();
  TKorvaneSkillProcess* process = count ? list[0] : nullptr;
  loaded->Leveling()->Processes.UnlockList();
  ASSERT_EQ(1u, count);
  EXPECT_EQ(nested->GUID(), process->Skill()->GUID());
  EXPECT_EQ(deeper->GUID(), process->Destination()->GUID());
}

TEST_F(SkillSystemTest, ReadingErrorsAndTolerances) {
  struct TCase {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"<skillsystem><language>0</language></skillsystem>", "root node \"skillsystem\" not found!"},
      {"<?xml version=\"1.0\"?><skillsystem id=\"A\"/>", "skill groups not found!"},
      {"<?xml version=\"1.0\"?><skillsystem><processes><process skill=\"{00000000-0000-0000-0000-000000000001}\"/>"
       "</processes></skillsystem>",
       "failed to load leveling process - skill not found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      LoadInto(System.get(), c.Text);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(c.Message, e.Message());
    }
  }
  LoadInto(System.get(),
           "<?xml version=\"1.0\"?><skillsystem><groups><group><skills><skill><interpolation>exponentialinterpolation"
           "</interpolation></skill><skill><interpolation>quadratic</interpolation></skill></skills></group></groups>"
           "</skillsystem>");
  TKorvaneSkillCollection* skills = System->Groups()->Items(0)->Skills();
  EXPECT_EQ(I::ExponentialInterpolation, skills->Items(0)->Interpolation());
  EXPECT_EQ(I::LinearInterpolation, skills->Items(1)->Interpolation());
  System->LoadFromFile("/nonexistent/skills.ssf");
  EXPECT_EQ(1, System->Groups()->Count());
}

// What the reader skips is named in the user's log with its line; the
// rest is read.
TEST_F(SkillSystemTest, EverySkippedElementIsNamedWithItsLine) {
  // Each body stands inside <skillsystem>, from line 3, and holds one group
  // with one skill.
  Korvane::Testing::ExpectSkippedElementsLogged(
      {
          {"<group/>\n<groups><group><skills><skill/></skills></group></groups>",
           R"(skipped element "group" in "skillsystem" [line 3])"},
          {"<groups><group>\n<nam/><skills><skill/></skills></group></groups>",
           R"(skipped element "nam" in "group" [line 4])"},
          {"<groups><group><skills><skill>\n<lvl>3</lvl></skill></skills></group></groups>",
           R"(skipped element "lvl" in "skill" [line 4])"},
          {"<groups><group><skills><skill/></skills></group></groups>\n<processes>\n<proces/></processes>",
           R"(skipped element "proces" in "processes" [line 5])"},
      },
      [](const std::string& ABody) {
        TSystemPtr fresh = NewSystem();
        LoadInto(fresh.get(), "<?xml version=\"1.0\"?>\n<skillsystem id=\"T\">\n" + ABody + "\n</skillsystem>");
        ASSERT_EQ(1, fresh->Groups()->Count());
        EXPECT_EQ(1, fresh->Groups()->Items(0)->Skills()->Count());
      });
}

TEST_F(SkillSystemTest, NamesInTheCurrentLanguage) {
  TKorvaneSkillGroup* group = System->AddGroup();
  TKorvaneSkill* fire = group->AddSkill();
  fire->SetName("Fire");
  System->SetLanguage(2);
  fire->SetName("Feuer");
  fire->SetActivated(true);
  EXPECT_EQ(fire, group->FindSkillByName("Feuer"));
  EXPECT_EQ(nullptr, group->FindSkillByName("Fire"));
  TDictionary<std::string, TKorvaneSkill*>* map = nullptr;
  group->GetActivatedSkills(map);
  std::unique_ptr<TDictionary<std::string, TKorvaneSkill*>> owned(map);
  ASSERT_EQ(1, map->Count());
  EXPECT_TRUE(map->ContainsKey("Feuer"));
  fire->SetNames("en-us", "");
  EXPECT_EQ("", fire->GetNames("en-us"));
}

// A skill tree thousands deep (each skill the follow-up of the one before)
// saves, loads, levels its deepest skill and goes, without deep recursion.
TEST_F(SkillSystemTest, DeepSkillTreeSavesLoadsAndLevels) {
  constexpr int kDepth = 3000;
  TKorvaneSkillGroup* parent = System->AddGroup();
  TKorvaneSkill* deepest = nullptr;
  for (int i = 0; i < kDepth; ++i) deepest = parent->AddSkill(), parent = deepest;
  deepest->SetName("deepest");
  deepest->SetMaxLevel(-1);
  ASSERT_NE(nullptr, deepest->StartLevelingUp());
  const std::string text = Save(System.get());
  TSystemPtr loaded = NewSystem();
  LoadInto(loaded.get(), text);
  TKorvaneSkill* found = loaded->FindSkillByGUID(deepest->GUID());
  ASSERT_NE(nullptr, found);
  EXPECT_EQ("deepest", found->Name());
  EXPECT_EQ(text, Save(loaded.get()));
  for (int i = 0; i < 4 && found->Level() == 0; ++i) Pass(loaded.get());
  EXPECT_EQ(1, found->Level());
}

// Typed values that are not of the needed type name the value, the
// attribute or element, and where it stands in the file.
TEST_F(SkillSystemTest, TypedValueErrorsNameTheNodeAndItsPosition) {
  const std::string head = "<?xml version=\"1.0\"?><skillsystem><groups><group>";
  struct TCase {
    std::string Body;
    std::string Message;
  } cases[] = {
      {"<skills><skill enabled=\"yes\">",
       "invalid value \"yes\" of attribute \"enabled\" of element \"skill\" - Boolean expected [\"\" at 64]"},
      {"<skills><skill><level>99999999999</level>",
       "invalid value \"99999999999\" of element \"level\" - Integer expected [\"\" at 64]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    try {
      LoadInto(System.get(), head + c.Body + "</skill></skills></group></groups></skillsystem>");
      ADD_FAILURE() << "no error";
    } catch (const EInvalidCast& e) {
      EXPECT_EQ(c.Message, e.Message());
    }
  }
}

// Skills that move take their whole tree to the system of their new place:
// every skill below asks that system for its language, and new skills there
// get their default names in it.
TEST_F(SkillSystemTest, MovedSkillsFindTheSystemOfTheirNewPlace) {
  TSystemPtr other = NewSystem();
  other->SetLanguage(2);
  const std::string german = LanguageIdOf(2);
  TKorvaneSkill* top = NewSkill();
  TKorvaneSkill* middle = top->AddSkill();
  TKorvaneSkill* deepest = middle->AddSkill();
  TKorvaneSkillGroup* there = other->AddGroup();

  top->SetCollection(there->Skills());
  for (TKorvaneSkill* s : {top, middle, deepest}) EXPECT_EQ(other.get(), s->SkillSystem());
  deepest->SetName("Tief");
  EXPECT_EQ("Tief", deepest->GetNames(german));
  EXPECT_EQ(0u, deepest->AddSkill()->GetNames(german).rfind("Skill-", 0));

  // Within one tree, and back out of the system with the group.
  middle->SetCollection(there->Skills());
  EXPECT_EQ(other.get(), deepest->SkillSystem());
  other->RemoveGroup(there);
  std::unique_ptr<TKorvaneSkillGroup, void (*)(TKorvaneSkillGroup*)> removed(there,
                                                                            [](TKorvaneSkillGroup* g) { g->Free(); });
  for (TKorvaneSkill* s : {top, middle, deepest}) EXPECT_EQ(nullptr, s->SkillSystem());
  EXPECT_EQ(0u, deepest->AddSkill()->GetNames(LanguageIdOf(0)).rfind("Skill-", 0));

  // A group joining a system brings its skills along.
  there->SetCollection(System->Groups());
  removed.release();
  for (TKorvaneSkill* s : {top, middle, deepest}) EXPECT_EQ(System.get(), s->SkillSystem());
  EXPECT_EQ(System.get(), deepest->Skills()->SkillSystem());

  // Skills in a collection made apart, with a group as owner, follow that
  // group wherever it goes.
  TKorvaneSkillGroup* owner = other->AddGroup();
  TObjectPtr<TKorvaneSkillCollection> apart(TKorvaneSkillCollection::Create(owner));
  middle->SetCollection(apart.get());
  EXPECT_EQ(other.get(), deepest->SkillSystem());
  owner->SetCollection(System->Groups());
  EXPECT_EQ(System.get(), deepest->SkillSystem());
  System->RemoveGroup(owner);
  EXPECT_EQ(nullptr, deepest->SkillSystem());
  owner->SetCollection(other->Groups());
  EXPECT_EQ(other.get(), middle->SkillSystem());
  EXPECT_EQ(other.get(), deepest->SkillSystem());
}

// Both trees hold the same entities in the same places.
void ExpectSameTree(TKorvaneCustomSkillCollection* AExpected, TKorvaneCustomSkillCollection* AActual) {
  std::vector<std::pair<TKorvaneCustomSkillCollection*, TKorvaneCustomSkillCollection*>> pending{
      {AExpected, AActual}};
  size_t compared = 0;
  while (!pending.empty()) {
    auto [expected, actual] = pending.back();
    pending.pop_back();
    ASSERT_EQ(expected->Count(), actual->Count());
    for (int i = 0; i < expected->Count(); ++i) {
      auto* e = static_cast<TKorvaneSkillGroup*>(expected->Items(i));
      auto* a = static_cast<TKorvaneSkillGroup*>(actual->Items(i));
      ASSERT_EQ(e->ClassType(), a->ClassType());
      ASSERT_EQ(e->GUID(), a->GUID());
      ASSERT_EQ(e->Name(), a->Name());
      if (auto* skill = dynamic_cast<TKorvaneSkill*>(e)) {
        ASSERT_EQ(skill->Level(), static_cast<TKorvaneSkill*>(a)->Level());
        ASSERT_EQ(skill->Activated(), static_cast<TKorvaneSkill*>(a)->Activated());
      }
      pending.emplace_back(e->Skills(), a->Skills());
      ++compared;
    }
  }
  EXPECT_GT(compared, 0u);
}

// A skill tree deeper than a small stack could hold with a native call per
// level is made, copied, saved, loaded and freed on a thread with 256 KB of
// stack; the copy and the loaded tree equal the original.
TEST_F(SkillSystemTest, DeepSkillTreeOnASmallStack) {
  constexpr int kDepth = 5000;
  TSystemPtr copy(TKorvaneSkillSystem::Create(nullptr));
  TSystemPtr loaded(TKorvaneSkillSystem::Create(nullptr));
  struct TWork {
    TKorvaneSkillSystem* Original;
    TKorvaneSkillSystem* Copy;
    TKorvaneSkillSystem* Loaded;
  } work{System.get(), copy.get(), loaded.get()};
  int error = 0;
  ASSERT_TRUE(Native::RunOnThreadWithStack(
      256 << 10,
      [](void* AWork) {
        auto* w = static_cast<TWork*>(AWork);
        TKorvaneSkillGroup* parent = w->Original->AddGroup();
        for (int i = 0; i < kDepth; ++i) {
          TKorvaneSkill* skill = parent->AddSkill();
          skill->SetLevel(i);
          skill->SetActivated(i % 3 == 0);
          parent = skill;
        }
        w->Copy->SetGroups(w->Original->Groups());
        ExpectSameTree(w->Original->Groups(), w->Copy->Groups());
        LoadInto(w->Loaded, Save(w->Copy));
        ExpectSameTree(w->Original->Groups(), w->Loaded->Groups());
        for (TKorvaneSkillSystem* system : {w->Original, w->Copy, w->Loaded}) system->Groups()->Clear();
      },
      &work, error))
      << error;
  EXPECT_EQ(0, System->Groups()->Count());
}

// Copying a skill tree into a part of itself, or a part into the whole:
// the copy is what the source held before, as a copy made elsewhere shows,
// with nothing freed while it is read and no endless growth.
TEST_F(SkillSystemTest, ATreeCopiedIntoItselfCopiesWhatTheSourceHeld) {
  enum class TCopy { Item, Collection };
  struct TCase {
    const char* Name;
    int Dest;    // a level of the chain: 0 the group, 1.. its skills
    int Source;  // the same
    TCopy How;
  };
  const TCase cases[] = {
      {"a skill from its grandparent", 3, 1, TCopy::Item},
      {"a skill from the group at the top", 2, 0, TCopy::Item},
      {"a skill from a grandchild", 1, 3, TCopy::Item},
      {"the group from a skill deep inside", 0, 3, TCopy::Item},
      {"a skill from itself", 2, 2, TCopy::Item},
      {"skills from the skills above", 3, 1, TCopy::Collection},
      {"skills from the skills below", 1, 3, TCopy::Collection},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSystemPtr system = NewSystem();
    // A chain of four skills under a group, each with a sibling of its own.
    std::vector<TKorvaneSkillGroup*> chain{system->AddGroup()};
    for (int i = 1; i <= 4; ++i) {
      TKorvaneSkill* skill = chain.back()->AddSkill();
      skill->SetLevel(i);
      chain.back()->AddSkill()->SetLevel(100 + i);
      chain.push_back(skill);
    }
    TKorvaneSkillGroup* dest = chain[static_cast<size_t>(c.Dest)];
    TKorvaneSkillGroup* source = chain[static_cast<size_t>(c.Source)];
    // What the copy must give, made in another system.
    TSystemPtr elsewhere = NewSystem();
    TKorvaneSkillGroup* expected = elsewhere->AddGroup();
    expected->Skills()->Assign(source->Skills());
    const Integer sourceLevel = dynamic_cast<TKorvaneSkill*>(source) ? static_cast<TKorvaneSkill*>(source)->Level() : -1;
    if (c.How == TCopy::Item)
      dest->Assign(source);
    else
      dest->SetSkills(source->Skills());
    {
      SCOPED_TRACE("the copy");
      ExpectSameTree(expected->Skills(), dest->Skills());
    }
    auto* destSkill = dynamic_cast<TKorvaneSkill*>(dest);
    if (c.How == TCopy::Item && sourceLevel >= 0 && destSkill) {
      EXPECT_EQ(sourceLevel, destSkill->Level());
    }
    // The tree still saves and loads as it stands.
    TSystemPtr loaded = NewSystem();
    LoadInto(loaded.get(), Save(system.get()));
    ExpectSameTree(system->Groups(), loaded->Groups());
  }
}

TEST_F(SkillSystemTest, AnEmptyStoredNameReadsBackEmpty) {
  TKorvaneSkill* skill = NewSkill();
  skill->SetNames("en-us", "");
  TSystemPtr loaded = NewSystem();
  LoadInto(loaded.get(), Save(System.get()));
  TKorvaneSkill* back = loaded->FindSkillByGUID(skill->GUID());
  ASSERT_NE(nullptr, back);
  EXPECT_EQ("", back->Name());
}

}  // namespace
