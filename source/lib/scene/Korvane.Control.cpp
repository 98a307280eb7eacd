/*
 * Implements the base 3D control and the helpers around it. A control enters its framework
 * parent's registry when its qualified name is set; the deep searches walk those registries, not
 * the owned components, and stop at a fixed depth. Duplication rebuilds a copy's registry from its
 * source's through the duplicator's object map. The matrix helpers move state between a platform
 * control's local matrix, stored quaternion and position, scale and angle properties, and picking
 * shares one global nearest distance among the controls tested. The text functions turn value
 * types into parenthesised lists and back, so the writer and reader of a type must keep the same
 * field order.
 */
#include "lib/scene/Korvane.Control.h"

#include <algorithm>
#include <cmath>

#include "lib/context/Korvane.Context.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Strings.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "lib/utils/Korvane.Utils.Geometry.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"

namespace Korvane {

// FControls is described by name only, without a member pointer. Its entries refer to the source's
// own children, so DoDuplicate fills the registry of a copy.
void TKorvaneControl::KorvaneDescribeFields(TClassBuilder<TKorvaneControl>& B) {
  B.Field("FQualifiedName", &TKorvaneControl::FQualifiedName)
      .Container("FControls")
      .Field("FDef", &TKorvaneControl::Def)
      .Field("FFrustumCullingCheck", &TKorvaneControl::FFrustumCullingCheck);
}

KORVANE_IMPLEMENT_CLASS(TKorvaneControl, "Korvane.Control", [](TClassBuilder<TKorvaneControl>& B) {
  B.Property("QualifiedName", &TKorvaneControl::QualifiedName, &TKorvaneControl::SetQualifiedName).Default("");
  B.Property("HitTest", &TKorvaneControl::HitTest, &TKorvaneControl::SetHitTest).Default(false);
  B.Property("Opaque", &TKorvaneControl::Opaque, &TKorvaneControl::SetOpaque);
})

TKorvaneControl::TKorvaneControl(TComponent* AOwner) : TControl3D(AOwner) { SetOpaque(true); }

TKorvaneControl::~TKorvaneControl() = default;

// ---------------------------------------------------------------------------
// Names

namespace {
// A name is taken when it clashes globally or with a component of the same owner. A control
// without an owner gets the global check only.
bool NameTaken(const TComponent* AControl, const std::string& AName) {
  if (!IsUniqueGlobalComponentName(AName)) return true;
  return AControl->Owner() && AControl->Owner()->FindComponent(AName) != nullptr;
}

// Drops a leading T from the class name and appends the digits of a new GUID: "TKorvaneMesh" gives
// "KorvaneMesh_" followed by 32 lower-case hex digits.
std::string GeneratedName(const std::string& AClassName) {
  std::string base = (!AClassName.empty() && AClassName[0] == 'T') ? AClassName.substr(1) : AClassName;
  std::string guid = TGUID::NewGuid().ToString();
  std::string hex;
  // Keeping only hex digits removes the GUID's punctuation, which has no place in a component
  // name. The cast matters because isxdigit is undefined for negative char values.
  for (char c : guid)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  return base + "_" + hex;
}
}  // namespace

// A clash is settled by substitution and not reported, so a caller that needs the final name must
// read Name afterwards.
void TKorvaneControl::SetName(const std::string& ANewName) {
  if (!NameTaken(this, ANewName)) {
    inherited::SetName(ANewName);
    return;
  }
  // Tries at most 11 generated names. If all of them are taken, the control keeps the name it had.
  for (int attempt = 0; attempt < 11; ++attempt) {
    const std::string candidate = GeneratedName(ClassName());
    if (!NameTaken(this, candidate)) {
      inherited::SetName(candidate);
      return;
    }
  }
}

// The name is stored first, so it is already changed when AddControl raises. The parent must be in
// place by now: SetParent does not register a control that was named earlier. An entry under a
// previous name stays in the parent until it is removed.
void TKorvaneControl::SetQualifiedName(const std::string& AValue) {
  FQualifiedName = AValue;
  if (auto* parent = dynamic_cast<TKorvaneControl*>(Parent())) parent->AddControl(AValue, this);
}

// NotifyParent comes last so that an override finds the new parent already set. AValue may be null
// when the control leaves its parent, and overrides must accept that.
void TKorvaneControl::SetParent(TFmxObject* AValue) {
  inherited::SetParent(AValue);
  NotifyParent(AValue);
}

void TKorvaneControl::Resize3D() {
  inherited::Resize3D();
  NotifyParent(Parent());
}

// ---------------------------------------------------------------------------
// Registry

std::string TKorvaneControl::GetControlName(TKorvaneControl* AControl) const {
  if (!AControl) return {};
  // A linear search by control. With several names for one control the first one met is returned;
  // an empty result means it is not registered.
  for (const auto& entry : FControls)
    if (entry.Value.Get() == AControl) return entry.Key;
  return {};
}

void TKorvaneControl::AddControl(const std::string& AName, TKorvaneControl* AControl) {
  // An entry whose control was freed still counts as holding the name, so it must be removed
  // before a new control can be added under it.
  if (FControls.ContainsKey(AName))
    throw Exception(Format("control \"%s\" already exists in %s", {AName, FQualifiedName}));
  FControls.Add(AName, AControl);
}

void TKorvaneControl::RemoveControl(const std::string& AName) {
  if (FControls.ContainsKey(AName)) FControls.Remove(AName);
}

void TKorvaneControl::RemoveControl(TKorvaneControl* AControl) {
  // The names are collected first because removing entries inside the loop would disturb the
  // iteration. One control can be held under several names, and all of them go.
  std::vector<std::string> names;
  for (const auto& entry : FControls)
    if (entry.Value.Get() == AControl) names.push_back(entry.Key);
  for (const std::string& name : names) RemoveControl(name);
}

// ANewOwner must not hold the name already, or AddControl raises before owner and parent are
// changed. A control that is not registered here is only given the new owner and parent.
void TKorvaneControl::MoveControlTo(TKorvaneControl* AControl, TKorvaneControl* ANewOwner) {
  const std::string name = GetControlName(AControl);
  if (!name.empty()) {
    RemoveControl(name);
    ANewOwner->AddControl(name, AControl);
  }
  ANewOwner->InsertComponent(AControl);
  AControl->SetParent(ANewOwner);
}

TComponent* TKorvaneControl::FindControlByDeepSearch(const std::string& AName) const {
  return DeepSearchByName(AName, 0);
}

TComponent* TKorvaneControl::DeepSearchByName(const std::string& AName, int ADepth) const {
  // The depth limit ends the search when registries refer back to each other: the starting control
  // is depth 0, and a call at depth 128 returns nothing.
  if (AName.empty() || ADepth >= MaxSearchDepth) return nullptr;
  TKept<TKorvaneControl> found;
  // An entry of this control wins over the same name further down. If the entry's control was
  // freed, the search goes on through the children.
  if (FControls.TryGetValue(AName, found) && found) return found;
  for (const auto& entry : FControls)
    if (TKorvaneControl* child = entry.Value)
      if (TComponent* r = child->DeepSearchByName(AName, ADepth + 1)) return r;
  return nullptr;
}

TComponent* TKorvaneControl::FindControlByDefDeepSearch(TCustomDef* ADef) { return DeepSearchByDef(ADef, 0); }

TComponent* TKorvaneControl::DeepSearchByDef(TCustomDef* ADef, int ADepth) {
  // A null definition is refused because it would match the first control that has none. Unlike
  // the search by name, this one tests the starting control itself.
  if (!ADef || ADepth >= MaxSearchDepth) return nullptr;
  if (ADef == Def) return this;
  for (const auto& entry : FControls)
    if (TKorvaneControl* child = entry.Value)
      if (TComponent* r = child->DeepSearchByDef(ADef, ADepth + 1)) return r;
  return nullptr;
}

void TKorvaneControl::FindControlsByDeepSearch(const std::string& AName,
                                               TDictionary<TComponent*, bool>* AResult) const {
  if (AName.empty()) return;
  if (!AResult) throw Exception("result list not assigned");
  DeepSearchAll(AName, AResult, 0);
}

void TKorvaneControl::DeepSearchAll(const std::string& AName, TDictionary<TComponent*, bool>* AResult,
                                    int ADepth) const {
  if (ADepth >= MaxSearchDepth) return;
  for (const auto& entry : FControls) {
    TKorvaneControl* child = entry.Value;
    if (!child) continue;
    // The registered name is tested first, so a mesh that is both registered and referenced as
    // AName is added once, with false.
    if (entry.Key == AName) {
      AResult->Add(child, false);
    } else if (auto* mesh = dynamic_cast<TKorvaneMesh*>(child); mesh && mesh->ReferencedName == AName) {
      AResult->Add(child, true);
    }
    // A match does not end the descent, so matching controls below it are collected as well.
    child->DeepSearchAll(AName, AResult, ADepth + 1);
  }
}

// ---------------------------------------------------------------------------
// Boxes, rendering, duplication

TBoundingBox TKorvaneControl::GetBoundingBox() {
  // Centred on the origin: a width of 4 gives X from -2 to 2.
  return TBoundingBox::Create(-Width() / 2, -Height() / 2, -Depth() / 2, Width() / 2, Height() / 2, Depth() / 2);
}

TBoundingBox TKorvaneControl::GetAbsoluteBoundingBox() {
  return TransformBoundingBox(GetBoundingBox(), AbsoluteMatrix());
}

void TKorvaneControl::Render() {
  TContext3D* context = Context();
  // Without a context there is nothing to draw on. A context of another kind raises, whether or
  // not the control is translucent.
  if (!context) return;
  auto* korvane = dynamic_cast<TKorvaneContext*>(context);
  if (!korvane) throw EInvalidCast("Invalid class typecast");
  // A translucent object is still depth-tested, so nearer objects hide it, but it writes no depth,
  // so objects behind it that are drawn later are not cut out. The states are set before the
  // inherited call so that they are in force when it draws.
  if (!Opaque() && ZWrite())
    korvane->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace});
  inherited::Render();
}

// Runs on the copy. Each source entry is looked up in the object map and its copied control
// registered under the same name, so the children must be in the map by then.
void TKorvaneControl::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) {
  auto* source = dynamic_cast<TKorvaneControl*>(ASource);
  if (!source || !ADuplicator) return;
  for (const auto& entry : source->FControls) {
    TObject* copy = nullptr;
    if (TKorvaneControl* child = entry.Value; child && ADuplicator->ObjectMap().TryGetValue(child, copy)) {
      if (auto* control = dynamic_cast<TKorvaneControl*>(copy)) {
        // Replaces an entry the copy already holds under this name, where AddControl would raise.
        FControls.AddOrSetValue(entry.Key, control);
        continue;
      }
    }
    // Reached when the child was freed, was not copied or its copy is no framework control. The
    // entry is skipped and the others still follow.
    Log::d(Format("<WARNING> TKorvaneControl.DoDuplicate - cannot find duplicated control %s", {entry.Key}));
  }
}

TComponent* TKorvaneControl::Duplicate(TComponent* AOwner, bool AAsProxy) {
  // The proxy only refers to this control as its source; the duplicator takes no part.
  if (AAsProxy) {
    TProxyObject* proxy = TProxyObject::Create(AOwner);
    proxy->SetSourceObject(this);
    return proxy;
  }
  TObjectPtr<TKorvaneDuplicator> duplicator(TKorvaneDuplicator::Create());
  return duplicator->Duplicate(this, AOwner, {TDuplicationFlag::dfIgnoreMaterials});
}

void TKorvaneControl::DestroyComponentsButIgnoreClass(const std::vector<TClass>& AClasses) {
  int i = 0;
  // Freeing a component takes it out of the owner's list and the next one moves to index i, so i
  // advances only past kept components. With kept, other, kept the index goes 0, 1, 1, 2. An empty
  // AClasses frees them all.
  while (i < ComponentCount()) {
    TComponent* c = Components(i);
    const bool keep = std::any_of(AClasses.begin(), AClasses.end(), [c](TClass k) { return c->InheritsFrom(k); });
    if (keep)
      ++i;
    else
      c->Free();
  }
}

// ---------------------------------------------------------------------------
// TControl3DHelper

void TControl3DHelper::RebuildLocalMatrix(TControl3D* AControl) {
  if (AControl->ComponentState().Contains(csDestroying)) return;
  TMatrix3D m = TMatrix3D::Identity();
  const TPoint3D scale = AControl->Scale()->Point();
  // A scale within 0.0001 of 1 on all three axes is treated as 1 and its multiplication left out.
  if (std::fabs(scale.X - 1) > 0.0001f || std::fabs(scale.Y - 1) > 0.0001f || std::fabs(scale.Z - 1) > 0.0001f)
    m = m * TMatrix3D::CreateScaling(scale);
  // The order is scale, rotation, translation. Translating earlier would scale and rotate the
  // position too.
  m = m * AControl->FQuaternion.ToMatrix3D();
  const TPoint3D pos = AControl->Position()->Point();
  // Offsets of at most 0.001 on all axes are dropped: a position of (0.0005, 0, 0) leaves the
  // control at its parent's origin, while (0.0005, 2, 0) is applied in full.
  if (std::fabs(pos.X) > 0.001f || std::fabs(pos.Y) > 0.001f || std::fabs(pos.Z) > 0.001f)
    m = m * TMatrix3D::CreateTranslation(pos);
  // The local matrix must be stored before RecalcAbsolute, which derives the absolute matrix from
  // it.
  AControl->FLocalMatrix = m;
  AControl->RecalcAbsolute();
  AControl->RebuildRenderingList();
  AControl->Repaint();
}

void TControl3DHelper::ApplyLocalMatrix(TControl3D* AControl, const TMatrix3D& AMatrix, bool AUpdatePosition,
                                        bool AUpdateScale, bool AUpdateRotation, bool ARepaint) {
  if (AControl->ComponentState().Contains(csDestroying)) return;
  // The matrix is taken as given, whatever the flags say. A position or scale that is not updated
  // keeps its old value, and a later RebuildLocalMatrix would build from that value and replace
  // this matrix.
  AControl->FLocalMatrix = AMatrix;
  if (AUpdatePosition) AControl->Position()->SetPointNoChange(GetMatrixTranslation(AMatrix));
  if (AUpdateScale) AControl->Scale()->SetPointNoChange(GetMatrixScale(AMatrix));
  if (AUpdateRotation) {
    AControl->FQuaternion = GetMatrixRotation(AMatrix);
    AControl->RotationAngle()->SetPointNoChange(QuaternionToEulerAngles(AControl->FQuaternion, 0));
  } else {
    // Without AUpdateRotation the stored rotation is reset, not kept. AMatrix may still contain a
    // rotation, which then lives in the local matrix alone.
    AControl->FQuaternion = TQuaternion3D::Identity();
    AControl->RotationAngle()->SetPointNoChange({0, 0, 0});
  }
  AControl->FSavedRotationAngle = {0, 0, 0};
  AControl->RecalcAbsolute();
  if (ARepaint) AControl->Repaint();
}

// Changes the stored rotation but not the local matrix; RebuildLocalMatrix has to follow for the
// matrix to take it up.
void TControl3DHelper::SetRotationQuaternion(TControl3D* AControl, const TQuaternion3D& AQuaternion) {
  AControl->FQuaternion = AQuaternion;
  AControl->RotationAngle()->SetPointNoChange(QuaternionToEulerAngles(AQuaternion, 0));
  AControl->FSavedRotationAngle = {0, 0, 0};
}

void TControl3DHelper::SetLocalMatrix(TControl3D* AControl, const TMatrix3D& AMatrix) {
  // A bare store: the properties, the absolute matrix and the screen are left as they are, so
  // bringing them up to date is up to the caller.
  AControl->FLocalMatrix = AMatrix;
}

void TControl3DHelper::FindChildAtRay(TControl3D* AControl, TControl3D*& AResult, const TPointF& AP,
                                      TVector3D& ARayPos, TVector3D& ARayDir, TPoint3D& AIntersection) {
  AResult = nullptr;
  if (!AControl) return;
  // The loop does not stop at a hit. Every visible 3D child is asked, and a later answer replaces
  // an earlier one.
  for (int i = AControl->ChildrenCount() - 1; i >= 0; --i) {
    auto* child = dynamic_cast<TControl3D*>(AControl->Children(i));
    if (!child || !child->Visible()) continue;
    if (TControl3D* hit = child->ObjectAtPoint(AP)) AResult = hit;
  }
  TContext3D* context = AControl->Context();
  // The control itself is tested only when no child answered, and only during the pass for its own
  // projection.
  if (AResult || !context || !AControl->Visible() || GlobalProjection != AControl->Projection() ||
      !AControl->CheckHitTest(AControl->HitTest()))
    return;
  IViewport3D* viewport = AControl->Viewport();
  const TPointF p = viewport ? viewport->ScreenToLocal(AP) : AP;
  // The ray is picked in world coordinates and then moved into the control's own, where
  // RayCastIntersect works.
  context->Pick(p.X, p.Y, AControl->Projection(), ARayPos, ARayDir);
  const TPoint3D worldPos{ARayPos.X, ARayPos.Y, ARayPos.Z};
  const TPoint3D localPos = AControl->AbsoluteToLocal3D(worldPos);
  const TPoint3D localDir = AControl->AbsoluteToLocalDirection({ARayDir.X, ARayDir.Y, ARayDir.Z});
  if (!AControl->RayCastIntersect(localPos, localDir, AIntersection)) return;
  // The hit goes back to world coordinates because distances are compared between controls with
  // different local scales.
  const TPoint3D hit = AControl->LocalToAbsolute3D(AIntersection);
  Single distance;
  // Screen controls are measured from the start of the ray, others from the current camera.
  // Without a camera there is no distance to compare, so the control does not count as hit.
  if (AControl->Projection() == TProjection::Screen) {
    distance = (hit - worldPos).Length();
  } else {
    TCamera* camera = viewport ? viewport->GetCurrentCamera() : nullptr;
    if (!camera) return;
    distance = (hit - camera->AbsolutePosition()).Length();
  }
  // GlobalDistance carries over from control to control, so a pick has to begin with it set to a
  // large value. If it stands at 20, a hit at 12 is taken and lowers it to 12; a following hit at
  // 15 is then refused.
  if (distance < GlobalDistance) {
    GlobalDistance = distance;
    AResult = AControl;
  }
}

// Empties the list but keeps it allocated; a control that has no list yet is left alone.
void TControl3DHelper::ClearRenderingList(TControl3D* AControl) {
  if (AControl->FRenderingList) AControl->FRenderingList->clear();
}

// ---------------------------------------------------------------------------
// Component tree helpers

TComponent* FindComponentDeepSearch(TComponent* AStart, const std::string& AName) {
  // Goes depth-first along ownership, not visual parenting, and returns the first match, so an
  // owner comes before the components it owns.
  if (!AStart) return nullptr;
  if (AStart->Name() == AName) return AStart;
  for (int i = 0; i < AStart->ComponentCount(); ++i)
    if (TComponent* r = FindComponentDeepSearch(AStart->Components(i), AName)) return r;
  return nullptr;
}

TComponent* FindComponentDeepSearchByClass(TComponent* AStart, TClass AClass) {
  if (!AStart) return nullptr;
  if (AStart->InheritsFrom(AClass)) return AStart;
  for (int i = 0; i < AStart->ComponentCount(); ++i)
    if (TComponent* r = FindComponentDeepSearchByClass(AStart->Components(i), AClass)) return r;
  return nullptr;
}

TComponent* FindComponentDeepSearchByFilter(TComponent* AStart, const TComponentSearchFunc& ACallback) {
  // The callback is checked here because calling an empty std::function throws.
  if (!AStart || !ACallback) return nullptr;
  if (ACallback(AStart)) return AStart;
  for (int i = 0; i < AStart->ComponentCount(); ++i)
    if (TComponent* r = FindComponentDeepSearchByFilter(AStart->Components(i), ACallback)) return r;
  return nullptr;
}

void FindAllComponentsByClass(TComponent* AStart, TClass AClass, std::vector<TComponent*>& AReturn) {
  if (!AStart) return;
  // Appends to AReturn without clearing it, so results of several calls can be gathered in one
  // vector.
  if (AStart->InheritsFrom(AClass)) AReturn.push_back(AStart);
  for (int i = 0; i < AStart->ComponentCount(); ++i) FindAllComponentsByClass(AStart->Components(i), AClass, AReturn);
}

std::string LogComponentHierarchy(TComponent* AStart, const std::string& AIndent) {
  if (!AStart) return {};
  std::string text = AIndent + Format("%s (%s)", {AStart->Name(), AStart->ClassName()}) + "\r\n";
  // The indent is joined to itself for the next level: two spaces become four, then eight. An
  // empty indent stays empty and gives a flat list.
  for (int i = 0; i < AStart->ComponentCount(); ++i)
    text += LogComponentHierarchy(AStart->Components(i), AIndent + AIndent);
  return text;
}

// ---------------------------------------------------------------------------
// Streamed text properties

namespace {
// The invariant format is required: a locale with a decimal comma would add separators inside a
// number and shift the fields after it.
std::string FloatText(Single AValue) { return FloatToStr(static_cast<double>(AValue), TFormatSettings::Invariant()); }

std::string Join(std::initializer_list<std::string> AParts) {
  std::string s = "(";
  bool first = true;
  for (const std::string& p : AParts) {
    if (!first) s += ",";
    s += p;
    first = false;
  }
  return s + ")";
}

// The tokens between the separators "," "(" ")", the text before the first
// separator dropped.
std::vector<std::string> Tokens(const std::string& AText) {
  std::vector<std::string> tokens;
  std::string rest = AText;
  while (true) {
    const size_t p = rest.find_first_of(",()");
    if (p == std::string::npos) {
      tokens.push_back(rest);
      break;
    }
    tokens.push_back(rest.substr(0, p));
    rest.erase(0, p + 1);
  }
  // In "(1,2,3)" the split gives an empty token, 1, 2, 3 and another empty token; the first is
  // dropped here. The opening parenthesis is therefore needed: "1,2,3" would lose its 1. Text
  // without separators yields no tokens. The trailing empty token does no harm, as readers take
  // only as many as they have fields.
  if (!tokens.empty()) tokens.erase(tokens.begin());
  return tokens;
}

// Converts the tokens in order into AFields until one fails.
void ReadFloats(const std::string& AText, std::initializer_list<Single*> AFields) {
  const std::vector<std::string> tokens = Tokens(AText);
  size_t i = 0;
  // Fields are written as they are converted, with no rollback: "(1,x,3)" read into a point sets X
  // to 1 and leaves Y and Z as they were.
  for (Single* field : AFields) {
    if (i >= tokens.size()) return;
    double v;
    if (!TryStrToFloat(tokens[i++], v, TFormatSettings::Invariant())) return;
    *field = static_cast<Single>(v);
  }
}
}  // namespace

std::string PointToFieldText(const TPoint& V) { return Join({IntToStr(V.X), IntToStr(V.Y)}); }
std::string PointFToFieldText(const TPointF& V) { return Join({FloatText(V.X), FloatText(V.Y)}); }
std::string Point3DToFieldText(const TPoint3D& V) { return Join({FloatText(V.X), FloatText(V.Y), FloatText(V.Z)}); }
// The integer sizes go through the float writer, and the reader accepts fractions in return.
std::string Size3DToFieldText(const TSize3D& V) {
  return Join({FloatText(static_cast<Single>(V.Width)), FloatText(static_cast<Single>(V.Height)),
               FloatText(static_cast<Single>(V.Depth))});
}
std::string Vector3DToFieldText(const TVector3D& V) {
  return Join({FloatText(V.X), FloatText(V.Y), FloatText(V.Z), FloatText(V.W)});
}
// The imaginary part comes first and the real part last, so the identity rotation has its 1 in
// fourth place.
std::string QuaternionToFieldText(const TQuaternion3D& V) {
  return Join({FloatText(V.ImagPart.X), FloatText(V.ImagPart.Y), FloatText(V.ImagPart.Z), FloatText(V.RealPart)});
}
std::string AlphaColorFToFieldText(const TAlphaColorF& V) {
  return Join({FloatText(V.R), FloatText(V.G), FloatText(V.B), FloatText(V.A)});
}
std::string PlaneFToFieldText(const TPlaneF& V) {
  return Join({FloatText(V.Normal.X), FloatText(V.Normal.Y), FloatText(V.Normal.Z), FloatText(V.D)});
}

// Reads whole numbers only: "(3,1.5)" sets X to 3 and leaves Y unchanged.
void FieldTextToPoint(const std::string& AText, TPoint& AField) {
  const std::vector<std::string> tokens = Tokens(AText);
  Integer* fields[2] = {&AField.X, &AField.Y};
  for (size_t i = 0; i < 2; ++i) {
    Integer v;
    if (i >= tokens.size() || !TryStrToInt(tokens[i], v)) return;
    *fields[i] = v;
  }
}
void FieldTextToPointF(const std::string& AText, TPointF& AField) { ReadFloats(AText, {&AField.X, &AField.Y}); }
void FieldTextToPoint3D(const std::string& AText, TPoint3D& AField) {
  ReadFloats(AText, {&AField.X, &AField.Y, &AField.Z});
}
void FieldTextToSize3D(const std::string& AText, TSize3D& AField) {
  const std::vector<std::string> tokens = Tokens(AText);
  Integer* fields[3] = {&AField.Width, &AField.Height, &AField.Depth};
  for (size_t i = 0; i < 3; ++i) {
    double v;
    if (i >= tokens.size() || !TryStrToFloat(tokens[i], v, TFormatSettings::Invariant())) return;
    // Fractions are rounded to the integer field, so 2.6 is stored as 3.
    const Int64 r = Round(v);
    // The range is checked in 64 bits before narrowing. A value such as 3000000000 does not fit,
    // so this field and those after it keep their values.
    if (r < INT32_MIN || r > INT32_MAX) return;
    *fields[i] = static_cast<Integer>(r);
  }
}
void FieldTextToVector3D(const std::string& AText, TVector3D& AField) {
  ReadFloats(AText, {&AField.X, &AField.Y, &AField.Z, &AField.W});
}
void FieldTextToQuaternion(const std::string& AText, TQuaternion3D& AField) {
  ReadFloats(AText, {&AField.ImagPart.X, &AField.ImagPart.Y, &AField.ImagPart.Z, &AField.RealPart});
}
void FieldTextToAlphaColorF(const std::string& AText, TAlphaColorF& AField) {
  ReadFloats(AText, {&AField.R, &AField.G, &AField.B, &AField.A});
}
void FieldTextToPlaneF(const std::string& AText, TPlaneF& AField) {
  ReadFloats(AText, {&AField.Normal.X, &AField.Normal.Y, &AField.Normal.Z, &AField.D});
}

}  // namespace Korvane
