/*
 * Checks how a list of strings published as a component property is written to form text, read
 * back, copied and refused. TLinesForm carries the list and an optional extra property; the tests
 * drive it through the component writer and reader and compare text, items and messages exactly.
 * Small helpers turn a list into a vector and lines into text, so whole results are compared at
 * once. After a failed read or copy the tests also look at what the list still holds.
 */
#include "platform/objects/PersistentStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/objects/Filer.h"
#include "platform/rtl/Exceptions.h"

namespace PersistentStringsTestTypes {

using namespace Korvane::Platform;

// A component with a published list, assigned through its setter as forms
// and callers do, and an extra property whose write proc is chosen by the
// test.
class TLinesForm : public TComponent {
  KORVANE_CLASS(TLinesForm, TComponent)
 public:
  explicit TLinesForm(TComponent* AOwner) : TComponent(AOwner) {}
  // The form owns its list from Construct to here; SetLines never swaps the pointer, so there is
  // just this one list to free.
  ~TLinesForm() override { FLines->Free(); }

  int Width = 0;
  TStrings* Lines() const { return FLines; }
  // Copies the contents into the form's own list. The caller keeps AValue and may change or free
  // it afterwards.
  void SetLines(TStrings* AValue) { FLines->Assign(AValue); }
  std::function<void(TWriter*)> ExtraWriter;

  void DefineProperties(TFiler* AFiler) override {
    inherited::DefineProperties(AFiler);
    // There is no read proc, so Extra can only be written. The last argument is false while
    // ExtraWriter is empty, which keeps Extra out of the text.
    AFiler->DefineProperty("Extra", nullptr, ExtraWriter, static_cast<bool>(ExtraWriter));
  }

 protected:
  void Construct() override {
    inherited::Construct();
    // Until this has run, Lines() returns null.
    FLines = TStrings::Create();
  }

 private:
  TStrings* FLines = nullptr;
};

}  // namespace PersistentStringsTestTypes

using namespace PersistentStringsTestTypes;

KORVANE_IMPLEMENT_CLASS(TLinesForm, "Korvane.Test.Lines", [](TClassBuilder<TLinesForm>& B) {
  B.Property("Width", &TLinesForm::Width, &TLinesForm::Width).Default(0);
  B.Property("Lines", &TLinesForm::Lines, &TLinesForm::SetLines);
})

namespace {

using V = std::vector<std::string>;

V Items(const TStringList& AList) {
  V v;
  for (Integer i = 0; i < AList.Count(); ++i) v.push_back(AList.Strings(i));
  return v;
}

// Ends every line with a break, the last one too, as the component writer does after "end".
std::string Text(std::initializer_list<std::string_view> ALines) {
  std::string text;
  for (std::string_view line : ALines) text.append(line).append(sLineBreak);
  return text;
}

TEST(PersistentStringsTest, LinesRoundTripThroughFormText) {
  TObjectPtr<TLinesForm> form(TLinesForm::Create(nullptr));
  for (const char* line : {"void F(inout TLocals DATA){", "", "  s = 'x';\t", "}"})
    form->Lines()->Add(line);
  std::string text = WriteComponentToText(form.get());
  // Quotes inside a line are doubled, the trailing tab is written outside the quotes as #9, and
  // the empty line becomes '' so that it is not lost.
  EXPECT_EQ(Text({"object TLinesForm", "  Lines.Strings = (", "    'void F(inout TLocals DATA){'",
                  "    ''", "    '  s = ''x'';'#9", "    '}')", "end"}),
            text);

  // Reading replaces the lines that were there.
  TObjectPtr<TLinesForm> copy(TLinesForm::Create(nullptr));
  copy->Lines()->Add("old");
  ReadComponentFromText(text, copy.get());
  EXPECT_EQ(Items(*form->Lines()), Items(*copy->Lines()));

  // No lines: nothing is written, and an empty list reads as no lines.
  form->Lines()->Clear();
  EXPECT_EQ(Text({"object TLinesForm", "end"}), WriteComponentToText(form.get()));
  // The copy still holds four lines from the read above, so a count of 0 shows that the empty list
  // cleared them.
  ReadComponentFromText("object F: TLinesForm\r\n  Lines.Strings = ()\r\nend", copy.get());
  EXPECT_EQ(0, copy->Lines()->Count());
  // Elements may share a line and join their pieces like any string.
  ReadComponentFromText("object F: TLinesForm\r\n  Lines.Strings = ('a'#65 'b')\r\nend", copy.get());
  // #65 is the character A and joins the piece it touches, giving "aA"; the space before 'b'
  // starts a new element.
  EXPECT_EQ((V{"aA", "b"}), Items(*copy->Lines()));
}

TEST(PersistentStringsTest, AssignCopiesLinesAndObjectsOnlyFromAnotherList) {
  TObjectPtr<TStrings> source(TStrings::Create());
  int tag = 0;
  source->Add("one");
  source->AddObject("two", &tag);
  TObjectPtr<TLinesForm> form(TLinesForm::Create(nullptr));
  form->Lines()->Add("gone");
  form->SetLines(source.get());
  EXPECT_EQ((V{"one", "two"}), Items(*form->Lines()));
  EXPECT_EQ(&tag, form->Lines()->Objects(1));
  source->SetStrings(0, "changed");
  EXPECT_EQ("one", form->Lines()->Strings(0));

  // A sorted list sorts what it is given; one that refuses duplicates keeps
  // its lines when the copy fails.
  TObjectPtr<TStrings> sorted(TStrings::Create());
  sorted->SetSorted(true);
  sorted->Add("z");
  source->SetStrings(0, "b");
  source->Add("a");
  // The source now holds b, two, a. The old "z" is gone from the target, so assigning replaces its
  // lines and does not merge them.
  sorted->Assign(source.get());
  EXPECT_EQ((V{"a", "b", "two"}), Items(*sorted));
  sorted->SetDuplicates(dupError);
  // The source now holds "a" twice, which a sorted list set to dupError refuses.
  source->Add("a");
  EXPECT_THROW(sorted->Assign(source.get()), EListError);
  EXPECT_EQ((V{"a", "b", "two"}), Items(*sorted));

  TObjectPtr<TPersistent> other(TPersistent::Create());
  try {
    form->Lines()->Assign(other.get());
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ("Cannot assign a TPersistent to a TStrings", e.what());
  }
  EXPECT_EQ((V{"one", "two"}), Items(*form->Lines()));
}

struct TBadCase {
  std::string Body;
  std::string Message;
};

TEST(PersistentStringsTest, BadListsRaiseNamingTheLine) {
  const TBadCase cases[] = {
      {"  Lines.Strings = ('a'\r\n  1)", "Invalid property value (line 3)"},
      {"  Lines.Strings = ('a' ('b'))", "Invalid property value (line 2)"},
      {"  Lines.Strings = 'a'", "Invalid property value (line 2)"},
      {"  Lines.Strings = ('a'", "Invalid property value (line 3)"},
      {"  Lines.Strings = (\r\n  'a'\r\nend", "Invalid property value (line 4)"},
      {"  Width = (1)", "Invalid property value (line 2)"},
      {"  Nope = ('a')", "Property Nope does not exist (line 2)"},
  };
  for (const TBadCase& c : cases) {
    TObjectPtr<TLinesForm> form(TLinesForm::Create(nullptr));
    // This line must survive each case. In the first one 'a' has been read before the 1 is
    // refused, so a reader that filled the list as it went would fail here.
    form->Lines()->Add("kept");
    try {
      ReadComponentFromText("object F: TLinesForm\r\n" + c.Body + "\r\nend", form.get());
      ADD_FAILURE() << "no error for " << c.Body;
    } catch (const EReadError& e) {
      EXPECT_EQ(c.Message, e.what()) << c.Body;
    }
    EXPECT_EQ((V{"kept"}), Items(*form->Lines())) << c.Body;
  }

  // A handler that accepts the errors skips whole lists, nested ones too.
  TObjectPtr<TLinesForm> form(TLinesForm::Create(nullptr));
  // The unknown property holds a string, a nested list, a set and an empty collection. All of it
  // must be skipped for the next lines to be read, and it reports a single error.
  TReader reader(Text({"object F: TLinesForm", "  Nope = ('a' ('b' 1) [opA] <>)",
                       "  Width = ('x')", "  Lines.Strings = ('c')", "end"}));
  std::vector<std::string> errors;
  reader.OnError = [&](TReader*, const std::string& AMessage, bool& AHandled) {
    errors.push_back(AMessage);
    // Accepting the error lets reading go on with the next property instead of raising.
    AHandled = true;
  };
  reader.ReadRootComponent(form.get());
  EXPECT_EQ((V{"Property Nope does not exist (line 2)", "Invalid property value (line 3)"}),
            errors);
  EXPECT_EQ(0, form->Width);
  EXPECT_EQ((V{"c"}), Items(*form->Lines()));

  // Skipping does not recurse without bound.
  std::string deep = "object F: TLinesForm\r\n  Nope = ";
  // Goes two levels past the limit and never closes the lists, so the depth has to stop the reader
  // before the missing ends could.
  for (int i = 0; i < MaxFormNesting + 2; ++i) deep += "(";
  TReader deepReader(deep);
  // Even with a handler that accepts errors, the nesting error is expected to come out as an
  // exception.
  deepReader.OnError = reader.OnError;
  try {
    deepReader.ReadRootComponent(form.get());
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ("Nesting too deep (line 2)", e.what());
  }
}

TEST(PersistentStringsTest, WriterListsNestAndMustBeClosed) {
  TObjectPtr<TLinesForm> form(TLinesForm::Create(nullptr));
  form->ExtraWriter = [](TWriter* W) {
    W->WriteListBegin();
    W->WriteInteger(1);
    W->WriteListBegin();
    W->WriteString("x");
    W->WriteListEnd();
    W->WriteListEnd();
  };
  // Each list indents its items by one more step, and closing parentheses follow the last item on
  // its own line, hence "'x'))".
  EXPECT_EQ(Text({"object TLinesForm", "  Extra = (", "    1", "    (", "      'x'))",
                  "end"}),
            WriteComponentToText(form.get()));

  form->ExtraWriter = [](TWriter* W) { W->WriteListBegin(); };
  EXPECT_THROW(WriteComponentToText(form.get()), EWriteError);
  // An end without a begin is refused just like a list left open.
  form->ExtraWriter = [](TWriter* W) { W->WriteListEnd(); };
  EXPECT_THROW(WriteComponentToText(form.get()), EWriteError);
  // Two values beside a list are still two values.
  form->ExtraWriter = [](TWriter* W) {
    W->WriteListBegin();
    W->WriteListEnd();
    W->WriteInteger(2);
  };
  EXPECT_THROW(WriteComponentToText(form.get()), EWriteError);
  // The writer is usable again after a failed list.
  form->ExtraWriter = nullptr;
  EXPECT_EQ(Text({"object TLinesForm", "end"}), WriteComponentToText(form.get()));
}

}  // namespace
