// The table of a form's events and of the events of the controls on it:
// each road to an event, with a handler (a member function and a lambda)
// that frees the control, the form or the form's owner; the form stops at
// once and nothing touches what went (the sanitizer watches). RunCases runs
// cases on every class of control of the platform and on a form of a given
// class; RunControlEvents runs the control's own events on a class of
// control, RunFormEvents the form's own events on a class of form. A program
// lists the classes it runs with TTabledClasses.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"

namespace FormTable {

using namespace Korvane::Platform;

using TMakeControl = std::function<TControl*(TComponent*)>;
// Makes a form of a class, owned by AOwner.
using TMakeForm = std::function<TCustomForm*(TComponent*)>;

template <class F>
TMakeForm MakingForm() {
  return [](TComponent* AOwner) -> TCustomForm* { return TCustomForm::CreateNew<F>(AOwner); };
}

// The form (owned by a component), one control filling it, focused.
struct TScene {
  TComponent* Owner = TComponent::Create(nullptr);
  TCustomForm* Form;
  TControl* Control;
  TScene(const TMakeForm& AMakeForm, const TMakeControl& AMake) : Form(AMakeForm(Owner)), Control(AMake(Form)) {
    Form->SetClientSize(100, 100);
    Control->SetBounds(0, 0, 100, 100);
    Control->SetParent(Form);
    Control->SetHitTest(true);
    Form->MouseDown(TMouseButton::mbRight, {}, 10, 10);  // focuses the control
  }
};

template <class E>
struct TEventCase {
  const char* Name;
  std::function<void(TScene&, const E&)> Hook;
  std::function<void(TScene&)> Run;
};

template <class C>
TMakeControl Making() {
  return [](TComponent* AOwner) -> TControl* { return C::Create(AOwner); };
}

// Every control class of the platform, since each may override what fires
// the control events.
inline const std::vector<std::pair<const char*, TMakeControl>>& EveryControlClass() {
  static const std::vector<std::pair<const char*, TMakeControl>> classes = {
      {"TControl", Making<TControl>()}, {"TTextControl", Making<TTextControl>()},
      {"TButton", Making<TButton>()},   {"TCheckBox", Making<TCheckBox>()},
      {"TComboBox", Making<TComboBox>()}, {"TEdit", Making<TEdit>()},     {"TGroupBox", Making<TGroupBox>()},
      {"TLabel", Making<TLabel>()},     {"TListBox", Making<TListBox>()}, {"TMemo", Making<TMemo>()}};
  return classes;
}

// AMake makes the control; when not given, the cases run on every class of
// control. AMakeForm makes the form (a TForm when not given).
template <class E>
void RunCases(const std::vector<TEventCase<E>>& ACases, const TMakeControl& AMake = nullptr,
              const TMakeForm& AMakeForm = nullptr) {
  if (!AMakeForm) {
    RunCases(ACases, AMake, MakingForm<TForm>());
    return;
  }
  if (!AMake) {
    for (const auto& [name, make] : EveryControlClass()) {
      SCOPED_TRACE(name);
      RunCases(ACases, make, AMakeForm);
    }
    return;
  }
  for (const auto& c : ACases)
    for (int whom = 0; whom < 3; ++whom)
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        static const char* const names[] = {", frees the control, ", ", frees the form, ", ", frees the owner, "};
        SCOPED_TRACE(std::string(c.Name) + names[whom] + HandlerKindName(kind));
        TScene s(AMakeForm, AMake);
        THandlerHost<E> host;
        c.Hook(s, host.Event(kind));
        bool ownerGone = false;
        host.Arm([&] {
          if (whom == 0) s.Control->Free();
          else if (whom == 1) s.Form->Free();
          else {
            s.Owner->Free();
            ownerGone = true;
          }
        });
        c.Run(s);
        EXPECT_TRUE(host.Ran());
        if (!ownerGone) s.Owner->Free();
      }
}

// The control's own events on a control made by AMake (every class of
// control of the platform when not given), on a plain form: a handler frees
// the control, the form or its owner.
inline void RunControlEvents(const TMakeControl& AMake = nullptr) {
  Word key = 'A';
  char16_t keyChar = u'a';
  const auto click = [](TScene& S) {
    S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10);
    S.Form->MouseUp(TMouseButton::mbLeft, {}, 10, 10);
  };
  RunCases<TMouseEvent>({{"mouse down", [](TScene& S, const TMouseEvent& E) { S.Control->OnMouseDown = E; },
                          [](TScene& S) { S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10); }},
                         {"mouse up", [](TScene& S, const TMouseEvent& E) { S.Control->OnMouseUp = E; }, click}},
                        AMake);
  RunCases<TMouseMoveEvent>({{"mouse move", [](TScene& S, const TMouseMoveEvent& E) { S.Control->OnMouseMove = E; },
                              [](TScene& S) { S.Form->MouseMove({}, 10, 10); }}},
                            AMake);
  RunCases<TMouseWheelEvent>({{"wheel", [](TScene& S, const TMouseWheelEvent& E) { S.Control->OnMouseWheel = E; },
                               [](TScene& S) { S.Form->MouseWheel({}, 120, 10, 10); }}},
                             AMake);
  RunCases<TKeyEvent>({{"control key down", [](TScene& S, const TKeyEvent& E) { S.Control->OnKeyDown = E; },
                        [&](TScene& S) { S.Form->KeyDown(key, keyChar, {}); }},
                       {"control key up", [](TScene& S, const TKeyEvent& E) { S.Control->OnKeyUp = E; },
                        [&](TScene& S) { S.Form->KeyUp(key, keyChar, {}); }}},
                      AMake);
  RunCases<TOnPaintEvent>({{"paint", [](TScene& S, const TOnPaintEvent& E) { S.Control->OnPaint = E; },
                            [](TScene& S) { S.Form->PaintNow(); }}},
                          AMake);
  RunCases<TNotifyEvent>(
      {{"click", [](TScene& S, const TNotifyEvent& E) { S.Control->OnClick = E; }, click},
       {"control resize", [](TScene& S, const TNotifyEvent& E) { S.Control->OnResize = E; },
        [](TScene& S) { S.Control->SetBounds(0, 0, 50, 50); }},
       {"control resize by its alignment", [](TScene& S, const TNotifyEvent& E) { S.Control->OnResize = E; },
        [](TScene& S) {
          TControl* below = TControl::Create(S.Form);
          below->SetAlign(TAlignLayout::Client);
          below->SetParent(S.Form);
          S.Control->SetAlign(TAlignLayout::Top);
          S.Form->SetClientSize(200, 150);  // widens the control
        }},
       {"position", [](TScene& S, const TNotifyEvent& E) { S.Control->Position()->OnChange = E; },
        [](TScene& S) { S.Control->Position()->SetPoint({5, 5}); }},
       {"margins", [](TScene& S, const TNotifyEvent& E) { S.Control->Margins()->OnChange = E; },
        [](TScene& S) { S.Control->Margins()->SetRect(TRectF::Create(1, 1, 1, 1)); }}},
      AMake);
}

// The form's events on a form of AMakeForm's class, with a control of every
// class: a handler frees the control, the form or its owner.
inline void RunFormEvents(const TMakeForm& AMakeForm) {
  const TMakeControl every = nullptr;
  Word key = 'A';
  char16_t keyChar = u'a';
  RunCases<TCloseQueryEvent>({{"close query", [](TScene& S, const TCloseQueryEvent& E) { S.Form->OnCloseQuery = E; },
                               [](TScene& S) { S.Form->Close(); }}}, every, AMakeForm);
  RunCases<TCloseEvent>({{"close", [](TScene& S, const TCloseEvent& E) { S.Form->OnClose = E; },
                          [](TScene& S) { S.Form->Close(); }}}, every, AMakeForm);
  RunCases<TKeyEvent>({{"form key down", [](TScene& S, const TKeyEvent& E) { S.Form->OnKeyDown = E; },
                        [&](TScene& S) { S.Form->KeyDown(key, keyChar, {}); }},
                       {"form key up", [](TScene& S, const TKeyEvent& E) { S.Form->OnKeyUp = E; },
                        [&](TScene& S) { S.Form->KeyUp(key, keyChar, {}); }},
                       {"control key down", [](TScene& S, const TKeyEvent& E) { S.Control->OnKeyDown = E; },
                        [&](TScene& S) { S.Form->KeyDown(key, keyChar, {}); }}}, every, AMakeForm);
  RunCases<TNotifyEvent>({{"form resize", [](TScene& S, const TNotifyEvent& E) { S.Form->OnResize = E; },
                           [](TScene& S) { S.Form->SetClientSize(120, 90); }},
                          {"click", [](TScene& S, const TNotifyEvent& E) { S.Control->OnClick = E; },
                           [](TScene& S) {
                             S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10);
                             S.Form->MouseUp(TMouseButton::mbLeft, {}, 10, 10);
                           }}}, every, AMakeForm);
  RunCases<TMouseEvent>({{"mouse down", [](TScene& S, const TMouseEvent& E) { S.Control->OnMouseDown = E; },
                          [](TScene& S) { S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10); }},
                         {"mouse up before a click", [](TScene& S, const TMouseEvent& E) { S.Control->OnMouseUp = E; },
                          [](TScene& S) {
                            S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10);
                            S.Form->MouseUp(TMouseButton::mbLeft, {}, 10, 10);
                          }}}, every, AMakeForm);
  RunCases<TMouseWheelEvent>({{"wheel", [](TScene& S, const TMouseWheelEvent& E) { S.Control->OnMouseWheel = E; },
                               [](TScene& S) { S.Form->MouseWheel({}, 120, 10, 10); }}}, every, AMakeForm);
  RunCases<TOnPaintEvent>({{"paint", [](TScene& S, const TOnPaintEvent& E) { S.Control->OnPaint = E; },
                            [](TScene& S) { S.Form->PaintNow(); }}}, every, AMakeForm);
  RunCases<TNotifyEvent>(
      {{"form show", [](TScene& S, const TNotifyEvent& E) { S.Form->OnShow = E; }, [](TScene& S) { S.Form->Show(); }},
       {"form destroy", [](TScene& S, const TNotifyEvent& E) { S.Form->SetOnDestroy(E); },
        [](TScene& S) { S.Form->Free(); }}},
      every, AMakeForm);
}

}  // namespace FormTable
