// Reads arbitrary bytes as form text into a fresh root of a small class
// hierarchy (controls that nest, a collection with references and events, a
// persistent sub-object, extra properties, a collection stored as an extra
// property, a list of lines), once raising on the first error
// and once with an error handler that skips what it can; then writes back
// what was read. Read into a root made from the header's class, from the
// text, from a file and from a stream that is no memory stream (seekable or
// not), with the same outcome: a failed reading leaves nothing behind, and
// what reads writes text that reads back to the same text. The header may
// name any registered class of the framework too (viewports with render
// passes, particle emitters with influencers, the bokeh, the gameplay
// systems; the seeds hold each), which are read, written back and freed the
// same way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/rtl/Exceptions.h"
#include "platform/objects/Filer.h"
#include "platform/objects/PersistentStrings.h"

namespace FuzzFormTypes {

using namespace Korvane::Platform;

enum TFuzzKind { fkOne, fkTwo, fkThree };
KORVANE_ENUM(TFuzzKind, "fkOne", "fkTwo", "fkThree")
using TFuzzKinds = TSet<TFuzzKind>;

class TFuzzControl : public TComponent {
  KORVANE_CLASS(TFuzzControl, TComponent)
 public:
  explicit TFuzzControl(TComponent* AOwner) : TComponent(AOwner) {}
  ~TFuzzControl() override {
    SetParent(nullptr);
    for (TFuzzControl* c : FControls) c->FParent = nullptr;
  }
  void SetParent(TFuzzControl* AValue) {
    if (FParent == AValue) return;
    if (FParent) std::erase(FParent->FControls, this);
    FParent = AValue;
    if (FParent) FParent->FControls.push_back(this);
  }
  bool HasParent() const override { return true; }
  TComponent* GetParentComponent() const override { return FParent; }
  void SetParentComponent(TComponent* AValue) override {
    SetParent(dynamic_cast<TFuzzControl*>(AValue));
  }
  void GetChildren(const TGetChildProc& AProc, TComponent* ARoot) override {
    for (TFuzzControl* c : FControls)
      if (c->Owner() == ARoot) AProc(c);
  }

  int Left = 0;
  std::string Caption;
  TFuzzKind Kind = fkOne;

 private:
  TFuzzControl* FParent = nullptr;
  std::vector<TFuzzControl*> FControls;
};

class TFuzzButton : public TFuzzControl {
  KORVANE_CLASS(TFuzzButton, TFuzzControl)
 public:
  explicit TFuzzButton(TComponent* AOwner) : TFuzzControl(AOwner) {}
  char Letter = 'a';
  bool Down = false;
  TEvent<void(TObject*)> OnClick;
};

class TFuzzPoint : public TPersistent {
  KORVANE_CLASS(TFuzzPoint, TPersistent)
 public:
  TFuzzPoint() = default;
  double X = 0;
  float Y = 0;
  std::string Note;
  void DefineProperties(TFiler* AFiler) override {
    AFiler->DefineProperty(
        "Note", [this](TReader* R) { Note = R->ReadString(); },
        [this](TWriter* W) { W->WriteString(Note); }, !Note.empty());
  }
};

class TFuzzItem : public TCollectionItem {
  KORVANE_CLASS(TFuzzItem, TCollectionItem)
 public:
  explicit TFuzzItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  std::string Text;
  int Number = 0;
  TFuzzControl* Link = nullptr;
  TEvent<void(TObject*)> OnPick;
};

class TFuzzForm : public TFuzzControl {
  KORVANE_CLASS(TFuzzForm, TFuzzControl)
 public:
  explicit TFuzzForm(TComponent* AOwner) : TFuzzControl(AOwner) {}
  ~TFuzzForm() override {
    FPoint->Free();
    FItems->Free();
    FNotes->Free();
    FLines->Free();
  }
  bool HasParent() const override { return false; }

  double Ratio = 0;
  float Scale = 1;
  TFuzzKinds Kinds;
  Int64 Big = 0;
  UInt64 Huge = 0;
  TFuzzControl* Focus = nullptr;
  TEvent<void(TObject*)> OnShow;
  int Counter = 0;
  TBytes Blob;
  TFuzzPoint* Point() const { return FPoint; }
  TOwnedCollection* Items() const { return FItems; }
  TStrings* Lines() const { return FLines; }
  void SetLines(TStrings* AValue) { FLines->Assign(AValue); }

  void Clicked(TObject*) {}
  void Shown(TObject*) {}
  void Resized(TObject*, int) {}

  void DefineProperties(TFiler* AFiler) override {
    AFiler->DefineProperty(
        "Counter", [this](TReader* R) { Counter = R->ReadInteger(); },
        [this](TWriter* W) { W->WriteInteger(Counter); }, Counter != 0);
    AFiler->DefineBinaryProperty(
        "Blob",
        [this](TStream* S) {
          Blob.resize(static_cast<size_t>(S->Size()));
          if (!Blob.empty()) S->ReadBuffer(Blob.data(), S->Size());
        },
        [this](TStream* S) {
          if (!Blob.empty()) S->WriteBuffer(Blob.data(), static_cast<int64_t>(Blob.size()));
        },
        !Blob.empty());
    AFiler->DefineProperty(
        "Notes", [this](TReader* R) { R->ReadCollection(FNotes); }, [this](TWriter* W) { W->WriteCollection(FNotes); },
        FNotes->Count() > 0);
  }

 protected:
  void Construct() override {
    inherited::Construct();
    FPoint = TFuzzPoint::Create();
    FItems = TOwnedCollection::Create(this, TFuzzItem::ClassInfo());
    FNotes = TOwnedCollection::Create(this, TFuzzItem::ClassInfo());
    FLines = TStrings::Create();
  }

 private:
  TFuzzPoint* FPoint = nullptr;
  TOwnedCollection* FItems = nullptr;
  TOwnedCollection* FNotes = nullptr;
  TStrings* FLines = nullptr;
};

}  // namespace FuzzFormTypes

using namespace FuzzFormTypes;

KORVANE_IMPLEMENT_CLASS(TFuzzControl, "Korvane.Fuzz", [](TClassBuilder<TFuzzControl>& B) {
  B.Property("Left", &TFuzzControl::Left, &TFuzzControl::Left).Default(0);
  B.Property("Caption", &TFuzzControl::Caption, &TFuzzControl::Caption).Default("");
  B.Property("Kind", &TFuzzControl::Kind, &TFuzzControl::Kind).Default(fkOne);
})
KORVANE_IMPLEMENT_CLASS(TFuzzButton, "Korvane.Fuzz", [](TClassBuilder<TFuzzButton>& B) {
  B.Property("Letter", &TFuzzButton::Letter, &TFuzzButton::Letter).Default('a');
  B.Property("Down", &TFuzzButton::Down, &TFuzzButton::Down).Default(false);
  B.Property("OnClick", &TFuzzButton::OnClick, &TFuzzButton::OnClick);
})
KORVANE_IMPLEMENT_CLASS(TFuzzPoint, "Korvane.Fuzz", [](TClassBuilder<TFuzzPoint>& B) {
  B.Property("X", &TFuzzPoint::X, &TFuzzPoint::X).Default(0.0);
  B.Property("Y", &TFuzzPoint::Y, &TFuzzPoint::Y).Default(0.0f);
})
KORVANE_IMPLEMENT_CLASS(TFuzzItem, "Korvane.Fuzz", [](TClassBuilder<TFuzzItem>& B) {
  B.Property("Text", &TFuzzItem::Text, &TFuzzItem::Text).Default("");
  B.Property("Number", &TFuzzItem::Number, &TFuzzItem::Number).Default(0);
  B.Property("Link", &TFuzzItem::Link, &TFuzzItem::Link);
  B.Property("OnPick", &TFuzzItem::OnPick, &TFuzzItem::OnPick);
})
KORVANE_IMPLEMENT_CLASS(TFuzzForm, "Korvane.Fuzz", [](TClassBuilder<TFuzzForm>& B) {
  B.Property("Ratio", &TFuzzForm::Ratio, &TFuzzForm::Ratio).Default(0.0);
  B.Property("Scale", &TFuzzForm::Scale, &TFuzzForm::Scale).Default(1.0f);
  B.Property("Kinds", &TFuzzForm::Kinds, &TFuzzForm::Kinds).Default(TFuzzKinds{});
  B.Property("Big", &TFuzzForm::Big, &TFuzzForm::Big).Default(Int64{0});
  B.Property("Huge", &TFuzzForm::Huge, &TFuzzForm::Huge).Default(UInt64{0});
  B.ReadOnly("Point", &TFuzzForm::Point);
  B.ReadOnly("Items", &TFuzzForm::Items);
  B.Property("Lines", &TFuzzForm::Lines, &TFuzzForm::SetLines);
  B.Property("Focus", &TFuzzForm::Focus, &TFuzzForm::Focus);
  B.Property("OnShow", &TFuzzForm::OnShow, &TFuzzForm::OnShow);
  B.Method("Clicked", &TFuzzForm::Clicked);
  B.Method("Shown", &TFuzzForm::Shown);
  B.Method("Resized", &TFuzzForm::Resized);
})

namespace {

void ReadOnce(const std::string& AText, bool ASkipErrors) {
  TObjectPtr<TFuzzForm> form(TFuzzForm::Create(nullptr));
  try {
    TReader reader(AText);
    if (ASkipErrors)
      reader.OnError = [](TReader*, const std::string&, bool& AHandled) { AHandled = true; };
    reader.ReadRootComponent(form.get());
  } catch (const Exception&) {
  }
  // Whatever a failed reading left on the root writes too: no property may
  // point at a component the reading freed.
  try {
    WriteComponentToText(form.get());
  } catch (const Exception&) {
  }
}

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// What reading into a new root owned by a fresh form gave: the root's
// class and the text written of it, or nothing when the reading failed
// (which leaves the owner empty).
struct TOutcome {
  bool Read = false;
  std::string ClassName;
  std::string Text;
};

TOutcome ReadNewRoot(const std::function<TComponent*(TComponent* AOwner)>& ARead) {
  TObjectPtr<TFuzzForm> owner(TFuzzForm::Create(nullptr));
  TComponent* root = nullptr;
  try {
    root = ARead(owner.get());
  } catch (const Exception&) {
    Check(owner->ComponentCount() == 0);
    return {};
  }
  Check(root && root->Owner() == owner.get());
  return {true, root->ClassName(), WriteComponentToText(root)};
}

// A stream that is no memory stream, and a file, read as the text does: all
// fail, or all make a root of the same class. Half the inputs come through a
// stream that can seek and tell its size, half through one that reads
// forward only. What reads writes text that reads back to the same text.
void ReadFromStream(const std::string& AText) {
  const TOutcome fromText =
      ReadNewRoot([&](TComponent* AOwner) { return ReadComponentFromText(AText, nullptr, AOwner); });
  const auto* data = reinterpret_cast<const uint8_t*>(AText.data());
  FuzzSupport::TPieceStream stream(data, AText.size(), 4096, AText.size() % 2 == 0);
  const TOutcome fromStream =
      ReadNewRoot([&](TComponent* AOwner) { return ReadComponentFromStream(&stream, nullptr, AOwner); });
  Check(fromStream.Read == fromText.Read && fromStream.ClassName == fromText.ClassName);
  TFileStream file(FuzzSupport::InputFile(data, AText.size(), ".txt"), fmOpenRead);
  const TOutcome fromFile =
      ReadNewRoot([&](TComponent* AOwner) { return ReadComponentFromStream(&file, nullptr, AOwner); });
  Check(fromFile.Read == fromText.Read && fromFile.ClassName == fromText.ClassName);
  if (!fromStream.Read) return;
  const TOutcome again =
      ReadNewRoot([&](TComponent* AOwner) { return ReadComponentFromText(fromStream.Text, nullptr, AOwner); });
  Check(again.Read && again.ClassName == fromStream.ClassName && again.Text == fromStream.Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const bool registered = [] {
    RegisterClasses({TFuzzForm::ClassInfo(), TFuzzControl::ClassInfo(), TFuzzButton::ClassInfo(),
                     TFuzzItem::ClassInfo()});
    return true;
  }();
  (void)registered;
  std::string text(reinterpret_cast<const char*>(AData), ASize);
  ReadOnce(text, false);
  ReadOnce(text, true);
  ReadFromStream(text);
  return 0;
}
