// The table of a 3D control's events (TControl3D's drawing and input, its
// position's changes and the change of a material it owns), run on every
// class of 3D control: a handler (a member function and a lambda) frees the
// control, the group it is drawn in, the host drawing it or the owner of
// them all, or raises, on each road a user takes to the event. Freed,
// nothing touches what went afterwards (the sanitizer watches) and the
// host, when it stays, draws its next frame; raised through, the error
// reaches the caller and the same call works again. A program gives its
// world (the host, how it draws a frame) and the classes it runs
// (TTabledClasses("TControl3D", ...)), and instantiates the cases for each
// (Cases, Run).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "platform/graphics/Materials.h"
#include "platform/scene3d/Controls3D.h"

namespace Control3DTable {

using namespace Korvane::Platform;

// The scene of one case: the owner of everything, the host (the viewport
// the controls are drawn in, the owner itself or owned by it), the group
// the control is a child of, and the control.
struct TScene {
  TComponent* Owner = nullptr;
  TFmxObject* Host = nullptr;
  TControl3D* Group = nullptr;
  TControl3D* Control = nullptr;
  // What a case made beside the control: a proxy drawing it, a material
  // source it owns.
  TProxyObject* Proxy = nullptr;
  TColorMaterialSource* Material = nullptr;
};

// One class of 3D control.
struct TSubject {
  std::string ClassName;
  // Makes a control of the class owned by AOwner, a child of AParent, with
  // what its own drawing needs (a mesh, a model, particles, design state).
  std::function<TControl3D*(TComponent* AOwner, TControl3D* AParent)> Make;
};

// A control of class C owned by AOwner, a child of AParent (when given).
template <class C>
C* Made(TComponent* AOwner, TFmxObject* AParent) {
  C* control = C::Create(AOwner);
  if (AParent) control->SetParent(AParent);
  return control;
}

// Where the controls live: makes the owner, the host and the group and has
// ASubject make the control in the group (Make), and draws one frame of
// the host (Render), walking every control in it.
struct TWorld {
  std::function<void(TScene&, const TSubject& ASubject)> Make;
  std::function<void(TScene&)> Render;
};

// A handler hooked on an event of the scene, whatever the event's type.
struct THandler {
  std::function<void(std::function<void()> AAction)> Arm;
  std::function<bool()> Ran;
  std::function<int()> Calls;
};

// Hooks a handler of AKind on AEvent; when AWhen is given, the armed action
// waits for a call for which it holds.
template <class E>
THandler Hooked(E& AEvent, THandlerKind AKind, std::function<bool()> AWhen = nullptr) {
  auto host = std::make_shared<THandlerHost<E>>();
  AEvent = host->Event(AKind);
  return {[host, AWhen](std::function<void()> AAction) {
            if (AWhen)
              host->Arm(std::move(AAction), [AWhen](auto&&...) { return AWhen(); });
            else
              host->Arm(std::move(AAction));
          },
          [host] { return host->Ran(); }, [host] { return host->Calls(); }};
}

// One road to an event: the handler hooked, and the call that fires it.
struct TCase {
  std::string Name;
  std::function<THandler(TScene&, THandlerKind)> Hook;
  std::function<void(TScene&, const TWorld&)> Run;
};

// Where the proxy stands: the control drawn through it is there.
inline constexpr Single ProxyX = 0.5f;

inline const std::vector<TCase>& Cases() {
  static const TVector3D ray{0, 0, 1, 0};
  static const auto frame = [](TScene& S, const TWorld& W) { W.Render(S); };
  // Each call changes the coordinate, so that a second one fires again.
  static const auto nextX = [](TScene& S, const TWorld&) { S.Control->Position()->SetX(S.Control->Position()->X() + 1); };
  static const std::vector<TCase> cases = {
      {"render", [](TScene& S, THandlerKind K) { return Hooked(S.Control->OnRender, K); }, frame},
      {"render through a proxy",
       [](TScene& S, THandlerKind K) {
         S.Proxy = TProxyObject::Create(S.Owner);
         S.Proxy->SetParent(S.Host);
         S.Proxy->Position()->SetX(ProxyX);
         S.Proxy->SetSourceObject(S.Control);
         // The call of the proxy's draw, not the control's own.
         return Hooked(S.Control->OnRender, K, [&S] { return S.Control->AbsolutePosition().X == ProxyX; });
       },
       frame},
      {"mouse down", [](TScene& S, THandlerKind K) { return Hooked(S.Control->OnMouseDown, K); },
       [](TScene& S, const TWorld&) { S.Control->MouseDown3D(TMouseButton::mbLeft, {}, 1, 2, ray, ray); }},
      {"mouse up", [](TScene& S, THandlerKind K) { return Hooked(S.Control->OnMouseUp, K); },
       [](TScene& S, const TWorld&) { S.Control->MouseUp3D(TMouseButton::mbLeft, {}, 1, 2, ray, ray); }},
      {"mouse move", [](TScene& S, THandlerKind K) { return Hooked(S.Control->OnMouseMove, K); },
       [](TScene& S, const TWorld&) { S.Control->MouseMove3D({}, 1, 2, ray, ray); }},
      {"wheel", [](TScene& S, THandlerKind K) { return Hooked(S.Control->OnMouseWheel, K); },
       [](TScene& S, const TWorld&) {
         bool handled = false;
         S.Control->MouseWheel3D({}, 120, handled);
       }},
      {"click", [](TScene& S, THandlerKind K) { return Hooked(S.Control->OnClick, K); },
       [](TScene& S, const TWorld&) { S.Control->Click(); }},
      {"double click", [](TScene& S, THandlerKind K) { return Hooked(S.Control->OnDblClick, K); },
       [](TScene& S, const TWorld&) { S.Control->DblClick(); }},
      {"key down", [](TScene& S, THandlerKind K) { return Hooked(S.Control->OnKeyDown, K); },
       [](TScene& S, const TWorld&) {
         Word key = 'A';
         char16_t keyChar = u'a';
         S.Control->KeyDown(key, keyChar, {});
       }},
      {"key up", [](TScene& S, THandlerKind K) { return Hooked(S.Control->OnKeyUp, K); },
       [](TScene& S, const TWorld&) {
         Word key = 'A';
         char16_t keyChar = u'a';
         S.Control->KeyUp(key, keyChar, {});
       }},
      // The control's position: the control owns it.
      {"position", [](TScene& S, THandlerKind K) { return Hooked(S.Control->Position()->OnChange, K); },
       [](TScene& S, const TWorld&) {
         const TPoint3D p = S.Control->Position()->Point();
         S.Control->Position()->SetPoint({p.X + 1, p.Y + 2, p.Z + 3});
       }},
      {"position x", [](TScene& S, THandlerKind K) { return Hooked(S.Control->Position()->OnChangeX, K); }, nextX},
      {"position y", [](TScene& S, THandlerKind K) { return Hooked(S.Control->Position()->OnChangeY, K); },
       [](TScene& S, const TWorld&) { S.Control->Position()->SetY(S.Control->Position()->Y() + 1); }},
      {"position z", [](TScene& S, THandlerKind K) { return Hooked(S.Control->Position()->OnChangeZ, K); },
       [](TScene& S, const TWorld&) { S.Control->Position()->SetZ(S.Control->Position()->Z() + 1); }},
      // A material source the control owns, whose material changes.
      {"material",
       [](TScene& S, THandlerKind K) {
         S.Material = TColorMaterialSource::Create(S.Control);
         return Hooked(S.Material->Material()->OnChange, K);
       },
       [](TScene& S, const TWorld&) { S.Material->SetColor(S.Material->Color() == claRed ? claBlue : claRed); }},
  };
  return cases;
}

// Runs ACase on ASubject in AWorld: for a handler of each kind, freeing the
// control, its group, its host, the owner (when not the host), and
// raising.
inline void Run(const TSubject& ASubject, const TCase& ACase, const TWorld& AWorld) {
  enum class TAnswer { FreeControl, FreeGroup, FreeHost, FreeOwner, Raise };
  static const char* const answers[] = {", frees the control, ", ", frees its group, ", ", frees the host, ",
                                        ", frees the owner, ", ", raises, "};
  for (TAnswer answer :
       {TAnswer::FreeControl, TAnswer::FreeGroup, TAnswer::FreeHost, TAnswer::FreeOwner, TAnswer::Raise})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
      SCOPED_TRACE(ASubject.ClassName + ", " + ACase.Name + answers[static_cast<int>(answer)] +
                   HandlerKindName(kind));
      TScene s;
      AWorld.Make(s, ASubject);
      if (answer == TAnswer::FreeOwner && s.Owner == s.Host) {
        s.Owner->Free();
        continue;
      }
      ASSERT_EQ(ASubject.ClassName, s.Control->ClassName());
      const TLifeWatch owner = s.Owner->Life(), host = s.Host->Life(), control = s.Control->Life();
      THandler handler = ACase.Hook(s, kind);
      switch (answer) {
        case TAnswer::FreeControl: handler.Arm([&] { s.Control->Free(); }); break;
        case TAnswer::FreeGroup: handler.Arm([&] { s.Group->Free(); }); break;
        case TAnswer::FreeHost: handler.Arm([&] { s.Host->Free(); }); break;
        case TAnswer::FreeOwner: handler.Arm([&] { s.Owner->Free(); }); break;
        case TAnswer::Raise: handler.Arm(RaiseHandler()); break;
      }
      bool raised = false;
      try {
        ACase.Run(s, AWorld);
      } catch (const EHandlerRaised&) {
        raised = true;
      }
      EXPECT_TRUE(handler.Ran());
      EXPECT_EQ(answer == TAnswer::Raise, raised);
      EXPECT_EQ(answer == TAnswer::Raise, control.Alive());
      if (!owner.Alive()) continue;
      if (host.Alive()) {
        // What stays goes on: the host draws its next frame, and after a
        // raise the same call reaches the handler again.
        const int calls = handler.Calls();
        if (answer == TAnswer::Raise) {
          EXPECT_NO_THROW(ACase.Run(s, AWorld));
          EXPECT_GT(handler.Calls(), calls);
        }
        EXPECT_NO_THROW(AWorld.Render(s));
      }
      s.Owner->Free();
    }
}

}  // namespace Control3DTable
