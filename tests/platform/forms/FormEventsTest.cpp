// Each event of a form and of its controls whose handler (a member function
// or a lambda) frees the sender or its owner: the form stops at once and
// nothing touches what went (the sanitizer watches).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "platform/forms/Forms.h"

using namespace Korvane::Platform;

namespace {

const TTabledEvents kFormEvents{"TCustomForm.OnCloseQuery", "TCustomForm.OnClose", "TCustomForm.OnKeyDown",
                                "TCustomForm.OnKeyUp", "TCustomForm.OnResize", "TControl.OnMouseDown",
                                "TControl.OnMouseUp", "TControl.OnMouseWheel", "TControl.OnClick",
                                "TControl.OnPaint", "TControl.OnKeyDown"};

// The form (owned by a component), one control filling it, focused.
struct TScene {
  TComponent* Owner = TComponent::Create(nullptr);
  TForm* Form = TCustomForm::CreateNew<TForm>(Owner);
  TControl* Control = TControl::Create(Form);
  TScene() {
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

template <class E>
void RunCases(const std::vector<TEventCase<E>>& ACases) {
  for (const auto& c : ACases)
    for (int whom = 0; whom < 3; ++whom)
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        static const char* const names[] = {", frees the control, ", ", frees the form, ", ", frees the owner, "};
        SCOPED_TRACE(std::string(c.Name) + names[whom] + HandlerKindName(kind));
        TScene s;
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

TEST(FormEventsTest, AFormHandlerThatFreesTheFormOrItsOwnerEndsTheCall) {
  Word key = 'A';
  char16_t keyChar = u'a';
  RunCases<TCloseQueryEvent>({{"close query", [](TScene& S, const TCloseQueryEvent& E) { S.Form->OnCloseQuery = E; },
                               [](TScene& S) { S.Form->Close(); }}});
  RunCases<TCloseEvent>({{"close", [](TScene& S, const TCloseEvent& E) { S.Form->OnClose = E; },
                          [](TScene& S) { S.Form->Close(); }}});
  RunCases<TKeyEvent>({{"form key down", [](TScene& S, const TKeyEvent& E) { S.Form->OnKeyDown = E; },
                        [&](TScene& S) { S.Form->KeyDown(key, keyChar, {}); }},
                       {"form key up", [](TScene& S, const TKeyEvent& E) { S.Form->OnKeyUp = E; },
                        [&](TScene& S) { S.Form->KeyUp(key, keyChar, {}); }},
                       {"control key down", [](TScene& S, const TKeyEvent& E) { S.Control->OnKeyDown = E; },
                        [&](TScene& S) { S.Form->KeyDown(key, keyChar, {}); }}});
  RunCases<TNotifyEvent>({{"form resize", [](TScene& S, const TNotifyEvent& E) { S.Form->OnResize = E; },
                           [](TScene& S) { S.Form->SetClientSize(120, 90); }},
                          {"click", [](TScene& S, const TNotifyEvent& E) { S.Control->OnClick = E; },
                           [](TScene& S) {
                             S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10);
                             S.Form->MouseUp(TMouseButton::mbLeft, {}, 10, 10);
                           }}});
  RunCases<TMouseEvent>({{"mouse down", [](TScene& S, const TMouseEvent& E) { S.Control->OnMouseDown = E; },
                          [](TScene& S) { S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10); }},
                         {"mouse up before a click", [](TScene& S, const TMouseEvent& E) { S.Control->OnMouseUp = E; },
                          [](TScene& S) {
                            S.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10);
                            S.Form->MouseUp(TMouseButton::mbLeft, {}, 10, 10);
                          }}});
  RunCases<TMouseWheelEvent>({{"wheel", [](TScene& S, const TMouseWheelEvent& E) { S.Control->OnMouseWheel = E; },
                               [](TScene& S) { S.Form->MouseWheel({}, 120, 10, 10); }}});
  RunCases<TOnPaintEvent>({{"paint", [](TScene& S, const TOnPaintEvent& E) { S.Control->OnPaint = E; },
                            [](TScene& S) { S.Form->PaintNow(); }}});
}

}  // namespace
