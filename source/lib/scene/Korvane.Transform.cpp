/*
 * Carries transformations from definitions into scene nodes and builds the node tree below them.
 * LoadFromDefinition stores the definition and applies its matrix; a segment then takes its names
 * and calls LoadTransformChildren, which creates a node per child definition and loads it in turn,
 * so the two recurse down the hierarchy. The rotation accessors work on the stored quaternion, the
 * angles and the local matrix, and the quaternion setters must store before they rebuild the
 * matrix.
 */
#include "lib/scene/Korvane.Transform.h"

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.Segment.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"

namespace Korvane {

// Record-valued: shown but not stored with forms. Key animations of model
// animations write TransformMatrix (and Rotation) through these.
KORVANE_IMPLEMENT_CLASS(TKorvaneTransform, "Korvane.Transform", [](TClassBuilder<TKorvaneTransform>& B) {
  B.Property("Rotation", &TKorvaneTransform::Rotation, &TKorvaneTransform::SetRotation).Stored(false);
  B.Property("Angles", &TKorvaneTransform::Angles, &TKorvaneTransform::SetAngles).Stored(false);
  B.Property("TransformMatrix", &TKorvaneTransform::TransformMatrix, &TKorvaneTransform::SetTransformMatrix)
      .Stored(false);
  B.Property("Quaternion", &TKorvaneTransform::Quaternion, &TKorvaneTransform::SetQuaternion).Stored(false);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneSegment, "Korvane.Segment")
KORVANE_IMPLEMENT_CLASS(TKorvaneGroup, "Korvane.Group")

namespace {
// The one static instance registers the classes at program start and unregisters them at exit, so
// both lists have to name the same classes.
struct TTransformRegistration {
  TTransformRegistration() {
    RegisterClasses({TKorvaneTransform::ClassInfo(), TKorvaneSegment::ClassInfo(), TKorvaneGroup::ClassInfo(),
                     TKorvaneMesh::ClassInfo(), TKorvaneVertexGroup::ClassInfo()});
  }
  ~TTransformRegistration() {
    UnRegisterClasses({TKorvaneTransform::ClassInfo(), TKorvaneSegment::ClassInfo(), TKorvaneGroup::ClassInfo(),
                       TKorvaneMesh::ClassInfo(), TKorvaneVertexGroup::ClassInfo()});
  }
} TransformRegistration;
}  // namespace

TKorvaneTransform::TKorvaneTransform(TComponent* AOwner) : TKorvaneControl(AOwner) { SetHitTest(false); }

TVector3D TKorvaneTransform::Rotation() const {
  // Computed from the angles on each call, whereas Quaternion returns the stored value. The
  // imaginary part goes to X, Y, Z and the real part to W, so zero angles give (0, 0, 0, 1).
  const TQuaternion3D q = EulerAnglesToQuaternion(RotationAngle()->Point(), 0);
  return {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
}

void TKorvaneTransform::SetRotation(const TVector3D& AValue) {
  TControl3DHelper::SetRotationQuaternion(this, TQuaternion3D{{AValue.X, AValue.Y, AValue.Z}, AValue.W});
  TControl3DHelper::RebuildLocalMatrix(this);
}

TQuaternion3D TKorvaneTransform::Quaternion() const { return TControl3DHelper::RotationQuaternion(this); }

void TKorvaneTransform::SetQuaternion(const TQuaternion3D& AValue) {
  TControl3DHelper::SetRotationQuaternion(this, AValue);
  TControl3DHelper::RebuildLocalMatrix(this);
}

void TKorvaneTransform::SetLocalTransformMatrix(const TMatrix3D& AMatrix) {
  // No change events come from this call, so the rendering list and the repaint are requested
  // explicitly afterwards.
  TControl3DHelper::ApplyLocalMatrix(this, AMatrix, true, true, true, false);
  RebuildRenderingList();
  Repaint();
}

void TKorvaneTransform::LoadFromDefinition(TCustomDef* ADef) {
  // A null ADef fails the cast too, and the exception comes before Def or the matrix is touched.
  auto* def = dynamic_cast<TTransformDef*>(ADef);
  if (!def) throw Exception("unexpected definition - no transformdef submitted");
  Def = def;
  SetLocalTransformMatrix(def->Transform());
}

// ---------------------------------------------------------------------------
// TKorvaneSegment

void TKorvaneSegment::LoadFromDefinition(TCustomDef* ADef) {
  inherited::LoadFromDefinition(ADef);
  auto* def = dynamic_cast<TSegmentDef*>(ADef);
  // The inherited call accepts any transform definition, so Def and the matrix are already set
  // when a definition that is not a segment is rejected here.
  if (!def) throw EInvalidCast("Invalid class typecast");
  Def = def;
  if (QualifiedName().empty()) SetQualifiedName(def->Id());
  SetName(def->GetQualifiedComponentName());
  LoadChildrenFromDefinition(def);
}

void TKorvaneSegment::LoadChildrenFromDefinition(TTransformDef* ADef) { LoadTransformChildren(this, ADef, nullptr); }

void LoadTransformChildren(TKorvaneTransform* AParent, TTransformDef* ADef, std::vector<TKorvaneMesh*>* AParentMeshes) {
  if (!ADef || !ADef->Children()) return;
  // Definitions made in memory are not bounded by the readers' nesting cap.
  static thread_local int depth = 0;
  // Checked before the increment, so a throw here leaves the count balanced. With a limit of N, N
  // nested calls pass and the next one raises; the finalizer below lowers the count on exceptions
  // as well.
  if (depth >= MaxDefinitionNesting)
    throw Exception(Format("definition hierarchy deeper than %d levels", {MaxDefinitionNesting}));
  ++depth;
  const TFinally leave([] { --depth; });
  for (int i = 0; i < ADef->Children()->Count(); ++i) {
    TTransformDef* child = ADef->Children()->Items(i);
    TKorvaneTransform* node = nullptr;
    // A vertex group is recognised only inside the mesh branch. A null child fails both casts and
    // ends in the exception, reported as "nil".
    if (dynamic_cast<TMeshDef*>(child)) {
      TKorvaneMesh* mesh = dynamic_cast<TVertexGroupDef*>(child)
                               ? static_cast<TKorvaneMesh*>(TKorvaneVertexGroup::Create(AParent))
                               : TKorvaneMesh::Create(AParent);
      mesh->SetStored(false);
      mesh->SetParent(AParent);
      // Collects the meshes directly under AParent: a nested segment starts its own call with
      // nullptr and adds nothing to this list.
      if (AParentMeshes && std::find(AParentMeshes->begin(), AParentMeshes->end(), mesh) == AParentMeshes->end())
        AParentMeshes->push_back(mesh);
      node = mesh;
    } else if (dynamic_cast<TSegmentDef*>(child)) {
      node = TKorvaneSegment::Create(AParent);
      node->SetStored(false);
      node->SetParent(AParent);
    } else {
      throw Exception(Format("todo: %s type not supported yet in hierarchy", {child ? child->ClassName() : "nil"}));
    }
    // The node already has its owner and parent here; for a segment this call recurses into the
    // child's own children.
    node->LoadFromDefinition(child);
  }
}

}  // namespace Korvane
