// Branching dialogues: a system of dialogues, each with characters and a
// tree of items (questions, answers, flow lines, references) whose events
// run when an item begins, ends or times out. Everything runs on the main
// thread; item timers are platform timers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.Types.h"
#include "lib/gameplay/Korvane.Utils.Language.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Collections.h"
#include "platform/objects/Component.h"
#include "platform/objects/Timers.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Kept.h"

namespace Korvane {

class TKorvaneDialogueSystem;
class TKorvaneDialogue;
class TKorvaneDialogueItem;
class TKorvaneDialogueItemEvent;
class TKorvaneDialogueCharacter;

using TKorvaneDialogueItems = std::vector<TKorvaneDialogueItem*>;

using TOnBeginDialogueItemEvent = TEvent<void(TKorvaneDialogueItemEvent* AEvent, TObject* AScope, bool& AHandled)>;
using TOnEndDialogueItemEvent = TEvent<void(TKorvaneDialogueItemEvent* AEvent, TObject* AScope)>;
using TOnBeginDialogueItem = TEvent<void(TKorvaneDialogueItem* AItem, const TKorvaneDialogueItems& AItems)>;
using TOnEndDialogueItem = TEvent<void(TKorvaneDialogueItem* AItem)>;
using TOnStartDialogue = TEvent<void(TKorvaneDialogue* ADialogue, const TKorvaneDialogueItems& AItems)>;
using TOnStopDialogue = TEvent<void(TKorvaneDialogue* ADialogue)>;
using TOnPauseDialogue = TEvent<void(TKorvaneDialogue* ADialogue)>;
using TOnSkippedDialogue =
    TEvent<void(TKorvaneDialogue* ADialogue, TKorvaneDialogueItem* ABeginItem, TKorvaneDialogueItem* AEndItem)>;
using TOnSkipAvailability = TEvent<void(TKorvaneDialogue* ADialogue, TKorvaneDialogueItem* AItem, bool AIsAvailable)>;
using TOnBeginItemTimeout = TEvent<void(TKorvaneDialogueItem* AItem, Integer ATime)>;
using TOnEndItemTimeout = TEvent<void(TKorvaneDialogueItem* AItem)>;

// A host method that Method events may call on objects of a class.
using TKorvaneDialogueMethod = std::function<void(TObject* AScope, TKorvaneDialogueParameters* AParameters)>;

// ---------------------------------------------------------------------------
// Collections

class TKorvaneDialogueSystemCollection : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneDialogueSystemCollection, TOwnedCollection)
 public:
  TKorvaneDialogueSystemCollection(TPersistent* AOwner, TClass AItemClass) : TOwnedCollection(AOwner, AItemClass) {}
  // The owner as a dialogue system (EInvalidCast for another owner).
  virtual TKorvaneDialogueSystem* DialogueSystem() const;
};

class TKorvaneDialogueCollection : public TKorvaneDialogueSystemCollection {
  KORVANE_CLASS(TKorvaneDialogueCollection, TKorvaneDialogueSystemCollection)
 public:
  explicit TKorvaneDialogueCollection(TKorvaneDialogueSystem* AOwner);
  TKorvaneDialogue* Items(int AIndex) const;
  TKorvaneDialogue* Add();
};

class TKorvaneDialogueCustomCollection : public TKorvaneDialogueSystemCollection {
  KORVANE_CLASS(TKorvaneDialogueCustomCollection, TKorvaneDialogueSystemCollection)
 public:
  using TKorvaneDialogueSystemCollection::TKorvaneDialogueSystemCollection;
  // The owner as a dialogue (EInvalidCast for another owner).
  virtual TKorvaneDialogue* Dialogue() const;
  TKorvaneDialogueSystem* DialogueSystem() const override;
};

class TKorvaneDialogueItemCollection : public TKorvaneDialogueCustomCollection {
  KORVANE_CLASS(TKorvaneDialogueItemCollection, TKorvaneDialogueCustomCollection)
 public:
  explicit TKorvaneDialogueItemCollection(TPersistent* AOwner);
  // A dialogue or an item.
  virtual TPersistent* Parent() const { return GetOwner(); }
  TKorvaneDialogue* Dialogue() const override;
  TKorvaneDialogueSystem* DialogueSystem() const override;
  TKorvaneDialogueItem* Items(int AIndex) const;
  TKorvaneDialogueItem* Add();
  // Clears the collection and copies ASource's items into it.
  void Assign(TPersistent* ASource) override;
};

class TKorvaneDialogueItemEventCollection : public TKorvaneDialogueCustomCollection {
  KORVANE_CLASS(TKorvaneDialogueItemEventCollection, TKorvaneDialogueCustomCollection)
 public:
  explicit TKorvaneDialogueItemEventCollection(TKorvaneDialogueItem* AOwner);
  virtual TKorvaneDialogueItem* DialogueItem() const;
  TKorvaneDialogue* Dialogue() const override;
  TKorvaneDialogueSystem* DialogueSystem() const override;
  TKorvaneDialogueItemEvent* Items(int AIndex) const;
  TKorvaneDialogueItemEvent* Add();
};

class TKorvaneDialogueCharacterCollection : public TKorvaneDialogueCustomCollection {
  KORVANE_CLASS(TKorvaneDialogueCharacterCollection, TKorvaneDialogueCustomCollection)
 public:
  explicit TKorvaneDialogueCharacterCollection(TKorvaneDialogue* AOwner);
  TKorvaneDialogueCharacter* Items(int AIndex) const;
  TKorvaneDialogueCharacter* Add();
};

// ---------------------------------------------------------------------------
// Items

class TKorvaneDialogueCustomItem : public TCollectionItem {
  KORVANE_CLASS(TKorvaneDialogueCustomItem, TCollectionItem)
 public:
  explicit TKorvaneDialogueCustomItem(TCollection* ACollection);

  const std::string& Ident() const { return FIdent; }
  void SetIdent(const std::string& AValue) { FIdent = AValue; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  TObject* UIElement() const { return FUIElement; }
  void SetUIElement(TObject* AValue) { FUIElement = AValue; }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { FPosition = AValue; }
  TKorvaneDialogueSystem* DialogueSystem() const;

  // A copy of this object made in ACollection.
  virtual TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) = 0;
  void Assign(TPersistent* ASource) override;

  void DefineProperties(TFiler* AFiler) override;

 protected:
  void Construct() override;

 private:
  std::string FIdent;
  bool FEnabled = true;
  TKept<TObject> FUIElement;  // the host's: none once the host freed it
  TPointF FPosition{0, 0};
};

class TKorvaneDialogueParameterizedItem : public TKorvaneDialogueCustomItem {
  KORVANE_CLASS(TKorvaneDialogueParameterizedItem, TKorvaneDialogueCustomItem)
 public:
  explicit TKorvaneDialogueParameterizedItem(TCollection* ACollection);
  ~TKorvaneDialogueParameterizedItem() override;

  TKorvaneDialogueParameters* Parameters() const { return FParameters; }
  void SetParameters(TKorvaneDialogueParameters* AValue) { FParameters->Assign(AValue); }
  void AddParameter(const std::string& AName, const TValue& AValue) { FParameters->AddOrSetValue(AName, AValue); }
  TValue GetParameter(const std::string& AName) const;
  void RemoveParameter(const std::string& AName) { FParameters->Remove(AName); }
  void Assign(TPersistent* ASource) override;

  void DefineProperties(TFiler* AFiler) override;

 private:
  TKorvaneDialogueParameters* FParameters;
};

class TKorvaneDialogueParentItem : public TKorvaneDialogueParameterizedItem {
  KORVANE_CLASS(TKorvaneDialogueParentItem, TKorvaneDialogueParameterizedItem)
 public:
  explicit TKorvaneDialogueParentItem(TCollection* ACollection);
  ~TKorvaneDialogueParentItem() override;

  TKorvaneDialogueItemCollection* Items() const { return FItems; }
  void SetItems(TKorvaneDialogueItemCollection* AValue) { FItems->Assign(AValue); }
  TKorvaneDialogueItems GetAvailableItems() const;
  void ClearItems();
  // Depth first, pre-order, this object first when it is an item.
  TKorvaneDialogueItem* FindItem(const std::string& AId);
  int FindItemIndex(const std::string& AId) const;
  virtual void UnrefCharacter(TKorvaneDialogueCharacter* ACharacter);
  void Assign(TPersistent* ASource) override;

 protected:
  // For the copies into this object: an outermost copy from itself leaves
  // it as it is, one from an object above it copies that object apart
  // first. True when the copy is done.
  bool AssignThroughCopy(TPersistent* ASource);
  // Freed by the derived destructors first (items before characters).
  void FreeItems();

 private:
  TKorvaneDialogueItemCollection* FItems;
};

class TKorvaneDialogueItem : public TKorvaneDialogueParentItem {
  KORVANE_CLASS(TKorvaneDialogueItem, TKorvaneDialogueParentItem)
 public:
  explicit TKorvaneDialogueItem(TCollection* ACollection);
  ~TKorvaneDialogueItem() override;
  void BeforeDestruction() override;

  TKorvaneDialogueItemKind Kind() const { return FKind; }
  void SetKind(TKorvaneDialogueItemKind AValue) { FKind = AValue; }
  // The stored name, else the character's name, else the class name.
  std::string DisplayNameValue() const { return GetDisplayName(); }
  const std::string& StoredDisplayName() const { return FDisplayName; }
  void SetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }
  const std::string& Reference() const { return FReference; }
  void SetReference(const std::string& AValue) { FReference = AValue; }
  Integer DisplayTime() const { return FDisplayTime; }
  void SetDisplayTime(Integer AValue) { FDisplayTime = AValue; }
  TKorvaneLanguageMap* Text() const { return FText; }
  TKorvaneDialogueItemEventCollection* Events() const { return FEvents; }
  void SetEvents(TKorvaneDialogueItemEventCollection* AValue) { FEvents->Assign(AValue); }
  const std::string& Character() const { return FCharacter; }
  virtual void SetCharacter(const std::string& AValue);
  virtual TKorvaneDialogueCharacter* CharacterRef();
  // Null clears the character.
  virtual void SetCharacterRef(TKorvaneDialogueCharacter* AValue);
  // The character text with the character it names, found by the caller as
  // CharacterRef finds it (a reader's index); nil leaves it to be looked up.
  void SetCharacterFound(const std::string& AValue, TKorvaneDialogueCharacter* ACharacter) {
    FCharacter = AValue;
    FCharacterRef = AValue.empty() ? nullptr : ACharacter;
  }
  TKorvaneDialogueCharacter* CachedCharacterRef() const { return FCharacterRef; }
  bool Started() const { return FStarted; }
  // The display-time timer, made when first asked for (disabled, an hour):
  // most items of a loaded file never run one.
  TTimer* ExecTimer() const;

  // The dialogue or item that holds this item.
  virtual TPersistent* Parent() const;
  virtual TKorvaneDialogue* Dialogue() const;

  TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) override;
  void Assign(TPersistent* ASource) override;
  void UnrefCharacter(TKorvaneDialogueCharacter* ACharacter) override;

  std::vector<TKorvaneDialogueItemEvent*> GetAvailableEvents(TKorvaneDialogueEventTrigger ATrigger) const;
  TKorvaneDialogueItemEvent* FindEventById(const std::string& AId) const;
  // The text in the system's language, else "*", else "en-us", else empty.
  std::string GetCurrentText() const;

  virtual void Start();
  virtual void Stop(bool ADeep);
  virtual void StopItems(TKorvaneDialogueItemKind AKind);
  virtual void StopEvents();
  void ExecuteEvents(TKorvaneDialogueEventTrigger ATrigger);
  virtual void ExecTimerElapsed(TObject* ASender);

  void DefineProperties(TFiler* AFiler) override;

 protected:
  std::string GetDisplayName() const override;

 private:
  friend class TKorvaneDialogue;
  friend class TKorvaneDialogueParentItem;
  TKorvaneDialogueItemKind FKind = TKorvaneDialogueItemKind::Flow;
  std::string FDisplayName;
  std::string FReference;
  Integer FDisplayTime = 0;
  TKorvaneLanguageMap* FText;
  TKorvaneDialogueItemEventCollection* FEvents;
  std::string FCharacter;
  TKorvaneDialogueCharacter* FCharacterRef = nullptr;
  bool FStarted = false;
  // Starts so far: a count, not a life, since a host event may stop the
  // item and start it anew while it lives on.
  unsigned FStarts = 0;
  // Whether the start numbered AStart goes on: not stopped, not started anew.
  bool Running(unsigned AStart) const { return FStarted && FStarts == AStart; }
  bool FFreedWithParent = false;  // forgotten with the subtree it is freed in
  // Stop calls of this item under way: a redirect back to an item that is
  // being stopped ends a redirect cycle.
  int FStopping = 0;
  mutable TTimer* FExecTimer = nullptr;
  bool ExecTimerRunning() const { return FExecTimer && FExecTimer->Enabled(); }
};

class TKorvaneDialogueItemEvent : public TKorvaneDialogueParameterizedItem {
  KORVANE_CLASS(TKorvaneDialogueItemEvent, TKorvaneDialogueParameterizedItem)
 public:
  explicit TKorvaneDialogueItemEvent(TCollection* ACollection);
  ~TKorvaneDialogueItemEvent() override;

  const std::string& OwnerEvent() const { return FOwnerEvent; }
  void SetOwnerEvent(const std::string& AValue) { FOwnerEvent = AValue; }
  TKorvaneDialogueEventKind Kind() const { return FKind; }
  void SetKind(TKorvaneDialogueEventKind AValue) { FKind = AValue; }
  TKorvaneDialogueEventTrigger Trigger() const { return FTrigger; }
  void SetTrigger(TKorvaneDialogueEventTrigger AValue) { FTrigger = AValue; }
  const std::string& Scope() const { return FScope; }
  void SetScope(const std::string& AValue) { FScope = AValue; }
  TKorvaneLanguageMap* Data() const { return FData; }
  Integer Iterations() const { return FIterations; }
  void SetIterations(Integer AValue) { FIterations = AValue; }
  Integer IterationCount() const { return FIterationCount; }
  TKorvaneDialogueItem* DialogueItem() const;

  std::string GetCurrentData() const;
  TObject* GetScopeObject() const;
  virtual void Execute();

  TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) override;
  void Assign(TPersistent* ASource) override;

  void DefineProperties(TFiler* AFiler) override;

 private:
  std::string FOwnerEvent;
  TKorvaneDialogueEventKind FKind = TKorvaneDialogueEventKind::Misc;
  TKorvaneDialogueEventTrigger FTrigger = TKorvaneDialogueEventTrigger::OnBegin;
  std::string FScope;
  TKorvaneLanguageMap* FData;
  Integer FIterations = 0;
  Integer FIterationCount = 0;
};

class TKorvaneDialogueCharacter : public TKorvaneDialogueParameterizedItem {
  KORVANE_CLASS(TKorvaneDialogueCharacter, TKorvaneDialogueParameterizedItem)
 public:
  explicit TKorvaneDialogueCharacter(TCollection* ACollection);
  void BeforeDestruction() override;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }

  TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) override;
  void Assign(TPersistent* ASource) override;

 private:
  std::string FName;
};

class TKorvaneDialogue : public TKorvaneDialogueParentItem {
  KORVANE_CLASS(TKorvaneDialogue, TKorvaneDialogueParentItem)
 public:
  explicit TKorvaneDialogue(TCollection* ACollection);
  ~TKorvaneDialogue() override;
  void BeforeDestruction() override;

  TKorvaneDialogueItem* CurrentItem() const { return FCurrentItem; }
  bool Started() const { return FStarted; }
  bool Paused() const { return FPaused; }
  const TKorvaneDialogueItems& PausedItems() const { return FPausedItems; }
  TKorvaneDialogueCharacterCollection* Characters() const { return FCharacters; }
  void SetCharacters(TKorvaneDialogueCharacterCollection* AValue) { FCharacters->Assign(AValue); }

  TKorvaneDialogueCustomItem* Clone(TCollection* ACollection) override;
  void Assign(TPersistent* ASource) override;

  // Marks the dialogue started and offers its top-level items that are
  // available (OnStartDialogue); it starts none: the program starts one
  // with StartItem.
  virtual void Start();
  virtual void Stop();
  virtual void Pause();
  virtual void Skip(bool ASingleSkip);
  // Makes AItem (an item of this dialogue; a reference: its target) the
  // current one, stopping the one before, and runs it (OnBeginDialogueItem).
  virtual void StartItem(TKorvaneDialogueItem* AItem);
  // The player's choice among a question's answers: AItem is an answer. The
  // question's answers stop and the first available item below the answer
  // starts; without one the dialogue stops. Other kinds do nothing.
  virtual void SelectItem(TKorvaneDialogueItem* AItem);
  virtual TKorvaneDialogueCharacter* FindCharacterById(const std::string& AId) const;
  virtual TKorvaneDialogueCharacter* FindCharacterByName(const std::string& AName) const;

  // Drops AItem and its subtree from the running state (they are being freed).
  void ForgetItem(TKorvaneDialogueItem* AItem);

 private:
  friend class TKorvaneDialogueItem;
  TKorvaneDialogueItem* FCurrentItem = nullptr;
  bool FStarted = false;
  bool FPaused = false;
  TKorvaneDialogueItems FPausedItems;
  TKorvaneDialogueItems FStarting;  // the StartItem call chain
  TKorvaneDialogueCharacterCollection* FCharacters;
};

// ---------------------------------------------------------------------------
// The system

class TKorvaneDialogueSystem : public TComponent {
  KORVANE_CLASS(TKorvaneDialogueSystem, TComponent)
 public:
  explicit TKorvaneDialogueSystem(TComponent* AOwner);
  ~TKorvaneDialogueSystem() override;

  const std::string& Id() const { return FId; }
  void SetId(const std::string& AValue) { FId = AValue; }
  Integer Language() const { return FLanguage; }
  void SetLanguage(Integer AValue) { FLanguage = AValue; }
  std::string LanguageName() const { return LanguageIdOf(FLanguage); }
  TKorvaneDialogueCollection* Dialogues() const { return FDialogues; }
  void SetDialogues(TKorvaneDialogueCollection* AValue) { FDialogues->Assign(AValue); }
  TKorvaneDialogueVariables* Variables() const { return FVariables; }
  void SetVariables(TKorvaneDialogueVariables* AValue) { FVariables->Assign(AValue); }

  TOnBeginDialogueItemEvent OnBeginDialogueItemEvent;
  TOnEndDialogueItemEvent OnEndDialogueItemEvent;
  TOnBeginDialogueItem OnBeginDialogueItem;
  TOnEndDialogueItem OnEndDialogueItem;
  TOnStartDialogue OnStartDialogue;
  TOnStopDialogue OnStopDialogue;
  TOnPauseDialogue OnPauseDialogue;
  TOnSkippedDialogue OnSkippedDialogue;
  TOnSkipAvailability OnSkipAvailability;
  TOnBeginItemTimeout OnBeginItemTimeout;
  TOnEndItemTimeout OnEndItemTimeout;

  void Assign(TPersistent* ASource) override;
  // A deep copy with AOwner, host events included.
  TKorvaneDialogueSystem* Clone(TComponent* AOwner);
  TKorvaneDialogue* FindDialogue(const std::string& AId) const;

  virtual void AddVariable(const std::string& AName, TObject* AObject);
  virtual void RemoveVariable(const std::string& AName);
  virtual TObject* GetVariable(const std::string& AName) const;
  virtual void LoadFromStream(TStream* AStream);
  virtual void LoadFromFile(const std::string& AFileName);
  virtual void SaveToStream(TStream* AStream);
  virtual void SaveToFile(const std::string& AFileName);
  virtual void ClearVariables();
  virtual void ClearDialogues();
  virtual void ClearAll();
  virtual void UnrefCharacter(TKorvaneDialogueCharacter* ACharacter);

  // Lets Method events named AName call AHandler on scope objects of AClass
  // or a class derived from it. Only registered methods are ever called.
  void RegisterMethod(TClass AClass, const std::string& AName, TKorvaneDialogueMethod AHandler);
  const TKorvaneDialogueMethod* FindMethod(TObject* AScope, const std::string& AName) const;

 private:
  struct TMethodEntry {
    TClass Class;
    std::string Name;
    TKorvaneDialogueMethod Handler;
  };
  std::string FId;
  Integer FLanguage = 0;
  TKorvaneDialogueCollection* FDialogues = nullptr;
  TKorvaneDialogueVariables* FVariables = nullptr;
  std::vector<TMethodEntry> FMethods;
};

}  // namespace Korvane
