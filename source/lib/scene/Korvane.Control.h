// The base of the framework's 3D scene controls: a qualified name, the
// definition a control was built from, a registry of named child controls
// with deep searches, bounding boxes, the name-clash rule, deep duplication
// and the render-state rule for translucent objects. Also the helpers on any
// platform 3D control (TControl3DHelper) and on any component (searches of
// the owned tree, streamed text properties).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "platform/objects/Containers.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Kept.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane {

class TCustomDef;
class TKorvaneDuplicator;
class TKorvaneControl;

// Offered by objects that fix themselves up after the duplicator copied
// their fields (called on the copy).
class IDuplicatable {
  KORVANE_INTERFACE(IDuplicatable, "{09D31EEA-C3FD-483A-9081-DE2DFBC790BC}")
 public:
  virtual void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) = 0;
};

using TComponentSearchFunc = std::function<bool(TComponent*)>;
// Named child controls, not owned: an entry whose control was freed keeps
// its name and reads as none until it is removed.
using TKorvaneControlRegistry = TDictionary<std::string, TKept<TKorvaneControl>>;

class TKorvaneControl : public TControl3D, public IDuplicatable {
  KORVANE_CLASS(TKorvaneControl, TControl3D)
  KORVANE_FIELDS(TKorvaneControl)
 public:
  explicit TKorvaneControl(TComponent* AOwner);
  ~TKorvaneControl() override;

  const std::string& QualifiedName() const { return FQualifiedName; }
  // Stores the name and registers the control under it in a framework
  // parent (which raises when the parent holds the name already).
  void SetQualifiedName(const std::string& AValue);
  const TKorvaneControlRegistry& Controls() const { return FControls; }
  // The definition this control was built from; not owned.
  TCustomDef* Def = nullptr;
  bool FrustumCullingCheck() const { return FFrustumCullingCheck; }
  virtual void SetFrustumCullingCheck(bool AValue) { FFrustumCullingCheck = AValue; }

  // Empty hook run with the parent after it changes and after size changes.
  virtual void NotifyParent(TFmxObject* AParent) {}
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;
  virtual void LoadFromDefinition(TCustomDef* ADef) = 0;

  // The registry.
  std::string GetControlName(TKorvaneControl* AControl) const;
  // Raises "control "%s" already exists in %s" for a name held already.
  void AddControl(const std::string& AName, TKorvaneControl* AControl);
  void RemoveControl(const std::string& AName);
  void RemoveControl(TKorvaneControl* AControl);
  // Moves the registration (when there is one) to ANewOwner, which then
  // owns and parents the control.
  void MoveControlTo(TKorvaneControl* AControl, TKorvaneControl* ANewOwner);
  // Depth-first through the registries only, past entries that read as none.
  virtual TComponent* FindControlByDeepSearch(const std::string& AName) const;
  virtual TComponent* FindControlByDefDeepSearch(TCustomDef* ADef);
  // Adds every control registered as AName (value false) or a mesh
  // referenced as AName (value true). Raises "result list not assigned"
  // without a result for a non-empty name.
  virtual void FindControlsByDeepSearch(const std::string& AName, TDictionary<TComponent*, bool>* AResult) const;
  // The duplicator's question before it copies AChild, a component owned by
  // ASource (this control's source): the component this control made itself
  // in its constructor that stands for AChild (it is reused instead of
  // copied a second time), or nil.
  virtual TComponent* ConstructedCounterpart(TComponent* ASource, TComponent* AChild) { return nullptr; }

  // The box of the control's size around its origin, in its coordinates.
  virtual TBoundingBox GetBoundingBox();
  // GetBoundingBox through the absolute matrix.
  virtual TBoundingBox GetAbsoluteBoundingBox();

  // A deep copy owned by AOwner, or a proxy of this control with AAsProxy.
  TComponent* Duplicate(TComponent* AOwner, bool AAsProxy);
  // Frees every owned component that is not of one of AClasses (or derived).
  void DestroyComponentsButIgnoreClass(const std::vector<TClass>& AClasses);

  // The name-clash rule: a taken name is replaced by a generated one.
  void SetName(const std::string& ANewName) override;
  void SetParent(TFmxObject* AValue) override;

 protected:
  void Resize3D() override;
  void Render() override;
  void RenderChildren() override {}
  // How many controls deep searches follow (the registries of hostile
  // definitions may nest deeply or loop).
  static constexpr int MaxSearchDepth = 128;

 private:
  TComponent* DeepSearchByName(const std::string& AName, int ADepth) const;
  TComponent* DeepSearchByDef(TCustomDef* ADef, int ADepth);
  void DeepSearchAll(const std::string& AName, TDictionary<TComponent*, bool>* AResult, int ADepth) const;

  std::string FQualifiedName;
  TKorvaneControlRegistry FControls;
  bool FFrustumCullingCheck = true;
};

// Operations on any platform 3D control.
struct TControl3DHelper {
  // Local matrix from Scale, the stored quaternion and Position (no
  // RotationAngle, no RotationCenter).
  static void RebuildLocalMatrix(TControl3D* AControl);
  static void ApplyLocalMatrix(TControl3D* AControl, const TMatrix3D& AMatrix, bool AUpdatePosition,
                               bool AUpdateScale, bool AUpdateRotation, bool ARepaint);
  // The stored rotation becomes AQuaternion, RotationAngle its Euler angles.
  static void SetRotationQuaternion(TControl3D* AControl, const TQuaternion3D& AQuaternion);
  static const TQuaternion3D& RotationQuaternion(const TControl3D* AControl) { return AControl->FQuaternion; }
  // The viewport's pick at the form point AP: a child's answer (the last
  // child asked, children from the last to the first) or else AControl
  // itself, when its ray cast hits nearer than GlobalDistance (which then
  // takes that distance). ARayPos and ARayDir receive the pick ray and
  // AIntersection the hit in AControl's coordinates when AControl itself was
  // tested; AResult is nil when nothing was hit.
  static void FindChildAtRay(TControl3D* AControl, TControl3D*& AResult, const TPointF& AP, TVector3D& ARayPos,
                             TVector3D& ARayDir, TPoint3D& AIntersection);
  static void ClearRenderingList(TControl3D* AControl);
  static void RebuildRenderingList(TControl3D*) {}
  // The platform's matrix update from Position, Scale, RotationAngle and
  // RotationCenter.
  static void UpdateMatrix(TControl3D* AControl) { AControl->MatrixChanged(AControl); }
  static void SetLocalMatrix(TControl3D* AControl, const TMatrix3D& AMatrix);
};

// Searches of a component's owned tree, the component itself first.
TComponent* FindComponentDeepSearch(TComponent* AStart, const std::string& AName);
TComponent* FindComponentDeepSearchByClass(TComponent* AStart, TClass AClass);
TComponent* FindComponentDeepSearchByFilter(TComponent* AStart, const TComponentSearchFunc& ACallback);
void FindAllComponentsByClass(TComponent* AStart, TClass AClass, std::vector<TComponent*>& AReturn);
// "Name (Class)" lines, the indent doubling with each level.
std::string LogComponentHierarchy(TComponent* AStart, const std::string& AIndent);

// Streamed text properties: "(a,b,c)" in the invariant number format. The
// readers never raise for malformed text: fields converted before the first
// failure take their new values, the others keep theirs.
std::string PointToFieldText(const TPoint& AValue);
std::string PointFToFieldText(const TPointF& AValue);
std::string Point3DToFieldText(const TPoint3D& AValue);
std::string Size3DToFieldText(const TSize3D& AValue);
std::string Vector3DToFieldText(const TVector3D& AValue);
std::string QuaternionToFieldText(const TQuaternion3D& AValue);
std::string AlphaColorFToFieldText(const TAlphaColorF& AValue);
std::string PlaneFToFieldText(const TPlaneF& AValue);
void FieldTextToPoint(const std::string& AText, TPoint& AField);
void FieldTextToPointF(const std::string& AText, TPointF& AField);
void FieldTextToPoint3D(const std::string& AText, TPoint3D& AField);
void FieldTextToSize3D(const std::string& AText, TSize3D& AField);
void FieldTextToVector3D(const std::string& AText, TVector3D& AField);
void FieldTextToQuaternion(const std::string& AText, TQuaternion3D& AField);
void FieldTextToAlphaColorF(const std::string& AText, TAlphaColorF& AField);
void FieldTextToPlaneF(const std::string& AText, TPlaneF& AField);

inline void ReadPointField(TPoint& AField, TReader* AReader) { FieldTextToPoint(AReader->ReadString(), AField); }
inline void WritePointField(const TPoint& AField, TWriter* AWriter) { AWriter->WriteString(PointToFieldText(AField)); }
inline void ReadPointFField(TPointF& AField, TReader* AReader) { FieldTextToPointF(AReader->ReadString(), AField); }
inline void WritePointFField(const TPointF& AField, TWriter* AWriter) {
  AWriter->WriteString(PointFToFieldText(AField));
}
inline void ReadPoint3DField(TPoint3D& AField, TReader* AReader) {
  FieldTextToPoint3D(AReader->ReadString(), AField);
}
inline void WritePoint3DField(const TPoint3D& AField, TWriter* AWriter) {
  AWriter->WriteString(Point3DToFieldText(AField));
}
inline void ReadSize3DField(TSize3D& AField, TReader* AReader) { FieldTextToSize3D(AReader->ReadString(), AField); }
inline void WriteSize3DField(const TSize3D& AField, TWriter* AWriter) {
  AWriter->WriteString(Size3DToFieldText(AField));
}
inline void ReadVector3DField(TVector3D& AField, TReader* AReader) {
  FieldTextToVector3D(AReader->ReadString(), AField);
}
inline void WriteVector3DField(const TVector3D& AField, TWriter* AWriter) {
  AWriter->WriteString(Vector3DToFieldText(AField));
}
inline void ReadQuaternionField(TQuaternion3D& AField, TReader* AReader) {
  FieldTextToQuaternion(AReader->ReadString(), AField);
}
inline void WriteQuaternionField(const TQuaternion3D& AField, TWriter* AWriter) {
  AWriter->WriteString(QuaternionToFieldText(AField));
}
inline void ReadAlphaColorFField(TAlphaColorF& AField, TReader* AReader) {
  FieldTextToAlphaColorF(AReader->ReadString(), AField);
}
inline void WriteAlphaColorFField(const TAlphaColorF& AField, TWriter* AWriter) {
  AWriter->WriteString(AlphaColorFToFieldText(AField));
}
inline void ReadPlaneFField(TPlaneF& AField, TReader* AReader) { FieldTextToPlaneF(AReader->ReadString(), AField); }
inline void WritePlaneFField(const TPlaneF& AField, TWriter* AWriter) {
  AWriter->WriteString(PlaneFToFieldText(AField));
}

}  // namespace Korvane
