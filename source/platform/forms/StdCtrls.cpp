/*
 * Implements a small set of form controls: their property registration, painting, and reaction to
 * keys and clicks. Input handlers pass their work through Fire and leave at once when it returns
 * false, so nothing after that point may assume the control can still be used. State changes go
 * through setters, which store the value first, then call Repaint and, in the check box and the
 * two list controls, OnChange. The memo, list box and combo box each own a string list that is
 * created in Construct and released in the destructor. Painting goes through the shared Frame and
 * DrawText helpers.
 */
#include "platform/forms/StdCtrls.h"

#include <algorithm>

#include "platform/rtl/Unicode.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TTextControl, "Korvane.Platform.StdCtrls", [](TClassBuilder<TTextControl>& B) {
  B.Property("Text", &TTextControl::Text, &TTextControl::SetText).Default("");
})
KORVANE_IMPLEMENT_CLASS(TLabel, "Korvane.Platform.StdCtrls")
KORVANE_IMPLEMENT_CLASS(TButton, "Korvane.Platform.StdCtrls", [](TClassBuilder<TButton>& B) {
  B.Property("ModalResult", &TButton::ModalResult, &TButton::SetModalResult).Default(mrNone);
})
KORVANE_IMPLEMENT_CLASS(TCheckBox, "Korvane.Platform.StdCtrls", [](TClassBuilder<TCheckBox>& B) {
  B.Property("IsChecked", &TCheckBox::IsChecked, &TCheckBox::SetIsChecked).Default(false);
  B.Property("OnChange", &TCheckBox::OnChange, &TCheckBox::OnChange);
})
KORVANE_IMPLEMENT_CLASS(TGroupBox, "Korvane.Platform.StdCtrls")
KORVANE_IMPLEMENT_CLASS(TEdit, "Korvane.Platform.StdCtrls", [](TClassBuilder<TEdit>& B) {
  B.Property("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly).Default(false);
  B.Property("OnChange", &TEdit::OnChange, &TEdit::OnChange);
})
KORVANE_IMPLEMENT_CLASS(TMemo, "Korvane.Platform.StdCtrls", [](TClassBuilder<TMemo>& B) {
  // No setter is given, because the memo creates and frees this list itself; its contents can
  // change but the object is not replaced.
  B.ReadOnly("Lines", &TMemo::Lines);
  B.Property("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly).Default(false);
})
KORVANE_IMPLEMENT_CLASS(TListBox, "Korvane.Platform.StdCtrls", [](TClassBuilder<TListBox>& B) {
  B.ReadOnly("Items", &TListBox::Items);
  B.Property("OnChange", &TListBox::OnChange, &TListBox::OnChange);
})
KORVANE_IMPLEMENT_CLASS(TComboBox, "Korvane.Platform.StdCtrls", [](TClassBuilder<TComboBox>& B) {
  B.ReadOnly("Items", &TComboBox::Items);
  B.Property("OnChange", &TComboBox::OnChange, &TComboBox::OnChange);
})

// The standard controls are read from stored forms in any program, as the framework's
// own classes are.
namespace {
// The single static instance below registers the classes during static initialization and
// withdraws them when it is destroyed. A control added to one list must be added to the other too.
struct TStdCtrlsRegistration {
  TStdCtrlsRegistration() { RegisterClasses({TLabel::ClassInfo(), TButton::ClassInfo(), TCheckBox::ClassInfo(), TGroupBox::ClassInfo(), TEdit::ClassInfo(), TMemo::ClassInfo(), TListBox::ClassInfo(), TComboBox::ClassInfo()}); }
  ~TStdCtrlsRegistration() { UnRegisterClasses({TLabel::ClassInfo(), TButton::ClassInfo(), TCheckBox::ClassInfo(), TGroupBox::ClassInfo(), TEdit::ClassInfo(), TMemo::ClassInfo(), TListBox::ClassInfo(), TComboBox::ClassInfo()}); }
} StdCtrlsRegistration;
}  // namespace

namespace {

constexpr TAlphaColor FrameColor = 0xFF808080;
constexpr TAlphaColor FaceColor = 0xFFE8E8E8;
constexpr TAlphaColor SelectionColor = 0xFF3875D7;

// Draws a one-unit border, over a filled face unless AFace is 0, which leaves the background
// showing. The fill and stroke settings stay changed on the canvas afterwards, so later drawing
// has to set its own.
void Frame(TCanvas* ACanvas, const TRectF& ARect, TAlphaColor AFace, Single AOpacity) {
  if (AFace) {
    ACanvas->Fill().Color = AFace;
    ACanvas->FillRect(ARect, 0, 0, AllCorners, AOpacity);
  }
  ACanvas->Stroke().Color = FrameColor;
  ACanvas->Stroke().Thickness = 1;
  // A stroke of thickness 1 is centred on its path, so the half-unit inset keeps the whole line
  // inside ARect.
  ACanvas->DrawRect(TRectF::Create(ARect.Left + 0.5f, ARect.Top + 0.5f, ARect.Right - 0.5f, ARect.Bottom - 0.5f), 0,
                    0, AllCorners, AOpacity);
}

// An AColor of 0 means the font colour from ASettings is used; list rows pass a colour only when
// selected.
void DrawText(TCanvas* ACanvas, const TTextSettings& ASettings, const TRectF& ARect, const std::string& AText,
              Single AOpacity, TAlphaColor AColor = 0) {
  if (AText.empty()) return;
  ACanvas->Font() = ASettings.Font;
  ACanvas->Fill().Kind = TBrushKind::Solid;
  ACanvas->Fill().Color = AColor ? AColor : ASettings.FontColor;
  ACanvas->FillText(ARect, AText, ASettings.WordWrap, AOpacity, {}, ASettings.HorzAlign, ASettings.VertAlign);
}

// Removes the last character (UTF-8) of AText.
void DropLastCharacter(std::string& AText) {
  if (AText.empty()) return;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte. For the bytes 61 C3 A9, n goes
  // from 2 to 1 and the erase leaves 61.
  size_t n = AText.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(AText[n]) & 0xC0) == 0x80) --n;
  AText.erase(n);
}

// A typed character worth inserting (not a control character).
bool Printable(char16_t AKeyChar) { return AKeyChar >= 0x20 && AKeyChar != 0x7F; }

// The new index after an up (-1) or down (+1) key among ACount entries.
Integer StepIndex(Integer AIndex, Integer ACount, Integer AStep) {
  // Stops at the ends instead of wrapping: with 3 entries, down from 2 stays at 2. With nothing
  // selected, down picks the first entry and up the last. The empty case must return first, as
  // clamp needs an upper bound that is not below 0.
  if (ACount <= 0) return -1;
  if (AIndex < 0) return AStep > 0 ? 0 : ACount - 1;
  return std::clamp(AIndex + AStep, 0, ACount - 1);
}

}  // namespace

// ---- TTextControl ----

void TTextControl::SetText(const std::string& AValue) {
  if (AValue == FText) return;
  FText = AValue;
  // Called after FText is stored, so that code reacting to the change reads the new text.
  TextChanged();
  Repaint();
}

void TTextControl::SetFontFamily(const std::string& AValue) {
  FTextSettings.Font.Family = AValue;
  Repaint();
}

void TTextControl::SetFontSize(Single AValue) {
  FTextSettings.Font.Size = AValue;
  Repaint();
}

void TTextControl::PaintText(const TRectF& ARect, const std::string& AText) {
  DrawText(Canvas(), FTextSettings, ARect, AText, AbsoluteOpacity());
}

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TTextControl(AOwner) { SetHitTest(false); }

void TLabel::Paint() { PaintText(LocalRect(), Text()); }

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TTextControl(AOwner) { TextSettings().HorzAlign = TTextAlign::Center; }

// The inherited click runs first and the modal result is handed to the parent form only if Fire
// returns true. FModalResult is read after that, so a value set during the click is the one that
// counts.
void TButton::Click() {
  if (!Enabled()) return;
  if (!Fire([&] { inherited::Click(); }, this)) return;
  if (FModalResult != mrNone)
    if (TCustomForm* form = ParentForm()) form->SetModalResult(FModalResult);
}

void TButton::KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (!Fire([&] { inherited::KeyDown(AKey, AKeyChar, AShift); }, this)) return;
  if (AKey == vkReturn || AKey == vkSpace) {
    // The key is cleared through the reference parameters before Click, so the caller sees it as
    // used and nothing has to be touched once Click returns.
    AKey = 0;
    AKeyChar = 0;
    Click();
  }
}

void TButton::Paint() {
  Frame(Canvas(), LocalRect(), FaceColor, AbsoluteOpacity());
  PaintText(LocalRect(), Text());
}

// ---- TCheckBox ----

void TCheckBox::SetIsChecked(bool AValue) {
  // Returning on an equal value keeps OnChange to real changes, and also ends the recursion if a
  // handler assigns the same state again.
  if (AValue == FChecked) return;
  FChecked = AValue;
  Repaint();
  if (OnChange) OnChange(this);
}

void TCheckBox::Click() {
  if (!Enabled()) return;
  // The toggle comes before the inherited click, so click handling sees the new state. It runs
  // inside Fire because SetIsChecked calls OnChange.
  if (!Fire([&] { SetIsChecked(!FChecked); }, this)) return;
  inherited::Click();
}

void TCheckBox::KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (!Fire([&] { inherited::KeyDown(AKey, AKeyChar, AShift); }, this)) return;
  if (AKey == vkSpace) {
    AKey = 0;
    AKeyChar = 0;
    Click();
  }
}

void TCheckBox::Paint() {
  // The box is at most 16 high and centred vertically: at Height 24 it spans 4 to 20, and the text
  // starts at 22.
  const Single box = std::min<Single>(16, Height());
  const TRectF r = TRectF::Create(0, (Height() - box) / 2, box, (Height() + box) / 2);
  Frame(Canvas(), r, claWhite, AbsoluteOpacity());
  if (FChecked) {
    Canvas()->Fill().Color = claBlack;
    Canvas()->FillRect(TRectF::Create(r.Left + 4, r.Top + 4, r.Right - 4, r.Bottom - 4), 0, 0, AllCorners,
                       AbsoluteOpacity());
  }
  PaintText(TRectF::Create(box + 6, 0, Width(), Height()), Text());
}

// ---- TGroupBox ----

void TGroupBox::Paint() {
  // The frame's top edge runs through the middle of the caption: font size 12 gives a caption
  // height of 18 and a top edge at 9. The face of 0 leaves the inside unfilled.
  const Single captionHeight = std::min<Single>(TextSettings().Font.Size * 1.5f, Height());
  Frame(Canvas(), TRectF::Create(0, captionHeight / 2, Width(), Height()), 0, AbsoluteOpacity());
  PaintText(TRectF::Create(8, 0, Width() - 8, captionHeight), Text());
}

// ---- TEdit ----

void TEdit::KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (!Fire([&] { inherited::KeyDown(AKey, AKeyChar, AShift); }, this)) return;
  if (FReadOnly || !Enabled()) return;
  std::string text = Text();
  // Editing happens only at the end of the text, as no caret position is kept. Backspace is tested
  // before the character; other keys without a printable character leave the text alone.
  if (AKey == vkBack) DropLastCharacter(text);
  else if (Printable(AKeyChar)) AppendUTF8(text, AKeyChar);
  else return;
  SetText(text);
  // Typing reports the change here, since TTextControl::SetText does not call OnChange itself.
  if (OnChange) OnChange(this);
}

void TEdit::Paint() {
  Frame(Canvas(), LocalRect(), FReadOnly ? FaceColor : claWhite, AbsoluteOpacity());
  PaintText(TRectF::Create(4, 0, Width() - 4, Height()), Text());
}

// ---- TMemo ----

void TMemo::Construct() {
  // FLines is set only here, so the methods that use the list need Construct to have run.
  inherited::Construct();
  FLines = TStrings::Create();
}

TMemo::~TMemo() {
  if (FLines) FLines->Free();
}

// Joins the lines with a break between them and none at the end; an empty list gives an empty
// string.
std::string TMemo::Text() const {
  std::string text;
  for (Integer i = 0; i < FLines->Count(); ++i) {
    if (i > 0) text += sLineBreak;
    text += FLines->Strings(i);
  }
  return text;
}

void TMemo::SetText(const std::string& AValue) {
  FLines->Clear();
  size_t start = 0;
  // The loop runs one step past the last character so that the final line is added too. An empty
  // value therefore gives one empty line, and "a\n" gives "a" and an empty line.
  for (size_t i = 0; i <= AValue.size(); ++i) {
    if (i < AValue.size() && AValue[i] != '\r' && AValue[i] != '\n') continue;
    FLines->Add(std::string_view(AValue).substr(start, i - start));
    // Skips the second half of a CR LF pair, which would otherwise add an empty line. For
    // "a\r\nb", start moves from 0 to 3 and the lines are "a" and "b".
    if (i + 1 < AValue.size() && AValue[i] == '\r' && AValue[i + 1] == '\n') ++i;
    start = i + 1;
  }
  Repaint();
}

void TMemo::KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (!Fire([&] { inherited::KeyDown(AKey, AKeyChar, AShift); }, this)) return;
  if (FReadOnly || !Enabled()) return;
  // Guarantees a last line, so that Count() - 1 is a valid index in the branches below.
  if (FLines->Count() == 0) FLines->Add("");
  std::string last = FLines->Strings(FLines->Count() - 1);
  if (AKey == vkReturn) {
    FLines->Add("");
  } else if (AKey == vkBack) {
    // Backspace on an empty last line removes that line, joining back to the one before; the first
    // line is always kept.
    if (last.empty() && FLines->Count() > 1) FLines->Delete(FLines->Count() - 1);
    else {
      DropLastCharacter(last);
      FLines->SetStrings(FLines->Count() - 1, last);
    }
  } else if (Printable(AKeyChar)) {
    AppendUTF8(last, AKeyChar);
    FLines->SetStrings(FLines->Count() - 1, last);
  } else {
    return;
  }
  Repaint();
}

void TMemo::Paint() {
  Frame(Canvas(), LocalRect(), claWhite, AbsoluteOpacity());
  // A copy, so that top alignment applies to this drawing without changing the stored settings.
  TTextSettings settings = FTextSettings;
  settings.VertAlign = TTextAlign::Leading;
  DrawText(Canvas(), settings, TRectF::Create(4, 2, Width() - 4, Height() - 2), Text(), AbsoluteOpacity());
}

// ---- TListBox ----

void TListBox::Construct() {
  inherited::Construct();
  FItems = TStrings::Create();
}

TListBox::~TListBox() {
  if (FItems) FItems->Free();
}

// The stored index can outlast its entry when items are removed through the list, so it is checked
// against the count on every read.
Integer TListBox::ItemIndex() const { return FItemIndex < FItems->Count() ? FItemIndex : -1; }

void TListBox::SetItemIndex(Integer AValue) {
  if (AValue < 0 || AValue >= FItems->Count()) AValue = -1;
  if (AValue == ItemIndex()) {
    // Stored even though the visible index is unchanged: FItemIndex may be a stale 5 that reads as
    // -1, and would select an entry again once the list grew past it.
    FItemIndex = AValue;
    return;
  }
  FItemIndex = AValue;
  Repaint();
  if (OnChange) OnChange(this);
}

void TListBox::Clear() {
  FItems->Clear();
  // With the list already empty, ItemIndex() reads -1, so this resets the stored index without
  // calling OnChange.
  SetItemIndex(-1);
  Repaint();
}

void TListBox::SetItemHeight(Single AValue) {
  // The minimum of 1 keeps the division in MouseDown away from zero.
  FItemHeight = std::max<Single>(AValue, 1);
  Repaint();
}

void TListBox::MouseDown(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) {
  if (!Fire([&] { inherited::MouseDown(AButton, AShift, AX, AY); }, this)) return;
  // Written as a negated comparison so that a NaN coordinate is rejected along with negative ones.
  if (AButton != TMouseButton::mbLeft || !Enabled() || !(AY >= 0)) return;
  const Single row = AY / FItemHeight;
  // The range is checked as a float before the cast, so a far-off position cannot overflow
  // Integer. With a height of 20, a click at 45 gives 2.25 and selects row 2.
  if (row < static_cast<Single>(FItems->Count())) SetItemIndex(static_cast<Integer>(row));
}

void TListBox::KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (!Fire([&] { inherited::KeyDown(AKey, AKeyChar, AShift); }, this)) return;
  if (!Enabled() || (AKey != vkUp && AKey != vkDown)) return;
  SetItemIndex(StepIndex(ItemIndex(), FItems->Count(), AKey == vkDown ? 1 : -1));
  AKey = 0;
}

void TListBox::Paint() {
  Frame(Canvas(), LocalRect(), claWhite, AbsoluteOpacity());
  TTextSettings settings;
  const Integer selected = ItemIndex();
  for (Integer i = 0; i < FItems->Count(); ++i) {
    const Single top = static_cast<Single>(i) * FItemHeight;
    // Rows starting below the control are skipped, and a partly visible last row is cut one unit
    // short to spare the border.
    if (top >= Height()) break;
    const TRectF row = TRectF::Create(1, top + 1, Width() - 1, std::min(top + FItemHeight, Height() - 1));
    if (i == selected) {
      Canvas()->Fill().Color = SelectionColor;
      Canvas()->FillRect(row, 0, 0, AllCorners, AbsoluteOpacity());
    }
    DrawText(Canvas(), settings, TRectF::Create(row.Left + 3, row.Top, row.Right - 3, row.Bottom), FItems->Strings(i),
             AbsoluteOpacity(), i == selected ? claWhite : 0);
  }
}

// ---- TComboBox ----

void TComboBox::Construct() {
  inherited::Construct();
  FItems = TStrings::Create();
}

TComboBox::~TComboBox() {
  if (FItems) FItems->Free();
}

Integer TComboBox::ItemIndex() const { return FItemIndex < FItems->Count() ? FItemIndex : -1; }

void TComboBox::SetItemIndex(Integer AValue) {
  if (AValue < 0 || AValue >= FItems->Count()) AValue = -1;
  // Same rule as in TListBox: an equal value still overwrites a stale stored index, but triggers
  // neither Repaint nor OnChange.
  if (AValue == ItemIndex()) {
    FItemIndex = AValue;
    return;
  }
  FItemIndex = AValue;
  Repaint();
  if (OnChange) OnChange(this);
}

std::string TComboBox::Selected() const {
  const Integer index = ItemIndex();
  return index < 0 ? std::string() : FItems->Strings(index);
}

void TComboBox::Clear() {
  FItems->Clear();
  SetItemIndex(-1);
  Repaint();
}

void TComboBox::Click() {
  if (!Enabled()) return;
  // Each click moves to the next entry and wraps: with 3 items, 2 goes to 0, and no selection (-1)
  // also goes to 0. The count test comes first to avoid a modulo by zero.
  if (FItems->Count() > 0 && !Fire([&] { SetItemIndex((ItemIndex() + 1) % FItems->Count()); }, this)) return;
  inherited::Click();
}

void TComboBox::KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) {
  if (!Fire([&] { inherited::KeyDown(AKey, AKeyChar, AShift); }, this)) return;
  if (!Enabled() || (AKey != vkUp && AKey != vkDown)) return;
  // Unlike a click, the arrow keys stop at the first and last entries.
  SetItemIndex(StepIndex(ItemIndex(), FItems->Count(), AKey == vkDown ? 1 : -1));
  AKey = 0;
}

void TComboBox::Paint() {
  Frame(Canvas(), LocalRect(), claWhite, AbsoluteOpacity());
  DrawText(Canvas(), FTextSettings, TRectF::Create(4, 0, Width() - 20, Height()), Selected(), AbsoluteOpacity());
  // The arrow's place.
  Canvas()->Fill().Color = FrameColor;
  // The text rectangle ends 20 units before the right edge, and this 8 by 4 block is centred in
  // that gap.
  const Single cx = Width() - 10, cy = Height() / 2;
  Canvas()->FillRect(TRectF::Create(cx - 4, cy - 2, cx + 4, cy + 2), 0, 0, AllCorners, AbsoluteOpacity());
}

}  // namespace Korvane::Platform
