/*
 * Checks how an inventory is written to XML and read back. The tests build an inventory through
 * its own calls or load it from hand-written text, then compare saved bytes, the resulting
 * objects, the logged lines or the exception raised. Save and Load hide the streams so that a test
 * deals in strings, and Doc wraps a body in the declaration and root element the reader insists
 * on. Where a test must show that the text alone carries the state, it reads into a second
 * inventory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "lib/gameplay/Korvane.Xml.Document.h"
#include "lib/gameplay/XmlTestHelpers.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

using TInventoryPtr = TObjectPtr<TKorvaneInventory>;

// The stream is local and starts empty, so the result is exactly one saved document. Exceptions
// from saving pass through to the test.
std::string Save(TKorvaneInventory* AInventory) {
  TStringStream stream("");
  AInventory->SaveToStream(&stream);
  return stream.DataString();
}

// Loads into the inventory as it stands, so a test can call this twice on one object to see what a
// second document replaces or keeps.
void Load(TKorvaneInventory* AInventory, const std::string& AText) {
  TStringStream stream(AText);
  AInventory->LoadFromStream(&stream);
}

// The element text of one inventory document with the given children.
std::string Doc(const std::string& ABody) {
  // Everything goes on one line, and 57 characters precede the body. The position expected in the
  // typed value error test counts them, so a change to this text changes that number.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><inventory path=\"\">" + ABody + "</inventory>";
}

// GoogleTest constructs a new fixture object for each test, so no templates or items carry over
// from one test to the next.
class InventoryXmlTest : public ::testing::Test {
 protected:
  TInventoryPtr inv{TKorvaneInventory::Create(nullptr)};
};

// Tabs, CRLF line ends and attribute order are all part of the comparison. Optional references
// such as group and upgrade-item are left out when unset, as on "saw2", and empty parts become
// self-closing elements. A group's max-weight has two decimals (2.5f gives 2.50), while template
// weights keep up to 15 digits, so 0.1f, which is not exactly a tenth, gives 0.100000001490116.
const char* const kGolden =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<inventory path=\"\">\r\n"
    "\t<visual_items>\r\n"
    "\t\t<view id=\"saw\">\r\n"
    "\t\t\t<image_lod_0>img/saw.png</image_lod_0>\r\n"
    "\t\t\t<image_lod_1 />\r\n"
    "\t\t\t<image_lod_2 />\r\n"
    "\t\t\t<model_file />\r\n"
    "\t\t</view>\r\n"
    "\t</visual_items>\r\n"
    "\t<groups>\r\n"
    "\t\t<group id=\"tools\" enabled=\"True\" max-quantity=\"0\" max-weight=\"2.50\">\r\n"
    "\t\t\t<name />\r\n"
    "\t\t</group>\r\n"
    "\t</groups>\r\n"
    "\t<templates>\r\n"
    "\t\t<template id=\"saw\" enabled=\"True\" group=\"tools\" max-quantity=\"10\" weight=\"0.5\" "
    "max-weight=\"5\" is-pooled=\"True\" upgrade-item=\"saw2\" image-index=\"-1\">\r\n"
    "\t\t\t<name>\r\n"
    "\t\t\t\t<lang id=\"en-us\">\r\n"
    "\t\t\t\t\t<![CDATA[Saw]]>\r\n"
    "\t\t\t\t</lang>\r\n"
    "\t\t\t</name>\r\n"
    "\t\t\t<params>\r\n"
    "\t\t\t\t<param id=\"f\">1.5</param>\r\n"
    "\t\t\t\t<param id=\"none\">(empty)</param>\r\n"
    "\t\t\t</params>\r\n"
    "\t\t\t<dependencies />\r\n"
    "\t\t</template>\r\n"
    "\t\t<template id=\"saw2\" enabled=\"True\" max-quantity=\"10\" weight=\"0.100000001490116\" "
    "max-weight=\"5\" is-pooled=\"False\" image-index=\"-1\">\r\n"
    "\t\t\t<name />\r\n"
    "\t\t\t<params />\r\n"
    "\t\t\t<dependencies>\r\n"
    "\t\t\t\t<in template=\"saw\" quantity=\"1\" />\r\n"
    "\t\t\t</dependencies>\r\n"
    "\t\t</template>\r\n"
    "\t</templates>\r\n"
    "\t<manufacturers>\r\n"
    "\t\t<manufacturer id=\"sharpen\" enabled=\"True\" time-needed=\"500\" kind=\"Upgrading\">\r\n"
    "\t\t\t<name />\r\n"
    "\t\t\t<results>\r\n"
    "\t\t\t\t<in template=\"saw2\" quantity=\"1\" />\r\n"
    "\t\t\t</results>\r\n"
    "\t\t\t<dependencies />\r\n"
    "\t\t\t<ingredients>\r\n"
    "\t\t\t\t<in template=\"saw\" quantity=\"2\" />\r\n"
    "\t\t\t</ingredients>\r\n"
    "\t\t</manufacturer>\r\n"
    "\t</manufacturers>\r\n"
    "\t<items>\r\n"
    "\t\t<collectable id=\"saw\" enabled=\"True\" template=\"saw\" quantity=\"3\" weight=\"0.5\">\r\n"
    "\t\t\t<name />\r\n"
    "\t\t\t<params />\r\n"
    "\t\t</collectable>\r\n"
    "\t</items>\r\n"
    "</inventory>\r\n";

// Works in two halves: the calls must produce the golden text, then the golden text must produce
// an inventory that saves to the same bytes. The second save catches losses in reading that the
// single checks after it do not name.
TEST_F(InventoryXmlTest, SavedInventoryMatchesItsGoldenTextAndReadsBackToTheSameBytes) {
  auto* g = inv->AddGroup("tools");
  g->SetMaxWeight(2.5f);
  auto* saw = inv->AddItemTemplate("saw");
  saw->SetGroup(g);
  saw->Name()->AddOrSetValue("en-us", "Saw");
  saw->Parameters()->AddOrSetValue("f", TValue::From(1.5));
  saw->Parameters()->AddOrSetValue("none", TValue());
  auto* saw2 = inv->AddItemTemplate("saw2");
  saw2->SetWeight(0.1f);
  saw2->SetIsPooled(false);
  saw2->AddDependency(saw, 1);
  // "saw" is written before "saw2", so its upgrade-item names a template the reader has not
  // reached yet. Together with the dependency of "saw2" on "saw", this gives references in both
  // directions.
  saw->SetUpgradeItem(saw2);
  auto* m = inv->AddManufacturer("sharpen");
  m->SetKind(TManufacturingProcessKind::Upgrading);
  m->SetTimeNeeded(500);
  m->AddIngredient(saw, 2);
  m->AddResultItem(saw2, 1);
  TKorvaneInventoryCollectState state;
  // Three units of one template end up in a single collectable with quantity 3, not in three
  // entries.
  inv->Collect(saw, 3, state);
  // The image path lands in image_lod_0, and the three empty strings give the self-closing
  // image_lod_1, image_lod_2 and model_file.
  inv->AddVisualItem(-1, "saw", "img/saw.png", "", "", "");
  ASSERT_EQ(kGolden, Save(inv.get()));

  TInventoryPtr back(TKorvaneInventory::Create(nullptr));
  // Has to exist before Load, since it is there to catch the lines logged while reading.
  TLogCapture log;
  Load(back.get(), kGolden);
  EXPECT_EQ(std::vector<std::string>{}, log.Lines());  // nothing of it skipped
  EXPECT_EQ(kGolden, Save(back.get()));
  auto* saw2Back = back->FindItemTemplate("saw2");
  // Compares pointers, not ids: the references must lead to the template and group objects owned
  // by the inventory just read.
  EXPECT_EQ(saw2Back, back->FindItemTemplate("saw")->UpgradeItem());
  EXPECT_EQ(back->FindGroup("tools"), back->FindItemTemplate("saw")->Group());
  EXPECT_EQ(TManufacturingProcessKind::Upgrading, back->FindManufacturer("sharpen")->Kind());
  EXPECT_TRUE(back->FindItemTemplate("saw")->Parameters()->Items("none").IsEmpty());
  EXPECT_EQ(3, back->CollectedItems()->Items(0)->Quantity());
  EXPECT_EQ(back->FindItemTemplate("saw"), back->CollectedItems()->Items(0)->Template());
}

// Reading does not use the values a new template starts with. In the golden text "saw", whose
// limits were never set, has max-quantity 10, weight 0.5, max-weight 5 and is enabled; a template
// read without these attributes gets 0, 0, 0 and is disabled. Pooling (on) and the image index
// (-1) are the same either way.
TEST_F(InventoryXmlTest, TemplateWithOnlyAnIdTakesTheReadingDefaults) {
  Load(inv.get(), Doc("<templates><template id=\"t\" /></templates>"));
  auto* t = inv->FindItemTemplate("t");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(0, t->MaxQuantity());
  EXPECT_EQ(0.0f, t->Weight());
  EXPECT_EQ(0.0f, t->MaxWeight());
  EXPECT_TRUE(t->IsPooled());
  EXPECT_EQ(-1, t->ImageIndex());
  EXPECT_FALSE(t->Enabled());
  EXPECT_EQ(nullptr, t->Group());
}

// Template "a" names "b" both as an attribute and in a dependency before "b" has been read, so ids
// can only be turned into pointers once the whole document is in. An unknown id is not an error:
// the pointer stays null and a line is logged. The expected log has the collectable's line ahead
// of the template's, although the template stands first in the text.
TEST_F(InventoryXmlTest, LaterTemplatesAreResolvedAfterReading) {
  TLogCapture log;
  Load(inv.get(), Doc("<templates>"
                      "<template id=\"a\" upgrade-item=\"b\" downgrade-item=\"nothing\"><dependencies>"
                      "<in template=\"b\" quantity=\"2\" /></dependencies></template>"
                      "<template id=\"b\" /></templates>"
                      "<items><collectable template=\"ghost\" /><collectable template=\"b\" /></items>"));
  auto* a = inv->FindItemTemplate("a");
  auto* b = inv->FindItemTemplate("b");
  EXPECT_EQ(b, a->UpgradeItem());
  EXPECT_EQ(nullptr, a->DowngradeItem());
  EXPECT_EQ(b, a->Dependency()->Items(0)->Template());
  EXPECT_EQ(2, a->Dependency()->Items(0)->Quantity());
  // The collectable with the unknown template stays in the list with a null Template, so code
  // walking the items has to allow for that.
  EXPECT_EQ(nullptr, inv->CollectedItems()->Items(0)->Template());
  EXPECT_EQ(b, inv->CollectedItems()->Items(1)->Template());
  // A collectable without a quantity attribute counts as one.
  EXPECT_EQ(1, inv->CollectedItems()->Items(1)->Quantity());
  // Ids that name no template are dropped at the next save: said when read.
  EXPECT_EQ((std::vector<std::string>{
                "inventory: no template \"ghost\" for the collectable \"\" - the reference is dropped",
                "inventory: no template \"nothing\" for the downgrade of \"a\" - the reference is dropped"}),
            log.Lines());
}

// The single result element stands after the results list in the text, yet its entry goes to the
// front: the quantities read 7, 1, 4. The 1 comes from the entry without a quantity. The
// manufacturer gives neither time-needed nor kind, which yields 3000 and NewItem.
TEST_F(InventoryXmlTest, SingleResultComesFirstBeforeTheResultsList) {
  Load(inv.get(), Doc("<templates><template id=\"a\" /><template id=\"b\" /></templates>"
                      "<manufacturers><manufacturer id=\"m\">"
                      "<results><in template=\"b\" /><in template=\"a\" quantity=\"4\" /></results>"
                      "<result><in template=\"a\" quantity=\"7\" /></result>"
                      "</manufacturer></manufacturers>"));
  auto* m = inv->FindManufacturer("m");
  ASSERT_EQ(3, m->ResultItems()->Count());
  EXPECT_EQ(7, m->ResultItems()->Items(0)->Quantity());
  EXPECT_EQ("b", m->ResultItems()->Items(1)->Template()->Id());
  EXPECT_EQ(1, m->ResultItems()->Items(1)->Quantity());
  EXPECT_EQ(4, m->ResultItems()->Items(2)->Quantity());
  EXPECT_EQ(3000, m->TimeNeeded());
  EXPECT_EQ(TManufacturingProcessKind::NewItem, m->Kind());
}

// The type is chosen from the text: 12 gives an integer, 1.5 a float, True a boolean, and what
// fits none of these, such as "twelve", stays a string. The marker "(empty)" gives an empty value,
// matching what saving writes for one.
TEST_F(InventoryXmlTest, ParamTextsBecomeTypedValues) {
  Load(inv.get(), Doc("<templates><template id=\"t\"><params>"
                      "<param id=\"i\">12</param><param id=\"f\">1.5</param><param id=\"b\">True</param>"
                      "<param id=\"s\">twelve</param><param id=\"e\">(empty)</param>"
                      "<param id=\"i\">13</param><param>no id</param>"
                      "</params></template></templates>"));
  TKorvaneInventoryParameters* p = inv->FindItemTemplate("t")->Parameters();
  // Seven elements leave five entries: the second "i" overwrites the first, so 13 replaces 12, and
  // the element without an id is dropped.
  ASSERT_EQ(5, p->Count());
  EXPECT_EQ(13, p->Items("i").AsType<Integer>());
  EXPECT_EQ(tkFloat, p->Items("f").Kind());
  EXPECT_EQ(1.5, p->Items("f").AsExtended());
  EXPECT_TRUE(p->Items("b").AsType<bool>());
  EXPECT_EQ("twelve", p->Items("s").AsString());
  EXPECT_TRUE(p->Items("e").IsEmpty());
}

// Inside a list such as groups the element name is not checked, so "item" becomes a group just as
// "group" does. The comment node between them adds no entry.
TEST_F(InventoryXmlTest, AnyChildElementBecomesAnEntryAndOtherNodesAreSkipped) {
  Load(inv.get(), Doc("<groups><item id=\"g1\" max-weight=\"5.00\" /><!-- note --><group id=\"g2\" />"
                      "</groups>"));
  ASSERT_EQ(2, inv->Groups()->Count());
  EXPECT_FLOAT_EQ(5.0f, static_cast<TKorvaneInventoryGroup*>(inv->Groups()->Items(0))->MaxWeight());
}

// What the reader skips is named in the user's log with its line; the
// rest is read.
TEST_F(InventoryXmlTest, EverySkippedElementIsNamedWithItsLine) {
  // Each body stands inside <inventory>, from line 3, and holds template t.
  Korvane::Testing::ExpectSkippedElementsLogged(
      {
          {"<template id=\"x\"/>\n<templates><template id=\"t\"/></templates>",
           R"(skipped element "template" in "inventory" [line 3])"},
          {"<templates><template id=\"t\"/></templates>\n<templates/>",
           R"(skipped element "templates" in "inventory" [line 4])"},
          {"<templates><template id=\"t\"><params>\n\n<parm id=\"x\">1</parm></params></template></templates>",
           R"(skipped element "parm" in "params" [line 5])"},
      },
      [](const std::string& ABody) {
        // A new inventory for each body, so that finding "t" can only be due to the text just
        // loaded.
        TInventoryPtr fresh(TKorvaneInventory::Create(nullptr));
        Load(fresh.get(), "<?xml version=\"1.0\"?>\n<inventory path=\"\">\n" + ABody + "\n</inventory>");
        EXPECT_NE(nullptr, fresh->FindItemTemplate("t"));
      });
}

// Both calls go to the start of the stream themselves. The second save must replace the first
// document instead of appending to it, and loading must work on a stream left at its end.
TEST_F(InventoryXmlTest, StreamsAreReadAndWrittenFromTheirStart) {
  inv->AddItemTemplate("a");
  TStringStream stream("");
  inv->SaveToStream(&stream);
  const std::string first = stream.DataString();
  inv->SaveToStream(&stream);  // positioned at its end
  EXPECT_EQ(first, stream.DataString());
  TInventoryPtr back(TKorvaneInventory::Create(nullptr));
  back->LoadFromStream(&stream);  // positioned at its end
  EXPECT_NE(nullptr, back->FindItemTemplate("a"));
}

// The first case has the right root but no XML declaration and fails with the same message as a
// wrong root or empty text, so the declaration is required.
TEST_F(InventoryXmlTest, DocumentsWithoutTheInventoryElementFail) {
  // Only the first case meets this template. The count of 0 checked after each case shows that a
  // failed load does not keep the earlier content.
  inv->AddItemTemplate("old");
  const struct {
    const char* Text;
  } cases[] = {
      {"<inventory path=\"\"><templates><template id=\"a\" /></templates></inventory>"},
      {"<?xml version=\"1.0\"?><other />"},
      {""},
  };
  for (const auto& c : cases) {
    try {
      Load(inv.get(), c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const Exception& e) {
      EXPECT_STREQ("missing \"inventory\" tag in xml", e.what()) << c.Text;
    }
    EXPECT_EQ(0, inv->ItemTemplates()->Count()) << c.Text;
  }
}

// Unclosed elements surface as the parser's own exception type, not as the missing tag message
// used for well-formed text with the wrong content.
TEST_F(InventoryXmlTest, MalformedTextRaisesTheParserError) {
  EXPECT_THROW(Load(inv.get(), "<?xml version=\"1.0\"?><inventory><groups>"), EQv_XmlParseError);
}

// An empty path means "not given": the second load leaves the file name from the first in place.
TEST_F(InventoryXmlTest, PathSetsTheFileNameOnlyWhenGiven) {
  Load(inv.get(), "<?xml version=\"1.0\"?><inventory path=\"/games/inv/\" />");
  EXPECT_EQ("/games/inv/", inv->FileName());
  Load(inv.get(), "<?xml version=\"1.0\"?><inventory path=\"\" />");
  EXPECT_EQ("/games/inv/", inv->FileName());
}

TEST_F(InventoryXmlTest, CloneIsAnIndependentCopyWithoutEvents) {
  auto* t = inv->AddItemTemplate("a");
  // Collected before the handler is installed, so the event count covers only what happens after
  // cloning.
  inv->Collect("a");
  inv->SetLanguage(2);
  int events = 0;
  inv->OnItemNotify = [&](TKorvaneInventory*, TKorvaneInventoryCollectable*, TCollectionNotification) { ++events; };
  TInventoryPtr copy(inv->Clone());
  // The texts agree although the source has language 2 and the copy 0: the language is neither
  // copied nor part of the saved form.
  EXPECT_EQ(Save(inv.get()), Save(copy.get()));
  EXPECT_EQ(0, copy->Language());
  EXPECT_NE(t, copy->FindItemTemplate("a"));
  // Raises the quantity in the copy only. The source stays at 1 and its handler stays silent,
  // which would fail if the two shared items or if the handler had been copied.
  copy->Collect("a");
  EXPECT_EQ(0, events);
  EXPECT_EQ(1, inv->CollectedItems()->Items(0)->Quantity());
}

// The position is the number of characters before the attribute name: 57 from Doc, 7 for the items
// tag, 12 for the opening of collectable, 1 space, 12 for the template attribute and 1 more space
// make 90.
TEST_F(InventoryXmlTest, TypedValueErrorsNameTheAttributeTheElementAndThePosition) {
  try {
    Load(inv.get(), Doc("<items><collectable template=\"a\" quantity=\"lots\" /></items>"));
    ADD_FAILURE() << "no error";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ("invalid value \"lots\" of attribute \"quantity\" of element \"collectable\" - Integer expected [\"\" at 90]",
              e.Message());
  }
}

// XML cannot hold a control character: an id holding one is refused when
// saved, as text that is not UTF-8 is.
TEST_F(InventoryXmlTest, ControlCharactersAreRefusedWhenSaving) {
  // Adding accepts such an id; the error comes only from saving, which is why the try block holds
  // nothing but Save.
  inv->AddItemTemplate("saw\x01");
  try {
    Save(inv.get());
    ADD_FAILURE() << "no error";
  } catch (const EQv_XmlStoringError& e) {
    EXPECT_EQ("invalid text of node \"id\" - control character [\"\" at 0]", e.Message());
  }
}

}  // namespace
