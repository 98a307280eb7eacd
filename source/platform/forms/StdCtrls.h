// The standard controls: TLabel, TButton, TCheckBox, TGroupBox (text
// controls), TEdit, TMemo, TListBox and TComboBox.
//
// They keep their state without a window; painting draws a plain frame and
// the text with the canvas. Input: a click (Click) presses a button, toggles
// a check box, selects the list box's entry under the pointer and steps a
// combo box to its next entry (there is no drop-down list); the up and down
// keys move the selection of list and combo boxes; an edit or memo that is
// not read-only takes typed characters, backspace and (memo) return.
#pragma once

#include <string>

#include "platform/forms/Forms.h"
#include "platform/objects/PersistentStrings.h"

namespace Korvane::Platform {

// How a control draws its text: the font, its colour, the alignment in
// both directions and word wrapping.
struct TTextSettings {
  TFont Font;
  TAlphaColor FontColor = claBlack;
  TTextAlign HorzAlign = TTextAlign::Leading;
  TTextAlign VertAlign = TTextAlign::Center;
  bool WordWrap = false;
};

// A control showing one text.
class TTextControl : public TControl {
  KORVANE_CLASS(TTextControl, TControl)
 public:
  explicit TTextControl(TComponent* AOwner) : TControl(AOwner) {}
  const std::string& Text() const { return FText; }
  void SetText(const std::string& AValue);
  TTextSettings& TextSettings() { return FTextSettings; }
  const TTextSettings& TextSettings() const { return FTextSettings; }
  // Font.Family and Font.Size of the settings, as properties.
  const std::string& FontFamily() const { return FTextSettings.Font.Family; }
  void SetFontFamily(const std::string& AValue);
  Single FontSize() const { return FTextSettings.Font.Size; }
  void SetFontSize(Single AValue);

 protected:
  // Draws the text into ARect (local) with the settings.
  void PaintText(const TRectF& ARect, const std::string& AText);
  virtual void TextChanged() {}

 private:
  std::string FText;
  TTextSettings FTextSettings;
};

class TLabel : public TTextControl {
  KORVANE_CLASS(TLabel, TTextControl)
 public:
  explicit TLabel(TComponent* AOwner);

 protected:
  void Paint() override;
};

// Click sets the form's ModalResult to the button's when that is not mrNone.
class TButton : public TTextControl {
  KORVANE_CLASS(TButton, TTextControl)
 public:
  explicit TButton(TComponent* AOwner);
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult AValue) { FModalResult = AValue; }
  void Click() override;
  void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) override;

 protected:
  void Paint() override;

 private:
  TModalResult FModalResult = mrNone;
};

class TCheckBox : public TTextControl {
  KORVANE_CLASS(TCheckBox, TTextControl)
 public:
  explicit TCheckBox(TComponent* AOwner) : TTextControl(AOwner) {}
  bool IsChecked() const { return FChecked; }
  // OnChange follows a change.
  void SetIsChecked(bool AValue);
  // Toggles, then OnClick.
  void Click() override;
  void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) override;
  TNotifyEvent OnChange;

 protected:
  void Paint() override;

 private:
  bool FChecked = false;
};

// A frame with its Text as the caption; its children sit inside.
class TGroupBox : public TTextControl {
  KORVANE_CLASS(TGroupBox, TTextControl)
 public:
  explicit TGroupBox(TComponent* AOwner) : TTextControl(AOwner) {}

 protected:
  void Paint() override;
};

class TEdit : public TTextControl {
  KORVANE_CLASS(TEdit, TTextControl)
 public:
  explicit TEdit(TComponent* AOwner) : TTextControl(AOwner) {}
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue) { FReadOnly = AValue; }
  void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) override;
  // After a change of Text by typing.
  TNotifyEvent OnChange;

 protected:
  void Paint() override;

 private:
  bool FReadOnly = false;
};

// Several lines of text (Lines; Text joins them with line breaks).
class TMemo : public TControl {
  KORVANE_CLASS(TMemo, TControl)
 public:
  explicit TMemo(TComponent* AOwner) : TControl(AOwner) {}
  ~TMemo() override;
  TStrings* Lines() const { return FLines; }
  // The lines joined by sLineBreak (no break after the last).
  std::string Text() const;
  // Splits at "\r\n", "\n" and "\r".
  void SetText(const std::string& AValue);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue) { FReadOnly = AValue; }
  TTextSettings& TextSettings() { return FTextSettings; }
  const TTextSettings& TextSettings() const { return FTextSettings; }
  void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) override;

 protected:
  void Construct() override;
  void Paint() override;

 private:
  TStrings* FLines = nullptr;  // owned
  bool FReadOnly = false;
  TTextSettings FTextSettings;
};

// A list of entries (Items) with at most one selected (ItemIndex, -1 for
// none).
class TListBox : public TControl {
  KORVANE_CLASS(TListBox, TControl)
 public:
  explicit TListBox(TComponent* AOwner) : TControl(AOwner) {}
  ~TListBox() override;
  TStrings* Items() const { return FItems; }
  Integer Count() const { return FItems->Count(); }
  // -1 when nothing is selected or the selection lies beyond the entries.
  Integer ItemIndex() const;
  // Values outside the entries select nothing; OnChange follows a change.
  void SetItemIndex(Integer AValue);
  void Clear();
  // The height of one entry's row.
  Single ItemHeight() const { return FItemHeight; }
  void SetItemHeight(Single AValue);
  void MouseDown(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) override;
  void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) override;
  TNotifyEvent OnChange;

 protected:
  void Construct() override;
  void Paint() override;

 private:
  TStrings* FItems = nullptr;  // owned
  Integer FItemIndex = -1;
  Single FItemHeight = 20;
};

// One entry of a list (Items) shown at a time; ItemIndex as for TListBox.
class TComboBox : public TControl {
  KORVANE_CLASS(TComboBox, TControl)
 public:
  explicit TComboBox(TComponent* AOwner) : TControl(AOwner) {}
  ~TComboBox() override;
  TStrings* Items() const { return FItems; }
  Integer Count() const { return FItems->Count(); }
  Integer ItemIndex() const;
  void SetItemIndex(Integer AValue);
  // The selected entry's text; "" when none.
  std::string Selected() const;
  void Clear();
  // Steps to the next entry (from the last to the first), then OnClick.
  void Click() override;
  void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) override;
  TNotifyEvent OnChange;

 protected:
  void Construct() override;
  void Paint() override;

 private:
  TStrings* FItems = nullptr;  // owned
  Integer FItemIndex = -1;
  TTextSettings FTextSettings;
};

}  // namespace Korvane::Platform
