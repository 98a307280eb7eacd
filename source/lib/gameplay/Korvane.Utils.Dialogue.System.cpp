/*
 * Runs branching conversations: a system component owns dialogues, a dialogue owns characters and
 * a tree of items, and an item owns its texts, its events and further items. An object finds its
 * dialogue or system by climbing from its collection to that collection's owner. Starting an item
 * makes it current, tells the host, arms a timer from its display time and runs its begin events;
 * when the timer elapses, the item's kind decides what follows. A dialogue has to be started
 * before it can be paused or skipped. Host callbacks may free objects in mid-run, so the running
 * code holds life watches and kept references and tests them after such calls.
 */
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "lib/gameplay/Korvane.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Korvane.Utils.Points.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueSystemCollection, "Korvane.Utils.Dialogue.System")
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueCollection, "Korvane.Utils.Dialogue.System")
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueCustomCollection, "Korvane.Utils.Dialogue.System")
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueItemCollection, "Korvane.Utils.Dialogue.System")
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueItemEventCollection, "Korvane.Utils.Dialogue.System")
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueCharacterCollection, "Korvane.Utils.Dialogue.System")
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueCustomItem, "Korvane.Utils.Dialogue.System",
                        [](TClassBuilder<TKorvaneDialogueCustomItem>& B) {
                          using C = TKorvaneDialogueCustomItem;
                          // Ident has no declared default, because each new item gets a generated
                          // one and there is no fixed value to compare it with.
                          B.Property("Ident", &C::Ident, &C::SetIdent);
                          B.Property("Enabled", &C::Enabled, &C::SetEnabled).Default(true);
                        })
// The maps are stored through extra properties ("ParameterMap", "TextMap",
// "DataMap"), not as published ones.
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueParameterizedItem, "Korvane.Utils.Dialogue.System",
                        [](TClassBuilder<TKorvaneDialogueParameterizedItem>& B) {
                          using C = TKorvaneDialogueParameterizedItem;
                          B.Property("Parameters", &C::Parameters, &C::SetParameters).Stored(false);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueParentItem, "Korvane.Utils.Dialogue.System",
                        [](TClassBuilder<TKorvaneDialogueParentItem>& B) {
                          using C = TKorvaneDialogueParentItem;
                          B.Property("Items", &C::Items, &C::SetItems);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueItem, "Korvane.Utils.Dialogue.System",
                        [](TClassBuilder<TKorvaneDialogueItem>& B) {
                          using C = TKorvaneDialogueItem;
                          B.Property("Kind", &C::Kind, &C::SetKind).Default(TKorvaneDialogueItemKind::Flow);
                          // Published through StoredDisplayName and not through GetDisplayName(),
                          // which puts in the character's name when the item has none; storing
                          // that would freeze the fallback into the item.
                          B.Property("DisplayName", &C::StoredDisplayName, &C::SetDisplayName).Default("");
                          B.Property("Character", &C::Character, &C::SetCharacter).Default("");
                          B.Property("Reference", &C::Reference, &C::SetReference).Default("");
                          B.Property("DisplayTime", &C::DisplayTime, &C::SetDisplayTime).Default(Integer(0));
                          B.Property("Events", &C::Events, &C::SetEvents);
                          B.ReadOnly("Text", &C::Text).Stored(false);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueItemEvent, "Korvane.Utils.Dialogue.System",
                        [](TClassBuilder<TKorvaneDialogueItemEvent>& B) {
                          using C = TKorvaneDialogueItemEvent;
                          B.Property("OwnerEvent", &C::OwnerEvent, &C::SetOwnerEvent).Default("");
                          B.Property("Kind", &C::Kind, &C::SetKind).Default(TKorvaneDialogueEventKind::Misc);
                          B.Property("Trigger", &C::Trigger, &C::SetTrigger)
                              .Default(TKorvaneDialogueEventTrigger::OnBegin);
                          B.Property("Scope", &C::Scope, &C::SetScope).Default("");
                          B.Property("Iterations", &C::Iterations, &C::SetIterations).Default(Integer(0));
                          B.ReadOnly("Data", &C::Data).Stored(false);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueCharacter, "Korvane.Utils.Dialogue.System",
                        [](TClassBuilder<TKorvaneDialogueCharacter>& B) {
                          using C = TKorvaneDialogueCharacter;
                          B.Property("Name", &C::Name, &C::SetName).Default("");
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogue, "Korvane.Utils.Dialogue.System", [](TClassBuilder<TKorvaneDialogue>& B) {
  using C = TKorvaneDialogue;
  B.Property("Characters", &C::Characters, &C::SetCharacters);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueSystem, "Korvane.Utils.Dialogue.System",
                        [](TClassBuilder<TKorvaneDialogueSystem>& B) {
                          using C = TKorvaneDialogueSystem;
                          B.Property("Id", &C::Id, &C::SetId);
                          B.Property("Language", &C::Language, &C::SetLanguage).Default(Integer(0));
                          B.Property("Dialogues", &C::Dialogues, &C::SetDialogues);
                          // Host objects: not stored with a form.
                          B.Property("Variables", &C::Variables, &C::SetVariables).Stored(false);
                          // The handlers are plain members, so the same member pointer serves as
                          // getter and as setter.
                          B.Property("OnBeginDialogueItemEvent", &C::OnBeginDialogueItemEvent,
                                     &C::OnBeginDialogueItemEvent);
                          B.Property("OnEndDialogueItemEvent", &C::OnEndDialogueItemEvent, &C::OnEndDialogueItemEvent);
                          B.Property("OnBeginDialogueItem", &C::OnBeginDialogueItem, &C::OnBeginDialogueItem);
                          B.Property("OnEndDialogueItem", &C::OnEndDialogueItem, &C::OnEndDialogueItem);
                          B.Property("OnStartDialogue", &C::OnStartDialogue, &C::OnStartDialogue);
                          B.Property("OnStopDialogue", &C::OnStopDialogue, &C::OnStopDialogue);
                          B.Property("OnPauseDialogue", &C::OnPauseDialogue, &C::OnPauseDialogue);
                          B.Property("OnSkippedDialogue", &C::OnSkippedDialogue, &C::OnSkippedDialogue);
                          B.Property("OnSkipAvailability", &C::OnSkipAvailability, &C::OnSkipAvailability);
                          B.Property("OnBeginItemTimeout", &C::OnBeginItemTimeout, &C::OnBeginItemTimeout);
                          B.Property("OnEndItemTimeout", &C::OnEndItemTimeout, &C::OnEndItemTimeout);
                        })

namespace {

// Random(10000) yields 0 to 9999, so an ident looks like TKorvaneDialogueItem_4821. The number is
// not checked against other objects; code that needs distinct idents has to set them itself.
std::string DefaultDialogueIdent(const TObject* AObject) { return AObject->ClassName() + "_" + std::to_string(Random(10000)); }

// The text of ALanguage, else "*", else "en-us", else empty.
std::string DialogueTextFor(const TKorvaneLanguageMap* AMap, const std::string& ALanguage) {
  std::string result;
  // Presence decides, not content: an entry that holds an empty text is still returned as found.
  // With "*" = "Hi" and "en-us" = "Hello", asking for "de-de" gives "Hi", because "*" is tried
  // before "en-us".
  if (AMap->TryGetValue(ALanguage, result)) return result;
  if (AMap->TryGetValue("*", result)) return result;
  if (AMap->TryGetValue("en-us", result)) return result;
  return std::string();
}

// Accepts null because the constructors use it for their error message after a failed
// dynamic_cast, and that cast also fails for a null collection.
std::string CollectionClassName(TCollection* ACollection) {
  return ACollection ? ACollection->ClassName() : std::string("nil");
}

}  // namespace

// ---------------------------------------------------------------------------
// Collections

TKorvaneDialogueSystem* TKorvaneDialogueSystemCollection::DialogueSystem() const {
  // Fits a collection that the system owns directly. Collections owned by a dialogue or an item
  // have their own version, which climbs further.
  return Detail::ObjectAs<TKorvaneDialogueSystem*>(GetOwner());
}

// The class info given to the base names the class of the entries, which is what makes the
// static_casts in Items() and Add() valid. The other collections follow the same pattern.
TKorvaneDialogueCollection::TKorvaneDialogueCollection(TKorvaneDialogueSystem* AOwner)
    : TKorvaneDialogueSystemCollection(AOwner, TKorvaneDialogue::ClassInfo()) {}
TKorvaneDialogue* TKorvaneDialogueCollection::Items(int AIndex) const {
  return static_cast<TKorvaneDialogue*>(TCollection::Items(AIndex));
}
TKorvaneDialogue* TKorvaneDialogueCollection::Add() { return static_cast<TKorvaneDialogue*>(TCollection::Add()); }

TKorvaneDialogue* TKorvaneDialogueCustomCollection::Dialogue() const {
  return Detail::ObjectAs<TKorvaneDialogue*>(GetOwner());
}
// Two steps up: from this collection to its dialogue, then from the dialogue to the system that
// holds it. Null if the owner is no dialogue.
TKorvaneDialogueSystem* TKorvaneDialogueCustomCollection::DialogueSystem() const {
  TKorvaneDialogue* dialogue = Dialogue();
  return dialogue ? dialogue->DialogueSystem() : nullptr;
}

TKorvaneDialogueItemCollection::TKorvaneDialogueItemCollection(TPersistent* AOwner)
    : TKorvaneDialogueCustomCollection(AOwner, TKorvaneDialogueItem::ClassInfo()) {}
// The owner is the dialogue itself for top items and an item for nested ones, so the search climbs
// one level per call until it meets the dialogue. For an item two levels down, the owner of its
// collection is an item, and the owner of that item's collection is the dialogue. Another kind of
// owner throws instead of giving null.
TKorvaneDialogue* TKorvaneDialogueItemCollection::Dialogue() const {
  TPersistent* owner = GetOwner();
  if (auto* dialogue = dynamic_cast<TKorvaneDialogue*>(owner)) return dialogue;
  if (auto* item = dynamic_cast<TKorvaneDialogueItem*>(owner)) return item->Dialogue();
  throw Exception("invalid owner of TKorvaneDialogueItem - GetDialogue() failed");
}
// The same climb as in Dialogue(), with the last step going from the dialogue to its system. That
// last step may give null, while a foreign owner throws.
TKorvaneDialogueSystem* TKorvaneDialogueItemCollection::DialogueSystem() const {
  TPersistent* owner = GetOwner();
  if (auto* dialogue = dynamic_cast<TKorvaneDialogue*>(owner)) return dialogue->DialogueSystem();
  if (auto* item = dynamic_cast<TKorvaneDialogueItem*>(owner)) return item->DialogueSystem();
  throw Exception("invalid owner of TKorvaneDialogueItem - GetDialogueSystem() failed");
}
TKorvaneDialogueItem* TKorvaneDialogueItemCollection::Items(int AIndex) const {
  return static_cast<TKorvaneDialogueItem*>(TCollection::Items(AIndex));
}
TKorvaneDialogueItem* TKorvaneDialogueItemCollection::Add() {
  return static_cast<TKorvaneDialogueItem*>(TCollection::Add());
}

TKorvaneDialogueItemEventCollection::TKorvaneDialogueItemEventCollection(TKorvaneDialogueItem* AOwner)
    : TKorvaneDialogueCustomCollection(AOwner, TKorvaneDialogueItemEvent::ClassInfo()) {}
TKorvaneDialogueItem* TKorvaneDialogueItemEventCollection::DialogueItem() const {
  return Detail::ObjectAs<TKorvaneDialogueItem*>(GetOwner());
}
// An event collection belongs to an item, so the way up goes through that item. Without one the
// result is null, not an exception.
TKorvaneDialogue* TKorvaneDialogueItemEventCollection::Dialogue() const {
  TKorvaneDialogueItem* item = DialogueItem();
  return item ? item->Dialogue() : nullptr;
}
TKorvaneDialogueSystem* TKorvaneDialogueItemEventCollection::DialogueSystem() const {
  TKorvaneDialogueItem* item = DialogueItem();
  return item ? item->DialogueSystem() : nullptr;
}
TKorvaneDialogueItemEvent* TKorvaneDialogueItemEventCollection::Items(int AIndex) const {
  return static_cast<TKorvaneDialogueItemEvent*>(TCollection::Items(AIndex));
}
TKorvaneDialogueItemEvent* TKorvaneDialogueItemEventCollection::Add() {
  return static_cast<TKorvaneDialogueItemEvent*>(TCollection::Add());
}

TKorvaneDialogueCharacterCollection::TKorvaneDialogueCharacterCollection(TKorvaneDialogue* AOwner)
    : TKorvaneDialogueCustomCollection(AOwner, TKorvaneDialogueCharacter::ClassInfo()) {}
TKorvaneDialogueCharacter* TKorvaneDialogueCharacterCollection::Items(int AIndex) const {
  return static_cast<TKorvaneDialogueCharacter*>(TCollection::Items(AIndex));
}
TKorvaneDialogueCharacter* TKorvaneDialogueCharacterCollection::Add() {
  return static_cast<TKorvaneDialogueCharacter*>(TCollection::Add());
}

// ---------------------------------------------------------------------------
// Custom and parameterized items

TKorvaneDialogueCustomItem::TKorvaneDialogueCustomItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

// The generated ident is a starting value: Assign() replaces it with the source's, so a clone
// carries the ident of its original.
void TKorvaneDialogueCustomItem::Construct() {
  inherited::Construct();
  FIdent = DefaultDialogueIdent(this);
}

TKorvaneDialogueSystem* TKorvaneDialogueCustomItem::DialogueSystem() const {
  auto* collection = dynamic_cast<TKorvaneDialogueSystemCollection*>(Collection());
  return collection ? collection->DialogueSystem() : nullptr;
}

// The ident is copied on purpose of lookup: references, redirects and event scopes name items by
// ident, so they resolve inside a copied dialogue as they did in the source. The UI element is
// taken over as it is, not cloned. A source of another class is left to the base.
void TKorvaneDialogueCustomItem::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TKorvaneDialogueCustomItem*>(ASource);
  if (!source) {
    inherited::Assign(ASource);
    return;
  }
  FIdent = source->FIdent;
  FEnabled = source->FEnabled;
  FUIElement = source->FUIElement;
  FPosition = source->FPosition;
}

void TKorvaneDialogueCustomItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  AFiler->DefineProperty(
      "Position",
      [this](TReader* R) {
        const std::string text = R->ReadString();
        std::vector<std::string> pieces;
        std::string piece;
        // Cuts the text at commas and parentheses. "(12.5,40)" gives the pieces "", "12.5", "40"
        // and "", so X is piece 1 and Y is piece 2; the opening parenthesis is needed, since it
        // makes the empty piece 0.
        for (char c : text) {
          if (c == ',' || c == '(' || c == ')') {
            pieces.push_back(piece);
            piece.clear();
          } else {
            piece += c;
          }
        }
        pieces.push_back(piece);
        double v;
        // Text that does not parse leaves the position as it was. A good X with a missing or bad Y
        // sets X and keeps the old Y.
        if (pieces.size() < 2 || !TryStrToFloat(pieces[1], v, GameplayFileFormat())) return;
        FPosition.X = static_cast<Single>(v);
        if (pieces.size() < 3 || !TryStrToFloat(pieces[2], v, GameplayFileFormat())) return;
        FPosition.Y = static_cast<Single>(v);
      },
      [this](TWriter* W) {
        // Uses the same number format as the reader, and the parentheses that its piece count
        // relies on. Change both sides together.
        W->WriteString("(" + FloatToStr(FPosition.X, GameplayFileFormat()) + "," +
                       FloatToStr(FPosition.Y, GameplayFileFormat()) + ")");
      },
      true);
}

TKorvaneDialogueParameterizedItem::TKorvaneDialogueParameterizedItem(TCollection* ACollection)
    : TKorvaneDialogueCustomItem(ACollection), FParameters(TKorvaneDialogueParameters::Create()) {}

TKorvaneDialogueParameterizedItem::~TKorvaneDialogueParameterizedItem() { FreeAndNil(FParameters); }

// A missing parameter gives an empty TValue, so a caller cannot tell it from a parameter stored
// with an empty value.
TValue TKorvaneDialogueParameterizedItem::GetParameter(const std::string& AName) const {
  TValue result;
  if (!FParameters->TryGetValue(AName, result)) return TValue();
  return result;
}

void TKorvaneDialogueParameterizedItem::Assign(TPersistent* ASource) {
  inherited::Assign(ASource);
  // Adds to the parameters already present; nothing is cleared first, so a fresh clone gets an
  // exact copy and a used item gets a mixture. The derived classes return early when source and
  // target are the same object, which keeps this loop from adding to the map it walks.
  if (auto* source = dynamic_cast<TKorvaneDialogueParameterizedItem*>(ASource))
    for (const auto& pair : *source->FParameters) FParameters->Add(pair.Key, pair.Value);
}

void TKorvaneDialogueParameterizedItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // The whole map travels as one string of JSON text. In the writer, the first ToJSON() builds the
  // JSON object and the second turns that object into text; the reader hands the parsed object
  // back to the map.
  AFiler->DefineProperty(
      "ParameterMap",
      [this](TReader* R) {
        const std::string text = R->ReadString();
        ReadMapJson(text, [this](const TJSONObject* O) { FParameters->FromJSON(O); });
      },
      [this](TWriter* W) { W->WriteString(FParameters->ToJSON()->ToJSON()); }, true);
}

// ---------------------------------------------------------------------------
// Parent items

TKorvaneDialogueParentItem::TKorvaneDialogueParentItem(TCollection* ACollection)
    : TKorvaneDialogueParameterizedItem(ACollection), FItems(nullptr) {
  // Tested before FItems is created: C++ does not run this class's destructor when its constructor
  // throws, so nothing may be allocated by then. A null collection fails the cast too and is
  // reported as "nil".
  if (!dynamic_cast<TKorvaneDialogueSystemCollection*>(ACollection))
    throw Exception::CreateFmt("invalid collection type - TKorvaneDialogueSystemCollection expected, but %s found",
                               {CollectionClassName(ACollection)});
  // This object becomes the owner of the collection, and that link is what the items below climb
  // to find their dialogue and system.
  FItems = TKorvaneDialogueItemCollection::Create(this);
}

TKorvaneDialogueParentItem::~TKorvaneDialogueParentItem() { FreeItems(); }

void TKorvaneDialogueParentItem::FreeItems() {
  // A dialogue gets here up to three times, from BeforeDestruction(), its own destructor and this
  // class's destructor. FItems is null after the first call, so the later ones do nothing.
  if (!FItems) return;
  // Without recursion (a conversation nests as deep as it is long): the
  // items below in pre-order, then their collections emptied from the last,
  // so that every item freed has no items of its own left. Their parents
  // forget them from the running state at once.
  std::vector<TKorvaneDialogueItem*> order;
  // Pushed from last to first, so that taking from the back yields the first child first. The swap
  // below makes this list the work stack and leaves "order" empty for the result.
  for (int i = FItems->Count() - 1; i >= 0; --i) order.push_back(FItems->Items(i));
  std::vector<TKorvaneDialogueItem*> pending;
  pending.swap(order);
  // With top items A (holding a1 and a2) and B, the stack yields A, a1, a2, B. Read backwards that
  // is B, a2, a1, A, so a parent comes after everything beneath it.
  while (!pending.empty()) {
    TKorvaneDialogueItem* item = pending.back();
    pending.pop_back();
    // Tells the item's BeforeDestruction() not to climb to the dialogue: the parents on that way
    // are already being taken down.
    item->FFreedWithParent = true;
    order.push_back(item);
    if (TKorvaneDialogueItemCollection* items = item->Items())
      for (int i = items->Count() - 1; i >= 0; --i) pending.push_back(items->Items(i));
  }
  // Clearing a collection frees the entry's children. They stand later in "order" and have been
  // passed already in this backward walk, so no freed pointer is read again.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if ((*it)->Items() && (*it)->Items()->Count() > 0) (*it)->Items()->Clear();
  // The top items still exist at this point, each with its own collection emptied; they go
  // together with FItems.
  FreeAndNil(FItems);
}

// Direct children that are enabled, in collection order. The order matters: timeouts, Skip() and
// SelectItem() all go on with the first one.
TKorvaneDialogueItems TKorvaneDialogueParentItem::GetAvailableItems() const {
  TKorvaneDialogueItems result;
  if (!FItems) return result;
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->Enabled()) result.push_back(FItems->Items(i));
  return result;
}

// Unlike FreeItems(), this does not mark the items as freed with their parent, so they still take
// themselves out of the dialogue's running state as they die. The collection itself stays and can
// be filled again.
void TKorvaneDialogueParentItem::ClearItems() {
  if (FItems) FItems->Clear();
}

TKorvaneDialogueItem* TKorvaneDialogueParentItem::FindItem(const std::string& AId) {
  // An item counts itself as a candidate before the items below it. Called on a dialogue, the cast
  // gives null and the search covers just the tree, so the dialogue's own ident is not matched.
  if (auto* self = dynamic_cast<TKorvaneDialogueItem*>(this); self && self->Ident() == AId) return self;
  // Depth first without recursion: the collections being searched, each
  // with the index of its next item.
  std::vector<std::pair<TKorvaneDialogueItemCollection*, int>> levels;
  if (FItems) levels.emplace_back(FItems, 0);
  while (!levels.empty()) {
    TKorvaneDialogueItemCollection* items = levels.back().first;
    // The index moves on before the descent, so the search resumes at the next sibling when it
    // comes back to this level. It is taken by value because adding a level may move the vector's
    // storage.
    const int next = levels.back().second++;
    if (next >= items->Count()) {
      levels.pop_back();
      continue;
    }
    TKorvaneDialogueItem* item = items->Items(next);
    // The match is case-sensitive, and the first one in depth-first order wins when several items
    // share an ident.
    if (item->Ident() == AId) return item;
    if (item->Items() && item->Items()->Count() > 0) levels.emplace_back(item->Items(), 0);
  }
  return nullptr;
}

// Looks at the direct children alone, unlike FindItem(), and gives -1 if none matches.
int TKorvaneDialogueParentItem::FindItemIndex(const std::string& AId) const {
  if (!FItems) return -1;
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->Ident() == AId) return i;
  return -1;
}

void TKorvaneDialogueParentItem::UnrefCharacter(TKorvaneDialogueCharacter* ACharacter) {
  // The whole subtree, without recursion.
  std::vector<TKorvaneDialogueItemCollection*> pending;
  if (FItems) pending.push_back(FItems);
  while (!pending.empty()) {
    TKorvaneDialogueItemCollection* items = pending.back();
    pending.pop_back();
    for (int i = 0; i < items->Count(); ++i) {
      TKorvaneDialogueItem* item = items->Items(i);
      // Items hold the character by plain pointer, which would dangle once the character is freed.
      // The text is cleared as well, so that a later CharacterRef() does not look for it again.
      // Items that name the character but have not resolved it yet are left as they are.
      if (item->FCharacterRef == ACharacter) {
        item->FCharacterRef = nullptr;
        item->FCharacter.clear();
      }
      if (item->Items() && item->Items()->Count() > 0) pending.push_back(item->Items());
    }
  }
}

namespace {
// The parent items whose children a deep copy still has to clone; set while
// the outermost copy runs, so nested copies queue here instead of recursing.
thread_local std::vector<std::pair<TKorvaneDialogueParentItem*, TKorvaneDialogueParentItem*>>* GPendingCopies =
    nullptr;

// Whether the item collection AInner is AOuter or lies in the tree below it.
bool DialogueItemsWithin(const TCollection* AInner, const TCollection* AOuter) {
  // Climbs from AInner through the owning items to the top collection. That one is owned by a
  // dialogue and not by an item, so the climb ends there and collections of two different
  // dialogues are not within each other. A null AInner gives false.
  for (const TCollection* c = AInner; c;) {
    if (c == AOuter) return true;
    auto* owner = dynamic_cast<const TKorvaneDialogueItem*>(c->GetOwner());
    c = owner ? owner->Collection() : nullptr;
  }
  return false;
}

// A system of its own for copies taken apart from the tree they are copied
// into, so that the copy reads them as they were.
class TDialogueCopyApart {
 public:
  // A dialogue is cloned straight into the spare system; an item needs a collection to live in and
  // goes under a new dialogue there.
  TKorvaneDialogueParentItem* Of(TKorvaneDialogueParentItem* ASource) {
    if (auto* dialogue = dynamic_cast<TKorvaneDialogue*>(ASource))
      return static_cast<TKorvaneDialogueParentItem*>(dialogue->Clone(FSystem->Dialogues()));
    return static_cast<TKorvaneDialogueParentItem*>(ASource->Clone(Items()));
  }
  // Clones the top items one by one; each Clone() brings its whole subtree along.
  TKorvaneDialogueItemCollection* Of(TKorvaneDialogueItemCollection* ASource) {
    TKorvaneDialogueItemCollection* items = Items();
    for (int i = 0; i < ASource->Count(); ++i) ASource->Items(i)->Clone(items);
    return items;
  }

 private:
  // Adds a new dialogue at each call, so separate copies do not share a collection. The dialogue
  // is needed because an item collection throws if no dialogue is found above it.
  TKorvaneDialogueItemCollection* Items() { return FSystem->Dialogues()->Add()->Items(); }
  TObjectPtr<TKorvaneDialogueSystem> FSystem{TKorvaneDialogueSystem::Create(nullptr)};
};
}  // namespace

void TKorvaneDialogueItemCollection::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TKorvaneDialogueItemCollection*>(ASource);
  // Items copied into their own tree, or from below into the items above
  // (which the copy frees first), are copied apart first.
  if (source && source != this && (DialogueItemsWithin(this, source) || DialogueItemsWithin(source, this))) {
    // Has to stay alive until the assignment below is done, since the copied items live in the
    // system it holds.
    TDialogueCopyApart apart;
    // The copied source belongs to another system, so emptying this collection cannot touch it.
    inherited::Assign(apart.Of(source));
    return;
  }
  inherited::Assign(ASource);
}

// Returns true when the assignment is already dealt with and the caller must return at once, false
// when the caller should carry on as usual. During a running deep copy it answers false: the
// outermost copy has settled the question, and the clones go into new items.
bool TKorvaneDialogueParentItem::AssignThroughCopy(TPersistent* ASource) {
  auto* source = dynamic_cast<TKorvaneDialogueParentItem*>(ASource);
  if (!source || GPendingCopies) return false;
  if (source == this) return true;  // stays as it is
  // Copied from an item above it, it would copy its own new children again.
  if (!DialogueItemsWithin(FItems, source->FItems)) return false;
  TDialogueCopyApart apart;
  // Runs the whole Assign() again with the copy as its source. The copy lies in a separate tree,
  // so the test above fails this time and the assignment goes through normally.
  Assign(apart.Of(source));
  return true;
}

void TKorvaneDialogueParentItem::Assign(TPersistent* ASource) {
  inherited::Assign(ASource);
  auto* source = dynamic_cast<TKorvaneDialogueParentItem*>(ASource);
  // Past this point there are children to clone. They are added after those the target already
  // has; nothing is removed.
  if (!source || !source->FItems || source->FItems->Count() == 0) return;
  // A nested call, made by a Clone() in the loop below: the pair is noted and its children are
  // cloned later by the outermost call, so the call depth stays the same however deep the tree is.
  if (GPendingCopies) {
    GPendingCopies->emplace_back(source, this);
    return;
  }
  std::vector<std::pair<TKorvaneDialogueParentItem*, TKorvaneDialogueParentItem*>> pending{{source, this}};
  GPendingCopies = &pending;
  // Resets the pointer even if a Clone() throws. Otherwise the next copy on this thread would
  // queue its work into a vector that no longer exists.
  const TFinally done([] { GPendingCopies = nullptr; });
  while (!pending.empty()) {
    // Copied out of the vector before the entry is removed, because the clones below add entries
    // and may move its storage.
    const auto [from, to] = pending.back();
    pending.pop_back();
    // Clone() reaches this method again through Assign() and queues the child with its clone. For
    // children a1 and a2, both are cloned in order, then what lies under a2, then what lies under
    // a1; siblings keep their order although the subtrees are filled last to first.
    for (int i = 0; i < from->FItems->Count(); ++i) from->FItems->Items(i)->Clone(to->FItems);
  }
}

// ---------------------------------------------------------------------------
// Items

TKorvaneDialogueItem::TKorvaneDialogueItem(TCollection* ACollection)
    : TKorvaneDialogueParentItem(ACollection), FText(nullptr), FEvents(nullptr) {
  // Stricter than the check in the base: the collection must also be able to name its dialogue. On
  // a throw the base part is already complete, so its destructor releases FItems, while FText and
  // FEvents have not been created.
  if (!dynamic_cast<TKorvaneDialogueCustomCollection*>(ACollection))
    throw Exception::CreateFmt("invalid collection type - TKorvaneDialogueCustomCollection expected, but %s found",
                               {CollectionClassName(ACollection)});
  FText = TKorvaneLanguageMap::Create();
  FEvents = TKorvaneDialogueItemEventCollection::Create(this);
}

// The timer is made on first use, so items that are not timed do without one. It starts disabled
// with an interval of one hour (3600000 ms) as a mere placeholder; Start() sets the real interval
// before enabling it.
TTimer* TKorvaneDialogueItem::ExecTimer() const {
  if (!FExecTimer) {
    FExecTimer = TTimer::Create(nullptr);
    FExecTimer->SetEnabled(false);
    FExecTimer->SetInterval(3600000);
    FExecTimer->SetOnTimer(TNotifyEvent(const_cast<TKorvaneDialogueItem*>(this), &TKorvaneDialogueItem::ExecTimerElapsed));
  }
  return FExecTimer;
}

TKorvaneDialogueItem::~TKorvaneDialogueItem() {
  if (FExecTimer) FExecTimer->SetEnabled(false);
  FreeAndNil(FExecTimer);
  FreeAndNil(FEvents);
  FreeAndNil(FText);
}

void TKorvaneDialogueItem::BeforeDestruction() {
  // Stops the timer before anything is taken apart, so that it cannot elapse into an item that is
  // half gone.
  if (FExecTimer) FExecTimer->SetEnabled(false);
  // Only the item freed first still reaches its dialogue through intact
  // parents, so it takes its whole subtree out of the running state (the
  // items its parent frees were forgotten with it).
  for (TCollection* c = FFreedWithParent ? nullptr : Collection(); c;) {
    TPersistent* owner = c->Owner();
    if (auto* dialogue = dynamic_cast<TKorvaneDialogue*>(owner)) {
      // ForgetItem() walks the items below this one, so it has to run now, while they still exist;
      // the destructor frees them later.
      dialogue->ForgetItem(this);
      break;
    }
    auto* parent = dynamic_cast<TKorvaneDialogueItem*>(owner);
    c = parent ? parent->Collection() : nullptr;
  }
  inherited::BeforeDestruction();
}

// The dialogue for a top item, the enclosing item for a nested one. SelectItem() uses this to get
// from an answer to its question.
TPersistent* TKorvaneDialogueItem::Parent() const {
  auto* collection = dynamic_cast<TKorvaneDialogueItemCollection*>(Collection());
  return collection ? collection->Parent() : nullptr;
}

TKorvaneDialogue* TKorvaneDialogueItem::Dialogue() const {
  auto* collection = dynamic_cast<TKorvaneDialogueCustomCollection*>(Collection());
  return collection ? collection->Dialogue() : nullptr;
}

std::string TKorvaneDialogueItem::GetDisplayName() const {
  if (!FDisplayName.empty()) return FDisplayName;
  // CharacterRef() may look the character up and cache it, which is why constness is cast away
  // here.
  TKorvaneDialogueCharacter* character = const_cast<TKorvaneDialogueItem*>(this)->CharacterRef();
  if (character) return character->Name();
  return inherited::GetDisplayName();
}

void TKorvaneDialogueItem::SetCharacter(const std::string& AValue) {
  FCharacter = AValue;
  // The old reference has to go first, because CharacterRef() returns a cached one without
  // comparing it with the new text. A text that matches no character yet is kept and looked up
  // again on later use.
  FCharacterRef = nullptr;
  if (!AValue.empty()) (void)CharacterRef();
}

TKorvaneDialogueCharacter* TKorvaneDialogueItem::CharacterRef() {
  if (FCharacterRef || FCharacter.empty()) return FCharacterRef;
  TKorvaneDialogue* dialogue = Dialogue();
  if (!dialogue) return nullptr;
  // The ident is tried before the name: for "Guard", a character whose ident is "Guard" wins over
  // another one that is merely named so. A failed search is not remembered, so characters added
  // later are found by the next call.
  FCharacterRef = dialogue->FindCharacterById(FCharacter);
  if (!FCharacterRef) FCharacterRef = dialogue->FindCharacterByName(FCharacter);
  return FCharacterRef;
}

void TKorvaneDialogueItem::SetCharacterRef(TKorvaneDialogueCharacter* AValue) {
  FCharacterRef = AValue;
  // Stores the ident and not the name, since CharacterRef() tries idents first and will then
  // resolve to this character again.
  FCharacter = AValue ? AValue->Ident() : std::string();
}

TKorvaneDialogueCustomItem* TKorvaneDialogueItem::Clone(TCollection* ACollection) {
  TKorvaneDialogueItem* result = TKorvaneDialogueItem::Create(ACollection);
  result->Assign(this);
  return result;
}

void TKorvaneDialogueItem::Assign(TPersistent* ASource) {
  // Must come before any field is copied: a true result means the item has been fully assigned
  // already, or is its own source.
  if (AssignThroughCopy(ASource)) return;
  inherited::Assign(ASource);
  auto* source = dynamic_cast<TKorvaneDialogueItem*>(ASource);
  if (!source) return;
  FKind = source->FKind;
  FDisplayName = source->FDisplayName;
  FReference = source->FReference;
  FDisplayTime = source->FDisplayTime;
  FCharacter = source->FCharacter;
  // The source's pointer may lead to a character of another dialogue. The copied text is resolved
  // afresh among the characters of this item's own dialogue.
  FCharacterRef = nullptr;
  // Events and texts are added to those already here. For a clone both start out empty.
  for (int i = 0; i < source->FEvents->Count(); ++i) source->FEvents->Items(i)->Clone(FEvents);
  for (const auto& pair : *source->FText) FText->Add(pair.Key, pair.Value);
}

void TKorvaneDialogueItem::UnrefCharacter(TKorvaneDialogueCharacter* ACharacter) {
  inherited::UnrefCharacter(ACharacter);  // the whole subtree
}

std::vector<TKorvaneDialogueItemEvent*> TKorvaneDialogueItem::GetAvailableEvents(
    TKorvaneDialogueEventTrigger ATrigger) const {
  std::vector<TKorvaneDialogueItemEvent*> result;
  for (int i = 0; i < FEvents->Count(); ++i) {
    TKorvaneDialogueItemEvent* event = FEvents->Items(i);
    if (event->Enabled() && event->Trigger() == ATrigger) result.push_back(event);
  }
  return result;
}

// Searches all the item's events, disabled ones included, and returns the first match or null.
TKorvaneDialogueItemEvent* TKorvaneDialogueItem::FindEventById(const std::string& AId) const {
  for (int i = 0; i < FEvents->Count(); ++i)
    if (FEvents->Items(i)->Ident() == AId) return FEvents->Items(i);
  return nullptr;
}

std::string TKorvaneDialogueItem::GetCurrentText() const {
  TKorvaneDialogueSystem* system = DialogueSystem();
  // Without a system, language 0 is used, the same number that is declared as the default of the
  // system's Language property.
  return DialogueTextFor(FText, system ? system->LanguageName() : LanguageIdOf(0));
}

void TKorvaneDialogueItem::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // Stored in the same way as the parameter map: one string of JSON, one entry per language.
  AFiler->DefineProperty(
      "TextMap",
      [this](TReader* R) {
        const std::string text = R->ReadString();
        ReadMapJson(text, [this](const TJSONObject* O) { FText->FromJSON(O); });
      },
      [this](TWriter* W) { W->WriteString(FText->ToJSON()->ToJSON()); }, true);
}

// ---------------------------------------------------------------------------
// Item runtime

// Every host event (and every event action, which may reach the host) can
// free what the run-time holds: after each, the run-time goes on only while
// the objects it still touches live.

namespace {

// Every entry of a collection of items or events, enabled or not, kept.
template <class C>
auto KeepAll(const C* ACollection) {
  using T = std::remove_pointer_t<decltype(ACollection->Items(0))>;
  // A snapshot that host code cannot disturb: the collection may change during the walk, and a
  // kept entry reads as null once its object is freed. Callers therefore test each entry before
  // use.
  std::vector<TKept<T>> items;
  items.reserve(static_cast<size_t>(ACollection->Count()));
  for (int i = 0; i < ACollection->Count(); ++i) items.emplace_back(ACollection->Items(i));
  return items;
}

}  // namespace

void TKorvaneDialogueItem::Start() {
  // Starting an item that is already started does nothing, so its callbacks and events do not run
  // twice.
  if (FStarted) return;
  FStarted = true;
  // Numbers this start. If the host stops the item during start 3 and starts it again as number 4,
  // the first call sees that 3 is no longer the running one and returns.
  const unsigned start = ++FStarts;
  TKorvaneDialogue* dialogue = Dialogue();
  // Covers an item started directly and not through StartItem(), which sets the current item
  // itself. A current item that exists is left in place.
  if (dialogue && !dialogue->FCurrentItem) dialogue->FCurrentItem = this;
  // A host event may free this item, or end it (stop it, start another
  // item in its place), and maybe start it anew: this start then does
  // nothing more.
  const TLifeWatch life = Life();
  if (TKorvaneDialogueSystem* system = DialogueSystem()) {
    system->OnBeginDialogueItem(this, GetAvailableItems());
    if (!life.Alive() || !Running(start)) return;
  }
  if (FExecTimer) FExecTimer->SetEnabled(false);
  // With a display time of 0 or less no timer is armed, and the item stays until something else
  // moves the dialogue on, such as SelectItem(), Skip() or a redirect.
  if (FDisplayTime > 0) {
    ExecTimer()->SetInterval(static_cast<Cardinal>(FDisplayTime));
    FExecTimer->SetOnTimer(TNotifyEvent(this, &TKorvaneDialogueItem::ExecTimerElapsed));
    // Enabled before the host is told about the timeout, so a host that pauses the dialogue from
    // that callback finds the timer to stop.
    FExecTimer->SetEnabled(true);
    if (TKorvaneDialogueSystem* system = DialogueSystem()) {
      system->OnBeginItemTimeout(this, FDisplayTime);
      if (!life.Alive() || !Running(start)) return;
    }
  }
  // Comes last, because a begin event may redirect and thereby end this very item.
  ExecuteEvents(TKorvaneDialogueEventTrigger::OnBegin);
}

void TKorvaneDialogueItem::Stop(bool ADeep) {
  const TLifeWatch life = Life();
  if (ADeep && Items()->Count() > 0) {
    // The items below first, the deepest first, without recursion: the
    // items whose children are being stopped, each with its children as
    // they were when it was reached and the next of them. An item a host
    // event freed went with its children; its siblings are still stopped.
    struct TLevel {
      TKept<TKorvaneDialogueItem> Item;
      std::vector<TKept<TKorvaneDialogueItem>> Children;
      size_t Next;
    };
    // Used as a stack. For an item with children a (holding a1) and b, the stops come in the order
    // a1, a, b, and then this item in the code after the loop.
    std::vector<TLevel> levels;
    levels.push_back({this, KeepAll(Items()), 0});
    while (!levels.empty()) {
      TLevel& level = levels.back();
      // The item was freed while its children were being stopped, so there is nothing left to stop
      // at this level.
      if (!level.Item) {
        levels.pop_back();
        continue;
      }
      if (level.Next < level.Children.size()) {
        // The index is advanced before the new level is pushed: pushing may move the vector's
        // storage, after which "level" must not be used any more.
        if (TKorvaneDialogueItem* child = level.Children[level.Next++])
          levels.push_back({child, KeepAll(child->Items()), 0});
        continue;
      }
      // Taken out before the pop, which destroys the level that "level" refers to.
      TKorvaneDialogueItem* item = level.Item;
      levels.pop_back();
      // Stopped without depth, as its children have been dealt with. An item that is not started
      // just gets its timer disabled.
      if (item != this) item->Stop(false);
      if (!life.Alive()) return;
    }
  }
  if (FExecTimer) FExecTimer->SetEnabled(false);
  if (!FStarted) return;
  // Cleared before any event runs. An end event or the dialogue's own stop may call Stop() on this
  // item again, and that call then returns at the check above.
  FStarted = false;
  // Counted until the stop is complete, the dialogue's own stop included.
  ++FStopping;
  // The life watch is copied into the guard, so the count is lowered on every way out of this
  // method but not touched once the item has been freed. StartItem() reads the count to refuse
  // starting an item that is still being stopped.
  const TFinally stopping([this, life] {
    if (life.Alive()) --FStopping;
  });
  ExecuteEvents(TKorvaneDialogueEventTrigger::OnEnd);
  if (!life.Alive()) return;
  // Separate from the end events just executed: this reports the end of all enabled events to the
  // host, whatever their trigger.
  StopEvents();
  if (!life.Alive()) return;
  if (TKorvaneDialogueSystem* system = DialogueSystem()) {
    system->OnEndDialogueItem(this);
    if (!life.Alive()) return;
  }
  // A flow item with nothing below it is the end of a conversation, so it stops the dialogue as
  // well. Disabled children count here too: with one of them present the dialogue is not stopped
  // at this point.
  if (FKind == TKorvaneDialogueItemKind::Flow && Items()->Count() == 0)
    if (TKorvaneDialogue* dialogue = Dialogue()) dialogue->Stop();
}

void TKorvaneDialogueItem::StopItems(TKorvaneDialogueItemKind AKind) {
  const TLifeWatch life = Life();
  const std::vector<TKept<TKorvaneDialogueItem>> items = KeepAll(GetAvailableItems());
  // Stops matching children without going deeper, and gives up as soon as this item itself is
  // gone.
  for (size_t i = 0; i < items.size() && life.Alive(); ++i)
    if (TKorvaneDialogueItem* item = items[i]; item && item->Kind() == AKind) item->Stop(false);
}

void TKorvaneDialogueItem::StopEvents() {
  const TLifeWatch life = Life();
  const std::vector<TKept<TKorvaneDialogueItemEvent>> events = KeepAll(FEvents);
  for (size_t i = 0; i < events.size() && life.Alive(); ++i) {
    // Fetched anew for each event, because the previous callback may have changed what this item
    // belongs to.
    TKorvaneDialogueSystem* system = DialogueSystem();
    if (!system) return;
    if (TKorvaneDialogueItemEvent* event = events[i]; event && event->Enabled())
      system->OnEndDialogueItemEvent(event, nullptr);
  }
}

void TKorvaneDialogueItem::ExecuteEvents(TKorvaneDialogueEventTrigger ATrigger) {
  const TLifeWatch life = Life();
  const std::vector<TKept<TKorvaneDialogueItemEvent>> events = KeepAll(GetAvailableEvents(ATrigger));
  // The list was fixed at the start, but Enabled() is asked again, since an earlier event may have
  // switched off a later one.
  for (size_t i = 0; i < events.size() && life.Alive(); ++i)
    if (TKorvaneDialogueItemEvent* event = events[i]; event && event->Enabled()) event->Execute();
}

void TKorvaneDialogueItem::ExecTimerElapsed(TObject* /*ASender*/) {
  const TLifeWatch life = Life();
  // Makes the timer fire once per start; it would otherwise go on at the same interval.
  FExecTimer->SetEnabled(false);
  if (!FStarted) return;
  // An item that the host (or one of its events) ended or freed meanwhile
  // does nothing more.
  const unsigned start = FStarts;
  // From here on each step may end or replace this item, so the start number is tested as well as
  // its life. Without it, an item that was stopped and started again would be moved on by the
  // timeout of its earlier run.
  if (TKorvaneDialogueSystem* system = DialogueSystem()) {
    system->OnEndItemTimeout(this);
    if (!life.Alive() || !Running(start)) return;
  }
  ExecuteEvents(TKorvaneDialogueEventTrigger::OnTimeout);
  if (!life.Alive() || !Running(start)) return;
  switch (FKind) {
    case TKorvaneDialogueItemKind::Question:
      // Time ran out without an answer: the question ends and no other item is started here.
      Stop(false);
      break;
    case TKorvaneDialogueItemKind::Flow: {
      // Goes on with the first enabled child. If none exists, the stop below ends the item, and
      // for a flow item without children that stops the dialogue too.
      TKorvaneDialogueItems next = GetAvailableItems();
      if (!next.empty())
        if (TKorvaneDialogue* dialogue = Dialogue()) dialogue->StartItem(next.front());
      if (!life.Alive()) return;
      // In a started dialogue StartItem() has normally stopped this item already, and this call
      // finds nothing left to do. It counts when there was no next item or the dialogue itself was
      // not started.
      Stop(false);
      break;
    }
    case TKorvaneDialogueItemKind::Reference:
      // No Stop() here: StartItem() ends the current item on its own. A reference that matches no
      // item leaves everything as it is.
      if (TKorvaneDialogue* dialogue = Dialogue())
        if (TKorvaneDialogueItem* target = dialogue->FindItem(FReference)) dialogue->StartItem(target);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Events

TKorvaneDialogueItemEvent::TKorvaneDialogueItemEvent(TCollection* ACollection)
    : TKorvaneDialogueParameterizedItem(ACollection), FData(TKorvaneLanguageMap::Create()) {}

TKorvaneDialogueItemEvent::~TKorvaneDialogueItemEvent() { FreeAndNil(FData); }

TKorvaneDialogueItem* TKorvaneDialogueItemEvent::DialogueItem() const {
  auto* collection = dynamic_cast<TKorvaneDialogueItemEventCollection*>(Collection());
  return collection ? collection->DialogueItem() : nullptr;
}

std::string TKorvaneDialogueItemEvent::GetCurrentData() const {
  TKorvaneDialogueSystem* system = DialogueSystem();
  return DialogueTextFor(FData, system ? system->LanguageName() : LanguageIdOf(0));
}

TObject* TKorvaneDialogueItemEvent::GetScopeObject() const {
  // The words "self" and "ui" are recognised in any case, while items and variables are looked up
  // with the text as written. "UI" thus means the item's element, and an item with the ident "UI"
  // cannot be addressed this way.
  const std::string scope = LowerCase(FScope);
  if (scope.empty() || scope == "self") return const_cast<TKorvaneDialogueItemEvent*>(this);
  TKorvaneDialogueItem* item = DialogueItem();
  if (scope == "ui") return item ? item->UIElement() : nullptr;
  // Items of the dialogue take precedence over variables: "Door" means the item with that ident if
  // there is one, and the variable "Door" otherwise.
  if (item)
    if (TKorvaneDialogue* dialogue = item->Dialogue())
      if (TKorvaneDialogueItem* found = dialogue->FindItem(FScope)) return found;
  TKorvaneDialogueSystem* system = DialogueSystem();
  return system ? system->GetVariable(FScope) : nullptr;
}

void TKorvaneDialogueItemEvent::Execute() {
  if (!Enabled()) return;
  // Determined before the host is called, so that the host receives the object the action will
  // work on.
  TObject* scope = GetScopeObject();
  const TLifeWatch life = Life();
  // The host (or an action's setter) may free the scope, whatever object it
  // is (a dialogue item, a variable's object): it is watched with this
  // event, and a freed scope skips the action.
  const TLives going(this, scope);
  TKorvaneDialogueSystem* system = DialogueSystem();
  bool handled = false;
  if (system) {
    // The host may set "handled" to true to suppress the action below. The system is fetched again
    // afterwards, as it may have changed during the callback.
    system->OnBeginDialogueItemEvent(this, scope, handled);
    if (!life.Alive()) return;
    system = DialogueSystem();
  }
  if (FIterations > 0) {
    // The action waits until the event has been executed FIterations times. With 3, the first and
    // second run are skipped, and the third and all later ones act. A run the host handled counts
    // as well, and the counter is not reset here.
    ++FIterationCount;
    if (FIterationCount < FIterations) handled = true;
  }
  if (handled || !going.Alive()) return;
  TKorvaneDialogueItem* item = DialogueItem();
  switch (FKind) {
    case TKorvaneDialogueEventKind::Method: {
      // The method name comes from the data map, so it follows the current language. An entry
      // under "*" serves the languages that have none of their own.
      const std::string name = GetCurrentData();
      if (!item || !scope || name.empty() || !system) return;
      // Points into the system's own list, so it stays good only as long as that list is not
      // changed.
      const TKorvaneDialogueMethod* method = system->FindMethod(scope, name);
      if (!method) {
        Log::w("dialogue event \"%s\": no method \"%s\" for the scope %s - the event does nothing",
               {Ident(), name, scope->ClassName()});
        return;
      }
      // A copy: the handler may register methods (or free the system).
      const TKorvaneDialogueMethod handler = *method;
      try {
        handler(scope, Parameters());
      } catch (const Exception& e) {
        // A failing handler is logged and goes no further, so the conversation continues.
        Log::d("failure in event.execute(method) on calling method: \"" + name + "\" - " + e.Message());
      }
      break;
    }
    case TKorvaneDialogueEventKind::ObjProperty: {
      // Each parameter names a property of the scope and carries its new value. Without parameters
      // there is nothing to set.
      if (!item || !scope || Parameters()->Count() == 0) return;
      // A setter may free this event or the scope (a dialogue object's
      // items, say): the values are copied and both stay watched.
      std::vector<std::pair<std::string, TValue>> values;
      for (const auto& pair : *Parameters()) values.emplace_back(pair.Key, pair.Value);
      for (const auto& [name, value] : values) {
        if (!going.Alive()) return;
        const TPropInfo* info = scope->ClassType()->FindProperty(name);
        // Parameters that match no writable property are passed over, so one set of parameters may
        // hold entries meant for something else.
        if (!info || !info->IsWritable()) continue;
        try {
          SetObjectProperty(scope, name, value);
        } catch (const Exception& e) {
          // One setter that throws does not keep the remaining properties from being set.
          Log::d("failure in event.execute(method) on setting property: \"" + name + "\" - " + e.Message());
        }
      }
      break;
    }
    case TKorvaneDialogueEventKind::Redirect: {
      if (!item) return;
      TKorvaneDialogue* dialogue = item->Dialogue();
      if (!dialogue) return;
      // The data is the ident of the item to jump to; an unknown one does nothing. StartItem() may
      // free this event, so nothing of it is used afterwards.
      if (TKorvaneDialogueItem* target = dialogue->FindItem(GetCurrentData())) dialogue->StartItem(target);
      break;
    }
    default:
      break;
  }
}

TKorvaneDialogueCustomItem* TKorvaneDialogueItemEvent::Clone(TCollection* ACollection) {
  TKorvaneDialogueItemEvent* result = TKorvaneDialogueItemEvent::Create(ACollection);
  result->Assign(this);
  return result;
}

void TKorvaneDialogueItemEvent::Assign(TPersistent* ASource) {
  // Needed because the loops that follow add to the same maps they would be reading.
  if (ASource == this) return;
  inherited::Assign(ASource);
  auto* source = dynamic_cast<TKorvaneDialogueItemEvent*>(ASource);
  if (!source) return;
  FOwnerEvent = source->FOwnerEvent;
  FKind = source->FKind;
  FTrigger = source->FTrigger;
  FScope = source->FScope;
  FIterations = source->FIterations;
  // The counter is copied along with the limit: a clone of an event that has run twice out of
  // three acts on its next run.
  FIterationCount = source->FIterationCount;
  for (const auto& pair : *source->FData) FData->Add(pair.Key, pair.Value);
}

void TKorvaneDialogueItemEvent::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // The third map stored as JSON text, here with the data per language.
  AFiler->DefineProperty(
      "DataMap",
      [this](TReader* R) {
        const std::string text = R->ReadString();
        ReadMapJson(text, [this](const TJSONObject* O) { FData->FromJSON(O); });
      },
      [this](TWriter* W) { W->WriteString(FData->ToJSON()->ToJSON()); }, true);
}

// ---------------------------------------------------------------------------
// Characters

TKorvaneDialogueCharacter::TKorvaneDialogueCharacter(TCollection* ACollection)
    : TKorvaneDialogueParameterizedItem(ACollection) {}

void TKorvaneDialogueCharacter::BeforeDestruction() {
  auto* collection = dynamic_cast<TKorvaneDialogueCustomCollection*>(Collection());
  TKorvaneDialogueSystem* system = nullptr;
  if (collection)
    if (auto* dialogue = dynamic_cast<TKorvaneDialogue*>(collection->Owner())) system = dialogue->DialogueSystem();
  // Items refer to characters by plain pointer, so the references are dropped in all dialogues of
  // the system before this object goes.
  if (system) system->UnrefCharacter(this);
  inherited::BeforeDestruction();
}

TKorvaneDialogueCustomItem* TKorvaneDialogueCharacter::Clone(TCollection* ACollection) {
  TKorvaneDialogueCharacter* result = TKorvaneDialogueCharacter::Create(ACollection);
  result->Assign(this);
  return result;
}

void TKorvaneDialogueCharacter::Assign(TPersistent* ASource) {
  if (ASource == this) return;
  inherited::Assign(ASource);
  if (auto* source = dynamic_cast<TKorvaneDialogueCharacter*>(ASource)) FName = source->FName;
}

// ---------------------------------------------------------------------------
// Dialogues

TKorvaneDialogue::TKorvaneDialogue(TCollection* ACollection)
    : TKorvaneDialogueParentItem(ACollection), FCharacters(TKorvaneDialogueCharacterCollection::Create(this)) {}

TKorvaneDialogue::~TKorvaneDialogue() {
  // Normally done by BeforeDestruction() already, in which case both calls find null. Items go
  // before the characters they refer to.
  FreeItems();
  FreeAndNil(FCharacters);
}

// Takes the dialogue apart while it is still a complete object. Once the base destructor runs, a
// cast of the owner to TKorvaneDialogue fails, and an item asking for its dialogue would get an
// exception. The running state is cleared first so that it holds no item about to be freed.
void TKorvaneDialogue::BeforeDestruction() {
  FCurrentItem = nullptr;
  FPausedItems.clear();
  FreeItems();
  FreeAndNil(FCharacters);
  inherited::BeforeDestruction();
}

void TKorvaneDialogue::ForgetItem(TKorvaneDialogueItem* AItem) {
  // With nothing current and nothing paused there is nothing to forget, which spares a walk
  // through the subtree for each freed item.
  if (!FCurrentItem && FPausedItems.empty()) return;
  // Without recursion: conversations nest as deep as they are long.
  TKorvaneDialogueItems pending{AItem};
  while (!pending.empty()) {
    TKorvaneDialogueItem* item = pending.back();
    pending.pop_back();
    if (FCurrentItem == item) FCurrentItem = nullptr;
    // A paused item that was freed would otherwise be touched when the dialogue resumes.
    std::erase(FPausedItems, item);
    if (item->Items())
      for (int i = 0; i < item->Items()->Count(); ++i) pending.push_back(item->Items()->Items(i));
  }
}

TKorvaneDialogueCustomItem* TKorvaneDialogue::Clone(TCollection* ACollection) {
  TKorvaneDialogue* result = TKorvaneDialogue::Create(ACollection);
  result->Assign(this);
  return result;
}

void TKorvaneDialogue::Assign(TPersistent* ASource) {
  if (AssignThroughCopy(ASource)) return;
  // Characters first, so the cloned items find them.
  if (auto* source = dynamic_cast<TKorvaneDialogue*>(ASource)) {
    for (int i = 0; i < source->FCharacters->Count(); ++i) source->FCharacters->Items(i)->Clone(FCharacters);
    // A copy does not continue the source's conversation: whatever ran in this dialogue is
    // dropped, and it has to be started again.
    FCurrentItem = nullptr;
    FStarted = false;
    FPaused = false;
    FPausedItems.clear();
  }
  inherited::Assign(ASource);
}

TKorvaneDialogueCharacter* TKorvaneDialogue::FindCharacterById(const std::string& AId) const {
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Items(i)->Ident() == AId) return FCharacters->Items(i);
  return nullptr;
}

TKorvaneDialogueCharacter* TKorvaneDialogue::FindCharacterByName(const std::string& AName) const {
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Items(i)->Name() == AName) return FCharacters->Items(i);
  return nullptr;
}

// Starts the dialogue, but no item: the host receives the enabled top items and is the one to call
// StartItem(). A dialogue without items stays stopped, and the host is not told.
void TKorvaneDialogue::Start() {
  FStarted = false;
  FPaused = false;
  FPausedItems.clear();
  if (Items()->Count() == 0) return;
  FStarted = true;
  if (TKorvaneDialogueSystem* system = DialogueSystem()) system->OnStartDialogue(this, GetAvailableItems());
}

void TKorvaneDialogue::Stop() {
  const TLifeWatch life = Life();
  // Works on a snapshot because stopping an item calls the host, which may add or free items.
  const std::vector<TKept<TKorvaneDialogueItem>> items = KeepAll(Items());
  for (size_t i = 0; i < items.size(); ++i) {
    if (TKorvaneDialogueItem* item = items[i]) item->Stop(true);
    if (!life.Alive()) return;
  }
  // Stopping a last flow item calls this method again from within the loop above. The inner call
  // reports the stop and clears FStarted, so the outer one does not report it a second time.
  if (FStarted)
    if (TKorvaneDialogueSystem* system = DialogueSystem()) {
      system->OnStopDialogue(this);
      if (!life.Alive()) return;
    }
  // Cleared after the callback, so the host still sees the dialogue as started, with its current
  // item if one is left.
  FStarted = false;
  FPaused = false;
  FCurrentItem = nullptr;
  FPausedItems.clear();
}

// Works as a switch: the first call pauses, the next one resumes. The host is told about pausing,
// not about resuming.
void TKorvaneDialogue::Pause() {
  if (!FStarted) return;
  if (FPaused) {
    TKorvaneDialogueItems items;
    // Taken out of the member first, so the dialogue keeps no list of paused items once they run
    // again. The remaining time was not recorded: a timer is enabled again with its interval
    // unchanged.
    items.swap(FPausedItems);
    // Only the items still started wait again: one the host stopped while
    // the dialogue was paused keeps its timer stopped.
    for (TKorvaneDialogueItem* item : items)
      if (item->Started()) item->ExecTimer()->SetEnabled(true);
    FPaused = false;
    return;
  }
  // Between items there is nothing to pause, and the dialogue does not count as paused.
  if (!FCurrentItem) return;
  FPaused = true;
  FPausedItems.clear();
  // The answers of a question may have timers of their own, which must stand still together with
  // the question's.
  if (FCurrentItem->Kind() == TKorvaneDialogueItemKind::Question) {
    for (TKorvaneDialogueItem* item : FCurrentItem->GetAvailableItems()) {
      // Timers that are not running are left off the list, so that resuming does not start one
      // that was idle.
      if (!item->ExecTimerRunning()) continue;
      item->FExecTimer->SetEnabled(false);
      FPausedItems.push_back(item);
    }
  }
  if (FCurrentItem->ExecTimerRunning()) {
    FCurrentItem->FExecTimer->SetEnabled(false);
    FPausedItems.push_back(FCurrentItem);
  }
  if (TKorvaneDialogueSystem* system = DialogueSystem()) system->OnPauseDialogue(this);
}

// Works from a flow item alone, since elsewhere the user has a choice to make. For flow A, then
// flow B, then question C: a single skip from A starts B, a full skip starts C, and B's callbacks
// and events do not run.
void TKorvaneDialogue::Skip(bool ASingleSkip) {
  if (!FStarted || !FCurrentItem || FCurrentItem->Kind() != TKorvaneDialogueItemKind::Flow) return;
  // A begin item that a host event freed is reported as none.
  const TKept<TKorvaneDialogueItem> begin = FCurrentItem;
  const TLifeWatch life = Life();
  TKorvaneDialogueItem* reached = begin;
  for (;;) {
    // No host code runs while the chain is followed, so plain pointers are good enough here. The
    // loop ends because each turn goes one level down.
    TKorvaneDialogueItems next = reached->GetAvailableItems();
    if (next.empty()) {
      // The chain ran out before an item was reached that could be started, so the skip leads to
      // the end of the dialogue.
      Stop();
      break;
    }
    reached = next.front();
    if (ASingleSkip || reached->Kind() != TKorvaneDialogueItemKind::Flow) {
      StartItem(reached);
      break;
    }
  }
  if (!life.Alive()) return;
  // The last argument is the item that is current now. A redirect may have made it a different one
  // from the item reached, and it is null after a stop.
  if (TKorvaneDialogueSystem* system = DialogueSystem()) system->OnSkippedDialogue(this, begin, FCurrentItem);
}

void TKorvaneDialogue::StartItem(TKorvaneDialogueItem* AItem) {
  if (!AItem) throw Exception("invalid dialogue item - empty");
  if (AItem->Dialogue() != this) throw Exception("invalid dialogue item - not belonging to this dialogue");
  if (AItem->Kind() == TKorvaneDialogueItemKind::Reference) {
    TKorvaneDialogueItem* target = FindItem(AItem->Reference());
    if (!target) throw Exception("invalid dialogue item - reference not found");
    // Resolved by one step. If the target is a reference itself, it is started as an item, and its
    // own timeout leads on from there.
    AItem = target;
  }
  // The current item is not restarted by starting it again.
  if (AItem == FCurrentItem) return;
  // An item that is being started or stopped further up the call chain is
  // where redirects (of beginning or ending items) came back to.
  if (AItem->FStopping > 0 || std::find(FStarting.begin(), FStarting.end(), AItem) != FStarting.end()) {
    // If A's begin event redirects to B and B's begin event redirects back to A, FStarting holds A
    // and B by then. The second start of A is refused and B stays current.
    Log::w("dialogue item \"" + AItem->Ident() + "\" is already being started - redirect cycle stopped");
    return;
  }
  const TLifeWatch life = Life();
  const TLives going(this, AItem);
  // Used as a stack: a nested StartItem() removes its own entry before it returns, so the last
  // entry is this call's when the guard below runs. The guard leaves the list alone if the
  // dialogue is gone.
  FStarting.push_back(AItem);
  const TFinally pop([this, life] {
    if (life.Alive()) FStarting.pop_back();
  });
  if (FStarted && FCurrentItem) {
    TKorvaneDialogueItem* previous = FCurrentItem;
    // Cleared before the stop, so that a start reached from the previous item's end events does
    // not try to stop that item again.
    FCurrentItem = nullptr;
    previous->Stop(false);
    // Either the dialogue or the new item may have been freed by the end events; in both cases
    // nothing is left to start.
    if (!going.Alive()) return;
  }
  FCurrentItem = AItem;
  AItem->Start();
  if (!life.Alive()) return;
  // Redirects may have moved the dialogue on during Start(), so this reports on whichever item is
  // current now. The flag follows the same rule as Skip(): flow items alone can be skipped.
  if (TKorvaneDialogueSystem* system = DialogueSystem())
    if (FCurrentItem)
      system->OnSkipAvailability(this, FCurrentItem, FCurrentItem->Kind() == TKorvaneDialogueItemKind::Flow);
}

// The host calls this with the user's choice. The answer itself is not started; the conversation
// goes on with its first enabled child, and an answer with none ends the dialogue.
void TKorvaneDialogue::SelectItem(TKorvaneDialogueItem* AItem) {
  if (!AItem || AItem->Kind() != TKorvaneDialogueItemKind::Answer) return;
  const TLives going(this, AItem);
  if (auto* question = dynamic_cast<TKorvaneDialogueItem*>(AItem->Parent())) {
    // Ends the enabled answers of the question, the chosen one included, so that none of their
    // timers elapses later. The question is left to StartItem(), which stops the current item.
    question->StopItems(TKorvaneDialogueItemKind::Answer);
    if (!going.Alive()) return;
  }
  TKorvaneDialogueItems next = AItem->GetAvailableItems();
  if (!next.empty())
    StartItem(next.front());
  else if (TKorvaneDialogue* dialogue = AItem->Dialogue())
    dialogue->Stop();
}

// ---------------------------------------------------------------------------
// The system

TKorvaneDialogueSystem::TKorvaneDialogueSystem(TComponent* AOwner)
    : TComponent(AOwner), FId("TKorvaneDialogueSystem_" + std::to_string(Random(10000))) {
  FDialogues = TKorvaneDialogueCollection::Create(this);
  FVariables = TKorvaneDialogueVariables::Create();
}

TKorvaneDialogueSystem::~TKorvaneDialogueSystem() {
  // Dialogues go before the variables, which their events look up by name.
  FreeAndNil(FDialogues);
  FreeAndNil(FVariables);
}

void TKorvaneDialogueSystem::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TKorvaneDialogueSystem*>(ASource);
  if (!source) {
    inherited::Assign(ASource);
    return;
  }
  // Assigned to itself, the loop below would add to the list it is counting through and would not
  // come to an end.
  if (source == this) return;
  FId = source->FId;
  FLanguage = source->FLanguage;
  // Dialogues are added to those already present, not put in their place.
  for (int i = 0; i < source->FDialogues->Count(); ++i) source->FDialogues->Items(i)->Clone(FDialogues);
  for (const auto& pair : *source->FVariables) FVariables->Add(pair.Key, pair.Value);
  // The handlers are shared, so the copy reports to the same host code as the source; the
  // registered methods below are taken over too.
  OnBeginDialogueItemEvent = source->OnBeginDialogueItemEvent;
  OnEndDialogueItemEvent = source->OnEndDialogueItemEvent;
  OnBeginDialogueItem = source->OnBeginDialogueItem;
  OnEndDialogueItem = source->OnEndDialogueItem;
  OnStartDialogue = source->OnStartDialogue;
  OnStopDialogue = source->OnStopDialogue;
  OnPauseDialogue = source->OnPauseDialogue;
  OnSkippedDialogue = source->OnSkippedDialogue;
  OnSkipAvailability = source->OnSkipAvailability;
  OnBeginItemTimeout = source->OnBeginItemTimeout;
  OnEndItemTimeout = source->OnEndItemTimeout;
  FMethods = source->FMethods;
}

TKorvaneDialogueSystem* TKorvaneDialogueSystem::Clone(TComponent* AOwner) {
  TKorvaneDialogueSystem* result = TKorvaneDialogueSystem::Create(AOwner);
  try {
    result->Assign(this);
  } catch (...) {
    // A copy that failed halfway is freed here, as the caller does not receive a pointer to it,
    // and the exception is passed on.
    result->Free();
    throw;
  }
  return result;
}

TKorvaneDialogue* TKorvaneDialogueSystem::FindDialogue(const std::string& AId) const {
  for (int i = 0; i < FDialogues->Count(); ++i)
    if (FDialogues->Items(i)->Ident() == AId) return FDialogues->Items(i);
  return nullptr;
}

// An existing variable of the same name is replaced.
void TKorvaneDialogueSystem::AddVariable(const std::string& AName, TObject* AObject) {
  FVariables->AddOrSetValue(AName, AObject);
}
void TKorvaneDialogueSystem::RemoveVariable(const std::string& AName) { FVariables->Remove(AName); }
TObject* TKorvaneDialogueSystem::GetVariable(const std::string& AName) const {
  TKept<TObject> object;
  // The entry is read as a kept reference, so an object that the host has freed comes back as
  // null, just like an unknown name.
  return FVariables && FVariables->TryGetValue(AName, object) ? object.Get() : nullptr;
}

void TKorvaneDialogueSystem::LoadFromStream(TStream* AStream) {
  TObjectPtr<TKorvaneDialogueReader> reader(TKorvaneDialogueReader::Create());
  // This method clears nothing itself before it hands the stream to the reader.
  reader->AddFromStream(AStream, this);
}

void TKorvaneDialogueSystem::LoadFromFile(const std::string& AFileName) {
  // Read from its start without a seek, so that a named pipe reads too.
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
  QvXmlReadingFile(AFileName, [&] { LoadFromStream(&stream); });
}

void TKorvaneDialogueSystem::SaveToStream(TStream* AStream) {
  TObjectPtr<TKorvaneDialogueWriter> writer(TKorvaneDialogueWriter::Create());
  writer->SaveToStream(this, AStream);
}

void TKorvaneDialogueSystem::SaveToFile(const std::string& AFileName) {
  WriteFileReplacing(AFileName, [this](TStream* AFile) { SaveToStream(AFile); });
}

void TKorvaneDialogueSystem::ClearVariables() { FVariables->Clear(); }
void TKorvaneDialogueSystem::ClearDialogues() { FDialogues->Clear(); }
// Empties the id, the dialogues and the variables. Language, event handlers and registered methods
// stay as they are.
void TKorvaneDialogueSystem::ClearAll() {
  FId.clear();
  ClearDialogues();
  ClearVariables();
}

void TKorvaneDialogueSystem::UnrefCharacter(TKorvaneDialogueCharacter* ACharacter) {
  // FDialogues may be null while the destructor is freeing the dialogues, whose characters call in
  // here as they die.
  if (!FDialogues) return;
  for (int i = 0; i < FDialogues->Count(); ++i) FDialogues->Items(i)->UnrefCharacter(ACharacter);
}

void TKorvaneDialogueSystem::RegisterMethod(TClass AClass, const std::string& AName, TKorvaneDialogueMethod AHandler) {
  for (TMethodEntry& entry : FMethods)
    if (entry.Class == AClass && SameText(entry.Name, AName)) {
      // The same class and name, compared without regard to case, replaces the handler in place,
      // so the entry keeps its position in the search order of FindMethod().
      entry.Handler = std::move(AHandler);
      return;
    }
  FMethods.push_back({AClass, AName, std::move(AHandler)});
}

const TKorvaneDialogueMethod* TKorvaneDialogueSystem::FindMethod(TObject* AScope, const std::string& AName) const {
  if (!AScope) return nullptr;
  // A method registered for a class also serves its descendants, and the first fitting entry wins:
  // registered first for a base class, it is chosen over a later one for the derived class.
  // Entries with an empty handler are passed over. The pointer leads into FMethods and may become
  // invalid when another method is registered.
  for (const TMethodEntry& entry : FMethods)
    if (AScope->InheritsFrom(entry.Class) && SameText(entry.Name, AName) && entry.Handler) return &entry.Handler;
  return nullptr;
}

namespace {
// Forms create the component by its class name.
struct TDialogueRegistration {
  // Runs during static initialisation, so no setup call is needed. The destructor takes the class
  // out again at shutdown.
  TDialogueRegistration() { RegisterClasses({TKorvaneDialogueSystem::ClassInfo()}); }
  ~TDialogueRegistration() { UnRegisterClasses({TKorvaneDialogueSystem::ClassInfo()}); }
} DialogueRegistration;
}  // namespace

}  // namespace Korvane
