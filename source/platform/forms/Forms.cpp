/*
 * Lays out, paints and sends input to the controls of a form, and runs the form from its stored
 * text to its closing. Changes to a control lead to Realign or Repaint; repaints go up to the
 * form's AddUpdateRect, which requests or queues a paint, and PaintNow later walks down the tree
 * through PaintTree. Window events enter at the form, which picks the target control. Event
 * handlers may free controls, parents or the form itself, so much of the code here watches an
 * object's life across a call and leaves its members alone once it is gone. A registry under a
 * lock holds what the forms share.
 */
#include "platform/forms/Forms.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/objects/Filer.h"
#include "platform/objects/Timers.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Kept.h"
#include "platform/rtl/Log.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TPosition, "Korvane.Platform.Controls", [](TClassBuilder<TPosition>& B) {
  B.Property("X", &TPosition::X, &TPosition::SetX).Default(0.0f);
  B.Property("Y", &TPosition::Y, &TPosition::SetY).Default(0.0f);
})

KORVANE_IMPLEMENT_CLASS(TBounds, "Korvane.Platform.Controls", [](TClassBuilder<TBounds>& B) {
  B.Property("Left", &TBounds::Left, &TBounds::SetLeft).Default(0.0f);
  B.Property("Top", &TBounds::Top, &TBounds::SetTop).Default(0.0f);
  B.Property("Right", &TBounds::Right, &TBounds::SetRight).Default(0.0f);
  B.Property("Bottom", &TBounds::Bottom, &TBounds::SetBottom).Default(0.0f);
})

KORVANE_IMPLEMENT_CLASS(TControl, "Korvane.Platform.Controls", [](TClassBuilder<TControl>& B) {
  // The control creates and frees its position and margins objects itself, so they are published
  // without setters; values change through the objects' own properties.
  B.ReadOnly("Position", &TControl::Position);
  B.ReadOnly("Margins", &TControl::Margins);
  B.Property("Width", &TControl::Width, &TControl::SetWidth);
  B.Property("Height", &TControl::Height, &TControl::SetHeight);
  B.Property("Align", &TControl::Align, &TControl::SetAlign).Default(TAlignLayout::None);
  B.Property("Visible", &TControl::Visible, &TControl::SetVisible).Default(true);
  B.Property("Opacity", &TControl::Opacity, &TControl::SetOpacity).Default(1.0f);
  B.Property("Enabled", &TControl::Enabled, &TControl::SetEnabled).Default(true);
  B.Property("HitTest", &TControl::HitTest, &TControl::SetHitTest).Default(true);
  B.Property("ShowHint", &TControl::ShowHint, &TControl::SetShowHint).Default(false);
  B.Property("Hint", &TControl::Hint, &TControl::SetHint).Default("");
  // The events, stored as the names of the root's published methods.
  B.Property("OnClick", &TControl::OnClick, &TControl::OnClick);
  B.Property("OnMouseDown", &TControl::OnMouseDown, &TControl::OnMouseDown);
  B.Property("OnMouseMove", &TControl::OnMouseMove, &TControl::OnMouseMove);
  B.Property("OnMouseUp", &TControl::OnMouseUp, &TControl::OnMouseUp);
  B.Property("OnMouseWheel", &TControl::OnMouseWheel, &TControl::OnMouseWheel);
  B.Property("OnKeyDown", &TControl::OnKeyDown, &TControl::OnKeyDown);
  B.Property("OnKeyUp", &TControl::OnKeyUp, &TControl::OnKeyUp);
  B.Property("OnPaint", &TControl::OnPaint, &TControl::OnPaint);
  B.Property("OnResize", &TControl::OnResize, &TControl::OnResize);
})

KORVANE_IMPLEMENT_CLASS(TCustomForm, "Korvane.Platform.Forms", [](TClassBuilder<TCustomForm>& B) {
  B.template Implements<IScene>();
  B.Property("Caption", &TCustomForm::Caption, &TCustomForm::SetCaption).Default("");
  B.Property("ClientWidth", &TCustomForm::ClientWidth, &TCustomForm::SetClientWidth);
  B.Property("ClientHeight", &TCustomForm::ClientHeight, &TCustomForm::SetClientHeight);
  B.Property("Left", &TCustomForm::Left, &TCustomForm::SetLeft).Default(Integer{0});
  B.Property("Top", &TCustomForm::Top, &TCustomForm::SetTop).Default(Integer{0});
  B.Property("Fill", &TCustomForm::Fill, &TCustomForm::SetFill).Default(claWhite);
  B.Property("BorderStyle", &TCustomForm::BorderStyle, &TCustomForm::SetBorderStyle)
      .Default(TFmxFormBorderStyle::Sizeable);
  B.Property("Position", &TCustomForm::Position, &TCustomForm::SetPosition).Default(TFormPosition::DefaultPosOnly);
  B.Property("OnCreate", &TCustomForm::OnCreate, &TCustomForm::SetOnCreate);
  B.Property("OnDestroy", &TCustomForm::OnDestroy, &TCustomForm::SetOnDestroy);
})

KORVANE_IMPLEMENT_CLASS(TForm, "Korvane.Platform.Forms")

// Plain forms are read from stored forms in any program, as the framework's
// own classes are.
namespace {
struct TFormsRegistration {
  TFormsRegistration() { RegisterClasses({TForm::ClassInfo()}); }
  ~TFormsRegistration() { UnRegisterClasses({TForm::ClassInfo()}); }
} FormsRegistration;
}  // namespace

namespace {

// State shared by all forms, guarded by Lock. MainForm and Modal hold plain pointers that
// BeforeDestruction takes out. PendingReference carries a setter from CreateFormWith to the
// AfterConstruction of the next form.
struct TFormRegistry {
  std::mutex Lock;
  std::map<TClass, std::string> Resources;
  TCustomForm* MainForm = nullptr;
  std::vector<TCustomForm*> Modal;  // innermost last
  std::function<void(TCustomForm*)> PendingReference;
};
TFormRegistry& Registry() {
  // Allocated once and not destroyed, so code running during static destruction can still use it.
  static TFormRegistry* const registry = new TFormRegistry();
  return *registry;
}
// Not 0 while the next form constructed on this thread is to skip its stored text. The form's
// constructor takes the value and resets it.
thread_local int SkipFormResource = 0;

TMatrix Translation(Single AX, Single AY) { return TMatrix::CreateTranslation(AX, AY); }

}  // namespace

// ---- TPosition ----

void TPosition::SetPoint(const TPointF& AValue) {
  // An equal point raises no OnChange and so causes no repaint in the owning control.
  if (AValue == FPoint) return;
  FPoint = AValue;
  if (OnChange) OnChange(this);
}

// Goes through SetPoint, so copying a position raises OnChange like any other change.
void TPosition::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TPosition*>(ASource)) {
    SetPoint(source->FPoint);
    return;
  }
  inherited::Assign(ASource);
}

// ---- TBounds ----

void TBounds::SetRect(const TRectF& AValue) {
  if (AValue.Left == FRect.Left && AValue.Top == FRect.Top && AValue.Right == FRect.Right &&
      AValue.Bottom == FRect.Bottom)
    return;
  FRect = AValue;
  if (OnChange) OnChange(this);
}

void TBounds::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TBounds*>(ASource)) {
    SetRect(source->FRect);
    return;
  }
  inherited::Assign(ASource);
}

// ---- layout ----

bool AlignControls(TFmxObject* AParent, const TRectF& ARect) {
  // A child's OnResize may free the parent (and the children with it) or
  // other children: the walk goes over a copy, skips the children gone and
  // stops once the parent goes.
  const TLifeWatch parentLife = AParent->Life();
  std::vector<TKept<TControl>> children;
  for (TFmxObject* object : AParent->Children())
    if (auto* c = dynamic_cast<TControl*>(object)) children.emplace_back(c);
  // The area still free. Each docked control cuts its outer size off one side, and what is left
  // goes to the Client and Center controls.
  TRectF rest = ARect;
  // Places the control's outer rectangle (margins included); false once the
  // parent is gone.
  auto place = [&](TControl* AControl, Single AX, Single AY, Single AW, Single AH) {
    // In a slot of 100 by 30 at 0, 0 with margins of 5 all round, the control goes to 5, 5 with a
    // size of 90 by 20. Margins larger than the slot give a size of 0, not a negative one.
    const TRectF& m = AControl->Margins()->Rect();
    AControl->SetBounds(AX + m.Left, AY + m.Top, std::max(AW - m.Left - m.Right, 0.0f),
                        std::max(AH - m.Top - m.Bottom, 0.0f));
    // SetBounds can raise OnResize, hence the check after each placement. A false result travels
    // out through AlignControls and tells Realign to leave its own members alone.
    return parentLife.Alive();
  };
  auto outerWidth = [](TControl* AControl) {
    return AControl->Width() + AControl->Margins()->Left() + AControl->Margins()->Right();
  };
  auto outerHeight = [](TControl* AControl) {
    return AControl->Height() + AControl->Margins()->Top() + AControl->Margins()->Bottom();
  };
  // Serves up to four sides in one walk over the children in their order, so earlier children lie
  // nearer the edge. Two Top controls of heights 20 and 30 in an area starting at 0 go to 0 and
  // 20, and the rest starts at 50. None as a parameter switches a side off; this works because
  // children aligned None are skipped before the comparisons.
  auto pass = [&](TAlignLayout ATop, TAlignLayout ABottom, TAlignLayout ALeft, TAlignLayout ARight) {
    for (TControl* c : children) {
      if (!c || !c->Visible()) continue;
      const TAlignLayout align = c->Align();
      if (align == TAlignLayout::None) continue;
      if (align == ATop) {
        // Read before place, whose handlers may free or resize the control; the rest then shrinks
        // by the size that was actually laid out.
        const Single h = outerHeight(c);
        if (!place(c, rest.Left, rest.Top, rest.Width(), h)) return false;
        rest.Top += h;
      } else if (align == ABottom) {
        const Single h = outerHeight(c);
        if (!place(c, rest.Left, rest.Bottom - h, rest.Width(), h)) return false;
        rest.Bottom -= h;
      } else if (align == ALeft) {
        const Single w = outerWidth(c);
        if (!place(c, rest.Left, rest.Top, w, rest.Height())) return false;
        rest.Left += w;
      } else if (align == ARight) {
        const Single w = outerWidth(c);
        if (!place(c, rest.Right - w, rest.Top, w, rest.Height())) return false;
        rest.Right -= w;
      }
    }
    return true;
  };
  constexpr TAlignLayout none = TAlignLayout::None;
  // Edges first, the outermost kinds before the others, then what fills the rest.
  if (!pass(TAlignLayout::MostTop, TAlignLayout::MostBottom, none, none) ||
      !pass(none, none, TAlignLayout::MostLeft, TAlignLayout::MostRight) ||
      !pass(TAlignLayout::Top, TAlignLayout::Bottom, none, none) ||
      !pass(none, none, TAlignLayout::Left, TAlignLayout::Right))
    return false;
  // The rest is final here. Client controls each get all of it, so several of them overlap;
  // Contents ignores the docked controls and covers the whole of ARect.
  for (TControl* c : children) {
    if (!c || !c->Visible()) continue;
    switch (c->Align()) {
      case TAlignLayout::Client:
        if (!place(c, rest.Left, rest.Top, rest.Width(), rest.Height())) return false;
        break;
      case TAlignLayout::Contents:
        if (!place(c, ARect.Left, ARect.Top, ARect.Width(), ARect.Height())) return false;
        break;
      case TAlignLayout::Center: {
        const Single w = outerWidth(c), h = outerHeight(c);
        // Keeps the control's own size. In a rest 100 wide starting at 10, an outer width of 40
        // goes to 10 + (100 - 40) / 2 = 40. A control larger than the rest sticks out equally on
        // both sides.
        if (!place(c, rest.Left + (rest.Width() - w) / 2, rest.Top + (rest.Height() - h) / 2, w, h)) return false;
        break;
      }
      default: break;
    }
  }
  return true;
}

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TFmxObject(AOwner) {}

void TControl::Construct() {
  inherited::Construct();
  FPosition = TPosition::Create();
  FPosition->OnChange = TNotifyEvent(this, &TControl::PositionChanged);
  FMargins = TBounds::Create();
  FMargins->OnChange = TNotifyEvent(this, &TControl::MarginsChanged);
}

TControl::~TControl() {
  if (FPosition) FPosition->Free();
  if (FMargins) FMargins->Free();
  if (FEffectBitmap) FEffectBitmap->Free();
}

void TControl::PositionChanged(TObject*) {
  // Repainting the parent as a whole takes in both the old and the new place of the control within
  // it.
  if (auto* parent = ParentControl()) parent->Repaint();
  else if (IScene* scene = Scene()) scene->AddUpdateRect(AbsoluteRect());
}

void TControl::MarginsChanged(TObject*) {
  // AlignControls skips controls aligned None, so their margins don't affect the layout.
  if (FAlign != TAlignLayout::None) RealignParent();
}

// Climbs to the topmost parent. The result is null for a control without a parent or under a root
// that is not a form.
TCustomForm* TControl::ParentForm() const {
  TFmxObject* root = Parent();
  while (root && root->Parent()) root = root->Parent();
  return dynamic_cast<TCustomForm*>(root);
}

void TControl::Click() {
  if (FEnabled && OnClick) OnClick(this);
}

// Changes position and size in one step: both are stored, then a new size raises OnResize and lays
// out the children, and one repaint ends it. AlignControls places each child through this method.
void TControl::SetBounds(Single AX, Single AY, Single AWidth, Single AHeight) {
  AWidth = std::max(AWidth, 0.0f);
  AHeight = std::max(AHeight, 0.0f);
  // std::max returns its first argument when that is NaN, so NaN gets past the lines above. Kept
  // as a size, it would differ from itself and count as a change at each call.
  if (!(AWidth == AWidth)) AWidth = 0;  // NaN
  if (!(AHeight == AHeight)) AHeight = 0;
  const bool sized = AWidth != FWidth || AHeight != FHeight;
  const bool moved = AX != FPosition->X() || AY != FPosition->Y();
  // Stops a repeated layout from raising OnResize again for controls that are already in place.
  if (!sized && !moved) return;
  if (moved) {
    // One repaint for both changes: the position's own handler is held off.
    const TNotifyEvent handler = FPosition->OnChange;
    FPosition->OnChange = {};
    FPosition->SetPoint({AX, AY});
    FPosition->OnChange = handler;
  }
  // Stored before Resize runs, so the handler sees the new size.
  FWidth = AWidth;
  FHeight = AHeight;
  if (sized) {
    // OnResize may free the control, its parent or its owner.
    if (!Fire([&] { Resize(); }, this)) return;
    // Placing the children raises their OnResize handlers, which may free this control as well, so
    // its life is watched a second time.
    const TLifeWatch life = Life();
    Realign();
    if (!life.Alive()) return;
  }
  if (auto* parent = ParentControl()) parent->Repaint();
  else Repaint();
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::SetAlign(TAlignLayout AValue) {
  if (AValue == FAlign) return;
  FAlign = AValue;
  RealignParent();
}

void TControl::RealignParent() {
  if (auto* parent = ParentControl()) parent->Realign();
  else if (auto* form = dynamic_cast<TCustomForm*>(Parent())) form->Realign();
}

// Lays out the children again. FRealigning turns away nested calls, which arise when a child's
// handler changes an alignment or visibility and comes back through RealignParent. Nothing happens
// during loading; Loaded makes up for it.
void TControl::Realign() {
  if (FRealigning || ComponentState().Contains(csLoading) || ComponentState().Contains(csDestroying)) return;
  FRealigning = true;
  const TLifeWatch life = Life();
  try {
    // False means this control was freed during the layout, so even the flag must not be reset.
    if (!AlignControls(this, LocalRect())) return;
  } catch (...) {
    if (life.Alive()) FRealigning = false;
    throw;
  }
  FRealigning = false;
}

void TControl::Loaded() {
  inherited::Loaded();
  Realign();
}

void TControl::SetVisible(bool AValue) {
  if (AValue == FVisible) return;
  // Has to come before FVisible changes, because Repaint does nothing for a hidden control. The
  // Repaint at the end serves the opposite case, a control being shown.
  if (!AValue) Repaint();  // the area it leaves
  FVisible = AValue;
  // AlignControls passes over hidden controls, so the siblings take up the space or give it back.
  if (FAlign != TAlignLayout::None) RealignParent();
  Repaint();
}

// Asks the control and its chain of parent controls; the form's own visibility plays no part.
bool TControl::ParentedVisible() const {
  for (const TControl* c = this; c; c = c->ParentControl())
    if (!c->FVisible) return false;
  return true;
}

void TControl::SetOpacity(Single AValue) {
  AValue = std::clamp(AValue, 0.0f, 1.0f);
  if (AValue == FOpacity) return;
  FOpacity = AValue;
  Repaint();
}

// Multiplies the opacities up the chain of parent controls: 0.5 inside a parent of 0.5 gives 0.25.
Single TControl::AbsoluteOpacity() const {
  Single result = FOpacity;
  for (const TControl* c = ParentControl(); c; c = c->ParentControl()) result *= c->FOpacity;
  return result;
}

TControl* TControl::ParentControl() const { return dynamic_cast<TControl*>(Parent()); }

IScene* TControl::Scene() const {
  TFmxObject* root = Parent();
  while (root && root->Parent()) root = root->Parent();
  return root ? dynamic_cast<IScene*>(root) : nullptr;
}

TCanvas* TControl::Canvas() const {
  // While the control paints itself, the canvas given to PaintTree comes first. Code that asks for
  // Canvas during PaintTo therefore draws on the target and not on the form.
  if (FTempCanvas) return FTempCanvas;
  IScene* scene = Scene();
  return scene ? scene->GetCanvas() : nullptr;
}

// Adds up the positions of the control and its parent controls, so 10, 5 inside a parent at 20, 30
// gives 30, 35. The result is a pure translation, which is why LocalToAbsolute and AbsoluteToLocal
// get by with adding or subtracting m31 and m32.
TMatrix TControl::AbsoluteMatrix() const {
  Single x = 0, y = 0;
  for (const TControl* c = this; c; c = c->ParentControl()) {
    x += c->FPosition->X();
    y += c->FPosition->Y();
  }
  return Translation(x, y);
}

TPointF TControl::LocalToAbsolute(const TPointF& APoint) const {
  const TMatrix m = AbsoluteMatrix();
  return {APoint.X + m.m31, APoint.Y + m.m32};
}

TPointF TControl::AbsoluteToLocal(const TPointF& APoint) const {
  const TMatrix m = AbsoluteMatrix();
  return {APoint.X - m.m31, APoint.Y - m.m32};
}

TRectF TControl::AbsoluteRect() const {
  const TPointF origin = LocalToAbsolute({0, 0});
  return TRectF::Create(origin, FWidth, FHeight);
}

void TControl::InvalidateRect(const TRectF& ARect) {
  if (IsUpdating() || !ParentedVisible() || ComponentState().Contains(csDestroying)) return;
  IScene* scene = Scene();
  if (!scene) return;
  const TPointF a = LocalToAbsolute(ARect.TopLeft());
  scene->AddUpdateRect(TRectF::Create(a, ARect.Width(), ARect.Height()));
}

// Requests made during an update, while hidden or during destruction are dropped, not remembered.
// EndUpdate therefore repaints by itself.
void TControl::Repaint() {
  if (IsUpdating() || !ParentedVisible() || ComponentState().Contains(csDestroying)) return;
  if (IScene* scene = Scene()) scene->AddUpdateRect(UpdateRect());
}

void TControl::EndUpdate() {
  const bool wasUpdating = IsUpdating();
  inherited::EndUpdate();
  // Repaints only in the call that ends the updating state, so nested updates give one repaint and
  // a call without an update gives none.
  if (wasUpdating && !IsUpdating()) Repaint();
}

void TControl::UpdateEffects() {
  FreeAndNil(FEffectBitmap);
  Repaint();
}

// Paints the control and then its children in list order, so later children lie on top. ABase is
// the matrix of the parent, and each child gets this control's matrix as its base. FTempCanvas and
// the changed canvas state last only for the control's own painting; both are put back before the
// children's turn.
void TControl::PaintTree(TCanvas* ACanvas, const TMatrix& ABase) {
  if (!FVisible || !ACanvas) return;
  const TMatrix matrix = Translation(FPosition->X(), FPosition->Y()) * ABase;
  const TCanvasSaveState saved = ACanvas->SaveState();
  TCanvas* previous = FTempCanvas;
  FTempCanvas = ACanvas;
  // A handler may free this control (or the form, with the canvas):
  // nothing of either is touched then.
  const TLifeWatch life = Life(), canvas = ACanvas->Life();
  try {
    ACanvas->SetMatrix(matrix);
    Paint();
    // The canvas may outlive the control. Its state is then restored, but FTempCanvas belongs to
    // the freed control and is left alone.
    if (!life.Alive()) {
      if (canvas.Alive()) ACanvas->RestoreState(saved);
      return;
    }
    if (!Fire(OnPaint, this, this, ACanvas, LocalRect())) return;
  } catch (...) {
    if (life.Alive()) FTempCanvas = previous;
    if (canvas.Alive()) ACanvas->RestoreState(saved);
    throw;
  }
  FTempCanvas = previous;
  // The handler may also have made the form's canvas anew (its window).
  if (!canvas.Alive()) return;
  ACanvas->RestoreState(saved);
  // A copy that notices freed controls, since a child's paint handler may change the list during
  // the walk.
  std::vector<TKept<TControl>> children;
  for (TFmxObject* child : Children())
    if (auto* control = dynamic_cast<TControl*>(child)) children.emplace_back(control);
  for (TControl* control : children) {
    if (!life.Alive() || !canvas.Alive()) return;
    if (control) control->PaintTree(ACanvas, matrix);
  }
}

void TControl::PaintTo(TCanvas* ACanvas, const TRectF& ARect) {
  if (!ACanvas) return;
  // A control of 200 by 100 painted into 100 by 100 is scaled by 0.5 across and 1 down. A side of
  // size 0 uses the factor 1 to avoid a division by zero.
  const Single sx = FWidth > 0 ? ARect.Width() / FWidth : 1;
  const Single sy = FHeight > 0 ? ARect.Height() / FHeight : 1;
  // The control's own position is undone: its local rectangle lands on ARect.
  const TMatrix base = Translation(-FPosition->X(), -FPosition->Y()) * TMatrix::CreateScaling(sx, sy) *
                       Translation(ARect.Left, ARect.Top);
  const bool visible = FVisible;
  // PaintTree skips hidden controls, so the flag is forced on for this call. It is set directly
  // because SetVisible would also start a layout and a repaint.
  FVisible = true;
  // What it paints may free this control.
  const TLifeWatch life = Life();
  try {
    PaintTree(ACanvas, base);
  } catch (...) {
    if (life.Alive()) FVisible = visible;
    throw;
  }
  if (life.Alive()) FVisible = visible;
}

bool TControl::PointInObject(const TPointF& APoint) const {
  const TPointF p = AbsoluteToLocal(APoint);
  // The right and bottom edges don't belong to the control: with a width of 100, X = 99.5 is
  // inside and X = 100 is not. A point on the border between two touching controls thus hits just
  // one of them.
  return p.X >= 0 && p.Y >= 0 && p.X < FWidth && p.Y < FHeight;
}

// Tries the children from last to first, the reverse of the painting order, so the topmost control
// wins. A hidden or disabled control shuts out its whole subtree. Children are asked even when the
// point lies outside this control, as they may extend beyond it.
TControl* TControl::ObjectAtPoint(const TPointF& APoint) {
  if (!FVisible || !FEnabled) return nullptr;
  const auto& children = Children();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (auto* control = dynamic_cast<TControl*>(*it))
      if (TControl* hit = control->ObjectAtPoint(APoint)) return hit;
  return CheckHitTest(FHitTest) && PointInObject(APoint) ? this : nullptr;
}

void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) {
  if (OnMouseDown) OnMouseDown(this, AButton, AShift, AX, AY);
}
void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) {
  if (OnMouseUp) OnMouseUp(this, AButton, AShift, AX, AY);
}
void TControl::MouseMove(TShiftState AShift, Single AX, Single AY) {
  if (OnMouseMove) OnMouseMove(this, AShift, AX, AY);
}
void TControl::MouseWheel(TShiftState AShift, Integer AWheelDelta, bool& AHandled) {
  if (OnMouseWheel) OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}
void TControl::KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (OnKeyDown) OnKeyDown(this, AKey, AKeyChar, AShift);
}
void TControl::KeyUp(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (OnKeyUp) OnKeyUp(this, AKey, AKeyChar, AShift);
}

void TControl::DoAddObject(TFmxObject* AObject) {
  inherited::DoAddObject(AObject);
  if (auto* control = dynamic_cast<TControl*>(AObject)) {
    // Comes after the inherited call, so that the layout already finds the new child among the
    // children.
    if (control->Align() != TAlignLayout::None) Realign();
    control->Repaint();
  }
}

void TControl::DoRemoveObject(TFmxObject* AObject) {
  auto* control = dynamic_cast<TControl*>(AObject);
  // Asked for before the removal, while the control can still reach the scene through its parents.
  // The new layout waits until the child has been removed.
  if (control) control->Repaint();
  inherited::DoRemoveObject(AObject);
  if (control && control->Align() != TAlignLayout::None) Realign();
}

void TControl::ParentChanged() {
  inherited::ParentChanged();
  Repaint();
}

// ---- TCustomForm ----

TCustomForm::TSkipFormResource::TSkipFormResource() : FSaved(SkipFormResource) { SkipFormResource = 1; }
// Puts back the value found on entry, so guards can be nested and a flag that no form took doesn't
// linger.
TCustomForm::TSkipFormResource::~TSkipFormResource() { SkipFormResource = FSaved; }

TCustomForm::TCustomForm(TComponent* AOwner) : TFmxObject(AOwner), FReadResource(SkipFormResource == 0) {
  // Forms made inside this one's construction read their own stored forms.
  SkipFormResource = 0;
}

// The order matters: the caller's reference is set first, then the stored form is read, and
// OnCreate comes last. Handlers that run during loading or creation can thus already use the
// reference.
void TCustomForm::AfterConstruction() {
  inherited::AfterConstruction();
  TFormRegistry& registry = Registry();
  std::function<void(TCustomForm*)> setReference;
  {
    std::lock_guard<std::mutex> lock(registry.Lock);
    // Swapping takes the setter out of the registry, so a form made while this one loads can't
    // receive it. It is called after the lock is released.
    setReference.swap(registry.PendingReference);
  }
  if (setReference) setReference(this);
  if (FReadResource) {
    if (const std::string* text = FindFormResource(ClassType())) {
      TReader reader(*text);
      if (!reader.ReadRootComponent(this)) return;
    }
  }
  DoCreate();
}

void TCustomForm::DoCreate() {
  if (!FOnCreate) return;
  // A failing OnCreate is reported like any other event's failure; the form
  // is made by then and lives on (unless the handler freed it).
  const TLifeWatch life = Life();
  try {
    FOnCreate(this);
  } catch (...) {
    Application->HandleException(life.Alive() ? this : nullptr);
  }
}

// OnDestroy runs first, while the form still has its controls. After that the registry forgets the
// form, so MainForm and ActiveModalForm no longer return it.
void TCustomForm::BeforeDestruction() {
  if (FOnDestroy) FOnDestroy(this);
  {
    TFormRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.Lock);
    if (registry.MainForm == this) registry.MainForm = nullptr;
    std::erase(registry.Modal, this);
  }
  // A modal loop running for this form ends without touching it again.
  if (FModalFlag) *FModalFlag = true;
  FModalFlag = nullptr;
  inherited::BeforeDestruction();
}

TCustomForm::~TCustomForm() {
  // The controls go first, while the canvas and window they paint on live.
  DeleteChildren();
  // The canvas goes before the bitmap or window it was created on.
  if (FCanvas) FCanvas->Free();
  if (FBuffer) FBuffer->Free();
  if (FWindow) FWindow->Free();
}

void TCustomForm::SetCaption(const std::string& AValue) {
  FCaption = AValue;
  if (FWindow) FWindow->SetCaption(AValue);
}

void TCustomForm::SetFill(TAlphaColor AValue) {
  if (AValue == FFill) return;
  FFill = AValue;
  Invalidate();
}

// Serves both the program and the window's own resize events. Sizes below 1 become 1. The children
// are laid out even if the size is the same, but OnResize and the repaint need a real change.
void TCustomForm::SetClientSize(Integer AWidth, Integer AHeight) {
  AWidth = std::max(AWidth, 1);
  AHeight = std::max(AHeight, 1);
  const bool changed = AWidth != FClientWidth || AHeight != FClientHeight;
  FClientWidth = AWidth;
  FClientHeight = AHeight;
  // A size the window already has is not sent back to it, which keeps a call from WindowResized
  // from going round in a circle.
  if (FWindow && (FWindow->ClientWidth() != AWidth || FWindow->ClientHeight() != AHeight))
    FWindow->SetClientSize(AWidth, AHeight);
  const TLifeWatch life = Life();
  Realign();
  if (!life.Alive()) return;
  // Comes after Realign, so the handler finds the controls in their new places. Fire returns false
  // if the handler freed the form, and Invalidate is then left out.
  if (changed && Fire(OnResize, this, this)) Invalidate();
}

void TCustomForm::Realign() {
  if (ComponentState().Contains(csLoading) || ComponentState().Contains(csDestroying)) return;
  AlignControls(this, TRectF::Create(0, 0, static_cast<Single>(FClientWidth), static_cast<Single>(FClientHeight)));
}

void TCustomForm::Loaded() {
  inherited::Loaded();
  // Does the layout that Realign refused while the form was loading.
  Realign();
}

void TCustomForm::DoAddObject(TFmxObject* AObject) {
  inherited::DoAddObject(AObject);
  if (auto* control = dynamic_cast<TControl*>(AObject)) {
    if (control->Align() != TAlignLayout::None) Realign();
    Invalidate();
  }
}

// Creates the window on first use. The result can still be null, without a display or during
// destruction, so callers have to check it.
TWindowHandle* TCustomForm::Handle() {
  if (!FWindow) CreateWindow();
  return FWindow;
}

void TCustomForm::CreateWindow() {
  if (FWindow || ComponentState().Contains(csDestroying) || !TWindowHandle::DisplayAvailable()) return;
  FWindow = TWindowHandle::Create(FCaption, FClientWidth, FClientHeight);
  FWindow->OnPaint = [this](TWindowHandle*) { PaintNow(); };
  FWindow->OnResize = TWindowResizeEvent(this, &TCustomForm::WindowResized);
  FWindow->OnCloseQuery = [this](TWindowHandle*, bool& ACanClose) {
    // The form decides (and hides or frees itself); the native window is not
    // destroyed under it.
    ACanClose = false;
    // Queued, because Close may free the form and its window, which must not happen inside the
    // window's own event.
    TThread::ForceQueue(nullptr, this, [this] { Close(); });
  };
  FWindow->OnMouseDown = [this](TWindowHandle*, TMouseButton B, TShiftState S, Single X, Single Y) { MouseDown(B, S, X, Y); };
  FWindow->OnMouseUp = [this](TWindowHandle*, TMouseButton B, TShiftState S, Single X, Single Y) { MouseUp(B, S, X, Y); };
  FWindow->OnMouseMove = [this](TWindowHandle*, TShiftState S, Single X, Single Y) { MouseMove(S, X, Y); };
  FWindow->OnMouseWheel = [this](TWindowHandle*, TShiftState S, Integer D, Single X, Single Y) { MouseWheel(S, D, X, Y); };
  // KeyDown takes the key by reference. It gets this call's own copies, so changes made by the
  // handlers end here and don't reach the window.
  FWindow->OnKeyDown = [this](TWindowHandle*, Word K, char16_t C, TShiftState S) { KeyDown(K, C, S); };
  FWindow->OnKeyUp = [this](TWindowHandle*, Word K, char16_t C, TShiftState S) { KeyUp(K, C, S); };
  // A canvas made before the window drew into a bitmap: it is replaced.
  FreeAndNil(FCanvas);
  FreeAndNil(FBuffer);
  ApplyWindowStyle();
  // Covers a form that became visible before it had a window.
  if (FVisible) {
    PlaceByPosition();
    FWindow->Show();
  }
}

void TCustomForm::GetChildren(const TGetChildProc& AProc, TComponent* ARoot) {
  inherited::GetChildren(AProc, ARoot);
  if (ARoot != this) return;
  // Components that the form owns but that have no parent are reported here, and only when the
  // form itself is the root.
  for (int i = 0; i < ComponentCount(); ++i)
    if (TComponent* owned = Components(i); !owned->HasParent()) AProc(owned);
}

void TCustomForm::ApplyWindowStyle() {
  if (!FWindow) return;
  // Two separate traits come out of one style: SizeToolWin is both resizable and a tool window,
  // while a style named in neither line has neither trait.
  const bool resizable = FBorderStyle == TFmxFormBorderStyle::Sizeable || FBorderStyle == TFmxFormBorderStyle::SizeToolWin;
  const bool tool = FBorderStyle == TFmxFormBorderStyle::ToolWindow || FBorderStyle == TFmxFormBorderStyle::SizeToolWin;
  FWindow->SetStyle(resizable, tool, FBorderIcons.Contains(TBorderIcon::biSystemMenu),
                    FBorderIcons.Contains(TBorderIcon::biMinimize), FBorderIcons.Contains(TBorderIcon::biMaximize));
}

void TCustomForm::SetBorderStyle(TFmxFormBorderStyle AValue) {
  if (AValue == FBorderStyle) return;
  FBorderStyle = AValue;
  ApplyWindowStyle();
}

void TCustomForm::SetBorderIcons(TBorderIcons AValue) {
  if (AValue == FBorderIcons) return;
  FBorderIcons = AValue;
  ApplyWindowStyle();
}

// Acts only for the two centred kinds; the others keep FLeft and FTop as they are. On a screen
// 1920 wide, a form of 800 gets a left of (1920 - 800) / 2 = 560.
void TCustomForm::PlaceByPosition() {
  if (FPosition != TFormPosition::ScreenCenter && FPosition != TFormPosition::DesktopCenter) return;
  const TSize screen = TWindowHandle::ScreenSize();
  if (screen.cx <= 0 || screen.cy <= 0) return;
  FLeft = (screen.cx - FClientWidth) / 2;
  FTop = (screen.cy - FClientHeight) / 2;
  if (FWindow) FWindow->SetPosition(FLeft, FTop);
}

void TCustomForm::BringToFront() {
  if (FWindow) FWindow->BringToFront();
}

void TCustomForm::WindowResized(TWindowHandle*, Integer AWidth, Integer AHeight) {
  SetClientSize(AWidth, AHeight);
}

// Draws on the window if there is one, else into a bitmap of the client size. CreateWindow drops
// both canvas and bitmap, so a pointer from here must not be kept across calls that may create the
// window.
TCanvas* TCustomForm::Canvas() {
  if (!FCanvas) {
    if (FWindow) {
      FCanvas = TCanvas::Create(FWindow);
    } else {
      FBuffer = TBitmap::Create(FClientWidth, FClientHeight);
      FCanvas = TCanvas::Create(FBuffer);
    }
  }
  // The bitmap follows the form's size when it is next asked for, but not inside a scene, while it
  // is being drawn on.
  if (FBuffer && (FBuffer->Width() != FClientWidth || FBuffer->Height() != FClientHeight) &&
      FCanvas->BeginSceneCount() == 0)
    FBuffer->SetSize(FClientWidth, FClientHeight);
  return FCanvas;
}

void TCustomForm::SetVisible(bool AValue) {
  if (AValue == FVisible) return;
  FVisible = AValue;
  if (AValue) {
    PlaceByPosition();
    // Without a display there is no window and this step is skipped; the form still counts as
    // visible and paints into its bitmap.
    if (TWindowHandle* window = Handle()) window->Show();
    Invalidate();
    if (OnShow) OnShow(this);
  } else if (FWindow) {
    FWindow->Hide();
  }
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  // A modal form is not closed here. The result is set, and the loop in ShowModal does the closing
  // through CloseModal. A result that is already set stays.
  if (FModalFlag) {
    if (FModalResult == mrNone) FModalResult = mrCancel;
    return;
  }
  const TLifeWatch life = Life();
  if (!CloseQuery() || !life.Alive()) return;
  // Hiding is the default; OnClose may change the action through its reference.
  TCloseAction action = TCloseAction::caHide;
  if (!Fire(OnClose, this, this, action)) return;
  if (action == TCloseAction::caNone) return;
  // Closing the main form ends the application even if the form is only hidden. An action of
  // caNone has returned before this.
  if (MainForm() == this) Application->Terminate();
  if (action == TCloseAction::caFree)
    Release();
  else
    Hide();
}

// Lets CloseQuery and OnClose decide whether the modal result stands. If either refuses, the
// action is caNone and the result goes back to mrNone, which keeps the loop in ShowModal running.
void TCustomForm::CloseModal() {
  TCloseAction action = TCloseAction::caNone;
  const TLifeWatch life = Life();
  const bool canClose = CloseQuery();
  if (!life.Alive()) return;
  if (canClose) {
    action = TCloseAction::caHide;
    if (!Fire(OnClose, this, this, action)) return;
  }
  // Release only queues the freeing, so ShowModal can still read the result and hide the form.
  if (action == TCloseAction::caNone) FModalResult = mrNone;
  else if (action == TCloseAction::caFree) Release();
}

// Holds the caller until the form has a result, running the message loop itself meanwhile. The
// variable freed lives in this call, and BeforeDestruction sets it through FModalFlag. From then
// on no member may be touched, so freed is tested again after the calls that run handlers.
TModalResult TCustomForm::ShowModal() {
  if (!IsMainThread()) throw EThread("ShowModal called outside the main thread");
  // A flag already set means that this form is inside another ShowModal; a second loop would
  // overwrite the pointer of the first.
  if (FModalFlag) throw EInvalidOpException("Cannot make a visible window modal");
  bool freed = false;
  FModalFlag = &freed;
  FModalResult = mrNone;
  TFormRegistry& registry = Registry();
  {
    std::lock_guard<std::mutex> lock(registry.Lock);
    registry.Modal.push_back(this);
  }
  // Undoes the registration on the normal way out and after an exception. If the form was freed,
  // BeforeDestruction has already removed it from the modal list.
  auto leave = [&] {
    if (freed) return;
    FModalFlag = nullptr;
    std::lock_guard<std::mutex> lock(registry.Lock);
    std::erase(registry.Modal, this);
  };
  // The answer for a form that was freed during its loop.
  TModalResult result = mrCancel;
  try {
    Show();
    if (!freed) BringToFront();
    while (!freed) {
      // Skipped if a handler set a result during Show; the loop then goes straight to closing.
      if (FModalResult == mrNone) Application->ProcessMessages();
      if (freed) break;
      if (Application->Terminated()) {
        FModalResult = mrCancel;
        break;
      }
      if (FModalResult != mrNone) {
        CloseModal();
        if (freed) break;
        // CloseModal may have reset the result, in which case the form stays open and the loop
        // goes on.
        if (FModalResult != mrNone) break;
      }
      // Sleep until a call arrives, the next timer is due, or (with windows
      // open) the next look at their events.
      int timeout = 100;
      // With a timer due in 30 ms and no window, the wait is 30 ms. An overdue timer gives 0, and
      // the wait below is left out. Without a timer it stays at 100 ms, and an open window cuts it
      // to 10.
      if (auto due = Detail::NextTimerDue())
        timeout = static_cast<int>(std::clamp<Int64>(*due - static_cast<Int64>(GetTickCount64()), 0, timeout));
      if (OpenWindowCount() > 0) timeout = std::min(timeout, 10);
      if (timeout > 0) Detail::ProcessQueue(timeout, [] { Application->HandleException(Application.Get()); });
    }
    if (!freed) {
      result = FModalResult;
      Hide();
    }
  } catch (...) {
    leave();
    throw;
  }
  leave();
  return result;
}

// The freeing is queued, so a form can be released from within its own handlers, which return
// before it goes.
void TCustomForm::Release() {
  TThread::ForceQueue(nullptr, this, [this] { Free(); });
}

void TCustomForm::Invalidate() {
  AddUpdateRect(TRectF::Create(0, 0, static_cast<Single>(FClientWidth), static_cast<Single>(FClientHeight)));
}

// With a window, collects the area to paint and asks the window for a paint. Without one, queues a
// single call of PaintNow. Requests during loading or destruction are dropped.
void TCustomForm::AddUpdateRect(const TRectF& ARect) {
  if (ComponentState().Contains(csDestroying) || ComponentState().Contains(csLoading)) return;
  if (FWindow) {
    // With no paint pending, the stored rectangle is out of date and is replaced, not extended.
    if (!FWindow->PaintRequested()) {
      FUpdateRect = ARect;
    } else {
      // Keeps one rectangle around both areas: 0, 0 to 10, 10 joined with 20, 20 to 30, 30 becomes
      // 0, 0 to 30, 30, with the space between included.
      FUpdateRect = TRectF::Create(std::min(FUpdateRect.Left, ARect.Left), std::min(FUpdateRect.Top, ARect.Top),
                                   std::max(FUpdateRect.Right, ARect.Right), std::max(FUpdateRect.Bottom, ARect.Bottom));
    }
    FWindow->Invalidate();
    return;
  }
  // One queued paint serves all requests made until it runs. The rectangle isn't needed, as
  // PaintNow paints the whole form.
  if (FPaintQueued) return;
  FPaintQueued = true;
  TThread::ForceQueue(nullptr, this, [this] {
    // Reset before painting, so that a repaint asked for by a paint handler queues a new paint and
    // isn't lost.
    FPaintQueued = false;
    // Reported here, whoever runs the queue: a host calling CheckSynchronize
    // gets other queued calls' exceptions, not the paint's. A handler may
    // have freed the form before raising.
    const TLifeWatch life = Life();
    try {
      PaintNow();
    } catch (...) {
      Application->HandleException(life.Alive() ? this : nullptr);
    }
  });
}

void TCustomForm::ValidateRect(const TRectF& AArea) {
  if (!FWindow || !FWindow->PaintRequested()) return;
  // The pending paint is called off only if AArea encloses the whole collected rectangle. Partial
  // cover leaves all of it pending.
  if (FUpdateRect.Left >= AArea.Left && FUpdateRect.Top >= AArea.Top && FUpdateRect.Right <= AArea.Right &&
      FUpdateRect.Bottom <= AArea.Bottom)
    FWindow->Validate();
}

// Clears the whole canvas and paints every top-level control, whatever FUpdateRect holds.
// FPaintCount counts only the paints that ran to the end.
void TCustomForm::PaintNow() {
  if (ComponentState().Contains(csDestroying)) return;
  TCanvas* canvas = Canvas();
  if (!canvas->BeginScene()) return;
  // A control's paint handler may free controls, or the form, or make the
  // form's canvas anew (by making its window).
  const TLives painting(this, canvas);
  try {
    canvas->SetMatrix(TMatrix::Identity());
    canvas->Clear(FFill);
    std::vector<TKept<TControl>> controls;
    for (TFmxObject* child : Children())
      if (auto* control = dynamic_cast<TControl*>(child)) controls.emplace_back(control);
    for (TControl* control : controls) {
      if (!painting.Alive()) return;
      if (control) control->PaintTree(canvas, TMatrix::Identity());
    }
  } catch (...) {
    // The scene begun above has to be ended after a failure too, unless the form or the canvas has
    // gone.
    if (painting.Alive()) canvas->EndScene();
    throw;
  }
  if (!painting.Alive()) return;
  canvas->EndScene();
  ++FPaintCount;
}

TControl* TCustomForm::ObjectAtPoint(const TPointF& APoint) {
  const auto& children = Children();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (auto* control = dynamic_cast<TControl*>(*it))
      if (TControl* hit = control->ObjectAtPoint(APoint)) return hit;
  return nullptr;
}

void TCustomForm::MouseDown(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) {
  // A control that captured the mouse gets the event even when the point lies outside it.
  TControl* target = FCaptured ? FCaptured : ObjectAtPoint({AX, AY});
  if (!target) return;
  // The control may belong to another owner (a group box) or to none: the
  // form asks to hear when it goes, whoever frees it.
  FreeNotification(target);
  // These fields are set before the control's handler runs. If the handler frees the control,
  // Notification finds it in them and clears them.
  FFocused = target;
  if (AButton == TMouseButton::mbLeft) FPressed = target;
  if (target->AutoCapture()) FCaptured = target;
  const TPointF p = target->AbsoluteToLocal({AX, AY});
  target->MouseDown(AButton, AShift, p.X, p.Y);
}

void TCustomForm::MouseUp(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) {
  TControl* target = FCaptured ? FCaptured : ObjectAtPoint({AX, AY});
  // Capture ends with the release of any button, and before handlers run, so it can't outlast the
  // press. The pressed control is forgotten only when the left button comes up.
  FCaptured = nullptr;
  TControl* pressed = AButton == TMouseButton::mbLeft ? FPressed : nullptr;
  if (AButton == TMouseButton::mbLeft) FPressed = nullptr;
  if (!target) return;
  const TPointF p = target->AbsoluteToLocal({AX, AY});
  // The press and the release over the same control make a click.
  const bool click = pressed == target && target->PointInObject({AX, AY});
  if (!Fire([&] { target->MouseUp(AButton, AShift, p.X, p.Y); }, target)) return;
  if (click) target->Click();
}

void TCustomForm::MouseMove(TShiftState AShift, Single AX, Single AY) {
  TControl* target = FCaptured ? FCaptured : ObjectAtPoint({AX, AY});
  if (!target) return;
  const TPointF p = target->AbsoluteToLocal({AX, AY});
  target->MouseMove(AShift, p.X, p.Y);
}

void TCustomForm::MouseWheel(TShiftState AShift, Integer AWheelDelta, Single AX, Single AY) {
  // The control under the point first, then its parents until one handles it.
  bool handled = false;
  // Going on to the parent needs the current control, so the walk ends if its handler freed it.
  for (TControl* c = FCaptured ? FCaptured : ObjectAtPoint({AX, AY}); c && !handled; c = c->ParentControl())
    if (!Fire([&] { c->MouseWheel(AShift, AWheelDelta, handled); }, c)) return;
}

void TCustomForm::KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  // The form's handler sees the key first and can swallow it by setting both AKey and AKeyChar to
  // 0. If one of them is left, the focused control still gets the event.
  if (!Fire(OnKeyDown, this, this, AKey, AKeyChar, AShift)) return;
  if (FFocused && (AKey != 0 || AKeyChar != 0)) FFocused->KeyDown(AKey, AKeyChar, AShift);
}

void TCustomForm::KeyUp(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (!Fire(OnKeyUp, this, this, AKey, AKeyChar, AShift)) return;
  if (FFocused && (AKey != 0 || AKeyChar != 0)) FFocused->KeyUp(AKey, AKeyChar, AShift);
}

// The captured, focused and pressed controls may belong to any owner: the
// form holds a free notification of each (MouseDown asks for it).
void TCustomForm::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == opRemove) {
    if (AComponent == FCaptured) FCaptured = nullptr;
    if (AComponent == FFocused) FFocused = nullptr;
    if (AComponent == FPressed) FPressed = nullptr;
  }
}

// ---- form resources and the main form ----

void RegisterFormResource(TClass AFormClass, const std::string& AText) {
  TFormRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  // A second text for the same class replaces the first.
  registry.Resources[AFormClass] = AText;
}

void UnregisterFormResource(TClass AFormClass) {
  TFormRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  registry.Resources.erase(AFormClass);
}

// Looks for exactly this class, not for its ancestors; null means that no text is registered. The
// pointer leads into the registry's map: entries for other classes don't disturb it, but removing
// this class's entry ends its validity.
const std::string* FindFormResource(TClass AFormClass) {
  TFormRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  auto it = registry.Resources.find(AFormClass);
  return it == registry.Resources.end() ? nullptr : &it->second;
}

TCustomForm* ActiveModalForm() {
  TFormRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  return registry.Modal.empty() ? nullptr : registry.Modal.back();
}

TCustomForm* MainForm() {
  TFormRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  return registry.MainForm;
}

namespace Detail {

// Leaves ASet in the registry, where the AfterConstruction of the form made by AMake picks it up.
// The reference is therefore set before the form is read and its OnCreate runs, not only when
// AMake returns.
void CreateFormWith(const std::function<TCustomForm*()>& AMake, const std::function<void(TCustomForm*)>& ASet) {
  TFormRegistry& registry = Registry();
  {
    std::lock_guard<std::mutex> lock(registry.Lock);
    registry.PendingReference = ASet;
  }
  TCustomForm* form = nullptr;
  try {
    form = AMake();
  } catch (...) {
    std::lock_guard<std::mutex> lock(registry.Lock);
    // If AMake failed before the form took the setter, it would still be waiting here and would go
    // to the next form constructed.
    registry.PendingReference = nullptr;
    ASet(nullptr);
    throw;
  }
  // A form its OnCreate freed is no form: the reference is cleared.
  if (!form) {
    ASet(nullptr);
    return;
  }
  std::lock_guard<std::mutex> lock(registry.Lock);
  // The first form made this way is the main form until it is destroyed; BeforeDestruction then
  // clears the entry, and the next form made here takes its place.
  if (!registry.MainForm) registry.MainForm = form;
}

}  // namespace Detail

}  // namespace Korvane::Platform
