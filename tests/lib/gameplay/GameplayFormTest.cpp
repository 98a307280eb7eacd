// The three gameplay systems stored with a form and read back: published
// properties, collections and the maps and positions kept as extra
// properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace GameplayFormTestTypes {
// A form root that stores the components it owns and has a handler for the
// dialogue system's start event.
class TGameplayForm : public TComponent {
  KORVANE_CLASS(TGameplayForm, TComponent)
 public:
  explicit TGameplayForm(TComponent* AOwner) : TComponent(AOwner) {}
  // Writing a form asks its root for children through this method. Passing on each owned component
  // is what gets the system under test into the text; the second argument is not used.
  void GetChildren(const TGetChildProc& AProc, TComponent*) override {
    for (int i = 0; i < ComponentCount(); ++i) AProc(Components(i));
  }
  // Keeps the dialogue it was called with, so a test can tell which form's handler ran.
  void DialogueStarted(TKorvaneDialogue* ADialogue, const TKorvaneDialogueItems&) { Started = ADialogue; }
  TKorvaneDialogue* Started = nullptr;
};
}  // namespace GameplayFormTestTypes

using GameplayFormTestTypes::TGameplayForm;
KORVANE_IMPLEMENT_CLASS(TGameplayForm, "Korvane.Test.GameplayForm", [](TClassBuilder<TGameplayForm>& B) {
  // The handler is stored in the form text by name, so the name has to be registered here for
  // reading to find the method again.
  B.Method("DialogueStarted", &TGameplayForm::DialogueStarted);
})

namespace {

using TFormPtr = TObjectPtr<TGameplayForm>;

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// The form text read into a new root, which must write the same text again.
TFormPtr ReadBack(const std::string& AText) {
  // The copy starts without a name or children; both come from the text. Comparing the text it
  // writes with the text it was read from finds lost or changed properties without naming them one
  // by one.
  TFormPtr copy(TGameplayForm::Create(nullptr));
  ReadComponentFromText(AText, copy.get());
  EXPECT_EQ(AText, WriteComponentToText(copy.get()));
  return copy;
}

// Saves in the dialogue's own XML format, which serves as a second, independent view of a system
// besides the form text.
std::string DialogueFile(TKorvaneDialogueSystem* ASystem) {
  TStringStream stream;
  ASystem->SaveToStream(&stream);
  return stream.DataString();
}

TEST(GameplayFormTest, ADialogueSystemReadsBackWithItsItemsEventsCharactersAndMaps) {
  TFormPtr form(TGameplayForm::Create(nullptr));
  form->SetName("Form1");
  // The form is the owner, which is why GetChildren reaches the system and FindComponent can find
  // it in the copy.
  auto* system = TKorvaneDialogueSystem::Create(form.get());
  system->SetName("Dialogues1");
  system->SetId("talk");
  system->SetLanguage(1);
  // Bound to this form object. The copy must end up with a handler bound to itself, which the last
  // lines of the test check.
  system->OnStartDialogue = TOnStartDialogue(form.get(), &TGameplayForm::DialogueStarted);
  auto* dialogue = static_cast<TKorvaneDialogue*>(system->Dialogues()->Add());
  dialogue->SetIdent("intro");
  auto* anna = static_cast<TKorvaneDialogueCharacter*>(dialogue->Characters()->Add());
  anna->SetIdent("anna");
  anna->SetName("Anna");
  anna->AddParameter("mood", TValue::From<std::string>("calm"));
  auto* question = static_cast<TKorvaneDialogueItem*>(dialogue->Items()->Add());
  question->SetIdent("q1");
  question->SetKind(TKorvaneDialogueItemKind::Question);
  question->SetCharacter("anna");
  question->SetDisplayTime(2000);
  question->SetPosition({120.5f, -40});
  question->Text()->AddOrSetValue("en-us", "Hello");
  // The question has both an en-us text and one under the key *, while the event below has en-us
  // data only. The pair shows both ways the current text is chosen.
  question->Text()->AddOrSetValue("*", "Hi");
  question->AddParameter("count", TValue::From<Integer>(12));
  // Nested under the question rather than the dialogue, so the item collection has to be stored at
  // two levels.
  auto* answer = static_cast<TKorvaneDialogueItem*>(question->Items()->Add());
  answer->SetIdent("a1");
  answer->SetKind(TKorvaneDialogueItemKind::Answer);
  answer->Text()->AddOrSetValue("en-us", "Bye");
  auto* event = static_cast<TKorvaneDialogueItemEvent*>(question->Events()->Add());
  event->SetIdent("e1");
  event->SetKind(TKorvaneDialogueEventKind::Method);
  event->SetTrigger(TKorvaneDialogueEventTrigger::OnEnd);
  event->SetScope("ui");
  event->SetIterations(3);
  event->Data()->AddOrSetValue("en-us", "Wave");

  const std::string text = WriteComponentToText(form.get());
  // A look at the text itself, since a property missing from both writing and reading would pass
  // the round trip. Position has another notation here, (120.5,-40), than in the dialogue file,
  // where it is 120.5;-40.
  for (const char* part : {"Position = '(120.5,-40)'", "TextMap = ", "DataMap = ", "ParameterMap = ",
                           "Dialogues = <", "Characters = <", "Items = <", "Events = <",
                           "OnStartDialogue = DialogueStarted"})
    EXPECT_TRUE(Contains(text, part)) << part << "\n" << text;
  TFormPtr copy = ReadBack(text);
  auto* read = dynamic_cast<TKorvaneDialogueSystem*>(copy->FindComponent("Dialogues1"));
  ASSERT_NE(read, nullptr);
  // The dialogue file holds everything the form does, positions included.
  EXPECT_EQ(DialogueFile(system), DialogueFile(read));
  // A null dialogue would stop the test hard here, but the dialogue file comparison above has
  // already reported such a loss.
  TKorvaneDialogueItem* q = read->FindDialogue("intro")->FindItem("q1");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Position().X, 120.5f);
  EXPECT_EQ(q->Position().Y, -40.0f);
  // Compares pointers: the ident anna stored with the question must lead to the very character
  // object of the copied dialogue.
  EXPECT_EQ(q->CharacterRef(), read->FindDialogue("intro")->FindCharacterByName("Anna"));
  // The * entry is chosen over the en-us one, giving Hi and not Hello. The event data has no *
  // entry, so its en-us value Wave is used.
  EXPECT_EQ(q->GetCurrentText(), "Hi");
  EXPECT_EQ(q->Events()->Items(0)->GetCurrentData(), "Wave");
  // AsType asks for an Integer, so the parameter must come back with a usable type and not just as
  // the text 12.
  EXPECT_EQ(q->GetParameter("count").AsType<Integer>(), 12);
  ASSERT_TRUE(read->OnStartDialogue);
  read->OnStartDialogue(read->FindDialogue("intro"), {});
  // Fires the copied event and looks at the copy's own Started field. Had the handler stayed bound
  // to the first form, this field would still be null.
  EXPECT_EQ(copy->Started, read->FindDialogue("intro"));
}

// Groups hold skills and skills hold skills, so the text has to nest collections inside collection
// items. The values set here are told apart by number, so that two swapped properties would be
// noticed.
TEST(GameplayFormTest, ASkillSystemReadsBackWithItsNestedSkills) {
  TFormPtr form(TGameplayForm::Create(nullptr));
  form->SetName("Form1");
  auto* system = TKorvaneSkillSystem::Create(form.get());
  system->SetName("Skills1");
  system->SetLanguage(2);
  TKorvaneSkillGroup* group = system->AddGroup();
  group->SetIcon(4);
  TKorvaneSkill* fire = group->AddSkill();
  fire->SetActivated(true);
  fire->SetValue(2.5f);
  fire->SetFactor(0.5f);
  fire->SetInterpolation(TKorvaneSkillLevelInterpolation::ExponentialInterpolation);
  fire->SetLevel(3);
  fire->SetMaxLevel(5);
  fire->SetLevelingTime(700);
  // Added to fire and not to the group. The group must therefore read back with one skill, and
  // that skill with one of its own.
  TKorvaneSkill* blaze = fire->AddSkill();
  blaze->SetEnabled(false);

  const std::string text = WriteComponentToText(form.get());
  // The interpolation is stored by the name of its enum value, so renaming that value would change
  // the form text.
  for (const char* part : {"Groups = <", "Skills = <", "Interpolation = ExponentialInterpolation"})
    EXPECT_TRUE(Contains(text, part)) << part << "\n" << text;
  TFormPtr copy = ReadBack(text);
  auto* read = dynamic_cast<TKorvaneSkillSystem*>(copy->FindComponent("Skills1"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Language(), 2);
  ASSERT_EQ(read->Groups()->Count(), 1);
  TKorvaneSkillGroup* g = read->Groups()->Items(0);
  EXPECT_EQ(g->Icon(), 4);
  ASSERT_EQ(g->Skills()->Count(), 1);
  TKorvaneSkill* f = g->Skills()->Items(0);
  EXPECT_TRUE(f->Activated());
  // Exact comparison works here because 2.5 and 0.5 have exact binary forms; no rounding can creep
  // in on the way through the text.
  EXPECT_EQ(f->Value(), 2.5f);
  EXPECT_EQ(f->Factor(), 0.5f);
  EXPECT_EQ(f->Interpolation(), TKorvaneSkillLevelInterpolation::ExponentialInterpolation);
  EXPECT_EQ(f->Level(), 3);
  EXPECT_EQ(f->MaxLevel(), 5);
  EXPECT_EQ(f->LevelingTime(), 700);
  // The count is asserted first, because the next line takes item 0 without a check of its own.
  ASSERT_EQ(f->Skills()->Count(), 1);
  EXPECT_FALSE(f->Skills()->Items(0)->Enabled());
}

TEST(GameplayFormTest, AnInventoryReadsBackWithItsEntriesAndMaps) {
  TFormPtr form(TGameplayForm::Create(nullptr));
  form->SetName("Form1");
  auto* inventory = TKorvaneInventory::Create(form.get());
  inventory->SetName("Inventory1");
  inventory->SetLanguage(2);
  // The string is the id that FindItemTemplate looks up in the copy. The display name is separate
  // and kept per language in the name map.
  TKorvaneInventoryItemTemplate* wood = inventory->AddItemTemplate("wood");
  wood->Name()->AddOrSetValue("de-de", "Holz");
  wood->Parameters()->AddOrSetValue("hardness", TValue::From<double>(1.5));
  wood->SetMaxQuantity(20);
  wood->SetWeight(0.1f);
  wood->SetIsPooled(false);
  wood->SetImageIndex(2);
  TKorvaneInventoryGroup* group = inventory->AddGroup("raw");
  group->SetMaxQuantity(3);
  group->SetMaxWeight(2.5f);
  TKorvaneInventoryManufacturer* saw = inventory->AddManufacturer("saw");
  saw->SetKind(TManufacturingProcessKind::Upgrading);
  saw->SetTimeNeeded(1500);
  auto* stack = static_cast<TKorvaneInventoryCollectable*>(inventory->CollectedItems()->Add());
  // The stack names its template by id. Its weight of 1.5 is set by hand and is not worked out
  // from 3 pieces of 0.1.
  stack->SetId("wood");
  stack->SetQuantity(3);
  stack->SetWeight(1.5f);
  // The image and file names fill the resources in order: log0.png is resource 0, log2.png is 2
  // and log.kvn is 3, as the last checks read them.
  inventory->AddVisualItem(-1, "log", "img/log0.png", "img/log1.png", "img/log2.png", "log.kvn");

  const std::string text = WriteComponentToText(form.get());
  // NameMap and ParameterMap are the extra properties that carry the maps; without them the names
  // and parameters would be missing from the form.
  for (const char* part : {"ItemTemplates = <", "Groups = <", "Manufacturers = <", "CollectedItems = <",
                           "VisualItems = <", "NameMap = ", "ParameterMap = ", "Kind = Upgrading"})
    EXPECT_TRUE(Contains(text, part)) << part << "\n" << text;
  TFormPtr copy = ReadBack(text);
  auto* read = dynamic_cast<TKorvaneInventory*>(copy->FindComponent("Inventory1"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Language(), 2);
  TKorvaneInventoryItemTemplate* w = read->FindItemTemplate("wood");
  ASSERT_NE(w, nullptr);
  // Language 2 selects the de-de entry, so this depends on both the language and the name map
  // having been read.
  EXPECT_EQ(w->GetCurrentName(), "Holz");
  EXPECT_EQ(w->Parameters()->Items("hardness").AsType<double>(), 1.5);
  EXPECT_EQ(w->MaxQuantity(), 20);
  // Unlike 1.5 or 2.5, 0.1 has no exact binary form, so the text must carry enough digits to give
  // the same Single again.
  EXPECT_EQ(w->Weight(), 0.1f);
  EXPECT_FALSE(w->IsPooled());
  EXPECT_EQ(w->ImageIndex(), 2);
  TKorvaneInventoryGroup* g = read->FindGroup("raw");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->MaxQuantity(), 3);
  EXPECT_EQ(g->MaxWeight(), 2.5f);
  TKorvaneInventoryManufacturer* m = read->FindManufacturer("saw");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Kind(), TManufacturingProcessKind::Upgrading);
  EXPECT_EQ(m->TimeNeeded(), 1500);
  TKorvaneInventoryCollectable* c = read->FindFirstCollectedItem(std::string("wood"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Quantity(), 3);
  EXPECT_EQ(c->Weight(), 1.5f);
  TKorvaneInventoryVisualItem* v = read->GetVisualItemByName("log");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetResource(0), "img/log0.png");
  EXPECT_EQ(v->GetResource(2), "img/log2.png");
  EXPECT_EQ(v->GetResource(3), "log.kvn");
}


// The form of the inventory below as it was written before these members
// were published.
const std::vector<std::string> kInventoryForm = {
    "object Form1: TGameplayForm",
    "  object Inventory1: TKorvaneInventory",
    "    ItemTemplates = <",
    "      item",
    "        Id = 'wood'",
    "        NameMap = '{\"Values\":[]}'",
    "        ParameterMap = '{\"Values\":[]}'",
    "      end",
    "      item",
    "        Id = 'chair'",
    "        NameMap = '{\"Values\":[]}'",
    "        ParameterMap = '{\"Values\":[]}'",
    "      end>",
    "    Manufacturers = <",
    "      item",
    "        Id = 'saw'",
    "        NameMap = '{\"Values\":[]}'",
    "      end>",
    "    VisualItems = <",
    "      item",
    "        Name = 'seat'",
    "        ImageLOD0 = 'seat0.png'",
    "      end",
    "      item",
    "        Name = 'log'",
    "        ImageLOD0 = 'log0.png'",
    "      end>",
    "  end",
    "end",
};

// The lists of templates and manufacturers, the visual items' index and the
// collection's image sizes are published for finding by name, not stored:
// the form of an inventory that uses them all is the text it always was,
// and reads back to it.
TEST(GameplayFormTest, AnInventoryFormLeavesOutTheListsIndexesAndImageSizes) {
  TFormPtr form(TGameplayForm::Create(nullptr));
  form->SetName("Form1");
  auto* inventory = TKorvaneInventory::Create(form.get());
  inventory->SetName("Inventory1");
  TKorvaneInventoryItemTemplate* wood = inventory->AddItemTemplate("wood");
  TKorvaneInventoryItemTemplate* chair = inventory->AddItemTemplate("chair");
  // Dependencies, ingredients and results are filled in so that the lists are not empty; none of
  // them may leave a line in the form.
  chair->AddDependency(wood, 2);
  TKorvaneInventoryManufacturer* saw = inventory->AddManufacturer("saw");
  saw->AddIngredient(wood, 4);
  saw->AddDependency(wood, 1);
  saw->AddResultItem(chair, 1);
  inventory->AddVisualItem(-1, "log", "log0.png", "", "", "");
  // Index 0 puts seat before log, which was added first, so kInventoryForm lists seat and then
  // log. The order of the items is stored even though the index is not written as a property.
  inventory->AddVisualItem(0, "seat", "seat0.png", "", "", "");
  // Gives one image size a value of its own, so that its absence from the text means it is not
  // stored.
  inventory->VisualItems()->SetImageLODSize(1, TPoint::Create(32, 48));
  const std::string text = WriteComponentToText(form.get());
  std::string expected;
  // The separator follows each line, the final end included, to match the way the form text is
  // written.
  for (const std::string& line : kInventoryForm) expected += line + sLineBreak;
  EXPECT_EQ(expected, text);
  // The copy itself is not needed: ReadBack already checks that the copy writes the same text,
  // though it lacks the lists that were never stored.
  ReadBack(text);
}

}  // namespace
