/*
 * Keeps the transforms a mesh is drawn with: collection items for placed copies, and a flat matrix
 * cache handed to the renderer. An item combines scale, rotation about a centre and position into
 * one matrix, then tells its collection through Changed. Changed marks the cache stale and
 * rebuilds it, or leaves that to the outermost EndUpdate; a rebuild also hands the matrices to the
 * owning mesh's sub-meshes. Cache slot 0 belongs to the mesh itself, so item i sits in slot i + 1.
 * Matrices can also be added straight to the cache without an item.
 */
#include <cmath>

#include "lib/scene/Korvane.Mesh.h"
#include "platform/rtl/Math.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneMeshInstance, "Korvane.Mesh", [](TClassBuilder<TKorvaneMeshInstance>& B) {
  B.Property("DisplayName", &TKorvaneMeshInstance::GetDisplayName, &TKorvaneMeshInstance::SetDisplayName).Default("");
  B.Property("Position", &TKorvaneMeshInstance::Position, &TKorvaneMeshInstance::SetPosition);
  B.Property("Scale", &TKorvaneMeshInstance::Scale, &TKorvaneMeshInstance::SetScale);
  B.Property("RotationAngle", &TKorvaneMeshInstance::RotationAngle, &TKorvaneMeshInstance::SetRotationAngle);
  B.Property("RotationCenter", &TKorvaneMeshInstance::RotationCenter, &TKorvaneMeshInstance::SetRotationCenter);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneMeshInstances, "Korvane.Mesh")

namespace {
// Brings an angle into the range from 0 up to but not including 360: 370 gives 10 and -90 gives
// 270. The last test catches a tiny negative such as -1e-9, which rounds to exactly 360 once 360
// is added.
Single WrapDegrees(Single A) {
  Single r = std::fmod(A, Single{360});
  if (r < 0) r += 360;
  return r >= 360 ? 0 : r;
}
bool Differs(const TPoint3D& P, const TPoint3D& Q, Single AEpsilon) {
  return std::fabs(P.X - Q.X) > AEpsilon || std::fabs(P.Y - Q.Y) > AEpsilon || std::fabs(P.Z - Q.Z) > AEpsilon;
}
Single& At(TPoint3D& P, int A) { return A == 0 ? P.X : A == 1 ? P.Y : P.Z; }
const TPoint3D Axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}  // namespace

// ---------------------------------------------------------------------------
// TKorvaneMeshInstance

TKorvaneMeshInstance::TKorvaneMeshInstance(TCollection* ACollection) : TCollectionItem(ACollection) {
  FPosition = TPosition3D::Create(TPoint3D{0, 0, 0});
  FPosition->OnChange = TEvent<void(TObject*)>(this, &TKorvaneMeshInstance::MatrixChanged);
  FScale = TPosition3D::Create(TPoint3D{1, 1, 1});
  FScale->OnChange = TEvent<void(TObject*)>(this, &TKorvaneMeshInstance::MatrixChanged);
  FRotationCenter = TPosition3D::Create(TPoint3D{0, 0, 0});
  FRotationCenter->OnChange = TEvent<void(TObject*)>(this, &TKorvaneMeshInstance::MatrixChanged);
  FRotationAngle = TPosition3D::Create(TPoint3D{0, 0, 0});
  // The general event and the axis events may both report one edit. Both paths skip an axis whose
  // angle matches the saved one, up to full turns, so a step already applied is not added twice.
  FRotationAngle->OnChange = TEvent<void(TObject*)>(this, &TKorvaneMeshInstance::RotationChanged);
  FRotationAngle->OnChangeX = TEvent<void(TObject*)>(this, &TKorvaneMeshInstance::RotationXChanged);
  FRotationAngle->OnChangeY = TEvent<void(TObject*)>(this, &TKorvaneMeshInstance::RotationYChanged);
  FRotationAngle->OnChangeZ = TEvent<void(TObject*)>(this, &TKorvaneMeshInstance::RotationZChanged);
}

void TKorvaneMeshInstance::Construct() {
  inherited::Construct();
  CollectionChanged();
}

void TKorvaneMeshInstance::BeforeDestruction() {
  // Remembered because the destructor looks here before it asks Collection() whom to tell.
  FFormerCollection = Collection();
  inherited::BeforeDestruction();
}

TKorvaneMeshInstance::~TKorvaneMeshInstance() {
  FreeAndNil(FPosition);
  FreeAndNil(FScale);
  FreeAndNil(FRotationAngle);
  FreeAndNil(FRotationCenter);
  // Leave the collection first, then let it rebuild without this item.
  TCollection* former = FFormerCollection ? FFormerCollection : Collection();
  SetCollection(nullptr);
  // No rebuild while the collection or its owner is being destroyed, since it would reach into
  // items and a mesh that are going away.
  if (auto* instances = dynamic_cast<TKorvaneMeshInstances*>(former);
      instances && !instances->ComponentStateDestroying())
    instances->Changed();
}

void TKorvaneMeshInstance::CollectionChanged() {
  if (auto* instances = dynamic_cast<TKorvaneMeshInstances*>(Collection())) instances->Changed();
}

// Rebuilds FTransform from its parts, applied left to right: scale, rotation, position. Parts
// within tolerance of their neutral value are left out of the product. While FUpdating is above
// zero nothing happens, so AssignTo can replace several parts first.
void TKorvaneMeshInstance::MatrixChanged(TObject*) {
  if (FUpdating > 0) return;
  TMatrix3D m = TMatrix3D::Identity();
  if (Differs(FScale->Point(), {1, 1, 1}, 0.0001f)) m = m * TMatrix3D::CreateScaling(FScale->Point());
  // Angles back at zero drop the accumulated quaternion, so rounding left by many small steps does
  // not stay in an item that shows no rotation.
  if (!Differs(FRotationAngle->Point(), {0, 0, 0}, 0.0001f)) {
    FSavedRotationAngle = {0, 0, 0};
    FQuaternion = TQuaternion3D::Identity();
  } else if (!Differs(FRotationCenter->Point(), {0, 0, 0}, 0.001f)) {
    m = m * FQuaternion.ToMatrix3D();
  } else {
    const TPoint3D c = FRotationCenter->Point();
    // Moves the centre to the origin, turns, and moves back, so c itself stays in place. With c at
    // (1, 0, 0) and a half turn about Z, the origin lands on (2, 0, 0).
    m = m * (TMatrix3D::CreateTranslation(-c) * FQuaternion.ToMatrix3D() * TMatrix3D::CreateTranslation(c));
  }
  if (Differs(FPosition->Point(), {0, 0, 0}, 0.001f)) m = m * TMatrix3D::CreateTranslation(FPosition->Point());
  FTransform = m;
  CollectionChanged();
}

// Adds only the change of one angle to the quaternion, so the orientation depends on the order in
// which the axes were turned. Going from 30 to 50 adds 20 degrees; going back gives -20, wrapped
// to 340, which is the same as turning back by 20.
void TKorvaneMeshInstance::RotationAxisChanged(int AAxis) {
  if (FUpdating > 0) return;
  TPoint3D angles = FRotationAngle->Point();
  const Single d = WrapDegrees(At(angles, AAxis) - At(FSavedRotationAngle, AAxis));
  if (d == 0) return;
  FQuaternion = FQuaternion * TQuaternion3D::Create(Axes[AAxis], DegToRad(d));
  MatrixChanged(this);
  // The angle is saved as it was set but shown wrapped. After 370, the saved value is 370 and the
  // shown one 10; a later 20 gives 20 - 370 = -350, wrapped to a step of 10.
  At(FSavedRotationAngle, AAxis) = At(angles, AAxis);
  At(angles, AAxis) = WrapDegrees(At(angles, AAxis));
  FRotationAngle->SetPointNoChange(angles);
}

void TKorvaneMeshInstance::RotationChanged(TObject*) {
  if (FUpdating > 0) return;
  TPoint3D angles = FRotationAngle->Point();
  const TPoint3D current = angles;
  bool changed = false;
  for (int a = 0; a < 3; ++a) {
    const Single d = WrapDegrees(At(angles, a) - At(FSavedRotationAngle, a));
    if (d == 0) continue;
    FQuaternion = FQuaternion * TQuaternion3D::Create(Axes[a], DegToRad(d));
    At(angles, a) = WrapDegrees(At(angles, a));
    changed = true;
  }
  if (!changed) return;
  FSavedRotationAngle = current;
  // The wrapped angles are stored before MatrixChanged, so a turn from 350 to 360 is seen there as
  // zero and resets the quaternion.
  FRotationAngle->SetPointNoChange(angles);
  MatrixChanged(this);
}

void TKorvaneMeshInstance::ResetRotationAngle() {
  if (FUpdating > 0) return;
  // Must precede MatrixChanged: the angles still hold their old values there, and the rotation is
  // taken from the quaternion.
  FQuaternion = TQuaternion3D::Identity();
  MatrixChanged(this);
  FRotationAngle->SetPointNoChange({0, 0, 0});
  FSavedRotationAngle = {0, 0, 0};
}

// Stores the matrix as given and reads the parts out of it, bypassing MatrixChanged. FTransform
// therefore keeps what the parts cannot express, such as shear, until a later change rebuilds it
// from them.
void TKorvaneMeshInstance::SetTransform(const TMatrix3D& ATransform) {
  FTransform = ATransform;
  FPosition->SetPointNoChange(GetMatrixTranslation(ATransform));
  FScale->SetPointNoChange(GetMatrixScale(ATransform));
  FRotationCenter->SetPointNoChange({0, 0, 0});
  FQuaternion = GetMatrixRotation(ATransform);
  FRotationAngle->SetPointNoChange(QuaternionToEulerAngles(FQuaternion, 0));
  FSavedRotationAngle = {0, 0, 0};
  CollectionChanged();
}

void TKorvaneMeshInstance::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TKorvaneMeshInstance*>(ADest);
  if (!dest) return inherited::AssignTo(ADest);
  // Holds back the destination's MatrixChanged while its parts are replaced; the call at the end
  // composes its matrix from the full set and tells its own collection.
  ++dest->FUpdating;
  dest->FTransform = FTransform;
  dest->FPosition->SetPointNoChange(FPosition->Point());
  dest->FQuaternion = FQuaternion;
  dest->FRotationAngle->SetPointNoChange(FRotationAngle->Point());
  dest->FSavedRotationAngle = FSavedRotationAngle;
  dest->FScale->SetPointNoChange(FScale->Point());
  dest->FRotationCenter->SetPointNoChange(FRotationCenter->Point());
  dest->FName = FName;
  --dest->FUpdating;
  dest->MatrixChanged(dest);
}

// ---------------------------------------------------------------------------
// TKorvaneMeshInstances

TKorvaneMeshInstances::TKorvaneMeshInstances(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TKorvaneMeshInstance::ClassInfo()) {}

bool TKorvaneMeshInstances::ComponentStateDestroying() const {
  auto* owner = dynamic_cast<TComponent*>(Owner());
  return DestructionBegun() || (owner && owner->ComponentState().Contains(csDestroying));
}

void TKorvaneMeshInstances::Changed() {
  FCacheUpdated = false;
  if (UpdateCount() > 0) {
    FChangePending = true;
    return;
  }
  UpdateInstanceCache();
}

void TKorvaneMeshInstances::EndUpdate() {
  inherited::EndUpdate();
  // Only the outermost EndUpdate acts, so many changes inside nested updates cost one rebuild.
  if (UpdateCount() == 0 && FChangePending) {
    FChangePending = false;
    Changed();
  }
}

void TKorvaneMeshInstances::UpdateInstanceCache() {
  // Rebuilding needs FCacheUpdated cleared first, which Changed does. The rebuild starts from the
  // items alone, so matrices added without an item are dropped by it.
  if (FCacheUpdated) return;
  FCachedInstances.clear();
  FCachedInstances.reserve(static_cast<size_t>(Count()) + 1);
  FCachedInstances.push_back(TMatrix3D::Identity());
  for (int i = 0; i < Count(); ++i) FCachedInstances.push_back(Item(i)->Transform());
  FCacheUpdated = true;
  if (auto* mesh = dynamic_cast<TKorvaneMesh*>(Owner())) mesh->UpdateSubMeshInstanceCaches(TMatrix3D::Identity(), FCachedInstances);
}

// Fills a sub-mesh's cache from its parent's list instead of its own items, and marks it current
// so that ToArray does not rebuild it. AInstances must not be this object's own cache, which is
// emptied before the list is read.
void TKorvaneMeshInstances::UpdateInstanceCache(const TMatrix3D& ABaseTransform,
                                                const std::vector<TMatrix3D>& AInstances) {
  FCachedInstances.clear();
  FCachedInstances.reserve(AInstances.size());
  for (const TMatrix3D& m : AInstances) FCachedInstances.push_back(m * ABaseTransform);
  FCacheUpdated = true;
}

const TMatrix3D* TKorvaneMeshInstances::CachedInstancesPtr() {
  // Guarantees at least the mesh's own slot, so a mesh without instances is still drawn once. The
  // pointer holds only until the cache next grows or is rebuilt.
  if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
  return FCachedInstances.data();
}

Integer TKorvaneMeshInstances::CachedInstancesCount() {
  if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
  return static_cast<Integer>(FCachedInstances.size());
}

std::vector<TMatrix3D> TKorvaneMeshInstances::ToArray() {
  UpdateInstanceCache();
  return FCachedInstances;
}

TMatrix3D TKorvaneMeshInstances::GetInstance(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<Integer>(FCachedInstances.size()))
    throw Exception("failed to get instance transformation - invalid instance index");
  return FCachedInstances[static_cast<size_t>(AIndex)];
}

void TKorvaneMeshInstances::SetInstance(Integer AIndex, const TMatrix3D& AValue) {
  // Index 0 is valid even on an empty cache here, because the slot is created first; GetInstance
  // throws in that case.
  if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D{});
  if (AIndex < 0 || AIndex >= static_cast<Integer>(FCachedInstances.size()))
    throw Exception("failed to set instance transformation - invalid instance index");
  FCachedInstances[static_cast<size_t>(AIndex)] = AValue;
}

// The two ways return different indices: with an item, its position in the collection; without
// one, the cache slot, where the first added matrix gets 1 because 0 is the mesh's own.
Integer TKorvaneMeshInstances::AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName) {
  if (ACreateItem) {
    auto* item = static_cast<TKorvaneMeshInstance*>(Add());
    item->SetTransform(ATransform);
    item->SetDisplayName(AName);
    return item->Index();
  }
  FCacheUpdated = true;
  if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity());
  FCachedInstances.push_back(ATransform);
  return static_cast<Integer>(FCachedInstances.size()) - 1;
}

// With items present AIndex counts items; otherwise it counts cache slots.
bool TKorvaneMeshInstances::DeleteInstance(Integer AIndex) {
  if (Count() > 0) {
    if (AIndex < 0 || AIndex >= Count()) return false;
    Delete(AIndex);
    Changed();
    return true;
  }
  const Integer length = static_cast<Integer>(FCachedInstances.size());
  if (AIndex < 0 || AIndex >= length) return false;
  if (length > 1) {
    // Slot 0 must stay for the mesh itself, so it is reset instead of erased.
    if (AIndex == 0)
      FCachedInstances[0] = TMatrix3D::Identity();
    else
      FCachedInstances.erase(FCachedInstances.begin() + AIndex);
  }
  return true;
}

void TKorvaneMeshInstances::ClearInstances() {
  BeginUpdate();
  Clear();
  // Dropping the pending change and calling the inherited EndUpdate keeps the emptied collection
  // from starting a rebuild; the cache is set by hand below.
  FChangePending = false;
  inherited::EndUpdate();
  FCachedInstances.assign(1, TMatrix3D::Identity());
  FCacheUpdated = true;
}

}  // namespace Korvane
