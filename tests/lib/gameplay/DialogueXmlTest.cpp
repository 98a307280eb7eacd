/*
 * Tests the XML form of a dialogue system in both directions. Save streams a system into a string,
 * and Load hands a string to a reader that builds a new system from it. Sample makes the tree
 * whose text kGolden spells out, so the two have to be changed together. The first test runs the
 * full circle of build, save, compare, load and save again; the later ones pass small hand-written
 * documents to Load and check one rule of reading at a time. One test changes the process-wide
 * format settings and puts them back at its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/XmlTestHelpers.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

using namespace Korvane;

namespace {

using TSystemPtr = TObjectPtr<TKorvaneDialogueSystem>;

std::string Save(TKorvaneDialogueSystem* ASystem) {
  TStringStream stream;
  ASystem->SaveToStream(&stream);
  return stream.DataString();
}

// The reader makes the system itself and returns it, so the result outlives both the reader and
// the stream. An error while parsing leaves as an exception, which the bad-document test relies
// on.
TSystemPtr Load(const std::string& AText) {
  TStringStream stream(AText);
  TObjectPtr<TKorvaneDialogueReader> reader(TKorvaneDialogueReader::Create());
  return TSystemPtr(reader->LoadFromStream(&stream));
}

// One dialogue with a character, a flow item whose child is a question, and
// an event with a parameter of every kind of value.
TSystemPtr Sample() {
  TSystemPtr system(TKorvaneDialogueSystem::Create(nullptr));
  system->SetId("sys");
  // Language is an index here: 2 is saved as default-lang de-de and has to come back from that
  // code as 2.
  system->SetLanguage(2);
  TKorvaneDialogue* dialogue = system->Dialogues()->Add();
  dialogue->SetIdent("d1");
  TKorvaneDialogueCharacter* anna = dialogue->Characters()->Add();
  anna->SetIdent("c1");
  anna->SetName("Anna");
  TKorvaneDialogueItem* flow = dialogue->Items()->Add();
  flow->SetIdent("f1");
  flow->SetPosition({120.5f, -40});
  flow->SetDisplayTime(2000);
  // The character is given by its ident, not its name. The round trip later follows c1 back to the
  // character named Anna.
  flow->SetCharacter("c1");
  flow->Text()->Add("en-us", "Hello <you>");
  TKorvaneDialogueItemEvent* event = flow->Events()->Add();
  // No trigger is set on this event, yet kGolden has trigger onBegin: the value a new event starts
  // with is written out too.
  event->SetIdent("e1");
  event->SetKind(TKorvaneDialogueEventKind::Audio);
  event->SetScope("ui");
  event->SetIterations(2);
  event->Data()->Add("en-us", "hello.ogg");
  event->AddParameter("volume", TValue::From(Integer(7)));
  // A value that holds nothing is still saved as a parameter, with the text (empty), so its name
  // is not lost.
  event->AddParameter("nothing", TValue());
  TKorvaneDialogueItem* question = flow->Items()->Add();
  question->SetIdent("q1");
  question->SetKind(TKorvaneDialogueItemKind::Question);
  // Only the disabled state shows in the file. The flow item, left enabled, has no enabled
  // attribute in kGolden.
  question->SetEnabled(false);
  question->SetDisplayName("Ask");
  // Left without a target on purpose: kGolden shows that a reference item gets its ref attribute
  // anyway, while the flow and question items have none.
  TKorvaneDialogueItem* ref = dialogue->Items()->Add();
  ref->SetIdent("r1");
  ref->SetKind(TKorvaneDialogueItemKind::Reference);
  return system;
}

// The lines of the expected file, each after its indentation in tabs.
std::string Lines(std::initializer_list<std::pair<int, const char*>> ALines) {
  std::string result;
  // Every line ends in CR LF, the last one included, whatever the platform. The entry {2, "x"}
  // becomes two tabs, x and the line end.
  for (const auto& [tabs, text] : ALines) result += std::string(static_cast<size_t>(tabs), '\t') + text + "\r\n";
  return result;
}

// Attribute order, tabs and self-closing tags all count, since the comparison is byte for byte.
// Elements without children close themselves, as the character does, and settings left alone, such
// as the name of f1, are mostly absent.
const std::string kGolden = Lines({
    {0, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"},
    {0, R"(<dialogues id="sys" default-lang="de-de">)"},
    {1, R"(<dialogue id="d1" position="0;0">)"},
    {2, R"(<characters>)"},
    {3, R"(<character id="c1" position="0;0" name="Anna" />)"},
    {2, R"(</characters>)"},
    {2, R"(<items>)"},
    {3, R"(<item id="f1" kind="flow" position="120.5;-40" character="c1" display-time="2000">)"},
    {4, R"(<text type="multilingual">)"},
    {5, R"(<lang id="en-us">)"},
    {6, R"(<![CDATA[Hello <you>]]>)"},
    {5, R"(</lang>)"},
    {4, R"(</text>)"},
    {4, R"(<events>)"},
    {5, R"(<event id="e1" kind="audio" position="0;0" trigger="onBegin" scope="ui" iterations="2">)"},
    {6, R"(<params>)"},
    {7, R"(<param name="volume">7</param>)"},
    {7, R"(<param name="nothing">(empty)</param>)"},
    {6, R"(</params>)"},
    {6, R"(<data type="multilingual">)"},
    {7, R"(<lang id="en-us">)"},
    {8, R"(<![CDATA[hello.ogg]]>)"},
    {7, R"(</lang>)"},
    {6, R"(</data>)"},
    {5, R"(</event>)"},
    {4, R"(</events>)"},
    {4, R"(<items>)"},
    {5, R"(<item id="q1" kind="question" position="0;0" enabled="false" display-name="Ask" />)"},
    {4, R"(</items>)"},
    {3, R"(</item>)"},
    {3, R"(<item id="r1" kind="reference" position="0;0" ref="" />)"},
    {2, R"(</items>)"},
    {1, R"(</dialogue>)"},
    {0, R"(</dialogues>)"},
});

// The golden text pins what is written; the second save shows that reading loses nothing that the
// file can express. The member checks then make sure the values landed in the right properties.
TEST(DialogueXmlTest, SavedSystemEqualsItsGoldenTextAndReadsBackToTheSameBytes) {
  TSystemPtr system = Sample();
  const std::string text = Save(system.get());
  EXPECT_EQ(kGolden, text);
  // Capturing has to start before Load, or the lines about skipped elements would be missed and
  // the empty list below would prove nothing.
  TLogCapture log;
  TSystemPtr again = Load(text);
  EXPECT_EQ(std::vector<std::string>{}, log.Lines());  // nothing of it skipped
  EXPECT_EQ(text, Save(again.get()));
  // FindItem gives a pointer that the checks below dereference, so a null result must end the test
  // here.
  TKorvaneDialogueItem* flow = again->Dialogues()->Items(0)->FindItem("f1");
  ASSERT_NE(nullptr, flow);
  EXPECT_EQ(2, again->Language());
  EXPECT_EQ(120.5f, flow->Position().X);
  EXPECT_EQ(-40.0f, flow->Position().Y);
  EXPECT_EQ("Anna", flow->CharacterRef()->Name());
  TKorvaneDialogueItemEvent* event = flow->Events()->Items(0);
  EXPECT_EQ(TKorvaneDialogueEventTrigger::OnBegin, event->Trigger());
  // The file holds only the text 7, so this also checks that the text turns back into a number.
  EXPECT_EQ(7, event->GetParameter("volume").AsInteger());
  // The text of the empty value reads back as the empty value.
  ASSERT_TRUE(event->Parameters()->ContainsKey("nothing"));
  EXPECT_TRUE(event->GetParameter("nothing").IsEmpty());
  EXPECT_FALSE(again->Dialogues()->Items(0)->FindItem("q1")->Enabled());
}

// An element the reader does not read where it stands is named in the
// user's log with its line; the rest of the file is read.
TEST(DialogueXmlTest, EverySkippedElementIsNamedWithItsLine) {
  // Each body stands inside <dialogues>, from line 2, and holds dialogue d2.
  Korvane::Testing::ExpectSkippedElementsLogged(
      {
          {"<Dialogue id=\"d1\"/>\n<dialogue id=\"d2\"/>", R"(skipped element "Dialogue" in "dialogues" [line 2])"},
          {"<dialogue id=\"d2\">\n<items>\n<Item id=\"i\"/>\n</items>\n</dialogue>",
           R"(skipped element "Item" in "items" [line 4])"},
          {"<dialogue id=\"d2\"><items><item id=\"i\">\n\n<txt/></item></items></dialogue>",
           R"(skipped element "txt" in "item" [line 4])"},
          {"<dialogue id=\"d2\"><items><item id=\"i\"><text type=\"multilingual\">\n<language id=\"en-us\"/>"
           "</text></item></items></dialogue>",
           R"(skipped element "language" in "text" [line 3])"},
          {"<dialogue id=\"d2\"><items><item id=\"i\"><events><event id=\"e\"><params>\n<parameter name=\"v\"/>"
           "</params></event></events></item></items></dialogue>",
           R"(skipped element "parameter" in "params" [line 3])"},
          {"<dialogue id=\"d2\"><characters/>\n<characters><character id=\"c\"/></characters></dialogue>",
           R"(skipped element "characters" in "dialogue" [line 3])"},
          {"<dialogue id=\"d2\"><characters><!-- note -->\n<person id=\"c\"/></characters></dialogue>",
           R"(skipped element "person" in "characters" [line 3])"},
      },
      [](const std::string& ABody) {
        TSystemPtr system = Load("<dialogues id=\"s\">\n" + ABody + "\n</dialogues>");
        // Dialogue d2 must survive each skipped element, and be the only one: in the first case
        // the capitalised Dialogue d1 is passed over, so the count is 1 and not 2.
        ASSERT_EQ(1, system->Dialogues()->Count());
        EXPECT_EQ("d2", system->Dialogues()->Items(0)->Ident());
      });
}

TEST(DialogueXmlTest, DisplayNameIsWrittenFromTheStoredFieldOnly) {
  TSystemPtr system(TKorvaneDialogueSystem::Create(nullptr));
  // The item gets an ident but no display name, so the saved text must not invent one from the
  // ident.
  system->Dialogues()->Add()->Items()->Add()->SetIdent("plain");
  const std::string text = Save(system.get());
  EXPECT_EQ(std::string::npos, text.find("display-name")) << text;
  TSystemPtr again = Load(text);
  EXPECT_EQ("", again->Dialogues()->Items(0)->Items()->Items(0)->StoredDisplayName());
}

TEST(DialogueXmlTest, RootWithoutDeclarationAndEmptySystem) {
  // The XML declaration that Save writes is optional on reading: a document may start straight
  // with its root element.
  TSystemPtr plain = Load(R"(<dialogues id="x" default-lang="de-de"><dialogue id="d"/></dialogues>)");
  EXPECT_EQ("x", plain->Id());
  EXPECT_EQ(2, plain->Language());
  EXPECT_EQ(1, plain->Dialogues()->Count());

  // A system without dialogues still has to give a readable document that keeps its id.
  TSystemPtr empty(TKorvaneDialogueSystem::Create(nullptr));
  empty->SetId("e");
  TSystemPtr again = Load(Save(empty.get()));
  EXPECT_EQ("e", again->Id());
  EXPECT_EQ(0, again->Dialogues()->Count());
}

TEST(DialogueXmlTest, LoadingTwiceDoublesTheDialogues) {
  const std::string text = Save(Sample().get());
  TSystemPtr system(TKorvaneDialogueSystem::Create(nullptr));
  for (int i = 0; i < 2; ++i) {
    TStringStream stream(text);
    // Loading into an existing system adds to it. Each pass brings in the one dialogue of Sample,
    // so the count ends at 2 although both have the ident d1. The stream is made anew in the loop
    // so that each pass reads from the start of the text.
    system->LoadFromStream(&stream);
  }
  EXPECT_EQ(2, system->Dialogues()->Count());
}

// Letter case does not matter, but the word must be known: ONBEGIN gives OnBegin, while later
// gives Undefined, just as having no trigger attribute does. Neither case raises an error.
TEST(DialogueXmlTest, TriggerIsReadInAnyCaseAndMissingIsUndefined) {
  struct TCase {
    const char* Attribute;
    TKorvaneDialogueEventTrigger Expected;
  } cases[] = {
      {R"(trigger="onBegin")", TKorvaneDialogueEventTrigger::OnBegin},
      {R"(trigger="ONBEGIN")", TKorvaneDialogueEventTrigger::OnBegin},
      {R"(trigger="ontimeout")", TKorvaneDialogueEventTrigger::OnTimeout},
      {R"(trigger="later")", TKorvaneDialogueEventTrigger::Undefined},
      {"", TKorvaneDialogueEventTrigger::Undefined},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Attribute);
    TSystemPtr system = Load(std::string(R"(<dialogues><dialogue><items><item><events><event )") + c.Attribute +
                             "/></events></item></items></dialogue></dialogues>");
    EXPECT_EQ(c.Expected, system->Dialogues()->Items(0)->Items()->Items(0)->Events()->Items(0)->Trigger());
  }
}

TEST(DialogueXmlTest, PositionsReadInTheFileFormatWhateverTheProcessSettings) {
  // A position needs exactly two parts, so 1 and 1;2;3 both give 0;0. With two parts each is read
  // by itself: x;2 keeps the 2, and 1e39, beyond the range of a Single (about 3.4e38), becomes 0
  // while -7 is kept.
  struct TCase {
    const char* Text;
    Single X, Y;
  } cases[] = {
      {"1.5;2.5", 1.5f, 2.5f}, {"1", 0, 0}, {"1;2;3", 0, 0}, {"x;2", 0, 2}, {"1e39;-7", 0, -7},
  };
  const TFormatSettings saved = FormatSettings;
  // German settings use a comma as decimal separator. If the reader or writer followed them, 1.5
  // would not be read as expected and 120.5 would be written with a comma.
  FormatSettings = TFormatSettings::Create("de-DE");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TSystemPtr system =
        Load(std::string(R"(<dialogues><dialogue position=")") + c.Text + R"("/></dialogues>)");
    EXPECT_EQ(c.X, system->Dialogues()->Items(0)->Position().X);
    EXPECT_EQ(c.Y, system->Dialogues()->Items(0)->Position().Y);
  }
  TSystemPtr system = Sample();
  EXPECT_NE(std::string::npos, Save(system.get()).find(R"(position="120.5;-40")"));
  // FormatSettings is shared by the whole process, so the old value has to return before other
  // tests run. The checks above are EXPECT, which lets a failing case still get here.
  FormatSettings = saved;
}

TEST(DialogueXmlTest, ReferenceAttributeOnlyForReferenceItems) {
  // The ref of the flow item is ignored, and the one of the reference item is trimmed from " b "
  // to "b". Its kind is spelled with a capital R, so kinds too are read in any case.
  TSystemPtr system = Load(
      R"(<dialogues><dialogue><items><item kind="flow" ref="a"/><item kind="Reference" ref=" b "/></items></dialogue></dialogues>)");
  TKorvaneDialogueItemCollection* items = system->Dialogues()->Items(0)->Items();
  EXPECT_EQ("", items->Items(0)->Reference());
  EXPECT_EQ("b", items->Items(1)->Reference());
}

TEST(DialogueXmlTest, BadDocumentsRaiseAndTheReaderFreesTheNewSystem) {
  struct TCase {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"<other/>", "invalid xml structure - \"dialogues\" tag expected"},
      {"<?xml version=\"1.0\"?><other/>", "invalid xml structure - \"dialogues\" tag expected"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Caught by hand, since the message is compared as well as the type. Both cases are
    // well-formed XML with the wrong root, with and without a declaration.
    try {
      Load(c.Text);
      FAIL() << "no error";
    } catch (const EKorvaneDialogueReaderException& e) {
      EXPECT_EQ(c.Message, e.Message());
    }
  }
  // Unclosed elements fail earlier, in the XML parser, and raise its own exception type instead of
  // the reader's.
  EXPECT_THROW(Load("<dialogues><dialogue>"), EQv_XmlParseError);
}

}  // namespace
