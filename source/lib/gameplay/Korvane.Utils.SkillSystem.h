// Skill trees with timed levelling: groups of skills, each skill a group of
// its follow-up skills, and a worker thread that completes pending level-ups
// on the main thread once their time is up. The whole state, pending
// processes included, has an XML form.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/gameplay/Korvane.Utils.Language.h"
#include "lib/gameplay/Korvane.Xml.Document.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Collections.h"
#include "platform/objects/Component.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Kept.h"

namespace Korvane {

class TKorvaneSkillSystem;
class TKorvaneSkill;
class TKorvaneSkillGroup;
class TKorvaneSkillProcess;

enum class TKorvaneSkillLevelInterpolation : uint8_t {
  LinearInterpolation,
  LogarithmicInterpolation,
  ExponentialInterpolation,
  ExponentialMinus1Interpolation
};
KORVANE_ENUM(TKorvaneSkillLevelInterpolation, "LinearInterpolation", "LogarithmicInterpolation",
             "ExponentialInterpolation", "ExponentialMinus1Interpolation")

class TKorvaneCustomSkillCollection : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneCustomSkillCollection, TOwnedCollection)
 public:
  TKorvaneCustomSkillCollection(TPersistent* AOwner, TClass AItemClass) : TOwnedCollection(AOwner, AItemClass) {}
  // The owner as a skill system (EInvalidCast for another owner).
  virtual TKorvaneSkillSystem* SkillSystem() const;
  // One new entity per child element of ANode, whatever its name.
  virtual void FromXml(TQv_XmlElement* ANode);
  virtual TQv_XmlElement* ToXml(const std::string& ATagName, TQv_XmlElement* AParent);
  // The entities and all below them; a tree copied into a part of itself, or
  // a part into the whole, gets what the source held before.
  void Assign(TPersistent* ASource) override;
};

class TKorvaneSkillGroupCollection : public TKorvaneCustomSkillCollection {
  KORVANE_CLASS(TKorvaneSkillGroupCollection, TKorvaneCustomSkillCollection)
 public:
  explicit TKorvaneSkillGroupCollection(TKorvaneSkillSystem* AOwner);
  TKorvaneSkillGroup* Items(int AIndex) const;
};

class TKorvaneSkillCollection : public TKorvaneCustomSkillCollection {
  KORVANE_CLASS(TKorvaneSkillCollection, TKorvaneCustomSkillCollection)
 public:
  explicit TKorvaneSkillCollection(TKorvaneSkillGroup* AOwner);
  // The owner as a group (EInvalidCast for another owner).
  virtual TKorvaneSkillGroup* Group() const;
  TKorvaneSkillSystem* SkillSystem() const override;
  TKorvaneSkill* Items(int AIndex) const;

 private:
  friend class TKorvaneCustomSkillEntity;
  friend class TKorvaneSkillGroup;
  // For a group's own skills: the collection that holds the outermost group
  // or skill above (nullptr when that is in none), or the nearest skill
  // collection above that is not a group's own (one made apart, with a
  // group as owner), which asks its owner's place in turn. So a skill finds
  // its system in a step however deep it is. The groups and skills keep it
  // right as they move: each one that changes collection sets it below
  // itself.
  TCollection* FTop = nullptr;
  // The collection holding the outermost group or skill of the tree that
  // ACollection belongs to (nullptr when that is in none).
  static TCollection* TreeTop(TCollection* ACollection);
  // Whether this holds the skills of its owner.
  bool OwnersSkills() const;
};

class TKorvaneCustomSkillEntity : public TCollectionItem {
  KORVANE_CLASS(TKorvaneCustomSkillEntity, TCollectionItem)
 public:
  explicit TKorvaneCustomSkillEntity(TCollection* ACollection);
  ~TKorvaneCustomSkillEntity() override;

  const TGUID& GUID() const { return FGUID; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  TKorvaneLanguageMap* NameMap() const { return FNameMap; }
  Integer Icon() const { return FIcon; }
  void SetIcon(Integer AValue) { FIcon = AValue; }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { FPosition = AValue; }

  // The name in the system's current language.
  virtual std::string Name() const;
  virtual void SetName(const std::string& AValue);
  virtual std::string GetNames(const std::string& AIndex) const;
  // An empty value removes the entry.
  virtual void SetNames(const std::string& AIndex, const std::string& AValue);
  virtual TKorvaneSkillSystem* SkillSystem() const;

  void Assign(TPersistent* ASource) override;
  virtual std::string GetIdentifier() const = 0;
  virtual void FromXml(TQv_XmlElement* ANode);
  virtual TQv_XmlElement* ToXml(TQv_XmlElement* AParent);

 protected:
  // One child element of the entity's element.
  virtual void ReadXmlChild(TQv_XmlElement* ANode);
  std::string CurrentLanguageId() const;

 private:
  TGUID FGUID;
  bool FEnabled = true;
  TKorvaneLanguageMap* FNameMap;
  Integer FIcon = -1;
  TPointF FPosition{0, 0};
};

class TKorvaneSkillGroup : public TKorvaneCustomSkillEntity {
  KORVANE_CLASS(TKorvaneSkillGroup, TKorvaneCustomSkillEntity)
 public:
  explicit TKorvaneSkillGroup(TCollection* ACollection);
  ~TKorvaneSkillGroup() override;

  TKorvaneSkillCollection* Skills() const { return FSkills; }
  void SetSkills(TKorvaneSkillCollection* AValue) { FSkills->Assign(AValue); }

  virtual TKorvaneSkill* AddSkill();
  // The first direct skill with that name in the current language.
  virtual TKorvaneSkill* FindSkillByName(const std::string& AName) const;
  // The first direct skill with that GUID.
  virtual TKorvaneSkill* FindSkillByGUID(const TGUID& AGUID) const;
  // One pair (name in the current language to skill) per activated direct
  // skill; AMap is created when null (the caller owns it).
  virtual void GetActivatedSkills(TDictionary<std::string, TKorvaneSkill*>*& AMap) const;
  // This group's skills and all their follow-ups, depth first.
  TKorvaneSkill* FindSkillInTree(const TGUID& AGUID) const;

  // Copies the skills below without recursing per level. A group or skill
  // copied from one in its own tree (above or below it) gets what that one
  // held before the copy.
  void Assign(TPersistent* ASource) override;
  // Moves the group with its skills; they then find the system of their new
  // place.
  void SetCollection(TCollection* AValue) override;
  std::string GetIdentifier() const override { return "group"; }
  TQv_XmlElement* ToXml(TQv_XmlElement* AParent) override;

 protected:
  void Construct() override;
  void ReadXmlChild(TQv_XmlElement* ANode) override;
  // When ASource lies in this one's tree or this one in ASource's, copies
  // ASource apart first and assigns from that copy; false when nothing
  // needs it. Each Assign calls it before touching a field.
  bool AssignThroughCopy(TPersistent* ASource);

 private:
  // Sets where the tree stands in every skill collection below, after the
  // group changed collection.
  void SkillTreeMoved();
  TKorvaneSkillCollection* FSkills;
};

class TKorvaneSkill : public TKorvaneSkillGroup {
  KORVANE_CLASS(TKorvaneSkill, TKorvaneSkillGroup)
 public:
  explicit TKorvaneSkill(TCollection* ACollection);

  bool Activated() const { return FActivated; }
  void SetActivated(bool AValue) { FActivated = AValue; }
  Single Value() const { return FValue; }
  void SetValue(Single AValue) { FValue = AValue; }
  Single Factor() const { return FFactor; }
  void SetFactor(Single AValue) { FFactor = AValue; }
  TKorvaneSkillLevelInterpolation Interpolation() const { return FInterpolation; }
  void SetInterpolation(TKorvaneSkillLevelInterpolation AValue) { FInterpolation = AValue; }
  Integer Level() const { return FLevel; }
  void SetLevel(Integer AValue) { FLevel = AValue; }
  Integer MaxLevel() const { return FMaxLevel; }
  void SetMaxLevel(Integer AValue) { FMaxLevel = AValue; }
  Integer LevelingTime() const { return FLevelingTime; }
  void SetLevelingTime(Integer AValue) { FLevelingTime = AValue; }
  const TValue& Data() const { return FData; }
  void SetData(const TValue& AValue) { FData = AValue; }

  // The group or skill that holds this skill.
  virtual TKorvaneSkillGroup* Group() const;
  // Whether this skill hands activation to ADestination now.
  bool CanSwitchTo(const TKorvaneSkill* ADestination) const;
  virtual bool ApplyLevel(Integer ALevel, Single AValue, TKorvaneSkill* ADestination);
  virtual void FinishProcess(TKorvaneSkillProcess* AProcess);
  // Always finite: a logarithm without a positive argument is 0, values
  // beyond the single range are clamped to it.
  virtual Single InterpolateValue(Integer ALevel, Single AValue, Single AFactor) const;
  // A new pending process owned by the levelling thread, or null when the
  // skill handed activation to the destination at once.
  virtual TKorvaneSkillProcess* StartLevelingUp();
  virtual TKorvaneSkillProcess* StartLevelingUp(TKorvaneSkill* ADestination);

  void Assign(TPersistent* ASource) override;
  std::string GetIdentifier() const override { return "skill"; }
  TQv_XmlElement* ToXml(TQv_XmlElement* AParent) override;

 protected:
  void Construct() override;
  void ReadXmlChild(TQv_XmlElement* ANode) override;

 private:
  bool FActivated = false;
  Single FValue = 1.0f;
  Single FFactor = 1.0f;
  TKorvaneSkillLevelInterpolation FInterpolation = TKorvaneSkillLevelInterpolation::LinearInterpolation;
  Integer FLevel = 0;
  Integer FMaxLevel = 0;
  Integer FLevelingTime = 1000;
  TValue FData;
};

// One pending level-up. It names its skills by GUID as well, so the main
// thread finds them again (or finds them gone) when the time is up.
class TKorvaneSkillProcess : public TObject {
  KORVANE_CLASS(TKorvaneSkillProcess, TObject)
 public:
  TKorvaneSkillProcess(TKorvaneSkill* ASkill, TKorvaneSkill* ADestination, Integer ATotalTime, Integer AToLevel,
                       Single ANewValue);

  TKorvaneSkill* Skill() const { return FSkill; }
  TKorvaneSkill* Destination() const { return FDestination; }
  Integer ToLevel() const { return FToLevel; }
  Single NewValue() const { return FNewValue; }
  Int64 StartTime() const { return FStartTime; }
  Integer TotalTime() const { return FTotalTime; }
  bool IsStarted() const { return FStarted; }
  bool IsElapsed() const;
  // Milliseconds since the start, 0 when not started.
  Int64 Progress() const;

  virtual void Start();
  // Reads the attributes; skills are looked up in ASkillSystem's whole tree.
  virtual void FromXml(TKorvaneSkillSystem* ASkillSystem, TQv_XmlElement* ANode);
  virtual TQv_XmlElement* ToXml(TQv_XmlElement* AParent);

 private:
  friend class TKorvaneSkillSystem;
  // None once the skill went (the host may free it while the process waits).
  TKept<TKorvaneSkill> FSkill;
  TKept<TKorvaneSkill> FDestination;
  TGUID FSkillGUID{};
  TGUID FDestinationGUID{};
  bool FHasSkill = false;
  bool FHasDestination = false;
  Integer FToLevel;
  Single FNewValue;
  Int64 FStartTime = 0;
  bool FStarted = false;
  Integer FTotalTime;
};

// The levelling worker: every 500 ms of the clock it starts new processes
// and takes the elapsed ones out of the list, then has the system finish
// them on the main thread. It never holds the list lock while it waits for
// the main thread.
class TKorvaneSkillProcessThread : public TThread {
  KORVANE_CLASS(TKorvaneSkillProcessThread, TThread)
 public:
  TKorvaneSkillProcessThread(bool ASuspended, TKorvaneSkillSystem* ASystem);
  ~TKorvaneSkillProcessThread() override;

  // The pending processes; the list owns them.
  TThreadList<TKorvaneSkillProcess*> Processes;

  void AddProcess(TKorvaneSkillProcess* AProcess);
  void ClearProcesses();
  // Terminates and wakes the thread from its wait.
  void Shutdown();
  // Completed passes, for stepping in lockstep with the thread.
  UInt64 Passes() const { return FPasses.load(); }
  // Whether the thread waits for the main thread to finish processes.
  bool HandingOver() const { return FHandingOver.load(); }

  static constexpr Cardinal PollInterval = 500;

 protected:
  void Execute() override;

 private:
  TKorvaneSkillSystem* FSystem;
  std::mutex FWaitLock;
  std::condition_variable FWake;
  std::atomic<UInt64> FPasses{0};
  std::atomic<bool> FHandingOver{false};
};

class TKorvaneSkillSystem : public TComponent {
  KORVANE_CLASS(TKorvaneSkillSystem, TComponent)
 public:
  explicit TKorvaneSkillSystem(TComponent* AOwner);
  ~TKorvaneSkillSystem() override;

  Integer Language() const { return FLanguage; }
  void SetLanguage(Integer AValue) { FLanguage = AValue; }
  TKorvaneSkillGroupCollection* Groups() const { return FGroups; }
  void SetGroups(TKorvaneSkillGroupCollection* AValue) { FGroups->Assign(AValue); }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { FPosition = AValue; }
  TKorvaneSkillProcessThread* Leveling() const { return FLeveling; }

  virtual void SaveToStream(TStream* AStream);
  virtual void SaveToFile(const std::string& AFileName);
  // Adds the groups and processes of AStream to those the system has.
  virtual void LoadFromStream(TStream* AStream);
  // Nothing when the file does not exist; a named pipe or a device is read
  // as a file.
  virtual void LoadFromFile(const std::string& AFileName);
  virtual std::string GetCurrentLanguageId() const;
  virtual TKorvaneSkillGroup* AddGroup();
  // Takes AGroup out without freeing it; the caller owns it then.
  virtual void RemoveGroup(TKorvaneSkillGroup* AGroup);
  // The first skill with that GUID anywhere in the tree.
  virtual TKorvaneSkill* FindSkillByGUID(const TGUID& AGUID) const;

  // On the main thread: finishes an elapsed process against the skills
  // found again by GUID; a process whose skills are gone is dropped.
  void FinishElapsedProcess(TKorvaneSkillProcess* AProcess);

 private:
  // The skills by GUID while a load reads its processes (the first of a
  // GUID in tree order, as FindSkillByGUID finds it), so loading stays
  // linear.
  struct TSkillIndex;
  TSkillIndex* FLoadingIndex = nullptr;
  Integer FLanguage = 0;
  TKorvaneSkillGroupCollection* FGroups = nullptr;
  TPointF FPosition{0, 0};
  // Owned; a handler of its OnTerminate may free it.
  TKept<TKorvaneSkillProcessThread> FLeveling;
  // Set by the destructor: DestructionBegun() stays false there when the system is destroyed without Free.
  std::atomic<bool> FDestroying{false};
};

}  // namespace Korvane
