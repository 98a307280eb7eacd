// Each event of a form and of its controls whose handler (a member function
// or a lambda) frees the sender or its owner: the form stops at once and
// nothing touches what went (the sanitizer watches).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "platform/forms/BitmapTable.h"
#include "platform/forms/FormTable.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Texture.h"

using namespace Korvane::Platform;

namespace FormEventsTestTypes {

// A form whose OnCreate is set before it is completed, as a stored form sets
// it.
class TCreatingForm : public TForm {
  KORVANE_CLASS(TCreatingForm, TForm)
 public:
  explicit TCreatingForm(TComponent* AOwner) : TForm(AOwner) { SetOnCreate(Pending); }
  static inline TNotifyEvent Pending;
};

}  // namespace FormEventsTestTypes

using namespace FormEventsTestTypes;

KORVANE_IMPLEMENT_CLASS(TCreatingForm, "Korvane.Test.FormEvents")

namespace {

const TTabledEvents kFormEvents{"TCustomForm.OnCloseQuery", "TCustomForm.OnClose", "TCustomForm.OnKeyDown",
                                "TCustomForm.OnKeyUp", "TCustomForm.OnResize", "TControl.OnMouseDown",
                                "TControl.OnMouseUp", "TControl.OnMouseWheel", "TControl.OnClick",
                                "TControl.OnPaint", "TControl.OnKeyDown"};

const TTabledEvents kControlEvents{"TControl.OnMouseMove", "TControl.OnKeyUp",    "TControl.OnResize",
                                   "TCustomForm.OnShow",   "TCustomForm.OnDestroy", "TPosition.OnChange",
                                   "TBounds.OnChange",     "TCheckBox.OnChange",  "TComboBox.OnChange",
                                   "TEdit.OnChange",       "TListBox.OnChange"};

using namespace FormTable;

// The classes the tables run: the control events on every control class
// of the platform, the form events on the plain form (and OnCreate on a
// form that sets it before it is completed).
const TTabledClasses kControlClasses{"TControl", {"TTextControl", "TButton", "TCheckBox", "TComboBox", "TEdit",
                                                  "TGroupBox", "TLabel", "TListBox", "TMemo"}};
const TTabledClasses kFormClasses{"TCustomForm", {"TForm", "TCreatingForm"}};

TEST(FormEventsTest, AFormHandlerThatFreesTheFormOrItsOwnerEndsTheCall) { RunFormEvents(MakingForm<TForm>()); }

TEST(FormEventsTest, AControlHandlerThatFreesTheControlTheFormOrItsOwnerEndsTheCall) {
  Word key = 'A';
  char16_t keyChar = u'a';
  const auto click = [](TScene& S) {
    S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10);
    S.Form->MouseUp(TMouseButton::mbLeft, {}, 10, 10);
  };
  const auto press = [](Word AKey) {
    return [AKey](TScene& S) {
      Word k = AKey;
      char16_t c = AKey == vkSpace ? u' ' : u'\0';
      S.Form->KeyDown(k, c, {});
    };
  };
  const auto type = [&](TScene& S) { S.Form->KeyDown(key, keyChar, {}); };
  const auto keyDown = [](TScene& S, const TKeyEvent& E) { S.Control->OnKeyDown = E; };
  RunControlEvents();

  // The standard controls, on the roads their users take.
  RunCases<TNotifyEvent>({{"button click", [](TScene& S, const TNotifyEvent& E) { S.Control->OnClick = E; },
                           [&](TScene& S) {
                             static_cast<TButton*>(S.Control)->SetModalResult(mrOk);
                             click(S);
                           }}},
                         Making<TButton>());
  RunCases<TKeyEvent>({{"button key down", keyDown, press(vkReturn)}}, Making<TButton>());
  const auto checkBoxChange = [](TScene& S, const TNotifyEvent& E) {
    static_cast<TCheckBox*>(S.Control)->OnChange = E;
  };
  RunCases<TNotifyEvent>({{"check box change by a click", checkBoxChange, click},
                          {"check box change by the space key", checkBoxChange, press(vkSpace)}},
                         Making<TCheckBox>());
  RunCases<TKeyEvent>({{"check box key down", keyDown, press(vkSpace)}}, Making<TCheckBox>());
  RunCases<TNotifyEvent>(
      {{"edit change", [](TScene& S, const TNotifyEvent& E) { static_cast<TEdit*>(S.Control)->OnChange = E; }, type}},
      Making<TEdit>());
  RunCases<TKeyEvent>({{"edit key down", keyDown, type}}, Making<TEdit>());
  RunCases<TKeyEvent>({{"memo key down", keyDown, type}}, Making<TMemo>());
  const auto listChange = [](TScene& S, const TNotifyEvent& E) {
    auto* list = static_cast<TListBox*>(S.Control);
    list->Items()->Add("one");
    list->Items()->Add("two");
    list->OnChange = E;
  };
  RunCases<TNotifyEvent>({{"list box change by a click", listChange,
                           [](TScene& S) { S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10); }},
                          {"list box change by a key", listChange, press(vkDown)}},
                         Making<TListBox>());
  RunCases<TKeyEvent>({{"list box key down", keyDown, press(vkDown)}}, Making<TListBox>());
  RunCases<TMouseEvent>({{"list box mouse down", [](TScene& S, const TMouseEvent& E) { S.Control->OnMouseDown = E; },
                          [](TScene& S) { S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10); }}},
                        Making<TListBox>());
  const auto comboChange = [](TScene& S, const TNotifyEvent& E) {
    auto* box = static_cast<TComboBox*>(S.Control);
    box->Items()->Add("one");
    box->Items()->Add("two");
    box->OnChange = E;
  };
  RunCases<TNotifyEvent>({{"combo box change by a click", comboChange, click},
                          {"combo box change by a key", comboChange, press(vkDown)}},
                         Making<TComboBox>());
  RunCases<TKeyEvent>({{"combo box key down", keyDown, press(vkDown)}}, Making<TComboBox>());
}

// A button the form does not own (a group box owns it, or nobody does),
// freed by its own handler after a press made it the form's focused,
// pressed and captured control: the form forgets it, and the next key and
// mouse events reach no freed control.
TEST(FormEventsTest, AControlOfAnyOwnerFreedByItsHandlerIsForgottenByTheForm) {
  for (const bool groupBoxOwns : {true, false})
    for (const bool onClick : {false, true})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(std::string(groupBoxOwns ? "owned by a group box, " : "owned by nobody, ") +
                     (onClick ? "OnClick, " : "OnMouseDown, ") + HandlerKindName(kind));
        TForm* form = TCustomForm::CreateNew<TForm>(nullptr);
        form->SetClientSize(100, 100);
        TGroupBox* box = TGroupBox::Create(form);
        box->SetBounds(0, 0, 100, 100);
        box->SetParent(form);
        TButton* button = TButton::Create(groupBoxOwns ? static_cast<TComponent*>(box) : nullptr);
        button->SetBounds(10, 10, 50, 50);
        button->SetParent(box);
        button->SetAutoCapture(true);
        THandlerHost<TMouseEvent> down;
        THandlerHost<TNotifyEvent> click;
        const auto freeButton = [&] { FreeAndNil(button); };
        if (onClick) {
          button->OnClick = click.Event(kind);
          click.Arm(freeButton);
        } else {
          button->OnMouseDown = down.Event(kind);
          down.Arm(freeButton);
        }
        form->MouseDown(TMouseButton::mbLeft, {}, 20, 20);
        if (onClick) {
          EXPECT_EQ(button, form->Focused());
          form->MouseUp(TMouseButton::mbLeft, {}, 20, 20);
        }
        EXPECT_TRUE(onClick ? click.Ran() : down.Ran());
        EXPECT_EQ(nullptr, button);
        EXPECT_EQ(nullptr, form->Focused());
        EXPECT_EQ(nullptr, form->Captured());
        Word key = 'A';
        char16_t keyChar = u'a';
        form->KeyDown(key, keyChar, {});
        form->KeyUp(key, keyChar, {});
        form->MouseMove({}, 20, 20);
        form->MouseWheel({}, 120, 20, 20);
        form->MouseUp(TMouseButton::mbLeft, {}, 20, 20);
        // The group box under the point takes the next press.
        form->MouseDown(TMouseButton::mbLeft, {}, 20, 20);
        EXPECT_EQ(box, form->Focused());
        form->Free();
      }
}

const TTabledEvents kCreateEvents{"TCustomForm.OnCreate", "TApplication.OnException"};

// A handler of OnCreate (or of the exception OnCreate raised) that frees
// the form or its owner: the form is not touched again and CreateForm
// clears the reference.
TEST(FormEventsTest, AFormFreedWhileItIsCreatedIsNotTouchedAgain) {
  for (bool throws : {false, true})
    for (bool freeOwner : {false, true})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(std::string(throws ? "OnException, " : "OnCreate, ") +
                     (freeOwner ? "frees the owner, " : "frees the form, ") + HandlerKindName(kind));
        TComponent* owner = TComponent::Create(nullptr);
        TCustomForm* made = nullptr;
        THandlerHost<TNotifyEvent> create;
        THandlerHost<TExceptionEvent> failure;
        const auto free = [&] {
          if (freeOwner) FreeAndNil(owner);
          else made->Free();
        };
        if (throws) {
          TCreatingForm::Pending = [](TObject*) { throw EInvalidOpException("refused"); };
          Application->SetOnException(failure.Event(kind));
          failure.Arm(free);
        } else {
          TCreatingForm::Pending = create.Event(kind);
          create.Arm(free);
        }
        // CreateForm's road: the reference is set before OnCreate runs.
        Detail::CreateFormWith([&] { return static_cast<TCustomForm*>(TCreatingForm::Create<TCreatingForm>(owner)); },
                               [&](TCustomForm* AForm) { made = AForm; });
        EXPECT_EQ(nullptr, made);
        EXPECT_TRUE(throws ? failure.Ran() : create.Ran());
        Application->SetOnException(nullptr);
        TCreatingForm::Pending = nullptr;
        if (owner) owner->Free();
      }
}

const TTabledEvents kBitmapEvents{"TBitmap.OnChange"};
const TTabledClasses kBitmapClasses{"TBitmap", {"TTextureBitmap"}};

// The bitmap table (BitmapTable.h) on a plain bitmap and a texture's.
const std::vector<BitmapTable::TSubject>& BitmapSubjects() {
  static const std::vector<BitmapTable::TSubject> subjects = {
      {"TBitmap", [] { return TBitmap::Create(8, 8); }, BitmapTable::BitmapRoads()},
      {"TTextureBitmap", [] { return static_cast<TBitmap*>(TTextureBitmap::Create(8, 8)); },
       BitmapTable::BitmapRoads()},
  };
  return subjects;
}

class BitmapEventsTest : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(BitmapEventsTest, AHandlerThatFreesTheBitmapOrItsCanvasOrRaisesEndsTheCallSoundly) {
  const BitmapTable::TSubject& subject = BitmapSubjects()[GetParam().first];
  BitmapTable::Run(subject, subject.Roads[GetParam().second]);
}

INSTANTIATE_TEST_SUITE_P(EveryClass, BitmapEventsTest, ::testing::ValuesIn(SubjectRoadCases(BitmapSubjects())),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& AInfo) {
                           return SubjectRoadName(BitmapSubjects()[AInfo.param.first].ClassName,
                                                  BitmapSubjects()[AInfo.param.first].Roads[AInfo.param.second].Name);
                         });

}  // namespace
